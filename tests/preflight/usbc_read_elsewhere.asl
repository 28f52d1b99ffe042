// Expect: the driver writes the first Name, \USBC; XHC's _STA reads XHC's own Name, the EC's methods read the EC's Field unit, a method of PCI0 names XHC's through a path, and namespace-level code of \_SB reads \USBC.
// Expect-Result: found opcode=0 data=6 path=\USBC
// IaslFlags: -on
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Name (\USBC, 0x03)
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Device (XHC)
            {
                Name (_ADR, 0x00140000)
                Name (USBC, 0x05)
                Method (_STA, 0, NotSerialized)
                {
                    If (USBC) { Return (0x0F) }
                    Return (Zero)
                }
            }
            Device (LPCB)
            {
                Name (_ADR, 0x001F0000)
                Device (EC0)
                {
                    Name (_HID, EisaId ("PNP0C09"))
                    OperationRegion (ECOR, EmbeddedControl, Zero, 0x10)
                    Field (ECOR, ByteAcc, NoLock, Preserve)
                    {
                        USBC, 8
                    }
                    Method (GETU, 0, NotSerialized)
                    {
                        Return (USBC)
                    }
                    Method (SETU, 1, NotSerialized)
                    {
                        Store (Arg0, USBC)
                    }
                }
            }
            Method (PCIU, 0, NotSerialized)
            {
                Return (^XHC.USBC)
            }
        }
        Name (SBUC, Zero)
        Store (USBC, SBUC)
    }
}
