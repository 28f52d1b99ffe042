#include "FfsVolume.h"

#include "FfsFile.h"
#include "FfsLayout.h"
#include "GuidText.h"

namespace {

constexpr uint8_t ERASED_BYTE = 0xFF;
constexpr uint32_t MIN_BLOCK_SIZE = 512;
// The largest FFS file written here is below 16 MiB: a larger block would
// only add erased padding, up to gigabytes of it.
constexpr uint32_t MAX_BLOCK_SIZE = 16 * 1024 * 1024;

// Read-enabled, memory-mapped flash that erases to ones, on which a set bit
// stays set until the block is erased (sticky write), aligned like its files.
constexpr uint32_t VOLUME_ATTRIBUTES = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_STICKY_WRITE |
                                       EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8;

}  // namespace

bool BuildVolume(const std::vector<BYTES> &Files, uint32_t BlockSize, BYTES &Volume, std::string &Error) {
  if (BlockSize < MIN_BLOCK_SIZE || BlockSize > MAX_BLOCK_SIZE || (BlockSize & (BlockSize - 1)) != 0) {
    Error = "block size " + std::to_string(BlockSize) + " is not a power of two from 512 bytes to 16 MiB";
    return false;
  }
  for (size_t Index = 0; Index < Files.size(); Index++) {
    std::string FileError;
    if (!CheckFfsFile(Files[Index], FileError)) {
      Error = "input file " + std::to_string(Index + 1) + ": " + FileError;
      return false;
    }
    for (size_t Earlier = 0; Earlier < Index; Earlier++) {
      if (SameGuid(FfsFileName(Files[Earlier]), FfsFileName(Files[Index]))) {
        Error = "two input files are named " + FormatGuid(FfsFileName(Files[Index]));
        return false;
      }
    }
  }

  BYTES Body(sizeof(FFS_VOLUME_HEADER), 0);
  for (const BYTES &File : Files) {
    Body.resize(AlignUp(Body.size(), FFS_FILE_ALIGNMENT), ERASED_BYTE);
    Body.insert(Body.end(), File.begin(), File.end());
  }
  Body.resize(AlignUp(Body.size(), BlockSize), ERASED_BYTE);
  if (Body.size() / BlockSize > UINT32_MAX) {
    Error = "volume too large for its block map";
    return false;
  }

  FFS_VOLUME_HEADER Header{};
  Header.Fixed.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  Header.Fixed.FvLength = Body.size();
  Header.Fixed.Signature = EFI_FVH_SIGNATURE;
  Header.Fixed.Attributes = VOLUME_ATTRIBUTES;
  Header.Fixed.HeaderLength = sizeof(FFS_VOLUME_HEADER);
  Header.Fixed.ExtHeaderOffset = 0;
  Header.Fixed.Revision = EFI_FVH_REVISION;
  Header.BlockMap[0].NumBlocks = static_cast<uint32_t>(Body.size() / BlockSize);
  Header.BlockMap[0].Length = BlockSize;
  // The 16-bit words of the header sum to zero.
  Header.Fixed.Checksum =
      static_cast<uint16_t>(-WordSum16(reinterpret_cast<const uint8_t *>(&Header), sizeof(Header)));
  std::memcpy(Body.data(), &Header, sizeof(Header));
  Volume = Body;
  return true;
}
