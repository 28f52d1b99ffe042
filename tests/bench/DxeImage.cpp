#include "DxeImage.h"

#include <algorithm>

#include "FileInput.h"
#include "PeImage.h"
#include "StructAt.h"

namespace {

constexpr uint64_t PAGE_SIZE = 0x1000;

uint32_t PagePermissions(uint32_t Characteristics) {
  uint32_t Permissions = 0;
  Permissions |= (Characteristics & IMAGE_SCN_MEM_READ) != 0 ? UC_PROT_READ : 0;
  Permissions |= (Characteristics & IMAGE_SCN_MEM_WRITE) != 0 ? UC_PROT_WRITE : 0;
  Permissions |= (Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 ? UC_PROT_EXEC : 0;
  return Permissions;
}

} // namespace

std::string ReadDxeImage(const std::string &Path, DXE_IMAGE &Image) {
  Image = DXE_IMAGE{};
  std::string Error;
  if (!ReadWholeFile(Path, Image.File, Error)) {
    return Error;
  }
  const std::vector<uint8_t> &File = Image.File;

  IMAGE_DOS_HEADER Dos;
  uint32_t Signature = 0;
  IMAGE_FILE_HEADER Coff;
  IMAGE_OPTIONAL_HEADER64 Optional;
  if (!ReadStructAt(File, 0, Dos) || Dos.e_magic != IMAGE_DOS_SIGNATURE) {
    return "no MZ header";
  }
  uint64_t CoffOffset = uint64_t{Dos.e_lfanew} + sizeof(Signature);
  if (!ReadStructAt(File, Dos.e_lfanew, Signature) || Signature != IMAGE_NT_SIGNATURE ||
      !ReadStructAt(File, CoffOffset, Coff)) {
    return "no PE header";
  }
  uint64_t OptionalOffset = CoffOffset + sizeof(Coff);
  if (Coff.Machine != IMAGE_FILE_MACHINE_AMD64 || Coff.SizeOfOptionalHeader < sizeof(Optional) ||
      !ReadStructAt(File, OptionalOffset, Optional) || Optional.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return "not a PE32+ image for x64";
  }
  if (Optional.Subsystem != IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) {
    return "not an EFI boot-service driver";
  }
  if (Optional.ImageBase % PAGE_SIZE != 0 || Optional.SizeOfImage == 0 || Optional.SizeOfHeaders > File.size() ||
      Optional.SizeOfHeaders > Optional.SizeOfImage || Optional.AddressOfEntryPoint >= Optional.SizeOfImage) {
    return "ImageBase, SizeOfImage, SizeOfHeaders or entry point out of place";
  }
  Image.ImageBase = Optional.ImageBase;
  Image.SizeOfImage = Optional.SizeOfImage;
  Image.SizeOfHeaders = Optional.SizeOfHeaders;
  Image.EntryRva = Optional.AddressOfEntryPoint;

  uint64_t SectionOffset = OptionalOffset + Coff.SizeOfOptionalHeader;
  for (uint16_t Index = 0; Index < Coff.NumberOfSections; ++Index) {
    IMAGE_SECTION_HEADER Header;
    if (!ReadStructAt(File, SectionOffset + Index * sizeof(Header), Header)) {
      return "section table cut off";
    }
    DXE_SECTION Section{Header.VirtualAddress, Header.VirtualSize, Header.PointerToRawData, Header.SizeOfRawData,
                        Header.Characteristics};
    uint64_t Extent = uint64_t{Section.Rva} + std::max(Section.VirtualSize, Section.RawSize);
    if (Extent > Image.SizeOfImage || uint64_t{Section.FileOffset} + Section.RawSize > File.size()) {
      return "a section lies outside the image or the file";
    }
    Image.Sections.push_back(Section);
  }
  return {};
}

std::string MapDxeImage(uc_engine *Uc, const DXE_IMAGE &Image) {
  uint64_t Pages = (uint64_t{Image.SizeOfImage} + PAGE_SIZE - 1) / PAGE_SIZE;
  for (uint64_t Page = 0; Page < Pages; ++Page) {
    // The headers are read-only; a page shared by sections (an image aligned
    // below 4 KiB) gets what any of them needs.
    uint32_t Permissions = UC_PROT_READ;
    for (const DXE_SECTION &Section : Image.Sections) {
      uint64_t Start = Section.Rva;
      uint64_t End = Start + std::max(Section.VirtualSize, Section.RawSize);
      if (Start < (Page + 1) * PAGE_SIZE && End > Page * PAGE_SIZE) {
        Permissions |= PagePermissions(Section.Characteristics);
      }
    }
    uc_err Err = uc_mem_map(Uc, Image.ImageBase + Page * PAGE_SIZE, PAGE_SIZE, Permissions);
    if (Err != UC_ERR_OK) {
      return std::string("mapping the image: ") + uc_strerror(Err);
    }
  }
  // Unicorn hands out zeroed pages: what a section leaves past its raw data stays zero.
  uc_err Err = uc_mem_write(Uc, Image.ImageBase, Image.File.data(), Image.SizeOfHeaders);
  for (const DXE_SECTION &Section : Image.Sections) {
    uint32_t Loaded = std::min(Section.RawSize, Section.VirtualSize == 0 ? Section.RawSize : Section.VirtualSize);
    if (Err == UC_ERR_OK && Loaded != 0) {
      Err = uc_mem_write(Uc, Image.ImageBase + Section.Rva, Image.File.data() + Section.FileOffset, Loaded);
    }
  }
  return Err == UC_ERR_OK ? std::string() : std::string("loading the image: ") + uc_strerror(Err);
}
