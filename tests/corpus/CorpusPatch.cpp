// corpus-patch TABLE SPLICE.aml OPTION BEFORE.aml AFTER.aml
// corpus-patch TABLE OPTION AFTER.aml
// Writes TABLE with the splice's AML body appended (Length and Checksum fixed)
// to BEFORE, and that table as the driver's ReadyToBoot leaves it for the
// option byte OPTION to AFTER, for ACPICA to judge. Without a splice, the
// driver meets TABLE as it is (one that already holds its declaration).
#include <cstdio>
#include <string>
#include <vector>

#include "CorpusTable.h"
#include "DriverRun.h"
#include "FileInput.h"
#include "FileOutput.h"
#include "StrictNumber.h"
#include "ToolExit.h"

namespace {

int Run(int Argc, char **Argv) {
  if (Argc != 6 && Argc != 4) {
    std::fprintf(stderr, "usage: corpus-patch TABLE SPLICE.aml OPTION BEFORE.aml AFTER.aml\n"
                         "       corpus-patch TABLE OPTION AFTER.aml\n");
    return 2;
  }
  const bool Spliced = Argc == 6;
  const std::vector<uint8_t> Table = ReadWholeFileOrThrow(Argv[1]);
  const std::vector<uint8_t> Splice = Spliced ? ReadWholeFileOrThrow(Argv[2]) : Table;
  uint64_t Option = 0;
  std::string Error;
  if (!ParseUnsigned(Argv[Spliced ? 3 : 2], 0xFF, Option, Error)) {
    std::fprintf(stderr, "corpus-patch: OPTION: %s\n", Error.c_str());
    return 2;
  }
  if (Table.size() < corpus::TABLE_HEADER_SIZE || Splice.size() < corpus::TABLE_HEADER_SIZE) {
    std::fprintf(stderr, "corpus-patch: bad input\n");
    return 2;
  }
  const std::vector<uint8_t> Before =
      Spliced ? corpus::Splice(Table, std::vector<uint8_t>(Splice.begin() + corpus::TABLE_HEADER_SIZE, Splice.end()))
              : Table;
  const std::vector<uint8_t> After = corpus::RunDriverOnDsdt(Before, static_cast<uint8_t>(Option));
  if ((Spliced && !WriteFileAtomically(Argv[4], Before, Error)) ||
      !WriteFileAtomically(Argv[Spliced ? 5 : 3], After, Error)) {
    std::fprintf(stderr, "corpus-patch: %s\n", Error.c_str());
    return 2;
  }
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  return RunCatchingExceptions("corpus-patch", [&] { return Run(Argc, Argv); });
}
