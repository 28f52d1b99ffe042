// Namespace-level walk of AML code, in one pass: one loop over the terms of
// the bodies it is inside. Each term is decoded once (AmlTerm.cpp); what
// became of it decides where the walk goes on: after it, into its body, after
// the name the loader drops it at, past its package, or nowhere (Return).
#include "AmlWalkState.h"

namespace {

/// Offsets are 32-bit because an ACPI table's Length is.
constexpr UINTN AML_WALK_MAX_SIZE = 0xFFFFFFFF;

template <BOOLEAN Observed> VOID LeaveBody(AML_PASS &Pass) {
  if (AmlWatching<Observed>(Pass)) {
    UINT32 End = Pass.Bodies[Pass.Depth].End;
    AmlNotify(Pass, AML_WALK_EVENT::LeaveBody, 0, End, End, AML_WALK_NO_NAME, Pass.Bodies[Pass.Depth].View.Scope);
  }
  Pass.Depth--;
}

/// Opens the body of the term just decoded: an object's scope, or a block's
/// code in the scope around it.
template <BOOLEAN Observed> BOOLEAN EnterBody(AML_PASS &Pass) {
  CONST AML_TERM &Term = Pass.Term;
  if (Pass.Depth == AML_WALK_MAX_DEPTH || (Term.Body == AML_BODY_KIND::Object && Term.Node == AML_NO_NODE)) {
    return false;
  }
  AML_VIEW View = Pass.Bodies[Pass.Depth].View;
  if (Term.Body == AML_BODY_KIND::Object) {
    View = AmlNamespaceEnter(Pass.Namespace, Term.Node, View);
  } else if (Observed && Term.Body == AML_BODY_KIND::Conditional) {
    View.Flags |= AML_NODE_CONDITIONAL;
  }
  Pass.Bodies[++Pass.Depth] = {Term.End, 0, View, Term.Body, false};
  return true;
}

/// Leaves the body at Depth and every body inside it; the walk goes on after it.
template <BOOLEAN Observed> __attribute__((noinline)) VOID LeaveBodiesFrom(AML_PASS &Pass, UINTN Depth) {
  Pass.Pos = Pass.Bodies[Depth].End;
  while (Pass.Depth >= Depth) {
    LeaveBody<Observed>(Pass);
  }
}

/// Break or Continue in a While body the loader runs ends the body's run; any
/// other (around them an object's body first) does nothing at load.
template <BOOLEAN Observed> VOID EndLoop(AML_PASS &Pass) {
  UINTN Depth = Pass.Depth;
  while (Depth > 0 && Pass.Bodies[Depth].Kind == AML_BODY_KIND::Block) {
    Depth--;
  }
  if (Depth != 0 && Pass.Bodies[Depth].Kind == AML_BODY_KIND::Loop) {
    LeaveBodiesFrom<Observed>(Pass, Depth);
  }
}

/// The outermost conditional body around the walk (observer walks), or 0.
UINTN OutermostConditional(CONST AML_PASS &Pass) {
  for (UINTN Depth = 1; Depth <= Pass.Depth; Depth++) {
    if (Pass.Bodies[Depth].Kind == AML_BODY_KIND::Conditional) {
      return Depth;
    }
  }
  return 0;
}

/// A term the loader drops at a name: what it had created goes. A Name's
/// node is made as the loader meets its name, and stays, holding the name
/// with no value; other objects are made whole or not at all, so an Unseen
/// scope that the term had made its object is Unseen again.
VOID DropTerm(AML_PASS &Pass) {
  AML_TERM &Term = Pass.Term;
  if (Term.Class->Creates != AML_NODE_KIND::Name && (Term.Added || Term.Converted)) {
    AmlNamespaceTakeBack(Pass.Namespace, Term.Node, Term.Added);
    Term.Node = AML_NO_NODE;
  }
  if (Term.Declared) {
    Pass.Candidates--;
  }
  Term.Added = false;
  Pass.Pos = Term.End;
}

/// The status of a term that did not decode.
template <BOOLEAN Observed> BOOLEAN Recover(AML_PASS &Pass, EFI_STATUS &Status) {
  Status = Pass.Failure == AML_FAILURE::Full     ? EFI_OUT_OF_RESOURCES
           : Pass.Failure == AML_FAILURE::CutOff ? EFI_BAD_BUFFER_SIZE
                                                 : EFI_VOLUME_CORRUPTED;
  UINTN Depth = Observed ? OutermostConditional(Pass) : 0;
  if (Depth == 0 || Pass.Failure != AML_FAILURE::Corrupted) {
    return false;
  }
  // An observer walk goes on after a module-level block it cannot read.
  if (AmlWatching<Observed>(Pass)) {
    AmlNotify(Pass, AML_WALK_EVENT::Lost, 0, Pass.Pos, Pass.Bodies[Depth].End, AML_WALK_NO_NAME,
              Pass.Bodies[Depth].View.Scope);
  }
  LeaveBodiesFrom<Observed>(Pass, Depth);
  return true;
}

/// Where a term of each outcome ends, as the observer is told, and what it is told.
template <BOOLEAN Observed> VOID Tell(CONST AML_PASS &Pass, AML_OUTCOME Outcome) {
  if (!AmlWatching<Observed>(Pass)) {
    return;
  }
  CONST AML_TERM &Term = Pass.Term;
  AML_WALK_EVENT Event = Outcome == AML_OUTCOME::Enter     ? AML_WALK_EVENT::EnterBody
                         : Outcome == AML_OUTCOME::Dropped ? AML_WALK_EVENT::Abandoned
                         : Outcome == AML_OUTCOME::Skipped ? AML_WALK_EVENT::Skipped
                         : Outcome == AML_OUTCOME::Ended   ? AML_WALK_EVENT::Ended
                                                           : AML_WALK_EVENT::Object;
  UINTN End = Event == AML_WALK_EVENT::Object || Event == AML_WALK_EVENT::Ended ? Pass.Pos : Term.End;
  AmlNotify(Pass, Event, Term.Opcode, Term.Start, End, Term.NameOffset, Term.Node);
}

/// The innermost module-level If, Else or While around the walk that the loader runs, or 0.
UINTN InnermostRunBlock(CONST AML_PASS &Pass) {
  for (UINTN Depth = Pass.Depth; Depth > 0; Depth--) {
    if (Pass.Bodies[Depth].Kind == AML_BODY_KIND::Block || Pass.Bodies[Depth].Kind == AML_BODY_KIND::Loop) {
      return Depth;
    }
  }
  return 0;
}

/// Goes on after the term just decoded, from its outcome. FALSE when the
/// walk ends, with Status.
template <BOOLEAN Observed> BOOLEAN GoOn(AML_PASS &Pass, AML_OUTCOME Outcome, EFI_STATUS &Status) {
  if (Outcome == AML_OUTCOME::Lost) {
    return Recover<Observed>(Pass, Status);
  }
  Tell<Observed>(Pass, Outcome);
  if (Outcome == AML_OUTCOME::Enter && !EnterBody<Observed>(Pass)) {
    Pass.Failure = AML_FAILURE::Corrupted;
    return Recover<Observed>(Pass, Status);
  }
  if (Outcome == AML_OUTCOME::Dropped) {
    DropTerm(Pass);
    // The loader runs a module-level block as code: there a name in an operand that resolves to nothing is
    // an error that ends the innermost such block (acpiexec: "Skipping While/If block"), where at namespace
    // level it only drops the term.
    UINTN Block = Pass.Term.Unresolved ? InnermostRunBlock(Pass) : 0;
    if (Block != 0) {
      LeaveBodiesFrom<Observed>(Pass, Block);
    }
  } else if (Outcome == AML_OUTCOME::Skipped) {
    Pass.Pos = Pass.Term.End;
  } else if (Outcome == AML_OUTCOME::EndsLoop) {
    EndLoop<Observed>(Pass);
  } else if (Outcome == AML_OUTCOME::Ended) {
    UINTN Depth = Observed ? OutermostConditional(Pass) : 0;
    if (Depth == 0) {
      Status = EFI_SUCCESS;
      return false;
    }
    LeaveBodiesFrom<Observed>(Pass, Depth);
  }
  return true;
}

/// The whole walk.
template <BOOLEAN Observed> EFI_STATUS WalkBodies(AML_PASS &Pass) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    if (Pass.Namespace->Steps == 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Pass.Pos >= Pass.Bodies[Pass.Depth].End) {
      if (Pass.Depth == 0) {
        return EFI_SUCCESS;
      }
      LeaveBody<Observed>(Pass);
      continue;
    }
    Pass.Failure = AML_FAILURE::None;
    if (!GoOn<Observed>(Pass, AmlDecodeTerm<Observed>(Pass), Status)) {
      return Status;
    }
  }
}

/// The declaration that holds the object when the load ends: the first kept
/// one that is still a Name (no Scope made it untyped) and that no Field unit
/// took away.
EFI_STATUS ChooseDeclaration(AML_PASS &Pass) {
  AML_WALK *Walk = Pass.Walk;
  CONST AML_NAMESPACE *Namespace = Pass.Namespace;
  UINT32 Kept = Pass.Candidates < AML_WALK_MAX_CANDIDATES ? Pass.Candidates : AML_WALK_MAX_CANDIDATES;
  for (UINT32 Index = 0; Index < Kept; Index++) {
    CONST AML_CANDIDATE &Candidate = Pass.Kept[Index];
    if (Candidate.Node == AML_NO_NODE) {
      Walk->FailOffset = Candidate.OpcodeOffset;
      return EFI_UNSUPPORTED; // the loader's object, which the walk cannot place as it does
    }
    AML_NODE_KIND Kind = Namespace->Nodes[Candidate.Node].Kind;
    if ((Kind == AML_NODE_KIND::Name || Kind == AML_NODE_KIND::Package) &&
        AmlNamespaceReachable(Namespace, Candidate.Node)) {
      Walk->Declaration = {true, Candidate.Node, Candidate.OpcodeOffset, Candidate.NameOffset, Candidate.DataOffset};
      return EFI_SUCCESS;
    }
  }
  // Every kept one was taken away: a later one, not kept, may hold the object.
  return Pass.Candidates > Kept ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

template <BOOLEAN Observed> EFI_STATUS WalkOnce(IN OUT AML_WALK *Walk) {
  Walk->FailOffset = 0;
  Walk->Declaration = {};
  Walk->Declaration.Node = AML_NO_NODE;
  AmlNamespaceReset(Walk->Namespace, Walk->Size);
  if (Walk->Size > AML_WALK_MAX_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  AML_PASS Pass;
  Pass.Walk = Walk;
  Pass.Namespace = Walk->Namespace;
  Pass.Code = Walk->Code;
  Pass.Pos = 0;
  Pass.Depth = 0;
  Pass.Bodies[0] = {static_cast<UINT32>(Walk->Size), 0, {AML_ROOT_NODE, 0}, AML_BODY_KIND::Object, false};
  Pass.SteppedOver = false;
  Pass.Recovering = false;
  Pass.Candidates = 0;
  EFI_STATUS Status = WalkBodies<Observed>(Pass);
  Walk->FailOffset = Pass.Pos;
  if (Status == EFI_SUCCESS) {
    Status = ChooseDeclaration(Pass);
  }
  if (Status == EFI_BAD_BUFFER_SIZE) {
    CONST AML_CANDIDATE &First = Pass.Kept[0];
    Walk->Declaration = {true, First.Node, First.OpcodeOffset, First.NameOffset, First.DataOffset};
  }
  return Status;
}

} // namespace

VOID AmlNotify(CONST AML_PASS &Pass, AML_WALK_EVENT Event, UINT16 Opcode, UINTN Start, UINTN End, UINTN NameOffset,
               AML_NODE_INDEX Node, UINT8 Operand, BOOLEAN Call) {
  AML_WALK *Walk = Pass.Walk;
  CONST AML_BODY &Body = Pass.Bodies[Pass.Depth];
  AML_WALK_ITEM Item = {Event,      Operand, (Body.View.Flags & AML_NODE_CONDITIONAL) != 0,
                        Call,       Pass.Term.Added, Opcode, Node, Start, End, NameOffset, Pass.Depth};
  Walk->Visit(Walk->VisitContext, &Item);
}

EFI_STATUS WalkAmlNamespace(IN OUT AML_WALK *Walk) { return WalkOnce<false>(Walk); }

EFI_STATUS ObserveAmlNamespace(IN OUT AML_WALK *Walk) { return WalkOnce<true>(Walk); }
