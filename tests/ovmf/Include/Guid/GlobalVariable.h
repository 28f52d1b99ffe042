// UEFI 2.10, section 3.3: the vendor GUID of the architectural variables
// (Driver####, DriverOrder, Boot####, ...) and the load option layout (3.1.3).
#pragma once

#include "Uefi/Base.h"

inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// EFI_LOAD_OPTION starts with these two fields; a NUL-terminated UCS-2
// description, the device path list and optional data follow, unaligned.
inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINTN EFI_LOAD_OPTION_ATTRIBUTES_OFFSET = 0;
inline constexpr UINTN EFI_LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET = 4;
inline constexpr UINTN EFI_LOAD_OPTION_DESCRIPTION_OFFSET = 6;
