#include "GuidText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "HexText.h"

namespace {

bool ParseHex(const std::string &Text, size_t Offset, size_t Digits, uint64_t &Value) {
  Value = 0;
  for (size_t Index = Offset; Index < Offset + Digits; Index++) {
    const int Nibble = HexDigitValue(Text[Index]);
    if (Nibble < 0) {
      return false;
    }
    Value = Value << 4 | static_cast<uint64_t>(Nibble);
  }
  return true;
}

}  // namespace

bool ParseGuid(const std::string &Text, EFI_GUID &Guid) {
  // Groups of 8-4-4-4-12 digits separated by dashes.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return false;
  }
  uint64_t Data1, Data2, Data3, Data4High, Data4Low;
  if (!ParseHex(Text, 0, 8, Data1) || !ParseHex(Text, 9, 4, Data2) || !ParseHex(Text, 14, 4, Data3) ||
      !ParseHex(Text, 19, 4, Data4High) || !ParseHex(Text, 24, 12, Data4Low)) {
    return false;
  }
  EFI_GUID Parsed;
  Parsed.Data1 = static_cast<uint32_t>(Data1);
  Parsed.Data2 = static_cast<uint16_t>(Data2);
  Parsed.Data3 = static_cast<uint16_t>(Data3);
  Parsed.Data4[0] = static_cast<uint8_t>(Data4High >> 8);
  Parsed.Data4[1] = static_cast<uint8_t>(Data4High);
  for (int Index = 0; Index < 6; Index++) {
    Parsed.Data4[2 + Index] = static_cast<uint8_t>(Data4Low >> (8 * (5 - Index)));
  }
  Guid = Parsed;
  return true;
}

std::string FormatGuid(const EFI_GUID &Guid, GUID_TEXT_CASE Case) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  std::string Formatted = Text;
  if (Case == GUID_TEXT_CASE::Lower) {
    for (char &Char : Formatted) {
      Char = static_cast<char>(std::tolower(static_cast<unsigned char>(Char)));
    }
  }
  return Formatted;
}

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) {
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}
