// Changes to the files of one FFSv2/FFSv3 volume in its buffer: a new file
// placed in free space, an old one turned into a pad file. Each leaves every
// byte outside the files it writes as it was; the volume's length and header
// never change.
#pragma once

#include <string>
#include <vector>

#include "FirmwareImage.h"

// Where a file of the volume lies now, read from the headers alone.
struct FILE_SLOT {
  size_t Offset = 0;  // in the buffer
  size_t Size = 0;
  EFI_GUID Name{};
  uint8_t Type = 0;
  bool Deleted = false;
};

// The files of the volume as its buffer holds them now, and where its free
// space starts (the end of the last file, on the file alignment).
bool ScanVolume(const FW_VOLUME &Volume, std::vector<FILE_SLOT> &Slots, size_t &FreeStart, std::string &Error);

// A pad file (of the small header) whose data is all erased: its space holds
// nothing and may be taken.
bool IsEmptyPad(const FW_VOLUME &Volume, const FILE_SLOT &Slot);

// Index into Slots of the live, non-pad file named Name; false when none.
bool FindLiveFile(const std::vector<FILE_SLOT> &Slots, const EFI_GUID &Name, size_t &Index);

// Turns the file of Slot into a pad file of the same size whose data is the
// erased value: the dispatchers skip it and its space can be used again.
// Refuses a file with the large-file header.
bool ErasePaddedFile(FW_VOLUME &Volume, const FILE_SLOT &Slot, std::string &Error);

// Writes File (a checked FFS file, state for flash that erases to ones) into
// the volume's free space on the file's data alignment: behind the last file,
// or in place of a trailing pad file of erased data (the last file, or the
// one before the volume top file). A gap in front of an aligned file, or left
// before the volume top file, becomes a pad file. Fixes the state byte for
// the volume's erase polarity. Placed receives the file's offset in the
// buffer. Refuses, saying how many bytes are needed and how many are free,
// when it does not fit.
bool PlaceFile(FW_VOLUME &Volume, const BYTES &File, size_t &Placed, std::string &Error);

// A pad file of Size bytes (at least a header) for a volume of the given
// erased value.
BYTES MakePadFile(size_t Size, uint8_t Erased);
