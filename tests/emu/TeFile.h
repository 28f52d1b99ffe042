// Reads a TE file and the header fields that loading it in place needs, by
// their offsets in PI 1.8 volume 1's TE header, not through a shared struct;
// a field outside the file throws std::out_of_range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint16_t Le16(const std::vector<uint8_t> &Bytes, size_t Offset);
uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset);
uint64_t Le64(const std::vector<uint8_t> &Bytes, size_t Offset);
void Put16(std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value);
void Put32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value);

inline constexpr size_t TE_HEADER_SIZE = 40;
inline constexpr size_t TE_STRIPPED_SIZE_OFFSET = 6;
inline constexpr size_t TE_ENTRY_POINT_OFFSET = 8;
inline constexpr size_t TE_BASE_OF_CODE_OFFSET = 12;

/// Offset in the TE file of the byte that RVA Rva names.
uint32_t TeFileOffsetOfRva(const std::vector<uint8_t> &Te, uint32_t Rva);
/// Offset in the TE file of the entry point.
uint32_t TeEntryOffset(const std::vector<uint8_t> &Te);
