#include "FileBytes.h"

#include "FileInput.h"
#include "LittleEndian.h"
#include "SetupVariableInput.h"

bool ReadDsdtFile(const std::string &Path, DSDT_TABLE &Table, std::string &Error) {
  std::vector<UINT8> Bytes;
  uint64_t FileSize = 0;
  if (!ReadRegularFileStart(Path, sizeof(EFI_ACPI_SDT_HEADER), Bytes, FileSize, Error)) {
    return false;
  }
  if (Bytes.size() == sizeof(EFI_ACPI_SDT_HEADER)) {
    UINT32 Length = ReadLe32(Bytes.data(), offsetof(EFI_ACPI_SDT_HEADER, Length));
    if (Length > sizeof(EFI_ACPI_SDT_HEADER) &&
        !ReadRegularFileStart(Path, Length, Bytes, FileSize, Error)) {
      return false;
    }
  }
  if (!LoadDsdtTable(Bytes, Table, Error)) {
    Error = Path + ": " + Error;
    return false;
  }
  Table.FileSize = FileSize;
  return true;
}

bool ReadDsdtOrImage(const std::string &Path, DSDT_TABLE &Table, std::vector<UINT8> &ImageBytes, BOOLEAN &IsImage,
                     std::string &Error) {
  std::vector<UINT8> Start;
  uint64_t FileSize = 0;
  if (!ReadRegularFileStart(Path, sizeof(EFI_ACPI_SDT_HEADER), Start, FileSize, Error)) {
    return false;
  }
  IsImage = Start.size() == sizeof(EFI_ACPI_SDT_HEADER) &&
            ReadLe32(Start.data(), offsetof(EFI_ACPI_SDT_HEADER, Signature)) != EFI_ACPI_DSDT_SIGNATURE;
  if (!IsImage) {
    return ReadDsdtFile(Path, Table, Error);
  }
  return ReadRegularFile(Path, IMAGE_FILE_MAX_SIZE, ImageBytes, Error, "the largest firmware image the tool reads");
}

bool ReadSetupFile(const std::string &Path, std::vector<UINT8> &Bytes, UINT64 &FileSize, std::string &Error) {
  uint64_t Size = 0;
  if (!ReadRegularFileStart(Path, SETUP_FILE_MAX_READ, Bytes, Size, Error)) {
    return false;
  }
  FileSize = Size;
  return true;
}
