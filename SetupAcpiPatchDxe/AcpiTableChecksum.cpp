// ACPI 6.5, section 5.2.6: all bytes of a table, Checksum included, sum to zero.
#include "SetupAcpiPatchDxe.h"

VOID BalanceAcpiTableChecksum(IN OUT EFI_ACPI_SDT_HEADER *Table) {
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Table);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Table->Length; Index++) {
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  }
  Table->Checksum = static_cast<UINT8>(Table->Checksum - Sum);
}
