// Converter fixture: IA32 code that holds the absolute address of a variable,
// so the image needs a base relocation. Expect: refused, base relocations.
#include "Uefi/Base.h"

UINT32 mRunCount = 0;

extern "C" EFI_STATUS EFIAPI FixtureEntry(VOID *FileHandle, VOID *PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;
  ++mRunCount;
  return EFI_SUCCESS;
}
