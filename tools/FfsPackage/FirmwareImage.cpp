#include "FirmwareImage.h"

#include "FfsChecksum.h"
#include "GuidText.h"
#include "HexText.h"

namespace {

constexpr size_t VOLUME_FIXED_SIZE = sizeof(EFI_FIRMWARE_VOLUME_HEADER_FIXED);
constexpr size_t SIGNATURE_OFFSET = offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, Signature);
constexpr size_t TOP_LEVEL_STEP = 8;

struct PARSE {
  FW_IMAGE &Image;
  const FW_PARSE_LIMITS &Limits;
  std::string &Error;
};

bool Fail(PARSE &Parse, const std::string &Message) {
  Parse.Error = Message;
  return false;
}

bool IsFileSystem(const EFI_GUID &Guid) {
  return SameGuid(Guid, EFI_FIRMWARE_FILE_SYSTEM2_GUID) || SameGuid(Guid, EFI_FIRMWARE_FILE_SYSTEM3_GUID);
}

// File systems whose volumes are recognised (so damage to their headers is
// reported), though only FFSv2 and FFSv3 are looked into.
bool IsRecognised(const EFI_GUID &Guid) {
  return IsFileSystem(Guid) || SameGuid(Guid, EFI_FIRMWARE_FILE_SYSTEM1_GUID) ||
         SameGuid(Guid, EFI_SYSTEM_NV_DATA_FV_GUID);
}

bool HasSections(uint8_t Type) {
  return Type >= EFI_FV_FILETYPE_FREEFORM && Type <= EFI_FV_FILETYPE_MM_CORE_STANDALONE;
}

// A header that reads as a volume's in all but its file-system GUID: a
// length that fits, a sane header length and the revision of every PI
// volume. With a wrong checksum, such a header is a damaged one, not data.
bool LooksLikeVolumeHeader(const BYTES &Data, size_t Offset, const EFI_FIRMWARE_VOLUME_HEADER_FIXED &Header) {
  return Header.FvLength <= Data.size() - Offset && Header.HeaderLength >= VOLUME_FIXED_SIZE &&
         Header.HeaderLength <= Header.FvLength && Header.HeaderLength % 2 == 0 &&
         Header.Revision == EFI_FVH_REVISION && WordSum16(Data.data() + Offset, Header.HeaderLength) != 0;
}

std::string EncapsulationName(const EFI_GUID &Guid) {
  if (SameGuid(Guid, LZMAF86_CUSTOM_DECOMPRESS_GUID)) return "LZMA with the x86 branch filter";
  if (SameGuid(Guid, TIANO_CUSTOM_DECOMPRESS_GUID)) return "Tiano compression";
  if (SameGuid(Guid, BROTLI_CUSTOM_DECOMPRESS_GUID)) return "Brotli compression";
  return "GUID-defined encoding";
}

bool ParseVolume(PARSE &Parse, BYTES &Buffer, size_t Offset, size_t Available, const std::string &Where,
                 unsigned Depth, FW_VOLUME &Volume);

bool ParseSections(PARSE &Parse, BYTES &Buffer, size_t Start, size_t End, const std::string &Where,
                   unsigned Depth, std::vector<FW_SECTION> &Sections);

bool ParseEncapsulation(PARSE &Parse, BYTES &Buffer, FW_SECTION &Section, const std::string &Where,
                        unsigned Depth) {
  const size_t Body = Section.Offset + Section.HeaderSize;
  const size_t End = Section.Offset + Section.Size;
  if (Section.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
    Section.Kind = FW_SECTION_VOLUME;
    Section.DataOffset = Section.HeaderSize;
    Section.Volume.resize(1);
    if (End - Body < VOLUME_FIXED_SIZE ||
        ReadStruct<uint32_t>(Buffer, Body + SIGNATURE_OFFSET) != EFI_FVH_SIGNATURE) {
      return Fail(Parse, "the volume-image section at " + FormatHex(Section.Offset) + " of " + Where +
                             " holds no firmware volume");
    }
    return ParseVolume(Parse, Buffer, Body, End - Body, Where, Depth + 1, Section.Volume[0]);
  }
  if (Section.Type == EFI_SECTION_COMPRESSION) {
    if (End - Body < sizeof(EFI_COMPRESSION_SECTION_FIELDS)) {
      return Fail(Parse, "a compression section of " + Where + " is shorter than its header");
    }
    const auto Fields = ReadStruct<EFI_COMPRESSION_SECTION_FIELDS>(Buffer, Body);
    Section.DataOffset = Section.HeaderSize + sizeof(Fields);
    if (Fields.CompressionType != EFI_NOT_COMPRESSED) {
      Section.Kind = FW_SECTION_OPAQUE;
      Section.Opaque = Fields.CompressionType == EFI_STANDARD_COMPRESSION
                           ? "EFI standard compression (compression section type 1)"
                           : "compression type " + std::to_string(Fields.CompressionType);
      Parse.Image.Opaque.push_back(Section.Opaque + " in " + Where);
      return true;
    }
    Section.Kind = FW_SECTION_IN_PLACE;
    return ParseSections(Parse, Buffer, Section.Offset + Section.DataOffset, End, Where, Depth + 1,
                         Section.Children);
  }
  // GUID-defined.
  if (End - Body < sizeof(EFI_GUID_DEFINED_SECTION_FIELDS)) {
    return Fail(Parse, "a GUID-defined section of " + Where + " is shorter than its header");
  }
  const auto Fields = ReadStruct<EFI_GUID_DEFINED_SECTION_FIELDS>(Buffer, Body);
  Section.Guid = Fields.SectionDefinitionGuid;
  Section.DataOffset = Fields.DataOffset;
  if (Fields.DataOffset < Section.HeaderSize + sizeof(Fields) || Fields.DataOffset > Section.Size) {
    return Fail(Parse, "a GUID-defined section of " + Where + " has its data offset outside the section");
  }
  const size_t Data = Section.Offset + Section.DataOffset;
  if (SameGuid(Fields.SectionDefinitionGuid, LZMA_CUSTOM_DECOMPRESS_GUID)) {
    const uint64_t Left = Parse.Limits.DecodedBytes - Parse.Image.DecodedBytes;
    auto Decoded = std::make_unique<BYTES>();
    std::string Error;
    if (!LzmaDecode(Buffer.data() + Data, End - Data, Left, *Decoded, Section.Lzma, Error)) {
      return Fail(Parse, "the LZMA section at " + FormatHex(Section.Offset) + " of " + Where + ": " + Error);
    }
    Parse.Image.DecodedBytes += Decoded->size();
    Section.Kind = FW_SECTION_LZMA;
    Section.Decoded = std::move(Decoded);
    return ParseSections(Parse, *Section.Decoded, 0, Section.Decoded->size(), "the LZMA section of " + Where,
                         Depth + 1, Section.Children);
  }
  const std::string Name = EncapsulationName(Fields.SectionDefinitionGuid) + " (GUID " +
                           FormatGuid(Fields.SectionDefinitionGuid) + ")";
  if (SameGuid(Fields.SectionDefinitionGuid, EFI_CRC32_GUIDED_SECTION_EXTRACTION_GUID)) {
    if (Fields.DataOffset < Section.HeaderSize + sizeof(Fields) + sizeof(uint32_t)) {
      return Fail(Parse, "a CRC32 section of " + Where + " has no room for its CRC");
    }
    Section.Crc32 = true;
  } else if ((Fields.Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0) {
    Section.Kind = FW_SECTION_OPAQUE;
    Section.Opaque = Name;
    Parse.Image.Opaque.push_back(Name + " in " + Where);
    return true;
  } else {
    // Readable as it is, but what its header says about the data (a
    // signature, a hash) would no longer hold after a change.
    Section.NotEditable = "it lies inside a " + Name + " section, whose header would no longer match";
  }
  Section.Kind = FW_SECTION_IN_PLACE;
  return ParseSections(Parse, Buffer, Data, End, Where, Depth + 1, Section.Children);
}

bool ParseSections(PARSE &Parse, BYTES &Buffer, size_t Start, size_t End, const std::string &Where,
                   unsigned Depth, std::vector<FW_SECTION> &Sections) {
  if (Depth > Parse.Limits.Depth) {
    return Fail(Parse, Where + " is nested deeper than " + std::to_string(Parse.Limits.Depth) + " levels");
  }
  for (size_t Offset = Start; Offset < End;) {
    if (End - Offset < sizeof(EFI_COMMON_SECTION_HEADER)) {
      return Fail(Parse, Where + " ends inside a section header at " + FormatHex(Offset));
    }
    FW_SECTION Section;
    Section.Offset = Offset;
    Section.Type = Buffer[Offset + offsetof(EFI_COMMON_SECTION_HEADER, Type)];
    Section.Size = LoadSize24(ReadStruct<EFI_COMMON_SECTION_HEADER>(Buffer, Offset).Size);
    Section.HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    if (Section.Size == FFS_MAX_SIZE_24) {
      if (End - Offset < sizeof(EFI_COMMON_SECTION_HEADER2)) {
        return Fail(Parse, Where + " ends inside a section header at " + FormatHex(Offset));
      }
      Section.Size = ReadStruct<EFI_COMMON_SECTION_HEADER2>(Buffer, Offset).ExtendedSize;
      Section.HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (Section.Size < Section.HeaderSize || Section.Size > End - Offset) {
      return Fail(Parse, "the section at " + FormatHex(Offset) + " of " + Where + " overruns what holds it");
    }
    Section.DataOffset = Section.HeaderSize;
    if (Section.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE || Section.Type == EFI_SECTION_COMPRESSION ||
        Section.Type == EFI_SECTION_GUID_DEFINED) {
      if (!ParseEncapsulation(Parse, Buffer, Section, Where, Depth)) {
        return false;
      }
    }
    Offset += Section.Size;
    Sections.push_back(std::move(Section));
    Offset = Start + AlignUp(Offset - Start, FFS_SECTION_ALIGNMENT);
  }
  return true;
}

std::string FileName(const FW_VOLUME &Volume, const EFI_GUID &Name, size_t Offset) {
  return "file " + FormatGuid(Name) + " at " + FormatHex(Offset - Volume.Offset) + " of " + Volume.Label;
}

bool ParseFiles(PARSE &Parse, FW_VOLUME &Volume, unsigned Depth) {
  if (!ReadVolumeFiles(Volume, Volume.Files, Volume.FreeStart, Parse.Error)) {
    return false;
  }
  for (FW_FILE &File : Volume.Files) {
    if (HasSections(File.Type) && !File.Deleted &&
        !ParseSections(Parse, *Volume.Buffer, File.Offset + File.HeaderSize, File.Offset + File.Size,
                       FileName(Volume, File.Name, File.Offset), Depth + 1, File.Sections)) {
      return false;
    }
  }
  return true;
}

bool ParseVolume(PARSE &Parse, BYTES &Buffer, size_t Offset, size_t Available, const std::string &Where,
                 unsigned Depth, FW_VOLUME &Volume) {
  if (Depth > Parse.Limits.Depth) {
    return Fail(Parse, Where + " is nested deeper than " + std::to_string(Parse.Limits.Depth) + " levels");
  }
  const auto Header = ReadStruct<EFI_FIRMWARE_VOLUME_HEADER_FIXED>(Buffer, Offset);
  Volume.Buffer = &Buffer;
  Volume.Offset = Offset;
  Volume.FileSystem = Header.FileSystemGuid;
  const std::string At = "the volume at " + FormatHex(Offset) + (Where.empty() ? "" : " of " + Where);
  if (Header.FvLength > Available) {
    return Fail(Parse, At + " says it is " + FormatHex(Header.FvLength) + " bytes long, but only " +
                           FormatHex(Available) + " bytes " +
                           (Where.empty() ? "remain: the image is truncated" : "hold it: the section is damaged"));
  }
  if (Header.HeaderLength < VOLUME_FIXED_SIZE + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY) ||
      Header.HeaderLength > Header.FvLength || Header.HeaderLength % 2 != 0) {
    return Fail(Parse, At + " has a damaged header (header length " + std::to_string(Header.HeaderLength) + ")");
  }
  if (WordSum16(Buffer.data() + Offset, Header.HeaderLength) != 0) {
    return Fail(Parse, At + " has a damaged header (wrong header checksum)");
  }
  Volume.Length = static_cast<size_t>(Header.FvLength);
  Volume.Erased = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
  Volume.FilesStart = Offset + Header.HeaderLength;
  if (Header.ExtHeaderOffset != 0) {
    if (Header.ExtHeaderOffset < Header.HeaderLength ||
        Header.ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Volume.Length) {
      return Fail(Parse, At + " has a damaged header (extension header outside the volume)");
    }
    const auto Ext = ReadStruct<EFI_FIRMWARE_VOLUME_EXT_HEADER>(Buffer, Offset + Header.ExtHeaderOffset);
    if (Ext.ExtHeaderSize < sizeof(Ext) || Ext.ExtHeaderSize > Volume.Length - Header.ExtHeaderOffset) {
      return Fail(Parse, At + " has a damaged header (extension header size)");
    }
    Volume.Name = Ext.FvName;
    Volume.Named = true;
    Volume.FilesStart = Offset + Header.ExtHeaderOffset + Ext.ExtHeaderSize;
  }
  Volume.FilesStart = Offset + AlignUp(Volume.FilesStart - Offset, FFS_FILE_ALIGNMENT);
  Volume.Label = Volume.Named ? "volume " + FormatGuid(Volume.Name) : At;
  Volume.KnownFormat = IsFileSystem(Header.FileSystemGuid) && Header.Revision == EFI_FVH_REVISION;
  if (!Volume.KnownFormat) {
    return true;
  }
  return ParseFiles(Parse, Volume, Depth);
}

void ListIn(FW_VOLUME &Volume, std::vector<FW_STEP> &Path, std::vector<FW_VOLUME_REF> &List);

void ListInSections(std::vector<FW_SECTION> &Sections, std::vector<FW_STEP> &Path,
                    std::vector<FW_VOLUME_REF> &List) {
  for (FW_SECTION &Section : Sections) {
    Path.back().Sections.push_back(&Section);
    if (Section.Kind == FW_SECTION_VOLUME) {
      ListIn(Section.Volume[0], Path, List);
    }
    ListInSections(Section.Children, Path, List);
    Path.back().Sections.pop_back();
  }
}

void ListIn(FW_VOLUME &Volume, std::vector<FW_STEP> &Path, std::vector<FW_VOLUME_REF> &List) {
  List.push_back({&Volume, Path});
  for (size_t Index = 0; Index < Volume.Files.size(); Index++) {
    Path.push_back({&Volume, Index, {}});
    ListInSections(Volume.Files[Index].Sections, Path, List);
    Path.pop_back();
  }
}

}  // namespace

bool ReadVolumeFiles(const FW_VOLUME &Volume, std::vector<FW_FILE> &Files, size_t &FreeStart, std::string &Error) {
  const BYTES &Buffer = *Volume.Buffer;
  const size_t End = Volume.Offset + Volume.Length;
  Files.clear();
  size_t Offset = Volume.FilesStart;
  while (Offset + sizeof(EFI_FFS_FILE_HEADER) <= End &&
         FindOtherByte(Buffer, Offset, Offset + sizeof(EFI_FFS_FILE_HEADER), Volume.Erased) !=
             Offset + sizeof(EFI_FFS_FILE_HEADER)) {
    const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(Buffer, Offset);
    FW_FILE File;
    File.Offset = Offset;
    File.Name = Header.Name;
    if (!ReadFileHeader(Buffer, Offset, End, File.HeaderSize, File.Size)) {
      Error = FileName(Volume, Header.Name, Offset) + " overruns its volume";
      return false;
    }
    if (!FileHeaderChecksumHolds(Buffer, Offset, File.HeaderSize)) {
      Error = FileName(Volume, Header.Name, Offset) + " has a wrong header checksum";
      return false;
    }
    File.Type = Header.Type;
    File.Attributes = Header.Attributes;
    File.Deleted = FileStateDeleted(Header.State, Volume.Erased);
    Offset = Volume.Offset + AlignUp(Offset + File.Size - Volume.Offset, FFS_FILE_ALIGNMENT);
    Files.push_back(std::move(File));
  }
  FreeStart = Offset < End ? Offset : End;
  return true;
}

bool ReadFileHeader(const BYTES &Buffer, size_t Offset, size_t End, size_t &HeaderSize, size_t &Size) {
  if (End < Offset || End - Offset < sizeof(EFI_FFS_FILE_HEADER)) {
    return false;
  }
  const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(Buffer, Offset);
  HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
  uint64_t Whole = LoadSize24(Header.Size);
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    if (End - Offset < sizeof(EFI_FFS_FILE_HEADER2)) {
      return false;
    }
    HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
    Whole = ReadStruct<EFI_FFS_FILE_HEADER2>(Buffer, Offset).ExtendedSize;
  }
  if (Whole < HeaderSize || Whole > End - Offset) {
    return false;
  }
  Size = static_cast<size_t>(Whole);
  return true;
}

bool FileStateDeleted(uint8_t State, uint8_t Erased) {
  // With an erase polarity of 1 every state bit is stored inverted.
  const uint8_t Bits = Erased == 0xFF ? static_cast<uint8_t>(~State) : State;
  return (Bits & EFI_FILE_DELETED) != 0 || (Bits & EFI_FILE_DATA_VALID) == 0;
}

bool ParseFirmwareImage(FW_IMAGE &Image, const FW_PARSE_LIMITS &Limits, std::string &Error) {
  PARSE Parse{Image, Limits, Error};
  BYTES &Data = Image.Data;
  for (size_t Offset = 0; Offset + VOLUME_FIXED_SIZE <= Data.size();) {
    const auto Header = ReadStruct<EFI_FIRMWARE_VOLUME_HEADER_FIXED>(Data, Offset);
    if (Header.Signature != EFI_FVH_SIGNATURE) {
      // A file system's GUID where a volume header has it, without the
      // signature beside it.
      if (IsRecognised(Header.FileSystemGuid)) {
        return Fail(Parse, "the volume at " + FormatHex(Offset) + " cannot be read: it has the file system " +
                               FormatGuid(Header.FileSystemGuid) + " but its signature reads " +
                               FormatHex(Header.Signature, 8) + ", not \"_FVH\" (a damaged header)");
      }
      Offset += TOP_LEVEL_STEP;
      continue;
    }
    FW_VOLUME Volume;
    std::string VolumeError;
    PARSE Candidate{Image, Limits, VolumeError};
    if (!ParseVolume(Candidate, Data, Offset, Data.size() - Offset, "", 0, Volume)) {
      // A signature without a recognised file system behind it is data that
      // happens to read "_FVH", not a volume, unless all else of the header
      // reads as a volume's.
      if (!IsRecognised(Header.FileSystemGuid)) {
        if (LooksLikeVolumeHeader(Data, Offset, Header)) {
          return Fail(Parse, "the volume at " + FormatHex(Offset) + " cannot be read: its file system " +
                                 FormatGuid(Header.FileSystemGuid) +
                                 " is none this tool knows and its header checksum is wrong (a damaged header)");
        }
        Offset += TOP_LEVEL_STEP;
        continue;
      }
      return Fail(Parse, VolumeError);
    }
    Offset += Volume.Length;
    Image.Volumes.push_back(std::move(Volume));
  }
  if (Image.Volumes.empty()) {
    return Fail(Parse, "the image holds no firmware volume");
  }
  return true;
}

std::vector<FW_VOLUME_REF> ListVolumes(FW_IMAGE &Image) {
  std::vector<FW_VOLUME_REF> List;
  std::vector<FW_STEP> Path;
  for (FW_VOLUME &Volume : Image.Volumes) {
    ListIn(Volume, Path, List);
  }
  return List;
}
