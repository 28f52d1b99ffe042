// A walk of AML code at namespace level, as an AML loader creates objects
// (ACPI 6.5, sections 5.3, 5.4 and 20). It enters the bodies of Scope,
// Device, Processor, PowerResource and ThermalZone, steps over method bodies
// and module-level code, decodes every other object from the grammar, and
// keeps the namespace it creates, so that a name in an operand is a method
// call exactly when it resolves to a method where the walk meets it.
#pragma once

#include "AmlNamespace.h"

/// Nested bodies the walk follows; real tables were seen to nest 9 deep.
inline constexpr UINTN AML_WALK_MAX_DEPTH = 24;
/// Operands pending inside one namespace-level term, e.g. Store (Add (A, B), C).
inline constexpr UINTN AML_WALK_MAX_OPERANDS = 16;

/// What ObserveAmlNamespace tells an observer (the host pre-flight tool).
enum class AML_WALK_EVENT : UINT8 {
  Object,    ///< a whole namespace-level object or term, Start up to End; Node: the object it created, if any
  EnterBody, ///< Start: the body's opcode; End: end of its package; Node: the scope it opens
  LeaveBody, ///< End reached
  FieldUnit, ///< an element of a field list, its four name characters Start up to End; Node: the Field unit
  Reference, ///< a name used by a term: Start up to End; Node: what it resolves to, or AML_NO_NODE
  Abandoned, ///< a term whose name at End - 1 resolves to nothing: the loader drops it there, creating nothing
  Lost,      ///< observer walks only: a module-level block did not decode from Start; the walk goes on after it
};

struct AML_WALK_ITEM {
  AML_WALK_EVENT Event;
  UINT8 Operand;           ///< Reference: the AML_OPERAND the name stands for
  BOOLEAN Conditional;     ///< inside a module-level If, Else or While
  BOOLEAN Call;            ///< Reference: read as a call of the method it resolves to
  BOOLEAN Created;         ///< Object, EnterBody: Node is new (not an object that already held the name)
  UINT16 Opcode;           ///< 0x5Bxx for extended opcodes; a lead name byte for a bare name or call
  AML_NODE_INDEX Node;
  UINTN Start;             ///< offset of the opcode in the code
  UINTN End;               ///< offset just past the object, or past its package
  UINTN NameOffset;        ///< offset of the object's NameString, or AML_WALK_NO_NAME
  UINTN Depth;             ///< bodies entered around it
};

inline constexpr UINTN AML_WALK_NO_NAME = ~static_cast<UINTN>(0);

typedef VOID (*AML_WALK_VISIT)(VOID *Context, CONST AML_WALK_ITEM *Item);

/// Where the first Name declaration of the sought name segment lies, as offsets into the code.
struct AML_WALK_DECLARATION {
  BOOLEAN Found;
  AML_NODE_INDEX Node;
  UINTN OpcodeOffset; ///< NameOp
  UINTN NameOffset;   ///< first byte of the NameString (its prefix character, if any)
  UINTN DataOffset;   ///< first byte after the four name characters
};

struct AML_WALK {
  // In: the code, the name segment sought (four bytes as a little-endian word),
  // the namespace to fill.
  CONST UINT8 *Code;
  UINTN Size;
  UINT32 NameSeg;
  AML_NAMESPACE *Namespace;
  // In, for ObserveAmlNamespace only: an optional observer, and a way of walking.
  AML_WALK_VISIT Visit;
  VOID *VisitContext;
  /// Also decode module-level If, Else and While bodies, recording their
  /// objects as conditional. Lookups never see those, so the rest of the walk
  /// reads exactly as without.
  BOOLEAN EnterBlocks;
  // Out.
  AML_WALK_DECLARATION Declaration;
  UINTN FailOffset; ///< where the walk lost step, when it did
};

/**
  Walks the whole code once, fills Walk->Namespace with the objects it creates
  at namespace level, and finds the first Name declaration of Walk->NameSeg
  written as a single name segment, plain or behind one RootChar or one
  ParentPrefixChar, that creates an object: one whose scope resolves and that
  no earlier object of that name in that scope already holds. Declarations
  inside method bodies and module-level If/Else/While are not objects of the
  namespace at load time and are not seen. Reads only Code[0] up to
  Code[Size - 1]; writes only *Walk and *Walk->Namespace.

  @retval EFI_SUCCESS           The code decoded to its end; Walk->Declaration says what was found.
  @retval EFI_BAD_BUFFER_SIZE   The first declaration's data object is cut off by the end of the code.
  @retval EFI_OUT_OF_RESOURCES  The code creates more objects than the namespace index holds.
  @retval EFI_VOLUME_CORRUPTED  The code does not decode: an opcode the walk does not know, a
                                package that runs past the object around it, a bad name, nesting
                                deeper than the walk follows, or a walk that does not end exactly
                                at the end of the code. Walk->FailOffset tells where.
**/
EFI_STATUS WalkAmlNamespace(IN OUT AML_WALK *Walk);

/// WalkAmlNamespace for the host tools and tests: the same walk, telling
/// Walk->Visit what it sees and taking EnterBlocks into account. It reads
/// every term through the grammar table, where the driver's walk takes methods
/// and names by a short road; a test holds both to the same namespace and
/// declaration. The driver never calls it, so its image holds
/// none of this.
EFI_STATUS ObserveAmlNamespace(IN OUT AML_WALK *Walk);
