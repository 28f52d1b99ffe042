#include "DestinationVolume.h"

#include "GuidText.h"
#include "ImageBase.h"

namespace {

// Why nothing was found: the parts of the image that were not looked into.
std::string NotLookedInto(const std::vector<std::string> &Unopened, const std::vector<FW_VOLUME_REF> &Refs) {
  std::vector<std::string> Parts = Unopened;
  for (const FW_VOLUME_REF &Ref : Refs) {
    if (!Ref.Volume->KnownFormat) {
      Parts.push_back(Ref.Volume->Label + " has the file system " + FormatGuid(Ref.Volume->FileSystem) +
                      ", a volume format this tool does not know");
    }
  }
  return Parts.empty() ? "" : "; not looked into: " + ListText(Parts);
}

// The volumes that qualify: the one of that name, or those that hold the core.
bool FindCandidates(std::vector<FW_VOLUME_REF> &Refs, const std::vector<std::string> &Unopened,
                    const DESTINATION_VOLUME &Destination, std::vector<FW_VOLUME_REF *> &Found, std::string &Error) {
  if (!Destination.NamedGuid.empty()) {
    EFI_GUID Name;
    if (!ParseGuid(Destination.NamedGuid, Name)) {
      Error = std::string(Destination.Option) + " \"" + Destination.NamedGuid + "\" is not a GUID";
      return false;
    }
    for (FW_VOLUME_REF &Ref : Refs) {
      if (Ref.Volume->Named && SameGuid(Ref.Volume->Name, Name)) {
        Found.push_back(&Ref);
      }
    }
    if (Found.empty()) {
      Error = "no volume named " + Destination.NamedGuid + " in the image" + NotLookedInto(Unopened, Refs);
      return false;
    }
    return true;
  }
  for (FW_VOLUME_REF &Ref : Refs) {
    const FW_FILE *Core;
    if (Ref.Volume->KnownFormat && FindLiveFileOfType(*Ref.Volume, Destination.CoreType, Core)) {
      Found.push_back(&Ref);
    }
  }
  if (Found.empty()) {
    Error = std::string("no volume of the image holds a ") + Destination.Phase + " core" +
            NotLookedInto(Unopened, Refs);
    return false;
  }
  return true;
}

}  // namespace

std::string ListText(const std::vector<std::string> &Items) {
  std::string Text;
  for (const std::string &Item : Items) {
    Text += (Text.empty() ? "" : "; ") + Item;
  }
  return Text;
}

bool FindLiveFileOfType(const FW_VOLUME &Volume, uint8_t Type, const FW_FILE *&Found) {
  for (const FW_FILE &File : Volume.Files) {
    if (!File.Deleted && File.Type == Type) {
      Found = &File;
      return true;
    }
  }
  return false;
}

bool FindDestinationVolume(std::vector<FW_VOLUME_REF> &Refs, const std::vector<std::string> &Unopened,
                           DESTINATION_VOLUME &Destination, std::string &Error) {
  std::vector<FW_VOLUME_REF *> Found;
  if (!FindCandidates(Refs, Unopened, Destination, Found, Error)) {
    return false;
  }
  if (Found.size() > 1) {
    std::vector<std::string> Labels;
    for (const FW_VOLUME_REF *Ref : Found) {
      Labels.push_back(Ref->Volume->Label);
    }
    Error = std::to_string(Found.size()) + " volumes qualify as the " + Destination.Phase + " volume (" +
            ListText(Labels) + "): name one with " + Destination.Option;
    return false;
  }
  Destination.Ref = Found[0];
  const FW_VOLUME &Volume = *Destination.Ref->Volume;
  if (!Volume.KnownFormat) {
    Error = Volume.Label + " has the file system " + FormatGuid(Volume.FileSystem) +
            ", a volume format this tool does not know (it writes FFSv2 and FFSv3 volumes of revision 2)";
    return false;
  }
  return true;
}

bool FindCoreMachine(std::vector<FW_VOLUME_REF> &Refs, DESTINATION_VOLUME &Destination, std::string &Error) {
  const FW_FILE *Core;
  std::vector<std::pair<const FW_VOLUME *, const FW_FILE *>> Cores;
  if (FindLiveFileOfType(*Destination.Ref->Volume, Destination.CoreType, Core)) {
    Cores.push_back({Destination.Ref->Volume, Core});
  } else {
    for (const FW_VOLUME_REF &Ref : Refs) {
      if (Ref.Volume->KnownFormat && FindLiveFileOfType(*Ref.Volume, Destination.CoreType, Core)) {
        Cores.push_back({Ref.Volume, Core});
      }
    }
  }
  if (Cores.size() != 1) {
    Error = std::string(Cores.empty() ? "no " : "more than one ") + Destination.Phase +
            " core in the image to match the machine of the files for " + Destination.Ref->Volume->Label;
    return false;
  }
  if (!FileMachine(*Cores[0].first, *Cores[0].second, Destination.CoreMachine)) {
    Error = std::string("the ") + Destination.Phase + " core " + FormatGuid(Cores[0].second->Name) +
            " holds no PE32 or TE image to read its machine from";
    return false;
  }
  return true;
}
