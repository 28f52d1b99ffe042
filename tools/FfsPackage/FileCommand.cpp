#include "Commands.h"
#include "FfsFile.h"
#include "FfsSections.h"
#include "FileOutput.h"
#include "GuidText.h"
#include "HexText.h"
#include "ImageCheck.h"
#include "PackagerInput.h"
#include "PeImage.h"
#include "Refusal.h"
#include "StrictNumber.h"
#include "TeImage.h"
#include "ToolExit.h"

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

// What the options ask for, read and checked before any file is.
struct FILE_PLAN {
  uint8_t FileType;
  uint8_t DepexType;
  EFI_GUID Name;
  std::vector<EFI_GUID> AllOf; // the GUIDs that must all be installed; empty for TRUE
  uint16_t BuildNumber;
  bool IsTe;
  std::string ImagePath;
};

// Why the command stops; a usage error gets the hint to --help.
struct REFUSAL {
  std::string Message;
  bool Usage = false;
};

bool Stop(REFUSAL &Refusal, const std::string &Message) {
  Refusal = {Message, false};
  return false;
}

bool StopUsage(REFUSAL &Refusal, const std::string &Message) {
  Refusal = {Message, true};
  return false;
}

int Report(const REFUSAL &Refusal) { return Refusal.Usage ? RefuseUsage(Refusal.Message) : Refuse(Refusal.Message); }

// --type, --guid and the one image option.
bool PlanFileKind(const FILE_OPTIONS &Options, FILE_PLAN &Plan, REFUSAL &Refusal) {
  if (Options.Type == "peim") {
    Plan.FileType = EFI_FV_FILETYPE_PEIM;
    Plan.DepexType = EFI_SECTION_PEI_DEPEX;
  } else if (Options.Type == "driver") {
    Plan.FileType = EFI_FV_FILETYPE_DRIVER;
    Plan.DepexType = EFI_SECTION_DXE_DEPEX;
  } else {
    return Stop(Refusal, "--type must be peim or driver, not \"" + Options.Type + "\"");
  }
  if (!ParseGuid(Options.Guid, Plan.Name)) {
    return Stop(Refusal,
                "--guid \"" + Options.Guid + "\" is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  }
  if (Options.TePath.empty() == Options.Pe32Path.empty()) {
    return StopUsage(Refusal, "give exactly one of --te and --pe32");
  }
  Plan.IsTe = !Options.TePath.empty();
  Plan.ImagePath = Plan.IsTe ? Options.TePath : Options.Pe32Path;
  return true;
}

// The expression (TRUE alone, or the GUIDs that must all be installed) and the build number.
bool PlanDepexAndVersion(const FILE_OPTIONS &Options, FILE_PLAN &Plan, REFUSAL &Refusal) {
  for (const std::string &Term : Options.Depex) {
    if (Term == "TRUE") {
      if (Options.Depex.size() != 1) {
        return Stop(Refusal, "--depex TRUE cannot be combined with GUIDs");
      }
      continue;
    }
    EFI_GUID Guid;
    if (!ParseGuid(Term, Guid)) {
      return Stop(Refusal, "--depex \"" + Term + "\" is neither TRUE nor a GUID");
    }
    Plan.AllOf.push_back(Guid);
  }
  uint64_t BuildNumber;
  std::string Error;
  if (!ParseUnsigned(Options.BuildNumber, UINT16_MAX, BuildNumber, Error)) {
    return Stop(Refusal, "--build-number \"" + Options.BuildNumber + "\" is not a number from 0 to 65535");
  }
  Plan.BuildNumber = static_cast<uint16_t>(BuildNumber);
  return true;
}

// The module image, checked for its format, its machine and, for a driver, its subsystem.
bool ReadModuleImage(const FILE_OPTIONS &Options, const FILE_PLAN &Plan, BYTES &Image, REFUSAL &Refusal) {
  std::string Error;
  if (!ReadPackagerInput(Plan.ImagePath, Image, Error)) {
    return Stop(Refusal, Error);
  }
  if (Plan.IsTe) {
    if (!CheckTeImage(Image, Error) || !CheckMachine(Options, Image, Plan.IsTe, Error)) {
      return Stop(Refusal, Plan.ImagePath + ": " + Error);
    }
    return true;
  }
  uint16_t Subsystem;
  if (!CheckPe32Image(Image, Subsystem, Error) || !CheckMachine(Options, Image, Plan.IsTe, Error)) {
    return Stop(Refusal, Plan.ImagePath + ": " + Error);
  }
  if (Plan.FileType == EFI_FV_FILETYPE_DRIVER && Subsystem != IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
      Subsystem != IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
    return Stop(Refusal,
                Plan.ImagePath + ": subsystem " + std::to_string(Subsystem) + " is not a driver subsystem (11 or 12)");
  }
  return true;
}

// The FFS file: depex, image, UI and version sections, in that order.
bool BuildModuleFile(const FILE_OPTIONS &Options, const FILE_PLAN &Plan, const BYTES &Image, BYTES &File,
                     REFUSAL &Refusal) {
  std::string Error;
  BYTES UiBody, VersionBody;
  if (!EncodeUserInterface(Options.Ui, UiBody, Error) ||
      !EncodeVersion(Plan.BuildNumber, Options.Version, VersionBody, Error)) {
    return Stop(Refusal, Error);
  }
  std::vector<BYTES> Sections(4);
  if (!BuildSection(Plan.DepexType, EncodeDepex(Plan.AllOf), Sections[0], Error) ||
      !BuildSection(Plan.IsTe ? EFI_SECTION_TE : EFI_SECTION_PE32, Image, Sections[1], Error) ||
      !BuildSection(EFI_SECTION_USER_INTERFACE, UiBody, Sections[2], Error) ||
      !BuildSection(EFI_SECTION_VERSION, VersionBody, Sections[3], Error)) {
    return Stop(Refusal, Error);
  }
  std::vector<size_t> Offsets;
  if (!BuildFfsFile(Plan.Name, Plan.FileType, Sections, File, Offsets, Error)) {
    return Stop(Refusal, Error);
  }
  // A PEIM's TE image runs where it lies in flash.
  if (Plan.IsTe && Plan.FileType == EFI_FV_FILETYPE_PEIM &&
      !CheckTeRunsInPlace(Image, Offsets[1] + sizeof(EFI_COMMON_SECTION_HEADER), Error)) {
    return Stop(Refusal, Plan.ImagePath + ": " + Error);
  }
  return true;
}

} // namespace

int PackageFile(const FILE_OPTIONS &Options) {
  FILE_PLAN Plan{};
  REFUSAL Refusal;
  BYTES Image;
  BYTES File;
  if (!PlanFileKind(Options, Plan, Refusal) || !PlanDepexAndVersion(Options, Plan, Refusal) ||
      !ReadModuleImage(Options, Plan, Image, Refusal) || !BuildModuleFile(Options, Plan, Image, File, Refusal)) {
    return Report(Refusal);
  }
  std::string Error;
  if (!WriteFileAtomically(Options.Output, File, Error)) {
    return Refuse(Error);
  }
  ReportWritten(Options.Output, File.size(), Options.Type + " FFS file " + Options.Guid);
  return 0;
}
