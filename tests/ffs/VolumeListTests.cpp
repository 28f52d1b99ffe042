// The file list that the image model keeps for each volume must be what a
// fresh read of the volume's bytes gives after every edit: later edits of
// the same command (a second file, the repack of what encloses it) decide
// from that list alone. Each case edits a copy of a real-shaped image in
// every volume that takes the edit and compares the list with
// ReadVolumeFiles on the bytes: every entry's place, size, header, name,
// type, attributes and state, and where the free space starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FileInput.h"
#include "FirmwareImage.h"
#include "GuidText.h"
#include "ImageRepack.h"
#include "VolumeEdit.h"

namespace {

const char *const IMAGES[] = {FFS_IMAGE_FIXTURE_DIR "/flash.fd",     FFS_IMAGE_FIXTURE_DIR "/lzma-then-pad.fd",
                              FFS_IMAGE_FIXTURE_DIR "/top-file.fd",  FFS_IMAGE_FIXTURE_DIR "/polarity0.fd",
                              FFS_IMAGE_FIXTURE_DIR "/crc32.fv",     FFS_IMAGE_FIXTURE_DIR "/ffs3-large.fd",
                              OVMF_CODE_4M_IMAGE};

void ExpectListHolds(const FW_VOLUME &Volume, const std::string &Case) {
  std::vector<FW_FILE> Fresh;
  size_t FreeStart = 0;
  std::string Error;
  ASSERT_TRUE(ReadVolumeFiles(Volume, Fresh, FreeStart, Error)) << Case << ": " << Error;
  EXPECT_EQ(Volume.FreeStart, FreeStart) << Case;
  ASSERT_EQ(Volume.Files.size(), Fresh.size()) << Case;
  for (size_t Index = 0; Index < Fresh.size(); Index++) {
    const FW_FILE &Kept = Volume.Files[Index];
    const FW_FILE &Read = Fresh[Index];
    const std::string Entry = Case + ", entry " + std::to_string(Index);
    EXPECT_EQ(Kept.Offset, Read.Offset) << Entry;
    EXPECT_EQ(Kept.Size, Read.Size) << Entry;
    EXPECT_EQ(Kept.HeaderSize, Read.HeaderSize) << Entry;
    EXPECT_EQ(FormatGuid(Kept.Name), FormatGuid(Read.Name)) << Entry;
    EXPECT_EQ(Kept.Type, Read.Type) << Entry;
    EXPECT_EQ(Kept.Attributes, Read.Attributes) << Entry;
    EXPECT_EQ(Kept.Deleted, Read.Deleted) << Entry;
  }
}

// A module file of the build, read whole.
BYTES Module(const char *Path) { return ReadWholeFileOrThrow(Path); }

struct PARSED {
  FW_IMAGE Image;
  std::vector<FW_VOLUME_REF> Refs;
};

void Parse(const char *Path, PARSED &Parsed) {
  Parsed.Image.Data = ReadWholeFileOrThrow(Path);
  std::string Error;
  ASSERT_TRUE(ParseFirmwareImage(Parsed.Image, FW_PARSE_LIMITS{}, Error)) << Path << ": " << Error;
  Parsed.Refs = ListVolumes(Parsed.Image);
}

// Edit(Case, Ref) on each FFSv2/FFSv3 volume of each image, each in a fresh
// copy of its image: an edit in one volume may erase a volume nested in it.
template <typename EDIT> void EditEachVolume(EDIT Edit) {
  for (const char *Path : IMAGES) {
    PARSED Volumes;
    Parse(Path, Volumes);
    for (size_t Which = 0; Which < Volumes.Refs.size(); Which++) {
      PARSED Copy;
      Parse(Path, Copy);
      FW_VOLUME_REF &Ref = Copy.Refs[Which];
      if (Ref.Volume->KnownFormat) {
        Edit(std::string(Path) + ", " + Ref.Volume->Label, Ref);
      }
    }
  }
}

// Both module files placed one after the other into each volume that takes
// them, then what encloses it redone: after each step the changed volume's
// list, and after the repack every enclosing volume's, reads as the bytes.
TEST(VolumeList, StaysTrueThroughPlacingAndRepacking) {
  const BYTES Files[] = {Module(PEI_FFS_FILE), Module(DXE_FFS_FILE)};
  size_t Placements = 0, Repacks = 0;
  EditEachVolume([&](const std::string &Case, FW_VOLUME_REF &Ref) {
    std::string Error;
    if (!CheckRepackable(Ref, Error)) {
      return;
    }
    bool Placed = false;
    for (const BYTES &File : Files) {
      size_t Offset;
      if (PlaceFile(*Ref.Volume, File, Offset, Error)) {
        Placed = true;
        Placements++;
      }
      ExpectListHolds(*Ref.Volume, Case + " after placing a file");
    }
    if (!Placed || !RepackEnclosures({Ref}, Error)) {
      return;
    }
    Repacks++;
    for (const FW_STEP &Step : Ref.Path) {
      ExpectListHolds(*Step.Volume, Case + " after the repack, in " + Step.Volume->Label);
    }
  });
  // The images hold volumes of every shape above: a file behind the last,
  // into a trailing pad, before a volume top file, in compressed volumes.
  std::printf("%zu placements, %zu repacks\n", Placements, Repacks);
  EXPECT_GE(Placements, 10u);
  EXPECT_GE(Repacks, 4u);
}

// Every live file of a volume turned into a pad file, one after the other.
TEST(VolumeList, StaysTrueWhenFilesBecomePads) {
  size_t Turned = 0;
  EditEachVolume([&](const std::string &Case, FW_VOLUME_REF &Ref) {
    FW_VOLUME &Volume = *Ref.Volume;
    for (size_t Index = 0; Index < Volume.Files.size(); Index++) {
      FW_FILE &File = Volume.Files[Index];
      std::string Error;
      if (File.Deleted || File.Type == EFI_FV_FILETYPE_FFS_PAD || !TurnIntoPadFile(Volume, File, Error)) {
        continue;
      }
      Turned++;
      ExpectListHolds(Volume, Case + ", file " + std::to_string(Index) + " turned into a pad file");
    }
  });
  std::printf("%zu files turned into pad files\n", Turned);
  EXPECT_GE(Turned, 20u);
}

}  // namespace
