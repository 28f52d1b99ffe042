// AmlNodePath, which the pre-flight report, the corpus judge and these tests
// print nodes with, on a namespace index built by hand: both spellings of a
// segment, the root, and an index whose
// parents lead nowhere.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AmlNodeText.h"

namespace {

UINT32 Seg(const char (&Chars)[5]) {
  UINT32 Value = 0;
  for (int Index = 3; Index >= 0; Index--) {
    Value = Value << 8 | static_cast<UINT8>(Chars[Index]);
  }
  return Value;
}

/// An index of the root and the given nodes, in order; node N's parent is Parents[N - 1].
struct INDEX {
  std::unique_ptr<AML_NAMESPACE> Namespace = std::make_unique<AML_NAMESPACE>();
  AML_NODE_INDEX Add(UINT32 Name, AML_NODE_INDEX Parent) {
    AML_NODE &Node = Namespace->Nodes[Namespace->Count];
    Node.Seg = Name;
    Node.Parent = Parent;
    Node.Kind = AML_NODE_KIND::Device;
    return static_cast<AML_NODE_INDEX>(Namespace->Count++);
  }
  INDEX() {
    Namespace->Count = 1; // the root, its own parent
    Namespace->Nodes[AML_ROOT_NODE].Parent = AML_ROOT_NODE;
    Namespace->Nodes[AML_ROOT_NODE].Kind = AML_NODE_KIND::Root;
  }
};

TEST(AmlNodePath, SpellsEachSegmentAsAcpiexecTakesOrListsIt) {
  INDEX Index;
  const AML_NODE_INDEX Sb = Index.Add(Seg("_SB_"), AML_ROOT_NODE);
  const AML_NODE_INDEX Pci = Index.Add(Seg("PCI0"), Sb);
  const AML_NODE_INDEX Xhc = Index.Add(Seg("XHC_"), Pci);
  const AML_NODE_INDEX Usbc = Index.Add(Seg("USBC"), Xhc);
  const AML_NODE_INDEX Blank = Index.Add(Seg("____"), AML_ROOT_NODE);
  struct {
    AML_NODE_INDEX Node;
    const char *Evaluate, *Listing;
  } const CASES[] = {
      {AML_ROOT_NODE, "\\", "\\"},
      {Sb, "\\_SB", "\\_SB_"},
      {Usbc, "\\_SB.PCI0.XHC.USBC", "\\_SB_.PCI0.XHC_.USBC"},
      {Blank, "\\_", "\\____"}, // one underscore stays: a segment is never empty
  };
  for (const auto &Case : CASES) {
    EXPECT_EQ(AmlNodePath(*Index.Namespace, Case.Node), Case.Evaluate);
    EXPECT_EQ(AmlNodePath(*Index.Namespace, Case.Node, AML_PATH_FORM::Listing), Case.Listing);
  }
}

TEST(AmlNodePath, NamesNoPathWhereTheParentsDoNotReachTheRoot) {
  INDEX Index;
  const AML_NODE_INDEX First = Index.Add(Seg("LOOP"), AML_ROOT_NODE);
  const AML_NODE_INDEX Second = Index.Add(Seg("BACK"), First);
  Index.Namespace->Nodes[First].Parent = Second; // a cycle that never meets the root
  const AML_NODE_INDEX Stray = Index.Add(Seg("STRY"), static_cast<AML_NODE_INDEX>(Index.Namespace->Count + 5));
  EXPECT_EQ(AmlNodePath(*Index.Namespace, Second), "(no path)");
  EXPECT_EQ(AmlNodePath(*Index.Namespace, Stray), "(no path)");
  EXPECT_EQ(AmlNodePath(*Index.Namespace, static_cast<AML_NODE_INDEX>(Index.Namespace->Count)), "(no path)");
}

} // namespace
