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

// An LZMA section compressed again from its decoded body, with the
// properties of its original stream: its header, the new size in it, then
// the new stream.
bool Recompress(const PLACED_SECTION &Placed, BYTES &Section, std::string &Error) {
  const FW_SECTION &Old = *Placed.Section;
  BYTES Body;
  if (!LzmaEncode(*Old.Decoded, Old.Lzma, Body, Error)) {
    return false;
  }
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
  BYTES Bytes;
  if (!Recompress(Placed, Bytes, Error)) {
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

// What lies behind a file that may grow or shrink: an empty pad file right
// behind it, which it may grow into (the pad's header goes, and what is left
// of its space becomes a pad file again), then the limit: the next file or
// the end of the volume.
struct ROOM_BEHIND {
  size_t FirstEntry = 0;  // in Volume.Files: the first entry behind the file
  bool TakesPad = false;  // that entry is the empty pad file
  size_t PadStart = 0;
  size_t Limit = 0;
  bool Followed = false;  // a file starts at Limit
};

ROOM_BEHIND FindRoomBehind(const FW_VOLUME &Volume, const FW_FILE &File) {
  const std::vector<FW_FILE> &Files = Volume.Files;
  ROOM_BEHIND Room;
  while (Room.FirstEntry < Files.size() && Files[Room.FirstEntry].Offset <= File.Offset) {
    Room.FirstEntry++;
  }
  size_t Next = Room.FirstEntry;
  if (Next < Files.size() && IsEmptyPad(Volume, Files[Next])) {
    Room.TakesPad = true;
    Room.PadStart = Files[Next].Offset;
    Next++;
  }
  Room.Followed = Next < Files.size();
  Room.Limit = Room.Followed ? Files[Next].Offset : Volume.Offset + Volume.Length;
  return Room;
}

// Whether [Start, End) of the volume's buffer is erased, the header of a pad
// file that is taken aside.
bool ErasedBehind(const FW_VOLUME &Volume, const ROOM_BEHIND &Room, size_t Start, size_t End) {
  const BYTES &Buffer = *Volume.Buffer;
  if (!Room.TakesPad) {
    return FindOtherByte(Buffer, Start, End, Volume.Erased) == End;
  }
  const size_t PadEnd = Room.PadStart + sizeof(EFI_FFS_FILE_HEADER);
  const size_t Before = std::min(std::max(Room.PadStart, Start), End);
  const size_t After = std::min(std::max(PadEnd, Start), End);
  return FindOtherByte(Buffer, Start, Before, Volume.Erased) == Before &&
         FindOtherByte(Buffer, After, End, Volume.Erased) == End;
}

// The file's new size in its header, and its entry and the entries behind it
// in the volume's file list as the buffer now holds them.
void RecordNewSize(FW_VOLUME &Volume, FW_FILE &File, const ROOM_BEHIND &Room, size_t NewSize, size_t Gap) {
  BYTES &Buffer = *Volume.Buffer;
  if (File.HeaderSize == sizeof(EFI_FFS_FILE_HEADER)) {
    auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(Buffer, File.Offset);
    StoreSize24(Header.Size, static_cast<uint32_t>(NewSize));
    std::memcpy(Buffer.data() + File.Offset, &Header, sizeof(Header));
  } else {
    WriteLe64(Buffer.data(), File.Offset + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), NewSize);
  }
  File.Size = NewSize;
  const size_t VolumeEnd = Volume.Offset + Volume.Length;
  const size_t NewAligned = Volume.Offset + AlignUp(File.Offset + NewSize - Volume.Offset, FFS_FILE_ALIGNMENT);
  // File lies before every entry changed here, so it stays where it is.
  auto Behind = Volume.Files.begin() + static_cast<std::ptrdiff_t>(Room.FirstEntry);
  if (Room.TakesPad) {
    Behind = Volume.Files.erase(Behind);
  }
  if (Room.Followed && Gap != 0) {
    Volume.Files.insert(Behind, WritePadFile(Volume, NewAligned, Gap));
  }
  if (!Room.Followed) {
    Volume.FreeStart = NewAligned < VolumeEnd ? NewAligned : VolumeEnd;
  }
}

// Writes a file's own section again, resizing the file in its volume.
bool RedoOuter(FW_VOLUME &Volume, FW_FILE &File, const PLACED_SECTION &Placed, std::string &Error) {
  FW_SECTION &Section = *Placed.Section;
  BYTES &Buffer = *Volume.Buffer;
  if (Section.Crc32 || Section.Kind != FW_SECTION_LZMA) {
    return RedoInner(Placed, Error);
  }
  BYTES Bytes;
  if (!Recompress(Placed, Bytes, Error)) {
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
  const ROOM_BEHIND Room = FindRoomBehind(Volume, File);
  const size_t OldEnd = File.Offset + File.Size;
  const size_t NewEnd = File.Offset + NewSize;
  const size_t NewAligned = Volume.Offset + AlignUp(NewEnd - Volume.Offset, FFS_FILE_ALIGNMENT);
  const size_t Gap = Room.Limit >= NewAligned ? Room.Limit - NewAligned : 0;
  if (NewEnd > Room.Limit || (Room.Followed && Gap != 0 && Gap < sizeof(EFI_FFS_FILE_HEADER))) {
    Error = "compressed again, " + Name + " takes " + std::to_string(NewSize) + " bytes instead of " +
            std::to_string(File.Size) + ", and " + std::to_string(Room.Limit - File.Offset) + " bytes are " +
            (Room.Followed ? "left before the next file" : "left in the volume");
    return false;
  }
  // Growing or not, the free space behind the last file must be erased, or
  // its data would be read as files once the list ends elsewhere.
  if (!ErasedBehind(Volume, Room, OldEnd, Room.Followed ? NewEnd : Room.Limit)) {
    Error = "compressed again, " + Name + " would grow into or end before bytes of " + Volume.Label +
            " that are not erased free space";
    return false;
  }
  if (Room.TakesPad) {
    std::memset(Buffer.data() + Room.PadStart, Volume.Erased, sizeof(EFI_FFS_FILE_HEADER));
  }
  if (NewEnd < OldEnd) {
    std::memset(Buffer.data() + NewEnd, Volume.Erased, OldEnd - NewEnd);
  }
  std::memcpy(Buffer.data() + Section.Offset, Bytes.data(), Bytes.size());
  Section.Size = Bytes.size();
  RecordNewSize(Volume, File, Room, NewSize, Gap);
  return true;
}

// Redoes one file's sections, the innermost first, then its checksums. The
// file is looked up by its index each time: resizing it changes the list
// that holds it.
bool RedoFrame(const FRAME &Frame, std::string &Error) {
  std::vector<FW_FILE> &Files = Frame.Volume->Files;
  for (size_t Level = Frame.Levels.size(); Level-- > 1;) {
    for (const PLACED_SECTION &Placed : Frame.Levels[Level]) {
      if (!RedoInner(Placed, Error)) {
        return false;
      }
    }
  }
  if (!Frame.Levels.empty()) {
    size_t Resizing = 0;
    for (const PLACED_SECTION &Placed : Frame.Levels[0]) {
      Resizing += Placed.Section->Kind == FW_SECTION_LZMA ? 1 : 0;
    }
    if (Resizing > 1) {
      Error = FileLabel(*Frame.Volume, Files[Frame.FileIndex]) +
              " holds two changed LZMA sections, which would move each other";
      return false;
    }
    for (const PLACED_SECTION &Placed : Frame.Levels[0]) {
      if (!RedoOuter(*Frame.Volume, Files[Frame.FileIndex], Placed, Error)) {
        return false;
      }
    }
  }
  const FW_FILE &File = Files[Frame.FileIndex];
  RedoFileChecksums(*Frame.Volume->Buffer, File.Offset, File.HeaderSize, File.Size);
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
  // Innermost first; in one volume the last file first, since redoing a
  // file changes the entries of its volume's file list behind it.
  std::vector<FRAME *> Order;
  for (auto Entry = Frames.rbegin(); Entry != Frames.rend(); ++Entry) {
    Order.push_back(&Entry->second);
  }
  std::stable_sort(Order.begin(), Order.end(), [](const FRAME *A, const FRAME *B) { return A->Depth > B->Depth; });
  for (FRAME *Frame : Order) {
    if (!RedoFrame(*Frame, Error)) {
      return false;
    }
  }
  return true;
}
