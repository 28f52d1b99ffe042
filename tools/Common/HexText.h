// Numbers in hex as the host tools print them: upper-case digits, "0x" in
// front unless a format of its own (a checksum byte, UEFITool's "1234h")
// wants the bare digits.
#pragma once

#include <cstdint>
#include <string>

/// Upper-case hex digits of Value, zero-padded to at least Width digits: HexDigits(0xA, 2) is "0A".
std::string HexDigits(uint64_t Value, unsigned Width = 0);

/// "0x" and HexDigits(Value, Width): FormatHex(0x14C) is "0x14C", FormatHex(3, 8) is "0x00000003".
std::string FormatHex(uint64_t Value, unsigned Width = 0);

/// The value of one hex digit of either case, 0 to 15; -1 for any other character.
int HexDigitValue(char Char);
