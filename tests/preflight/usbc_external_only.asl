// Expect: USBC only declared External and read by a method; no Name declaration, so nothing is updated; the nearest miss is the External.
// Expect-Result: not-found
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    External (USBC, IntObj)
    Name (USBX, 0)
    Method (MAIN, 0, NotSerialized)
    {
        Store (USBC, USBX)
    }
}
