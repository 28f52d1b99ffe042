#include "CommandLine.h"
#include "Commands.h"
#include "FfsFile.h"
#include "FfsSections.h"
#include "FileOutput.h"
#include "Guid.h"
#include "ImageCheck.h"
#include "PeImage.h"
#include "StrictNumber.h"
#include "ToolExit.h"
#include "TeImage.h"

namespace {

// The machines a module image may be built for, and the optional header a
// PE image for each carries (PE32 for IA32, PE32+ for x64).
struct MACHINE {
  const char *Name;
  uint16_t Machine;
  uint16_t PeMagic;
};
constexpr MACHINE IA32 = {"ia32", IMAGE_FILE_MACHINE_I386, IMAGE_NT_OPTIONAL_HDR32_MAGIC};
constexpr MACHINE X64 = {"x64", IMAGE_FILE_MACHINE_AMD64, IMAGE_NT_OPTIONAL_HDR64_MAGIC};

// The image's machine and, for a PE image, its optional header magic; the
// image has passed CheckTeImage or CheckPe32Image, so both lie inside it.
void ReadMachine(const BYTES &Image, bool IsTe, uint16_t &Machine, uint16_t &Magic) {
  if (IsTe) {
    Machine = ReadStruct<EFI_TE_IMAGE_HEADER>(Image, 0).Machine;
    Magic = 0;
    return;
  }
  const uint64_t CoffOffset = uint64_t{ReadStruct<IMAGE_DOS_HEADER>(Image, 0).e_lfanew} + 4;
  Machine = ReadStruct<IMAGE_FILE_HEADER>(Image, CoffOffset).Machine;
  Magic = ReadStruct<uint16_t>(Image, CoffOffset + sizeof(IMAGE_FILE_HEADER));
}

// A PEIM runs in the PEI phase, IA32 on the platforms this is for; a driver
// runs in the x64 DXE phase. --machine says otherwise for other platforms.
bool CheckMachine(const FILE_OPTIONS &Options, const BYTES &Image, bool IsTe, std::string &Error) {
  const MACHINE *Expected = Options.Type == "peim" ? &IA32 : &X64;
  if (Options.Machine == IA32.Name || Options.Machine == X64.Name) {
    Expected = Options.Machine == IA32.Name ? &IA32 : &X64;
  } else if (!Options.Machine.empty()) {
    Error = "--machine must be ia32 or x64, not \"" + Options.Machine + "\"";
    return false;
  }
  uint16_t Machine, Magic;
  ReadMachine(Image, IsTe, Machine, Magic);
  if (Machine != Expected->Machine) {
    Error = "machine " + FormatHex(Machine) + " is not " + Expected->Name + " (" + FormatHex(Expected->Machine) +
            (Options.Machine.empty() ? "), which --type " + Options.Type + " takes unless --machine names another"
                                     : "), which --machine asks for");
    return false;
  }
  if (!IsTe && Magic != Expected->PeMagic) {
    Error = std::string("an image for ") + Expected->Name + " has the optional header magic " +
            FormatHex(Expected->PeMagic) + ", not " + FormatHex(Magic);
    return false;
  }
  return true;
}

} // namespace

int PackageFile(const FILE_OPTIONS &Options) {
  const std::string &Output = Options.Output;
  if (Output.empty()) {
    return RefuseUsage("missing --output");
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
    return Refuse("--type must be peim or driver, not \"" + Options.Type + "\"");
  }
  EFI_GUID Name;
  if (!ParseGuid(Options.Guid, Name)) {
    return Refuse("--guid \"" + Options.Guid + "\" is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  }
  if (Options.TePath.empty() == Options.Pe32Path.empty()) {
    return RefuseUsage("give exactly one of --te and --pe32");
  }

  // The expression: TRUE alone, or the GUIDs that must all be installed.
  if (Options.Depex.empty()) {
    return RefuseUsage("missing --depex (TRUE, or a GUID to wait for)");
  }
  std::vector<EFI_GUID> AllOf;
  for (const std::string &Term : Options.Depex) {
    if (Term == "TRUE") {
      if (Options.Depex.size() != 1) {
        return Refuse("--depex TRUE cannot be combined with GUIDs");
      }
      continue;
    }
    EFI_GUID Guid;
    if (!ParseGuid(Term, Guid)) {
      return Refuse("--depex \"" + Term + "\" is neither TRUE nor a GUID");
    }
    AllOf.push_back(Guid);
  }

  uint64_t BuildNumber;
  std::string Error;
  if (!ParseUnsigned(Options.BuildNumber, UINT16_MAX, BuildNumber, Error)) {
    return Refuse("--build-number \"" + Options.BuildNumber + "\" is not a number from 0 to 65535");
  }

  BYTES Image;
  const bool IsTe = !Options.TePath.empty();
  const std::string &ImagePath = IsTe ? Options.TePath : Options.Pe32Path;
  if (!ReadPackagerInput(ImagePath, Image, Error)) {
    return Refuse(Error);
  }
  if (IsTe) {
    if (!CheckTeImage(Image, Error) || !CheckMachine(Options, Image, IsTe, Error)) {
      return Refuse(ImagePath + ": " + Error);
    }
  } else {
    uint16_t Subsystem;
    if (!CheckPe32Image(Image, Subsystem, Error) || !CheckMachine(Options, Image, IsTe, Error)) {
      return Refuse(ImagePath + ": " + Error);
    }
    if (FileType == EFI_FV_FILETYPE_DRIVER && Subsystem != IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
        Subsystem != IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      return Refuse(ImagePath + ": subsystem " + std::to_string(Subsystem) + " is not a driver subsystem (11 or 12)");
    }
  }

  BYTES UiBody, VersionBody;
  if (!EncodeUserInterface(Options.Ui, UiBody, Error) ||
      !EncodeVersion(static_cast<uint16_t>(BuildNumber), Options.Version, VersionBody, Error)) {
    return Refuse(Error);
  }

  std::vector<BYTES> Sections(4);
  if (!BuildSection(DepexType, EncodeDepex(AllOf), Sections[0], Error) ||
      !BuildSection(IsTe ? EFI_SECTION_TE : EFI_SECTION_PE32, Image, Sections[1], Error) ||
      !BuildSection(EFI_SECTION_USER_INTERFACE, UiBody, Sections[2], Error) ||
      !BuildSection(EFI_SECTION_VERSION, VersionBody, Sections[3], Error)) {
    return Refuse(Error);
  }
  BYTES File;
  std::vector<size_t> Offsets;
  if (!BuildFfsFile(Name, FileType, Sections, File, Offsets, Error)) {
    return Refuse(Error);
  }
  // A PEIM's TE image runs where it lies in flash.
  if (IsTe && FileType == EFI_FV_FILETYPE_PEIM &&
      !CheckTeRunsInPlace(Image, Offsets[1] + sizeof(EFI_COMMON_SECTION_HEADER), Error)) {
    return Refuse(ImagePath + ": " + Error);
  }
  if (!WriteFileAtomically(Output, File, Error)) {
    return Refuse(Error);
  }
  ReportWritten(Output, File.size(), Options.Type + " FFS file " + Options.Guid);
  return 0;
}
