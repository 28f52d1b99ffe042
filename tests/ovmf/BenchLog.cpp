#include "BenchLog.h"

#include "BenchPort.h"

namespace {
constexpr UINT16 DEBUGCON_PORT = 0xE9;
constexpr CHAR8 HEX_DIGITS[] = "0123456789ABCDEF";
} // namespace

VOID LogText(CONST CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    BenchOut8(DEBUGCON_PORT, static_cast<UINT8>(*Text));
  }
}

VOID LogHex(UINT64 Value) {
  LogText("0x");
  INTN Shift = 60;
  while (Shift > 4 && ((Value >> Shift) & 0xF) == 0) {
    Shift -= 4;
  }
  for (; Shift >= 0; Shift -= 4) {
    BenchOut8(DEBUGCON_PORT, static_cast<UINT8>(HEX_DIGITS[(Value >> Shift) & 0xF]));
  }
}

VOID LogHexBytes(CONST UINT8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    BenchOut8(DEBUGCON_PORT, static_cast<UINT8>(HEX_DIGITS[Bytes[Index] >> 4]));
    BenchOut8(DEBUGCON_PORT, static_cast<UINT8>(HEX_DIGITS[Bytes[Index] & 0xF]));
  }
}

VOID LogSignature(UINT32 Signature) {
  for (UINTN Index = 0; Index < 4; Index++) {
    UINT8 Char = static_cast<UINT8>(Signature >> (8 * Index));
    BenchOut8(DEBUGCON_PORT, Char >= 0x20 && Char < 0x7F ? Char : '?');
  }
}

VOID LogStatus(EFI_STATUS Status) {
  LogText(EFI_ERROR(Status) ? "error " : "status ");
  LogHex(Status);
}

VOID LogEnd() { BenchOut8(DEBUGCON_PORT, '\n'); }

BOOLEAN LogCheck(CONST CHAR8 *Name, BOOLEAN Passed) {
  LogText("CHECK ");
  LogText(Name);
  LogText(Passed ? " PASS" : " FAIL");
  LogEnd();
  return Passed;
}
