// What the driver's namespace walk reports on a table's AML code, kept for
// the report: its status and declaration, every event it tells its observer
// with the scope the walk stood in, and the namespace it filled.
#pragma once

#include <memory>
#include <vector>

#include "AmlWalk.h"

struct AML_WALK_EVENT_RECORD {
  AML_WALK_ITEM Item;
  AML_NODE_INDEX Scope; ///< the node of the innermost body around the event (the root at namespace level)
};

struct AML_WALK_RECORD {
  CONST UINT8 *Code; ///< the code walked
  EFI_STATUS Status; ///< WalkAmlNamespace's
  AML_WALK_DECLARATION Declaration;
  UINTN FailOffset;
  BOOLEAN EnterBlocks;                      ///< module-level If, Else and While bodies were decoded too
  std::unique_ptr<AML_NAMESPACE> Namespace; ///< about 200 KB: on the heap
  std::vector<AML_WALK_EVENT_RECORD> Events;
};

/// Runs the driver's walk over Code for NameSeg, as ObserveAmlNamespace runs it for an observer, and keeps all
/// that it reports.
AML_WALK_RECORD RecordAmlWalk(const UINT8 *Code, UINTN Size, UINT32 NameSeg, BOOLEAN EnterBlocks);

/// The event where the walk created Node: an Object or EnterBody event that
/// says so, or the first FieldUnit event of it; nullptr for none.
const AML_WALK_EVENT_RECORD *CreatingEvent(const AML_WALK_RECORD &Record, AML_NODE_INDEX Node);

/// Whether Opcode (as an AML_WALK_ITEM gives it) is If, Else or While, by its shape in the grammar.
BOOLEAN IsBlockOpcode(UINT16 Opcode);

/// Whether the event opens a module-level If, Else or While body (observer walks with EnterBlocks).
BOOLEAN IsBlockEvent(const AML_WALK_ITEM &Item);

/// The innermost module-level block around Offset, or nullptr.
const AML_WALK_EVENT_RECORD *BlockAround(const AML_WALK_RECORD &Record, UINTN Offset);
