#include "VolumeRebase.h"

#include "FirmwareImage.h"
#include "PeimRebase.h"

bool RebaseVolumePeims(BYTES &Volume, uint64_t Base, std::string &Error) {
  FW_IMAGE Image;
  Image.Data.swap(Volume);
  bool Done = ParseFirmwareImage(Image, FW_PARSE_LIMITS{}, Error);
  if (Done && (Image.Volumes.size() != 1 || Image.Volumes[0].Offset != 0)) {
    Error = "the volume does not read back as one volume";
    Done = false;
  }
  for (size_t Index = 0; Done && Index < Image.Volumes[0].Files.size(); Index++) {
    const FW_FILE &File = Image.Volumes[0].Files[Index];
    uint64_t TeAddress;
    if (File.Type == EFI_FV_FILETYPE_PEIM) {
      Done = RebasePlacedPeim(Image.Data, File.Offset, Base + File.Offset, TeAddress, Error);
    }
  }
  Volume.swap(Image.Data);
  return Done;
}
