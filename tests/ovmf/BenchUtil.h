// Byte helpers shared by the bench images (no runtime library to lean on).
#pragma once

#include "ByteSum.h" // ByteSum, shared with the host tools
#include "LittleEndian.h"
#include "Uefi/Base.h"

inline VOID BenchCopy(VOID *To, CONST VOID *From, UINTN Count) {
  UINT8 *Target = static_cast<UINT8 *>(To);
  CONST UINT8 *Source = static_cast<CONST UINT8 *>(From);
  for (UINTN Index = 0; Index < Count; Index++) {
    Target[Index] = Source[Index];
  }
}

inline BOOLEAN BenchSameBytes(CONST VOID *A, CONST VOID *B, UINTN Count) {
  CONST UINT8 *Left = static_cast<CONST UINT8 *>(A);
  CONST UINT8 *Right = static_cast<CONST UINT8 *>(B);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Left[Index] != Right[Index]) {
      return false;
    }
  }
  return true;
}

inline BOOLEAN BenchSameGuid(CONST EFI_GUID &A, CONST EFI_GUID &B) { return BenchSameBytes(&A, &B, sizeof(EFI_GUID)); }
