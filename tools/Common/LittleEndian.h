// Little-endian integers at a byte offset, as ACPI, PE/COFF and the PI
// firmware file system store them, whatever the alignment of the offset.
// The caller has checked that the bytes lie inside its buffer. Header-only
// and free of the C++ library, for the freestanding bench images too.
#pragma once

#include <stddef.h>
#include <stdint.h>

/// The Width-byte little-endian unsigned integer at Bytes + Offset (Width 1 to 8).
inline uint64_t ReadLe(const void *Bytes, size_t Offset, size_t Width) {
  const uint8_t *At = static_cast<const uint8_t *>(Bytes) + Offset;
  uint64_t Value = 0;
  for (size_t Index = Width; Index > 0; Index--) {
    Value = Value << 8 | static_cast<uint64_t>(At[Index - 1]);
  }
  return Value;
}

/// Stores the low Width bytes of Value at Bytes + Offset, least significant first.
inline void WriteLe(void *Bytes, size_t Offset, size_t Width, uint64_t Value) {
  uint8_t *At = static_cast<uint8_t *>(Bytes) + Offset;
  for (size_t Index = 0; Index < Width; Index++) {
    At[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

inline uint16_t ReadLe16(const void *Bytes, size_t Offset) { return static_cast<uint16_t>(ReadLe(Bytes, Offset, 2)); }
inline uint32_t ReadLe24(const void *Bytes, size_t Offset) { return static_cast<uint32_t>(ReadLe(Bytes, Offset, 3)); }
inline uint32_t ReadLe32(const void *Bytes, size_t Offset) { return static_cast<uint32_t>(ReadLe(Bytes, Offset, 4)); }
inline uint64_t ReadLe64(const void *Bytes, size_t Offset) { return ReadLe(Bytes, Offset, 8); }

inline void WriteLe16(void *Bytes, size_t Offset, uint16_t Value) { WriteLe(Bytes, Offset, 2, Value); }
/// The low 24 bits of Value: the size fields of FFS file and section headers.
inline void WriteLe24(void *Bytes, size_t Offset, uint32_t Value) { WriteLe(Bytes, Offset, 3, Value); }
inline void WriteLe32(void *Bytes, size_t Offset, uint32_t Value) { WriteLe(Bytes, Offset, 4, Value); }
inline void WriteLe64(void *Bytes, size_t Offset, uint64_t Value) { WriteLe(Bytes, Offset, 8, Value); }
