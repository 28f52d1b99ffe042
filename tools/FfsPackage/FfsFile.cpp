#include "FfsFile.h"

#include "FfsChecksum.h"
#include "GuidText.h"

bool BuildFfsFile(const EFI_GUID &Name, uint8_t Type, const std::vector<BYTES> &Sections, BYTES &File,
                  std::vector<size_t> &SectionOffsets, std::string &Error) {
  BYTES Data;
  std::vector<size_t> Offsets;
  for (const BYTES &Section : Sections) {
    Data.resize(AlignUp(sizeof(EFI_FFS_FILE_HEADER) + Data.size(), FFS_SECTION_ALIGNMENT) -
                    sizeof(EFI_FFS_FILE_HEADER),
                0);
    Offsets.push_back(sizeof(EFI_FFS_FILE_HEADER) + Data.size());
    Data.insert(Data.end(), Section.begin(), Section.end());
  }
  const size_t Size = sizeof(EFI_FFS_FILE_HEADER) + Data.size();
  if (Size > FFS_MAX_SIZE_24) {
    Error = "file of " + std::to_string(Size) + " bytes needs the large-file header, which is not written";
    return false;
  }

  EFI_FFS_FILE_HEADER Header{};
  Header.Name = Name;
  Header.Type = Type;
  Header.Attributes = FFS_ATTRIB_CHECKSUM;
  StoreSize24(Header.Size, static_cast<uint32_t>(Size));
  Header.State = FFS_STATE_FINISHED_ERASE_ONES;

  File.clear();
  AppendStruct(File, Header);
  File.insert(File.end(), Data.begin(), Data.end());
  RedoFileChecksums(File, 0, sizeof(EFI_FFS_FILE_HEADER), File.size());
  SectionOffsets = Offsets;
  return true;
}

bool CheckFfsFile(const BYTES &File, std::string &Error) {
  if (File.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    Error = "shorter than an FFS file header";
    return false;
  }
  const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(File, 0);
  const std::string Name = "file " + FormatGuid(Header.Name);
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    Error = Name + " has the large-file attribute, which is not handled";
    return false;
  }
  const bool HeaderHolds = FileHeaderChecksumHolds(File, 0, sizeof(EFI_FFS_FILE_HEADER));
  if (LoadSize24(Header.Size) != File.size()) {
    // Neither the size nor the checksum of a header: other bytes altogether
    // (an image given where its FFS file belongs).
    Error = HeaderHolds ? Name + " says " + std::to_string(LoadSize24(Header.Size)) + " bytes but is " +
                              std::to_string(File.size()) + " bytes long"
                        : "not an FFS file: its first 24 bytes hold neither the file's size nor a header checksum";
    return false;
  }
  if (!HeaderHolds) {
    Error = Name + " has a wrong header checksum";
    return false;
  }
  if (!FileDataChecksumHolds(File, 0, sizeof(EFI_FFS_FILE_HEADER), File.size())) {
    Error = Name + " has a wrong data checksum";
    return false;
  }
  if (Header.State != FFS_STATE_FINISHED_ERASE_ONES) {
    Error = Name + " is not in the finished state for erase polarity 1";
    return false;
  }
  size_t Offset = sizeof(EFI_FFS_FILE_HEADER);
  while (Offset < File.size()) {
    Offset = AlignUp(Offset, FFS_SECTION_ALIGNMENT);
    if (Offset + sizeof(EFI_COMMON_SECTION_HEADER) > File.size()) {
      Error = Name + " ends inside a section header";
      return false;
    }
    const auto Section = ReadStruct<EFI_COMMON_SECTION_HEADER>(File, Offset);
    const uint32_t SectionSize = LoadSize24(Section.Size);
    if (SectionSize < sizeof(EFI_COMMON_SECTION_HEADER) || Offset + SectionSize > File.size()) {
      Error = Name + " has a section that does not fit";
      return false;
    }
    Offset += SectionSize;
  }
  return true;
}

EFI_GUID FfsFileName(const BYTES &File) {
  return ReadStruct<EFI_FFS_FILE_HEADER>(File, 0).Name;
}

bool FindFfsSection(const BYTES &File, uint8_t Type, size_t &BodyOffset, size_t &BodySize) {
  for (size_t Offset = sizeof(EFI_FFS_FILE_HEADER); Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= File.size();) {
    const auto Section = ReadStruct<EFI_COMMON_SECTION_HEADER>(File, Offset);
    const uint32_t SectionSize = LoadSize24(Section.Size);
    if (Section.Type == Type) {
      BodyOffset = Offset + sizeof(EFI_COMMON_SECTION_HEADER);
      BodySize = SectionSize - sizeof(EFI_COMMON_SECTION_HEADER);
      return true;
    }
    Offset = AlignUp(Offset + SectionSize, FFS_SECTION_ALIGNMENT);
  }
  return false;
}
