// The names of the opcodes, from the walk's grammar rows, so that the report
// says which term it found.
#pragma once

#include "Uefi/Base.h"

/// "Store", "IndexField", "Local0", ... for an opcode as the walk's events
/// give it (0x5Bxx for an extended one); nullptr for a byte that is no opcode.
const char *AmlOpcodeName(UINT16 Opcode);
