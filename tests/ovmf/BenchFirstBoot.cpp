// Boot 1: the case's Setup variable and the two Driver#### load options, so
// that the boot manager loads the fixture and the driver under test on the
// next boot, before it signals ReadyToBoot.
#include "BenchApp.h"
#include "BenchLog.h"
#include "BenchShared.h"
#include "BenchUtil.h"
#include "Guid/GlobalVariable.h"
#include "Protocol/LoadedImage.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN MAX_SETUP_SIZE = 4096;

UINT8 mSetupData[MAX_SETUP_SIZE];
UINT8 mLoadOption[1024];

UINT16 DevicePathNodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return ReadLe16(Node->Length, 0);
}

UINTN StringBytes(CONST CHAR16 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) {
    Count++;
  }
  return (Count + 1) * sizeof(CHAR16);
}

/// Driver####: an active load option for a file on this disk.
EFI_STATUS WriteDriverOption(CONST CHAR16 *VariableName, CONST CHAR16 *Description, CONST CHAR16 *Path) {
  UINTN DescriptionBytes = StringBytes(Description);
  UINTN Offset = EFI_LOAD_OPTION_DESCRIPTION_OFFSET + DescriptionBytes;
  UINTN PathSize = 0;
  EFI_STATUS Status = BuildFileDevicePath(Path, mLoadOption + Offset, sizeof(mLoadOption) - Offset, &PathSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Attributes = LOAD_OPTION_ACTIVE;
  UINT16 PathLength = static_cast<UINT16>(PathSize);
  BenchCopy(mLoadOption + EFI_LOAD_OPTION_ATTRIBUTES_OFFSET, &Attributes, sizeof(Attributes));
  BenchCopy(mLoadOption + EFI_LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET, &PathLength, sizeof(PathLength));
  BenchCopy(mLoadOption + EFI_LOAD_OPTION_DESCRIPTION_OFFSET, Description, DescriptionBytes);
  return mRt->SetVariable(VariableName, &EFI_GLOBAL_VARIABLE, NV_BS_RT, Offset + PathSize, mLoadOption);
}

BOOLEAN Report(CONST CHAR8 *What, EFI_STATUS Status) {
  LogText("boot1: ");
  LogText(What);
  LogText(": ");
  LogStatus(Status);
  LogEnd();
  return !EFI_ERROR(Status);
}

} // namespace

EFI_STATUS BuildFileDevicePath(CONST CHAR16 *Path, UINT8 *Buffer, UINTN BufferSize, UINTN *Size) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status =
      mBs->HandleProtocol(mImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  Status = mBs->HandleProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Device));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The disk's own path without its end node, a file path node, an end node.
  UINTN DeviceBytes = 0;
  CONST UINT8 *Node = reinterpret_cast<CONST UINT8 *>(Device);
  while (Node[DeviceBytes] != END_DEVICE_PATH_TYPE) {
    UINT16 Length = DevicePathNodeLength(reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Node + DeviceBytes));
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return EFI_INVALID_PARAMETER;
    }
    DeviceBytes += Length;
  }
  UINTN PathBytes = StringBytes(Path);
  UINTN FileNodeBytes = FILEPATH_NODE_HEADER_SIZE + PathBytes;
  UINTN Total = DeviceBytes + FileNodeBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  if (Total > BufferSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  BenchCopy(Buffer, Device, DeviceBytes);
  UINT8 *File = Buffer + DeviceBytes;
  File[0] = MEDIA_DEVICE_PATH;
  File[1] = MEDIA_FILEPATH_DP;
  File[2] = static_cast<UINT8>(FileNodeBytes);
  File[3] = static_cast<UINT8>(FileNodeBytes >> 8);
  BenchCopy(File + FILEPATH_NODE_HEADER_SIZE, Path, PathBytes);
  UINT8 *End = File + FileNodeBytes;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
  *Size = Total;
  return EFI_SUCCESS;
}

EFI_STATUS WriteSetupVariable(UINTN Size, UINT8 Option) {
  if (Size > MAX_SETUP_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Neighbours of the option byte differ from it, so a read one byte off shows.
  for (UINTN Index = 0; Index < Size; Index++) {
    mSetupData[Index] = static_cast<UINT8>((Index * 7 + 0x35) & 0xFF);
    if (Index + 1 == PLATFORM_SETUP_OPTION_OFFSET || Index == PLATFORM_SETUP_OPTION_OFFSET + 1) {
      mSetupData[Index] = static_cast<UINT8>(Option ^ 0xA5);
    }
  }
  if (Size > PLATFORM_SETUP_OPTION_OFFSET) {
    mSetupData[PLATFORM_SETUP_OPTION_OFFSET] = Option;
  }
  return mRt->SetVariable(PLATFORM_SETUP_NAME, &PLATFORM_SETUP_GUID, NV_BS_RT, Size, mSetupData);
}

EFI_STATUS ArrangeFirstBoot(CONST BENCH_CASE *Case) {
  EFI_STATUS Status;
  if (Case->SetupPresent) {
    Status = WriteSetupVariable(Case->SetupSize, Case->Option);
    LogText("boot1: Setup variable of ");
    LogHex(Case->SetupSize);
    LogText(" bytes, option byte ");
    LogHex(Case->Option);
    LogText(": ");
    LogStatus(Status);
    LogEnd();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    UINT8 Probe = 0;
    UINTN ProbeSize = sizeof(Probe);
    Status = mRt->GetVariable(PLATFORM_SETUP_NAME, &PLATFORM_SETUP_GUID, nullptr, &ProbeSize, &Probe);
    if (!Report("no Setup variable (GetVariable must say not found)", Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status)) {
      return EFI_ABORTED;
    }
  }

  if (!Report("Driver0000 = fixture",
              WriteDriverOption(u"Driver0000", u"OVMF bench DSDT fixture", BENCH_FIXTURE_PATH))) {
    return EFI_ABORTED;
  }
  // With the driver in flash the DXE dispatcher loads it; the fixture, loaded
  // later by the boot manager, still replaces the DSDT before ReadyToBoot.
  if (Case->DriverInFlash) {
    UINT16 DriverOrder[] = {0x0000};
    if (!Report("DriverOrder = 0000 (driver under test in flash)",
                mRt->SetVariable(u"DriverOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT, sizeof(DriverOrder), DriverOrder))) {
      return EFI_ABORTED;
    }
  } else {
    if (!Report("Driver0001 = driver under test",
                WriteDriverOption(u"Driver0001", u"SetupAcpiPatchDxe", BENCH_DRIVER_PATH))) {
      return EFI_ABORTED;
    }
    // The fixture first, so that its DSDT is in place before the driver under test loads.
    UINT16 DriverOrder[] = {0x0000, 0x0001};
    if (!Report("DriverOrder = 0000,0001",
                mRt->SetVariable(u"DriverOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT, sizeof(DriverOrder), DriverOrder))) {
      return EFI_ABORTED;
    }
  }
  UINT8 Stage = BENCH_STAGE_DRIVERS_REGISTERED;
  if (!Report("stage variable", mRt->SetVariable(BENCH_STAGE_NAME, &BENCH_GUID, NV_BS_RT, sizeof(Stage), &Stage))) {
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}
