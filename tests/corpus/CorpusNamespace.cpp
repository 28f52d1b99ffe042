// corpus-namespace TABLE
// Prints the namespace that the driver's walk fills for a DSDT, one object a
// line: absolute path (four-character segments, as ACPICA prints them), kind,
// argument count (of a Method, an External, or an Alias read as a call) and flags, tab-separated, in the order the walk created them.
// The objects of module-level If, Else and While bodies come from the
// observer's walk, which enters them, flagged "conditional"; every other
// object of that walk must be the driver's, or the tool fails. Exit 0: printed; 1: a walk
// failed, or the two walks disagree (the reason on stderr); 2: bad input.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AmlNodeText.h"
#include "AmlWalk.h"
#include "CorpusManifest.h"
#include "FileInput.h"
#include "ToolExit.h"

namespace {

std::string FlagsText(UINT8 Flags, bool Callable) {
  std::string Text = Callable ? "callable" : "";
  const std::pair<UINT8, const char *> Names[] = {{AML_NODE_CONDITIONAL, "conditional"},
                                                   {AML_NODE_UNSEEN, "unseen"}};
  for (const auto &Name : Names) {
    if ((Flags & Name.first) != 0) {
      Text += (Text.empty() ? "" : ",") + std::string(Name.second);
    }
  }
  return Text.empty() ? "-" : Text;
}

struct ROW {
  std::string Line;
  bool Conditional;
};

/// One walk over Code; the rows of its namespace, root left out. Empty with Problem set when it fails.
/// The driver's walk, or the observer's walk entering module-level blocks.
std::vector<ROW> WalkRows(const std::vector<uint8_t> &Code, bool EnterBlocks, AML_NAMESPACE &Namespace,
                          std::string &Problem) {
  AML_WALK Walk{};
  Walk.Code = Code.data();
  Walk.Size = Code.size();
  Walk.NameSeg = 'U' | 'S' << 8 | 'B' << 16 | 'C' << 24;
  Walk.Namespace = &Namespace;
  Walk.EnterBlocks = EnterBlocks;
  const EFI_STATUS Status = EnterBlocks ? ObserveAmlNamespace(&Walk) : WalkAmlNamespace(&Walk);
  std::vector<ROW> Rows;
  if (Status != EFI_SUCCESS && Status != EFI_BAD_BUFFER_SIZE) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "walk%s: status 0x%llx at code offset 0x%zx", EnterBlocks ? " entering blocks" : "",
                  static_cast<unsigned long long>(Status), static_cast<size_t>(Walk.FailOffset));
    Problem = Text;
    return Rows;
  }
  for (UINT32 Index = 1; Index < Namespace.Count; Index++) {
    const AML_NODE &Node = Namespace.Nodes[Index];
    if (!AmlNamespaceReachable(&Namespace, static_cast<AML_NODE_INDEX>(Index))) {
      continue; // taken over by a Field unit: not in the loader's namespace
    }
    const INTN CallArgs = AmlNamespaceCallArgs(&Namespace, static_cast<AML_NODE_INDEX>(Index), AmlOperandTerm);
    const bool Counted = Node.Kind == AML_NODE_KIND::Method || Node.Kind == AML_NODE_KIND::External || CallArgs >= 0;
    const UINT8 Args = CallArgs >= 0 ? static_cast<UINT8>(CallArgs) : Node.Flags & AML_NODE_ARGS_MASK;
    Rows.push_back({AmlNodePath(Namespace, static_cast<AML_NODE_INDEX>(Index), AML_PATH_FORM::Listing) + "\t" +
                        AmlNodeKindName(Node.Kind) + "\t" +
                        (Counted ? std::to_string(Args) : "-") + "\t" + FlagsText(Node.Flags, CallArgs >= 0),
                    (Node.Flags & AML_NODE_CONDITIONAL) != 0});
  }
  return Rows;
}

int Run(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: corpus-namespace TABLE\n");
    return 2;
  }
  const std::vector<uint8_t> Table = ReadWholeFileOrThrow(Argv[1]);
  if (Table.size() < corpus::TABLE_HEADER_SIZE) {
    std::fprintf(stderr, "corpus-namespace: %s: shorter than a table header\n", Argv[1]);
    return 2;
  }
  const std::vector<uint8_t> Code(Table.begin() + corpus::TABLE_HEADER_SIZE, Table.end());
  std::unique_ptr<AML_NAMESPACE> Namespace(new AML_NAMESPACE);
  std::string Problem;
  const std::vector<ROW> Driver = WalkRows(Code, false, *Namespace, Problem);
  const std::vector<ROW> Blocks = Problem.empty() ? WalkRows(Code, true, *Namespace, Problem) : std::vector<ROW>();
  if (!Problem.empty()) {
    std::fprintf(stderr, "corpus-namespace: %s: %s\n", Argv[1], Problem.c_str());
    return 1;
  }
  std::vector<std::string> Unconditional;
  for (const ROW &Row : Blocks) {
    if (!Row.Conditional) {
      Unconditional.push_back(Row.Line);
    }
  }
  for (size_t Index = 0; Index < Driver.size() || Index < Unconditional.size(); Index++) {
    const std::string Mine = Index < Driver.size() ? Driver[Index].Line : "(none)";
    const std::string Other = Index < Unconditional.size() ? Unconditional[Index] : "(none)";
    if (Mine != Other) {
      std::fprintf(stderr, "corpus-namespace: %s: object %zu: the driver's walk records %s, the walk entering blocks %s\n",
                   Argv[1], Index + 1, Mine.c_str(), Other.c_str());
      return 1;
    }
  }
  for (const ROW &Row : Blocks) {
    std::printf("%s\n", Row.Line.c_str());
  }
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  return RunCatchingExceptions("corpus-namespace", [&] { return Run(Argc, Argv); });
}
