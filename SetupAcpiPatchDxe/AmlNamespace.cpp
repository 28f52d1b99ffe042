// The namespace index: nodes in one array, found by parent and name segment
// through chained hashing, so that a lookup costs the same in a table of
// 10 KB as in one of 600 KB; and the loader's rules over it (AmlNamespace.h).
#include "AmlNamespace.h"

namespace {

constexpr UINT32 SegValue(CONST CHAR8 (&Name)[5]) {
  return static_cast<UINT32>(static_cast<UINT8>(Name[0])) | static_cast<UINT32>(static_cast<UINT8>(Name[1])) << 8 |
         static_cast<UINT32>(static_cast<UINT8>(Name[2])) << 16 | static_cast<UINT32>(static_cast<UINT8>(Name[3])) << 24;
}

struct __attribute__((packed)) PREDEFINED_NODE {
  UINT32 Seg;
  AML_NODE_KIND Kind;
  UINT8 Flags;
};

// ACPI 6.5, sections 5.3.1 (root scopes) and 5.7 (predefined objects).
constexpr PREDEFINED_NODE PREDEFINED_NODES[] = {
    {SegValue("_GPE"), AML_NODE_KIND::Predefined, 0}, {SegValue("_PR_"), AML_NODE_KIND::Predefined, 0},
    {SegValue("_SB_"), AML_NODE_KIND::Predefined, 0}, {SegValue("_SI_"), AML_NODE_KIND::Predefined, 0},
    {SegValue("_TZ_"), AML_NODE_KIND::Predefined, 0}, {SegValue("_GL_"), AML_NODE_KIND::Mutex, 0},
    {SegValue("_OS_"), AML_NODE_KIND::Name, 0},       {SegValue("_OSI"), AML_NODE_KIND::Method, 1 | AML_NODE_SEALED},
    {SegValue("_REV"), AML_NODE_KIND::Name, 0},
};

/// One unit of work; FALSE once the table has used up what it may ask.
inline BOOLEAN Step(CONST AML_NAMESPACE *Namespace) {
  if (Namespace->Steps == 0) {
    return false;
  }
  Namespace->Steps--;
  return true;
}

/// An Alias stands for its object in the prefix of a path.
AML_NODE_INDEX ThroughAliases(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node) {
  for (UINT32 Hop = 0; Hop < AML_NAMESPACE_MAX_ALIAS_HOPS && Node != AML_NO_NODE &&
                       Namespace->Nodes[Node].Kind == AML_NODE_KIND::Alias;
       Hop++) {
    Node = Namespace->Nodes[Node].Target;
  }
  return Node;
}

/// The node a path starts from: the root, or the current scope and up one
/// scope per caret; AML_NO_NODE past the root.
AML_NODE_INDEX PathStart(CONST AML_NAMESPACE *Namespace, CONST AML_NAME_PATH &Path, AML_NODE_INDEX Scope) {
  if (Path.Root) {
    return AML_ROOT_NODE;
  }
  for (UINT32 Caret = 0; Caret < Path.Carets; Caret++) {
    if (Scope == AML_ROOT_NODE) {
      return AML_NO_NODE;
    }
    Scope = Namespace->Nodes[Scope].Parent;
  }
  return Scope;
}

/// Adds Seg of Kind and Flags to Parent, after the last node of that name on
/// its chain (After), so that chains run oldest first among nodes of a name.
inline __attribute__((always_inline)) AML_NODE_INDEX Add(AML_NAMESPACE *Namespace, UINT32 Chain, AML_NODE_INDEX After, AML_NODE_INDEX Parent, UINT32 Seg,
                   AML_NODE_KIND Kind, UINT8 Flags) {
  if (Namespace->Count == AML_NAMESPACE_MAX_NODES) {
    return AML_NO_NODE;
  }
  AML_NODE_INDEX Index = static_cast<AML_NODE_INDEX>(Namespace->Count++);
  AML_NODE_INDEX &Link = After == AML_NO_NODE ? Namespace->Heads[Chain] : Namespace->Nodes[After].Next;
  Namespace->Nodes[Index] = {Seg, Parent, Link, Kind, Flags, AML_NO_NODE};
  Link = Index;
  return Index;
}

/// The flags of an object created in Parent by code at View: what stands in
/// an uncertain scope, or is made by uncertain code, is uncertain too. An
/// Unseen node itself is not flagged: as a scope it is there for everyone.
/// What is made inside a node taken over no name reaches.
inline __attribute__((always_inline)) UINT8 NewFlags(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, AML_VIEW View) {
  CONST AML_NODE &Scope = Namespace->Nodes[Parent];
  return static_cast<UINT8>(((View.Flags | Scope.Flags) & AML_NODE_UNCERTAIN) |
                            (Scope.Kind == AML_NODE_KIND::Unseen ? AML_NODE_UNSEEN : 0) |
                            (Scope.Flags & AML_NODE_GONE));
}

/// The child Seg of Parent as seen with Hidden, or AML_NO_NODE; Last: the last
/// node of that name on the chain, hidden or not.
inline __attribute__((always_inline)) AML_NODE_INDEX Find(CONST AML_NAMESPACE *Namespace, UINT32 Chain, AML_NODE_INDEX Parent, UINT32 Seg, UINT8 Hidden,
                    AML_NODE_INDEX &Last) {
  Last = AML_NO_NODE;
  for (AML_NODE_INDEX Index = Namespace->Heads[Chain]; Index != 0;) {
    if (!Step(Namespace)) {
      return AML_NO_NODE;
    }
    CONST AML_NODE &Node = Namespace->Nodes[Index];
    if (Node.Seg == Seg && Node.Parent == Parent) {
      if ((Node.Flags & Hidden) == 0) {
        return Index;
      }
      Last = Index;
    }
    Index = Node.Next;
  }
  return AML_NO_NODE;
}

/// AmlNamespaceCreate. A Field unit whose name is taken takes the name over:
/// the node that held it is gone, and the unit is a new node after it.
inline __attribute__((always_inline)) AML_CREATED Create(AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg,
                                                         AML_NODE_KIND Kind, AML_VIEW View, AML_NODE_INDEX &Node) {
  UINT32 Chain = AmlNamespaceChain(Namespace, Parent, Seg);
  UINT8 Hidden = AmlNamespaceHidden(View.Flags);
  for (;;) {
    AML_NODE_INDEX Last;
    Node = Find(Namespace, Chain, Parent, Seg, Hidden, Last);
    if (Node == AML_NO_NODE) {
      Node = Add(Namespace, Chain, Last, Parent, Seg, Kind, NewFlags(Namespace, Parent, View));
      return Node == AML_NO_NODE ? AML_CREATED::Full : AML_CREATED::New;
    }
    // A scope named before anything the walk read made it is this object, if the code it stepped over did
    // not make it first.
    AML_NODE &Held = Namespace->Nodes[Node];
    if (Held.Kind == AML_NODE_KIND::Unseen && Kind != AML_NODE_KIND::Unseen) {
      Held.Kind = Kind;
      return AML_CREATED::Converted;
    }
    // One Field unit over another changes nothing that resolves.
    if (Kind != AML_NODE_KIND::FieldUnit || Held.Kind == AML_NODE_KIND::FieldUnit) {
      return AML_CREATED::Taken;
    }
    Held.Flags |= AML_NODE_GONE;
  }
}

/// The scope a new object of Path goes into, or AML_NO_NODE; missing scopes on
/// the way become nodes of kind Missing, unless it is None.
AML_NODE_INDEX PathParent(AML_NAMESPACE *Namespace, CONST UINT8 *Code, CONST AML_NAME_PATH &Path, AML_VIEW View,
                          AML_NODE_KIND Missing) {
  AML_NODE_INDEX Node = PathStart(Namespace, Path, View.Scope);
  UINT8 Hidden = AmlNamespaceHidden(View.Flags);
  for (UINT32 Seg = 0; Seg + 1 < Path.Count && Node != AML_NO_NODE; Seg++) {
    UINT32 Name = AmlPathSeg(Code, Path, Seg);
    AML_NODE_INDEX Parent = ThroughAliases(Namespace, Node);
    Node = AmlNamespaceChild(Namespace, Parent, Name, Hidden);
    if (Node == AML_NO_NODE && Missing != AML_NODE_KIND::None && Parent != AML_NO_NODE) {
      Node = Add(Namespace, AmlNamespaceChain(Namespace, Parent, Name), AML_NO_NODE, Parent, Name, Missing,
                 NewFlags(Namespace, Parent, View));
    }
  }
  return ThroughAliases(Namespace, Node);
}

} // namespace

VOID AmlNamespaceReset(OUT AML_NAMESPACE *Namespace, UINTN CodeSize) {
  UINT32 Bits = AML_NAMESPACE_MIN_HASH_BITS;
  while (Bits < AML_NAMESPACE_MAX_HASH_BITS && (CodeSize >> Bits) > AML_NAMESPACE_CODE_BYTES_PER_CHAIN) {
    Bits++;
  }
  Namespace->HashShift = 32 - Bits;
  Namespace->Steps = static_cast<UINT64>(CodeSize) * AML_NAMESPACE_STEPS_PER_BYTE + AML_NAMESPACE_BASE_STEPS;
  // Eight bytes a store: the heads are 8-byte aligned and at least 64 of them.
  typedef UINT64 __attribute__((may_alias)) HEAD_WORDS;
  HEAD_WORDS *Words = reinterpret_cast<HEAD_WORDS *>(Namespace->Heads);
  for (UINT32 Word = 0; Word < (1U << Bits) * sizeof(AML_NODE_INDEX) / sizeof(UINT64); Word++) {
    Words[Word] = 0;
  }
  Namespace->Nodes[AML_ROOT_NODE] = {0, AML_ROOT_NODE, 0, AML_NODE_KIND::Root, 0, AML_NO_NODE};
  Namespace->Count = 1;
  for (const PREDEFINED_NODE &Node : PREDEFINED_NODES) {
    Add(Namespace, AmlNamespaceChain(Namespace, AML_ROOT_NODE, Node.Seg), AML_NO_NODE, AML_ROOT_NODE, Node.Seg,
        Node.Kind, Node.Flags);
  }
}

AML_NODE_INDEX AmlNamespaceChild(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg, UINT8 Hidden) {
  AML_NODE_INDEX Last;
  return Find(Namespace, AmlNamespaceChain(Namespace, Parent, Seg), Parent, Seg, Hidden, Last);
}

AML_NODE_INDEX AmlNamespaceSearch(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Scope, UINT32 Seg, UINT8 Hidden) {
  for (;;) {
    AML_NODE_INDEX Found = AmlNamespaceChild(Namespace, Scope, Seg, Hidden);
    if (Found != AML_NO_NODE || Scope == AML_ROOT_NODE || !Step(Namespace)) {
      return Found;
    }
    Scope = Namespace->Nodes[Scope].Parent;
  }
}

AML_NODE_INDEX AmlNamespaceResolve(CONST AML_NAMESPACE *Namespace, CONST UINT8 *Code, CONST AML_NAME_PATH &Path,
                                   AML_VIEW View, BOOLEAN ForScope) {
  UINT8 Hidden = AmlNamespaceHidden(View.Flags);
  AML_NODE_INDEX Node = PathStart(Namespace, Path, View.Scope);
  if (Node == AML_NO_NODE || Path.Count == 0) {
    return Node;
  }
  if (AmlPathIsSearched(Path)) {
    Node = AmlNamespaceSearch(Namespace, Node, AmlReadSeg(Code + Path.Segs), Hidden);
  } else {
    for (UINT32 Seg = 0; Seg < Path.Count && Node != AML_NO_NODE; Seg++) {
      Node = AmlNamespaceChild(Namespace, ThroughAliases(Namespace, Node), AmlPathSeg(Code, Path, Seg), Hidden);
    }
  }
  if (Node != AML_NO_NODE && !ForScope && (View.Flags & AML_NODE_UNSEEN) == 0 &&
      Namespace->Nodes[Node].Kind == AML_NODE_KIND::Unseen) {
    return AML_NO_NODE;
  }
  return Node;
}


AML_CREATED AmlNamespaceCreateOnPath(IN OUT AML_NAMESPACE *Namespace, CONST UINT8 *Code, CONST AML_NAME_PATH &Path,
                                     AML_NODE_KIND Kind, AML_VIEW View, AML_NODE_KIND Missing,
                                     OUT AML_NODE_INDEX &Node) {
  Node = AML_NO_NODE;
  AML_NODE_INDEX Parent = PathParent(Namespace, Code, Path, View, Missing); // a searched segment: View.Scope
  if (Parent == AML_NO_NODE) {
    return Missing != AML_NODE_KIND::None && Namespace->Count == AML_NAMESPACE_MAX_NODES ? AML_CREATED::Full
                                                                                         : AML_CREATED::Missing;
  }
  return AmlNamespaceCreate(Namespace, Parent, AmlPathSeg(Code, Path, Path.Count - 1), Kind, View, Node);
}

AML_CREATED AmlNamespaceCreate(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg,
                               AML_NODE_KIND Kind, AML_VIEW View, OUT AML_NODE_INDEX &Node) {
  return Create(Namespace, Parent, Seg, Kind, View, Node);
}

VOID AmlNamespaceTakeBack(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node, BOOLEAN Added) {
  if (!Added) {
    Namespace->Nodes[Node].Kind = AML_NODE_KIND::Unseen;
    return;
  }
  CONST AML_NODE &Last = Namespace->Nodes[Node];
  AML_NODE_INDEX *Link = &Namespace->Heads[AmlNamespaceChain(Namespace, Last.Parent, Last.Seg)];
  while (*Link != Node) {
    Link = &Namespace->Nodes[*Link].Next;
  }
  *Link = Last.Next;
  Namespace->Count--;
}

AML_VIEW AmlNamespaceEnter(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node, AML_VIEW View) {
  return {Node, NewFlags(Namespace, Node, View)};
}

BOOLEAN AmlNamespaceSealed(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node) {
  Node = ThroughAliases(Namespace, Node);
  return Node != AML_NO_NODE && (Namespace->Nodes[Node].Flags & AML_NODE_SEALED) != 0;
}

BOOLEAN AmlNamespaceOpenScope(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node) {
  AML_NODE &Target = Namespace->Nodes[Node];
  if ((AML_SCOPE_OPENS & AmlKindBit(Target.Kind)) == 0) {
    return false;
  }
  if (Target.Kind == AML_NODE_KIND::Name) {
    Target.Kind = AML_NODE_KIND::Untyped;
  }
  return true;
}

INTN AmlNamespaceCallArgs(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node, UINT32 Operand) {
  if (!AmlOperandMayCall(Operand)) {
    return -1;
  }
  Node = ThroughAliases(Namespace, Node);
  if (Node == AML_NO_NODE || Namespace->Nodes[Node].Kind != AML_NODE_KIND::Method) {
    return -1;
  }
  return Namespace->Nodes[Node].Flags & AML_NODE_ARGS_MASK;
}

BOOLEAN AmlNamespaceReachable(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node) {
  for (;;) {
    if ((Namespace->Nodes[Node].Flags & AML_NODE_GONE) != 0) {
      return false;
    }
    if (Node == AML_ROOT_NODE) {
      return true;
    }
    Node = Namespace->Nodes[Node].Parent;
  }
}
