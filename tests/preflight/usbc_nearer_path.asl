// Expect: in Device (XHC), Name (^USBC, 0x05) creates \_SB.PCI0.USBC, which the driver writes; a later multi-segment Name (\_SB.PCI0.XHC.USBC, 0x07) is nearer, so a method of XHC reads that one.
// Expect-Result: found opcode=37 data=43 path=\_SB.PCI0.USBC scope=20
// IaslFlags: -on
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_ADR, Zero)
            Device (XHC)
            {
                Name (_ADR, 0x00140000)
                Name (^USBC, 0x05)
                Method (GETU, 0, NotSerialized)
                {
                    Return (USBC)
                }
            }
        }
    }
    Name (\_SB.PCI0.XHC.USBC, 0x07)
}
