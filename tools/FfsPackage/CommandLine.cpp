#include "CommandLine.h"

#include "FfsFile.h"
#include "FfsLayout.h"
#include "FileInput.h"
#include "ToolExit.h"

int Refuse(const std::string &Message) { return ReportRefusal("FfsPackage", Message); }

int RefuseUsage(const std::string &Message) { return ReportUsageError("FfsPackage", Message); }

bool ReadPackagerInput(const std::string &Path, BYTES &Data, std::string &Error) {
  return ReadRegularFile(Path, FFS_MAX_SIZE_24, Data, Error, "the largest FFS file without the large-file header");
}

bool ReadFfsInput(const std::string &Path, BYTES &File, std::string &Error) {
  if (!ReadPackagerInput(Path, File, Error)) {
    return false;
  }
  if (!CheckFfsFile(File, Error)) {
    Error = Path + ": " + Error;
    return false;
  }
  return true;
}
