// Converter fixture: an IA32 image with a second code section and no
// relocation (the call between them is PC-relative). Expect: refused, 2 sections.
#include "Uefi/Base.h"

__attribute__((section(".text2"), noinline)) static UINT32 Helper(UINT32 Value) { return Value + 1; }

extern "C" EFI_STATUS EFIAPI FixtureEntry(VOID *FileHandle, VOID *PeiServices) {
  (VOID) PeiServices;
  return Helper(static_cast<UINT32>(reinterpret_cast<UINTN>(FileHandle))) == 0 ? 1 : EFI_SUCCESS;
}
