// Writes the fuzzers' seed inputs from the iasl-compiled DSDT fixtures and
// from the DSDTs of real computers.
// Usage: FuzzSeeds FIXTURE_DIR CORPUS_DIR OUTPUT_DIR
//   OUTPUT_DIR/FuzzAmlNameObject/<stem>-<n>  the fixture's code, name USBC, a value
//   OUTPUT_DIR/FuzzReadyToBoot/<stem>-<n>    the fixture as the DSDT of a table set
//   OUTPUT_DIR/<Fuzzer>/real-<table>-<n>     a real DSDT as it is, and with a
//                                            Name (USBC, ...) appended in the
//                                            root scope or in a new Scope (\_SB)
//   OUTPUT_DIR/FuzzAmlNameObject64K/         the fixtures of up to 64 KiB again, and
//     cut-<table>-<n>                        the real DSDTs cut into pieces of at
//                                            most 4 KiB at the boundaries of whole
//                                            namespace-level terms (every other one
//                                            with a Name (USBC, ...) after it)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AmlNameInput.h"
#include "AmlWalk.h"
#include "ByteSum.h"
#include "FileInput.h"
#include "FileOutput.h"
#include "IndustryStandard/Acpi.h"
#include "LittleEndian.h"
#include "ReadyToBootInput.h"
#include "ToolExit.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t HEADER = EFI_ACPI_AML_CODE_OFFSET;

bool WriteAll(const fs::path &Path, const std::vector<uint8_t> &Bytes) {
  std::string Error;
  if (!WriteFileAtomically(Path.string(), Bytes, Error)) {
    std::fprintf(stderr, "FuzzSeeds: %s\n", Error.c_str());
    return false;
  }
  return true;
}

TableInput Fadt(uint32_t Version, uint16_t Length, uint8_t DsdtSelector, uint8_t XDsdtSelector) {
  TableInput Table;
  Table.Kind = TABLE_KIND_FACP;
  Table.Version = Version;
  Table.Length = Length;
  Table.DsdtSelector = DsdtSelector;
  Table.XDsdtSelector = XDsdtSelector;
  return Table;
}

TableInput Dsdt(const std::vector<uint8_t> &Aml) {
  TableInput Table;
  Table.Kind = TABLE_KIND_DSDT;
  Table.Version = 0x3E;
  Table.Content.assign(Aml.begin() + 8, Aml.end()); // Length follows from the content
  return Table;
}

/// Table sets around one DSDT: the ways a platform's FADT names it.
std::vector<ReadyToBootInput> TableSets(const std::vector<uint8_t> &Aml) {
  std::vector<ReadyToBootInput> Sets;
  ReadyToBootInput Base;
  Base.VariableSize = 1511;
  Base.OptionByte = 1;

  // ACPI 2.0+ FADT naming the installed DSDT through X_DSDT (selector 2: the second table).
  ReadyToBootInput Modern = Base;
  Modern.Installed = {Fadt(0x3E, 276, 0, 2), Dsdt(Aml)};
  Sets.push_back(Modern);

  // ACPI 1.0B FADT whose 32-bit DSDT field names a DSDT below 4 GiB, and a
  // Setup variable that stops right after the option byte.
  ReadyToBootInput Legacy = Base;
  Legacy.VariableSize = 1440;
  Legacy.OptionByte = 0xA5;
  Legacy.Installed = {Fadt(0x02, 116, 1, 0)};
  Legacy.Elsewhere = {Dsdt(Aml)};
  Sets.push_back(Legacy);

  // Two FADTs, GetAcpiTable failing after them, and a TPL_CALLBACK listener.
  ReadyToBootInput Both = Base;
  Both.Flags = READY_TO_BOOT_OBSERVER;
  Both.FailIndex = 3;
  Both.FailStatus = 1;
  Both.Installed = {Fadt(0x02, 116, 1, 0), Dsdt(Aml), Fadt(0x1C, 244, 0, 2)};
  Both.Elsewhere = {Dsdt(Aml)};
  Sets.push_back(Both);

  // The Setup variable one byte short of the option, and one byte too long.
  for (uint16_t Size : {uint16_t{1439}, uint16_t{1512}}) {
    ReadyToBootInput Variable = Modern;
    Variable.VariableSize = Size;
    Sets.push_back(Variable);
  }

  // FADTs one byte too short for the field that their version selects.
  ReadyToBootInput Short = Base;
  Short.Installed = {Fadt(0x02, 43, 1, 0), Fadt(0x3E, 147, 1, 3), Dsdt(Aml)};
  Short.Elsewhere = {Dsdt(Aml)};
  Sets.push_back(Short);
  return Sets;
}

/// Integer encodings of a Name's object, rotated over the tables.
const std::vector<uint8_t> ENCODINGS[] = {
    {0x00}, {0x01}, {0x0A, 0x01}, {0x0B, 0x01, 0x00}, {0x0C, 0x01, 0x00, 0x00, 0x00}, {0x0E, 1, 0, 0, 0, 0, 0, 0, 0}};

/// The table with Code appended, its Length and Checksum made whole again.
std::vector<uint8_t> Appended(const std::vector<uint8_t> &Table, const std::vector<uint8_t> &Code) {
  std::vector<uint8_t> Bytes = Table;
  Bytes.insert(Bytes.end(), Code.begin(), Code.end());
  WriteLe32(Bytes.data(), 4, static_cast<uint32_t>(Bytes.size()));
  BalanceChecksum(Bytes.data(), Bytes.size(), 9);
  return Bytes;
}

std::vector<uint8_t> NameUsbc(const std::vector<uint8_t> &Encoding) {
  std::vector<uint8_t> Code = {0x08, 'U', 'S', 'B', 'C'};
  Code.insert(Code.end(), Encoding.begin(), Encoding.end());
  return Code;
}

/// Scope (\_SB) { Name (USBC, ...) }
std::vector<uint8_t> ScopedNameUsbc(const std::vector<uint8_t> &Encoding) {
  std::vector<uint8_t> Name = NameUsbc(Encoding);
  std::vector<uint8_t> Code = {0x10, static_cast<uint8_t>(1 + 5 + Name.size()), '\\', '_', 'S', 'B', '_'};
  Code.insert(Code.end(), Name.begin(), Name.end());
  return Code;
}

/// Code of at most this many bytes in each piece of a cut table: small enough
/// for the run on inputs of up to 64 KiB to make ten thousand executions a
/// second (pieces of 64 KiB made about 2,000), whose mutations grow them.
constexpr size_t CUT_SIZE = 4 * 1024;
/// The run's largest input of code, for the fixtures among its seeds.
constexpr size_t SMALL_RUN_CODE = 64 * 1024;

/// A namespace-level term as the walk's observer reports it, with the terms of its body.
struct TermSpan {
  size_t Start = 0, End = 0;
  std::vector<TermSpan> Body;
};

struct SpanBuilder {
  TermSpan Root;
  std::vector<TermSpan *> Open{&Root};
};

VOID CollectSpan(VOID *Context, CONST AML_WALK_ITEM *Item) {
  SpanBuilder &Builder = *static_cast<SpanBuilder *>(Context);
  switch (Item->Event) {
  case AML_WALK_EVENT::Object:
  case AML_WALK_EVENT::Abandoned:
  case AML_WALK_EVENT::EnterBody: {
    TermSpan Term;
    Term.Start = Item->Start;
    Term.End = Item->End;
    Builder.Open.back()->Body.push_back(Term);
    if (Item->Event == AML_WALK_EVENT::EnterBody) {
      Builder.Open.push_back(&Builder.Open.back()->Body.back());
    }
    break;
  }
  case AML_WALK_EVENT::LeaveBody:
    Builder.Open.pop_back();
    break;
  default:
    break;
  }
}

/// Runs of whole sibling terms of Terms, each at most CUT_SIZE bytes; a term
/// larger than that is cut the same way inside its body.
void CutTerms(const std::vector<TermSpan> &Terms, std::vector<std::pair<size_t, size_t>> &Pieces) {
  size_t First = 0, Last = 0;
  bool Open = false;
  for (const TermSpan &Term : Terms) {
    if (Open && Term.End - First > CUT_SIZE) {
      Pieces.emplace_back(First, Last);
      Open = false;
    }
    if (Term.End - Term.Start > CUT_SIZE) {
      CutTerms(Term.Body, Pieces);
      continue;
    }
    if (!Open) {
      First = Term.Start;
      Open = true;
    }
    Last = Term.End;
  }
  if (Open) {
    Pieces.emplace_back(First, Last);
  }
}

/// The pieces of Code, cut at the terms that the driver's walk reads; none if it refuses the code.
std::vector<std::pair<size_t, size_t>> CutCode(const std::vector<uint8_t> &Code) {
  static AML_NAMESPACE Namespace;
  SpanBuilder Builder;
  AML_WALK Walk = {};
  Walk.Code = Code.data();
  Walk.Size = Code.size();
  Walk.NameSeg = 0;
  Walk.Namespace = &Namespace;
  Walk.Visit = CollectSpan;
  Walk.VisitContext = &Builder;
  std::vector<std::pair<size_t, size_t>> Pieces;
  if (ObserveAmlNamespace(&Walk) == EFI_SUCCESS) {
    CutTerms(Builder.Root.Body, Pieces);
  }
  return Pieces;
}

/// Seeds of at most CUT_SIZE bytes of code from a real DSDT.
bool WriteCutSeeds(const std::vector<uint8_t> &Table, const std::string &Stem, const fs::path &CutDir,
                   unsigned &Written) {
  std::vector<uint8_t> Code(Table.begin() + HEADER, Table.end());
  const uint8_t Before[2] = {Table[HEADER - 2], Table[HEADER - 1]};
  size_t Index = 0;
  for (const auto &[Start, End] : CutCode(Code)) {
    std::vector<uint8_t> Piece(Code.begin() + static_cast<ptrdiff_t>(Start), Code.begin() + static_cast<ptrdiff_t>(End));
    std::vector<uint8_t> Declaration = NameUsbc(ENCODINGS[Index % std::size(ENCODINGS)]);
    if (Index % 2 == 1 && Piece.size() + Declaration.size() <= CUT_SIZE) {
      Piece.insert(Piece.end(), Declaration.begin(), Declaration.end());
    }
    if (!WriteAll(CutDir / ("cut-" + Stem + "-" + std::to_string(Index)), MakeAmlNameInput("USBC", Index, Before, Piece, Index % 4 == 3 ? AML_NAME_INPUT_NO_SUM : 0))) {
      return false;
    }
    Written++;
    Index++;
  }
  return true;
}

/// Seeds from the real DSDTs: each as it is and with a declaration appended, and cut into pieces.
bool WriteCorpusSeeds(const fs::path &Corpus, const fs::path &AmlDir, const fs::path &BootDir, const fs::path &CutDir,
                      unsigned &Written) {
  std::vector<fs::path> Tables;
  for (const auto &Entry : fs::directory_iterator(Corpus)) {
    Tables.push_back(Entry.path());
  }
  std::sort(Tables.begin(), Tables.end());
  size_t Turn = 0;
  for (const fs::path &Path : Tables) {
    std::vector<uint8_t> Table = ReadWholeFileOrThrow(Path.string());
    if (Table.size() < HEADER) {
      std::fprintf(stderr, "%s: shorter than an ACPI table header\n", Path.c_str());
      return false;
    }
    const std::vector<uint8_t> &Encoding = ENCODINGS[Turn++ % std::size(ENCODINGS)];
    const std::vector<uint8_t> Variants[] = {Table, Appended(Table, NameUsbc(Encoding)),
                                             Appended(Table, ScopedNameUsbc(Encoding))};
    std::string Stem = "real-" + Path.stem().string();
    const uint8_t Before[2] = {Table[HEADER - 2], Table[HEADER - 1]};
    if (!WriteCutSeeds(Table, Path.stem().string(), CutDir, Written)) {
      return false;
    }
    for (size_t Index = 0; Index < std::size(Variants); Index++) {
      const std::vector<uint8_t> &Bytes = Variants[Index];
      std::vector<uint8_t> Code(Bytes.begin() + HEADER, Bytes.end());
      std::string Name = Stem + "-" + std::to_string(Index);
      if (!WriteAll(AmlDir / Name, MakeAmlNameInput("USBC", Index == 0 ? 1 : Turn, Before, Code))) {
        return false;
      }
      Written++;
      if (Bytes.size() <= READY_TO_BOOT_MAX_TABLE) {
        ReadyToBootInput Set = TableSets(Bytes)[0];
        Set.OptionByte = static_cast<uint8_t>(Turn % 3 == 0 ? 0 : Turn % 3 == 1 ? 1 : 0xA5);
        if (!WriteAll(BootDir / Name, SerializeReadyToBootInput(Set))) {
          return false;
        }
        Written++;
      }
    }
  }
  return true;
}

int Run(int Argc, char **Argv) {
  if (Argc != 4) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR CORPUS_DIR OUTPUT_DIR\n", Argv[0]);
    return 2;
  }
  fs::path Fixtures = Argv[1];
  fs::path AmlDir = fs::path(Argv[3]) / "FuzzAmlNameObject";
  fs::path BootDir = fs::path(Argv[3]) / "FuzzReadyToBoot";
  fs::path CutDir = fs::path(Argv[3]) / "FuzzAmlNameObject64K";
  fs::create_directories(AmlDir);
  fs::create_directories(BootDir);
  fs::create_directories(CutDir);

  const uint64_t VALUES[] = {0, 1, 0x1FF, 0x0123456789ABCDEFULL};
  unsigned Written = 0;
  for (const auto &Entry : fs::directory_iterator(Fixtures)) {
    if (Entry.path().extension() != ".aml") {
      continue;
    }
    std::vector<uint8_t> Aml = ReadWholeFileOrThrow(Entry.path().string());
    if (Aml.size() < HEADER) {
      std::fprintf(stderr, "%s: shorter than an ACPI table header\n", Entry.path().c_str());
      return 1;
    }
    std::string Stem = Entry.path().stem().string();
    std::vector<uint8_t> Code(Aml.begin() + HEADER, Aml.end());
    const uint8_t Before[2] = {Aml[HEADER - 2], Aml[HEADER - 1]};
    for (size_t Index = 0; Index < std::size(VALUES); Index++) {
      std::vector<uint8_t> Input =
          MakeAmlNameInput("USBC", VALUES[Index], Before, Code, Index % 2 == 1 ? AML_NAME_INPUT_NO_SUM : 0);
      std::string Name = Stem + "-" + std::to_string(Index);
      if (!WriteAll(AmlDir / Name, Input) || (Code.size() <= SMALL_RUN_CODE && !WriteAll(CutDir / Name, Input))) {
        return 1;
      }
      Written++;
    }
    std::vector<ReadyToBootInput> Sets = TableSets(Aml);
    for (size_t Index = 0; Index < Sets.size(); Index++) {
      if (!WriteAll(BootDir / (Stem + "-" + std::to_string(Index)), SerializeReadyToBootInput(Sets[Index]))) {
        return 1;
      }
      Written++;
    }
  }
  if (Written == 0) {
    std::fprintf(stderr, "no fixtures in %s\n", Fixtures.c_str());
    return 1;
  }
  unsigned FromFixtures = Written;
  if (!WriteCorpusSeeds(Argv[2], AmlDir, BootDir, CutDir, Written)) {
    return 1;
  }
  if (Written == FromFixtures) {
    std::fprintf(stderr, "no tables in %s\n", Argv[2]);
    return 1;
  }
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  return RunCatchingExceptions("FuzzSeeds", [&] { return Run(Argc, Argv); });
}
