// Words for what the driver's walk reports: the kinds of its namespace
// nodes, the data byte of a Name, the blocks it reads or steps over.
#pragma once

#include <string>

#include "AmlNamespace.h"

/// "a Device", "a Field unit", ...
std::string AmlNodeKindNoun(AML_NODE_KIND Kind);

/// The data object's opcode by its name, e.g. "BytePrefix (0x0A)", "Package (0x12)";
/// Available counts the bytes from Data to the end of the table (at least 1).
std::string DescribeAmlDataByte(const UINT8 *Data, UINTN Available);

/// The opcode's name ("Store", "IndexField"), or "opcode 0x.." for a byte that is none.
std::string AmlOpcodeText(UINT16 Opcode);

/// "the module-level While at offset 0x2A", for a block's EnterBody event.
std::string AmlBlockText(UINT16 Opcode, UINTN TableOffset);
