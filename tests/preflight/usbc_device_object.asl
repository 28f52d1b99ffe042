// Expect: USBC is a Device, not a Name object; nothing is updated; the nearest miss names DeviceOp.
// Expect-Result: not-found
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Device (USBC)
    {
        Name (_ADR, 0x00140000)
        Name (_UID, 0x22)
    }
}
