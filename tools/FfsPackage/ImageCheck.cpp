#include "ImageCheck.h"

#include "HexText.h"
#include "PeImage.h"
#include "StructAt.h"
#include "TeImage.h"

namespace {

// The subsystem field lies at the same offset in PE32 and PE32+ optional
// headers.
constexpr size_t OPTIONAL_SUBSYSTEM_OFFSET = offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem);

// Size of a TE image's header and section table, or 0 when the file is
// shorter than that.
size_t TeHeadersSize(const BYTES &Image) {
  if (Image.size() < sizeof(EFI_TE_IMAGE_HEADER)) {
    return 0;
  }
  const auto Header = ReadStruct<EFI_TE_IMAGE_HEADER>(Image, 0);
  const size_t Size = sizeof(EFI_TE_IMAGE_HEADER) + Header.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
  return Image.size() < Size ? 0 : Size;
}

IMAGE_SECTION_HEADER TeSection(const BYTES &Image, size_t Index) {
  return ReadStruct<IMAGE_SECTION_HEADER>(
      Image, sizeof(EFI_TE_IMAGE_HEADER) + Index * sizeof(IMAGE_SECTION_HEADER));
}

}  // namespace

bool CheckTeImage(const BYTES &Image, std::string &Error) {
  if (Image.size() < 2 || ReadStruct<uint16_t>(Image, 0) != EFI_TE_IMAGE_HEADER_SIGNATURE) {
    Error = "not a TE image (no \"VZ\" signature)";
    return false;
  }
  const size_t HeadersSize = TeHeadersSize(Image);
  if (HeadersSize == 0) {
    Error = "TE image ends inside its header or section table";
    return false;
  }
  const auto Header = ReadStruct<EFI_TE_IMAGE_HEADER>(Image, 0);
  if (Header.NumberOfSections == 0) {
    Error = "TE image has no section";
    return false;
  }
  if (Header.StrippedSize < sizeof(EFI_TE_IMAGE_HEADER)) {
    Error = "TE image has a stripped size below the size of its own header";
    return false;
  }
  bool EntryInSection = false;
  for (size_t Index = 0; Index < Header.NumberOfSections; Index++) {
    const auto Section = TeSection(Image, Index);
    if (Section.SizeOfRawData == 0) {
      continue;
    }
    const uint64_t Start = static_cast<uint64_t>(Section.PointerToRawData) - TeStrippedAdjust(Header);
    if (Section.PointerToRawData < TeStrippedAdjust(Header) + HeadersSize ||
        Start + Section.SizeOfRawData > Image.size()) {
      Error = "TE image section " + std::to_string(Index + 1) + " has data outside the file";
      return false;
    }
    if (Header.AddressOfEntryPoint >= Section.VirtualAddress &&
        Header.AddressOfEntryPoint - Section.VirtualAddress < Section.SizeOfRawData) {
      EntryInSection = true;
    }
  }
  if (!EntryInSection) {
    Error = "TE image entry point lies in no section's data";
    return false;
  }
  return true;
}

bool CheckTeRunsInPlace(const BYTES &Image, size_t ImageOffset, std::string &Error) {
  const auto Header = ReadStruct<EFI_TE_IMAGE_HEADER>(Image, 0);
  for (size_t Index = 0; Index < Header.NumberOfSections; Index++) {
    const auto Section = TeSection(Image, Index);
    const std::string Name = "TE image section " + std::to_string(Index + 1);
    if (Section.VirtualAddress != Section.PointerToRawData) {
      Error = Name + " has its data at file offset " + FormatHex(Section.PointerToRawData) + " but its RVA is " +
              FormatHex(Section.VirtualAddress) + ": it cannot run in place";
      return false;
    }
    if (Section.VirtualSize > Section.SizeOfRawData) {
      Error = Name + " needs zero fill beyond its data: it cannot run in place";
      return false;
    }
    const size_t InFile = ImageOffset + Section.VirtualAddress - TeStrippedAdjust(Header);
    if (InFile % 4 != 0) {
      Error = Name + " would start at " + FormatHex(InFile) + ", not on a 4-byte boundary";
      return false;
    }
  }
  return true;
}

bool CheckPe32Image(const BYTES &Image, uint16_t &Subsystem, std::string &Error) {
  if (Image.size() < sizeof(IMAGE_DOS_HEADER) || ReadStruct<uint16_t>(Image, 0) != IMAGE_DOS_SIGNATURE) {
    Error = "not a PE32 image (no \"MZ\" header)";
    return false;
  }
  const uint32_t PeOffset = ReadStruct<IMAGE_DOS_HEADER>(Image, 0).e_lfanew;
  const uint64_t CoffOffset = static_cast<uint64_t>(PeOffset) + 4;
  if (CoffOffset + sizeof(IMAGE_FILE_HEADER) + 2 > Image.size() ||
      ReadStruct<uint32_t>(Image, PeOffset) != IMAGE_NT_SIGNATURE) {
    Error = "not a PE32 image (no \"PE\" signature where the MS-DOS header points)";
    return false;
  }
  const auto Coff = ReadStruct<IMAGE_FILE_HEADER>(Image, CoffOffset);
  const uint64_t OptionalOffset = CoffOffset + sizeof(IMAGE_FILE_HEADER);
  const uint16_t Magic = ReadStruct<uint16_t>(Image, OptionalOffset);
  if (Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Error = "PE image has neither a PE32 nor a PE32+ optional header";
    return false;
  }
  const uint64_t SectionTable = OptionalOffset + Coff.SizeOfOptionalHeader;
  if (Coff.SizeOfOptionalHeader < OPTIONAL_SUBSYSTEM_OFFSET + 2 ||
      SectionTable + Coff.NumberOfSections * sizeof(IMAGE_SECTION_HEADER) > Image.size()) {
    Error = "PE image ends inside its optional header or section table";
    return false;
  }
  const uint16_t Found = ReadStruct<uint16_t>(Image, OptionalOffset + OPTIONAL_SUBSYSTEM_OFFSET);
  if (Found < IMAGE_SUBSYSTEM_EFI_APPLICATION || Found > IMAGE_SUBSYSTEM_EFI_ROM) {
    Error = "PE image has subsystem " + std::to_string(Found) + ", not an EFI subsystem";
    return false;
  }
  for (size_t Index = 0; Index < Coff.NumberOfSections; Index++) {
    const auto Section =
        ReadStruct<IMAGE_SECTION_HEADER>(Image, SectionTable + Index * sizeof(IMAGE_SECTION_HEADER));
    if (static_cast<uint64_t>(Section.PointerToRawData) + Section.SizeOfRawData > Image.size()) {
      Error = "PE image section " + std::to_string(Index + 1) + " has data outside the file";
      return false;
    }
  }
  Subsystem = Found;
  return true;
}
