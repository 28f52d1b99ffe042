// Bodies and headers of the leaf sections that a module file carries.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"
#include "FfsLayout.h"

// A dependency expression that holds once every GUID in AllOf is installed
// (PUSH each, AND them together, END); with no GUID it is TRUE END. Both the
// PEI and the DXE grammar accept it.
BYTES EncodeDepex(const std::vector<EFI_GUID> &AllOf);

// UCS-2 name of a user-interface section, NUL-terminated. Refuses an empty
// name and characters outside printable ASCII, which it would have to
// translate.
bool EncodeUserInterface(const std::string &Name, BYTES &Body, std::string &Error);

// Build number and NUL-terminated UCS-2 version string of a version section
// (the body without its common header). Same character rule as above.
bool EncodeVersion(uint16_t BuildNumber, const std::string &Version, BYTES &Body, std::string &Error);

// A section with a common header. Refuses a section that the 24-bit size
// field cannot describe.
bool BuildSection(uint8_t Type, const BYTES &Body, BYTES &Section, std::string &Error);
