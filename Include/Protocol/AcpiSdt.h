// PI 1.8, volume 5, section 9.1: EFI_ACPI_SDT_PROTOCOL. Only GetAcpiTable is
// called here; the other members keep their places as placeholders.
#pragma once

#include "IndustryStandard/Acpi.h"
#include "Uefi/Base.h"

inline constexpr EFI_GUID EFI_ACPI_SDT_PROTOCOL_GUID = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

typedef UINT32 EFI_ACPI_TABLE_VERSION;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1u << 4;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1u << 5;

typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_ACPI_TABLE2)(IN UINTN Index, OUT EFI_ACPI_SDT_HEADER **Table,
                                                     OUT EFI_ACPI_TABLE_VERSION *Version, OUT UINTN *TableKey);

struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  VOID *RegisterNotify;
  VOID *Open;
  VOID *OpenSdt;
  VOID *Close;
  VOID *GetChild;
  VOID *GetOption;
  VOID *SetOption;
  VOID *FindPath;
};

#if __SIZEOF_POINTER__ == 8
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8);
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, FindPath) == 72);
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80);
#else
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 4);
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 40);
#endif
