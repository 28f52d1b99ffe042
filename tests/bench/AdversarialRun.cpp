#include "AdversarialRun.h"

#include <algorithm>
#include <fstream>

#include "BenchPlatform.h"
#include "CorpusTable.h"
#include "DriverRun.h"
#include "FileInput.h"
#include "RunCheck.h"

namespace {

constexpr uint64_t MAX_TABLE_BYTES = 16 << 20;

std::string ReadTable(const std::string &Path, std::vector<uint8_t> &Table) {
  std::string Error;
  if (!ReadRegularFile(Path, MAX_TABLE_BYTES, Table, Error)) {
    return Error;
  }
  Error = CheckDsdtBytes(Table);
  if (Error.empty() &&
      (Table.size() < sizeof(USBC_DECLARATION) ||
       !std::equal(std::begin(USBC_DECLARATION), std::end(USBC_DECLARATION), Table.end() - sizeof(USBC_DECLARATION)))) {
    Error = "its code does not end with the Name (USBC) declaration";
  }
  return Error.empty() ? Error : Path + ": " + Error;
}

} // namespace

std::string ReadAdversarialList(const std::string &List, std::vector<ADVERSARIAL_ENTRY> &Entries) {
  std::ifstream In(List);
  std::string Line;
  if (!In || !std::getline(In, Line)) {
    return "cannot read " + List;
  }
  while (std::getline(In, Line)) {
    const size_t Tab = Line.find('\t');
    const size_t LastTab = Line.rfind('\t');
    if (Tab == 0 || Tab == std::string::npos) {
      return List + ": a line without a name and a description";
    }
    Entries.push_back({Line.substr(0, Tab), Line.substr(LastTab + 1)});
  }
  return Entries.empty() ? List + " lists no table" : std::string();
}

TABLE_RESULT RunAdversarialTable(const DXE_IMAGE &Image, const std::string &Dir, const ADVERSARIAL_ENTRY &Entry,
                                 uint64_t InstructionsPerByte) {
  TABLE_RESULT Row;
  Row.Hwid = Entry.Name;
  Row.Kind = "adversarial";
  std::vector<uint8_t> Table;
  Row.Fault = ReadTable(Dir + "/" + Entry.Name + ".dat", Table);
  if (!Row.Fault.empty()) {
    return Row;
  }
  const BENCH_TABLE Updated = UsbcAtEnd(Table, SETUP_OPTION_VALUE, "");
  const BENCH_TABLE Refused = UsbcAtEnd(Table, SETUP_OPTION_VALUE, "refused, the table left unchanged");
  const READY_TO_BOOT_RUN Run = RunReadyToBoot(Image, Table, InstructionsPerByte);
  Row.TableBytes = Table.size();
  Row.Instructions = Run.Instructions;
  Row.EntryInstructions = Run.EntryInstructions;
  Row.StackBytes = Run.StackBytes;
  Row.OverLimit = Run.LimitReached;
  if (Run.LimitReached) {
    Row.Fault = "stopped at the limit of " + std::to_string(InstructionsPerByte) + " instructions per byte";
    return Row;
  }
  const std::string AsUpdated = CheckRun(Run, Updated);
  if (AsUpdated.empty()) {
    return Row;
  }
  const std::string AsRefused = CheckRun(Run, Refused);
  if (AsRefused.empty()) {
    Row.KeptBecause = Refused.KeptBecause;
    return Row;
  }
  Row.Fault = Run.Dsdt == Table ? AsRefused : AsUpdated;
  return Row;
}
