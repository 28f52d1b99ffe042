// Expect: a one-segment Scope (PCI0) inside \_SB.PCI0.XHC opens \_SB.PCI0, found by the search toward the root; its Name (USBC, 0x05) is \_SB.PCI0.USBC.
// Expect-Result: found opcode=58 data=63 path=\_SB.PCI0.USBC scope=52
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
            }
        }
    }
    Scope (\_SB.PCI0.XHC)
    {
        Scope (PCI0)
        {
            Name (USBC, 0x05)
        }
    }
}
