// UEFI 2.10, section 7.1 (CreateEventEx): event groups signalled by the firmware.
#pragma once

#include "Uefi/Base.h"

// Signalled by the boot manager just before it starts a boot option.
inline constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
