// Words for what the driver's walk reports: the kinds of its namespace
// nodes, the data byte of a Name, and which operands of a term store into
// the object they name.
#pragma once

#include <string>

#include "AmlNamespace.h"

/// "a Device", "a Field unit", ...
std::string AmlNodeKindNoun(AML_NODE_KIND Kind);

/// The data object's first byte, e.g. "BytePrefix (0x0A)", from the integer
/// and string prefixes that the grammar names; any other byte by its shape.
std::string DescribeAmlDataByte(UINT8 Byte);

/**
  Whether a name in a SuperName or Target operand of Opcode (as the walk's
  Reference event gives it) is stored into when the term runs. Store, the
  arithmetic and conversion operators, Increment, Decrement, CopyObject,
  CondRefOf's target and Load's all store. SizeOf reads its operand; Notify,
  Acquire, Release, Signal, Wait, Reset and Unload act on a device, mutex,
  event or table handle and leave an integer as it is.
**/
BOOLEAN AmlOperandIsStored(UINT16 Opcode);

/// "the module-level If or While at offset 0x2A" or "... Else ...", for a block's EnterBody event.
std::string AmlBlockText(UINT16 Opcode, UINTN TableOffset);
