// Expect: Name (USBC, 0x05) in \_SB, then namespace-level Store (0x07, USBC) and Increment (USBC), which the loader runs as it loads the table: whatever the driver writes becomes 8. SizeOf (USBC) only reads it; the Store in the If that is not taken does not run.
// Expect-Result: found opcode=6 data=11 path=\_SB.USBC scope=0
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Scope (\_SB)
    {
        Name (USBC, 0x05)
        Name (USBL, Zero)
        Store (SizeOf (USBC), USBL)
        Store (0x07, USBC)
        Increment (USBC)
        If (LEqual (USBL, 0x55))
        {
            Store (0x09, USBC)
        }
    }
}
