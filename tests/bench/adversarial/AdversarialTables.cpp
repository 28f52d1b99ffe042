// AdversarialTables OUTDIR
// Writes the benchmark's adversarial DSDTs, OUTDIR/NAME.dat, and their list,
// OUTDIR/adversarial.tsv: name; the objects the loader creates, the nine that
// ACPI predefines included; the terms it refuses with an error and loads on
// after; description. The
// names are chosen for the hash chains of each table's own code size, which
// the names do not change: a second build of a table with the size of the
// first must come out the same size. Exit 0: written; 1: a shape did not
// settle or could not be written; 2: bad arguments.
#include <cstdio>
#include <string>

#include "AdversarialShapes.h"
#include "FileOutput.h"
#include "IndustryStandard/Acpi.h"
#include "ToolExit.h"

namespace {

constexpr int SIZE_ROUNDS = 4;

bool BuildSettled(const ADVERSARIAL_SHAPE &Shape, NAME_CHOOSER &Chooser, AML_BYTES &Code) {
  size_t CodeSize = 0;
  for (int Round = 0; Round < SIZE_ROUNDS; ++Round) {
    ResetChooser(Chooser, CodeSize);
    Code = Shape.Build(Chooser);
    if (Code.size() == CodeSize) {
      return true;
    }
    CodeSize = Code.size();
  }
  return false;
}

int Run(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", Argv[0]);
    return 2;
  }
  const std::string Dir = Argv[1];
  std::string List = "name\tobjects\tskipped\tdescription\n";
  NAME_CHOOSER Chooser;
  std::string Error;
  for (const ADVERSARIAL_SHAPE &Shape : ADVERSARIAL_SHAPES) {
    AML_BYTES Code;
    if (!BuildSettled(Shape, Chooser, Code)) {
      std::fprintf(stderr, "%s: its size does not settle\n", Shape.Name);
      return 1;
    }
    const AML_BYTES Table = DsdtOf(Code, "ADVERSAR");
    if (!WriteFileAtomically(Dir + "/" + Shape.Name + ".dat", Table, Error)) {
      std::fprintf(stderr, "%s\n", Error.c_str());
      return 1;
    }
    List += std::string(Shape.Name) + "\t" + std::to_string(Chooser.NextNode - 1) + "\t" +
            std::to_string(Chooser.SkippedTerms) + "\t" + Shape.Description + "\n";
  }
  if (!WriteFileAtomically(Dir + "/adversarial.tsv", AML_BYTES(List.begin(), List.end()), Error)) {
    std::fprintf(stderr, "%s\n", Error.c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  return RunCatchingExceptions("AdversarialTables", [&] { return Run(Argc, Argv); });
}
