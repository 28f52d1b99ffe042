// Driver entry and the ReadyToBoot notify function.
#include "SetupAcpiPatchDxe.h"

#include "AmlNameObject.h"
#include "Guid/EventGroup.h"
#include "SetupVariable.h"

EFI_HANDLE mImageHandle = nullptr;
EFI_SYSTEM_TABLE *mSystemTable = nullptr;
EFI_BOOT_SERVICES *mBootServices = nullptr;
EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;

VOID InitServiceTablePointers(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  if (mSystemTable != nullptr) {
    return;
  }
  mSystemTable = SystemTable;
  mImageHandle = ImageHandle;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
}

VOID EFIAPI EmptyNotifyFunction(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}

EFI_STATUS RegisterReadyToBootNotify(IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                     IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event) {
  EFI_EVENT_NOTIFY Function = NotifyFunction != nullptr ? NotifyFunction : EmptyNotifyFunction;
  return mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl, Function, NotifyContext,
                                      &EFI_EVENT_GROUP_READY_TO_BOOT, Event);
}

VOID EFIAPI OnReadyToBoot(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  // Not zeroed: only bytes that GetVariable reports delivered are used.
  UINT8 SetupData[SETUP_VARIABLE_SIZE];
  UINTN DataSize = SETUP_VARIABLE_SIZE;
  UINT64 DsdtAddress = 0;

  EFI_STATUS DsdtStatus = FindDsdtAddress(&DsdtAddress);
  EFI_STATUS VariableStatus =
      mRuntimeServices->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, nullptr, &DataSize, SetupData);

  // Without the option byte USBC keeps the value that the platform's ASL gave it.
  BOOLEAN OptionDelivered = !EFI_ERROR(VariableStatus) && DataSize > USBC_OPTION_OFFSET;

  if (!EFI_ERROR(DsdtStatus) && OptionDelivered) {
    EFI_ACPI_SDT_HEADER *Dsdt = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(static_cast<UINTN>(DsdtAddress));
    if (Dsdt->Signature == EFI_ACPI_DSDT_SIGNATURE) {
      UINTN CodeSize = Dsdt->Length > EFI_ACPI_AML_CODE_OFFSET ? Dsdt->Length - EFI_ACPI_AML_CODE_OFFSET : 0;
      UINT8 *Code = reinterpret_cast<UINT8 *>(Dsdt) + EFI_ACPI_AML_CODE_OFFSET;
      UINT64 Value = SetupData[USBC_OPTION_OFFSET];
      if (!EFI_ERROR(SetAmlNameInteger(Code, CodeSize, USBC_NAME, Value))) {
        // This runs at TPL_NOTIFY, ahead of any ReadyToBoot callback that could
        // recompute the checksum, and the OS may verify it: keep the table valid.
        BalanceAcpiTableChecksum(Dsdt);
      }
    }
  }

  mBootServices->CloseEvent(Event);
}

extern "C" EFI_STATUS EFIAPI SetupAcpiPatchEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  InitServiceTablePointers(ImageHandle, SystemTable);
  EFI_EVENT ReadyToBootEvent = nullptr;
  // Loaded either way: without the event the driver just never acts.
  (VOID) RegisterReadyToBootNotify(TPL_NOTIFY, OnReadyToBoot, nullptr, &ReadyToBootEvent);
  return EFI_SUCCESS;
}
