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
    if (Entry.Seg == 0) {
      Seg = "(past the root)"; // no name segment is zero: the walk's scope of a path past the root
    } else {
      for (UINTN Char = 0; Char < AML_NAME_SEG_SIZE; Char++) {
        Seg += static_cast<char>((Entry.Seg >> (8 * Char)) & 0xFF);
      }
      const char Pad = static_cast<char>(AML_NAME_PAD_CHAR);
      while (Form == AML_PATH_FORM::Evaluate && Seg.size() > 1 && Seg.back() == Pad) {
        Seg.pop_back();
      }
    }
    Path = Path.empty() ? Seg : Seg + "." + Path;
    Node = Entry.Parent;
  }
  return "\\" + Path;
}

const char *AmlNodeKindName(AML_NODE_KIND Kind) {
  switch (Kind) {
  case AML_NODE_KIND::Root: return "Root";
  case AML_NODE_KIND::Scope: return "Scope";
  case AML_NODE_KIND::Unresolved: return "Unresolved";
  case AML_NODE_KIND::Device: return "Device";
  case AML_NODE_KIND::Processor: return "Processor";
  case AML_NODE_KIND::PowerResource: return "PowerResource";
  case AML_NODE_KIND::ThermalZone: return "ThermalZone";
  case AML_NODE_KIND::Name: return "Name";
  case AML_NODE_KIND::Method: return "Method";
  case AML_NODE_KIND::External: return "External";
  case AML_NODE_KIND::Alias: return "Alias";
  case AML_NODE_KIND::OperationRegion: return "OperationRegion";
  case AML_NODE_KIND::FieldUnit: return "FieldUnit";
  case AML_NODE_KIND::BufferField: return "BufferField";
  case AML_NODE_KIND::Mutex: return "Mutex";
  case AML_NODE_KIND::Event: return "Event";
  case AML_NODE_KIND::DataRegion: return "DataRegion";
  }
  return "?";
}
