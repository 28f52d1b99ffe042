// Checks of the executable images that go into image sections: the packager
// copies them unchanged, so it refuses what it could not describe truthfully.
#pragma once

#include <string>

#include "Bytes.h"

// A TE image whose header, section table and section data lie inside the
// file and whose entry point lies in a section's data.
bool CheckTeImage(const BYTES &Image, std::string &Error);

// A TE image that the PEI dispatcher can run in place from flash, with its
// first byte at file offset ImageOffset of an FFS file that starts on an
// 8-byte boundary: every section's data lies at its RVA (counted from the
// stripped PE header, as the TE loader does), holds all its virtual size, and
// starts on a 4-byte boundary of flash.
bool CheckTeRunsInPlace(const BYTES &Image, size_t ImageOffset, std::string &Error);

// A PE32 or PE32+ image for an EFI subsystem whose headers and section data
// lie inside the file; Subsystem receives its subsystem.
bool CheckPe32Image(const BYTES &Image, uint16_t &Subsystem, std::string &Error);
