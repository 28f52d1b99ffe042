// A walk of AML code at namespace level, as ACPICA's loader creates objects
// (ACPI 6.5, sections 5.3, 5.4 and 20). It enters the bodies of Scope,
// Device, Processor, PowerResource and ThermalZone, and the bodies of
// module-level If, Else and While that the loader is sure to run; steps over
// method bodies, data and module-level code whose predicate only the
// interpreter knows; decodes every other object from the grammar; and keeps
// the namespace it creates, by the loader's rules (AmlNamespace.h).
#pragma once

#include "AmlNamespace.h"

/// Nested bodies the walk follows; real tables were seen to nest 9 deep.
inline constexpr UINTN AML_WALK_MAX_DEPTH = 24;
/// Declarations kept until the load ends, in case a later term takes one away.
inline constexpr UINTN AML_WALK_MAX_CANDIDATES = 4;
/// Operands pending inside one namespace-level term, e.g. Store (Add (A, B), C).
inline constexpr UINTN AML_WALK_MAX_OPERANDS = 16;

/// What ObserveAmlNamespace tells an observer (the host pre-flight tool).
enum class AML_WALK_EVENT : UINT8 {
  Object,    ///< a whole namespace-level object or term, Start up to End; Node: the object it created, if any
  EnterBody, ///< Start: the body's opcode; End: end of its package; Node: the scope it opens
  LeaveBody, ///< End reached
  FieldUnit, ///< an element of a field list, its four name characters Start up to End; Node: the Field unit
  Reference, ///< a name used by a term: Start up to End; Node: what it resolves to, or AML_NO_NODE
  Abandoned, ///< a term the loader drops at the name that ends at End (a name that resolves to nothing, one
             ///< already taken, one whose scope does not exist), creating nothing; it reads on after the name
  Skipped,   ///< a term the loader skips whole, Start up to End: its name is taken, its scope does not exist or
             ///< is of a kind Scope does not open, or it is a module-level block that does not run
  Ended,     ///< a Return at namespace level at Start: the loader creates nothing after it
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
  /// Also decode the module-level If, Else and While bodies whose predicate
  /// only the interpreter knows, recording their objects as conditional.
  /// Lookups outside them never see those, so the rest of the walk reads
  /// exactly as without.
  BOOLEAN EnterBlocks;
  // Out.
  AML_WALK_DECLARATION Declaration;
  UINTN FailOffset; ///< where the walk lost step, when it did
};

/**
  Walks the code once, as the loader loads it, fills Walk->Namespace with
  the objects it creates at namespace level, and finds the first Name
  declaration of Walk->NameSeg, written as a single name segment, plain or
  behind one RootChar or one ParentPrefixChar, that creates an object and
  still holds it when the load ends: no Scope made it untyped, no Field unit
  took it or a scope above it over. A declaration inside a method body, or in
  module-level code the walk steps over, is not an object at load time and is
  not seen. The walk ends at the end of the code, or at a Return at namespace
  level. Reads only Code[0] up to Code[Size - 1]; writes only *Walk and
  *Walk->Namespace.

  @retval EFI_SUCCESS           The code decoded; Walk->Declaration says what was found.
  @retval EFI_BAD_BUFFER_SIZE   The declaration's data object is cut off by the end of the code.
  @retval EFI_OUT_OF_RESOURCES  The code creates more objects than the namespace index holds, asks
                                more work of it than AML_NAMESPACE_STEPS_PER_BYTE allows, or drops
                                more declarations than the walk keeps.
  @retval EFI_UNSUPPORTED       The first declaration is one the walk cannot place as the loader does:
                                inside a Package at namespace level (the loader creates it, the walk
                                does not follow), or after a Scope of \_OSI (no name reaches
                                what the loader creates then). Walk->FailOffset tells where.
  @retval EFI_VOLUME_CORRUPTED  The code does not decode: an opcode the walk does not know, a
                                package that runs past the object around it, a bad name, nesting
                                deeper than the walk follows, or a walk that does not end exactly
                                at the end of the code. Walk->FailOffset tells where.
**/
EFI_STATUS WalkAmlNamespace(IN OUT AML_WALK *Walk);

/// WalkAmlNamespace for the host tools and tests: the same walk, telling
/// Walk->Visit what it sees and taking EnterBlocks into account. The driver
/// never calls it, so its image holds none of this.
EFI_STATUS ObserveAmlNamespace(IN OUT AML_WALK *Walk);
