#include "NamespaceMap.h"

namespace {

struct OBSERVER {
  const UINT8 *Code;
  UINTN Size;
  std::vector<AML_PATH> Bodies; ///< paths of the bodies entered, innermost last
  std::vector<AML_MAP_ENTRY> *Entries;
};

VOID Observe(VOID *Context, CONST AML_WALK_ITEM *Item) {
  OBSERVER &Observer = *static_cast<OBSERVER *>(Context);
  if (Item->Event != AML_WALK_EVENT::Object && Item->Event != AML_WALK_EVENT::EnterBody &&
      Item->Event != AML_WALK_EVENT::LeaveBody) {
    return;
  }
  if (Item->Event == AML_WALK_EVENT::LeaveBody) {
    if (!Observer.Bodies.empty()) {
      Observer.Bodies.pop_back();
    }
    return;
  }
  AML_MAP_ENTRY Entry{};
  Entry.Body = Item->Event == AML_WALK_EVENT::EnterBody;
  Entry.Opcode = Item->Opcode;
  Entry.Start = Item->Start;
  Entry.End = Item->End;
  Entry.Scope = Observer.Bodies.empty() ? AML_PATH{} : Observer.Bodies.back();
  if (Item->NameOffset != AML_WALK_NO_NAME) {
    Entry.Name = DecodeAmlNameString(Observer.Code, Observer.Size, Item->NameOffset);
    Entry.Path = ResolveAmlPath(Entry.Scope, Entry.Name);
  }
  if (Entry.Body) {
    Observer.Bodies.push_back(Entry.Path);
  }
  Observer.Entries->push_back(Entry);
}

BOOLEAN Holds(const AML_MAP_ENTRY &Entry, UINTN Offset) { return Entry.Start <= Offset && Offset < Entry.End; }

} // namespace

AML_NAMESPACE_MAP MapAmlNamespace(const UINT8 *Code, UINTN Size, UINT32 NameSeg) {
  AML_NAMESPACE_MAP Map{};
  OBSERVER Observer{Code, Size, {}, &Map.Entries};
  static AML_NAMESPACE Namespace;
  AML_WALK Walk{};
  Walk.Namespace = &Namespace;
  Walk.Code = Code;
  Walk.Size = Size;
  Walk.NameSeg = NameSeg;
  Walk.Visit = Observe;
  Walk.VisitContext = &Observer;
  Map.Status = WalkAmlNamespace(&Walk);
  Map.Declaration = Walk.Declaration;
  Map.FailOffset = Walk.FailOffset;
  Map.Passes = 1;
  return Map;
}

const AML_MAP_ENTRY *FindMapEntry(const AML_NAMESPACE_MAP &Map, UINTN Offset) {
  const AML_MAP_ENTRY *Found = nullptr;
  for (const AML_MAP_ENTRY &Entry : Map.Entries) {
    if (!Holds(Entry, Offset)) {
      continue;
    }
    // Objects lie inside bodies, and a later body inside an earlier one.
    if (Found == nullptr || (Found->Body && !Entry.Body) || (Found->Body == Entry.Body && Entry.Start >= Found->Start)) {
      Found = &Entry;
    }
  }
  return Found;
}

AML_PATH ScopeAt(const AML_NAMESPACE_MAP &Map, UINTN Offset) {
  const AML_MAP_ENTRY *Innermost = nullptr;
  for (const AML_MAP_ENTRY &Entry : Map.Entries) {
    if (Entry.Body && Holds(Entry, Offset) && (Innermost == nullptr || Entry.Start >= Innermost->Start)) {
      Innermost = &Entry;
    }
  }
  return Innermost == nullptr ? AML_PATH{} : Innermost->Path;
}
