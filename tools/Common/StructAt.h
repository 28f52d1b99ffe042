// Packed layout structs read out of a file's bytes, as they lie on disk
// (little-endian, the host's order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "layouts are read in host byte order");

/// Copies a struct out of Bytes; the caller has checked that Offset + sizeof(T) lies inside.
template <typename T> T ReadStruct(const std::vector<uint8_t> &Bytes, uint64_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

/// Copies sizeof(T) bytes at Offset into Value when they all lie inside the
/// Size bytes at Bytes; otherwise false, Value untouched.
template <typename T> bool ReadStructAt(const void *Bytes, size_t Size, uint64_t Offset, T &Value) {
  if (Offset > Size || Size - Offset < sizeof(T)) {
    return false;
  }
  std::memcpy(&Value, static_cast<const uint8_t *>(Bytes) + Offset, sizeof(T));
  return true;
}

/// ReadStructAt over the whole of Bytes.
template <typename T> bool ReadStructAt(const std::vector<uint8_t> &Bytes, uint64_t Offset, T &Value) {
  return ReadStructAt(Bytes.data(), Bytes.size(), Offset, Value);
}
