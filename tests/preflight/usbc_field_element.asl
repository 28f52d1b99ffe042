// Expect: an EC Field list holds USBC, 1 after an 8-bit field (stored as 08 55 53 42 43 01, NameOp-like bytes); the Field element is listed as such and the Name USBC of \_SB is updated.
// Expect-Result: found opcode=40 data=45 path=\_SB.USBC scope=34 trap=23 in=11
// Expect-Bytes: 11 5B 81
// Expect-Bytes: 19 'ECVR' 08 'USBC' 01
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    OperationRegion (ECRM, EmbeddedControl, Zero, 0x0100)
    Field (ECRM, ByteAcc, NoLock, Preserve)
    {
        ECVR, 8,
        USBC, 1,
        USBD, 7
    }
    Scope (\_SB)
    {
        Name (USBC, 0x22)
    }
}
