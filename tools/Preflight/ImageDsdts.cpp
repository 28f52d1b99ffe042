#include "ImageDsdts.h"

#include <cstring>

#include "FfsFile.h"
#include "FfsVolume.h"
#include "FirmwareImage.h"
#include "GuidText.h"
#include "HexText.h"
#include "IndustryStandard/Acpi.h"

namespace {

/// PI 1.8 volume 3, EFI_SECTION_RAW: the section type an ACPI tables file
/// gives each table.
constexpr uint8_t RAW_SECTION_TYPE = 0x19;

/// A volume of one file wraps a bare FFS file, so that the image model reads it.
constexpr uint32_t WRAPPER_BLOCK_SIZE = 0x1000;

struct SEARCH {
  std::vector<IMAGE_DSDT> &Found;
  IMAGE_SEARCHED &Searched;
  std::string Volume;
  std::string File;
};

BOOLEAN IsDsdt(const BYTES &Buffer, size_t Offset, size_t Size) {
  return Size >= sizeof(EFI_ACPI_SDT_HEADER) && ReadLe32(Buffer.data(), Offset) == EFI_ACPI_DSDT_SIGNATURE;
}

/// The leaf raw sections among Sections, in Buffer, that hold a DSDT; Around
/// names the encapsulations they lie in.
void SearchSections(SEARCH &Search, const BYTES &Buffer, const std::vector<FW_SECTION> &Sections,
                    const std::string &Around) {
  for (size_t Index = 0; Index < Sections.size(); Index++) {
    const FW_SECTION &Section = Sections[Index];
    const std::string Where = "section " + std::to_string(Index + 1) + Around;
    const size_t Body = Section.Offset + Section.DataOffset;
    BOOLEAN Raw = Section.Kind == FW_SECTION_LEAF && Section.Type == RAW_SECTION_TYPE;
    Search.Searched.RawSections += Raw ? 1 : 0;
    if (Raw && IsDsdt(Buffer, Body, Section.Size - Section.DataOffset)) {
      Search.Found.push_back({Search.Volume, Search.File, "raw " + Where + " at " + FormatHex(Section.Offset),
                              BYTES(Buffer.begin() + static_cast<std::ptrdiff_t>(Body),
                                    Buffer.begin() + static_cast<std::ptrdiff_t>(Section.Offset + Section.Size))});
    } else if (Section.Kind == FW_SECTION_LZMA) {
      SearchSections(Search, *Section.Decoded, Section.Children, " of the LZMA " + Where);
    } else if (Section.Kind == FW_SECTION_IN_PLACE) {
      SearchSections(Search, Buffer, Section.Children, " of the encapsulation " + Where);
    }
    // A volume-image section's volume is listed by ListVolumes on its own.
  }
}

bool ParseAsImage(FW_IMAGE &Image, std::string &Error) { return ParseFirmwareImage(Image, FW_PARSE_LIMITS{}, Error); }

} // namespace

bool FindImageDsdts(const std::vector<UINT8> &Bytes, std::vector<IMAGE_DSDT> &Found, IMAGE_SEARCHED &Searched,
                    std::string &Error) {
  Searched = {};
  FW_IMAGE Image;
  Image.Data = Bytes;
  std::string ImageError;
  BOOLEAN AsFile = false;
  if (!ParseAsImage(Image, ImageError)) {
    std::string FileError;
    BYTES Volume;
    if (!CheckFfsFile(Bytes, FileError)) {
      Error = "not a firmware image or volume (" + ImageError + "), nor an FFS file (" + FileError + ")";
      return false;
    }
    if (!BuildVolume({Bytes}, WRAPPER_BLOCK_SIZE, Volume, Error)) {
      return false;
    }
    Image = FW_IMAGE{};
    Image.Data = Volume;
    if (!ParseAsImage(Image, Error)) {
      return false;
    }
    AsFile = true;
  }
  for (const FW_VOLUME_REF &Ref : ListVolumes(Image)) {
    const FW_VOLUME &Volume = *Ref.Volume;
    Searched.Volumes++;
    for (const FW_FILE &File : Volume.Files) {
      if (File.Deleted) {
        continue;
      }
      Searched.Files++;
      SEARCH Search{Found, Searched, AsFile && Ref.Path.empty() ? "the FFS file itself" : Volume.Label,
                    FormatGuid(File.Name)};
      SearchSections(Search, *Volume.Buffer, File.Sections, "");
    }
  }
  return true;
}
