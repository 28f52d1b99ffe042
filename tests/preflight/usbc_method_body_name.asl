// Expect: USBC declared only inside a method body, where it exists only while the method runs; nothing is updated.
// Expect-Result: not-found
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Method (MAIN, 0, Serialized)
    {
        Name (USBC, 0x22)
        Return (USBC)
    }
}
