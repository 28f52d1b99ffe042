// The sums behind the checksums of ACPI tables and FFS files (8-bit) and of
// firmware volume headers (16-bit words). Header-only and free of the C++
// library, so that the freestanding bench images use the same code as the
// host tools and tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

/// Sum of Size bytes modulo 256: zero over a table or header whose checksum balances.
inline uint8_t ByteSum(const void *Bytes, size_t Size) {
  const uint8_t *Data = static_cast<const uint8_t *>(Bytes);
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return Sum;
}

/// Sets the checksum byte at ChecksumOffset (inside the Size bytes) so that
/// the Size bytes sum to zero: an ACPI table's Checksum after an edit.
inline void BalanceChecksum(void *Bytes, size_t Size, size_t ChecksumOffset) {
  uint8_t *Data = static_cast<uint8_t *>(Bytes);
  Data[ChecksumOffset] = 0;
  Data[ChecksumOffset] = static_cast<uint8_t>(0 - ByteSum(Data, Size));
}

/// Sum of the little-endian 16-bit words of Size bytes modulo 65536; a last odd byte is not counted.
inline uint16_t WordSum16(const void *Bytes, size_t Size) {
  const uint8_t *Data = static_cast<const uint8_t *>(Bytes);
  uint16_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum = static_cast<uint16_t>(Sum + (Data[Index] | Data[Index + 1] << 8));
  }
  return Sum;
}
