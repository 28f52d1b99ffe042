#include "CommandLine.h"
#include "Commands.h"
#include "FfsFile.h"
#include "FfsLayout.h"
#include "FileOutput.h"
#include "ImageCheck.h"
#include "StrictNumber.h"
#include "ToolExit.h"

int RebaseFile(const REBASE_OPTIONS &Options) {
  const std::string &Output = Options.Output;
  if (Output.empty()) {
    return RefuseUsage("missing --output");
  }
  uint64_t Address;
  std::string Error;
  if (!ParseUnsigned(Options.Address, UINT64_MAX, Address, Error)) {
    return Refuse("--te-header-address " + Error);
  }
  if (Options.Inputs.size() != 1) {
    return RefuseUsage("give exactly one FFS file");
  }
  const std::string &Path = Options.Inputs[0];
  BYTES File;
  if (!ReadFfsInput(Path, File, Error)) {
    return Refuse(Error);
  }
  size_t TeOffset, TeSize;
  if (!FindFfsSection(File, EFI_SECTION_TE, TeOffset, TeSize)) {
    return Refuse(Path + ": holds no TE section");
  }
  const BYTES Image(File.begin() + static_cast<std::ptrdiff_t>(TeOffset),
                    File.begin() + static_cast<std::ptrdiff_t>(TeOffset + TeSize));
  if (!CheckTeImage(Image, Error) || !CheckTeRunsInPlace(Image, Address, Error) ||
      !RebaseTeImage(File.data() + TeOffset, TeSize, Address, Error)) {
    return Refuse(Path + ": " + Error);
  }
  UpdateFfsDataChecksum(File);
  if (!WriteFileAtomically(Output, File, Error)) {
    return Refuse(Error);
  }
  ReportWritten(Output, File.size(), Path + " rebased for its TE header at " + Options.Address);
  return 0;
}
