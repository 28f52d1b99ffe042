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

bool ReadSetupFile(const std::string &Path, std::vector<UINT8> &Bytes, UINT64 &FileSize, std::string &Error) {
  uint64_t Size = 0;
  if (!ReadRegularFileStart(Path, SETUP_FILE_MAX_READ, Bytes, Size, Error)) {
    return false;
  }
  FileSize = Size;
  return true;
}
