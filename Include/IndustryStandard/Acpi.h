// ACPI 6.5, section 5.2.6 (system description table header) and 5.2.9 (FADT).
#pragma once

#include "Uefi/Base.h"

#pragma pack(push, 1)
struct EFI_ACPI_SDT_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_SDT_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, Length) == 4);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, Checksum) == 9);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, OemTableId) == 16);

/// A table signature as the little-endian UINT32 that its four ASCII bytes form.
constexpr UINT32 AcpiSignature(char A, char B, char C, char D) {
  return static_cast<UINT32>(static_cast<UINT8>(A)) | (static_cast<UINT32>(static_cast<UINT8>(B)) << 8) |
         (static_cast<UINT32>(static_cast<UINT8>(C)) << 16) | (static_cast<UINT32>(static_cast<UINT8>(D)) << 24);
}

inline constexpr UINT32 EFI_ACPI_DSDT_SIGNATURE = AcpiSignature('D', 'S', 'D', 'T');
inline constexpr UINT32 EFI_ACPI_FADT_SIGNATURE = AcpiSignature('F', 'A', 'C', 'P');
static_assert(EFI_ACPI_DSDT_SIGNATURE == 0x54445344);
static_assert(EFI_ACPI_FADT_SIGNATURE == 0x50434146);

// FADT fields used here, by byte offset from the start of the table.
inline constexpr UINTN EFI_ACPI_FADT_DSDT_OFFSET = 40;    // 32-bit physical address
inline constexpr UINTN EFI_ACPI_FADT_X_DSDT_OFFSET = 140; // 64-bit, not naturally aligned

// AML code of a definition block starts right after the header.
inline constexpr UINTN EFI_ACPI_AML_CODE_OFFSET = sizeof(EFI_ACPI_SDT_HEADER);
