#include "VolumeEdit.h"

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

bool Erased(const BYTES &Buffer, size_t Start, size_t End, uint8_t Value, size_t &Bad) {
  for (size_t Offset = Start; Offset < End; Offset++) {
    if (Buffer[Offset] != Value) {
      Bad = Offset;
      return false;
    }
  }
  return true;
}

uint8_t FinishedState(uint8_t Erased) {
  return Erased == 0xFF ? FFS_STATE_FINISHED_ERASE_ONES : FFS_STATE_FINISHED;
}

}  // namespace

bool IsEmptyPad(const FW_VOLUME &Volume, const FILE_SLOT &Slot) {
  size_t Bad;
  return Slot.Type == EFI_FV_FILETYPE_FFS_PAD && Slot.Size >= PAD_HEADER_SIZE &&
         Erased(*Volume.Buffer, Slot.Offset + PAD_HEADER_SIZE, Slot.Offset + Slot.Size, Volume.Erased, Bad);
}

bool ScanVolume(const FW_VOLUME &Volume, std::vector<FILE_SLOT> &Slots, size_t &FreeStart, std::string &Error) {
  const BYTES &Buffer = *Volume.Buffer;
  const size_t End = Volume.Offset + Volume.Length;
  Slots.clear();
  size_t Offset = Volume.FilesStart;
  for (; Offset + sizeof(EFI_FFS_FILE_HEADER) <= End; ) {
    size_t Bad;
    if (Erased(Buffer, Offset, Offset + sizeof(EFI_FFS_FILE_HEADER), Volume.Erased, Bad)) {
      break;
    }
    FILE_SLOT Slot;
    size_t HeaderSize;
    if (!ReadFileHeader(Buffer, Offset, End, HeaderSize, Slot.Size)) {
      Error = "the file at " + FormatHex(Offset - Volume.Offset) + " of " + Volume.Label + " overruns its volume";
      return false;
    }
    const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(Buffer, Offset);
    Slot.Offset = Offset;
    Slot.Name = Header.Name;
    Slot.Type = Header.Type;
    Slot.Deleted = FileStateDeleted(Header.State, Volume.Erased);
    Slots.push_back(Slot);
    Offset = Volume.Offset + AlignUp(Offset + Slot.Size - Volume.Offset, FFS_FILE_ALIGNMENT);
  }
  FreeStart = Offset < End ? Offset : End;
  return true;
}

bool FindLiveFile(const std::vector<FILE_SLOT> &Slots, const EFI_GUID &Name, size_t &Index) {
  for (size_t Slot = 0; Slot < Slots.size(); Slot++) {
    if (!Slots[Slot].Deleted && Slots[Slot].Type != EFI_FV_FILETYPE_FFS_PAD && SameGuid(Slots[Slot].Name, Name)) {
      Index = Slot;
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

bool ErasePaddedFile(FW_VOLUME &Volume, const FILE_SLOT &Slot, std::string &Error) {
  const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(*Volume.Buffer, Slot.Offset);
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 || Slot.Size > FFS_MAX_SIZE_24) {
    Error = "the file " + FormatGuid(Slot.Name) + " to replace has the large-file header, which is not handled";
    return false;
  }
  const BYTES Pad = MakePadFile(Slot.Size, Volume.Erased);
  std::memcpy(Volume.Buffer->data() + Slot.Offset, Pad.data(), Pad.size());
  return true;
}

bool PlaceFile(FW_VOLUME &Volume, const BYTES &File, size_t &Placed, std::string &Error) {
  std::vector<FILE_SLOT> Slots;
  size_t FreeStart;
  if (!ScanVolume(Volume, Slots, FreeStart, Error)) {
    return false;
  }
  BYTES &Buffer = *Volume.Buffer;
  const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(File, 0);
  const size_t Alignment = DataAlignment(Header.Attributes);
  const size_t HeaderSize = (Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? sizeof(EFI_FFS_FILE_HEADER2)
                                                                              : sizeof(EFI_FFS_FILE_HEADER);

  // The free region: behind the last file, or where a trailing empty pad
  // file lies; before a volume top file it must be filled exactly.
  size_t RegionStart = FreeStart;
  size_t RegionEnd = Volume.Offset + Volume.Length;
  size_t Consumed = RegionStart;  // bytes before this need not be erased
  bool Exact = false;
  std::vector<FILE_SLOT> Live = Slots;
  if (!Live.empty() && SameGuid(Live.back().Name, EFI_FFS_VOLUME_TOP_FILE_GUID)) {
    Exact = true;
    RegionEnd = Live.back().Offset;
    Live.pop_back();
    RegionStart = RegionEnd;
    Consumed = RegionEnd;
  }
  if (!Live.empty() && IsEmptyPad(Volume, Live.back()) &&
      (Exact || Live.size() == Slots.size())) {
    RegionStart = Live.back().Offset;
    Consumed = RegionStart + PAD_HEADER_SIZE;
  }
  const size_t Free = RegionEnd - RegionStart;

  // The first start on the alignment that leaves no gap, or a gap that a pad
  // file can fill.
  size_t Start = RegionStart;
  while (true) {
    const size_t Misalignment = (Start - Volume.Offset + HeaderSize) % Alignment;
    if (Misalignment != 0) {
      Start += Alignment - Misalignment;
    }
    if (Start == RegionStart || Start - RegionStart >= PAD_HEADER_SIZE) {
      break;
    }
    Start += PAD_HEADER_SIZE;
  }
  const size_t End = Start + File.size();
  const size_t AlignedEnd = Volume.Offset + AlignUp(End - Volume.Offset, FFS_FILE_ALIGNMENT);
  const size_t Rest = RegionEnd >= AlignedEnd ? RegionEnd - AlignedEnd : 0;
  if (End > RegionEnd || (Exact && Rest != 0 && Rest < PAD_HEADER_SIZE)) {
    Error = "file " + FormatGuid(Header.Name) + " needs " + std::to_string(End - RegionStart) + " bytes in " +
            Volume.Label + " (" + std::to_string(File.size()) + " for the file" +
            (Start != RegionStart ? ", the rest for its alignment" : "") + "), but only " + std::to_string(Free) +
            " bytes are free";
    return false;
  }
  // All of the free region must be erased: the file list ends at the first
  // erased header, and data behind it would be read as files once the list
  // grows.
  size_t Bad;
  if (!Erased(Buffer, Consumed, RegionEnd, Volume.Erased, Bad)) {
    Error = "the free space of " + Volume.Label + " holds data at " + FormatHex(Bad - Volume.Offset) +
            ": refusing to write over it";
    return false;
  }
  if (Start != RegionStart) {
    const BYTES Gap = MakePadFile(Start - RegionStart, Volume.Erased);
    std::memcpy(Buffer.data() + RegionStart, Gap.data(), Gap.size());
  } else if (Consumed != RegionStart) {
    std::memset(Buffer.data() + RegionStart, Volume.Erased, PAD_HEADER_SIZE);
  }
  std::memcpy(Buffer.data() + Start, File.data(), File.size());
  if (Volume.Erased == 0x00) {
    Buffer[Start + offsetof(EFI_FFS_FILE_HEADER, State)] = static_cast<uint8_t>(~Header.State);
  }
  if (Exact && Rest != 0) {
    const BYTES Tail = MakePadFile(Rest, Volume.Erased);
    std::memcpy(Buffer.data() + AlignedEnd, Tail.data(), Tail.size());
  }
  Placed = Start;
  return true;
}
