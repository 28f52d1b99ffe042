#include "Fit.h"

#include "FirmwareImage.h"
#include "HexText.h"

namespace {

constexpr uint64_t FOUR_GIB = 0x100000000ULL;

// The image offset of a flash address, when the image holds it.
bool ImageOffset(const BYTES &Image, uint64_t Address, size_t Size, size_t &Offset) {
  const uint64_t Base = FOUR_GIB - Image.size();
  if (Address < Base || Address >= FOUR_GIB || FOUR_GIB - Address < Size) {
    return false;
  }
  Offset = static_cast<size_t>(Address - Base);
  return true;
}

}  // namespace

bool ReadBootGuardManifests(const BYTES &Image, std::vector<FIT_MANIFEST> &Found, std::string &Error) {
  Found.clear();
  size_t PointerOffset, TableOffset;
  if (Image.size() > FOUR_GIB || !ImageOffset(Image, FIT_POINTER_ADDRESS, sizeof(uint64_t), PointerOffset)) {
    return true;
  }
  const uint64_t Pointer = ReadStruct<uint64_t>(Image, PointerOffset);
  if (!ImageOffset(Image, Pointer, sizeof(FIT_ENTRY), TableOffset)) {
    return true;
  }
  const auto Header = ReadStruct<FIT_ENTRY>(Image, TableOffset);
  if (Header.Address != FIT_SIGNATURE || (Header.TypeAndCv & FIT_TYPE_MASK) != FIT_TYPE_HEADER) {
    return true;
  }
  const uint32_t Entries = LoadSize24(Header.Size);
  if (Entries > (Image.size() - TableOffset) / sizeof(FIT_ENTRY)) {
    Error = "the Firmware Interface Table at " + FormatHex(Pointer) + " says it has " + std::to_string(Entries) +
            " entries, more than the image holds";
    return false;
  }
  for (uint32_t Index = 1; Index < Entries; Index++) {
    const auto Entry = ReadStruct<FIT_ENTRY>(Image, TableOffset + Index * sizeof(FIT_ENTRY));
    const uint8_t Type = Entry.TypeAndCv & FIT_TYPE_MASK;
    if (Type == FIT_TYPE_KEY_MANIFEST || Type == FIT_TYPE_BOOT_POLICY_MANIFEST) {
      Found.push_back({Type, Entry.Address});
    }
  }
  return true;
}
