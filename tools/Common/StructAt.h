// Packed layout structs read out of a file's bytes, as they lie on disk
// (little-endian, the host's order).
#pragma once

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

/// Copies sizeof(T) bytes at Offset into Value when they all lie inside Bytes; otherwise false, Value untouched.
template <typename T> bool ReadStructAt(const std::vector<uint8_t> &Bytes, uint64_t Offset, T &Value) {
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) {
    return false;
  }
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return true;
}
