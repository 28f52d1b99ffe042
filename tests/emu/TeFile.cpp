#include "TeFile.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> ReadFileBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return {};
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

uint16_t Le16(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes.at(Offset) | Bytes.at(Offset + 1) << 8);
}

uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return Le16(Bytes, Offset) | static_cast<uint32_t>(Le16(Bytes, Offset + 2)) << 16;
}

uint64_t Le64(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return Le32(Bytes, Offset) | static_cast<uint64_t>(Le32(Bytes, Offset + 4)) << 32;
}

uint32_t TeFileOffsetOfRva(const std::vector<uint8_t> &Te, uint32_t Rva) {
  return Rva - Le16(Te, TE_STRIPPED_SIZE_OFFSET) + static_cast<uint32_t>(TE_HEADER_SIZE);
}

uint32_t TeEntryOffset(const std::vector<uint8_t> &Te) {
  return TeFileOffsetOfRva(Te, Le32(Te, TE_ENTRY_POINT_OFFSET));
}
