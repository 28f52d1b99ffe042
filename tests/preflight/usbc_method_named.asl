// Expect: Method (USBC, 0) with a package length of 8, so its bytes start 14 08 55 53 42 43; no Name USBC, so nothing is updated; the Method is listed.
// Expect-Result: not-found trap=1 in=0
// Expect-Bytes: 0 14 08 'USBC' 00 A4 01
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Method (USBC, 0, NotSerialized)
    {
        Return (One)
    }
}
