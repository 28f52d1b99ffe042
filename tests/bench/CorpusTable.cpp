#include "CorpusTable.h"

#include <stdexcept>

#include "ByteSum.h"
#include "CorpusUsbc.h"
#include "IndustryStandard/Acpi.h"
#include "LittleEndian.h"
#include "StructAt.h"

namespace {

constexpr size_t CHECKSUM_OFFSET = offsetof(EFI_ACPI_SDT_HEADER, Checksum);
constexpr size_t LENGTH_OFFSET = offsetof(EFI_ACPI_SDT_HEADER, Length);

void Rebalance(std::vector<uint8_t> &Table) { BalanceChecksum(Table.data(), Table.size(), CHECKSUM_OFFSET); }

} // namespace

std::string ReadCorpusTable(const std::string &Dir, const corpus::CORPUS_ENTRY &Entry, std::vector<uint8_t> &Table) {
  try {
    Table = corpus::ReadTable(Dir, Entry);
  } catch (const std::runtime_error &Failure) {
    return std::string(Failure.what()) + " (is the corpus unpacked?)";
  }
  return CheckDsdtBytes(Table);
}

std::string CheckDsdtBytes(const std::vector<uint8_t> &Table) {
  EFI_ACPI_SDT_HEADER Header;
  if (!ReadStructAt(Table, 0, Header)) {
    return "shorter than a table header";
  }
  if (Header.Signature != EFI_ACPI_DSDT_SIGNATURE || Header.Length != Table.size() ||
      ByteSum(Table.data(), Table.size()) != 0) {
    return "not a DSDT of its file's length with a balanced checksum";
  }
  return {};
}

std::string KeptBecause(const std::string &Hwid, const std::map<std::string, std::string> &Refused) {
  // Tables that hold USBC in an object of their own: the appended Name is not
  // the first declaration, or creates no object.
  for (const corpus::OWN_USBC &Own : corpus::OWN_NON_INTEGER_USBC) {
    if (Hwid == Own.Hwid) {
      return std::string("declares ") + Own.Path + " first";
    }
  }
  for (const char *Taken : corpus::ROOT_USBC_TAKEN) {
    if (Hwid == Taken) {
      return "a Field unit \\USBC holds the name at the root: the appended Name creates nothing";
    }
  }
  const auto Found = Refused.find(Hwid);
  return Found == Refused.end() ? std::string() : "the walk refuses its code: " + Found->second;
}

BENCH_TABLE UsbcAtEnd(const std::vector<uint8_t> &Table, uint8_t Option, const std::string &KeptBecause) {
  BENCH_TABLE Result;
  Result.Input = Table;
  Result.OperandOffset = Table.size() - 1;
  Result.Expected = Table;
  Result.KeptBecause = KeptBecause;
  if (KeptBecause.empty()) {
    Result.Expected[Result.OperandOffset] = Option;
    Rebalance(Result.Expected);
  }
  return Result;
}

BENCH_TABLE AppendUsbcName(const std::vector<uint8_t> &Table, uint8_t Option, const std::string &KeptBecause) {
  std::vector<uint8_t> Input = Table;
  Input.insert(Input.end(), std::begin(USBC_DECLARATION), std::end(USBC_DECLARATION));
  WriteLe32(Input.data(), LENGTH_OFFSET, static_cast<uint32_t>(Input.size()));
  Rebalance(Input);
  return UsbcAtEnd(Input, Option, KeptBecause);
}
