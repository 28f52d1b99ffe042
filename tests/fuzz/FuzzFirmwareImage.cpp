// libFuzzer target: FfsPackage's reader of platform firmware images, and an
// insertion into each volume it finds, with the enclosures redone.
//
// What must hold, besides the absence of any sanitizer report:
//  - a refusal says why (a message), and leaves the caller nothing: the
//    parse result is dropped, the image buffer is the input;
//  - every volume, file and section the reader reports lies inside what
//    holds it;
//  - an insertion that succeeds keeps the image's length, reads back, and
//    the new file is then found, live, in its volume.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FfsFile.h"
#include "FirmwareImage.h"
#include "FuzzCheck.h"
#include "GuidText.h"
#include "ImageRepack.h"
#include "VolumeEdit.h"

namespace {

constexpr EFI_GUID NEW_FILE_GUID = {0x6C1E5A9D, 0x2B4F, 0x4E8A, {0x9D, 0x31, 0x7A, 0x0C, 0x55, 0xE2, 0x48, 0x19}};

// Unpacked bytes are capped low so that each input stays quick.
constexpr FW_PARSE_LIMITS LIMITS = {64u << 20, 12};

void CheckSections(const BYTES &Buffer, const std::vector<FW_SECTION> &Sections, size_t Start, size_t End);

void CheckVolume(const FW_VOLUME &Volume, size_t Start, size_t End) {
  FUZZ_CHECK(Volume.Buffer != nullptr);
  FUZZ_CHECK(Volume.Offset >= Start && Volume.Length <= End - Volume.Offset);
  FUZZ_CHECK(Volume.FilesStart >= Volume.Offset && Volume.FilesStart <= Volume.Offset + Volume.Length);
  for (const FW_FILE &File : Volume.Files) {
    FUZZ_CHECK(File.Offset >= Volume.FilesStart && File.Size <= Volume.Offset + Volume.Length - File.Offset);
    FUZZ_CHECK(File.HeaderSize <= File.Size);
    CheckSections(*Volume.Buffer, File.Sections, File.Offset + File.HeaderSize, File.Offset + File.Size);
  }
}

void CheckSections(const BYTES &Buffer, const std::vector<FW_SECTION> &Sections, size_t Start, size_t End) {
  FUZZ_CHECK(End <= Buffer.size());
  for (const FW_SECTION &Section : Sections) {
    FUZZ_CHECK(Section.Offset >= Start && Section.Size <= End - Section.Offset);
    FUZZ_CHECK(Section.HeaderSize <= Section.DataOffset && Section.DataOffset <= Section.Size);
    if (Section.Kind == FW_SECTION_LZMA) {
      FUZZ_CHECK(Section.Decoded != nullptr);
      CheckSections(*Section.Decoded, Section.Children, 0, Section.Decoded->size());
    } else {
      CheckSections(Buffer, Section.Children, Section.Offset + Section.DataOffset, Section.Offset + Section.Size);
    }
    for (const FW_VOLUME &Volume : Section.Volume) {
      CheckVolume(Volume, Section.Offset + Section.HeaderSize, Section.Offset + Section.Size);
    }
  }
}

BYTES NewFile() {
  std::vector<BYTES> Sections(1);
  Sections[0] = {0x08, 0x00, 0x00, EFI_SECTION_USER_INTERFACE, 'F', 0, 0, 0};
  BYTES File;
  std::vector<size_t> Offsets;
  std::string Error;
  FUZZ_CHECK(BuildFfsFile(NEW_FILE_GUID, EFI_FV_FILETYPE_DRIVER, Sections, File, Offsets, Error));
  return File;
}

bool HoldsNewFile(FW_IMAGE &Image) {
  for (const FW_VOLUME_REF &Ref : ListVolumes(Image)) {
    for (const FW_FILE &File : Ref.Volume->Files) {
      if (!File.Deleted && SameGuid(File.Name, NEW_FILE_GUID)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const BYTES File = NewFile();
  FW_IMAGE Image;
  Image.Data.assign(Data, Data + Size);  // an exact-size heap copy
  std::string Error;
  if (!ParseFirmwareImage(Image, LIMITS, Error)) {
    FUZZ_CHECK(!Error.empty());
    return 0;
  }
  for (const FW_VOLUME &Volume : Image.Volumes) {
    CheckVolume(Volume, 0, Image.Data.size());
  }

  // One insertion, into the first volume that takes it.
  std::vector<FW_VOLUME_REF> Refs = ListVolumes(Image);
  for (FW_VOLUME_REF &Ref : Refs) {
    std::vector<FILE_SLOT> Slots;
    size_t FreeStart, Existing, Placed;
    if (!Ref.Volume->KnownFormat || !CheckRepackable(Ref, Error) ||
        !ScanVolume(*Ref.Volume, Slots, FreeStart, Error) || FindLiveFile(Slots, NEW_FILE_GUID, Existing)) {
      continue;
    }
    if (!PlaceFile(*Ref.Volume, File, Placed, Error)) {
      FUZZ_CHECK(!Error.empty());
      continue;
    }
    if (!RepackEnclosures({Ref}, Error)) {
      FUZZ_CHECK(!Error.empty());
      return 0;  // the half-done image is dropped, as the command drops it
    }
    FUZZ_CHECK(Image.Data.size() == Size);
    FW_IMAGE Check;
    Check.Data = Image.Data;
    std::string CheckError;
    const bool ReadBack = ParseFirmwareImage(Check, LIMITS, CheckError);
    if (!ReadBack) {
      std::fprintf(stderr, "read back: %s\n", CheckError.c_str());
    }
    FUZZ_CHECK(ReadBack);
    FUZZ_CHECK(HoldsNewFile(Check));
    return 0;
  }
  return 0;
}
