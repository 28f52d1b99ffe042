// What the namespace walk keeps while it reads: the state of the walk (where
// it is, the bodies it is inside, the declarations it found) and the record
// of the namespace-level term it is decoding. Private to AmlWalk.cpp and
// AmlTerm.cpp.
#pragma once

#include "AmlWalk.h"

/// Why the walk stopped short of the end.
enum class AML_FAILURE : UINT8 { None, Corrupted, CutOff, Full };

/// What kind of TermList a body is.
enum class AML_BODY_KIND : UINT8 {
  Object,      ///< the body of Scope, Device, ...: a scope of its own
  Block,       ///< a module-level If or Else that the loader runs
  Loop,        ///< a module-level While that the loader runs: Break and Continue end it
  Conditional, ///< observer walks: a module-level block whose predicate only the interpreter knows
};

/// A TermList the walk is inside.
struct AML_BODY {
  UINT32 End;
  UINT32 ElseAt; ///< where an Else that the If before it decides would start; 0: none
  AML_VIEW View; ///< the scope of its code and the uncertain flags it shares
  AML_BODY_KIND Kind;
  BOOLEAN ElseRuns;
};

/// What became of a namespace-level term, or of one of its operands (Next).
enum class AML_OUTCOME : UINT8 {
  Next,     ///< an operand: decoded, go on with the next
  Lost,     ///< it does not decode: AML_PASS.Failure says why, when it is not plain corruption
  Decoded,  ///< whole, up to Pass.Pos
  Enter,    ///< decoded up to its body, which Term.End ends
  Dropped,  ///< the loader drops it at the name that ends at Term.End, and reads on after it
  Skipped,  ///< the loader skips it whole, up to Term.End
  Ended,    ///< Return: the loader loads nothing after it
  EndsLoop, ///< Break or Continue
};

/// The namespace-level term being decoded.
struct AML_TERM {
  UINT32 Start;
  UINT32 End;        ///< see AML_OUTCOME
  UINTN NameOffset;  ///< of the NameString of the object it creates or opens, or AML_WALK_NO_NAME
  CONST AML_OPCODE_CLASS *Class;
  UINT16 Opcode;
  AML_NODE_INDEX Node;   ///< the object it creates or the scope it opens
  AML_NODE_INDEX Source; ///< an Alias's object
  BOOLEAN Added;         ///< Node is new
  BOOLEAN Converted;     ///< Node was an Unseen scope that this term made its object
  BOOLEAN Declared;      ///< it is the candidate declaration recorded last
  BOOLEAN Unresolved;    ///< Dropped: at a name in an operand that resolves to nothing
  AML_BODY_KIND Body;    ///< Enter: what its body is
};

/// A declaration of the sought name, kept until the load ends.
struct AML_CANDIDATE {
  AML_NODE_INDEX Node; ///< AML_NO_NODE: one the walk cannot place as the loader does (inside a Package, or
                       ///< after a Scope of \_OSI), which it may not write
  UINT32 OpcodeOffset;
  UINT32 NameOffset;
  UINT32 DataOffset;
};

struct AML_PASS {
  AML_WALK *Walk;
  AML_NAMESPACE *Namespace;
  CONST UINT8 *Code;
  UINT32 Pos;    ///< next byte; where the walk stopped when it fails
  UINTN Depth;   ///< Bodies[Depth] is the body being read; Bodies[0] the whole code
  AML_BODY Bodies[AML_WALK_MAX_DEPTH + 1];
  BOOLEAN SteppedOver; ///< it stepped over module-level code that can create objects anywhere
  BOOLEAN Recovering;  ///< after a Scope of \_OSI: no name reaches what the loader creates
  AML_FAILURE Failure;
  UINT32 Candidates;   ///< declarations found, kept or not
  AML_CANDIDATE Kept[AML_WALK_MAX_CANDIDATES];
  AML_TERM Term;
};

/// Decodes the namespace-level term at Pass.Pos, inside the body being read,
/// through the grammar; fills Pass.Term.
template <BOOLEAN Observed> AML_OUTCOME AmlDecodeTerm(AML_PASS &Pass);

/// Tells the observer, if there is one (observer walks only).
VOID AmlNotify(CONST AML_PASS &Pass, AML_WALK_EVENT Event, UINT16 Opcode, UINTN Start, UINTN End, UINTN NameOffset,
               AML_NODE_INDEX Node, UINT8 Operand = 0, BOOLEAN Call = false);

/// Whether an observer listens: never in the driver's walk, which carries no
/// observer code at all.
template <BOOLEAN Observed> inline BOOLEAN AmlWatching(CONST AML_PASS &Pass) {
  if constexpr (Observed) {
    return Pass.Walk->Visit != nullptr;
  } else {
    return false;
  }
}
