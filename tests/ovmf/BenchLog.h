// Line-oriented report on QEMU's debug console (port 0xE9): it works in a
// driver's entry as well as in an application, before any console exists.
#pragma once

#include "Uefi/Base.h"

VOID LogText(CONST CHAR8 *Text);
VOID LogHex(UINT64 Value);               // "0x" and at least two digits
VOID LogHexBytes(CONST UINT8 *Bytes, UINTN Count); // two digits a byte, no separator
VOID LogSignature(UINT32 Signature);     // the four ASCII characters of an ACPI table signature
VOID LogStatus(EFI_STATUS Status);
VOID LogEnd();                           // ends the line

/// One "CHECK <name> PASS|FAIL" line; returns Passed.
BOOLEAN LogCheck(CONST CHAR8 *Name, BOOLEAN Passed);
