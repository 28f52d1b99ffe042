// UEFI 2.10, section 10.2 (EFI_DEVICE_PATH_PROTOCOL) and 10.3.5.4 (file path media node).
#pragma once

#include "Uefi/Base.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// A node header; the node's data follows it. Length counts the header too and
// is stored as two bytes, so nodes need no alignment.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// A file path node: the header, then a NUL-terminated UCS-2 path.
inline constexpr UINTN FILEPATH_NODE_HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// UEFI 2.10, sections 10.3.5.6 and 10.3.5.7: a firmware file and the firmware
// volume that holds it, each node the header and the file's or volume's GUID.
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
inline constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
inline constexpr UINTN MEDIA_PIWG_NODE_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);
static_assert(MEDIA_PIWG_NODE_SIZE == 20);
