// FfsPackage: wraps a module image into an FFS file, and FFS files into an
// FFSv2 firmware volume, for insertion into platform firmware.
//
//   FfsPackage file --type peim|driver --guid GUID (--te IMAGE | --pe32 IMAGE)
//                   --depex TRUE | --depex GUID [--depex GUID]...
//                   --ui NAME --version-string TEXT [--build-number N]
//                   --output FILE
//   FfsPackage volume --block-size N --output FILE FFS_FILE...
//   FfsPackage rebase --te-header-address ADDRESS --output FILE FFS_FILE
//
// rebase is for the integrator: once a PEIM's file has its place in flash,
// it sets the TE image's ImageBase for the TE header at ADDRESS, so that a
// PEI core that runs TE images in place finds it at its base, and redoes the
// data checksum. Nothing else in the file changes.
//
// The dependency expression holds when every GUID given is installed (PPIs
// for a PEIM, protocols for a driver). Input that cannot be packaged as
// asked is refused with a message and exit status 1; no output is left then.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FfsFile.h"
#include "FfsSections.h"
#include "FfsVolume.h"
#include "Guid.h"
#include "ImageCheck.h"

namespace {

// PE/COFF 3.4.2: the subsystems of DXE drivers.
constexpr uint16_t IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr uint16_t IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

struct FILE_OPTIONS {
  std::string Type;
  std::string Guid;
  std::string TePath;
  std::string Pe32Path;
  std::vector<std::string> Depex;
  std::string Ui;
  std::string Version;
  std::string BuildNumber = "0";
  std::string Output;
};

struct VOLUME_OPTIONS {
  std::string BlockSize;
  std::string Output;
  std::vector<std::string> Inputs;
};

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

// Writes beside the target and renames, so a reader never sees half a file.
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

// Takes "--name value" pairs; positional arguments go to Positional when it
// is given. Returns an error message, empty on success.
template <typename SETTER>
std::string ParseOptions(int Count, char **Arguments, SETTER Set, std::vector<std::string> *Positional) {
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

int PackageFile(const FILE_OPTIONS &Options) {
  const std::string &Output = Options.Output;
  if (Output.empty()) {
    return Refuse("", "missing --output");
  }
  uint8_t FileType;
  uint8_t DepexType;
  if (Options.Type == "peim") {
    FileType = EFI_FV_FILETYPE_PEIM;
    DepexType = EFI_SECTION_PEI_DEPEX;
  } else if (Options.Type == "driver") {
    FileType = EFI_FV_FILETYPE_DRIVER;
    DepexType = EFI_SECTION_DXE_DEPEX;
  } else {
    return Refuse(Output, "--type must be peim or driver, not \"" + Options.Type + "\"");
  }
  FFS_GUID Name;
  if (!ParseGuid(Options.Guid, Name)) {
    return Refuse(Output, "--guid \"" + Options.Guid + "\" is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  }
  if (Options.TePath.empty() == Options.Pe32Path.empty()) {
    return Refuse(Output, "give exactly one of --te and --pe32");
  }

  // The expression: TRUE alone, or the GUIDs that must all be installed.
  if (Options.Depex.empty()) {
    return Refuse(Output, "missing --depex (TRUE, or a GUID to wait for)");
  }
  std::vector<FFS_GUID> AllOf;
  for (const std::string &Term : Options.Depex) {
    if (Term == "TRUE") {
      if (Options.Depex.size() != 1) {
        return Refuse(Output, "--depex TRUE cannot be combined with GUIDs");
      }
      continue;
    }
    FFS_GUID Guid;
    if (!ParseGuid(Term, Guid)) {
      return Refuse(Output, "--depex \"" + Term + "\" is neither TRUE nor a GUID");
    }
    AllOf.push_back(Guid);
  }

  uint64_t BuildNumber;
  if (!ParseNumber(Options.BuildNumber, UINT16_MAX, BuildNumber)) {
    return Refuse(Output, "--build-number \"" + Options.BuildNumber + "\" is not a number from 0 to 65535");
  }

  std::string Error;
  BYTES Image;
  const bool IsTe = !Options.TePath.empty();
  const std::string &ImagePath = IsTe ? Options.TePath : Options.Pe32Path;
  if (!ReadFile(ImagePath, Image, Error)) {
    return Refuse(Output, Error);
  }
  if (IsTe) {
    if (!CheckTeImage(Image, Error)) {
      return Refuse(Output, ImagePath + ": " + Error);
    }
  } else {
    uint16_t Subsystem;
    if (!CheckPe32Image(Image, Subsystem, Error)) {
      return Refuse(Output, ImagePath + ": " + Error);
    }
    if (FileType == EFI_FV_FILETYPE_DRIVER && Subsystem != IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
        Subsystem != IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      return Refuse(Output, ImagePath + ": subsystem " + std::to_string(Subsystem) +
                                " is not a driver subsystem (11 or 12)");
    }
  }

  BYTES UiBody, VersionBody;
  if (!EncodeUserInterface(Options.Ui, UiBody, Error) ||
      !EncodeVersion(static_cast<uint16_t>(BuildNumber), Options.Version, VersionBody, Error)) {
    return Refuse(Output, Error);
  }

  std::vector<BYTES> Sections(4);
  if (!BuildSection(DepexType, EncodeDepex(AllOf), Sections[0], Error) ||
      !BuildSection(IsTe ? EFI_SECTION_TE : EFI_SECTION_PE32, Image, Sections[1], Error) ||
      !BuildSection(EFI_SECTION_USER_INTERFACE, UiBody, Sections[2], Error) ||
      !BuildSection(EFI_SECTION_VERSION, VersionBody, Sections[3], Error)) {
    return Refuse(Output, Error);
  }
  BYTES File;
  std::vector<size_t> Offsets;
  if (!BuildFfsFile(Name, FileType, Sections, File, Offsets, Error)) {
    return Refuse(Output, Error);
  }
  // A PEIM's TE image runs where it lies in flash.
  if (IsTe && FileType == EFI_FV_FILETYPE_PEIM &&
      !CheckTeRunsInPlace(Image, Offsets[1] + sizeof(EFI_COMMON_SECTION_HEADER), Error)) {
    return Refuse(Output, ImagePath + ": " + Error);
  }
  if (!WriteFile(Output, File, Error)) {
    return Refuse(Output, Error);
  }
  return 0;
}

int PackageVolume(const VOLUME_OPTIONS &Options) {
  const std::string &Output = Options.Output;
  if (Output.empty()) {
    return Refuse("", "missing --output");
  }
  uint64_t BlockSize;
  if (!ParseNumber(Options.BlockSize, UINT32_MAX, BlockSize)) {
    return Refuse(Output, "--block-size \"" + Options.BlockSize + "\" is not a number");
  }
  if (Options.Inputs.empty()) {
    return Refuse(Output, "no FFS file given");
  }
  std::vector<BYTES> Files;
  std::string Error;
  for (const std::string &Path : Options.Inputs) {
    BYTES File;
    if (!ReadFile(Path, File, Error)) {
      return Refuse(Output, Error);
    }
    if (!CheckFfsFile(File, Error)) {
      return Refuse(Output, Path + ": " + Error);
    }
    Files.push_back(File);
  }
  BYTES Volume;
  if (!BuildVolume(Files, static_cast<uint32_t>(BlockSize), Volume, Error) || !WriteFile(Output, Volume, Error)) {
    return Refuse(Output, Error);
  }
  return 0;
}

struct REBASE_OPTIONS {
  std::string Address;
  std::string Output;
  std::vector<std::string> Inputs;
};

int RebaseFile(const REBASE_OPTIONS &Options) {
  const std::string &Output = Options.Output;
  if (Output.empty()) {
    return Refuse("", "missing --output");
  }
  uint64_t Address;
  if (!ParseNumber(Options.Address, UINT64_MAX, Address)) {
    return Refuse(Output, "--te-header-address \"" + Options.Address + "\" is not a number");
  }
  if (Options.Inputs.size() != 1) {
    return Refuse(Output, "give exactly one FFS file");
  }
  const std::string &Path = Options.Inputs[0];
  BYTES File;
  std::string Error;
  if (!ReadFile(Path, File, Error)) {
    return Refuse(Output, Error);
  }
  if (!CheckFfsFile(File, Error)) {
    return Refuse(Output, Path + ": " + Error);
  }
  size_t TeOffset, TeSize;
  if (!FindFfsSection(File, EFI_SECTION_TE, TeOffset, TeSize)) {
    return Refuse(Output, Path + ": holds no TE section");
  }
  const BYTES Image(File.begin() + static_cast<std::ptrdiff_t>(TeOffset),
                    File.begin() + static_cast<std::ptrdiff_t>(TeOffset + TeSize));
  if (!CheckTeImage(Image, Error) || !CheckTeRunsInPlace(Image, Address, Error) ||
      !RebaseTeImage(File.data() + TeOffset, TeSize, Address, Error)) {
    return Refuse(Output, Path + ": " + Error);
  }
  UpdateFfsDataChecksum(File);
  if (!WriteFile(Output, File, Error)) {
    return Refuse(Output, Error);
  }
  return 0;
}

// The output named on the command line, so that a refusal in parsing the
// rest still removes a stale file there.
std::string OutputArgument(int Count, char **Arguments) {
  for (int Index = 2; Index + 1 < Count; Index++) {
    if (std::string(Arguments[Index]) == "--output") {
      return Arguments[Index + 1];
    }
  }
  return "";
}

}  // namespace

int main(int Count, char **Arguments) {
  const std::string Command = Count > 1 ? Arguments[1] : "";
  const std::string Output = OutputArgument(Count, Arguments);
  if (Command == "file") {
    FILE_OPTIONS Options;
    const std::string Error = ParseOptions(
        Count, Arguments,
        [&](const std::string &Name, const std::string &Value) {
          if (Name == "--type") Options.Type = Value;
          else if (Name == "--guid") Options.Guid = Value;
          else if (Name == "--te") Options.TePath = Value;
          else if (Name == "--pe32") Options.Pe32Path = Value;
          else if (Name == "--depex") Options.Depex.push_back(Value);
          else if (Name == "--ui") Options.Ui = Value;
          else if (Name == "--version-string") Options.Version = Value;
          else if (Name == "--build-number") Options.BuildNumber = Value;
          else if (Name == "--output") Options.Output = Value;
          else return false;
          return true;
        },
        nullptr);
    return Error.empty() ? PackageFile(Options) : Refuse(Output, Error);
  }
  if (Command == "volume") {
    VOLUME_OPTIONS Options;
    const std::string Error = ParseOptions(
        Count, Arguments,
        [&](const std::string &Name, const std::string &Value) {
          if (Name == "--block-size") Options.BlockSize = Value;
          else if (Name == "--output") Options.Output = Value;
          else return false;
          return true;
        },
        &Options.Inputs);
    return Error.empty() ? PackageVolume(Options) : Refuse(Output, Error);
  }
  if (Command == "rebase") {
    REBASE_OPTIONS Options;
    const std::string Error = ParseOptions(
        Count, Arguments,
        [&](const std::string &Name, const std::string &Value) {
          if (Name == "--te-header-address") Options.Address = Value;
          else if (Name == "--output") Options.Output = Value;
          else return false;
          return true;
        },
        &Options.Inputs);
    return Error.empty() ? RebaseFile(Options) : Refuse(Output, Error);
  }
  return Refuse(Output, "usage: FfsPackage file|volume|rebase OPTIONS (see the comment at the top of FfsPackageMain.cpp)");
}
