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

} // namespace

VOID AmlNamespaceReset(OUT AML_NAMESPACE *Namespace, UINTN CodeSize) {
  UINT32 Bits = AML_NAMESPACE_MIN_HASH_BITS;
  while (Bits < AML_NAMESPACE_MAX_HASH_BITS && (CodeSize >> Bits) > AML_NAMESPACE_CODE_BYTES_PER_CHAIN) {
    Bits++;
  }
  Namespace->HashShift = 32 - Bits;
  // Eight bytes a store: the heads are 8-byte aligned and at least 64 of them.
  typedef UINT64 __attribute__((may_alias)) HEAD_WORDS;
  HEAD_WORDS *Words = reinterpret_cast<HEAD_WORDS *>(Namespace->Heads);
  for (UINT32 Word = 0; Word < (1U << Bits) * sizeof(AML_NODE_INDEX) / sizeof(UINT64); Word++) {
    Words[Word] = 0;
  }
  Namespace->Nodes[AML_ROOT_NODE] = {0, AML_ROOT_NODE, 0, AML_NODE_KIND::Root, 0};
  Namespace->Count = 1;
  for (const PREDEFINED_NODE &Node : PREDEFINED_NODES) {
    AML_NODE_INDEX &Head = Namespace->Heads[AmlNamespaceChain(Namespace, AML_ROOT_NODE, Node.Seg)];
    Namespace->Nodes[Namespace->Count] = {Node.Seg, AML_ROOT_NODE, Head, Node.Kind, Node.Flags};
    Head = static_cast<AML_NODE_INDEX>(Namespace->Count++);
  }
}

AML_NODE_INDEX AmlNamespaceChild(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg, UINT8 Hidden) {
  return AmlNamespaceFind(Namespace, AmlNamespaceChain(Namespace, Parent, Seg), Parent, Seg, Hidden);
}

VOID AmlNamespaceRemoveLast(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node) {
  CONST AML_NODE &Last = Namespace->Nodes[Node];
  Namespace->Heads[AmlNamespaceChain(Namespace, Last.Parent, Last.Seg)] = Last.Next;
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
