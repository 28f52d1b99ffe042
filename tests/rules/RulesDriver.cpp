// The driver's search and update on each table named on the command line, in
// one process: for each, one line "<file> marker XX" when the driver takes a
// Name whose data object is the byte constant XX and rewriting it changes that
// one byte only, "<file> none <status>" when it finds none or refuses to
// update what it finds, leaving it as it was, or
// "<file> bad <what>" when the write strays.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "AmlNameObject.h"
#include "IndustryStandard/Acpi.h"

namespace {

constexpr UINT8 BYTE_PREFIX = 0x0A;

void ReportOne(const char *File) {
  std::ifstream In(File, std::ios::binary);
  std::vector<UINT8> Table((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (!In.is_open() || In.bad() || Table.size() < EFI_ACPI_AML_CODE_OFFSET) {
    std::printf("%s bad unreadable\n", File);
    return;
  }
  std::vector<UINT8> Code(Table.begin() + EFI_ACPI_AML_CODE_OFFSET, Table.end());
  AML_OBJECT_INFO Info = {};
  EFI_STATUS Status = FindAmlObject(Code.data(), Code.size(), "USBC", AML_OBJECT_KIND_NAME, &Info);
  if (Status != EFI_SUCCESS) {
    std::printf("%s none 0x%llx\n", File, static_cast<unsigned long long>(Status));
    return;
  }
  UINTN Data = static_cast<UINTN>(Info.DataPtr - Code.data());
  std::vector<UINT8> Written = Code;
  if (Data + 1 >= Code.size() || Code[Data] != BYTE_PREFIX) {
    // A Name that holds no integer (a String, a Package): the update must refuse it, untouched.
    Status = SetAmlNameInteger(Written.data(), Written.size(), "USBC", 0);
    if (Status == EFI_SUCCESS || Written != Code) {
      std::printf("%s bad wrote-data-at-%zu\n", File, static_cast<size_t>(Data));
    } else {
      std::printf("%s none 0x%llx\n", File, static_cast<unsigned long long>(Status));
    }
    return;
  }
  UINT8 Marker = Code[Data + 1];
  Status = SetAmlNameInteger(Written.data(), Written.size(), "USBC", Marker ^ 0xFFu);
  if (Status != EFI_SUCCESS) {
    std::printf("%s bad write-0x%llx\n", File, static_cast<unsigned long long>(Status));
    return;
  }
  for (UINTN Index = 0; Index < Code.size(); ++Index) {
    bool Expected = Index == Data + 1;
    if ((Written[Index] != Code[Index]) != Expected) {
      std::printf("%s bad write-changed-%zu\n", File, static_cast<size_t>(Index));
      return;
    }
  }
  std::printf("%s marker %02X\n", File, Marker);
}

} // namespace

int main(int Argc, char **Argv) {
  for (int Arg = 1; Arg < Argc; ++Arg) {
    ReportOne(Argv[Arg]);
  }
  return 0;
}
