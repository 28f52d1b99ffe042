// Boot 2 with the driver under test in the firmware image: the DXE dispatcher
// loaded it from its FFS file in a firmware volume, and no load option names it.
#include "BenchApp.h"
#include "BenchLog.h"
#include "BenchShared.h"
#include "BenchUtil.h"
#include "Guid/GlobalVariable.h"
#include "Protocol/LoadedImage.h"

namespace {

// More nodes than any real path has: a path without an end node stops here.
constexpr UINTN MAX_PATH_NODES = 64;

/// The GUID of the first media node of SubType (FV file or FV); false if none.
BOOLEAN FindGuidNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 SubType, EFI_GUID *Guid) {
  CONST UINT8 *Node = reinterpret_cast<CONST UINT8 *>(Path);
  for (UINTN Count = 0; Node != nullptr && Node[0] != END_DEVICE_PATH_TYPE && Count < MAX_PATH_NODES; Count++) {
    UINTN Length = ReadLe16(Node, 2);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;
    }
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == SubType && Length == MEDIA_PIWG_NODE_SIZE) {
      // Nodes are byte-aligned: copy the GUID out rather than read it in place.
      BenchCopy(Guid, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(EFI_GUID));
      return true;
    }
    Node += Length;
  }
  return false;
}

VOID LogGuid(CONST EFI_GUID &Guid) {
  UINT8 Head[8] = {static_cast<UINT8>(Guid.Data1 >> 24), static_cast<UINT8>(Guid.Data1 >> 16),
                   static_cast<UINT8>(Guid.Data1 >> 8),  static_cast<UINT8>(Guid.Data1),
                   static_cast<UINT8>(Guid.Data2 >> 8),  static_cast<UINT8>(Guid.Data2),
                   static_cast<UINT8>(Guid.Data3 >> 8),  static_cast<UINT8>(Guid.Data3)};
  LogHexBytes(Head, 4);
  LogText("-");
  LogHexBytes(Head + 4, 2);
  LogText("-");
  LogHexBytes(Head + 6, 2);
  LogText("-");
  LogHexBytes(Guid.Data4, 2);
  LogText("-");
  LogHexBytes(Guid.Data4 + 2, 6);
}

/// Counts the loaded images named by the driver's FFS file in a firmware
/// volume, and logs each with its volume, base and size.
UINTN CountImagesFromFlash() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return 0;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    EFI_GUID File = {};
    if (EFI_ERROR(mBs->HandleProtocol(Handles[Index], &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&Image))) ||
        Image->FilePath == nullptr || !FindGuidNode(Image->FilePath, MEDIA_PIWG_FW_FILE_DP, &File) ||
        !BenchSameGuid(File, BENCH_DRIVER_FILE_GUID)) {
      continue;
    }
    // The device it came from must be a firmware volume, not a disk.
    EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
    EFI_GUID Volume = {};
    BOOLEAN FromVolume = Image->DeviceHandle != nullptr &&
                         !EFI_ERROR(mBs->HandleProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                        reinterpret_cast<VOID **>(&Device))) &&
                         FindGuidNode(Device, MEDIA_PIWG_FW_VOL_DP, &Volume);
    LogText("bench: loaded image from FFS file ");
    LogGuid(File);
    if (FromVolume) {
      LogText(" in firmware volume ");
      LogGuid(Volume);
      Found++;
    } else {
      LogText(" on a device that is no firmware volume");
    }
    LogText(", base ");
    LogHex(reinterpret_cast<UINTN>(Image->ImageBase));
    LogText(", ");
    LogHex(Image->ImageSize);
    LogText(" bytes");
    LogEnd();
  }
  mBs->FreePool(Handles);
  return Found;
}

/// Driver0001 does not exist and DriverOrder names the fixture alone.
BOOLEAN FixtureIsTheOnlyDriverOption() {
  UINT8 Option[8];
  UINTN OptionSize = sizeof(Option);
  EFI_STATUS Driver0001 = mRt->GetVariable(u"Driver0001", &EFI_GLOBAL_VARIABLE, nullptr, &OptionSize, Option);
  UINT16 Order[4] = {};
  UINTN OrderSize = sizeof(Order);
  EFI_STATUS OrderStatus = mRt->GetVariable(u"DriverOrder", &EFI_GLOBAL_VARIABLE, nullptr, &OrderSize, Order);
  LogText("bench: Driver0001 ");
  LogStatus(Driver0001);
  LogText(", DriverOrder ");
  LogStatus(OrderStatus);
  LogText(" of ");
  LogHex(OrderSize);
  LogText(" bytes, first ");
  LogHex(Order[0]);
  LogEnd();
  return Driver0001 == EFI_NOT_FOUND && OrderStatus == EFI_SUCCESS && OrderSize == sizeof(UINT16) && Order[0] == 0;
}

} // namespace

BOOLEAN CheckDriverInFlash() {
  BOOLEAN Passed = LogCheck("driver-under-test-from-flash", CountImagesFromFlash() == 1);
  Passed &= LogCheck("driver-options-fixture-only", FixtureIsTheOnlyDriverOption());
  return Passed;
}
