// What the packager's commands share: refusing with a message, and reading
// an input with the size limit that an FFS file sets.
#pragma once

#include <string>

#include "Bytes.h"

// Prints "FfsPackage: error: Message" as one line and returns the exit
// status 2. A refusal never touches the output: it is written only on success.
int Refuse(const std::string &Message);

// The same for a command line that is wrong in itself (a missing option, an
// unknown one), with the hint to --help.
int RefuseUsage(const std::string &Message);

// Reads an image or an FFS file to package: a regular file no larger than an
// FFS file without the large-file header can be (FFS_MAX_SIZE_24 bytes).
bool ReadPackagerInput(const std::string &Path, BYTES &Data, std::string &Error);

// Reads an FFS file to package (ReadPackagerInput) that CheckFfsFile takes;
// a refusal of the check says "PATH: why".
bool ReadFfsInput(const std::string &Path, BYTES &File, std::string &Error);
