// Expect: Name (USBC, 0x01) built with -oi keeps its BytePrefix constant, so an option byte of 2 is stored.
// Expect-Result: found opcode=0 data=5 path=\USBC
// IaslFlags: -oi
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Name (USBC, 0x01)
}
