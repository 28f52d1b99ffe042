// The PEI module entry point, EFI_PEIM_ENTRY_POINT2, of PI 1.8 volume 1,
// chapter 7 (PEIMs), and the handles it is given. The PEI services table stays opaque:
// nothing here calls a PEI service.
#pragma once

#include "Uefi/Base.h"

typedef VOID *EFI_PEI_FILE_HANDLE;

// Opaque: only pointers to it are passed around.
struct EFI_PEI_SERVICES;

typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(IN EFI_PEI_FILE_HANDLE FileHandle,
                                                  IN CONST EFI_PEI_SERVICES **PeiServices);

static_assert(sizeof(EFI_PEI_FILE_HANDLE) == sizeof(VOID *));
