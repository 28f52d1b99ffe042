// GUIDs in the registry format, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, and
// compared as they lie in memory.
#pragma once

#include <string>

#include "Uefi/Base.h"

enum class GUID_TEXT_CASE { Upper, Lower };

/// Parses the registry format: 8-4-4-4-12 hex digits of either case, no braces,
/// nothing around them. Returns false and leaves Guid unchanged for anything else.
bool ParseGuid(const std::string &Text, EFI_GUID &Guid);

/// The registry format, upper case unless asked (efivarfs names its files in lower case).
std::string FormatGuid(const EFI_GUID &Guid, GUID_TEXT_CASE Case = GUID_TEXT_CASE::Upper);

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right);
