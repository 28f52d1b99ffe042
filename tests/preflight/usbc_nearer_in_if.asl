// Expect: in Device (XHC), Name (^USBC, 0x05) creates \_SB.PCI0.USBC, which the driver writes; a module-level If (taken here) creates a nearer \_SB.PCI0.XHC.USBC, which a method of XHC then reads.
// Expect-Result: found opcode=43 data=49 path=\_SB.PCI0.USBC scope=26
// IaslFlags: -on
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Name (NEAR, One)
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
    If (NEAR)
    {
        Scope (\_SB.PCI0.XHC)
        {
            Name (USBC, 0x07)
        }
    }
}
