// What the benchmark prints and writes: a line and a CSV row per table, and
// the figures against the targets of the driver (median at most 3.5 and no
// table above 7 instructions per DSDT byte, stack at most 2 KiB, image at
// most 8 KiB), the same figures for the ten densest tables, and the
// adversarial set's largest cost per byte against its bound. The targets are
// reported, never enforced. The corpus figures count the tables that the
// driver updated; the stack counts all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TABLE_RESULT {
  std::string Hwid;
  std::string Kind;
  uint64_t TableBytes = 0; // Length of the table as the driver got it
  uint64_t Instructions = 0;
  uint64_t EntryInstructions = 0;
  uint64_t StackBytes = 0;
  std::string Fault;       // empty when the run was verified
  std::string KeptBecause; // set when the driver had to leave the table alone: no search to the end
  bool OverLimit = false;  // stopped at the instruction limit: Instructions is a lower bound

  double InstructionsPerByte() const { return static_cast<double>(Instructions) / static_cast<double>(TableBytes); }
};

struct IMAGE_FIGURES {
  std::string Name;
  uint64_t FileBytes = 0;
  uint64_t SizeOfImage = 0;
};

void PrintTableHeader();
void PrintTableRow(const TABLE_RESULT &Row);
/// Returns false when the file cannot be written.
bool WriteResultsCsv(const std::string &Path, const std::vector<TABLE_RESULT> &Rows);
void PrintSummary(const std::vector<TABLE_RESULT> &Rows, const IMAGE_FIGURES &Image);
/// The adversarial set against its bound: at most 64 instructions per byte,
/// whether the driver updates the table or refuses it.
void PrintAdversarialSummary(const std::vector<TABLE_RESULT> &Rows);
