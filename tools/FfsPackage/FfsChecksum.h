// The two checksums of an FFS file header (PI 1.8 volume 3,
// EFI_FFS_FILE_HEADER.IntegrityCheck), each computed here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"

// The header checksum of a file header of HeaderSize bytes (24, or 32 for a
// large file) at Header: the byte that makes the header sum to zero with its
// state and file checksum taken as zero (the state changes on flash after
// the header has been written).
uint8_t FileHeaderChecksum(const uint8_t *Header, size_t HeaderSize);

// The byte the file checksum of the file of Size bytes at Header must hold:
// with FFS_ATTRIB_CHECKSUM the one that makes the data after the header sum
// to zero, otherwise FFS_FIXED_CHECKSUM (0xAA).
uint8_t FileDataChecksum(const uint8_t *Header, size_t HeaderSize, size_t Size);

// Writes both checksums of the file at Offset of Buffer after a change to its
// header, size or data.
void RedoFileChecksums(BYTES &Buffer, size_t Offset, size_t HeaderSize, size_t Size);

// True when both checksums of the file at Offset of Buffer hold.
bool FileHeaderChecksumHolds(const BYTES &Buffer, size_t Offset, size_t HeaderSize);
bool FileDataChecksumHolds(const BYTES &Buffer, size_t Offset, size_t HeaderSize, size_t Size);
