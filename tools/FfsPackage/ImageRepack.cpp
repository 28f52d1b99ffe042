#include "ImageRepack.h"

#include <algorithm>
#include <map>
#include <set>

#include "FfsChecksum.h"
#include "GuidText.h"
#include "VolumeEdit.h"

namespace {

constexpr size_t CRC32_FIELD_OFFSET = sizeof(EFI_GUID_DEFINED_SECTION_FIELDS);

struct PLACED_SECTION {
  FW_SECTION *Section;
  BYTES *Buffer;  // the buffer that holds the section
};

struct FRAME {
  size_t Depth = 0;
  FW_VOLUME *Volume = nullptr;
  size_t FileIndex = 0;
  std::vector<std::vector<PLACED_SECTION>> Levels;  // sections by nesting, the file's own first
};

std::string FileLabel(const FW_VOLUME &Volume, const FW_FILE &File) {
  return "file " + FormatGuid(File.Name) + " of " + Volume.Label;
}

void AddLevel(FRAME &Frame, size_t Level, PLACED_SECTION Placed) {
  if (Frame.Levels.size() <= Level) {
    Frame.Levels.resize(Level + 1);
  }
  for (const PLACED_SECTION &Known : Frame.Levels[Level]) {
    if (Known.Section == Placed.Section) {
      return;
    }
  }
  Frame.Levels[Level].push_back(Placed);
}

// A section's new bytes: its header with the new size, then Body.
bool Rebuild(const PLACED_SECTION &Placed, const BYTES &Body, BYTES &Section, std::string &Error) {
  const FW_SECTION &Old = *Placed.Section;
  const size_t Size = Old.DataOffset + Body.size();
  Section.assign(Placed.Buffer->begin() + static_cast<std::ptrdiff_t>(Old.Offset),
                 Placed.Buffer->begin() + static_cast<std::ptrdiff_t>(Old.Offset + Old.DataOffset));
  if (Old.HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER)) {
    if (Size >= FFS_MAX_SIZE_24) {
      Error = "the compressed section would need the extended size header, which would move its data";
      return false;
    }
    WriteLe24(Section.data(), 0, static_cast<uint32_t>(Size));
  } else {
    if (Size > UINT32_MAX) {
      Error = "the compressed section is too large for its size field";
      return false;
    }
    WriteLe32(Section.data(), offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize), static_cast<uint32_t>(Size));
  }
  Section.insert(Section.end(), Body.begin(), Body.end());
  return true;
}

// Redoes a section nested below the file's own: its size must stay.
bool RedoInner(const PLACED_SECTION &Placed, std::string &Error) {
  FW_SECTION &Section = *Placed.Section;
  BYTES &Buffer = *Placed.Buffer;
  if (Section.Crc32) {
    const size_t Data = Section.Offset + Section.DataOffset;
    const uint32_t Crc = Crc32(Buffer.data() + Data, Section.Offset + Section.Size - Data);
    WriteLe32(Buffer.data(), Section.Offset + Section.HeaderSize + CRC32_FIELD_OFFSET, Crc);
  }
  if (Section.Kind != FW_SECTION_LZMA) {
    return true;
  }
  BYTES Body, Bytes;
  if (!LzmaEncode(*Section.Decoded, Section.Lzma, Body, Error) || !Rebuild(Placed, Body, Bytes, Error)) {
    return false;
  }
  if (Bytes.size() != Section.Size) {
    Error = "an LZMA section nested in another encapsulation would change size (" + std::to_string(Section.Size) +
            " to " + std::to_string(Bytes.size()) + " bytes), which would move what follows it";
    return false;
  }
  std::memcpy(Buffer.data() + Section.Offset, Bytes.data(), Bytes.size());
  return true;
}

// Writes a file's own section again, resizing the file in its volume.
bool RedoOuter(FW_VOLUME &Volume, FW_FILE &File, const PLACED_SECTION &Placed, std::string &Error) {
  FW_SECTION &Section = *Placed.Section;
  BYTES &Buffer = *Volume.Buffer;
  if (Section.Crc32 || Section.Kind != FW_SECTION_LZMA) {
    return RedoInner(Placed, Error);
  }
  BYTES Body, Bytes;
  if (!LzmaEncode(*Section.Decoded, Section.Lzma, Body, Error) || !Rebuild(Placed, Body, Bytes, Error)) {
    return false;
  }
  const std::string Name = FileLabel(Volume, File);
  if (Bytes.size() != Section.Size && Section.Offset + Section.Size != File.Offset + File.Size) {
    Error = "the LZMA section of " + Name + " changes size and is not the file's last section";
    return false;
  }
  const size_t NewSize = Section.Offset - File.Offset + Bytes.size();
  if (File.HeaderSize == sizeof(EFI_FFS_FILE_HEADER) && NewSize > FFS_MAX_SIZE_24) {
    Error = Name + " would need the large-file header";
    return false;
  }
  std::vector<FILE_SLOT> Slots;
  size_t FreeStart;
  if (!ScanVolume(Volume, Slots, FreeStart, Error)) {
    return false;
  }
  // What follows the file: the next file or the free space. An empty pad
  // file right behind it is room it may grow into; the pad's header goes,
  // and what is left of its space becomes a pad file again.
  size_t Next = 0;
  while (Next < Slots.size() && Slots[Next].Offset <= File.Offset) {
    Next++;
  }
  size_t PadHeader = 0;
  bool TakesPad = false;
  if (Next < Slots.size() && IsEmptyPad(Volume, Slots[Next])) {
    PadHeader = Slots[Next].Offset;
    TakesPad = true;
    Next++;
  }
  const bool Followed = Next < Slots.size();
  const size_t Limit = Followed ? Slots[Next].Offset : Volume.Offset + Volume.Length;
  const size_t OldEnd = File.Offset + File.Size;
  const size_t NewEnd = File.Offset + NewSize;
  const size_t NewAligned = Volume.Offset + AlignUp(NewEnd - Volume.Offset, FFS_FILE_ALIGNMENT);
  const size_t Gap = Limit >= NewAligned ? Limit - NewAligned : 0;
  if (NewEnd > Limit || (Followed && Gap != 0 && Gap < sizeof(EFI_FFS_FILE_HEADER))) {
    Error = "compressed again, " + Name + " takes " + std::to_string(NewSize) + " bytes instead of " +
            std::to_string(File.Size) + ", and " + std::to_string(Limit - File.Offset) + " bytes are " +
            (Followed ? "left before the next file" : "left in the volume");
    return false;
  }
  // Growing or not, the free space behind the last file must be erased, or
  // its data would be read as files once the list ends elsewhere.
  for (size_t Offset = OldEnd; Offset < (Followed ? NewEnd : Limit); Offset++) {
    const bool InPadHeader = TakesPad && Offset >= PadHeader && Offset < PadHeader + sizeof(EFI_FFS_FILE_HEADER);
    if (!InPadHeader && Buffer[Offset] != Volume.Erased) {
      Error = "compressed again, " + Name + " would grow into or end before bytes of " + Volume.Label + " that are not erased free space";
      return false;
    }
  }
  if (TakesPad) {
    std::memset(Buffer.data() + PadHeader, Volume.Erased, sizeof(EFI_FFS_FILE_HEADER));
  }
  if (NewEnd < OldEnd) {
    std::memset(Buffer.data() + NewEnd, Volume.Erased, OldEnd - NewEnd);
  }
  std::memcpy(Buffer.data() + Section.Offset, Bytes.data(), Bytes.size());
  if (Followed && Gap != 0) {
    const BYTES Pad = MakePadFile(Gap, Volume.Erased);
    std::memcpy(Buffer.data() + NewAligned, Pad.data(), Pad.size());
  }
  if (File.HeaderSize == sizeof(EFI_FFS_FILE_HEADER)) {
    auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(Buffer, File.Offset);
    StoreSize24(Header.Size, static_cast<uint32_t>(NewSize));
    std::memcpy(Buffer.data() + File.Offset, &Header, sizeof(Header));
  } else {
    WriteLe64(Buffer.data(), File.Offset + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), NewSize);
  }
  File.Size = NewSize;
  Section.Size = Bytes.size();
  return true;
}

}  // namespace

bool CheckRepackable(const FW_VOLUME_REF &Ref, std::string &Error) {
  for (const FW_STEP &Step : Ref.Path) {
    const FW_FILE &File = Step.Volume->Files[Step.FileIndex];
    if (!FileDataChecksumHolds(*Step.Volume->Buffer, File.Offset, File.HeaderSize, File.Size)) {
      Error = FileLabel(*Step.Volume, File) + " already has a wrong data checksum; refusing to redo it over " +
              Ref.Volume->Label;
      return false;
    }
    for (const FW_SECTION *Section : Step.Sections) {
      if (!Section->NotEditable.empty()) {
        Error = Ref.Volume->Label + " cannot be changed: " + Section->NotEditable;
        return false;
      }
    }
  }
  return true;
}

bool RepackEnclosures(const std::vector<FW_VOLUME_REF> &Changed, std::string &Error) {
  std::map<std::pair<FW_VOLUME *, size_t>, FRAME> Frames;
  for (const FW_VOLUME_REF &Ref : Changed) {
    for (size_t Depth = 0; Depth < Ref.Path.size(); Depth++) {
      const FW_STEP &Step = Ref.Path[Depth];
      FRAME &Frame = Frames[{Step.Volume, Step.FileIndex}];
      Frame.Depth = Depth;
      Frame.Volume = Step.Volume;
      Frame.FileIndex = Step.FileIndex;
      BYTES *Buffer = Step.Volume->Buffer;
      for (size_t Level = 0; Level < Step.Sections.size(); Level++) {
        FW_SECTION *Section = Step.Sections[Level];
        AddLevel(Frame, Level, {Section, Buffer});
        if (Section->Kind == FW_SECTION_LZMA) {
          Buffer = Section->Decoded.get();
        }
      }
    }
  }
  std::vector<FRAME *> Order;
  for (auto &Entry : Frames) {
    Order.push_back(&Entry.second);
  }
  std::stable_sort(Order.begin(), Order.end(), [](const FRAME *A, const FRAME *B) { return A->Depth > B->Depth; });
  for (FRAME *Frame : Order) {
    FW_FILE &File = Frame->Volume->Files[Frame->FileIndex];
    for (size_t Level = Frame->Levels.size(); Level-- > 1;) {
      for (const PLACED_SECTION &Placed : Frame->Levels[Level]) {
        if (!RedoInner(Placed, Error)) {
          return false;
        }
      }
    }
    if (!Frame->Levels.empty()) {
      size_t Resizing = 0;
      for (const PLACED_SECTION &Placed : Frame->Levels[0]) {
        Resizing += Placed.Section->Kind == FW_SECTION_LZMA ? 1 : 0;
      }
      if (Resizing > 1) {
        Error = FileLabel(*Frame->Volume, File) + " holds two changed LZMA sections, which would move each other";
        return false;
      }
      for (const PLACED_SECTION &Placed : Frame->Levels[0]) {
        if (!RedoOuter(*Frame->Volume, File, Placed, Error)) {
          return false;
        }
      }
    }
    RedoFileChecksums(*Frame->Volume->Buffer, File.Offset, File.HeaderSize, File.Size);
  }
  return true;
}
