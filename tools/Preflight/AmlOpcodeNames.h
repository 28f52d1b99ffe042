// Names of the AML opcodes that stand next to a name in a DSDT (ACPI 6.5, section 20.3).
#pragma once

#include <string>

#include "Uefi/Base.h"

/// "StoreOp (0x70)", or "byte 0x37" for a byte without a name here.
std::string DescribeAmlByte(UINT8 Byte);

/// Opcode names for the byte after ExtOpPrefix (0x5B): "DeviceOp (0x5B 0x82)".
std::string DescribeAmlExtOp(UINT8 Byte);

/// True for the opcodes whose next bytes are a PkgLength.
BOOLEAN AmlOpTakesPkgLength(UINT8 Byte);
BOOLEAN AmlExtOpTakesPkgLength(UINT8 Byte);
