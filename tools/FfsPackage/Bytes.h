// Byte buffers and the little-endian stores and checksums that every FFS
// structure uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using BYTES = std::vector<uint8_t>;

// Appends the bytes of a packed layout struct as it lies in memory.
template <typename T>
void AppendStruct(BYTES &Out, const T &Value) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Value);
  Out.insert(Out.end(), Raw, Raw + sizeof(T));
}

// Copies a packed layout struct out of a buffer; the caller has checked that
// Offset + sizeof(T) lies inside it.
template <typename T>
T ReadStruct(const BYTES &In, size_t Offset) {
  T Value;
  std::memcpy(&Value, In.data() + Offset, sizeof(T));
  return Value;
}

// Stores a value below 2^24 into a 3-byte little-endian size field.
inline void StoreSize24(uint8_t (&Field)[3], uint32_t Value) {
  Field[0] = static_cast<uint8_t>(Value);
  Field[1] = static_cast<uint8_t>(Value >> 8);
  Field[2] = static_cast<uint8_t>(Value >> 16);
}

inline uint32_t LoadSize24(const uint8_t (&Field)[3]) {
  return static_cast<uint32_t>(Field[0]) | static_cast<uint32_t>(Field[1]) << 8 |
         static_cast<uint32_t>(Field[2]) << 16;
}

// Sum of the bytes modulo 256.
inline uint8_t Sum8(const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return Sum;
}

// Sum of the little-endian 16-bit words modulo 65536; Size is even.
inline uint16_t Sum16(const uint8_t *Data, size_t Size) {
  uint16_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum = static_cast<uint16_t>(Sum + (Data[Index] | Data[Index + 1] << 8));
  }
  return Sum;
}

inline size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}
