// SetupAcpiPatchBench: runs the delivered SetupAcpiPatchDxe.efi's ReadyToBoot
// path in Unicorn over DSDTs of real computers, each with a Name (USBC, 0x5A)
// appended at the end of its code, verifies every run and reports the
// instructions per DSDT byte, the stack depth and the image size.
//
// usage: SetupAcpiPatchBench IMAGE CORPUS_DIR MANIFEST [--tables HWID,...|none]
// [--csv FILE]
//          [--adversarial LIST [--adversarial-csv FILE] [--adversarial-limit N]
//          [--stopped-fails]]
// The tables whose code the driver's walk refuses are read from refused.tsv,
// beside MANIFEST. --adversarial also runs the tables of the list that
// AdversarialTables wrote, each stopped after N instructions per byte
// (default 1000; a stopped run counts as over the bound, not as failed, unless
// --stopped-fails: then a run that the limit stops fails, as a corpus run
// does). Exit 0: every run verified; 1: a run failed; 2: bad arguments or
// input.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "AdversarialRun.h"
#include "BenchPlatform.h"
#include "BenchReport.h"
#include "CorpusTable.h"
#include "DriverRun.h"
#include "DxeImage.h"
#include "OptionParser.h"
#include "RunCheck.h"
#include "StrictNumber.h"
#include "ToolExit.h"

namespace {

struct OPTIONS {
  std::string Image;
  std::string CorpusDir;
  std::string Manifest;
  std::vector<std::string> Tables; // empty: all of the manifest
  bool NoCorpus = false;           // --tables none
  std::string Csv;
  std::string Adversarial; // the list, or empty
  std::string AdversarialCsv;
  uint64_t AdversarialLimit = 1000; // instructions per byte
  bool StoppedFails = false;
};

constexpr uint64_t MAX_LIMIT_PER_BYTE = 1000000;

std::vector<std::string> SplitList(const std::string &List) {
  std::vector<std::string> Items;
  size_t Start = 0;
  while (Start <= List.size()) {
    size_t End = List.find(',', Start);
    End = End == std::string::npos ? List.size() : End;
    if (End > Start) {
      Items.push_back(List.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Items;
}

bool ReadOptions(int Argc, char **Argv, OPTIONS &Options) {
  PARSED_OPTIONS Parsed;
  std::string Error;
  if (!ParseOptions(ArgumentList(Argc, Argv, 1),
                    {{"--tables", OptionSingle},
                     {"--csv", OptionSingle},
                     {"--adversarial", OptionSingle},
                     {"--adversarial-csv", OptionSingle},
                     {"--adversarial-limit", OptionSingle},
                     {"--stopped-fails", OptionFlag}},
                    Parsed, Error) ||
      (HasOption(Parsed, "--adversarial-limit") &&
       !ParseUnsigned(OptionValue(Parsed, "--adversarial-limit"), MAX_LIMIT_PER_BYTE, Options.AdversarialLimit,
                      Error))) {
    std::fprintf(stderr, "%s\n", Error.c_str());
    return false;
  }
  if (Parsed.Positional.size() != 3) {
    return false;
  }
  Options.Image = Parsed.Positional[0];
  Options.CorpusDir = Parsed.Positional[1];
  Options.Manifest = Parsed.Positional[2];
  Options.NoCorpus = OptionValue(Parsed, "--tables") == "none";
  Options.Tables = Options.NoCorpus ? std::vector<std::string>() : SplitList(OptionValue(Parsed, "--tables"));
  Options.Csv = OptionValue(Parsed, "--csv");
  Options.Adversarial = OptionValue(Parsed, "--adversarial");
  Options.AdversarialCsv = OptionValue(Parsed, "--adversarial-csv");
  Options.StoppedFails = HasOption(Parsed, "--stopped-fails");
  if (!Options.Adversarial.empty()) {
    return true;
  }
  // Without the adversarial set: its options mean nothing, and the corpus must run.
  return !Options.NoCorpus && Options.AdversarialCsv.empty() && !HasOption(Parsed, "--adversarial-limit") &&
         !Options.StoppedFails;
}

/// The manifest's entries that Names selects, in the manifest's order.
bool SelectEntries(const std::vector<corpus::CORPUS_ENTRY> &All, const std::vector<std::string> &Names,
                   std::vector<corpus::CORPUS_ENTRY> &Selected) {
  for (const std::string &Name : Names) {
    bool Known = false;
    for (const corpus::CORPUS_ENTRY &Entry : All) {
      Known = Known || Entry.Hwid == Name;
    }
    if (!Known) {
      std::fprintf(stderr, "%s is not in the manifest\n", Name.c_str());
      return false;
    }
  }
  for (const corpus::CORPUS_ENTRY &Entry : All) {
    bool Wanted = Names.empty();
    for (const std::string &Name : Names) {
      Wanted = Wanted || Entry.Hwid == Name;
    }
    if (Wanted) {
      Selected.push_back(Entry);
    }
  }
  return true;
}

/// refused.tsv in the folder of the manifest.
std::string RefusedListBeside(const std::string &Manifest) {
  const size_t Slash = Manifest.find_last_of('/');
  return (Slash == std::string::npos ? std::string() : Manifest.substr(0, Slash + 1)) + "refused.tsv";
}

/// Runs the corpus tables that Options selects; Rows gets a row for each.
/// Returns 2 on bad input, else 0.
int RunCorpus(const OPTIONS &Options, const DXE_IMAGE &Image, std::vector<TABLE_RESULT> &Rows) {
  std::vector<corpus::CORPUS_ENTRY> Entries;
  const std::vector<corpus::CORPUS_ENTRY> Manifest = corpus::ReadManifest(Options.Manifest);
  const std::map<std::string, std::string> Refused = corpus::ReadRefused(RefusedListBeside(Options.Manifest));
  if (Manifest.empty()) {
    std::fprintf(stderr, "empty manifest %s\n", Options.Manifest.c_str());
    return 2;
  }
  if (!SelectEntries(Manifest, Options.Tables, Entries)) {
    return 2;
  }
  std::printf("%s, ReadyToBoot path, %zu tables, each with Name (USBC, 0x%02X) appended as 08 55 53 42 43 0A %02X; "
              "Setup option 0x%02X\n",
              Options.Image.c_str(), Entries.size(), USBC_INITIAL_VALUE, USBC_INITIAL_VALUE, SETUP_OPTION_VALUE);
  PrintTableHeader();
  for (const corpus::CORPUS_ENTRY &Entry : Entries) {
    std::vector<uint8_t> Table;
    const std::string Problem = ReadCorpusTable(Options.CorpusDir, Entry, Table);
    if (!Problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", Entry.Hwid.c_str(), Problem.c_str());
      return 2;
    }
    BENCH_TABLE Bench = AppendUsbcName(Table, SETUP_OPTION_VALUE, KeptBecause(Entry.Hwid, Refused));
    READY_TO_BOOT_RUN Run = RunReadyToBoot(Image, Bench.Input);
    TABLE_RESULT Row;
    Row.Hwid = Entry.Hwid;
    Row.Kind = Entry.Kind;
    Row.TableBytes = Bench.Input.size();
    Row.Instructions = Run.Instructions;
    Row.EntryInstructions = Run.EntryInstructions;
    Row.StackBytes = Run.StackBytes;
    Row.Fault = CheckRun(Run, Bench);
    Row.KeptBecause = Bench.KeptBecause;
    PrintTableRow(Row);
    Rows.push_back(Row);
  }
  return 0;
}

/// Runs every table of the adversarial list. Returns 2 on bad input, else 0.
int RunAdversarial(const OPTIONS &Options, const DXE_IMAGE &Image, std::vector<TABLE_RESULT> &Rows) {
  std::vector<ADVERSARIAL_ENTRY> Entries;
  const std::string Problem = ReadAdversarialList(Options.Adversarial, Entries);
  if (!Problem.empty()) {
    std::fprintf(stderr, "%s\n", Problem.c_str());
    return 2;
  }
  const size_t Slash = Options.Adversarial.find_last_of('/');
  const std::string Dir = Slash == std::string::npos ? "." : Options.Adversarial.substr(0, Slash);
  std::printf("\nadversarial set, %zu tables, each ending with Name (USBC, 0x%02X) at the root; stopped after %llu "
              "instructions per byte\n",
              Entries.size(), USBC_INITIAL_VALUE, static_cast<unsigned long long>(Options.AdversarialLimit));
  PrintTableHeader();
  for (const ADVERSARIAL_ENTRY &Entry : Entries) {
    std::printf("# %s: %s\n", Entry.Name.c_str(), Entry.Description.c_str());
    Rows.push_back(RunAdversarialTable(Image, Dir, Entry, Options.AdversarialLimit));
    PrintTableRow(Rows.back());
  }
  return 0;
}

bool WriteCsv(const std::string &Path, const std::vector<TABLE_RESULT> &Rows) {
  if (Path.empty()) {
    return true;
  }
  if (!WriteResultsCsv(Path, Rows)) {
    std::fprintf(stderr, "cannot write %s\n", Path.c_str());
    return false;
  }
  std::printf("results: %s\n", Path.c_str());
  return true;
}

bool AnyFailed(const std::vector<TABLE_RESULT> &Rows, bool StoppedFails) {
  for (const TABLE_RESULT &Row : Rows) {
    if (!Row.Fault.empty() && (StoppedFails || !Row.OverLimit)) {
      return true;
    }
  }
  return false;
}

int Run(int Argc, char **Argv) {
  OPTIONS Options;
  if (!ReadOptions(Argc, Argv, Options)) {
    std::fprintf(stderr,
                 "usage: %s IMAGE CORPUS_DIR MANIFEST [--tables HWID,...|none] [--csv FILE]\n         [--adversarial "
                 "LIST [--adversarial-csv FILE] [--adversarial-limit N] [--stopped-fails]]\n",
                 Argv[0]);
    return 2;
  }
  DXE_IMAGE Image;
  const std::string Problem = ReadDxeImage(Options.Image, Image);
  if (!Problem.empty()) {
    std::fprintf(stderr, "%s\n", Problem.c_str());
    return 2;
  }
  std::vector<TABLE_RESULT> Corpus;
  std::vector<TABLE_RESULT> Adversarial;
  if ((!Options.NoCorpus && RunCorpus(Options, Image, Corpus) != 0) ||
      (!Options.Adversarial.empty() && RunAdversarial(Options, Image, Adversarial) != 0)) {
    return 2;
  }
  if (!Corpus.empty()) {
    size_t Slash = Options.Image.find_last_of('/');
    IMAGE_FIGURES Figures{Slash == std::string::npos ? Options.Image : Options.Image.substr(Slash + 1),
                          Image.File.size(), Image.SizeOfImage};
    PrintSummary(Corpus, Figures);
  }
  if (!Adversarial.empty()) {
    PrintAdversarialSummary(Adversarial);
  }
  if (!WriteCsv(Options.Csv, Corpus) || !WriteCsv(Options.AdversarialCsv, Adversarial)) {
    return 2;
  }
  return AnyFailed(Corpus, true) || AnyFailed(Adversarial, Options.StoppedFails) ? 1 : 0;
}

} // namespace

int main(int Argc, char **Argv) {
  return RunCatchingExceptions("SetupAcpiPatchBench", [&] { return Run(Argc, Argv); });
}
