// The driver's AML code over the DSDTs of real computers: each table must be
// decoded to its end, must come through ReadyToBoot unchanged (none declares
// an integer Name USBC), and a USBC declaration spliced onto its end must be
// the one place that changes, wherever it creates an object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AmlNameObject.h"
#include "ByteSum.h"
#include "CorpusTable.h"
#include "CorpusUsbc.h"
#include "DriverRun.h"
#include "HexText.h"

namespace {

using corpus::CORPUS_ENTRY;
using corpus::OWN_NON_INTEGER_USBC;
using corpus::OWN_USBC;
using corpus::ROOT_USBC_TAKEN;
using corpus::SPLICE;
using corpus::TABLE_HEADER_SIZE;

// Option bytes tried on every table: ZeroOp/OneOp take the first two only.
constexpr uint8_t OPTIONS[] = {0x00, 0x01, 0x02, 0x5A, 0x7F, 0x80, 0xFE, 0xFF};

const OWN_USBC *OwnUsbc(const CORPUS_ENTRY &Entry) {
  for (const OWN_USBC &Own : OWN_NON_INTEGER_USBC) {
    if (Entry.Hwid == Own.Hwid) {
      return &Own;
    }
  }
  return nullptr;
}

bool RootUsbcTaken(const CORPUS_ENTRY &Entry) {
  return std::find(std::begin(ROOT_USBC_TAKEN), std::end(ROOT_USBC_TAKEN), Entry.Hwid) != std::end(ROOT_USBC_TAKEN);
}

/// Tables whose code the walk refuses, from refused.tsv (with the reason for each).
const std::map<std::string, std::string> &Refused() {
  static const std::map<std::string, std::string> List = corpus::ReadRefused(DSDT_CORPUS_REFUSED);
  return List;
}

bool IsRefused(const CORPUS_ENTRY &Entry) { return Refused().count(Entry.Hwid) != 0; }

const std::vector<CORPUS_ENTRY> &Entries() {
  static const std::vector<CORPUS_ENTRY> List = corpus::ReadManifest(DSDT_CORPUS_MANIFEST);
  return List;
}

const std::vector<SPLICE> &Splices() {
  static const std::vector<SPLICE> List = corpus::ReadSplices(CORPUS_SPLICE_DIR);
  return List;
}

const std::vector<uint8_t> &Table(const CORPUS_ENTRY &Entry) {
  static std::map<std::string, std::vector<uint8_t>> Loaded;
  auto Found = Loaded.find(Entry.Hwid);
  if (Found == Loaded.end()) {
    Found = Loaded.emplace(Entry.Hwid, corpus::ReadTable(DSDT_CORPUS_DIR, Entry)).first;
  }
  return Found->second;
}

/// A heap block of exactly the table's size, so that AddressSanitizer sees an
/// access past its end.
std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t> &Bytes) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Bytes.size()]);
  std::memcpy(Copy.get(), Bytes.data(), Bytes.size());
  return Copy;
}

std::string StatusText(EFI_STATUS Status) {
  static const std::map<EFI_STATUS, const char *> Names = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_ERROR_BIT | 10, "EFI_VOLUME_CORRUPTED (code not decoded)"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES (namespace index full)"},
  };
  auto Found = Names.find(Status);
  std::ostringstream Text;
  Text << (Found != Names.end() ? Found->second : "status") << " (0x" << std::hex << Status << ")";
  return Text.str();
}

/// The first few bytes where After differs from Before, as table offsets.
std::string Differences(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  std::ostringstream Text;
  Text << std::hex;
  unsigned Shown = 0;
  for (size_t Index = 0; Index < Before.size() && Index < After.size() && Shown < 8; Index++) {
    if (Before[Index] != After[Index]) {
      Text << " [0x" << Index << ": " << unsigned(Before[Index]) << " -> " << unsigned(After[Index]) << "]";
      Shown++;
    }
  }
  if (Before.size() != After.size()) {
    Text << " size " << Before.size() << " -> " << After.size();
  }
  return Shown == 0 && Before.size() == After.size() ? " none" : Text.str();
}

std::string OptionText(uint8_t Option) { return FormatHex(Option, 2); }

/// A four-character name that occurs nowhere in the table's bytes.
std::string AbsentName(const std::vector<uint8_t> &Bytes) {
  for (const char *Candidate : {"QZXJ", "ZQJX", "XJQZ", "JXZQ"}) {
    auto At = std::search(Bytes.begin(), Bytes.end(), Candidate, Candidate + 4);
    if (At == Bytes.end()) {
      return Candidate;
    }
  }
  return "";
}

// ---------------------------------------------------------------- one table

class CorpusTable : public testing::TestWithParam<size_t> {
protected:
  const CORPUS_ENTRY &Entry() const { return Entries()[GetParam()]; }
};

std::string TableName(const testing::TestParamInfo<size_t> &Info) { return Entries()[Info.param].Hwid; }

// A search for a name that is nowhere in the table has to walk the whole
// code: it ends with EFI_NOT_FOUND only when every object was decoded.
TEST_P(CorpusTable, WalkDecodesTheCodeToItsEnd) {
  const std::vector<uint8_t> &Bytes = Table(Entry());
  const std::string Name = AbsentName(Bytes);
  ASSERT_FALSE(Name.empty());
  std::unique_ptr<uint8_t[]> Copy = ExactCopy(Bytes);
  AML_OBJECT_INFO Info;
  std::memset(&Info, 0xA5, sizeof(Info));
  const AML_OBJECT_INFO Untouched = Info;

  EFI_STATUS Status = FindAmlObject(Copy.get() + TABLE_HEADER_SIZE, Bytes.size() - TABLE_HEADER_SIZE, Name.c_str(),
                                    AML_OBJECT_KIND_NAME, &Info);
  const EFI_STATUS Expected = IsRefused(Entry()) ? EFI_VOLUME_CORRUPTED : EFI_NOT_FOUND;
  EXPECT_EQ(Status, Expected) << Entry().Hwid << " (" << Entry().Kind << "), " << Name << ": " << StatusText(Status);
  EXPECT_EQ(std::memcmp(&Info, &Untouched, sizeof(Info)), 0) << "Info written on failure";
  EXPECT_EQ(std::memcmp(Copy.get(), Bytes.data(), Bytes.size()), 0) << "the search wrote to the table";
}

// No table declares an integer Name USBC, so no option may change a byte of
// it, whatever else the four characters are part of. Options with the same
// outcome are reported together, one line per outcome.
TEST_P(CorpusTable, NoOptionChangesATableWithoutUsbc) {
  const std::vector<uint8_t> &Bytes = Table(Entry());
  const EFI_STATUS Expected = IsRefused(Entry())           ? EFI_VOLUME_CORRUPTED
                              : OwnUsbc(Entry()) != nullptr ? EFI_INVALID_PARAMETER
                                                            : EFI_NOT_FOUND;
  std::map<std::string, std::string> Outcomes; // what went wrong -> the options it happened with
  for (uint8_t Option : OPTIONS) {
    std::unique_ptr<uint8_t[]> Copy = ExactCopy(Bytes);
    EFI_STATUS Status =
        SetAmlNameInteger(Copy.get() + TABLE_HEADER_SIZE, Bytes.size() - TABLE_HEADER_SIZE, "USBC", Option);
    std::vector<uint8_t> Direct(Copy.get(), Copy.get() + Bytes.size());
    std::vector<uint8_t> After = corpus::RunDriverOnDsdt(Bytes, Option);
    std::string Outcome;
    if (Status != Expected) {
      Outcome += " SetAmlNameInteger gives " + StatusText(Status) + ";";
    }
    if (Direct != Bytes) {
      Outcome += " SetAmlNameInteger changed" + Differences(Bytes, Direct) + ";";
    }
    if (After != Bytes) {
      Outcome += " ReadyToBoot changed" + Differences(Bytes, After) + ";";
    }
    if (!Outcome.empty()) {
      Outcomes[Outcome] += " " + OptionText(Option);
    }
  }
  for (const auto &Outcome : Outcomes) {
    ADD_FAILURE() << Entry().Hwid << " (" << Entry().Kind << "), option" << Outcome.second << ":" << Outcome.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Dsdt, CorpusTable, testing::Range<size_t>(0, Entries().size()), TableName);

// ---------------------------------------------------------------- a table with USBC spliced on

struct SPLICE_CASE {
  size_t Table;
  size_t Splice;
};

class CorpusSplice : public testing::TestWithParam<SPLICE_CASE> {};

std::vector<SPLICE_CASE> SpliceCases() {
  std::vector<SPLICE_CASE> Cases;
  for (size_t Table = 0; Table < Entries().size(); Table++) {
    for (size_t Splice = 0; Splice < Splices().size(); Splice++) {
      Cases.push_back({Table, Splice});
    }
  }
  return Cases;
}

std::string SpliceCaseName(const SPLICE_CASE &Case) {
  return Entries()[Case.Table].Hwid + "_" + Splices()[Case.Splice].Stem;
}
void PrintTo(const SPLICE_CASE &Case, std::ostream *Out) { *Out << SpliceCaseName(Case); }
std::string SpliceName(const testing::TestParamInfo<SPLICE_CASE> &Info) { return SpliceCaseName(Info.param); }

/// The spliced table as a correct update leaves it, or unchanged when the
/// encoding cannot take the option; the Checksum byte is not judged here.
std::vector<uint8_t> ExpectedUpdate(const std::vector<uint8_t> &Spliced, size_t DataOffset, const SPLICE &Splice,
                                    uint8_t Option, bool *Accepted) {
  std::vector<uint8_t> Expected = Spliced;
  *Accepted = Splice.OperandSize != 0 || Option <= 1;
  if (!*Accepted) {
    return Expected;
  }
  if (Splice.OperandSize == 0) {
    Expected[DataOffset] = Option; // ZeroOp or OneOp
  } else {
    for (size_t Index = 0; Index < Splice.OperandSize; Index++) {
      Expected[DataOffset + 1 + Index] = Index == 0 ? Option : 0;
    }
  }
  return Expected;
}

TEST_P(CorpusSplice, OnlyTheSplicedOperandAndTheChecksumChange) {
  const CORPUS_ENTRY &Entry = Entries()[GetParam().Table];
  const SPLICE &Splice = Splices()[GetParam().Splice];
  const std::vector<uint8_t> Spliced = corpus::Splice(Table(Entry), Splice.Body);
  const size_t CodeSize = Spliced.size() - TABLE_HEADER_SIZE;
  const size_t NameOp = Table(Entry).size() + Splice.NameOpOffset();
  const size_t DataOffset = NameOp + 1 + 4;
  const OWN_USBC *Own = OwnUsbc(Entry);
  const bool NotCreated = Splice.Path == "\\USBC" && RootUsbcTaken(Entry);

  {
    std::unique_ptr<uint8_t[]> Copy = ExactCopy(Spliced);
    AML_OBJECT_INFO Info{};
    EFI_STATUS Status = FindAmlObject(Copy.get() + TABLE_HEADER_SIZE, CodeSize, "USBC", AML_OBJECT_KIND_NAME, &Info);
    EXPECT_EQ(Status, IsRefused(Entry) ? EFI_VOLUME_CORRUPTED : NotCreated ? EFI_NOT_FOUND : EFI_SUCCESS)
        << StatusText(Status);
    if (Status == EFI_SUCCESS && Own != nullptr) {
      EXPECT_LT(Info.OpcodePtr - Copy.get(), static_cast<ptrdiff_t>(Table(Entry).size())) << "not the table's own USBC";
      EXPECT_EQ(*Info.DataPtr, Own->DataByte) << "not the table's own USBC: " << Own->Path;
    } else if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Info.OpcodePtr - Copy.get(), static_cast<ptrdiff_t>(NameOp)) << "found another place than the splice";
      EXPECT_EQ(Info.NamePtr, Info.OpcodePtr + 1);
      EXPECT_EQ(Info.DataPtr, Info.OpcodePtr + 5);
    }
  }

  std::map<std::string, std::string> Outcomes; // what went wrong -> the options it happened with
  for (uint8_t Option : OPTIONS) {
    bool Accepted = false;
    std::vector<uint8_t> Expected = Spliced;
    if (Own == nullptr && !IsRefused(Entry) && !NotCreated) {
      Expected = ExpectedUpdate(Spliced, DataOffset, Splice, Option, &Accepted);
    }
    std::string Outcome;

    std::unique_ptr<uint8_t[]> Copy = ExactCopy(Spliced);
    EFI_STATUS Status = SetAmlNameInteger(Copy.get() + TABLE_HEADER_SIZE, CodeSize, "USBC", Option);
    const EFI_STATUS Want = IsRefused(Entry) ? EFI_VOLUME_CORRUPTED
                            : NotCreated     ? EFI_NOT_FOUND
                            : Accepted       ? EFI_SUCCESS
                                             : EFI_INVALID_PARAMETER;
    if (Status != Want) {
      Outcome += " SetAmlNameInteger gives " + StatusText(Status) + ";";
    }
    std::vector<uint8_t> Direct(Copy.get(), Copy.get() + Spliced.size());
    if (Direct != Expected) {
      Outcome += " SetAmlNameInteger: bytes expected -> written" + Differences(Expected, Direct) + ";";
    }

    // Through ReadyToBoot the header's Checksum is rebalanced as well; a
    // refused option leaves every byte, the Checksum among them.
    std::vector<uint8_t> After = corpus::RunDriverOnDsdt(Spliced, Option);
    if (Accepted && After.size() == Expected.size()) {
      Expected[9] = After[9];
    }
    if (After != Expected) {
      Outcome += " ReadyToBoot: bytes expected -> written" + Differences(Expected, After) + ";";
    }
    if (ByteSum(After.data(), After.size()) != 0) {
      Outcome += " the table does not sum to zero after ReadyToBoot;";
    }
    if (!Outcome.empty()) {
      Outcomes[Outcome] += " " + OptionText(Option);
    }
  }
  for (const auto &Outcome : Outcomes) {
    ADD_FAILURE() << Entry.Hwid << " + " << Splice.Stem << ", option" << Outcome.second << ":" << Outcome.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Dsdt, CorpusSplice, testing::ValuesIn(SpliceCases()), SpliceName);

} // namespace
