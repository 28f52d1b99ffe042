#include "CorpusTable.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "ByteSum.h"
#include "IndustryStandard/Acpi.h"
#include "LittleEndian.h"
#include "TeFile.h"

namespace {

constexpr size_t CHECKSUM_OFFSET = offsetof(EFI_ACPI_SDT_HEADER, Checksum);
constexpr size_t LENGTH_OFFSET = offsetof(EFI_ACPI_SDT_HEADER, Length);

// Tables that must come out unchanged, with the appended declaration too.
// Found with iasl -d over every corpus table that holds the four bytes: the
// one whose code declares USBC with Name, at namespace level, ahead of the
// appended declaration (the first declaration counts, and a Package is not
// an integer). And the two whose namespace-level code calls a method of a
// name that two methods share with different argument counts (GMIO with 1
// and with 2 arguments, in OperationRegion offsets): the walk cannot tell
// which one a call means, so it refuses the table. And the two whose
// OperationRegion names the Field unit \_SB.SMBB while a Method (SMBB, 1)
// stands elsewhere: read as a call, the region takes the Field list after it
// as its length, which no operand may be, and the walk refuses the table.
struct KEPT_TABLE {
  const char *Hwid;
  const char *Reason;
};
constexpr KEPT_TABLE KEPT_TABLES[] = {
    {"B8C16A683E5F", "declares \\_SB.PCI0.GPP2.PTXH.RHUB.USBC first, as a Package"},
    {"8A77983183EB", "calls GMIO, declared with 1 and with 2 arguments, in an OperationRegion offset"},
    {"583E85A9B147", "calls GMIO, declared with 1 and with 2 arguments, in an OperationRegion offset"},
    {"5105F6252B34", "\\_SB.SMBB is a Field unit and a Method (SMBB, 1): read as a call, a Field list is a value"},
    {"8C080E23094A", "\\_SB.SMBB is a Field unit and a Method (SMBB, 1): read as a call, a Field list is a value"},
};

void Rebalance(std::vector<uint8_t> &Table) {
  Table[CHECKSUM_OFFSET] = 0;
  Table[CHECKSUM_OFFSET] = static_cast<uint8_t>(-ByteSum(Table.data(), Table.size()));
}

} // namespace

std::string ReadManifest(const std::string &Path, std::vector<CORPUS_ENTRY> &Entries) {
  std::ifstream In(Path);
  if (!In) {
    return "cannot read " + Path;
  }
  std::string Line;
  std::getline(In, Line); // column names
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    CORPUS_ENTRY Entry;
    std::string Sha256;
    if (!(Fields >> Entry.Hwid >> Entry.Bytes >> Sha256 >> Entry.Kind)) {
      return "bad manifest line: " + Line;
    }
    Entries.push_back(Entry);
  }
  return Entries.empty() ? "empty manifest " + Path : std::string();
}

std::string ReadCorpusTable(const std::string &Dir, const CORPUS_ENTRY &Entry, std::vector<uint8_t> &Table) {
  Table = ReadFileBytes(Dir + "/" + Entry.Hwid + ".dat");
  if (Table.size() != Entry.Bytes) {
    return "size differs from the manifest (is the corpus unpacked?)";
  }
  EFI_ACPI_SDT_HEADER Header;
  if (Table.size() < sizeof(Header)) {
    return "shorter than a table header";
  }
  std::memcpy(&Header, Table.data(), sizeof(Header));
  if (Header.Signature != EFI_ACPI_DSDT_SIGNATURE || Header.Length != Table.size() ||
      ByteSum(Table.data(), Table.size()) != 0) {
    return "not a DSDT of its file's length with a balanced checksum";
  }
  return {};
}

std::string KeptBecause(const std::string &Hwid) {
  for (const KEPT_TABLE &Kept : KEPT_TABLES) {
    if (Hwid == Kept.Hwid) {
      return Kept.Reason;
    }
  }
  return {};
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
