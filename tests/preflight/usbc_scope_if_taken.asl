// Expect: a module-level If creates Device (\_SB.HS09); a later Scope (\_SB.HS09) holds Name (USBC, 0x05): it exists only if the If is taken (here it is).
// Expect-Result: found opcode=43 data=48 path=\_SB.HS09.USBC scope=32
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Name (PRT9, One)
    If (PRT9)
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
