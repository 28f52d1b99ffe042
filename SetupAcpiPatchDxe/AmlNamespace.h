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
/// Nodes that may not exist when the loader reaches what follows them.
inline constexpr UINT8 AML_NODE_UNCERTAIN = AML_NODE_CONDITIONAL | AML_NODE_UNSEEN;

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
inline constexpr UINT32 AML_NAMESPACE_HASH_BITS = 14;
static_assert(AML_NAMESPACE_MAX_NODES < AML_NO_NODE);

struct AML_NAMESPACE {
  UINT32 Count;
  AML_NODE_INDEX Heads[1U << AML_NAMESPACE_HASH_BITS]; ///< first node of each hash chain, or 0
  AML_NODE Nodes[AML_NAMESPACE_MAX_NODES];
};

/// Empties the namespace down to the root and the objects the ACPI
/// specification predefines (section 5.3.1 and 5.7): \_GPE, \_PR, \_SB, \_SI,
/// \_TZ, \_GL, \_OS, \_OSI (a method of one argument) and \_REV.
VOID AmlNamespaceReset(OUT AML_NAMESPACE *Namespace);

/// The child Seg of Parent, or AML_NO_NODE; nodes with any of the Hidden flags are passed over.
AML_NODE_INDEX AmlNamespaceChild(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg, UINT8 Hidden);

/// Adds the child Seg of Parent; AML_NO_NODE when the index is full. The caller has seen that it does not exist.
AML_NODE_INDEX AmlNamespaceAdd(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg,
                               AML_NODE_KIND Kind, UINT8 Flags);

/// Takes back the node added last, which must be Node.
VOID AmlNamespaceRemoveLast(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node);

/// The search rule for a single name segment (ACPI 6.5, section 5.3): Scope,
/// then each scope above it up to the root; the first object found, or
/// AML_NO_NODE. Nodes with any of the Hidden flags are passed over.
AML_NODE_INDEX AmlNamespaceSearch(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Scope, UINT32 Seg, UINT8 Hidden);
