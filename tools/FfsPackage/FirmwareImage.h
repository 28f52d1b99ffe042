// A platform's firmware image read as the PI firmware reads it: the firmware
// volumes of a flash image (or one bare volume), their files, the sections
// of those files, and the volumes nested in volume-image sections and in
// LZMA-compressed sections, each LZMA body decoded into a buffer of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "FfsLayout.h"
#include "Lzma.h"

struct FW_VOLUME;

enum FW_SECTION_KIND {
  FW_SECTION_LEAF,      // an image, a depex, a name...: no sections inside
  FW_SECTION_IN_PLACE,  // sections inside, stored as they are
  FW_SECTION_LZMA,      // sections inside, in Decoded
  FW_SECTION_VOLUME,    // a firmware volume inside
  FW_SECTION_OPAQUE     // an encapsulation that is not opened (Opaque says which)
};

struct FW_SECTION {
  size_t Offset = 0;      // in the buffer that holds the section
  size_t Size = 0;        // whole section, headers included
  size_t HeaderSize = 0;  // common header: 4, or 8 with the extended size
  size_t DataOffset = 0;  // where the body starts, counted from Offset
  uint8_t Type = 0;
  EFI_GUID Guid{};        // of a GUID-defined section
  FW_SECTION_KIND Kind = FW_SECTION_LEAF;
  bool Crc32 = false;     // an in-place body covered by a CRC-32 in the header
  std::string NotEditable;  // why the body must not change; empty when it may
  std::string Opaque;
  std::unique_ptr<BYTES> Decoded;
  LZMA_STREAM_INFO Lzma;
  std::vector<FW_SECTION> Children;
  std::vector<FW_VOLUME> Volume;  // the one volume of a volume-image section
};

struct FW_FILE {
  size_t Offset = 0;  // in the volume's buffer
  size_t Size = 0;
  size_t HeaderSize = 0;
  EFI_GUID Name{};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  bool Deleted = false;
  std::vector<FW_SECTION> Sections;
};

struct FW_VOLUME {
  BYTES *Buffer = nullptr;
  size_t Offset = 0;
  size_t Length = 0;
  EFI_GUID FileSystem{};
  EFI_GUID Name{};
  bool Named = false;
  bool KnownFormat = false;  // an FFSv2 or FFSv3 file system
  uint8_t Erased = 0xFF;
  size_t FilesStart = 0;     // in the buffer
  size_t FreeStart = 0;      // in the buffer: behind the last file, on the file alignment
  std::string Label;         // how messages name it
  std::vector<FW_FILE> Files;  // as the buffer holds them: the edits of VolumeEdit.h keep them so
};

struct FW_IMAGE {
  BYTES Data;
  std::vector<FW_VOLUME> Volumes;
  std::vector<std::string> Opaque;  // encapsulations not opened, for messages
  uint64_t DecodedBytes = 0;
};

struct FW_PARSE_LIMITS {
  uint64_t DecodedBytes = 512ull << 20;  // all LZMA bodies together
  unsigned Depth = 12;                   // volumes in sections in volumes...
};

// Finds the volumes of Image.Data: those that start on an 8-byte boundary of
// the image, and inside them everything described above. Refuses damage that
// it cannot step over faithfully: a volume header with a known file system
// but a wrong checksum or a length beyond the image, a file or section that
// overruns what holds it, a wrong file header checksum, an LZMA body that does
// not decode; a volume header damaged in its signature (a known file system
// without "_FVH") or in its file-system GUID (an unknown one in a header that
// reads as a volume's but for its checksum); and an image without any volume. Volumes of other file systems
// (a variable store) are listed with KnownFormat false and not looked into.
bool ParseFirmwareImage(FW_IMAGE &Image, const FW_PARSE_LIMITS &Limits, std::string &Error);

// One step down from a volume to a volume nested in it: the file, then the
// sections from the file's own down to the volume-image section.
struct FW_STEP {
  FW_VOLUME *Volume = nullptr;
  size_t FileIndex = 0;
  std::vector<FW_SECTION *> Sections;
};

struct FW_VOLUME_REF {
  FW_VOLUME *Volume = nullptr;
  std::vector<FW_STEP> Path;  // from the image down to Volume
};

// Every volume of the image, outer ones first.
std::vector<FW_VOLUME_REF> ListVolumes(FW_IMAGE &Image);

// The file list of a volume whose header has been read (Buffer, Offset,
// Length, Erased, FilesStart and Label set): every file header from
// FilesStart up to the first erased one, each checked for its size and its
// header checksum, and where the free space starts. Sections are not read.
// This is the one reader of a volume's files: ParseFirmwareImage lists
// them so, and a tool that changes a volume may read it again so.
bool ReadVolumeFiles(const FW_VOLUME &Volume, std::vector<FW_FILE> &Files, size_t &FreeStart, std::string &Error);

// The header size and the size of the file whose header lies at Offset of
// Buffer (24 or 32 bytes; the large-file size where the attribute says so).
bool ReadFileHeader(const BYTES &Buffer, size_t Offset, size_t End, size_t &HeaderSize, size_t &Size);

// Whether a file whose header holds the state byte State, in a volume that
// erases to Erased (0x00 or 0xFF), is deleted or never had its data made
// valid: the firmware passes over such a file.
bool FileStateDeleted(uint8_t State, uint8_t Erased);

