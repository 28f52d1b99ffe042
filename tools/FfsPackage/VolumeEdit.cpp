#include "VolumeEdit.h"

#include <iterator>

#include "FfsChecksum.h"
#include "GuidText.h"
#include "HexText.h"

namespace {

// EFI_FFS_FILE_ATTRIBUTES data alignment: bits 3-5, and with
// FFS_ATTRIB_DATA_ALIGNMENT_2 the larger set of PI 1.6 and later.
constexpr size_t DATA_ALIGNMENTS[] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};
constexpr size_t DATA_ALIGNMENTS_2[] = {128 * 1024, 256 * 1024, 512 * 1024, 1024 * 1024,
                                        2 * 1024 * 1024, 4 * 1024 * 1024, 8 * 1024 * 1024, 16 * 1024 * 1024};
constexpr size_t PAD_HEADER_SIZE = sizeof(EFI_FFS_FILE_HEADER);

size_t DataAlignment(uint8_t Attributes) {
  const size_t Index = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  const size_t Alignment =
      (Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? DATA_ALIGNMENTS_2[Index] : DATA_ALIGNMENTS[Index];
  return Alignment < FFS_FILE_ALIGNMENT ? FFS_FILE_ALIGNMENT : Alignment;
}

uint8_t FinishedState(uint8_t Erased) {
  return Erased == 0xFF ? FFS_STATE_FINISHED_ERASE_ONES : FFS_STATE_FINISHED;
}

// The entry of a file just written at Offset of the volume's buffer.
FW_FILE WrittenEntry(const FW_VOLUME &Volume, size_t Offset, size_t Size) {
  const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(*Volume.Buffer, Offset);
  FW_FILE Entry;
  Entry.Offset = Offset;
  Entry.Size = Size;
  Entry.HeaderSize = (Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? sizeof(EFI_FFS_FILE_HEADER2)
                                                                       : sizeof(EFI_FFS_FILE_HEADER);
  Entry.Name = Header.Name;
  Entry.Type = Header.Type;
  Entry.Attributes = Header.Attributes;
  Entry.Deleted = FileStateDeleted(Header.State, Volume.Erased);
  return Entry;
}

// Where a new file may go: behind the last file, or where a trailing empty
// pad file lies; in front of a volume top file, only where such a pad lies,
// and the region must then be filled exactly.
struct FREE_REGION {
  size_t Start = 0;
  size_t End = 0;             // the volume's end, or the volume top file's start
  size_t MustBeErased = 0;    // from here to End: past the header of a pad file that is taken
  size_t FirstEntry = 0;      // where the new entries go in Volume.Files
  bool TakesPad = false;      // the entry at FirstEntry is that pad file, and goes
  bool BeforeTopFile = false; // what the file leaves free becomes a pad file
};

FREE_REGION FindFreeRegion(const FW_VOLUME &Volume) {
  const std::vector<FW_FILE> &Files = Volume.Files;
  FREE_REGION Region;
  Region.Start = Volume.FreeStart;
  Region.End = Volume.Offset + Volume.Length;
  Region.MustBeErased = Region.Start;
  Region.FirstEntry = Files.size();
  if (!Files.empty() && SameGuid(Files.back().Name, EFI_FFS_VOLUME_TOP_FILE_GUID)) {
    Region.BeforeTopFile = true;
    Region.End = Files.back().Offset;
    Region.Start = Region.End;
    Region.MustBeErased = Region.End;
    Region.FirstEntry = Files.size() - 1;
  }
  if (Region.FirstEntry != 0 && IsEmptyPad(Volume, Files[Region.FirstEntry - 1])) {
    Region.FirstEntry--;
    Region.TakesPad = true;
    Region.Start = Files[Region.FirstEntry].Offset;
    Region.MustBeErased = Region.Start + PAD_HEADER_SIZE;
  }
  return Region;
}

// The first start in the region on the file's data alignment that leaves no
// gap, or a gap that a pad file can fill.
size_t AlignedStart(const FW_VOLUME &Volume, const FREE_REGION &Region, size_t HeaderSize, size_t Alignment) {
  size_t Start = Region.Start;
  while (true) {
    const size_t Misalignment = (Start - Volume.Offset + HeaderSize) % Alignment;
    if (Misalignment != 0) {
      Start += Alignment - Misalignment;
    }
    if (Start == Region.Start || Start - Region.Start >= PAD_HEADER_SIZE) {
      return Start;
    }
    Start += PAD_HEADER_SIZE;
  }
}

}  // namespace

bool IsEmptyPad(const FW_VOLUME &Volume, const FW_FILE &File) {
  return File.Type == EFI_FV_FILETYPE_FFS_PAD && File.Size >= PAD_HEADER_SIZE &&
         FindOtherByte(*Volume.Buffer, File.Offset + PAD_HEADER_SIZE, File.Offset + File.Size, Volume.Erased) ==
             File.Offset + File.Size;
}

bool FindLiveFile(const std::vector<FW_FILE> &Files, const EFI_GUID &Name, size_t &Index) {
  for (size_t Entry = 0; Entry < Files.size(); Entry++) {
    if (!Files[Entry].Deleted && Files[Entry].Type != EFI_FV_FILETYPE_FFS_PAD && SameGuid(Files[Entry].Name, Name)) {
      Index = Entry;
      return true;
    }
  }
  return false;
}

BYTES MakePadFile(size_t Size, uint8_t Erased) {
  BYTES Pad(Size, Erased);
  EFI_FFS_FILE_HEADER Header{};
  std::memset(&Header.Name, Erased, sizeof(Header.Name));
  Header.Type = EFI_FV_FILETYPE_FFS_PAD;
  Header.Attributes = 0;
  StoreSize24(Header.Size, static_cast<uint32_t>(Size));
  Header.State = FinishedState(Erased);
  std::memcpy(Pad.data(), &Header, sizeof(Header));
  RedoFileChecksums(Pad, 0, sizeof(Header), Size);  // no data checksum: the fixed value
  return Pad;
}

FW_FILE WritePadFile(FW_VOLUME &Volume, size_t Offset, size_t Size) {
  const BYTES Pad = MakePadFile(Size, Volume.Erased);
  std::memcpy(Volume.Buffer->data() + Offset, Pad.data(), Pad.size());
  return WrittenEntry(Volume, Offset, Size);
}

bool TurnIntoPadFile(FW_VOLUME &Volume, FW_FILE &File, std::string &Error) {
  if ((File.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 || File.Size > FFS_MAX_SIZE_24) {
    Error = "the file " + FormatGuid(File.Name) + " to replace has the large-file header, which is not handled";
    return false;
  }
  std::vector<FW_SECTION> Sections = std::move(File.Sections);
  File = WritePadFile(Volume, File.Offset, File.Size);
  File.Sections = std::move(Sections);
  return true;
}

bool PlaceFile(FW_VOLUME &Volume, const BYTES &File, size_t &Placed, std::string &Error) {
  BYTES &Buffer = *Volume.Buffer;
  const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(File, 0);
  const size_t HeaderSize = (Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? sizeof(EFI_FFS_FILE_HEADER2)
                                                                              : sizeof(EFI_FFS_FILE_HEADER);
  const FREE_REGION Region = FindFreeRegion(Volume);
  const size_t Start = AlignedStart(Volume, Region, HeaderSize, DataAlignment(Header.Attributes));
  const size_t End = Start + File.size();
  const size_t AlignedEnd = Volume.Offset + AlignUp(End - Volume.Offset, FFS_FILE_ALIGNMENT);
  const size_t Rest = Region.End >= AlignedEnd ? Region.End - AlignedEnd : 0;
  if (End > Region.End || (Region.BeforeTopFile && Rest != 0 && Rest < PAD_HEADER_SIZE)) {
    Error = "file " + FormatGuid(Header.Name) + " needs " + std::to_string(End - Region.Start) + " bytes in " +
            Volume.Label + " (" + std::to_string(File.size()) + " for the file" +
            (Start != Region.Start ? ", the rest for its alignment" : "") + "), but only " +
            std::to_string(Region.End - Region.Start) + " bytes are free";
    return false;
  }
  // All of the free region must be erased: the file list ends at the first
  // erased header, and data behind it would be read as files once the list
  // grows.
  const size_t Data = FindOtherByte(Buffer, Region.MustBeErased, Region.End, Volume.Erased);
  if (Data != Region.End) {
    Error = "the free space of " + Volume.Label + " holds data at " + FormatHex(Data - Volume.Offset) +
            ": refusing to write over it";
    return false;
  }
  std::vector<FW_FILE> Entries;
  if (Start != Region.Start) {
    Entries.push_back(WritePadFile(Volume, Region.Start, Start - Region.Start));
  } else if (Region.TakesPad) {
    std::memset(Buffer.data() + Region.Start, Volume.Erased, PAD_HEADER_SIZE);
  }
  std::memcpy(Buffer.data() + Start, File.data(), File.size());
  if (Volume.Erased == 0x00) {
    Buffer[Start + offsetof(EFI_FFS_FILE_HEADER, State)] = static_cast<uint8_t>(~Header.State);
  }
  Entries.push_back(WrittenEntry(Volume, Start, File.size()));
  if (Region.BeforeTopFile && Rest != 0) {
    Entries.push_back(WritePadFile(Volume, AlignedEnd, Rest));
  }
  const auto First = Volume.Files.begin() + static_cast<std::ptrdiff_t>(Region.FirstEntry);
  const auto Kept = Volume.Files.erase(First, First + (Region.TakesPad ? 1 : 0));
  Volume.Files.insert(Kept, std::make_move_iterator(Entries.begin()), std::make_move_iterator(Entries.end()));
  if (!Region.BeforeTopFile) {
    const size_t VolumeEnd = Volume.Offset + Volume.Length;
    Volume.FreeStart = AlignedEnd < VolumeEnd ? AlignedEnd : VolumeEnd;
  }
  Placed = Start;
  return true;
}
