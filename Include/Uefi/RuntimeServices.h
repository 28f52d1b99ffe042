// UEFI 2.10, section 4.5 (EFI_RUNTIME_SERVICES) and section 8.2 (variable services).
#pragma once

#include "Uefi/Base.h"

inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(IN CONST CHAR16 *VariableName, IN CONST EFI_GUID *VendorGuid,
                                             OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
                                             OUT VOID *Data OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(IN CONST CHAR16 *VariableName, IN CONST EFI_GUID *VendorGuid,
                                             IN UINT32 Attributes, IN UINTN DataSize, IN CONST VOID *Data);

enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };
static_assert(sizeof(EFI_RESET_TYPE) == 4);

typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize,
                                       IN CONST VOID *ResetData OPTIONAL);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  VOID *GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
};

#if __SIZEOF_POINTER__ == 8
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);
#else
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);
#endif
