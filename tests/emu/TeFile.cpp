#include "TeFile.h"

#include <stdexcept>

#include "LittleEndian.h"

namespace {

// A field past the end of the file throws, as vector::at does, so that the
// test that asked for it fails instead of reading what is not there.
void CheckInside(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  if (Offset > Bytes.size() || Bytes.size() - Offset < Width) {
    throw std::out_of_range("field of " + std::to_string(Width) + " bytes at " + std::to_string(Offset) +
                            " lies outside a file of " + std::to_string(Bytes.size()) + " bytes");
  }
}

} // namespace

uint16_t Le16(const std::vector<uint8_t> &Bytes, size_t Offset) {
  CheckInside(Bytes, Offset, 2);
  return ReadLe16(Bytes.data(), Offset);
}

uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  CheckInside(Bytes, Offset, 4);
  return ReadLe32(Bytes.data(), Offset);
}

uint64_t Le64(const std::vector<uint8_t> &Bytes, size_t Offset) {
  CheckInside(Bytes, Offset, 8);
  return ReadLe64(Bytes.data(), Offset);
}

void Put16(std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value) {
  CheckInside(Bytes, Offset, 2);
  WriteLe16(Bytes.data(), Offset, Value);
}

void Put32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) {
  CheckInside(Bytes, Offset, 4);
  WriteLe32(Bytes.data(), Offset, Value);
}

uint32_t TeFileOffsetOfRva(const std::vector<uint8_t> &Te, uint32_t Rva) {
  return Rva - Le16(Te, TE_STRIPPED_SIZE_OFFSET) + static_cast<uint32_t>(TE_HEADER_SIZE);
}

uint32_t TeEntryOffset(const std::vector<uint8_t> &Te) {
  return TeFileOffsetOfRva(Te, Le32(Te, TE_ENTRY_POINT_OFFSET));
}
