#include "CommandLine.h"
#include "Commands.h"
#include "FfsFile.h"
#include "FfsSections.h"
#include "Guid.h"
#include "ImageCheck.h"

namespace {

// PE/COFF 3.4.2: the subsystems of DXE drivers.
constexpr uint16_t IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr uint16_t IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

}  // namespace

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
  EFI_GUID Name;
  if (!ParseGuid(Options.Guid, Name)) {
    return Refuse(Output, "--guid \"" + Options.Guid +
                              "\" is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  }
  if (Options.TePath.empty() == Options.Pe32Path.empty()) {
    return Refuse(Output, "give exactly one of --te and --pe32");
  }

  // The expression: TRUE alone, or the GUIDs that must all be installed.
  if (Options.Depex.empty()) {
    return Refuse(Output, "missing --depex (TRUE, or a GUID to wait for)");
  }
  std::vector<EFI_GUID> AllOf;
  for (const std::string &Term : Options.Depex) {
    if (Term == "TRUE") {
      if (Options.Depex.size() != 1) {
        return Refuse(Output, "--depex TRUE cannot be combined with GUIDs");
      }
      continue;
    }
    EFI_GUID Guid;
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
