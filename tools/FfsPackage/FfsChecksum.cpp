#include "FfsChecksum.h"

#include "FfsLayout.h"

constexpr size_t HEADER_CHECKSUM_OFFSET = offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum);
constexpr size_t FILE_CHECKSUM_OFFSET = offsetof(EFI_FFS_FILE_HEADER, FileChecksum);
constexpr size_t STATE_OFFSET = offsetof(EFI_FFS_FILE_HEADER, State);

uint8_t FileHeaderChecksum(const uint8_t *Header, size_t HeaderSize) {
  const uint8_t Sum = static_cast<uint8_t>(ByteSum(Header, HeaderSize) - Header[HEADER_CHECKSUM_OFFSET] -
                                           Header[FILE_CHECKSUM_OFFSET] - Header[STATE_OFFSET]);
  return static_cast<uint8_t>(-Sum);
}

uint8_t FileDataChecksum(const uint8_t *Header, size_t HeaderSize, size_t Size) {
  if ((Header[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_CHECKSUM) == 0) {
    return FFS_FIXED_CHECKSUM;
  }
  return static_cast<uint8_t>(-ByteSum(Header + HeaderSize, Size - HeaderSize));
}

void RedoFileChecksums(BYTES &Buffer, size_t Offset, size_t HeaderSize, size_t Size) {
  uint8_t *Header = Buffer.data() + Offset;
  Header[FILE_CHECKSUM_OFFSET] = FileDataChecksum(Header, HeaderSize, Size);
  Header[HEADER_CHECKSUM_OFFSET] = FileHeaderChecksum(Header, HeaderSize);
}

bool FileHeaderChecksumHolds(const BYTES &Buffer, size_t Offset, size_t HeaderSize) {
  const uint8_t *Header = Buffer.data() + Offset;
  return Header[HEADER_CHECKSUM_OFFSET] == FileHeaderChecksum(Header, HeaderSize);
}

bool FileDataChecksumHolds(const BYTES &Buffer, size_t Offset, size_t HeaderSize, size_t Size) {
  const uint8_t *Header = Buffer.data() + Offset;
  return Header[FILE_CHECKSUM_OFFSET] == FileDataChecksum(Header, HeaderSize, Size);
}
