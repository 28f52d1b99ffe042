// Numbers on the host tools' command lines.
#pragma once

#include <cstdint>
#include <string>

/**
  Parses an unsigned number written as decimal digits, or as 0x (or 0X)
  followed by hex digits. Nothing else is a number: no sign, no blank, no
  suffix, no empty text; a leading zero does not make it octal.

  @param Max     The largest value accepted.
  @retval false  Value is unchanged; Error says why: "\"TEXT\" is not a
                 number: ..." or "TEXT is above MAX" (MAX in TEXT's base).
**/
bool ParseUnsigned(const std::string &Text, uint64_t Max, uint64_t &Value, std::string &Error);
