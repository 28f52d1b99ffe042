// Words for what the driver's walk reports: the kinds of its namespace
// nodes, the data byte of a Name, the blocks it reads or steps over.
#pragma once

#include <string>

#include "AmlNamespace.h"

/// "a Device", "a Field unit", ...
std::string AmlNodeKindNoun(AML_NODE_KIND Kind);

/// The data object's first byte, e.g. "BytePrefix (0x0A)", by the name of its opcode.
std::string DescribeAmlDataByte(UINT8 Byte);

/// "the module-level While at offset 0x2A", for a block's event.
std::string AmlBlockText(UINT16 Opcode, UINTN TableOffset);
