#include "PackagerInput.h"

#include "FfsFile.h"
#include "FfsLayout.h"
#include "FileInput.h"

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

bool ReadFirmwareImageInput(const std::string &Path, BYTES &Image, std::string &Error) {
  return ReadRegularFile(Path, FIRMWARE_IMAGE_MAX_SIZE, Image, Error,
                         "the largest flash part that a firmware image fills");
}
