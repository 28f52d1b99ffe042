// The compiler lowers struct copies and array zeroing to these calls even in
// freestanding code; the bench images carry their own.
#include "Uefi/Base.h"

extern "C" {

void *memset(void *Destination, int Value, size_t Count) {
  UINT8 *Bytes = static_cast<UINT8 *>(Destination);
  for (size_t Index = 0; Index < Count; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value);
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, size_t Count) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  for (size_t Index = 0; Index < Count; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

int memcmp(const void *Left, const void *Right, size_t Count) {
  const UINT8 *A = static_cast<const UINT8 *>(Left);
  const UINT8 *B = static_cast<const UINT8 *>(Right);
  for (size_t Index = 0; Index < Count; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

} // extern "C"
