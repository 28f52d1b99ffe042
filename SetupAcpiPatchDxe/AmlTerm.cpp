// Decoding of one namespace-level term from the grammar's rows: a small stack
// of pending operand lists, one reader per operand kind. Names are resolved
// and objects created through the namespace's rules (AmlNamespace.h).
#include "AmlWalkState.h"

namespace {

/// An opcode whose operands are being read.
struct OPERANDS {
  UINT32 Pending; ///< its operands still to read, first in the low bits
  UINT32 Limit;   ///< where they must end: its package's end, once it opened one
  UINT16 Flags;   ///< AML_OP_* of its row
  UINT16 Opcode;
};

/// The opcodes around the one whose operands are being read (which the
/// decoder keeps apart, as Top), innermost last.
struct STACK {
  OPERANDS Levels[AML_WALK_MAX_OPERANDS - 1];
  UINTN Count;
};

/// The operand list of a call with the most arguments a method takes.
constexpr UINT64 SEVEN_TERMS = 0x7FFFFFFFFULL / AML_OPERAND_MASK * AmlOperandTerm;
static_assert(((SEVEN_TERMS >> (6 * AML_OPERAND_BITS)) & AML_OPERAND_MASK) == AmlOperandTerm);

inline __attribute__((always_inline)) AML_BODY &Body(AML_PASS &Pass) { return Pass.Bodies[Pass.Depth]; }
inline __attribute__((always_inline)) AML_VIEW View(CONST AML_PASS &Pass) { return Pass.Bodies[Pass.Depth].View; }

/// Reads the operands of an opcode inside Top's before Top's own next ones.
inline __attribute__((always_inline)) BOOLEAN Push(STACK &Stack, OPERANDS &Top, UINT64 Operands, UINT32 Limit,
                                                   UINT16 Flags, UINT16 Opcode) {
  if (Stack.Count == AML_WALK_MAX_OPERANDS - 1) {
    return false;
  }
  Stack.Levels[Stack.Count++] = Top;
  Top = {static_cast<UINT32>(Operands), Limit, Flags, Opcode};
  return true;
}

/// Where the term's own operands must end: its package's end, once it opened one.
inline UINT32 TermLimit(CONST STACK &Stack, CONST OPERANDS &Top) {
  return Stack.Count == 0 ? Top.Limit : Stack.Levels[0].Limit;
}

/// The class of the opcode at Pos, Pos < Limit; moves Pos past it, except
/// for a NameString, which is its own operand. nullptr: not an opcode.
inline __attribute__((always_inline)) CONST AML_OPCODE_CLASS *TakeOpcode(CONST UINT8 *Code, UINT32 &Pos, UINT32 Limit, UINT16 &Opcode) {
  Opcode = Code[Pos];
  CONST AML_OPCODE_CLASS *Class = &AmlByteClass(Code[Pos]);
  if ((Class->Flags & AML_OP_EXT_PREFIX) != 0) {
    if (Limit - Pos < 2) {
      return nullptr;
    }
    Opcode = AmlExtOp(Code[Pos + 1]);
    Class = &AmlOpcodeClass(Opcode);
    Pos++;
  }
  if ((Class->Flags & AML_OP_NAME_STRING) == 0) {
    Pos++;
  }
  return Class == &AML_GRAMMAR_TABLES.Classes[AML_CLASS_INVALID] ? nullptr : Class;
}

/// The declaration sought: recorded when a Name creates it; the load decides
/// at its end whether it still holds the object.
VOID KeepCandidate(AML_PASS &Pass, CONST AML_CANDIDATE &Candidate) {
  if (Pass.Candidates < AML_WALK_MAX_CANDIDATES) {
    Pass.Kept[Pass.Candidates] = Candidate;
  }
  Pass.Candidates++;
}

AML_OUTCOME RecordCandidate(AML_PASS &Pass, CONST AML_NAME_PATH &Path) {
  AML_WALK *Walk = Pass.Walk;
  KeepCandidate(Pass, {Pass.Recovering ? AML_NO_NODE : Pass.Term.Node, Pass.Term.Start,
                       static_cast<UINT32>(Pass.Term.NameOffset), Path.Next});
  Pass.Term.Declared = true;
  // A data object cut off by the end of the code is a declaration that does
  // not fit, not code that loses step.
  if (!AmlDataFits(Pass.Code, Path.Next, Walk->Size)) {
    Pass.Failure = Pass.Candidates == 1 ? AML_FAILURE::CutOff : AML_FAILURE::Corrupted;
    return AML_OUTCOME::Lost;
  }
  return AML_OUTCOME::Next;
}

/// A term whose object cannot be created: skipped whole when it has a
/// package, else dropped at its name.
AML_OUTCOME NotCreated(AML_PASS &Pass, UINT32 NameEnd, UINT32 PackageEnd) {
  BOOLEAN Whole = AmlClassSkipsWhole(*Pass.Term.Class);
  Pass.Term.End = Whole ? PackageEnd : NameEnd;
  return Whole ? AML_OUTCOME::Skipped : AML_OUTCOME::Dropped;
}

/// The scope that Scope opens: an existing object of a kind it opens; a
/// missing one is skipped, unless code the walk stepped over can make it.
AML_OUTCOME TakeScopeName(AML_PASS &Pass, CONST AML_NAME_PATH &Path, UINT32 PackageEnd) {
  AML_NAMESPACE *Namespace = Pass.Namespace;
  AML_NODE_INDEX Node = AmlNamespaceResolve(Namespace, Pass.Code, Path, View(Pass), true);
  if (Node == AML_NO_NODE && Pass.SteppedOver && Path.Count != 0) {
    if (AmlNamespaceCreateOnPath(Namespace, Pass.Code, Path, AML_NODE_KIND::Unseen, View(Pass),
                                 AML_NODE_KIND::Unseen, Node) == AML_CREATED::Full) {
      Pass.Failure = AML_FAILURE::Full;
      return AML_OUTCOME::Lost;
    }
  }
  if (Node == AML_NO_NODE || !AmlNamespaceOpenScope(Namespace, Node)) {
    // The loader skips the body of a Scope of a kind it does not open and reads on; after a Scope of \_OSI
    // what it creates no name reaches (acpiexec), so no later declaration is written.
    Pass.Recovering = Pass.Recovering || (Node != AML_NO_NODE && AmlNamespaceSealed(Namespace, Node));
    Pass.Term.End = PackageEnd;
    return AML_OUTCOME::Skipped;
  }
  Pass.Term.Node = Node;
  return AML_OUTCOME::Next;
}

/// The NewName of the term: opens, or creates, its node.
inline __attribute__((always_inline)) AML_OUTCOME TakeNewName(AML_PASS &Pass, CONST AML_NAME_PATH &Path,
                                                               UINT32 PackageEnd) {
  AML_TERM &Term = Pass.Term;
  if ((Term.Class->Flags & AML_OP_SCOPE) != 0) {
    return TakeScopeName(Pass, Path, PackageEnd);
  }
  if (Path.Count == 0) {
    return AML_OUTCOME::Lost; // NullName names no object
  }
  AML_NAMESPACE *Namespace = Pass.Namespace;
  // A missing scope on its path: one that code the walk stepped over may have made, or nothing.
  AML_NODE_KIND Missing = Pass.SteppedOver ? AML_NODE_KIND::Unseen : AML_NODE_KIND::None;
  AML_CREATED Created = AmlNamespaceCreateAt(Namespace, Pass.Code, Path, Term.Class->Creates, View(Pass), Missing,
                                             Term.Node);
  if (Created == AML_CREATED::Full) {
    Pass.Failure = AML_FAILURE::Full;
    return AML_OUTCOME::Lost;
  }
  if (Created == AML_CREATED::Taken || Created == AML_CREATED::Missing) {
    Term.Node = AML_NO_NODE;
    return NotCreated(Pass, Path.Next, PackageEnd);
  }
  UINT32 Seg = AmlPathSeg(Pass.Code, Path, Path.Count - 1);
  Term.Added = Created == AML_CREATED::New;
  Term.Converted = Created == AML_CREATED::Converted;
  AML_NODE &Node = Namespace->Nodes[Term.Node];
  Node.Target = Term.Source;
  if (Term.Class->Creates == AML_NODE_KIND::Name && Seg == Pass.Walk->NameSeg && AmlPathIsSimple(Path) &&
      (Node.Flags & AML_NODE_CONDITIONAL) == 0) {
    return RecordCandidate(Pass, Path);
  }
  return AML_OUTCOME::Next;
}

/// A NameString of another object. Only an Alias needs to know what it
/// names; a source that does not exist is created, untyped, where its path points.
template <BOOLEAN Observed>
__attribute__((noinline)) AML_OUTCOME TakeNameRef(AML_PASS &Pass, CONST AML_NAME_PATH &Path, UINT16 Opcode) {
  AML_TERM &Term = Pass.Term;
  BOOLEAN Alias = Term.Class->Creates == AML_NODE_KIND::Alias;
  if (Path.Count == 0) {
    return AML_OUTCOME::Lost;
  }
  AML_NODE_INDEX Node = AML_NO_NODE;
  if (Alias || AmlWatching<Observed>(Pass)) {
    Node = AmlNamespaceResolve(Pass.Namespace, Pass.Code, Path, View(Pass), false);
  }
  if (AmlWatching<Observed>(Pass)) {
    AmlNotify(Pass, AML_WALK_EVENT::Reference, Opcode, Pass.Pos, Path.Next, Pass.Pos, Node, AmlOperandNameRef);
  }
  if (Alias && Node == AML_NO_NODE) {
    // Past the root the Alias stands for nothing.
    if (AmlNamespaceCreateOnPath(Pass.Namespace, Pass.Code, Path, AML_NODE_KIND::Untyped, View(Pass),
                                 AML_NODE_KIND::Untyped, Node) == AML_CREATED::Full) {
      Pass.Failure = AML_FAILURE::Full;
      return AML_OUTCOME::Lost;
    }
  }
  Term.Source = Node;
  return AML_OUTCOME::Next;
}

/// A name where a TermArg stands: what it resolves to, and whether it calls.
/// The loader drops the whole term at a name that resolves to nothing, except
/// in CondRefOf's operands, whose purpose that is, unless it is a relative
/// path of more than one segment.
template <BOOLEAN Observed>
AML_OUTCOME TakeOperandName(AML_PASS &Pass, UINT32 Operand, STACK &Stack, OPERANDS &Top) {
  AML_NAME_PATH Path;
  if (!AmlTakeNameString(Pass.Code, Pass.Pos, Top.Limit, Path)) {
    return AML_OUTCOME::Lost;
  }
  AML_NODE_INDEX Node = AmlNamespaceResolve(Pass.Namespace, Pass.Code, Path, View(Pass), false);
  INTN Args = AmlNamespaceCallArgs(Pass.Namespace, Node, Operand);
  if (AmlWatching<Observed>(Pass)) {
    AmlNotify(Pass, AML_WALK_EVENT::Reference, Top.Opcode, Pass.Pos, Path.Next, Pass.Pos, Node,
              static_cast<UINT8>(Operand), Args >= 0);
  }
  Pass.Pos = Path.Next;
  BOOLEAN Probed = (Top.Flags & AML_OP_PROBES) != 0 && (Path.Root || Path.Count < 2);
  if (Node == AML_NO_NODE && !Probed) {
    Pass.Term.End = Path.Next;
    Pass.Term.Unresolved = true;
    return AML_OUTCOME::Dropped;
  }
  if (Args > 0) {
    UINT64 CallOperands = SEVEN_TERMS & ((1ULL << (AML_OPERAND_BITS * static_cast<UINT32>(Args))) - 1);
    if (!Push(Stack, Top, CallOperands, Top.Limit, 0, Top.Opcode)) {
      return AML_OUTCOME::Lost;
    }
  }
  return AML_OUTCOME::Next;
}

/// A TermArg (or SuperName, Target, Data): an integer constant, read by its
/// one reader; a name; or an expression whose operands go onto the stack.
template <BOOLEAN Observed> AML_OUTCOME TakeArgument(AML_PASS &Pass, UINT32 Operand, STACK &Stack, OPERANDS &Top) {
  CONST UINT8 *Code = Pass.Code;
  if (Pass.Pos >= Top.Limit) {
    return AML_OUTCOME::Lost;
  }
  // Integer constants are most operands: no list of their own. Any other (one cut off too) by its row.
  UINT32 IntegerEnd = AmlIntegerEnd(Code, Pass.Pos, Top.Limit);
  if (IntegerEnd != 0) {
    Pass.Pos = IntegerEnd;
    return AML_OUTCOME::Next;
  }
  UINT16 Opcode;
  CONST AML_OPCODE_CLASS *Class = TakeOpcode(Code, Pass.Pos, Top.Limit, Opcode);
  if (Class == nullptr || AmlClassIsOwnTerm(*Class)) {
    return AML_OUTCOME::Lost; // a code block or an object of its own as an operand: the walk lost step
  }
  if ((Class->Flags & AML_OP_NAME_STRING) != 0) {
    return TakeOperandName<Observed>(Pass, Operand, Stack, Top);
  }
  if (Operand == AmlOperandData && (Class->Flags & AML_OP_PACKAGE) != 0 && Pass.Term.Node != AML_NO_NODE) {
    Pass.Namespace->Nodes[Pass.Term.Node].Kind = AML_NODE_KIND::Package;
  }
  return Push(Stack, Top, Class->Operands, Top.Limit, Class->Flags, Opcode) ? AML_OUTCOME::Next : AML_OUTCOME::Lost;
}

/// A FieldList from Pass.Pos up to End: each named element creates a Field unit in the current scope.
template <BOOLEAN Observed> __attribute__((noinline)) BOOLEAN TakeFieldList(AML_PASS &Pass, UINT32 End) {
  CONST UINT8 *Code = Pass.Code;
  CONST AML_VIEW Here = View(Pass);
  UINT32 Pos = Pass.Pos;
  while (Pos < End) {
    UINT32 Lead = Code[Pos];
    UINT32 Width; // bytes of fixed data after the lead byte, for the elements without a name
    if ((AML_GRAMMAR_TABLES.ByteInfo[Lead] & AML_CHAR_LEAD) != 0) {
      if (End - Pos <= AML_NAME_SEG_SIZE || !AmlIsNameSeg(Code + Pos)) {
        return false;
      }
      AML_NODE_INDEX Unit = AmlNamespaceCreateFieldUnit(Pass.Namespace, Here.Scope, AmlReadSeg(Code + Pos), Here);
      if (Unit == AML_NO_NODE) {
        Pass.Failure = AML_FAILURE::Full;
        return false;
      }
      if (AmlWatching<Observed>(Pass)) {
        AmlNotify(Pass, AML_WALK_EVENT::FieldUnit, Pass.Term.Opcode, Pos, Pos + AML_NAME_SEG_SIZE, Pos, Unit);
      }
      Pos += AML_NAME_SEG_SIZE - 1; // then the bit width, encoded as a PkgLength
      Lead = AML_FIELD_RESERVED;
    }
    if (Lead == AML_FIELD_RESERVED) {
      // NamedField's or ReservedField's width.
      if (++Pos == End) {
        return false;
      }
      Width = Code[Pos] >> 6;
    } else if (Lead == AML_FIELD_ACCESS) {
      Width = 2; // AccessType, AccessAttrib
    } else if (Lead == AML_FIELD_EXTENDED_ACCESS) {
      Width = 3; // AccessType, ExtendedAccessAttrib, AccessLength
    } else if (Lead == AML_FIELD_CONNECT) {
      // A NameString, or a buffer of resource data.
      if (++Pos >= End) {
        return false;
      }
      AML_NAME_PATH Path;
      if (Code[Pos] == AML_BUFFER_OP) {
        Pos++;
        Pos = AmlOpenPackage(Code, Pos, End);
      } else {
        Pos = AmlTakeNameString(Code, Pos, End, Path) && Path.Count != 0 ? Path.Next : 0;
      }
      if (Pos == 0) {
        return false;
      }
      continue;
    } else {
      return false;
    }
    if (End - Pos <= Width) {
      return false;
    }
    Pos += Width + 1;
  }
  Pass.Pos = Pos;
  return true;
}

/// A module-level block, its package opened up to End: the loader runs its
/// body when its predicate is a literal that holds, skips it when the literal
/// fails, and an Else runs when the If right before it did not. Code whose
/// predicate only the interpreter knows is stepped over (an observer walk
/// with EnterBlocks reads it as conditional).
template <BOOLEAN Observed> AML_OUTCOME TakeBlock(AML_PASS &Pass, UINT32 End) {
  AML_TERM &Term = Pass.Term;
  AML_BODY &Around = Body(Pass);
  UINT64 Value = 0;
  BOOLEAN Decided;
  if ((Term.Class->Flags & AML_OP_ELSE) != 0) {
    Decided = Around.ElseAt == Term.Start && Around.ElseAt != 0;
    Value = Around.ElseRuns;
  } else {
    // A QWord whose low half is zero reads as zero in a table of 32-bit integers: not a literal the walk decides.
    UINT32 LiteralEnd = Pass.Pos < End ? AmlTakeLiteral(Pass.Code, Pass.Pos, End, Value) : 0;
    Decided = LiteralEnd != 0 &&
              !(Pass.Code[Pass.Pos] == AML_QWORD_PREFIX && static_cast<UINT32>(Value) == 0 && Value != 0);
    if (Decided) {
      Pass.Pos = LiteralEnd;
    }
  }
  Around.ElseAt = (Term.Class->Flags & (AML_OP_ELSE | AML_OP_LOOP)) == 0 && Decided ? End : 0;
  Around.ElseRuns = Value == 0;
  Term.End = End;
  if (Decided) {
    Term.Body = (Term.Class->Flags & AML_OP_LOOP) != 0 ? AML_BODY_KIND::Loop : AML_BODY_KIND::Block;
    Term.Node = Value != 0 ? View(Pass).Scope : AML_NO_NODE; // a block's code stays in the scope around it
    return Value != 0 ? AML_OUTCOME::Enter : AML_OUTCOME::Skipped;
  }
  Pass.SteppedOver = true;
  if (Observed && Pass.Walk->EnterBlocks) {
    Term.Node = View(Pass).Scope;
    return AML_OUTCOME::Next;
  }
  Pass.Pos = End;
  return AML_OUTCOME::Decoded;
}

/// A NameString operand: the name of the object the term creates or opens,
/// or of another object.
template <BOOLEAN Observed>
AML_OUTCOME TakeNameOperand(AML_PASS &Pass, UINT32 Operand, CONST STACK &Stack, CONST OPERANDS &Top) {
  AML_NAME_PATH Path;
  if (Pass.Pos >= Top.Limit || !AmlTakeNameString(Pass.Code, Pass.Pos, Top.Limit, Path)) {
    return AML_OUTCOME::Lost;
  }
  AML_OUTCOME Outcome = AML_OUTCOME::Next;
  if (Operand == AmlOperandNewName) {
    Pass.Term.NameOffset = Pass.Pos;
    Outcome = TakeNewName(Pass, Path, TermLimit(Stack, Top));
  } else {
    Outcome = TakeNameRef<Observed>(Pass, Path, Top.Opcode);
  }
  Pass.Pos = Path.Next;
  return Outcome;
}

/// ASCII characters up to a NUL, all before Limit.
BOOLEAN SkipString(AML_PASS &Pass, UINT32 Limit) {
  if (Pass.Pos >= Limit) {
    return false;
  }
  while (Pass.Code[Pass.Pos] != 0) {
    if (++Pass.Pos == Limit) {
      return false;
    }
  }
  Pass.Pos++;
  return true;
}

/// One operand of Top, the opcode whose operands are being read. Pass.Pos
/// never lies past Top.Limit: every package opened lies inside the one
/// around it, and every reader stops at its end. Only a body or a field list
/// may take no byte.
template <BOOLEAN Observed> AML_OUTCOME TakeOperand(AML_PASS &Pass, UINT32 Operand, STACK &Stack, OPERANDS &Top) {
  CONST UINT8 *Code = Pass.Code;
  switch (Operand) {
  case AmlOperandTerm:
  case AmlOperandSuperName:
  case AmlOperandTarget:
  case AmlOperandObject:
  case AmlOperandData:
    return TakeArgument<Observed>(Pass, Operand, Stack, Top);
  case AmlOperandNameRef:
  case AmlOperandNewName:
    return TakeNameOperand<Observed>(Pass, Operand, Stack, Top);
  case AmlOperandPkgLength:
    Top.Limit = AmlOpenPackage(Code, Pass.Pos, Top.Limit);
    if (Top.Limit == 0) {
      return AML_OUTCOME::Lost;
    }
    return Stack.Count == 0 && (Top.Flags & AML_OP_BLOCK) != 0 ? TakeBlock<Observed>(Pass, Top.Limit)
                                                               : AML_OUTCOME::Next;
  case AmlOperandSkipBody:
    // The loader creates a Name it meets inside a Package's elements; the walk does not follow it, and
    // keeps the place as a declaration it may not write.
    if ((Top.Flags & AML_OP_PACKAGE) != 0 && AmlHoldsNameOf(Code, Pass.Pos, Top.Limit, Pass.Walk->NameSeg)) {
      KeepCandidate(Pass, {AML_NO_NODE, Pass.Pos, Pass.Pos, Pass.Pos});
    }
    Pass.Pos = Top.Limit;
    return AML_OUTCOME::Next;
  case AmlOperandEnterBody:
  case AmlOperandBlockBody:
    Pass.Term.End = Top.Limit;
    Pass.Term.Body = Operand == AmlOperandBlockBody ? AML_BODY_KIND::Conditional : AML_BODY_KIND::Object;
    return AML_OUTCOME::Enter;
  case AmlOperandFieldList:
    return TakeFieldList<Observed>(Pass, Top.Limit) ? AML_OUTCOME::Next : AML_OUTCOME::Lost;
  case AmlOperandArgCount:
    if (Pass.Pos >= Top.Limit) {
      return AML_OUTCOME::Lost;
    }
    if (Pass.Term.Node != AML_NO_NODE) {
      Pass.Namespace->Nodes[Pass.Term.Node].Flags |= Code[Pass.Pos] & AML_METHOD_ARG_COUNT_MASK;
    }
    Pass.Pos++;
    return AML_OUTCOME::Next;
  case AmlOperandString:
    return SkipString(Pass, Top.Limit) ? AML_OUTCOME::Next : AML_OUTCOME::Lost;
  case AmlOperandByte:
  case AmlOperandWord:
  case AmlOperandDWord:
  case AmlOperandQWord: {
    UINT32 Size = 1U << (Operand - AmlOperandByte);
    if (Top.Limit - Pass.Pos < Size) { // none left: Pass.Pos == Top.Limit
      return AML_OUTCOME::Lost;
    }
    Pass.Pos += Size;
    return AML_OUTCOME::Next;
  }
  default:
    return AML_OUTCOME::Lost; // no row holds another
  }
}

} // namespace

template <BOOLEAN Observed> AML_OUTCOME AmlDecodeTerm(AML_PASS &Pass) {
  AML_TERM &Term = Pass.Term;
  UINT32 End = Body(Pass).End;
  Term.Start = Pass.Pos;
  Term.NameOffset = AML_WALK_NO_NAME;
  Term.Node = AML_NO_NODE;
  Term.Source = AML_NO_NODE;
  Term.Added = false;
  Term.Converted = false;
  Term.Declared = false;
  Term.Unresolved = false;
  Term.Class = TakeOpcode(Pass.Code, Pass.Pos, End, Term.Opcode);
  if (Term.Class == nullptr) {
    // The loader steps over an opcode it does not know, one byte or two after ExtOpPrefix (acpiexec).
    Term.End = Pass.Pos;
    return Pass.Pos > Term.Start ? AML_OUTCOME::Skipped : AML_OUTCOME::Lost;
  }
  if ((Term.Class->Flags & AML_OP_ENDS_LOOP) != 0) {
    return AML_OUTCOME::EndsLoop;
  }
  STACK Stack;
  Stack.Count = 0;
  OPERANDS Top = {Term.Class->Operands, End, Term.Class->Flags, Term.Opcode};
  for (;;) {
    UINT32 Operand = Top.Pending & AML_OPERAND_MASK;
    Top.Pending >>= AML_OPERAND_BITS;
    if (Operand == AmlOperandEnd) {
      if (Stack.Count == 0) {
        break;
      }
      Top = Stack.Levels[--Stack.Count];
      continue;
    }
    AML_OUTCOME Outcome = TakeOperand<Observed>(Pass, Operand, Stack, Top);
    if (Outcome != AML_OUTCOME::Next) {
      if (Observed && Outcome == AML_OUTCOME::Dropped && (Term.Class->Flags & AML_OP_BLOCK) != 0) {
        // A block whose predicate names nothing: the interpreter skips it (observer walks only).
        Pass.Pos = TermLimit(Stack, Top);
        return AML_OUTCOME::Decoded;
      }
      return Outcome;
    }
  }
  // Return ends the load once its operand is read: one that names nothing drops it, and the load goes on.
  return (Term.Class->Flags & AML_OP_ENDS_LOAD) != 0 ? AML_OUTCOME::Ended : AML_OUTCOME::Decoded;
}

template AML_OUTCOME AmlDecodeTerm<false>(AML_PASS &Pass);
template AML_OUTCOME AmlDecodeTerm<true>(AML_PASS &Pass);
