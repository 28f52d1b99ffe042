#include "AmlWalkRecord.h"

#include "AmlGrammar.h"

namespace {

struct OBSERVER {
  AML_WALK_RECORD *Record;
  std::vector<AML_NODE_INDEX> Bodies; ///< the scope of each body entered, innermost last
};

VOID Observe(VOID *Context, CONST AML_WALK_ITEM *Item) {
  OBSERVER &Observer = *static_cast<OBSERVER *>(Context);
  std::vector<AML_NODE_INDEX> &Bodies = Observer.Bodies;
  // Object, EnterBody, LeaveBody and Lost carry the bodies around them; a
  // Lost block drops the bodies inside it without a LeaveBody each.
  switch (Item->Event) {
  case AML_WALK_EVENT::Object:
  case AML_WALK_EVENT::Abandoned:
  case AML_WALK_EVENT::Skipped:
  case AML_WALK_EVENT::Ended:
  case AML_WALK_EVENT::EnterBody:
    Bodies.resize(Item->Depth < Bodies.size() ? Item->Depth : Bodies.size());
    break;
  case AML_WALK_EVENT::LeaveBody:
    Bodies.resize(Item->Depth - 1 < Bodies.size() ? Item->Depth - 1 : Bodies.size());
    break;
  default:
    break;
  }
  AML_NODE_INDEX Scope = Bodies.empty() ? AML_ROOT_NODE : Bodies.back();
  if (Item->Event == AML_WALK_EVENT::EnterBody) {
    Bodies.push_back(Item->Node);
  }
  Observer.Record->Events.push_back({*Item, Scope});
}

BOOLEAN Holds(const AML_WALK_ITEM &Item, UINTN Offset) { return Item.Start <= Offset && Offset < Item.End; }

} // namespace

AML_WALK_RECORD RecordAmlWalk(const UINT8 *Code, UINTN Size, UINT32 NameSeg, BOOLEAN EnterBlocks) {
  AML_WALK_RECORD Record{};
  Record.Namespace = std::make_unique<AML_NAMESPACE>();
  Record.EnterBlocks = EnterBlocks;
  Record.Code = Code;
  OBSERVER Observer{&Record, {}};
  AML_WALK Walk{};
  Walk.Code = Code;
  Walk.Size = Size;
  Walk.NameSeg = NameSeg;
  Walk.Namespace = Record.Namespace.get();
  Walk.Visit = Observe;
  Walk.VisitContext = &Observer;
  Walk.EnterBlocks = EnterBlocks;
  Record.Status = ObserveAmlNamespace(&Walk);
  Record.Declaration = Walk.Declaration;
  Record.FailOffset = Walk.FailOffset;
  return Record;
}

const AML_WALK_EVENT_RECORD *CreatingEvent(const AML_WALK_RECORD &Record, AML_NODE_INDEX Node) {
  for (const AML_WALK_EVENT_RECORD &Event : Record.Events) {
    AML_WALK_EVENT Kind = Event.Item.Event;
    if (Event.Item.Node == Node && !IsBlockEvent(Event.Item) &&
        (((Kind == AML_WALK_EVENT::Object || Kind == AML_WALK_EVENT::EnterBody) && Event.Item.Created) ||
         Kind == AML_WALK_EVENT::FieldUnit)) {
      return &Event;
    }
  }
  return nullptr;
}

BOOLEAN IsBlockOpcode(UINT16 Opcode) {
  if (Opcode > 0xFF) {
    return false;
  }
  return (AmlOpcodeClass(Opcode).Flags & AML_OP_BLOCK) != 0;
}

BOOLEAN IsBlockEvent(const AML_WALK_ITEM &Item) {
  return Item.Event == AML_WALK_EVENT::EnterBody && IsBlockOpcode(Item.Opcode);
}

const AML_WALK_EVENT_RECORD *BlockAround(const AML_WALK_RECORD &Record, UINTN Offset) {
  const AML_WALK_EVENT_RECORD *Found = nullptr;
  for (const AML_WALK_EVENT_RECORD &Event : Record.Events) {
    if (IsBlockEvent(Event.Item) && Holds(Event.Item, Offset)) {
      Found = &Event; // a later block around Offset lies inside an earlier one
    }
  }
  return Found;
}
