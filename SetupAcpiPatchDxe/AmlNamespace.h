// The namespace that a namespace-level walk of AML code creates, and every
// rule by which ACPICA's loader resolves and creates names while it loads a
// table (ACPI 6.5, sections 5.3 and 19.6.122; each rule checked with acpiexec
// 20200925 on small tables):
//
// - A path with RootChar, ParentPrefixChars or more than one segment names one
//   place; a single segment is searched from the current scope toward the
//   root, and the first object found decides, whatever its kind. A path past
//   the root names nothing, and takes no node.
// - Only objects created before the name are there: the walk makes one pass.
// - A prefix of a path that is an Alias stands for the Alias's object.
// - A name is a call exactly when it resolves to a Method, or an Alias of one,
//   in an operand that may call; an External, or an Alias of an untyped
//   source, is not a method.
// - An object is created in the scope its path names. If that scope does not
//   exist, or the name is taken there, the object is not created: a term with
//   a package (Device, Method, ...) is skipped whole, any other is dropped at
//   its name and the loader reads on after the name. A Field unit is the
//   exception: it takes over the node that holds its name, and what the node
//   was (a Name's value, a Device's children) is gone.
// - Scope opens only the kinds AML_SCOPE_OPENS lists; a Name it opens becomes
//   Untyped and loses its value. The body of a Scope of any other kind is
//   skipped and the loader reads on; after a Scope of \_OSI (or an Alias of
//   it) no name reaches what it creates, so the walk writes no declaration
//   that comes after one.
// - An Alias whose source does not exist creates the source as an untyped
//   object, with untyped scopes for a missing prefix; one past the root
//   stands for nothing.
// - Code the walk steps over (a module-level If, Else or While whose predicate
//   only the interpreter knows) may create objects: a scope that only such
//   code can have made is an Unseen node, and what is created inside it is
//   flagged unseen, exists only if the scope does, and is not there for code
//   outside such scopes. An object the walk reads later at that path becomes
//   the node, unless the loader drops its term at a later name: then the node
//   is Unseen again.
#pragma once

#include "AmlEncoding.h"

/// Index of a node; node 0 is the root.
typedef UINT16 AML_NODE_INDEX;
inline constexpr AML_NODE_INDEX AML_ROOT_NODE = 0;
inline constexpr AML_NODE_INDEX AML_NO_NODE = 0xFFFF;

// Flags of a node.
inline constexpr UINT8 AML_NODE_ARGS_MASK = 0x07;   ///< a Method's or an External's argument count
inline constexpr UINT8 AML_NODE_CONDITIONAL = 0x10; ///< created inside a module-level block the walk stepped over (observer walks)
inline constexpr UINT8 AML_NODE_UNSEEN = 0x20;      ///< created inside an Unseen scope: exists only if that scope does
inline constexpr UINT8 AML_NODE_GONE = 0x40;        ///< taken over by a Field unit: no name reaches it or what it held
inline constexpr UINT8 AML_NODE_SEALED = 0x80;      ///< \_OSI: after a Scope of it, no name reaches what the loader creates
/// Nodes that may not exist when the loader reaches what follows them.
inline constexpr UINT8 AML_NODE_UNCERTAIN = AML_NODE_CONDITIONAL | AML_NODE_UNSEEN;

/// What resolving a name needs of an object, and no more.
struct AML_NODE {
  UINT32 Seg;             ///< the four name characters, first in the low byte
  AML_NODE_INDEX Parent;  ///< the root is its own parent
  AML_NODE_INDEX Next;    ///< next node of the same hash chain, or 0
  AML_NODE_KIND Kind;
  UINT8 Flags;
  AML_NODE_INDEX Target;  ///< an Alias's object
};
static_assert(sizeof(AML_NODE) == 12 && offsetof(AML_NODE, Kind) == 8 && offsetof(AML_NODE, Target) == 10);

/// Objects the index holds: 192 KiB of nodes. Of 337 real DSDTs the largest
/// creates 7,072 objects at namespace level, most of them Field units.
inline constexpr UINTN AML_NAMESPACE_MAX_NODES = 16384;
/// Hash chains: one per 8 bytes of code, 64 up to 16,384, so that emptying
/// them costs a small table no more than a large one, byte for byte.
inline constexpr UINT32 AML_NAMESPACE_MIN_HASH_BITS = 6;
inline constexpr UINT32 AML_NAMESPACE_MAX_HASH_BITS = 14;
inline constexpr UINT32 AML_NAMESPACE_CODE_BYTES_PER_CHAIN = 8;
/// The work a table may ask of the index: nodes visited on chains, and
/// scopes passed on the way to the root, per byte of code. Of 337 real DSDTs
/// the most asks 0.015 a byte; a table that asks more than this (names chosen
/// to share one chain, searches up hundreds of scopes) is refused rather than
/// walked for seconds at TPL_NOTIFY.
inline constexpr UINT32 AML_NAMESPACE_STEPS_PER_BYTE = 2;
inline constexpr UINT32 AML_NAMESPACE_BASE_STEPS = 4096;
/// Aliases followed from one name: an Alias names an object created before it, so chains end.
inline constexpr UINT32 AML_NAMESPACE_MAX_ALIAS_HOPS = 8;
static_assert(AML_NAMESPACE_MAX_NODES < AML_NO_NODE);

struct AML_NAMESPACE {
  UINT32 Count;
  UINT32 HashShift; ///< 32 less the hash bits in use
  /// Work left; 0: exhausted, every lookup finds nothing and the walk is
  /// refused. Bookkeeping of the lookups, not of what the namespace holds.
  mutable UINT64 Steps;
  alignas(8) AML_NODE_INDEX Heads[1U << AML_NAMESPACE_MAX_HASH_BITS]; ///< first node of each hash chain, or 0
  AML_NODE Nodes[AML_NAMESPACE_MAX_NODES];
};

/// Where a name is read: the scope of the code, and the uncertain flags
/// (AML_NODE_UNCERTAIN) of the code there, which it shares with what it sees.
struct AML_VIEW {
  AML_NODE_INDEX Scope;
  UINT8 Flags;
};

/// How a name of a new object fared.
enum class AML_CREATED : UINT8 {
  New,       ///< a new node
  Converted, ///< the Unseen node of its path became the object
  Taken,     ///< another object holds the name: nothing created
  Missing,   ///< its scope does not exist: nothing created
  Full,      ///< the index is full
};

/// Empties the namespace for CodeSize bytes of code, down to the root and the
/// objects the ACPI specification predefines (sections 5.3.1 and 5.7): \_GPE,
/// \_PR, \_SB, \_SI, \_TZ, \_GL, \_OS, \_OSI (a method of one argument), \_REV.
VOID AmlNamespaceReset(OUT AML_NAMESPACE *Namespace, UINTN CodeSize);

/// The hash chain of the child Seg of Parent.
inline UINT32 AmlNamespaceChain(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg) {
  return ((Seg ^ (static_cast<UINT32>(Parent) * 0x9E3779B1U)) * 0x85EBCA77U) >> Namespace->HashShift;
}

/// The nodes that code with the uncertain flags ViewFlags does not see.
inline UINT8 AmlNamespaceHidden(UINT8 ViewFlags) {
  return static_cast<UINT8>(AML_NODE_GONE | (AML_NODE_UNCERTAIN & ~ViewFlags));
}

/// The child Seg of Parent that the Hidden flags do not hide, or AML_NO_NODE:
/// the first of a chain, which runs oldest first among nodes of one name.
AML_NODE_INDEX AmlNamespaceChild(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg, UINT8 Hidden);

/// The search rule for a single name segment: Scope, then each scope above
/// it up to the root; the first object found, or AML_NO_NODE.
AML_NODE_INDEX AmlNamespaceSearch(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Scope, UINT32 Seg, UINT8 Hidden);

/// What Path, read where View stands, names: a searched segment by the search
/// rule, any other path exactly; AML_NO_NODE if nothing. An Unseen node is
/// there only for code that shares its uncertainty, or for a Scope (ForScope).
AML_NODE_INDEX AmlNamespaceResolve(CONST AML_NAMESPACE *Namespace, CONST UINT8 *Code, CONST AML_NAME_PATH &Path,
                                   AML_VIEW View, BOOLEAN ForScope);

/// Creates Seg of Kind in Parent for code at View. An object inside an
/// uncertain scope, or made by uncertain code, is uncertain too; a Field unit
/// takes over the node that holds its name. Node: the new node, or the one
/// that holds the name, or AML_NO_NODE when full.
AML_CREATED AmlNamespaceCreate(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Parent, UINT32 Seg,
                               AML_NODE_KIND Kind, AML_VIEW View, OUT AML_NODE_INDEX &Node);

/// Creates the object Path names, of Kind, for code at View: in the scope the
/// path's prefix names, where missing scopes on the way become nodes of kind
/// Missing unless it is None (Unseen where code was stepped over that can
/// have made them, Untyped for an Alias's source). Missing when that scope
/// does not exist (or lies past the root); Full when the index is full. Node:
/// the new node, or the one that holds the name, or AML_NO_NODE.
AML_CREATED AmlNamespaceCreateOnPath(IN OUT AML_NAMESPACE *Namespace, CONST UINT8 *Code, CONST AML_NAME_PATH &Path,
                                     AML_NODE_KIND Kind, AML_VIEW View, AML_NODE_KIND Missing,
                                     OUT AML_NODE_INDEX &Node);

/// AmlNamespaceCreateOnPath for the walk's terms: nearly every object is named
/// by one plain segment, and goes straight into the scope of the code.
inline __attribute__((always_inline)) AML_CREATED AmlNamespaceCreateAt(IN OUT AML_NAMESPACE *Namespace,
                                                                       CONST UINT8 *Code, CONST AML_NAME_PATH &Path,
                                                                       AML_NODE_KIND Kind, AML_VIEW View,
                                                                       AML_NODE_KIND Missing,
                                                                       OUT AML_NODE_INDEX &Node) {
  if (AmlPathIsSearched(Path)) {
    return AmlNamespaceCreate(Namespace, View.Scope, AmlReadSeg(Code + Path.Segs), Kind, View, Node);
  }
  return AmlNamespaceCreateOnPath(Namespace, Code, Path, Kind, View, Missing, Node);
}

/// A Field unit of Seg in Parent: a new node, or one that takes over the node
/// that holds the name (that node is then gone). AML_NO_NODE when full.
inline __attribute__((always_inline)) AML_NODE_INDEX AmlNamespaceCreateFieldUnit(IN OUT AML_NAMESPACE *Namespace,
                                                                                  AML_NODE_INDEX Parent, UINT32 Seg,
                                                                                  AML_VIEW View) {
  AML_NODE_INDEX Node;
  AmlNamespaceCreate(Namespace, Parent, Seg, AML_NODE_KIND::FieldUnit, View, Node);
  return Node;
}

/// Takes back the object that a term the loader drops made of Node: a new
/// node (Added), which must be the one added last, goes; an Unseen scope that
/// the term made its object is Unseen again.
VOID AmlNamespaceTakeBack(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node, BOOLEAN Added);

/// Where the code of a body that opens scope Node stands, entered from View:
/// in Node, sharing its uncertainty (inside an Unseen scope, unseen).
AML_VIEW AmlNamespaceEnter(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node, AML_VIEW View);

/// Whether Node, or the object an Alias of it stands for, is sealed.
BOOLEAN AmlNamespaceSealed(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node);

/// Whether Scope opens Node; a Name it opens becomes Untyped.
BOOLEAN AmlNamespaceOpenScope(IN OUT AML_NAMESPACE *Namespace, AML_NODE_INDEX Node);

/// The argument count of a call, when a name that resolved to Node (or
/// AML_NO_NODE) in an operand of kind Operand is a call; -1 when it is not.
INTN AmlNamespaceCallArgs(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node, UINT32 Operand);

/// Whether Node still holds the object it was created as: neither it nor a
/// scope above it was taken over by a Field unit.
BOOLEAN AmlNamespaceReachable(CONST AML_NAMESPACE *Namespace, AML_NODE_INDEX Node);
