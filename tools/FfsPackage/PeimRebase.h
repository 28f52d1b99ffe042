// Setting the ImageBase of a PEIM's TE image for where its TE header lies in
// flash, as a PEI core that runs TE images in place without relocating them
// requires (ImageBase + StrippedSize - 40 = the header's address). The rebase
// command, the volume command's --base and the insert command all go through
// RebasePeimFile.
#pragma once

#include <string>

#include "Bytes.h"

// Sets the ImageBase of a TE image held in ImageSize bytes at Image for its
// header at HeaderAddress. Refuses an address below StrippedSize - 40, an
// IA32 image that would not lie wholly below 4 GiB, and an image with
// relocations, which would have to be applied too.
bool RebaseTeImage(uint8_t *Image, size_t ImageSize, uint64_t HeaderAddress, std::string &Error);

// Rebases the TE image of the PEIM file File (a file CheckFfsFile takes) for
// its TE header at TeHeaderAddress, once the image is checked (CheckTeImage)
// and found to run in place there (CheckTeRunsInPlace), and redoes the
// file's checksums. Refuses, saying why, a file without a TE section and
// whatever the checks or RebaseTeImage refuse; File is then unchanged.
bool RebasePeimFile(BYTES &File, uint64_t TeHeaderAddress, std::string &Error);

// The same for the PEIM's FFS file at FileOffset of Buffer, running at
// FileAddress. TeAddress receives where its TE header runs. A refusal names
// the PEIM by its GUID.
bool RebasePlacedPeim(BYTES &Buffer, size_t FileOffset, uint64_t FileAddress, uint64_t &TeAddress,
                      std::string &Error);
