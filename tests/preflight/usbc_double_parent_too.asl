// Expect: Name (USBC, 0x05) in \_SB.PCI0.XHC and Name (^^USBC, 0x03) beside it, which creates \_SB.USBC: two objects; the driver writes the first, a method of XHC reads it too.
// Expect-Result: found opcode=37 data=42 path=\_SB.PCI0.XHC.USBC scope=20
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
                Name (USBC, 0x05)
                Name (^^USBC, 0x03)
            }
        }
    }
}
