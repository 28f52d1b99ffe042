#include "PeimRebase.h"

#include "FfsChecksum.h"
#include "FfsFile.h"
#include "GuidText.h"
#include "HexText.h"
#include "ImageCheck.h"
#include "StructAt.h"
#include "TeImage.h"

namespace {

// An IA32 image runs in place below 4 GiB, all of it.
constexpr uint64_t IA32_ADDRESS_SPACE = uint64_t{1} << 32;

}  // namespace

bool RebaseTeImage(uint8_t *Image, size_t ImageSize, uint64_t HeaderAddress, std::string &Error) {
  EFI_TE_IMAGE_HEADER Header;
  if (!ReadStructAt(Image, ImageSize, 0, Header)) {
    Error = "TE image ends inside its header";
    return false;
  }
  if (Header.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC].Size != 0) {
    Error = "TE image has relocations, which rebasing would have to apply";
    return false;
  }
  if (HeaderAddress < TeStrippedAdjust(Header)) {
    Error = "TE header address lies below the image's stripped headers";
    return false;
  }
  if (Header.Machine == IMAGE_FILE_MACHINE_I386 &&
      (HeaderAddress >= IA32_ADDRESS_SPACE || IA32_ADDRESS_SPACE - HeaderAddress < ImageSize)) {
    Error = "the TE image is IA32, and at " + FormatHex(HeaderAddress) + " its " + std::to_string(ImageSize) +
            " bytes would not lie below 4 GiB";
    return false;
  }
  Header.ImageBase = HeaderAddress - TeStrippedAdjust(Header);
  std::memcpy(Image, &Header, sizeof(Header));
  return true;
}

bool RebasePeimFile(BYTES &File, uint64_t TeHeaderAddress, std::string &Error) {
  size_t TeOffset, TeSize;
  if (!FindFfsSection(File, EFI_SECTION_TE, TeOffset, TeSize)) {
    Error = "holds no TE section";
    return false;
  }
  const BYTES Image(File.begin() + static_cast<std::ptrdiff_t>(TeOffset),
                    File.begin() + static_cast<std::ptrdiff_t>(TeOffset + TeSize));
  if (!CheckTeImage(Image, Error) || !CheckTeRunsInPlace(Image, static_cast<size_t>(TeHeaderAddress), Error) ||
      !RebaseTeImage(File.data() + TeOffset, TeSize, TeHeaderAddress, Error)) {
    return false;
  }
  RedoFileChecksums(File, 0, sizeof(EFI_FFS_FILE_HEADER), File.size());
  return true;
}

bool RebasePlacedPeim(BYTES &Buffer, size_t FileOffset, uint64_t FileAddress, uint64_t &TeAddress,
                      std::string &Error) {
  const size_t Size = LoadSize24(ReadStruct<EFI_FFS_FILE_HEADER>(Buffer, FileOffset).Size);
  BYTES File(Buffer.begin() + static_cast<std::ptrdiff_t>(FileOffset),
             Buffer.begin() + static_cast<std::ptrdiff_t>(FileOffset + Size));
  const std::string Name = "PEIM " + FormatGuid(FfsFileName(File));
  size_t TeOffset, TeSize;
  if (!FindFfsSection(File, EFI_SECTION_TE, TeOffset, TeSize)) {
    Error = Name + " holds no TE section to rebase";
    return false;
  }
  TeAddress = FileAddress + TeOffset;
  if (!RebasePeimFile(File, TeAddress, Error)) {
    Error = Name + ": " + Error;
    return false;
  }
  std::memcpy(Buffer.data() + FileOffset, File.data(), File.size());
  return true;
}
