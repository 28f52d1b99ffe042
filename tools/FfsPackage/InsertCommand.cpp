// "insert": module files put into a platform's firmware image. InsertFiles
// runs the phases in order (read, choose, place, repack and read back) and
// writes the output only when all have held; README.md says what each
// refuses and where each choice is made.
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "DestinationVolume.h"
#include "FfsFile.h"
#include "FileOutput.h"
#include "FirmwareImage.h"
#include "Fit.h"
#include "GuidText.h"
#include "HexText.h"
#include "ImageBase.h"
#include "ImageRepack.h"
#include "PackagerInput.h"
#include "PeImage.h"
#include "PeimRebase.h"
#include "Refusal.h"
#include "StrictNumber.h"
#include "ToolExit.h"
#include "VolumeEdit.h"

namespace {

struct INPUT_FILE {
  std::string Path;
  BYTES Data;
  EFI_GUID Name{};
  bool Peim = false;
  uint16_t Machine = 0;
};

bool ReadInput(const std::string &Path, INPUT_FILE &Input, std::string &Error) {
  Input.Path = Path;
  if (!ReadFfsInput(Path, Input.Data, Error)) {
    return false;
  }
  const auto Header = ReadStruct<EFI_FFS_FILE_HEADER>(Input.Data, 0);
  Input.Name = Header.Name;
  if (Header.Type != EFI_FV_FILETYPE_PEIM && Header.Type != EFI_FV_FILETYPE_DRIVER) {
    Error = Path + ": file type " + FormatHex(Header.Type) + " is neither a PEIM (0x6) nor a DRIVER (0x7)";
    return false;
  }
  Input.Peim = Header.Type == EFI_FV_FILETYPE_PEIM;
  size_t Offset, Size;
  uint64_t Base;
  const uint8_t Type = Input.Peim ? EFI_SECTION_TE : EFI_SECTION_PE32;
  if (!FindFfsSection(Input.Data, Type, Offset, Size) ||
      !ReadImageHeader(Input.Data.data() + Offset, Size, Type, Input.Machine, Base)) {
    Error = Path + (Input.Peim ? ": a PEIM without a TE image, which is what runs in place"
                               : ": a driver without a PE32 image");
    return false;
  }
  return true;
}

bool MachineMatches(const INPUT_FILE &Input, const DESTINATION_VOLUME &Destination, std::string &Error) {
  if (Input.Machine == Destination.CoreMachine || (!Input.Peim && Input.Machine == IMAGE_FILE_MACHINE_EBC)) {
    return true;
  }
  Error = Input.Path + ": its image is " + MachineName(Input.Machine) + ", but the " + Destination.Phase +
          " core of this image is " + MachineName(Destination.CoreMachine) + ", which would skip it";
  return false;
}

bool CheckBootGuard(const FW_IMAGE &Image, std::string &Error) {
  std::vector<FIT_MANIFEST> Manifests;
  if (!ReadBootGuardManifests(Image.Data, Manifests, Error)) {
    return false;
  }
  if (Manifests.empty()) {
    return true;
  }
  std::vector<std::string> Listed;
  for (const FIT_MANIFEST &Manifest : Manifests) {
    Listed.push_back(std::string(Manifest.Type == FIT_TYPE_KEY_MANIFEST ? "Key Manifest" : "Boot Policy Manifest") +
                     " at " + FormatHex(Manifest.Address));
  }
  // Which ranges the Boot Policy Manifest hashes is not in the FIT: the tool
  // cannot tell a volume that is checked from one that is not.
  Error = "the Firmware Interface Table lists Boot Guard manifests (" + ListText(Listed) +
          "): the processor verifies such an image before it runs it, and a changed one may not boot";
  return false;
}

// An x86 processor starts at its reset vector, 16 bytes below 4 GiB: in the
// last bytes of the flash image, inside the volume top file of the volume
// that ends there. An image with an x86 PEI core that does not end so has
// been cut (a volume boundary is a tempting place). A PEI volume given alone,
// its core in it as it is, is a volume to be built into an image, not an
// image, and is not checked.
bool CheckEndsAtResetVector(const FW_IMAGE &Image, std::vector<FW_VOLUME_REF> &Refs, std::string &Error) {
  const FW_VOLUME *CoreVolume = nullptr;
  uint16_t Machine = 0;
  for (const FW_VOLUME_REF &Ref : Refs) {
    const FW_FILE *Core;
    uint16_t CoreMachine;
    if (CoreVolume == nullptr && Ref.Volume->KnownFormat &&
        FindLiveFileOfType(*Ref.Volume, EFI_FV_FILETYPE_PEI_CORE, Core) && FileMachine(*Ref.Volume, *Core, CoreMachine) &&
        (CoreMachine == IMAGE_FILE_MACHINE_I386 || CoreMachine == IMAGE_FILE_MACHINE_AMD64)) {
      CoreVolume = Ref.Volume;
      Machine = CoreMachine;
    }
  }
  if (CoreVolume == nullptr || (Image.Volumes.size() == 1 && CoreVolume == &Image.Volumes[0])) {
    return true;
  }
  const size_t End = Image.Data.size();
  const std::string Why = "where an x86 processor finds its reset vector; its " + MachineName(Machine) +
                          " PEI core runs only from a whole flash image: is the image cut short?";
  const FW_VOLUME &Last = Image.Volumes.back();
  if (Last.Offset + Last.Length != End) {
    Error = "the image's last bytes lie in no firmware volume, " + Why;
    return false;
  }
  const bool TopFileAtEnd = Last.KnownFormat && !Last.Files.empty() &&
                            SameGuid(Last.Files.back().Name, EFI_FFS_VOLUME_TOP_FILE_GUID) &&
                            Last.Files.back().Offset + Last.Files.back().Size == End;
  if (!TopFileAtEnd) {
    Error = "the image ends in " + Last.Label + ", which has no volume top file at its end, " + Why;
    return false;
  }
  return true;
}

// Every --replace names a file of the image and one of the files to insert:
// a mistyped GUID would otherwise leave the old file in place.
bool CheckReplaced(const std::vector<EFI_GUID> &Replace, std::vector<FW_VOLUME_REF> &Refs,
                   const std::vector<INPUT_FILE> &Inputs, std::string &Error) {
  for (const EFI_GUID &Guid : Replace) {
    const bool InImage = std::any_of(Refs.begin(), Refs.end(), [&](const FW_VOLUME_REF &Ref) {
      return std::any_of(Ref.Volume->Files.begin(), Ref.Volume->Files.end(), [&](const FW_FILE &File) {
        return !File.Deleted && File.Type != EFI_FV_FILETYPE_FFS_PAD && SameGuid(File.Name, Guid);
      });
    });
    if (!InImage) {
      Error = "--replace " + FormatGuid(Guid) + ": no volume of the image holds a file of that name";
      return false;
    }
    const bool Given = std::any_of(Inputs.begin(), Inputs.end(),
                                   [&](const INPUT_FILE &Input) { return SameGuid(Input.Name, Guid); });
    if (!Given) {
      Error = "--replace " + FormatGuid(Guid) + ": none of the files to insert has that name";
      return false;
    }
  }
  return true;
}

// Everything one insertion reads, chooses and writes, phase by phase.
struct INSERT_JOB {
  // Read from the command line and the files it names.
  std::vector<EFI_GUID> Replace;
  bool RunAddressGiven = false;
  uint64_t RunAddress = 0;  // where the PEI volume runs: given, or shown by its images
  std::vector<INPUT_FILE> Inputs;
  FW_IMAGE Image;
  std::vector<FW_VOLUME_REF> Refs;  // every volume of Image
  // Chosen: the volume of each phase that has files to take.
  DESTINATION_VOLUME Pei{"PEI", "--pei-volume", EFI_FV_FILETYPE_PEI_CORE, ""};
  DESTINATION_VOLUME Dxe{"DXE", "--dxe-volume", EFI_FV_FILETYPE_DXE_CORE, ""};
  std::vector<DESTINATION_VOLUME *> Destinations;
  // What the command says once the image is written.
  std::vector<std::string> Report;
};

// The options' values, the files to insert and the image, each checked on
// its own. Refusals of the image name it.
bool ReadInsertInputs(const INSERT_OPTIONS &Options, INSERT_JOB &Job, std::string &Error) {
  if (!OutputFolderExists(Options.Output, Error)) {
    return false;
  }
  for (const std::string &Text : Options.Replace) {
    EFI_GUID Guid;
    if (!ParseGuid(Text, Guid)) {
      Error = "--replace \"" + Text + "\" is not a GUID";
      return false;
    }
    Job.Replace.push_back(Guid);
  }
  Job.RunAddressGiven = !Options.PeiRunAddress.empty();
  if (Job.RunAddressGiven && !ParseUnsigned(Options.PeiRunAddress, UINT64_MAX, Job.RunAddress, Error)) {
    Error = "--pei-run-address " + Error;
    return false;
  }
  Job.Inputs.resize(Options.Inputs.size());
  for (size_t Index = 0; Index < Job.Inputs.size(); Index++) {
    if (!ReadInput(Options.Inputs[Index], Job.Inputs[Index], Error)) {
      return false;
    }
    for (size_t Earlier = 0; Earlier < Index; Earlier++) {
      if (SameGuid(Job.Inputs[Earlier].Name, Job.Inputs[Index].Name)) {
        Error = "two input files are named " + FormatGuid(Job.Inputs[Index].Name);
        return false;
      }
    }
  }
  if (!ReadFirmwareImageInput(Options.Image, Job.Image.Data, Error)) {
    return false;
  }
  if (!ParseFirmwareImage(Job.Image, FW_PARSE_LIMITS{}, Error)) {
    Error = Options.Image + ": " + Error;
    return false;
  }
  Job.Refs = ListVolumes(Job.Image);
  if (!CheckEndsAtResetVector(Job.Image, Job.Refs, Error)) {
    Error = Options.Image + ": " + Error;
    return false;
  }
  return CheckReplaced(Job.Replace, Job.Refs, Job.Inputs, Error);
}

// Where the PEI volume runs: as given, or as its images show (a note when
// both are known and differ).
bool FindPeiRunAddress(const INSERT_OPTIONS &Options, INSERT_JOB &Job, std::string &Error) {
  uint64_t Shown;
  std::string Evidence, EvidenceError;
  const FW_VOLUME &Volume = *Job.Pei.Ref->Volume;
  const bool HasEvidence = VolumeRunAddress(Volume, Shown, Evidence, EvidenceError);
  if (!Job.RunAddressGiven && !HasEvidence) {
    Error = Options.Image + ": " + EvidenceError;
    return false;
  }
  if (Job.RunAddressGiven && HasEvidence && Shown != Job.RunAddress) {
    std::fprintf(stderr, "FfsPackage: note: --pei-run-address %s differs from %s, shown by %s\n",
                 FormatHex(Job.RunAddress).c_str(), FormatHex(Shown).c_str(), Evidence.c_str());
  }
  if (!Job.RunAddressGiven) {
    Job.RunAddress = Shown;
    Job.Report.push_back(Volume.Label + " runs at " + FormatHex(Job.RunAddress) + ", as " + Evidence + " shows");
  }
  return true;
}

// The destination of each phase that has files, checked for the files'
// machines and for whether what encloses it can be redone.
bool ChooseDestinations(const INSERT_OPTIONS &Options, INSERT_JOB &Job, std::string &Error) {
  Job.Pei.NamedGuid = Options.PeiVolume;
  Job.Dxe.NamedGuid = Options.DxeVolume;
  for (DESTINATION_VOLUME *Destination : {&Job.Pei, &Job.Dxe}) {
    const bool Wanted = std::any_of(Job.Inputs.begin(), Job.Inputs.end(), [&](const INPUT_FILE &Input) {
      return Input.Peim == (Destination == &Job.Pei);
    });
    if (!Wanted) {
      continue;
    }
    if (!FindDestinationVolume(Job.Refs, Job.Image.Opaque, *Destination, Error) ||
        !FindCoreMachine(Job.Refs, *Destination, Error)) {
      Error = Options.Image + ": " + Error;
      return false;
    }
    Job.Destinations.push_back(Destination);
  }
  for (const INPUT_FILE &Input : Job.Inputs) {
    if (!MachineMatches(Input, Input.Peim ? Job.Pei : Job.Dxe, Error)) {
      return false;
    }
  }
  bool Refused = !CheckBootGuard(Job.Image, Error);
  for (const DESTINATION_VOLUME *Destination : Job.Destinations) {
    Refused = Refused || !CheckRepackable(*Destination->Ref, Error);
  }
  if (Refused) {
    Error = Options.Image + ": " + Error;
    return false;
  }
  return Job.Pei.Ref == nullptr || FindPeiRunAddress(Options, Job, Error);
}

// Each file into its destination, an older file of its name turned into a
// pad file where --replace says so, a PEIM rebased for where it then runs.
bool PlaceInputs(INSERT_JOB &Job, std::string &Error) {
  for (const INPUT_FILE &Input : Job.Inputs) {
    FW_VOLUME &Volume = *(Input.Peim ? Job.Pei : Job.Dxe).Ref->Volume;
    size_t Existing;
    if (FindLiveFile(Volume.Files, Input.Name, Existing)) {
      const bool Replacing = std::any_of(Job.Replace.begin(), Job.Replace.end(),
                                         [&](const EFI_GUID &Guid) { return SameGuid(Guid, Input.Name); });
      if (!Replacing) {
        Error = "file " + FormatGuid(Input.Name) + " is already in " + Volume.Label + "; give --replace " +
                FormatGuid(Input.Name) + " to replace it";
        return false;
      }
      if (!TurnIntoPadFile(Volume, Volume.Files[Existing], Error)) {
        return false;
      }
      Job.Report.push_back("the old file " + FormatGuid(Input.Name) + " became a pad file");
    }
    size_t Placed;
    if (!PlaceFile(Volume, Input.Data, Placed, Error)) {
      Error = Input.Path + ": " + Error;
      return false;
    }
    std::string Line = Input.Path + " placed in " + Volume.Label + " at offset " + FormatHex(Placed - Volume.Offset);
    if (Input.Peim) {
      uint64_t TeAddress;
      if (!RebasePlacedPeim(*Volume.Buffer, Placed, Job.RunAddress + (Placed - Volume.Offset), TeAddress, Error)) {
        return false;
      }
      Line += ", its TE header running at " + FormatHex(TeAddress);
    }
    Job.Report.push_back(Line);
  }
  return true;
}

// What encloses each changed volume redone; then the result must read back,
// with every new file in place.
bool RepackAndReadBack(const INSERT_OPTIONS &Options, INSERT_JOB &Job, std::string &Error) {
  std::vector<FW_VOLUME_REF> Changed;
  for (const DESTINATION_VOLUME *Destination : Job.Destinations) {
    Changed.push_back(*Destination->Ref);
  }
  if (!RepackEnclosures(Changed, Error)) {
    Error = Options.Image + ": " + Error;
    return false;
  }
  FW_IMAGE Check;
  Check.Data = Job.Image.Data;
  if (!ParseFirmwareImage(Check, FW_PARSE_LIMITS{}, Error)) {
    Error = "the changed image does not read back: " + Error;
    return false;
  }
  const std::vector<FW_VOLUME_REF> CheckRefs = ListVolumes(Check);
  for (const INPUT_FILE &Input : Job.Inputs) {
    const bool Present = std::any_of(CheckRefs.begin(), CheckRefs.end(), [&](const FW_VOLUME_REF &Ref) {
      return std::any_of(Ref.Volume->Files.begin(), Ref.Volume->Files.end(), [&](const FW_FILE &File) {
        return !File.Deleted && SameGuid(File.Name, Input.Name);
      });
    });
    if (!Present) {
      Error = "the changed image does not hold " + FormatGuid(Input.Name) + " when read back";
      return false;
    }
  }
  return true;
}

}  // namespace

int InsertFiles(const INSERT_OPTIONS &Options) {
  if (Options.Inputs.empty()) {
    return RefuseUsage("no FFS file given");
  }
  // A refusal leaves the output path as it was, the input among what it may name.
  INSERT_JOB Job;
  std::string Error;
  if (!ReadInsertInputs(Options, Job, Error) || !ChooseDestinations(Options, Job, Error) ||
      !PlaceInputs(Job, Error) || !RepackAndReadBack(Options, Job, Error) ||
      !WriteFileAtomically(Options.Output, Job.Image.Data, Error)) {
    return Refuse(Error);
  }
  for (const std::string &Line : Job.Report) {
    std::printf("%s\n", Line.c_str());
  }
  ReportWritten(Options.Output, Job.Image.Data.size(), "firmware image");
  return 0;
}
