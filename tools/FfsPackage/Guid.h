// GUIDs in their registry format, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
#pragma once

#include <string>

#include "FfsLayout.h"

// Parses the registry format (hex digits of either case, no braces). Returns
// false and leaves Guid unchanged for anything else.
bool ParseGuid(const std::string &Text, EFI_GUID &Guid);

// Upper-case registry format.
std::string FormatGuid(const EFI_GUID &Guid);

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right);
