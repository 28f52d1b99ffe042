#include "CommandLine.h"
#include "Commands.h"
#include "FfsFile.h"
#include "FfsLayout.h"
#include "ImageCheck.h"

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
