// The PkgLength encoding (ACPI 6.5, section 20.2.4) as the report reads it:
// a value, which is a package's length or a field element's width in bits.
// The driver's walk checks package lengths with its own decoder and rejects
// what does not fit; the report only reads objects that the walk accepted.
#pragma once

#include "Uefi/Base.h"

/// The PkgLength at Pos, before End: its value, and Pos moved past it; false, Pos unchanged, when cut off.
inline BOOLEAN ReadAmlPkgLength(const UINT8 *Code, UINTN End, UINTN &Pos, UINT64 &Value) {
  if (Pos >= End) {
    return false;
  }
  UINT8 Lead = Code[Pos];
  UINTN Follow = Lead >> 6;
  if (End - Pos <= Follow) {
    return false;
  }
  Value = Follow == 0 ? Lead & 0x3F : Lead & 0x0F;
  for (UINTN Index = 1; Index <= Follow; Index++) {
    Value |= static_cast<UINT64>(Code[Pos + Index]) << (8 * Index - 4);
  }
  Pos += Follow + 1;
  return true;
}
