// The namespace index: nodes in one array, found by parent and name segment
// through chained hashing, so that a lookup costs the same in a table of
// 10 KB as in one of 600 KB.
#include "AmlNamespace.h"

namespace {

constexpr UINT32 SegValue(CONST CHAR8 (&Name)[5]) {
  return static_cast<UINT32>(static_cast<UINT8>(Name[0])) | static_cast<UINT32>(static_cast<UINT8>(Name[1])) << 8 |
         static_cast<UINT32>(static_cast<UINT8>(Name[2])) << 16 | static_cast<UINT32>(static_cast<UINT8>(Name[3])) << 24;
}

struct PREDEFINED_NODE {
  UINT32 Seg;
  AML_NODE_KIND Kind;
  UINT8 Flags;
};

// ACPI 6.5, sections 5.3.1 (root scopes) and 5.7 (predefined objects).
constexpr PREDEFINED_NODE PREDEFINED_NODES[] = {
    {SegValue("_GPE"), AML_NODE_KIND::Scope, 0},
    {SegValue("_PR_"), AML_NODE_KIND::Scope, 0},
    {SegValue("_SB_"), AML_NODE_KIND::Scope, 0},
    {SegValue("_SI_"), AML_NODE_KIND::Scope, 0},
    {SegValue("_TZ_"), AML_NODE_KIND::Scope, 0},
    {SegValue("_GL_"), AML_NODE_KIND::Mutex, 0},
    {SegValue("_OS_"), AML_NODE_KIND::Name, 0},
    {SegValue("_OSI"), AML_NODE_KIND::Method, AML_NODE_CALLABLE | 1},
    {SegValue("_REV"), AML_NODE_KIND::Name, 0},
};

inline UINT32 ChainOf(AML_NODE_INDEX Parent, UINT32 Seg) {
  return ((Seg ^ (static_cast<UINT32>(Parent) * 0x9E3779B1U)) * 0x85EBCA77U) >> (32 - AML_NAMESPACE_HASH_BITS);
}

} // namespace

VOID AmlNamespaceReset(OUT AML_NAMESPACE *Namespace) {
  for (AML_NODE_INDEX &Head : Namespace->Heads) {
    Head = 0;
  }
  Namespace->Nodes[AML_ROOT_NODE] = {0, AML_ROOT_NODE, 0, AML_NODE_KIND::Root, 0};
  Namespace->Count = 1;
  for (const PREDEFINED_NODE &Node : PREDEFINED_NODES) {
    (VOID) AmlNamespaceAdd(Namespace, AML_ROOT_NODE, Node.Seg, Node.Kind, Node.Flags);
  }
}

AML_NODE_INDEX AmlNamespaceChild(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg, UINT8 Hidden) {
  for (AML_NODE_INDEX Index = Namespace->Heads[ChainOf(Parent, Seg)]; Index != 0;) {
    CONST AML_NODE &Node = Namespace->Nodes[Index];
    if (Node.Seg == Seg && Node.Parent == Parent && (Node.Flags & Hidden) == 0) {
      return Index;
    }
    Index = Node.Next;
  }
  return AML_NO_NODE;
}

AML_NODE_INDEX AmlNamespaceAdd(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg,
                               AML_NODE_KIND Kind, UINT8 Flags) {
  if (Namespace->Count == AML_NAMESPACE_MAX_NODES) {
    return AML_NO_NODE;
  }
  AML_NODE_INDEX Index = static_cast<AML_NODE_INDEX>(Namespace->Count++);
  AML_NODE_INDEX &Head = Namespace->Heads[ChainOf(Parent, Seg)];
  Namespace->Nodes[Index] = {Seg, Parent, Head, Kind, Flags};
  Head = Index;
  return Index;
}

VOID AmlNamespaceRemoveLast(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node) {
  CONST AML_NODE &Last = Namespace->Nodes[Node];
  Namespace->Heads[ChainOf(Last.Parent, Last.Seg)] = Last.Next;
  Namespace->Count--;
}

AML_NODE_INDEX AmlNamespaceSearch(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Scope, UINT32 Seg, UINT8 Hidden) {
  for (;;) {
    AML_NODE_INDEX Found = AmlNamespaceChild(Namespace, Scope, Seg, Hidden);
    if (Found != AML_NO_NODE || Scope == AML_ROOT_NODE) {
      return Found;
    }
    Scope = Namespace->Nodes[Scope].Parent;
  }
}
