#include "BenchAcpi.h"

#include "AmlIntegerEncodings.h"
#include "BenchUtil.h"
#include "Guid/Acpi.h"

CONST EFI_ACPI_RSDP *FindRsdp(CONST EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE &Entry = SystemTable->ConfigurationTable[Index];
    if (BenchSameGuid(Entry.VendorGuid, EFI_ACPI_20_TABLE_GUID)) {
      return static_cast<CONST EFI_ACPI_RSDP *>(Entry.VendorTable);
    }
  }
  return nullptr;
}

UINTN XsdtEntryCount(CONST EFI_ACPI_SDT_HEADER *Xsdt) {
  return Xsdt->Length < sizeof(EFI_ACPI_SDT_HEADER) ? 0 : (Xsdt->Length - sizeof(EFI_ACPI_SDT_HEADER)) / 8;
}

EFI_ACPI_SDT_HEADER *XsdtEntry(CONST EFI_ACPI_SDT_HEADER *Xsdt, UINTN Index) {
  CONST UINT8 *Entries = reinterpret_cast<CONST UINT8 *>(Xsdt) + sizeof(EFI_ACPI_SDT_HEADER);
  return reinterpret_cast<EFI_ACPI_SDT_HEADER *>(static_cast<UINTN>(ReadLe64(Entries, 8 * Index)));
}

BOOLEAN DecodeUsbcAt(CONST UINT8 *Table, UINTN Length, UINTN Offset, USBC_DECL *Decl) {
  if (Offset + 6 > Length || Table[Offset] != 0x08 || Table[Offset + 1] != 'U' || Table[Offset + 2] != 'S' ||
      Table[Offset + 3] != 'B' || Table[Offset + 4] != 'C') {
    return false;
  }
  USBC_DECL Found = {};
  Found.DataOffset = Offset + 5;
  Found.Opcode = Table[Found.DataOffset];
  CONST AML_INTEGER_ENCODING *Encoding = FindAmlIntegerEncoding(Found.Opcode);
  if (Encoding == nullptr) {
    return false;
  }
  Found.Encoding = Encoding->Name;
  Found.OperandSize = Encoding->OperandSize;
  Found.Value = Found.Opcode == 0x01 ? 1 : 0; // OneOp; ZeroOp is 0
  if (Found.DataOffset + 1 + Found.OperandSize > Length) {
    return false;
  }
  if (Found.OperandSize != 0) {
    Found.Value = ReadLe(Table, Found.DataOffset + 1, Found.OperandSize);
  }
  *Decl = Found;
  return true;
}
