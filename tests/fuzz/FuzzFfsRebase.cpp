// libFuzzer target: the packager's FFS file and TE image checks and the
// integrator's rebase, on arbitrary bytes.
//
// Input: the TE header address (8 bytes, little-endian), then the FFS file,
// which is copied into a heap block of exactly its size, as is the TE image
// taken out of it. What must hold:
//  - a file CheckFfsFile refuses comes with a reason; a file it accepts has
//    its TE section body (when FindFfsSection finds one) inside the file;
//  - when the checks pass and the rebase succeeds, the file still passes
//    CheckFfsFile, and the only bytes that changed are the TE header's
//    ImageBase and the file's data checksum; ImageBase + StrippedSize - 40
//    is the address; an IA32 image lies wholly below 4 GiB there; rebasing
//    the result to the same address changes nothing;
//  - a refused rebase leaves the image as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FfsFile.h"
#include "FfsLayout.h"
#include "FuzzCheck.h"
#include "PeimRebase.h"
#include "LittleEndian.h"
#include "TeImage.h"

namespace {

constexpr size_t ADDRESS_BYTES = 8;
constexpr size_t FILE_CHECKSUM_OFFSET = offsetof(EFI_FFS_FILE_HEADER, FileChecksum);

void CheckRebased(const BYTES &File, const BYTES &Rebased, size_t TeOffset, uint64_t Address) {
  std::string Error;
  FUZZ_CHECK(CheckFfsFile(Rebased, Error));
  FUZZ_CHECK(Rebased.size() == File.size());
  const size_t BaseStart = TeOffset + offsetof(EFI_TE_IMAGE_HEADER, ImageBase);
  for (size_t Index = 0; Index < File.size(); Index++) {
    const bool MayChange =
        Index == FILE_CHECKSUM_OFFSET || (Index >= BaseStart && Index < BaseStart + sizeof(uint64_t));
    FUZZ_CHECK(MayChange || Rebased[Index] == File[Index]);
  }
  const auto Header = ReadStruct<EFI_TE_IMAGE_HEADER>(Rebased, TeOffset);
  FUZZ_CHECK(Header.ImageBase + Header.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER) == Address);
  size_t Offset, Size;
  FUZZ_CHECK(FindFfsSection(Rebased, EFI_SECTION_TE, Offset, Size) && Offset == TeOffset);
  if (Header.Machine == IMAGE_FILE_MACHINE_I386) {
    FUZZ_CHECK(Address < (uint64_t{1} << 32) && (uint64_t{1} << 32) - Address >= Size);
  }
  BYTES Twice = Rebased;
  FUZZ_CHECK(RebasePeimFile(Twice, Address, Error));
  FUZZ_CHECK(Twice == Rebased);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < ADDRESS_BYTES) {
    return 0;
  }
  const uint64_t Address = ReadLe64(Data, 0);
  const BYTES File(Data + ADDRESS_BYTES, Data + Size);
  std::string Error;
  if (!CheckFfsFile(File, Error)) {
    FUZZ_CHECK(!Error.empty());
    return 0;
  }
  size_t TeOffset, TeSize;
  if (!FindFfsSection(File, EFI_SECTION_TE, TeOffset, TeSize)) {
    return 0;
  }
  FUZZ_CHECK(TeOffset <= File.size() && TeSize <= File.size() - TeOffset);
  BYTES Rebased = File;
  if (!RebasePeimFile(Rebased, Address, Error)) {
    FUZZ_CHECK(!Error.empty() && Rebased == File);
    return 0;
  }
  CheckRebased(File, Rebased, TeOffset, Address);
  return 0;
}
