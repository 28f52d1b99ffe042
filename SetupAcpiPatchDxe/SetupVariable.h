// The platform setup program's Setup variable, as far as this driver reads it.
#pragma once

#include "Uefi/Base.h"

inline constexpr EFI_GUID SETUP_VARIABLE_GUID = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

inline constexpr CHAR16 SETUP_VARIABLE_NAME[] = u"Setup";

/// Size of the variable as this platform's setup program stores it.
inline constexpr UINTN SETUP_VARIABLE_SIZE = 1511;

/// Offset of the USB-C option byte in the variable's data.
inline constexpr UINTN USBC_OPTION_OFFSET = 1439;

static_assert(SETUP_VARIABLE_SIZE == 0x5E7 && USBC_OPTION_OFFSET == 0x59F);
static_assert(USBC_OPTION_OFFSET < SETUP_VARIABLE_SIZE);
