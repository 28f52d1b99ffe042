// Finds the DSDT through the FADT that EFI_ACPI_SDT_PROTOCOL lists.
#include "Protocol/AcpiSdt.h"
#include "SetupAcpiPatchDxe.h"

UINT64 mDsdtAddress = 0;
UINT64 mXDsdtAddress = 0;

namespace {

// Versions whose FADT carries X_DSDT: 2.0, 3.0 and 4.0.
constexpr EFI_ACPI_TABLE_VERSION FADT_X_DSDT_VERSIONS =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0;
static_assert(FADT_X_DSDT_VERSIONS == 0x1C);

UINT32 ReadUnaligned32(CONST UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

UINT64 ReadUnaligned64(CONST UINT8 *Bytes) {
  return static_cast<UINT64>(ReadUnaligned32(Bytes)) | (static_cast<UINT64>(ReadUnaligned32(Bytes + 4)) << 32);
}

/// Takes the DSDT address fields that the version selects; a field that the
/// table is too short to hold is not read and leaves its global alone.
VOID TakeFadtFields(CONST EFI_ACPI_SDT_HEADER *Fadt, EFI_ACPI_TABLE_VERSION Version) {
  CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(Fadt);
  if (Version == EFI_ACPI_TABLE_VERSION_1_0B && Fadt->Length >= EFI_ACPI_FADT_DSDT_OFFSET + sizeof(UINT32)) {
    mDsdtAddress = ReadUnaligned32(Bytes + EFI_ACPI_FADT_DSDT_OFFSET);
  }
  if ((Version & FADT_X_DSDT_VERSIONS) != 0 && Fadt->Length >= EFI_ACPI_FADT_X_DSDT_OFFSET + sizeof(UINT64)) {
    mXDsdtAddress = ReadUnaligned64(Bytes + EFI_ACPI_FADT_X_DSDT_OFFSET);
  }
}

} // namespace

EFI_STATUS FindDsdtAddress(OUT UINT64 *DsdtAddress) {
  if (mDsdtAddress != 0 && mXDsdtAddress != 0) {
    *DsdtAddress = mXDsdtAddress;
    return EFI_SUCCESS;
  }

  EFI_ACPI_SDT_PROTOCOL *AcpiSdt = nullptr;
  EFI_STATUS Status =
      mBootServices->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiSdt));
  if (EFI_ERROR(Status)) {
    return EFI_NOT_AVAILABLE_YET;
  }

  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN TableKey = 0;
    Status = AcpiSdt->GetAcpiTable(Index, &Table, &Version, &TableKey);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Table->Signature == EFI_ACPI_FADT_SIGNATURE) {
      TakeFadtFields(Table, Version);
    }
    // GetAcpiTable hands the caller no ownership of the table (on PI
    // firmware it is the installed table itself): it is not released.
    if (mDsdtAddress != 0 && mXDsdtAddress != 0) {
      *DsdtAddress = mXDsdtAddress;
      return EFI_SUCCESS;
    }
  }

  if (mXDsdtAddress != 0) {
    *DsdtAddress = mXDsdtAddress;
    return EFI_SUCCESS;
  }
  if (mDsdtAddress != 0) {
    *DsdtAddress = mDsdtAddress;
    return EFI_SUCCESS;
  }
  return Status;
}
