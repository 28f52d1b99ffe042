// Which volume of a firmware image a module file goes into: the one that
// holds the core of its phase (PEIMs to the PEI core's, drivers to the DXE
// core's), or the one an option names, and the machine of that core, which
// the file's image must match.
#pragma once

#include <string>
#include <vector>

#include "FirmwareImage.h"

// A destination volume together with the machine of the core that
// dispatches its files.
struct DESTINATION_VOLUME {
  const char *Phase;       // "PEI", "DXE"
  const char *Option;      // "--pei-volume": names the volume by its name GUID
  uint8_t CoreType;        // EFI_FV_FILETYPE_PEI_CORE, EFI_FV_FILETYPE_DXE_CORE
  std::string NamedGuid;   // the option's value, or empty
  FW_VOLUME_REF *Ref = nullptr;
  uint16_t CoreMachine = 0;
};

// The first live file of the given type in the volume; false when none.
bool FindLiveFileOfType(const FW_VOLUME &Volume, uint8_t Type, const FW_FILE *&Found);

// Sets Destination.Ref: the volume named by Destination.NamedGuid, or else
// the one volume that holds a live core of Destination.CoreType. Refuses
// when none or more than one qualifies (naming what was not looked into),
// and a volume of a file system other than FFSv2/FFSv3 of revision 2.
bool FindDestinationVolume(std::vector<FW_VOLUME_REF> &Refs, const std::vector<std::string> &Unopened,
                           DESTINATION_VOLUME &Destination, std::string &Error);

// Sets Destination.CoreMachine: the machine of the core in its volume, or
// else of the one core of that type in the image.
bool FindCoreMachine(std::vector<FW_VOLUME_REF> &Refs, DESTINATION_VOLUME &Destination, std::string &Error);

// "A; B; C".
std::string ListText(const std::vector<std::string> &Items);
