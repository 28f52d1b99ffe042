// Expect: in Device (XHC), Name (\USBC, 0x05) is the object the driver writes; a Field unit USBC of XHC's region is nearer, so a method of XHC reads the Field unit.
// Expect-Result: found opcode=25 data=31 path=\USBC scope=8
// IaslFlags: -on
DefinitionBlock ("", "DSDT", 2, "OEMID ", "FIXTURE", 1)
{
    Scope (\_SB)
    {
        Device (XHC)
        {
            Name (_ADR, 0x00140000)
            Name (\USBC, 0x05)
            OperationRegion (XREG, SystemMemory, 0x000E0000, 0x10)
            Field (XREG, ByteAcc, NoLock, Preserve)
            {
                USBC, 8
            }
            Method (GETU, 0, NotSerialized)
            {
                Return (USBC)
            }
        }
    }
}
