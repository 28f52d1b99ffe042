// Expect: a string holding USBC comes before the declaration; it is listed as a string and the BytePrefix 0x22 declaration is updated.
// Expect-Result: found opcode=16 data=21 path=\USBC
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Name (PORT, "USBC port")
    Name (USBC, 0x22)
}
