#include "StrictNumber.h"

#include "HexText.h"

namespace {

int DigitValue(char Char, unsigned Base) {
  const int Digit = HexDigitValue(Char);
  return Digit >= 0 && static_cast<unsigned>(Digit) < Base ? Digit : -1;
}

} // namespace

bool ParseUnsigned(const std::string &Text, uint64_t Max, uint64_t &Value, std::string &Error) {
  const bool Hex = Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const unsigned Base = Hex ? 16 : 10;
  const size_t First = Hex ? 2 : 0;
  if (Text.size() == First) {
    Error = "\"" + Text + "\" is not a number: decimal digits, or 0x and hex digits";
    return false;
  }
  uint64_t Number = 0;
  bool Above = false;
  for (size_t Index = First; Index < Text.size(); Index++) {
    const int Digit = DigitValue(Text[Index], Base);
    if (Digit < 0) {
      Error = "\"" + Text + "\" is not a number: decimal digits, or 0x and hex digits";
      return false;
    }
    if (Above || static_cast<uint64_t>(Digit) > Max || Number > (Max - static_cast<uint64_t>(Digit)) / Base) {
      Above = true;
    } else {
      Number = Number * Base + static_cast<uint64_t>(Digit);
    }
  }
  if (Above) {
    Error = Text + " is above " + (Hex ? FormatHex(Max) : std::to_string(Max));
    return false;
  }
  Value = Number;
  return true;
}
