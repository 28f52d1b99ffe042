// The objects that a namespace-level walk of AML code has seen created, kept
// as an AML loader keeps them (ACPI 6.5, section 5.3): a tree of name
// segments under the root, searched by parent and segment.
#pragma once

#include "Uefi/Base.h"

/// What a node of the namespace is.
enum class AML_NODE_KIND : UINT8 {
  Root,
  Scope,          ///< a predefined scope of the root: \_SB, \_PR, \_TZ, \_SI, \_GPE
  Unresolved,     ///< named by a Scope or a path, but not seen created: made by code the walk steps over, or by nothing
  Device,
  Processor,
  PowerResource,
  ThermalZone,
  Name,
  Method,
  External,
  Alias,
  OperationRegion,
  FieldUnit,      ///< an element of a Field, IndexField or BankField list
  BufferField,    ///< CreateField and CreateBit/Byte/Word/DWord/QWordField
  Mutex,
  Event,
  DataRegion,
};

/// Index of a node; node 0 is the root.
typedef UINT16 AML_NODE_INDEX;
inline constexpr AML_NODE_INDEX AML_ROOT_NODE = 0;
inline constexpr AML_NODE_INDEX AML_NO_NODE = 0xFFFF;

// Flags of a node.
inline constexpr UINT8 AML_NODE_ARGS_MASK = 0x07;   ///< a Method's or an External's argument count
inline constexpr UINT8 AML_NODE_CALLABLE = 0x08;    ///< a name of it in an operand is a call: a Method, an Alias of one
inline constexpr UINT8 AML_NODE_CONDITIONAL = 0x10; ///< created inside a module-level If, Else or While
inline constexpr UINT8 AML_NODE_UNSEEN = 0x20;      ///< created inside an Unresolved scope: exists only if that scope does
inline constexpr UINT8 AML_NODE_NOWHERE = 0x40;     ///< named by a path past the root: the loader never creates it
/// Nodes that may not exist when the loader reaches what follows them.
inline constexpr UINT8 AML_NODE_UNCERTAIN = AML_NODE_CONDITIONAL | AML_NODE_UNSEEN | AML_NODE_NOWHERE;

/// What resolving a name needs of an object, and no more: where it stands,
/// what it is, and what a call of it takes.
struct AML_NODE {
  UINT32 Seg;             ///< the four name characters, first in the low byte
  AML_NODE_INDEX Parent;  ///< the root is its own parent
  AML_NODE_INDEX Next;    ///< next node of the same hash chain, or 0
  AML_NODE_KIND Kind;
  UINT8 Flags;
};
static_assert(sizeof(AML_NODE) == 12 && offsetof(AML_NODE, Kind) == 8);

/// Objects the index holds: 192 KiB of nodes. Of 337 real DSDTs the largest
/// creates 7,072 objects at namespace level, most of them Field units.
inline constexpr UINTN AML_NAMESPACE_MAX_NODES = 16384;
/// Hash chains: one per 8 bytes of code, 64 up to 16,384, so that emptying
/// them costs a small table no more than a large one, byte for byte.
inline constexpr UINT32 AML_NAMESPACE_MIN_HASH_BITS = 6;
inline constexpr UINT32 AML_NAMESPACE_MAX_HASH_BITS = 14;
inline constexpr UINT32 AML_NAMESPACE_CODE_BYTES_PER_CHAIN = 8;
static_assert(AML_NAMESPACE_MAX_NODES < AML_NO_NODE);

struct AML_NAMESPACE {
  UINT32 Count;
  UINT32 HashShift; ///< 32 less the hash bits in use
  alignas(8) AML_NODE_INDEX Heads[1U << AML_NAMESPACE_MAX_HASH_BITS]; ///< first node of each hash chain, or 0
  AML_NODE Nodes[AML_NAMESPACE_MAX_NODES];
};

/// Empties the namespace for CodeSize bytes of code, down to the root and the
/// objects the ACPI specification predefines (section 5.3.1 and 5.7): \_GPE,
/// \_PR, \_SB, \_SI, \_TZ, \_GL, \_OS, \_OSI (a method of one argument), \_REV.
VOID AmlNamespaceReset(OUT AML_NAMESPACE *Namespace, UINTN CodeSize);

/// The child Seg of Parent, or AML_NO_NODE; nodes with any of the Hidden flags are passed over.
AML_NODE_INDEX AmlNamespaceChild(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg, UINT8 Hidden);

/// The hash chain of the child Seg of Parent.
inline UINT32 AmlNamespaceChain(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg) {
  return ((Seg ^ (static_cast<UINT32>(Parent) * 0x9E3779B1U)) * 0x85EBCA77U) >> Namespace->HashShift;
}

/// The child Seg of Parent in Chain that the Hidden flags do not hide, or
/// AML_NO_NODE. Of two such (one added while the other was hidden) the first
/// created holds the name, as in the loader: chains run newest first.
inline AML_NODE_INDEX AmlNamespaceFind(CONST AML_NAMESPACE *Namespace, UINT32 Chain, AML_NODE_INDEX Parent,
                                       UINT32 Seg, UINT8 Hidden) {
  AML_NODE_INDEX Found = AML_NO_NODE;
  for (AML_NODE_INDEX Index = Namespace->Heads[Chain]; Index != 0;) {
    CONST AML_NODE &Node = Namespace->Nodes[Index];
    if (Node.Seg == Seg && Node.Parent == Parent && (Node.Flags & Hidden) == 0) {
      Found = Index;
    }
    Index = Node.Next;
  }
  return Found;
}

/// The child Seg of Parent that the Hidden flags do not hide; where there is
/// none, a new one of Kind and Flags, and Added is set. AML_NO_NODE when the
/// index is full. Inline: it runs for nearly every object of a table.
inline AML_NODE_INDEX AmlNamespaceFindOrAdd(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg,
                                            UINT8 Hidden, AML_NODE_KIND Kind, UINT8 Flags, OUT BOOLEAN &Added) {
  UINT32 Chain = AmlNamespaceChain(Namespace, Parent, Seg);
  AML_NODE_INDEX Index = AmlNamespaceFind(Namespace, Chain, Parent, Seg, Hidden);
  Added = Index == AML_NO_NODE;
  if (!Added || Namespace->Count == AML_NAMESPACE_MAX_NODES) {
    return Index;
  }
  Index = static_cast<AML_NODE_INDEX>(Namespace->Count++);
  Namespace->Nodes[Index] = {Seg, Parent, Namespace->Heads[Chain], Kind, Flags};
  Namespace->Heads[Chain] = Index;
  return Index;
}

/// Takes back the node added last, which must be Node.
VOID AmlNamespaceRemoveLast(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node);

/// The search rule for a single name segment (ACPI 6.5, section 5.3): Scope,
/// then each scope above it up to the root; the first object found, or
/// AML_NO_NODE. Nodes with any of the Hidden flags are passed over.
AML_NODE_INDEX AmlNamespaceSearch(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Scope, UINT32 Seg, UINT8 Hidden);
