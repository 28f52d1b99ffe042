#include "FfsSections.h"

namespace {

bool EncodeUcs2(const std::string &Text, const char *What, BYTES &Out, std::string &Error) {
  if (Text.empty()) {
    Error = std::string(What) + " is empty";
    return false;
  }
  for (const char Character : Text) {
    if (Character < 0x20 || Character > 0x7E) {
      Error = std::string(What) + " \"" + Text + "\" holds a character outside printable ASCII";
      return false;
    }
    Out.push_back(static_cast<uint8_t>(Character));
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
  return true;
}

}  // namespace

BYTES EncodeDepex(const std::vector<EFI_GUID> &AllOf) {
  BYTES Depex;
  if (AllOf.empty()) {
    Depex.push_back(EFI_DEP_TRUE);
  }
  for (size_t Index = 0; Index < AllOf.size(); Index++) {
    Depex.push_back(EFI_DEP_PUSH);
    AppendStruct(Depex, AllOf[Index]);
    if (Index > 0) {
      Depex.push_back(EFI_DEP_AND);
    }
  }
  Depex.push_back(EFI_DEP_END);
  return Depex;
}

bool EncodeUserInterface(const std::string &Name, BYTES &Body, std::string &Error) {
  BYTES Encoded;
  if (!EncodeUcs2(Name, "user-interface name", Encoded, Error)) {
    return false;
  }
  Body = Encoded;
  return true;
}

bool EncodeVersion(uint16_t BuildNumber, const std::string &Version, BYTES &Body, std::string &Error) {
  BYTES Encoded(sizeof(BuildNumber));
  WriteLe16(Encoded.data(), 0, BuildNumber);
  if (!EncodeUcs2(Version, "version string", Encoded, Error)) {
    return false;
  }
  Body = Encoded;
  return true;
}

bool BuildSection(uint8_t Type, const BYTES &Body, BYTES &Section, std::string &Error) {
  const size_t Size = sizeof(EFI_COMMON_SECTION_HEADER) + Body.size();
  if (Size > FFS_MAX_SIZE_24) {
    Error = "section of " + std::to_string(Size) + " bytes needs the extended size header, which is not written";
    return false;
  }
  EFI_COMMON_SECTION_HEADER Header;
  StoreSize24(Header.Size, static_cast<uint32_t>(Size));
  Header.Type = Type;
  Section.clear();
  AppendStruct(Section, Header);
  Section.insert(Section.end(), Body.begin(), Body.end());
  return true;
}
