// PI 1.8, volume 5, section 9.2 / UEFI 2.10, section 20.2: EFI_ACPI_TABLE_PROTOCOL.
#pragma once

#include "Uefi/Base.h"

inline constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

struct EFI_ACPI_TABLE_PROTOCOL;

// The firmware copies the table; the caller keeps its buffer.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This,
                                                              IN CONST VOID *AcpiTableBuffer,
                                                              IN UINTN AcpiTableBufferSize, OUT UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This, IN UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};

#if __SIZEOF_POINTER__ == 8
static_assert(offsetof(EFI_ACPI_TABLE_PROTOCOL, UninstallAcpiTable) == 8);
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16);
#endif
