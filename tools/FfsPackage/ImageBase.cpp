#include "ImageBase.h"

#include "GuidText.h"
#include "HexText.h"
#include "PeImage.h"
#include "StructAt.h"
#include "TeImage.h"

namespace {

constexpr size_t OPTIONAL_IMAGE_BASE64_OFFSET = 24;  // PE32+: ImageBase follows BaseOfCode

bool RunsInPlace(uint8_t Type) {
  return Type == EFI_FV_FILETYPE_SECURITY_CORE || Type == EFI_FV_FILETYPE_PEI_CORE ||
         Type == EFI_FV_FILETYPE_PEIM || Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

}  // namespace

bool ReadImageHeader(const uint8_t *Data, size_t Size, uint8_t SectionType, uint16_t &Machine, uint64_t &Base) {
  if (SectionType == EFI_SECTION_TE) {
    EFI_TE_IMAGE_HEADER Header;
    if (!ReadStructAt(Data, Size, 0, Header)) {
      return false;
    }
    if (Header.Signature != EFI_TE_IMAGE_HEADER_SIGNATURE || Header.StrippedSize < sizeof(Header)) {
      return false;
    }
    Machine = Header.Machine;
    Base = Header.ImageBase == 0 ? 0 : Header.ImageBase + TeStrippedAdjust(Header);
    return true;
  }
  IMAGE_DOS_HEADER Dos;
  if (!ReadStructAt(Data, Size, 0, Dos)) {
    return false;
  }
  const uint64_t Coff = static_cast<uint64_t>(Dos.e_lfanew) + 4;
  const uint64_t Optional = Coff + sizeof(IMAGE_FILE_HEADER);
  IMAGE_FILE_HEADER File;
  if (Dos.e_magic != IMAGE_DOS_SIGNATURE || Optional + 32 > Size || !ReadStructAt(Data, Size, Coff, File)) {
    return false;
  }
  const uint32_t Signature = ReadLe32(Data, Dos.e_lfanew);
  const uint16_t Magic = ReadLe16(Data, Optional);
  if (Signature != IMAGE_NT_SIGNATURE) {
    return false;
  }
  Machine = File.Machine;
  if (Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Base = ReadLe32(Data, Optional + offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase));
    return true;
  }
  if (Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Base = ReadLe64(Data, Optional + OPTIONAL_IMAGE_BASE64_OFFSET);
    return true;
  }
  return false;
}

const FW_SECTION *FindImageSection(const FW_FILE &File) {
  for (const FW_SECTION &Section : File.Sections) {
    if (Section.Type == EFI_SECTION_PE32 || Section.Type == EFI_SECTION_TE) {
      return &Section;
    }
  }
  return nullptr;
}

bool FileMachine(const FW_VOLUME &Volume, const FW_FILE &File, uint16_t &Machine) {
  const FW_SECTION *Section = FindImageSection(File);
  uint64_t Base;
  return Section != nullptr &&
         ReadImageHeader(Volume.Buffer->data() + Section->Offset + Section->HeaderSize,
                         Section->Size - Section->HeaderSize, Section->Type, Machine, Base);
}

std::string MachineName(uint16_t Machine) {
  std::string Name = "machine";
  if (Machine == IMAGE_FILE_MACHINE_I386) Name = "IA32";
  if (Machine == IMAGE_FILE_MACHINE_AMD64) Name = "x64";
  if (Machine == IMAGE_FILE_MACHINE_EBC) Name = "EBC";
  if (Machine == IMAGE_FILE_MACHINE_ARM64) Name = "AArch64";
  return Name + " (" + FormatHex(Machine, 4) + ")";
}

bool VolumeRunAddress(const FW_VOLUME &Volume, uint64_t &Address, std::string &Evidence, std::string &Error) {
  bool Found = false;
  for (const FW_FILE &File : Volume.Files) {
    // Only what runs where it lies, in SEC and PEI, is placed by the build;
    // DXE images are loaded elsewhere and relocated.
    if (File.Deleted || !RunsInPlace(File.Type)) {
      continue;
    }
    for (const FW_SECTION &Section : File.Sections) {
      if (Section.Type != EFI_SECTION_PE32 && Section.Type != EFI_SECTION_TE) {
        continue;
      }
      const size_t Body = Section.Offset + Section.HeaderSize;
      uint16_t Machine;
      uint64_t Base;
      if (!ReadImageHeader(Volume.Buffer->data() + Body, Section.Size - Section.HeaderSize, Section.Type, Machine,
                           Base) ||
          Base == 0) {
        continue;  // not placed by the build
      }
      const uint64_t InVolume = Body - Volume.Offset;
      if (Base < InVolume) {
        continue;  // a base below the volume: not where it lies
      }
      const uint64_t Implied = Base - InVolume;
      const std::string Shown = "file " + FormatGuid(File.Name) + " (image base " + FormatHex(Base) +
                                " at volume offset " + FormatHex(InVolume) + ")";
      if (!Found) {
        Address = Implied;
        Evidence = Shown;
        Found = true;
      } else if (Implied != Address) {
        Error = "the images in " + Volume.Label + " disagree on where it runs: " + Evidence + " says " +
                FormatHex(Address) + ", " + Shown + " says " + FormatHex(Implied) +
                "; give the run address with --pei-run-address";
        return false;
      }
    }
  }
  if (!Found) {
    Error = "no image in " + Volume.Label +
            " shows where the volume runs (none has an image base); give its run address with --pei-run-address";
    return false;
  }
  return true;
}
