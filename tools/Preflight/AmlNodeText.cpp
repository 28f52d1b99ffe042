#include "AmlNodeText.h"

#include "AmlGrammar.h"

std::string AmlNodePath(const AML_NAMESPACE &Namespace, AML_NODE_INDEX Node, AML_PATH_FORM Form) {
  std::string Path;
  for (UINTN Steps = 0; Node != AML_ROOT_NODE; Steps++) {
    if (Node >= Namespace.Count || Steps == Namespace.Count) {
      return "(no path)";
    }
    const AML_NODE &Entry = Namespace.Nodes[Node];
    std::string Seg;
    for (UINTN Char = 0; Char < AML_NAME_SEG_SIZE; Char++) {
      Seg += static_cast<char>((Entry.Seg >> (8 * Char)) & 0xFF);
    }
    const char Pad = static_cast<char>(AML_NAME_PAD_CHAR);
    while (Form == AML_PATH_FORM::Evaluate && Seg.size() > 1 && Seg.back() == Pad) {
      Seg.pop_back();
    }
    Path = Path.empty() ? Seg : Seg + "." + Path;
    Node = Entry.Parent;
  }
  return "\\" + Path;
}

