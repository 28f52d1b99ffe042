#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DensestTables.h"

namespace {

constexpr double MEDIAN_TARGET = 3.5; // instructions per DSDT byte
constexpr double MAXIMUM_TARGET = 7.0;
constexpr uint64_t STACK_TARGET = 2048;    // bytes
constexpr uint64_t IMAGE_TARGET = 8192;    // bytes of the image file
constexpr double ADVERSARIAL_BOUND = 64.0; // instructions per DSDT byte, updated or refused

const char *Verdict(bool Met) { return Met ? "PASS" : "OVER"; }

// ok: updated as it must be; kept: left alone as it must be; over: stopped at
// the instruction limit; FAIL: none of these.
const char *ResultWord(const TABLE_RESULT &Row) {
  return Row.OverLimit ? "over" : !Row.Fault.empty() ? "FAIL" : !Row.KeptBecause.empty() ? "kept" : "ok";
}

bool IsDensest(const std::string &Hwid) {
  for (const char *Dense : DENSEST_CORPUS_TABLES) {
    if (Hwid == Dense) {
      return true;
    }
  }
  return false;
}

const std::string &Detail(const TABLE_RESULT &Row) { return Row.Fault.empty() ? Row.KeptBecause : Row.Fault; }

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  size_t Middle = Values.size() / 2;
  return Values.size() % 2 != 0 ? Values[Middle] : (Values[Middle - 1] + Values[Middle]) / 2;
}

} // namespace

void PrintTableHeader() {
  std::printf("%-14s %8s %13s %10s %6s  %s\n", "table", "bytes", "instructions", "instr/byte", "stack", "result");
}

void PrintTableRow(const TABLE_RESULT &Row) {
  std::printf("%-14s %8llu %13llu %10.3f %6llu  %s%s%s\n", Row.Hwid.c_str(),
              static_cast<unsigned long long>(Row.TableBytes), static_cast<unsigned long long>(Row.Instructions),
              Row.InstructionsPerByte(), static_cast<unsigned long long>(Row.StackBytes), ResultWord(Row),
              Detail(Row).empty() ? "" : ": ", Detail(Row).c_str());
  std::fflush(stdout);
}

bool WriteResultsCsv(const std::string &Path, const std::vector<TABLE_RESULT> &Rows) {
  FILE *Out = std::fopen(Path.c_str(), "w");
  if (Out == nullptr) {
    return false;
  }
  std::fprintf(
      Out, "hwid,kind,table_bytes,instructions,instructions_per_byte,stack_bytes,entry_instructions,result,detail\n");
  for (const TABLE_RESULT &Row : Rows) {
    std::string Text = Detail(Row);
    std::replace(Text.begin(), Text.end(), ',', ';'); // one field, without quoting
    std::fprintf(Out, "%s,%s,%llu,%llu,%.4f,%llu,%llu,%s,%s\n", Row.Hwid.c_str(), Row.Kind.c_str(),
                 static_cast<unsigned long long>(Row.TableBytes), static_cast<unsigned long long>(Row.Instructions),
                 Row.InstructionsPerByte(), static_cast<unsigned long long>(Row.StackBytes),
                 static_cast<unsigned long long>(Row.EntryInstructions), ResultWord(Row), Text.c_str());
  }
  return std::fclose(Out) == 0;
}

void PrintSummary(const std::vector<TABLE_RESULT> &Rows, const IMAGE_FIGURES &Image) {
  std::vector<double> PerByte;
  std::vector<double> DensestPerByte;
  const TABLE_RESULT *Worst = nullptr;
  uint64_t Stack = 0;
  size_t Failed = 0;
  for (const TABLE_RESULT &Row : Rows) {
    if (!Row.Fault.empty()) {
      ++Failed;
      continue;
    }
    Stack = std::max(Stack, Row.StackBytes);
    if (!Row.KeptBecause.empty()) {
      continue;
    }
    PerByte.push_back(Row.InstructionsPerByte());
    if (IsDensest(Row.Hwid)) {
      DensestPerByte.push_back(Row.InstructionsPerByte());
    }
    if (Worst == nullptr || Row.InstructionsPerByte() > Worst->InstructionsPerByte()) {
      Worst = &Row;
    }
  }

  std::printf("\n%zu tables run: %zu updated, %zu kept as they must be, %zu failed\n", Rows.size(), PerByte.size(),
              Rows.size() - PerByte.size() - Failed, Failed);
  for (const TABLE_RESULT &Row : Rows) {
    if (!Row.Fault.empty() || !Row.KeptBecause.empty()) {
      std::printf("  %s %s: %s\n", ResultWord(Row), Row.Hwid.c_str(), Detail(Row).c_str());
    }
  }
  std::printf("%s: %llu bytes (SizeOfImage %llu)\n", Image.Name.c_str(),
              static_cast<unsigned long long>(Image.FileBytes), static_cast<unsigned long long>(Image.SizeOfImage));
  if (Worst != nullptr) {
    double MedianPerByte = Median(PerByte);
    std::printf("  instructions/byte, median   %10.3f   target <= %.1f    %s\n", MedianPerByte, MEDIAN_TARGET,
                Verdict(MedianPerByte <= MEDIAN_TARGET));
    std::printf("  instructions/byte, maximum  %10.3f   target <= %.1f    %s  (%s)\n", Worst->InstructionsPerByte(),
                MAXIMUM_TARGET, Verdict(Worst->InstructionsPerByte() <= MAXIMUM_TARGET), Worst->Hwid.c_str());
    if (!DensestPerByte.empty()) {
      std::printf("  ten densest tables: %zu run, instructions/byte median %.3f, maximum %.3f\n", DensestPerByte.size(),
                  Median(DensestPerByte), *std::max_element(DensestPerByte.begin(), DensestPerByte.end()));
    }
    std::printf("  stack, deepest              %10llu B target <= %llu B %s\n", static_cast<unsigned long long>(Stack),
                static_cast<unsigned long long>(STACK_TARGET), Verdict(Stack <= STACK_TARGET));
  } else {
    std::printf("  no table updated: no instruction or stack figures\n");
  }
  std::printf("  image file                  %10llu B target <= %llu B %s\n",
              static_cast<unsigned long long>(Image.FileBytes), static_cast<unsigned long long>(IMAGE_TARGET),
              Verdict(Image.FileBytes <= IMAGE_TARGET));
}

void PrintAdversarialSummary(const std::vector<TABLE_RESULT> &Rows) {
  const TABLE_RESULT *Worst = nullptr;
  size_t Updated = 0, Refused = 0, Over = 0, Failed = 0;
  for (const TABLE_RESULT &Row : Rows) {
    const char *Word = ResultWord(Row);
    Updated += std::strcmp(Word, "ok") == 0;
    Refused += std::strcmp(Word, "kept") == 0;
    Over += Row.OverLimit;
    Failed += std::strcmp(Word, "FAIL") == 0;
    if (std::strcmp(Word, "FAIL") != 0 &&
        (Worst == nullptr || Row.InstructionsPerByte() > Worst->InstructionsPerByte())) {
      Worst = &Row;
    }
  }
  std::printf(
      "\nadversarial set, %zu tables: %zu updated, %zu refused unchanged, %zu stopped at the limit, %zu failed\n",
      Rows.size(), Updated, Refused, Over, Failed);
  if (Worst != nullptr) {
    std::printf("  instructions/byte, maximum  %s%9.3f   bound <= %.0f     %s  (%s)\n", Worst->OverLimit ? ">" : " ",
                Worst->InstructionsPerByte(), ADVERSARIAL_BOUND,
                Verdict(!Worst->OverLimit && Worst->InstructionsPerByte() <= ADVERSARIAL_BOUND), Worst->Hwid.c_str());
  }
}
