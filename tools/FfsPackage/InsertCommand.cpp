#include <algorithm>
#include <cstdio>

#include "Commands.h"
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

struct TARGET {
  const char *What;       // "PEI", "DXE"
  const char *Option;     // "--pei-volume"
  uint8_t CoreType;
  std::string Guid;       // the option's value, or empty
  FW_VOLUME_REF *Ref = nullptr;
  uint16_t CoreMachine = 0;
};

std::string ListText(const std::vector<std::string> &Items) {
  std::string Text;
  for (const std::string &Item : Items) {
    Text += (Text.empty() ? "" : "; ") + Item;
  }
  return Text;
}

bool LiveFileOfType(const FW_VOLUME &Volume, uint8_t Type, const FW_FILE *&Found) {
  for (const FW_FILE &File : Volume.Files) {
    if (!File.Deleted && File.Type == Type) {
      Found = &File;
      return true;
    }
  }
  return false;
}

// Why nothing was found: the parts of the image that were not looked into.
std::string Unopened(const FW_IMAGE &Image, std::vector<FW_VOLUME_REF> &Refs) {
  std::vector<std::string> Parts = Image.Opaque;
  for (const FW_VOLUME_REF &Ref : Refs) {
    if (!Ref.Volume->KnownFormat) {
      Parts.push_back(Ref.Volume->Label + " has the file system " + FormatGuid(Ref.Volume->FileSystem) +
                      ", a volume format this tool does not know");
    }
  }
  return Parts.empty() ? "" : "; not looked into: " + ListText(Parts);
}

bool FindTarget(FW_IMAGE &Image, std::vector<FW_VOLUME_REF> &Refs, TARGET &Target, std::string &Error) {
  std::vector<FW_VOLUME_REF *> Found;
  if (!Target.Guid.empty()) {
    EFI_GUID Name;
    if (!ParseGuid(Target.Guid, Name)) {
      Error = std::string(Target.Option) + " \"" + Target.Guid + "\" is not a GUID";
      return false;
    }
    for (FW_VOLUME_REF &Ref : Refs) {
      if (Ref.Volume->Named && SameGuid(Ref.Volume->Name, Name)) {
        Found.push_back(&Ref);
      }
    }
    if (Found.empty()) {
      Error = "no volume named " + Target.Guid + " in the image" + Unopened(Image, Refs);
      return false;
    }
  } else {
    for (FW_VOLUME_REF &Ref : Refs) {
      const FW_FILE *Core;
      if (Ref.Volume->KnownFormat && LiveFileOfType(*Ref.Volume, Target.CoreType, Core)) {
        Found.push_back(&Ref);
      }
    }
    if (Found.empty()) {
      Error = std::string("no volume of the image holds a ") + Target.What + " core" + Unopened(Image, Refs);
      return false;
    }
  }
  if (Found.size() > 1) {
    std::vector<std::string> Labels;
    for (const FW_VOLUME_REF *Ref : Found) {
      Labels.push_back(Ref->Volume->Label);
    }
    Error = std::to_string(Found.size()) + " volumes qualify as the " + Target.What + " volume (" +
            ListText(Labels) + "): name one with " + Target.Option;
    return false;
  }
  Target.Ref = Found[0];
  if (!Target.Ref->Volume->KnownFormat) {
    Error = Target.Ref->Volume->Label + " has the file system " + FormatGuid(Target.Ref->Volume->FileSystem) +
            ", a volume format this tool does not know (it writes FFSv2 and FFSv3 volumes of revision 2)";
    return false;
  }
  return true;
}

// The machine of the core that dispatches the files of Target: the one in
// its volume, or else the one core of that kind in the image.
bool FindCoreMachine(std::vector<FW_VOLUME_REF> &Refs, TARGET &Target, std::string &Error) {
  const FW_FILE *Core;
  std::vector<std::pair<const FW_VOLUME *, const FW_FILE *>> Cores;
  if (LiveFileOfType(*Target.Ref->Volume, Target.CoreType, Core)) {
    Cores.push_back({Target.Ref->Volume, Core});
  } else {
    for (const FW_VOLUME_REF &Ref : Refs) {
      if (Ref.Volume->KnownFormat && LiveFileOfType(*Ref.Volume, Target.CoreType, Core)) {
        Cores.push_back({Ref.Volume, Core});
      }
    }
  }
  if (Cores.size() != 1) {
    Error = std::string(Cores.empty() ? "no " : "more than one ") + Target.What +
            " core in the image to match the machine of the files for " + Target.Ref->Volume->Label;
    return false;
  }
  if (!FileMachine(*Cores[0].first, *Cores[0].second, Target.CoreMachine)) {
    Error = std::string("the ") + Target.What + " core " + FormatGuid(Cores[0].second->Name) +
            " holds no PE32 or TE image to read its machine from";
    return false;
  }
  return true;
}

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

bool MachineMatches(const INPUT_FILE &Input, const TARGET &Target, std::string &Error) {
  if (Input.Machine == Target.CoreMachine || (!Input.Peim && Input.Machine == IMAGE_FILE_MACHINE_EBC)) {
    return true;
  }
  Error = Input.Path + ": its image is " + MachineName(Input.Machine) + ", but the " + Target.What +
          " core of this image is " + MachineName(Target.CoreMachine) + ", which would skip it";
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
        LiveFileOfType(*Ref.Volume, EFI_FV_FILETYPE_PEI_CORE, Core) && FileMachine(*Ref.Volume, *Core, CoreMachine) &&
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

}  // namespace

int InsertFiles(const INSERT_OPTIONS &Options) {
  // A refusal leaves the output path as it was, the input among what it may name.
  auto Refused = [](const std::string &Message) { return Refuse(Message); };
  if (Options.Output.empty()) {
    return RefuseUsage("missing --output");
  }
  if (Options.Image.empty()) {
    return RefuseUsage("missing --image");
  }
  if (Options.Inputs.empty()) {
    return RefuseUsage("no FFS file given");
  }
  std::string Error;
  if (!OutputFolderExists(Options.Output, Error)) {
    return Refused(Error);
  }
  std::vector<EFI_GUID> Replace;
  for (const std::string &Text : Options.Replace) {
    EFI_GUID Guid;
    if (!ParseGuid(Text, Guid)) {
      return Refused("--replace \"" + Text + "\" is not a GUID");
    }
    Replace.push_back(Guid);
  }
  uint64_t RunAddress = 0;
  const bool RunAddressGiven = !Options.PeiRunAddress.empty();
  if (RunAddressGiven && !ParseUnsigned(Options.PeiRunAddress, UINT64_MAX, RunAddress, Error)) {
    return Refused("--pei-run-address " + Error);
  }

  std::vector<INPUT_FILE> Inputs(Options.Inputs.size());
  for (size_t Index = 0; Index < Inputs.size(); Index++) {
    if (!ReadInput(Options.Inputs[Index], Inputs[Index], Error)) {
      return Refused(Error);
    }
    for (size_t Earlier = 0; Earlier < Index; Earlier++) {
      if (SameGuid(Inputs[Earlier].Name, Inputs[Index].Name)) {
        return Refused("two input files are named " + FormatGuid(Inputs[Index].Name));
      }
    }
  }

  FW_IMAGE Image;
  if (!ReadFirmwareImageInput(Options.Image, Image.Data, Error)) {
    return Refused(Error);
  }
  if (!ParseFirmwareImage(Image, FW_PARSE_LIMITS{}, Error)) {
    return Refused(Options.Image + ": " + Error);
  }
  std::vector<FW_VOLUME_REF> Refs = ListVolumes(Image);
  if (!CheckEndsAtResetVector(Image, Refs, Error)) {
    return Refused(Options.Image + ": " + Error);
  }
  if (!CheckReplaced(Replace, Refs, Inputs, Error)) {
    return Refused(Error);
  }
  TARGET Pei{"PEI", "--pei-volume", EFI_FV_FILETYPE_PEI_CORE, Options.PeiVolume};
  TARGET Dxe{"DXE", "--dxe-volume", EFI_FV_FILETYPE_DXE_CORE, Options.DxeVolume};
  std::vector<TARGET *> Targets;
  for (TARGET *Target : {&Pei, &Dxe}) {
    const bool Wanted = std::any_of(Inputs.begin(), Inputs.end(), [&](const INPUT_FILE &Input) {
      return Input.Peim == (Target == &Pei);
    });
    if (!Wanted) {
      continue;
    }
    if (!FindTarget(Image, Refs, *Target, Error) || !FindCoreMachine(Refs, *Target, Error)) {
      return Refused(Options.Image + ": " + Error);
    }
    Targets.push_back(Target);
  }
  for (const INPUT_FILE &Input : Inputs) {
    if (!MachineMatches(Input, Input.Peim ? Pei : Dxe, Error)) {
      return Refused(Error);
    }
  }
  if (!CheckBootGuard(Image, Error)) {
    return Refused(Options.Image + ": " + Error);
  }
  for (const TARGET *Target : Targets) {
    if (!CheckRepackable(*Target->Ref, Error)) {
      return Refused(Options.Image + ": " + Error);
    }
  }

  // Where the PEI volume runs: as given, or as its images show.
  std::vector<std::string> Report;
  if (Pei.Ref != nullptr) {
    uint64_t Shown;
    std::string Evidence, EvidenceError;
    const bool HasEvidence = VolumeRunAddress(*Pei.Ref->Volume, Shown, Evidence, EvidenceError);
    if (!RunAddressGiven && !HasEvidence) {
      return Refused(Options.Image + ": " + EvidenceError);
    }
    if (RunAddressGiven && HasEvidence && Shown != RunAddress) {
      std::fprintf(stderr, "FfsPackage: note: --pei-run-address %s differs from %s, shown by %s\n",
                   FormatHex(RunAddress).c_str(), FormatHex(Shown).c_str(), Evidence.c_str());
    }
    if (!RunAddressGiven) {
      RunAddress = Shown;
      Report.push_back(Pei.Ref->Volume->Label + " runs at " + FormatHex(RunAddress) + ", as " + Evidence +
                       " shows");
    }
  }

  for (const INPUT_FILE &Input : Inputs) {
    FW_VOLUME &Volume = *(Input.Peim ? Pei : Dxe).Ref->Volume;
    std::vector<FILE_SLOT> Slots;
    size_t FreeStart, Existing;
    if (!ScanVolume(Volume, Slots, FreeStart, Error)) {
      return Refused(Error);
    }
    if (FindLiveFile(Slots, Input.Name, Existing)) {
      const bool Replacing = std::any_of(Replace.begin(), Replace.end(),
                                         [&](const EFI_GUID &Guid) { return SameGuid(Guid, Input.Name); });
      if (!Replacing) {
        return Refused("file " + FormatGuid(Input.Name) + " is already in " + Volume.Label + "; give --replace " +
                       FormatGuid(Input.Name) + " to replace it");
      }
      if (!ErasePaddedFile(Volume, Slots[Existing], Error)) {
        return Refused(Error);
      }
      Report.push_back("the old file " + FormatGuid(Input.Name) + " became a pad file");
    }
    size_t Placed;
    if (!PlaceFile(Volume, Input.Data, Placed, Error)) {
      return Refused(Input.Path + ": " + Error);
    }
    std::string Line = Input.Path + " placed in " + Volume.Label + " at offset " + FormatHex(Placed - Volume.Offset);
    if (Input.Peim) {
      uint64_t TeAddress;
      if (!RebasePlacedPeim(*Volume.Buffer, Placed, RunAddress + (Placed - Volume.Offset), TeAddress, Error)) {
        return Refused(Error);
      }
      Line += ", its TE header running at " + FormatHex(TeAddress);
    }
    Report.push_back(Line);
  }

  std::vector<FW_VOLUME_REF> Changed;
  for (const TARGET *Target : Targets) {
    Changed.push_back(*Target->Ref);
  }
  if (!RepackEnclosures(Changed, Error)) {
    return Refused(Options.Image + ": " + Error);
  }

  // The result must read back, with every new file in place.
  FW_IMAGE Check;
  Check.Data = Image.Data;
  if (!ParseFirmwareImage(Check, FW_PARSE_LIMITS{}, Error)) {
    return Refused("the changed image does not read back: " + Error);
  }
  std::vector<FW_VOLUME_REF> CheckRefs = ListVolumes(Check);
  for (const INPUT_FILE &Input : Inputs) {
    const bool Present = std::any_of(CheckRefs.begin(), CheckRefs.end(), [&](const FW_VOLUME_REF &Ref) {
      return std::any_of(Ref.Volume->Files.begin(), Ref.Volume->Files.end(), [&](const FW_FILE &File) {
        return !File.Deleted && SameGuid(File.Name, Input.Name);
      });
    });
    if (!Present) {
      return Refused("the changed image does not hold " + FormatGuid(Input.Name) + " when read back");
    }
  }
  if (!WriteFileAtomically(Options.Output, Image.Data, Error)) {
    return Refused(Error);
  }
  for (const std::string &Line : Report) {
    std::printf("%s\n", Line.c_str());
  }
  ReportWritten(Options.Output, Image.Data.size(), "firmware image");
  return 0;
}
