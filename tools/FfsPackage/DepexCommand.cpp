// "depex": the dependency expression of a packaged module file, as the
// section body that an EDK II binary-module INF ships as its .depex file.
// Taken from the file the packager wrote, so both routes carry the same bytes.
#include "Commands.h"
#include "FfsFile.h"
#include "FfsLayout.h"
#include "FileOutput.h"
#include "PackagerInput.h"
#include "Refusal.h"
#include "StructAt.h"
#include "ToolExit.h"

int WriteDepex(const DEPEX_OPTIONS &Options) {
  if (Options.Inputs.size() != 1) {
    return RefuseUsage("give exactly one FFS file");
  }
  const std::string &Path = Options.Inputs[0];
  BYTES File;
  std::string Error;
  if (!ReadFfsInput(Path, File, Error)) {
    return Refuse(Error);
  }
  // The section type follows the file type: a PEIM's is read by the PEI
  // dispatcher, a driver's by the DXE dispatcher.
  const uint8_t FileType = ReadStruct<EFI_FFS_FILE_HEADER>(File, 0).Type;
  uint8_t SectionType;
  if (FileType == EFI_FV_FILETYPE_PEIM) {
    SectionType = EFI_SECTION_PEI_DEPEX;
  } else if (FileType == EFI_FV_FILETYPE_DRIVER) {
    SectionType = EFI_SECTION_DXE_DEPEX;
  } else {
    return Refuse(Path + ": file type " + std::to_string(FileType) + " is neither a PEIM (6) nor a driver (7)");
  }
  size_t BodyOffset, BodySize;
  if (!FindFfsSection(File, SectionType, BodyOffset, BodySize)) {
    return Refuse(Path + ": holds no dependency expression section");
  }
  const BYTES Depex(File.begin() + static_cast<std::ptrdiff_t>(BodyOffset),
                    File.begin() + static_cast<std::ptrdiff_t>(BodyOffset + BodySize));
  if (!WriteFileAtomically(Options.Output, Depex, Error)) {
    return Refuse(Error);
  }
  ReportWritten(Options.Output, Depex.size(), "dependency expression of " + Path);
  return 0;
}
