// ACPI 6.5, section 5.2.5.3: Root System Description Pointer, revision 2.
#pragma once

#include "Uefi/Base.h"

#pragma pack(push, 1)
struct EFI_ACPI_RSDP {
  UINT8 Signature[8]; // "RSD PTR "
  UINT8 Checksum;     // over the first 20 bytes
  CHAR8 OemId[6];
  UINT8 Revision;     // 2 and up carry the fields below
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum; // over Length bytes
  UINT8 Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_RSDP) == 36);
static_assert(offsetof(EFI_ACPI_RSDP, RsdtAddress) == 16);
static_assert(offsetof(EFI_ACPI_RSDP, XsdtAddress) == 24);

inline constexpr UINT32 EFI_ACPI_RSDP_V1_LENGTH = 20;
