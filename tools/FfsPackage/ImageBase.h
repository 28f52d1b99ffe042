// What the executable images in a volume tell about it: their machine, and
// where the build placed them, which for an image that runs where it lies is
// where the volume runs.
#pragma once

#include <string>

#include "FirmwareImage.h"

// Machine and ImageBase of a PE32/PE32+ or TE image held in Size bytes at
// Data. For a TE image Base is where its header lies when the image is at
// its base (ImageBase + StrippedSize - 40); for a PE32 image, ImageBase.
bool ReadImageHeader(const uint8_t *Data, size_t Size, uint8_t SectionType, uint16_t &Machine, uint64_t &Base);

// The first PE32 or TE section among a file's own sections.
const FW_SECTION *FindImageSection(const FW_FILE &File);

// Machine of the first PE32 or TE image of a file.
bool FileMachine(const FW_VOLUME &Volume, const FW_FILE &File, uint16_t &Machine);

// "IA32 (0x014C)" and the like.
std::string MachineName(uint16_t Machine);

// The address at which the volume's first byte lies when it runs, from the
// images in it that the build placed at their own base: each SEC or PEI
// image (these run where they lie) with a non-zero ImageBase names one; they
// must all agree. Evidence receives the
// file that shows it. Refuses when no image names one or when two disagree.
bool VolumeRunAddress(const FW_VOLUME &Volume, uint64_t &Address, std::string &Evidence, std::string &Error);
