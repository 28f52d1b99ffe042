// QEMU docs/specs/fw_cfg.rst: selector at 0x510 (16-bit), data at 0x511;
// selecting an item rewinds it. The file directory is big-endian.
#include "FwCfg.h"

#include "BenchPort.h"

namespace {

constexpr UINT16 FW_CFG_SELECTOR_PORT = 0x510;
constexpr UINT16 FW_CFG_DATA_PORT = 0x511;
constexpr UINT16 FW_CFG_SIGNATURE = 0x0000;
constexpr UINT16 FW_CFG_FILE_DIR = 0x0019;
constexpr UINTN FW_CFG_FILE_NAME_SIZE = 56;

UINT32 ReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Value = (Value << 8) | BenchIn8(FW_CFG_DATA_PORT);
  }
  return Value;
}

BOOLEAN FwCfgPresent() {
  BenchOut16(FW_CFG_SELECTOR_PORT, FW_CFG_SIGNATURE);
  return BenchIn8(FW_CFG_DATA_PORT) == 'Q' && BenchIn8(FW_CFG_DATA_PORT) == 'E' &&
         BenchIn8(FW_CFG_DATA_PORT) == 'M' && BenchIn8(FW_CFG_DATA_PORT) == 'U';
}

} // namespace

EFI_STATUS ReadFwCfgFile(CONST CHAR8 *Name, VOID *Buffer, IN OUT UINTN *Size) {
  if (!FwCfgPresent()) {
    return EFI_NOT_FOUND;
  }
  BenchOut16(FW_CFG_SELECTOR_PORT, FW_CFG_FILE_DIR);
  UINT32 Count = ReadBigEndian(4);
  for (UINT32 Entry = 0; Entry < Count; Entry++) {
    UINT32 FileSize = ReadBigEndian(4);
    UINT16 Select = static_cast<UINT16>(ReadBigEndian(2));
    (VOID) ReadBigEndian(2);
    // Read the whole name field, so the next entry starts where it should.
    BOOLEAN Same = true;
    BOOLEAN Ended = false;
    for (UINTN Index = 0; Index < FW_CFG_FILE_NAME_SIZE; Index++) {
      CHAR8 Char = static_cast<CHAR8>(BenchIn8(FW_CFG_DATA_PORT));
      if (!Ended) {
        if (Char != Name[Index]) {
          Same = false;
        }
        Ended = Char == '\0' || Name[Index] == '\0';
      }
    }
    if (!Same) {
      continue;
    }
    if (*Size < FileSize) {
      *Size = FileSize;
      return EFI_BUFFER_TOO_SMALL;
    }
    BenchOut16(FW_CFG_SELECTOR_PORT, Select);
    UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
    for (UINT32 Index = 0; Index < FileSize; Index++) {
      Bytes[Index] = BenchIn8(FW_CFG_DATA_PORT);
    }
    *Size = FileSize;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
