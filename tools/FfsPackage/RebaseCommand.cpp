#include "Commands.h"
#include "FileOutput.h"
#include "PackagerInput.h"
#include "PeimRebase.h"
#include "Refusal.h"
#include "StrictNumber.h"
#include "ToolExit.h"

int RebaseFile(const REBASE_OPTIONS &Options) {
  const std::string &Output = Options.Output;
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
  if (!RebasePeimFile(File, Address, Error)) {
    return Refuse(Path + ": " + Error);
  }
  if (!WriteFileAtomically(Output, File, Error)) {
    return Refuse(Error);
  }
  ReportWritten(Output, File.size(), Path + " rebased for its TE header at " + Options.Address);
  return 0;
}
