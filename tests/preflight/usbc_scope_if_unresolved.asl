// Expect: a module-level If on \OSYS, which only an External names, creates Device (\_SB.HS09); a later Scope (\_SB.HS09) holds Name (USBC, 0x05). The loader cannot resolve \OSYS, skips the If and then the Scope: the declaration the driver writes does not exist (acpiexec prints the unresolved symbols, so only the aml layer's row reads the bytes).
// Expect-Result: found opcode=53 data=58 path=\_SB.HS09.USBC scope=42
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    External (OSYS, IntObj)
    If ((OSYS >= 0x07DF))
    {
        Scope (\_SB)
        {
            Device (HS09)
            {
                Name (_ADR, 0x09)
            }
        }
    }
    Scope (\_SB.HS09)
    {
        Name (USBC, 0x05)
    }
}
