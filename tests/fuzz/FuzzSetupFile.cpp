// libFuzzer target: the pre-flight tool's reading of a Setup variable file,
// compared with a plain model of its rules.
//
// Input: a control byte (bits 0-1: --efivarfs, --raw or neither; bit 2: the
// file carries efivarfs's name), four bytes (little-endian) by which the file
// is larger than the bytes given, counted only when SETUP_FILE_MAX_READ bytes
// are given (the tool reads no more), then the file's first bytes, copied into
// a heap block of exactly their size. What must hold:
//  - the file is refused exactly when it is taken as efivarfs and holds
//    fewer than its four attribute bytes;
//  - it is taken as efivarfs or raw as the model says, with a reason;
//  - the stored size is the file's size less the attribute bytes; the
//    variable is too large exactly when that is above the driver's buffer;
//    the option byte is delivered exactly when it is not too large and holds
//    byte USBC_OPTION_OFFSET, and it is that byte of the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "LittleEndian.h"
#include "SetupVariable.h"
#include "SetupVariableInput.h"

namespace {

bool ModelEfivarfs(SETUP_FILE_FORMAT Format, bool EfivarfsName, const std::vector<UINT8> &Bytes, UINT64 FileSize) {
  if (Format != SetupFormatAuto) {
    return Format == SetupFormatEfivarfs;
  }
  if (EfivarfsName) {
    return true;
  }
  if (FileSize == SETUP_VARIABLE_SIZE || FileSize < 4) {
    return false;
  }
  // memcpy, not ReadLe32: the model reads the attributes its own way, apart from the code under test.
  UINT32 Attributes;
  std::memcpy(&Attributes, Bytes.data(), sizeof(Attributes));
  // Boot-service and runtime access (0x2, 0x4) and no bit above the eight defined.
  return (Attributes & 0x6) == 0x6 && (Attributes & ~0xFFu) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 5) {
    return 0;
  }
  const SETUP_FILE_FORMAT FORMATS[] = {SetupFormatAuto, SetupFormatEfivarfs, SetupFormatRaw, SetupFormatAuto};
  const SETUP_FILE_FORMAT Format = FORMATS[Data[0] & 3];
  const bool EfivarfsName = (Data[0] & 4) != 0;
  const UINT32 Beyond = ReadLe32(Data, 1);
  size_t Given = Size - 5;
  if (Given > SETUP_FILE_MAX_READ) {
    Given = SETUP_FILE_MAX_READ;
  }
  const std::vector<UINT8> Bytes(Data + 5, Data + 5 + Given);
  const UINT64 FileSize = Given + (Given == SETUP_FILE_MAX_READ ? Beyond : 0);
  const std::string Path = std::string("/sys/firmware/efi/efivars/") +
                           (EfivarfsName ? "Setup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9" : "setup.bin");

  SETUP_DELIVERY Delivery;
  std::string Error;
  const bool Efivarfs = ModelEfivarfs(Format, EfivarfsName, Bytes, FileSize);
  const bool Read = InterpretSetupFile(Path, Bytes, FileSize, Format, Delivery, Error);
  FUZZ_CHECK(Read == !(Efivarfs && FileSize < 4));
  FUZZ_CHECK(Read ? Error.empty() : !Error.empty());
  FUZZ_CHECK(bool(Delivery.Efivarfs) == Efivarfs);
  FUZZ_CHECK(!Delivery.Reason.empty());
  if (!Read) {
    return 0;
  }
  const UINT64 Offset = Efivarfs ? 4 : 0;
  FUZZ_CHECK(Delivery.StoredSize == FileSize - Offset);
  FUZZ_CHECK(bool(Delivery.TooLarge) == (Delivery.StoredSize > SETUP_VARIABLE_SIZE));
  FUZZ_CHECK(bool(Delivery.OptionDelivered) ==
             (Delivery.StoredSize <= SETUP_VARIABLE_SIZE && Delivery.StoredSize > USBC_OPTION_OFFSET));
  if (Delivery.OptionDelivered) {
    FUZZ_CHECK(Delivery.Option == Bytes[Offset + USBC_OPTION_OFFSET]);
  }
  if (Efivarfs) {
    UINT32 Attributes; // by memcpy, as in ModelEfivarfs
    std::memcpy(&Attributes, Bytes.data(), sizeof(Attributes));
    FUZZ_CHECK(Delivery.Attributes == Attributes);
  }
  return 0;
}
