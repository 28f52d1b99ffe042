#include "Commands.h"
#include "FfsFile.h"
#include "FfsVolume.h"
#include "FileOutput.h"
#include "PackagerInput.h"
#include "Refusal.h"
#include "StrictNumber.h"
#include "ToolExit.h"
#include "VolumeRebase.h"

int PackageVolume(const VOLUME_OPTIONS &Options) {
  const std::string &Output = Options.Output;
  uint64_t BlockSize;
  std::string Error;
  if (!ParseUnsigned(Options.BlockSize, UINT32_MAX, BlockSize, Error)) {
    return Refuse("--block-size " + Error);
  }
  if (Options.Inputs.empty()) {
    return RefuseUsage("no FFS file given");
  }
  std::vector<BYTES> Files;
  for (const std::string &Path : Options.Inputs) {
    BYTES File;
    if (!ReadFfsInput(Path, File, Error)) {
      return Refuse(Error);
    }
    Files.push_back(File);
  }
  uint64_t Base = 0;
  if (!Options.Base.empty() && !ParseUnsigned(Options.Base, UINT32_MAX, Base, Error)) {
    return Refuse("--base " + Error); // a PEI volume runs below 4 GiB
  }
  BYTES Volume;
  if (!BuildVolume(Files, static_cast<uint32_t>(BlockSize), Volume, Error) ||
      (!Options.Base.empty() && !RebaseVolumePeims(Volume, Base, Error)) || !WriteFileAtomically(Output, Volume, Error)) {
    return Refuse(Error);
  }
  ReportWritten(Output, Volume.size(), "FFSv2 volume of " + std::to_string(Files.size()) + " file(s)" +
                                           (Options.Base.empty() ? "" : " running at " + Options.Base));
  return 0;
}
