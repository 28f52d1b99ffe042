// Changes to the files of one FFSv2/FFSv3 volume in its buffer: a new file
// placed in free space, an old one turned into a pad file. Each leaves every
// byte outside the files it writes as it was; the volume's length and header
// never change. Each keeps the volume's file list (FW_VOLUME::Files and
// FreeStart) as the buffer now holds it, so no command reads a volume twice.
#pragma once

#include <string>
#include <vector>

#include "FirmwareImage.h"

// The entries of a file list that a caller reads for itself, through the
// image model's one reader.
using FILE_SLOT = FW_FILE;

inline bool ScanVolume(const FW_VOLUME &Volume, std::vector<FILE_SLOT> &Slots, size_t &FreeStart,
                       std::string &Error) {
  return ReadVolumeFiles(Volume, Slots, FreeStart, Error);
}

// A pad file (of the small header) whose data is all erased: its space holds
// nothing and may be taken.
bool IsEmptyPad(const FW_VOLUME &Volume, const FW_FILE &File);

// Index into Files of the live, non-pad file named Name; false when none.
bool FindLiveFile(const std::vector<FW_FILE> &Files, const EFI_GUID &Name, size_t &Index);

// Turns the live file File of the volume into a pad file of the same size
// whose data is the erased value: the dispatchers skip it and its space can
// be used again. Its entry in Volume.Files then reads as that pad file (its
// sections stay listed, so that a path into them stays valid). Refuses a
// file with the large-file header.
bool TurnIntoPadFile(FW_VOLUME &Volume, FW_FILE &File, std::string &Error);

// Writes File (a checked FFS file, state for flash that erases to ones) into
// the volume's free space on the file's data alignment: behind the last file,
// or in place of a trailing pad file of erased data (the last file, or the
// one before the volume top file). A gap in front of an aligned file, or left
// before the volume top file, becomes a pad file. Fixes the state byte for
// the volume's erase polarity. Placed receives the file's offset in the
// buffer; the new file's entry lists no sections. Refuses, saying how many
// bytes are needed and how many are free, when it does not fit.
bool PlaceFile(FW_VOLUME &Volume, const BYTES &File, size_t &Placed, std::string &Error);

// A pad file of Size bytes (at least a header) for a volume of the given
// erased value.
BYTES MakePadFile(size_t Size, uint8_t Erased);

// Writes such a pad file at Offset of the volume's buffer and returns its
// entry for the volume's file list.
FW_FILE WritePadFile(FW_VOLUME &Volume, size_t Offset, size_t Size);
