// The packager's inputs: regular files, each within the size its format
// allows (the rules: tools/Common/README.md).
#pragma once

#include <cstdint>
#include <string>

#include "Bytes.h"

// The largest firmware image read: a 64 MiB flash part is the largest that
// x86 platforms carry, with room for a layout of several parts.
inline constexpr uint64_t FIRMWARE_IMAGE_MAX_SIZE = 256ULL << 20;

// Reads an image or an FFS file to package: a regular file no larger than an
// FFS file without the large-file header can be (FFS_MAX_SIZE_24 bytes).
bool ReadPackagerInput(const std::string &Path, BYTES &Data, std::string &Error);

// Reads an FFS file to package (ReadPackagerInput) that CheckFfsFile takes;
// a refusal of the check says "PATH: why".
bool ReadFfsInput(const std::string &Path, BYTES &File, std::string &Error);

// Reads a platform's firmware image to insert into: a regular file of at most
// FIRMWARE_IMAGE_MAX_SIZE bytes.
bool ReadFirmwareImageInput(const std::string &Path, BYTES &Image, std::string &Error);
