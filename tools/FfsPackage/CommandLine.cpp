#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

int Refuse(const std::string &Output, const std::string &Message) {
  std::fprintf(stderr, "FfsPackage: error: %s\n", Message.c_str());
  if (!Output.empty()) {
    std::remove(Output.c_str());
  }
  return 1;
}

bool ReadFile(const std::string &Path, BYTES &Data, std::string &Error) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    Error = "cannot read " + Path;
    return false;
  }
  Data.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string &Path, const BYTES &Data, std::string &Error) {
  const std::string Temporary = Path + ".tmp";
  {
    std::ofstream Stream(Temporary, std::ios::binary | std::ios::trunc);
    Stream.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!Stream) {
      Error = "cannot write " + Temporary;
      return false;
    }
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    std::remove(Temporary.c_str());
    Error = "cannot rename " + Temporary + " to " + Path;
    return false;
  }
  return true;
}

bool ParseNumber(const std::string &Text, uint64_t Limit, uint64_t &Value) {
  if (Text.empty()) {
    return false;
  }
  char *End = nullptr;
  const unsigned long long Parsed = std::strtoull(Text.c_str(), &End, 0);
  if (*End != '\0' || Text[0] == '-' || Parsed > Limit) {
    return false;
  }
  Value = Parsed;
  return true;
}

std::string OutputArgument(int Count, char **Arguments) {
  for (int Index = 2; Index + 1 < Count; Index++) {
    if (std::string(Arguments[Index]) == "--output") {
      return Arguments[Index + 1];
    }
  }
  return "";
}
