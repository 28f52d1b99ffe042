// libFuzzer target: TeImage's PE32 reader and converter on arbitrary bytes.
//
// The input is the PE32 file, copied into a heap block of exactly its size so
// that AddressSanitizer reports any read outside it. What must hold:
//  - refused: the TE output is empty and the reason is given;
//  - converted: the TE file is the 40-byte TE header, the PE32's one section
//    header byte for byte and that section's data byte for byte, nothing
//    else; the header says "VZ", IA32, one section, StrippedSize = the
//    data's file offset - 40, and AddressOfEntryPoint, BaseOfCode, ImageBase
//    and Subsystem each come from its own PE32 field; the entry point lies in
//    the section's data, which lies at its RVA;
//  - the packager takes what the converter writes: CheckTeImage accepts it
//    and CheckTeRunsInPlace accepts it at a 4-byte-aligned place in a file;
//  - the same bytes convert to the same TE file again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ImageCheck.h"
#include "PeImage.h"
#include "StructAt.h"
#include "TeConvert.h"
#include "TeImage.h"

namespace {

void CheckConverted(const std::vector<uint8_t> &Pe, const std::vector<uint8_t> &Te) {
  // The converter read these; they lie inside the PE32 file.
  const uint64_t Coff = uint64_t{ReadStruct<IMAGE_DOS_HEADER>(Pe, 0).e_lfanew} + 4;
  const auto File = ReadStruct<IMAGE_FILE_HEADER>(Pe, Coff);
  const auto Optional = ReadStruct<IMAGE_OPTIONAL_HEADER32>(Pe, Coff + sizeof(File));
  const uint64_t SectionTable = Coff + sizeof(File) + File.SizeOfOptionalHeader;
  const auto Section = ReadStruct<IMAGE_SECTION_HEADER>(Pe, SectionTable);

  FUZZ_CHECK(Te.size() == sizeof(EFI_TE_IMAGE_HEADER) + sizeof(IMAGE_SECTION_HEADER) + Section.SizeOfRawData);
  const auto Header = ReadStruct<EFI_TE_IMAGE_HEADER>(Te, 0);
  FUZZ_CHECK(Header.Signature == EFI_TE_IMAGE_HEADER_SIGNATURE);
  FUZZ_CHECK(Header.Machine == IMAGE_FILE_MACHINE_I386 && File.Machine == IMAGE_FILE_MACHINE_I386);
  FUZZ_CHECK(Header.NumberOfSections == 1 && File.NumberOfSections == 1);
  FUZZ_CHECK(Header.Subsystem == Optional.Subsystem);
  FUZZ_CHECK(Header.AddressOfEntryPoint == Optional.AddressOfEntryPoint);
  FUZZ_CHECK(Header.BaseOfCode == Optional.BaseOfCode);
  FUZZ_CHECK(Header.ImageBase == Optional.ImageBase);
  FUZZ_CHECK(uint64_t{Header.StrippedSize} + sizeof(IMAGE_SECTION_HEADER) == Section.PointerToRawData);
  FUZZ_CHECK(Header.DataDirectory[0].Size == 0 && Header.DataDirectory[1].Size == 0);
  FUZZ_CHECK(std::memcmp(Te.data() + sizeof(Header), Pe.data() + SectionTable, sizeof(Section)) == 0);
  FUZZ_CHECK(uint64_t{Section.PointerToRawData} + Section.SizeOfRawData == Pe.size());
  FUZZ_CHECK(std::memcmp(Te.data() + sizeof(Header) + sizeof(Section), Pe.data() + Section.PointerToRawData,
                         Section.SizeOfRawData) == 0);
  FUZZ_CHECK(Section.VirtualAddress == Section.PointerToRawData);
  FUZZ_CHECK(Header.AddressOfEntryPoint >= Section.VirtualAddress &&
             Header.AddressOfEntryPoint - Section.VirtualAddress < Section.VirtualSize &&
             Section.VirtualSize <= Section.SizeOfRawData);

  std::string Error;
  FUZZ_CHECK(CheckTeImage(Te, Error));
  FUZZ_CHECK(CheckTeRunsInPlace(Te, 0x34, Error));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<uint8_t> Pe(Data, Data + Size);
  std::vector<uint8_t> Te = {0xAA};
  std::string Error;
  if (!ConvertPe32ToTe(Pe, Te, Error)) {
    FUZZ_CHECK(Te.empty());
    FUZZ_CHECK(!Error.empty());
    return 0;
  }
  CheckConverted(Pe, Te);
  std::vector<uint8_t> Again;
  FUZZ_CHECK(ConvertPe32ToTe(Pe, Again, Error) && Again == Te);
  return 0;
}
