// Byte buffers, and the packed structs and 24-bit sizes that every FFS
// structure uses (the sums and little-endian access: ToolsCommon).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ByteSum.h"
#include "LittleEndian.h"
#include "StructAt.h"

using BYTES = std::vector<uint8_t>;

// Appends the bytes of a packed layout struct as it lies in memory.
template <typename T>
void AppendStruct(BYTES &Out, const T &Value) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Value);
  Out.insert(Out.end(), Raw, Raw + sizeof(T));
}

// Stores a value below 2^24 into a 3-byte little-endian size field.
inline void StoreSize24(uint8_t (&Field)[3], uint32_t Value) { WriteLe24(Field, 0, Value); }

inline uint32_t LoadSize24(const uint8_t (&Field)[3]) { return ReadLe24(Field, 0); }

inline size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// The offset of the first byte of Buffer in [Start, End) that is not Value,
// or End when every byte is: a range of erased flash reads so.
inline size_t FindOtherByte(const BYTES &Buffer, size_t Start, size_t End, uint8_t Value) {
  for (size_t Offset = Start; Offset < End; Offset++) {
    if (Buffer[Offset] != Value) {
      return Offset;
    }
  }
  return End;
}
