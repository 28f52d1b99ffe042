// Chain-loads the Linux kernel's EFI stub from the bench disk, as the next
// boot option would, with the case's command line.
#include "BenchApp.h"
#include "BenchLog.h"
#include "BenchShared.h"
#include "Protocol/LoadedImage.h"

namespace {
UINT8 mKernelPath[512];
CHAR16 mCommandLine[512];
} // namespace

EFI_STATUS StartLinux(CONST BENCH_CASE *Case) {
  UINTN PathSize = 0;
  EFI_STATUS Status = BuildFileDevicePath(BENCH_KERNEL_PATH, mKernelPath, sizeof(mKernelPath), &PathSize);
  EFI_HANDLE Kernel = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = mBs->LoadImage(false, mImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(mKernelPath), nullptr,
                            0, &Kernel);
  }
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = mBs->HandleProtocol(Kernel, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Image));
  }
  if (EFI_ERROR(Status)) {
    LogText("bench: loading the kernel failed: ");
    LogStatus(Status);
    LogEnd();
    return Status;
  }
  UINTN Length = 0;
  for (; Case->LinuxCommandLine[Length] != '\0'; Length++) {
    mCommandLine[Length] = static_cast<CHAR16>(Case->LinuxCommandLine[Length]);
  }
  mCommandLine[Length] = 0;
  Image->LoadOptions = mCommandLine;
  Image->LoadOptionsSize = static_cast<UINT32>((Length + 1) * sizeof(CHAR16));
  LogText("bench: starting Linux: ");
  LogText(Case->LinuxCommandLine);
  LogEnd();
  Status = mBs->StartImage(Kernel, nullptr, nullptr);
  LogText("bench: the kernel returned: ");
  LogStatus(Status);
  LogEnd();
  return Status;
}
