// Terse Executable header of PI 1.8 volume 1, chapters 15 and 16 (TE image,
// TE image creation): it replaces the MS-DOS stub, the PE signature, the COFF
// file header and the optional header of a PE32 image; the PE section table
// follows it unchanged.
// StrippedSize counts the bytes of the original image that are not in the TE
// image, so an RVA lies at TE offset RVA - StrippedSize + sizeof(header).
#pragma once

#include <cstddef>
#include <cstdint>

#include "PeImage.h"

inline constexpr uint16_t EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56; // "VZ"
inline constexpr uint32_t EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
inline constexpr uint32_t EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;

struct EFI_TE_IMAGE_HEADER {
  uint16_t Signature;
  uint16_t Machine;
  uint8_t NumberOfSections;
  uint8_t Subsystem;
  uint16_t StrippedSize;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  IMAGE_DATA_DIRECTORY DataDirectory[2];
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, Machine) == 2);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, NumberOfSections) == 4);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, Subsystem) == 5);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, AddressOfEntryPoint) == 8);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, BaseOfCode) == 12);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);

// What StrippedSize takes away from a PE offset or RVA to give a TE file
// offset; the caller has checked that StrippedSize is at least the header's size.
inline uint32_t TeStrippedAdjust(const EFI_TE_IMAGE_HEADER &Header) {
  return Header.StrippedSize - static_cast<uint32_t>(sizeof(EFI_TE_IMAGE_HEADER));
}
