#include "CorpusTable.h"

#include <stdexcept>

#include "ByteSum.h"
#include "IndustryStandard/Acpi.h"
#include "LittleEndian.h"
#include "StructAt.h"

namespace {

constexpr size_t CHECKSUM_OFFSET = offsetof(EFI_ACPI_SDT_HEADER, Checksum);
constexpr size_t LENGTH_OFFSET = offsetof(EFI_ACPI_SDT_HEADER, Length);

// The corpus tables that must come out unchanged although the walk reads
// their code, found with iasl -d over every table that holds the four bytes:
// one declares USBC with Name, at namespace level, ahead of the appended
// declaration (the first declaration counts, and a Package is not an
// integer); two hold a Field unit USBC at the root, so the appended Name
// creates no object (the loader refuses a second object of one name in one
// scope). The tables whose code the walk refuses come from refused.tsv.
constexpr struct {
  const char *Hwid;
  const char *Reason;
} KEPT_TABLES[] = {
    {"B8C16A683E5F", "declares \\_SB.PCI0.GPP2.PTXH.RHUB.USBC first, as a Package"},
    {"0D08FB1C6071", "a Field unit \\USBC holds the name at the root: the appended Name creates nothing"},
    {"F5785B0C6551", "a Field unit \\USBC holds the name at the root: the appended Name creates nothing"},
};

void Rebalance(std::vector<uint8_t> &Table) { BalanceChecksum(Table.data(), Table.size(), CHECKSUM_OFFSET); }

} // namespace

std::string ReadCorpusTable(const std::string &Dir, const corpus::CORPUS_ENTRY &Entry, std::vector<uint8_t> &Table) {
  try {
    Table = corpus::ReadTable(Dir, Entry);
  } catch (const std::runtime_error &Failure) {
    return std::string(Failure.what()) + " (is the corpus unpacked?)";
  }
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
  for (const auto &Kept : KEPT_TABLES) {
    if (Hwid == Kept.Hwid) {
      return Kept.Reason;
    }
  }
  const auto Found = Refused.find(Hwid);
  return Found == Refused.end() ? std::string() : "the walk refuses its code: " + Found->second;
}

BENCH_TABLE AppendUsbcName(const std::vector<uint8_t> &Table, uint8_t Option, const std::string &KeptBecause) {
  BENCH_TABLE Result;
  Result.Input = Table;
  Result.Input.insert(Result.Input.end(), std::begin(USBC_DECLARATION), std::end(USBC_DECLARATION));
  WriteLe32(Result.Input.data(), LENGTH_OFFSET, static_cast<uint32_t>(Result.Input.size()));
  Rebalance(Result.Input);

  Result.OperandOffset = Result.Input.size() - 1;
  Result.Expected = Result.Input;
  Result.KeptBecause = KeptBecause;
  if (KeptBecause.empty()) {
    Result.Expected[Result.OperandOffset] = Option;
    Rebalance(Result.Expected);
  }
  return Result;
}
