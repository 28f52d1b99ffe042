// Expect: Method (USBC, 0) with a package length of 8, so its bytes start 14 08 55 53 42 43; no Name USBC, so nothing is updated; the Method is listed.
// Expect-Result: not-found
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Method (USBC, 0, NotSerialized)
    {
        Return (One)
    }
}
