// What the packager's commands share: refusing with a message, whole-file
// reads and writes, numbers and "--name value" options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

// Prints "FfsPackage: error: Message", removes Output (unless empty) so no
// stale file stays behind, and returns the exit status 1.
int Refuse(const std::string &Output, const std::string &Message);

bool ReadFile(const std::string &Path, BYTES &Data, std::string &Error);

// Writes beside the target and renames, so a reader never sees half a file.
bool WriteFile(const std::string &Path, const BYTES &Data, std::string &Error);

// A decimal, 0x-hex or 0-octal number no greater than Limit.
bool ParseNumber(const std::string &Text, uint64_t Limit, uint64_t &Value);

// The value of --output, looked up before the other options are parsed.
std::string OutputArgument(int Count, char **Arguments);

// Takes "--name value" pairs; positional arguments go to Positional when it
// is given. Returns an error message, empty on success.
template <typename SETTER>
inline std::string ParseOptions(int Count, char **Arguments, SETTER Set, std::vector<std::string> *Positional) {
  for (int Index = 2; Index < Count; Index++) {
    const std::string Argument = Arguments[Index];
    if (Argument.rfind("--", 0) != 0) {
      if (Positional == nullptr) {
        return "unexpected argument " + Argument;
      }
      Positional->push_back(Argument);
      continue;
    }
    if (Index + 1 >= Count) {
      return "option " + Argument + " needs a value";
    }
    if (!Set(Argument, std::string(Arguments[++Index]))) {
      return "unknown option " + Argument;
    }
  }
  return "";
}
