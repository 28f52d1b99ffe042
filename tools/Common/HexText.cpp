#include "HexText.h"

#include <cstdio>

std::string HexDigits(uint64_t Value, unsigned Width) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%0*llX", static_cast<int>(Width), static_cast<unsigned long long>(Value));
  return Text;
}

std::string FormatHex(uint64_t Value, unsigned Width) { return "0x" + HexDigits(Value, Width); }

int HexDigitValue(char Char) {
  if (Char >= '0' && Char <= '9') {
    return Char - '0';
  }
  if (Char >= 'a' && Char <= 'f') {
    return Char - 'a' + 10;
  }
  if (Char >= 'A' && Char <= 'F') {
    return Char - 'A' + 10;
  }
  return -1;
}
