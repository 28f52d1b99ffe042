// PE32 -> TE: drop everything in front of the section table and the padding
// behind it, keep the section table and the section's data byte for byte.
#include "TeConvert.h"

#include <cstring>

#include "HexText.h"
#include "PeImage.h"
#include "StructAt.h"
#include "TeImage.h"

namespace {

const char *const DIRECTORY_NAMES[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {
    "export",         "import",       "resource",       "exception", "certificate",        "base relocation",
    "debug",          "architecture", "global pointer", "TLS",       "load configuration", "bound import",
    "import address", "delay import", "CLR runtime",    "reserved"};

/// The headers of the PE32 image that the TE header is made from.
struct PE32_HEADERS {
  IMAGE_FILE_HEADER File;
  uint64_t OptionalOffset;
  IMAGE_OPTIONAL_HEADER32 Optional;
  uint64_t SectionTableOffset;
};

std::string SectionName(const IMAGE_SECTION_HEADER &Section) {
  return std::string(reinterpret_cast<const char *>(Section.Name),
                     strnlen(reinterpret_cast<const char *>(Section.Name), IMAGE_SIZEOF_SHORT_NAME));
}

bool Refuse(std::string &Error, const std::string &Reason) {
  Error = Reason;
  return false;
}

/// The DOS header, the PE signature, an IA32 file header and a whole PE32 optional header.
bool ReadPe32Headers(const std::vector<uint8_t> &Pe, PE32_HEADERS &Headers, std::string &Error) {
  IMAGE_DOS_HEADER Dos;
  if (!ReadStructAt(Pe, 0, Dos) || Dos.e_magic != IMAGE_DOS_SIGNATURE) {
    return Refuse(Error, "not a PE32 image: no MZ header");
  }
  uint32_t Signature;
  IMAGE_FILE_HEADER &File = Headers.File;
  uint64_t FileHeaderOffset = uint64_t{Dos.e_lfanew} + sizeof(Signature);
  if (!ReadStructAt(Pe, Dos.e_lfanew, Signature) || Signature != IMAGE_NT_SIGNATURE ||
      !ReadStructAt(Pe, FileHeaderOffset, File)) {
    return Refuse(Error, "not a PE32 image: no PE signature and file header at " + FormatHex(Dos.e_lfanew));
  }
  if (File.Machine != IMAGE_FILE_MACHINE_I386) {
    return Refuse(Error, "not an IA32 image: machine " + FormatHex(File.Machine) + ", expected 0x14C");
  }

  const uint64_t OptionalOffset = FileHeaderOffset + sizeof(File);
  Headers.OptionalOffset = OptionalOffset;
  uint16_t Magic;
  if (!ReadStructAt(Pe, OptionalOffset, Magic) || Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return Refuse(Error, "not a PE32 image: optional header magic " +
                             (ReadStructAt(Pe, OptionalOffset, Magic) ? FormatHex(Magic) : std::string("missing")) +
                             ", expected 0x10B");
  }
  if (File.SizeOfOptionalHeader < sizeof(Headers.Optional) || !ReadStructAt(Pe, OptionalOffset, Headers.Optional)) {
    return Refuse(Error, "not a PE32 image: optional header of " + std::to_string(File.SizeOfOptionalHeader) +
                             " bytes is too short");
  }
  // The section table follows the optional header; the TE image keeps it.
  Headers.SectionTableOffset = Headers.OptionalOffset + File.SizeOfOptionalHeader;
  return true;
}

/// A TE image carries only the relocation and debug directories; this
/// converter writes no relocation and no debug data, so the code must need
/// neither.
bool CheckNoDirectories(const std::vector<uint8_t> &Pe, const PE32_HEADERS &Headers, std::string &Error) {
  const IMAGE_OPTIONAL_HEADER32 &Optional = Headers.Optional;
  uint64_t DirectoryOffset = Headers.OptionalOffset + sizeof(Optional);
  uint64_t DirectoryBytes = uint64_t{Optional.NumberOfRvaAndSizes} * sizeof(IMAGE_DATA_DIRECTORY);
  if (Optional.NumberOfRvaAndSizes > IMAGE_NUMBEROF_DIRECTORY_ENTRIES ||
      sizeof(Optional) + DirectoryBytes > Headers.File.SizeOfOptionalHeader) {
    return Refuse(Error, "not a PE32 image: " + std::to_string(Optional.NumberOfRvaAndSizes) +
                             " data directories do not fit its optional header");
  }
  IMAGE_DATA_DIRECTORY Directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {};
  for (uint32_t Index = 0; Index < Optional.NumberOfRvaAndSizes; ++Index) {
    if (!ReadStructAt(Pe, DirectoryOffset + Index * sizeof(IMAGE_DATA_DIRECTORY), Directories[Index])) {
      return Refuse(Error, "not a PE32 image: data directories cut off by the end of the file");
    }
  }
  if (Directories[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size != 0) {
    return Refuse(Error,
                  "image has base relocations (" + std::to_string(Directories[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size) +
                      " bytes): its code refers to addresses inside the image and cannot run in place unrelocated");
  }
  for (uint32_t Index = 0; Index < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++Index) {
    if (Directories[Index].Size != 0 || Directories[Index].VirtualAddress != 0) {
      return Refuse(Error, std::string("image has a ") + DIRECTORY_NAMES[Index] +
                               " directory, which this TE image cannot carry");
    }
  }
  if (Optional.Subsystem > UINT8_MAX) {
    return Refuse(Error, "subsystem " + FormatHex(Optional.Subsystem) + " does not fit the TE header");
  }
  return true;
}

/// The one section: an executable .text without relocations, whose data ends the file and runs where it lies.
bool ReadTextSection(const std::vector<uint8_t> &Pe, const PE32_HEADERS &Headers, IMAGE_SECTION_HEADER &Section,
                     std::string &Error) {
  if (Headers.File.NumberOfSections != 1) {
    return Refuse(Error, "image has " + std::to_string(Headers.File.NumberOfSections) +
                             " sections; a TE image of an in-place PEI module holds exactly one, .text");
  }
  if (!ReadStructAt(Pe, Headers.SectionTableOffset, Section)) {
    return Refuse(Error, "not a PE32 image: section table cut off by the end of the file");
  }
  std::string Name = SectionName(Section);
  if (Section.NumberOfRelocations != 0 || Section.PointerToRelocations != 0) {
    return Refuse(Error, "section " + Name + " has COFF relocations");
  }
  if ((Section.Characteristics &
       (IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_CNT_UNINITIALIZED_DATA | IMAGE_SCN_MEM_WRITE)) != 0) {
    return Refuse(Error, "section " + Name + " is a data section (characteristics " + FormatHex(Section.Characteristics) +
                             "); a module that runs from flash has no data");
  }
  if ((Section.Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)) !=
          (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE) ||
      Name != ".text") {
    return Refuse(Error, "section " + Name + " (characteristics " + FormatHex(Section.Characteristics) +
                             ") is not an executable .text section");
  }
  if (Section.VirtualAddress != Section.PointerToRawData) {
    return Refuse(Error, "section " + Name + " has RVA " + FormatHex(Section.VirtualAddress) + " but file offset " +
                             FormatHex(Section.PointerToRawData) + ": it would not run in place");
  }
  uint64_t DataEnd = uint64_t{Section.PointerToRawData} + Section.SizeOfRawData;
  if (DataEnd > Pe.size()) {
    return Refuse(Error, "section " + Name + " data runs past the end of the file");
  }
  if (DataEnd < Pe.size()) {
    return Refuse(Error,
                  std::to_string(Pe.size() - DataEnd) + " bytes follow the section data; a TE image would drop them");
  }
  if (Section.VirtualSize > Section.SizeOfRawData) {
    return Refuse(Error, "section " + Name +
                             " is larger in memory than in the file; running in place leaves no room to zero the rest");
  }
  return true;
}

/// Only zero padding lies between the section table and the data, and the entry point lies in the section.
bool CheckSectionPlacement(const std::vector<uint8_t> &Pe, const PE32_HEADERS &Headers,
                           const IMAGE_SECTION_HEADER &Section, std::string &Error) {
  std::string Name = SectionName(Section);
  uint64_t SectionTableEnd = Headers.SectionTableOffset + sizeof(Section);
  if (Section.PointerToRawData < SectionTableEnd) {
    return Refuse(Error, "section " + Name + " data overlaps the headers");
  }
  for (uint64_t Offset = SectionTableEnd; Offset < Section.PointerToRawData; ++Offset) {
    if (Pe[Offset] != 0) {
      return Refuse(Error, "non-zero byte at " + FormatHex(Offset) + " between the section table and the section data");
    }
  }
  const uint32_t Entry = Headers.Optional.AddressOfEntryPoint;
  if (Entry < Section.VirtualAddress || Entry - Section.VirtualAddress >= Section.VirtualSize) {
    return Refuse(Error, "entry point " + FormatHex(Entry) + " lies outside " + Name + " [" +
                             FormatHex(Section.VirtualAddress) + ", " +
                             FormatHex(uint64_t{Section.VirtualAddress} + Section.VirtualSize) + ")");
  }
  return true;
}

/// The TE header, the section header and the section's data, with nothing between.
bool WriteTeImage(const std::vector<uint8_t> &Pe, const PE32_HEADERS &Headers, const IMAGE_SECTION_HEADER &Section,
                  std::vector<uint8_t> &Te, std::string &Error) {
  // Everything in front of the kept section table is stripped, and so is the
  // zero padding between it and the data: the data follows the table at once.
  uint64_t StrippedSize = Section.PointerToRawData - sizeof(Section);
  if (StrippedSize < sizeof(EFI_TE_IMAGE_HEADER) || StrippedSize > UINT16_MAX) {
    return Refuse(Error, "stripped size " + FormatHex(StrippedSize) + " does not fit the TE header");
  }

  EFI_TE_IMAGE_HEADER Header = {};
  Header.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Header.Machine = Headers.File.Machine;
  Header.NumberOfSections = static_cast<uint8_t>(Headers.File.NumberOfSections);
  Header.Subsystem = static_cast<uint8_t>(Headers.Optional.Subsystem);
  Header.StrippedSize = static_cast<uint16_t>(StrippedSize);
  Header.AddressOfEntryPoint = Headers.Optional.AddressOfEntryPoint;
  Header.BaseOfCode = Headers.Optional.BaseOfCode;
  Header.ImageBase = Headers.Optional.ImageBase;
  // No relocation is needed, yet the image may be based: a relocation
  // directory of size 0 at a non-zero address. Loaders and volume tools read
  // {0, 0} as "relocations stripped" and then leave ImageBase alone, or refuse
  // to load the image anywhere but at it. The address is where relocation
  // data would follow the section: the end of the file. The debug directory
  // stays empty.
  Header.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress =
      Section.VirtualAddress + Section.SizeOfRawData;

  Te.resize(sizeof(Header) + sizeof(Section) + Section.SizeOfRawData);
  std::memcpy(Te.data(), &Header, sizeof(Header));
  std::memcpy(Te.data() + sizeof(Header), &Section, sizeof(Section));
  std::memcpy(Te.data() + sizeof(Header) + sizeof(Section), Pe.data() + Section.PointerToRawData,
              Section.SizeOfRawData);
  return true;
}

} // namespace

bool ConvertPe32ToTe(const std::vector<uint8_t> &Pe, std::vector<uint8_t> &Te, std::string &Error) {
  Te.clear();
  PE32_HEADERS Headers;
  IMAGE_SECTION_HEADER Section;
  return ReadPe32Headers(Pe, Headers, Error) && CheckNoDirectories(Pe, Headers, Error) &&
         ReadTextSection(Pe, Headers, Section, Error) && CheckSectionPlacement(Pe, Headers, Section, Error) &&
         WriteTeImage(Pe, Headers, Section, Te, Error);
}
