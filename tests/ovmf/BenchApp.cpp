// \EFI\BOOT\BOOTX64.EFI of the bench disk. The NV stage variable tells the
// first boot (arrange the case, reset) from the second (check, power off or
// start Linux).
#include "BenchApp.h"

#include "BenchLog.h"
#include "BenchShared.h"

EFI_HANDLE mImageHandle = nullptr;
EFI_BOOT_SERVICES *mBs = nullptr;
EFI_RUNTIME_SERVICES *mRt = nullptr;
EFI_SYSTEM_TABLE *mSt = nullptr;

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

[[noreturn]] VOID PowerOff() {
  mRt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) {
  }
}

VOID Result(BOOLEAN Passed) {
  LogText(Passed ? "RESULT PASS" : "RESULT FAIL");
  LogEnd();
}

} // namespace

extern "C" EFI_STATUS EFIAPI BenchAppEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;
  mBs->SetWatchdogTimer(0, 0, 0, nullptr);

  static BENCH_CASE Case;
  if (EFI_ERROR(ReadBenchCase(&Case))) {
    Result(false);
    PowerOff();
  }

  UINT8 Stage = 0;
  UINTN StageSize = sizeof(Stage);
  EFI_STATUS Status = mRt->GetVariable(BENCH_STAGE_NAME, &BENCH_GUID, nullptr, &StageSize, &Stage);
  if (Status == EFI_NOT_FOUND) {
    LogText("BOOT 1: arranging the case");
    LogEnd();
    if (EFI_ERROR(ArrangeFirstBoot(&Case))) {
      Result(false);
      PowerOff();
    }
    LogText("boot1: resetting");
    LogEnd();
    mRt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    PowerOff();
  }
  if (EFI_ERROR(Status) || Stage != BENCH_STAGE_DRIVERS_REGISTERED) {
    LogText("bench: unexpected stage ");
    LogHex(Stage);
    LogText(", ");
    LogStatus(Status);
    LogEnd();
    Result(false);
    PowerOff();
  }

  Stage = BENCH_STAGE_CHECKED;
  mRt->SetVariable(BENCH_STAGE_NAME, &BENCH_GUID, NV_BS_RT, sizeof(Stage), &Stage);
  LogText("BOOT 2: started by the boot manager after ReadyToBoot");
  LogEnd();
  Result(CheckSecondBoot(&Case));
  if (Case.LinuxCommandLine[0] != '\0') {
    StartLinux(&Case);
  }
  PowerOff();
}
