// Boot 2: the boot manager has loaded the fixture and the driver under test
// and signalled ReadyToBoot before starting this application again. Every
// check prints one CHECK line; the runner requires each of them to pass.
#include "BenchAcpi.h"
#include "BenchApp.h"
#include "BenchLog.h"
#include "BenchShared.h"
#include "BenchUtil.h"
#include "Guid/EventGroup.h"
#include "Protocol/AcpiSdt.h"
#include "Protocol/LoadedImage.h"

namespace {

constexpr UINT32 FACS_SIGNATURE = AcpiSignature('F', 'A', 'C', 'S');

UINTN mSignalCount = 0;

CONST BENCH_DSDT_STASH *FindStash() {
  for (UINTN Index = 0; Index < mSt->NumberOfTableEntries; Index++) {
    if (BenchSameGuid(mSt->ConfigurationTable[Index].VendorGuid, BENCH_GUID)) {
      CONST BENCH_DSDT_STASH *Stash = static_cast<CONST BENCH_DSDT_STASH *>(mSt->ConfigurationTable[Index].VendorTable);
      return Stash->Signature == BENCH_DSDT_STASH_SIGNATURE ? Stash : nullptr;
    }
  }
  return nullptr;
}

BOOLEAN PathEndsWith(CONST EFI_DEVICE_PATH_PROTOCOL *Path, CONST CHAR16 *Expected) {
  CONST UINT8 *Node = reinterpret_cast<CONST UINT8 *>(Path);
  while (Node != nullptr && Node[0] != END_DEVICE_PATH_TYPE) {
    UINTN Length = ReadLe16(Node, 2);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;
    }
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP) {
      CONST UINT8 *Text = Node + FILEPATH_NODE_HEADER_SIZE;
      UINTN Index = 0;
      for (; Expected[Index] != 0; Index++) {
        if (FILEPATH_NODE_HEADER_SIZE + 2 * Index + 1 >= Length ||
            ReadLe16(Text, 2 * Index) != Expected[Index]) {
          break;
        }
      }
      if (Expected[Index] == 0) {
        return true;
      }
    }
    Node += Length;
  }
  return false;
}

/// True when an image loaded from Path is in memory (its entry returned success).
BOOLEAN ImageLoaded(CONST CHAR16 *Path) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return false;
  }
  BOOLEAN Found = false;
  for (UINTN Index = 0; Index < Count && !Found; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    if (!EFI_ERROR(mBs->HandleProtocol(Handles[Index], &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&Image)))) {
      Found = Image->FilePath != nullptr && PathEndsWith(Image->FilePath, Path);
    }
  }
  mBs->FreePool(Handles);
  return Found;
}

/// The memory map still types [Address, Address + Length) as ACPI memory.
BOOLEAN InAcpiMemory(UINT64 Address, UINT64 Length) {
  UINTN MapSize = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_STATUS Status = mBs->GetMemoryMap(&MapSize, nullptr, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  MapSize += 4 * DescriptorSize; // room for the pool allocation itself
  UINT8 *Map = nullptr;
  if (EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, MapSize, reinterpret_cast<VOID **>(&Map)))) {
    return false;
  }
  Status = mBs->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &MapKey, &DescriptorSize,
                             &DescriptorVersion);
  BOOLEAN StartOk = false;
  BOOLEAN EndOk = false;
  for (UINTN Offset = 0; !EFI_ERROR(Status) && Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    CONST EFI_MEMORY_DESCRIPTOR *Entry = reinterpret_cast<CONST EFI_MEMORY_DESCRIPTOR *>(Map + Offset);
    BOOLEAN Acpi = Entry->Type == EfiACPIReclaimMemory || Entry->Type == EfiACPIMemoryNVS;
    UINT64 End = Entry->PhysicalStart + Entry->NumberOfPages * EFI_PAGE_SIZE;
    if (Acpi && Address >= Entry->PhysicalStart && Address < End) {
      StartOk = true;
    }
    if (Acpi && Address + Length - 1 >= Entry->PhysicalStart && Address + Length - 1 < End) {
      EndOk = true;
    }
  }
  mBs->FreePool(Map);
  return StartOk && EndOk;
}

VOID EFIAPI CountSignal(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  mSignalCount++;
}

VOID LogUsbc(CONST CHAR8 *When, CONST USBC_DECL &Decl, CONST UINT8 *Table) {
  LogText("USBC ");
  LogText(When);
  LogText(" ReadyToBoot: ");
  LogHex(Decl.Value);
  LogText(" (");
  LogText(Decl.Encoding);
  LogText(", bytes ");
  LogHexBytes(Table + Decl.DataOffset - 5, 5 + 1 + Decl.OperandSize);
  LogText(")");
  LogEnd();
}

/// Every byte but the checksum and the USBC constant; logs the first difference.
BOOLEAN SameOutsideUsbc(CONST UINT8 *Live, CONST UINT8 *Pristine, UINTN Length, CONST USBC_DECL &Decl) {
  for (UINTN Index = 0; Index < Length; Index++) {
    BOOLEAN Usbc = Index >= Decl.DataOffset && Index <= Decl.DataOffset + Decl.OperandSize;
    if (Index == offsetof(EFI_ACPI_SDT_HEADER, Checksum) || Usbc || Live[Index] == Pristine[Index]) {
      continue;
    }
    LogText("bench: DSDT byte ");
    LogHex(Index);
    LogText(" is ");
    LogHex(Live[Index]);
    LogText(", was ");
    LogHex(Pristine[Index]);
    LogEnd();
    return false;
  }
  return true;
}

/// GetAcpiTable against the XSDT: does it hand out the installed tables themselves?
VOID ReportSdtProtocol(CONST EFI_ACPI_SDT_HEADER *Xsdt, CONST EFI_ACPI_SDT_HEADER *Dsdt, UINT64 Facs) {
  EFI_ACPI_SDT_PROTOCOL *AcpiSdt = nullptr;
  if (EFI_ERROR(mBs->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiSdt)))) {
    LogText("finding: no ACPI SDT protocol");
    LogEnd();
    return;
  }
  LogText("finding: ACPI SDT protocol AcpiVersion ");
  LogHex(AcpiSdt->AcpiVersion);
  LogEnd();
  for (UINTN Index = 0; Index < 64; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    EFI_STATUS Status = AcpiSdt->GetAcpiTable(Index, &Table, &Version, &Key);
    LogText("finding: GetAcpiTable(");
    LogHex(Index);
    LogText(") ");
    if (EFI_ERROR(Status)) {
      LogStatus(Status);
      LogEnd();
      return;
    }
    LogSignature(Table->Signature);
    LogText(" version ");
    LogHex(Version);
    BOOLEAN Installed = Table == Dsdt || reinterpret_cast<UINTN>(Table) == Facs;
    for (UINTN Entry = 0; Entry < XsdtEntryCount(Xsdt); Entry++) {
      Installed = Installed || XsdtEntry(Xsdt, Entry) == Table;
    }
    LogText(Installed ? " is the installed table" : " is not a table the XSDT or FADT names");
    LogText(" at ");
    LogHex(reinterpret_cast<UINTN>(Table));
    LogEnd();
  }
}

/// The tables of this boot as the OS finds them, and the fixture's copy of
/// the DSDT as it installed it.
struct BENCH_TABLES {
  CONST EFI_ACPI_SDT_HEADER *Xsdt;
  CONST UINT8 *Fadt;
  UINT8 *Live;           // the installed DSDT, after ReadyToBoot
  CONST UINT8 *Pristine; // the fixture's copy, before it
  UINTN Length;
};

BOOLEAN CheckDriversLoaded(CONST BENCH_CASE *Case) {
  BOOLEAN Passed = LogCheck("fixture-driver-loaded", ImageLoaded(BENCH_FIXTURE_PATH));
  if (Case->DriverInFlash) {
    Passed &= LogCheck("driver-not-loaded-from-disk", !ImageLoaded(BENCH_DRIVER_PATH));
    return CheckDriverInFlash() && Passed;
  }
  return LogCheck("driver-under-test-loaded", ImageLoaded(BENCH_DRIVER_PATH)) && Passed;
}

/// RSDP (both checksums), XSDT and a FADT long enough to hold X_DSDT; false
/// when one is missing.
BOOLEAN FindFadt(BENCH_TABLES *Tables) {
  CONST EFI_ACPI_RSDP *Rsdp = FindRsdp(mSt);
  if (!LogCheck("rsdp-found", Rsdp != nullptr && Rsdp->Revision >= 2 &&
                                  ByteSum(Rsdp, EFI_ACPI_RSDP_V1_LENGTH) == 0 &&
                                  ByteSum(Rsdp, Rsdp->Length) == 0)) {
    return false;
  }
  Tables->Xsdt = reinterpret_cast<CONST EFI_ACPI_SDT_HEADER *>(static_cast<UINTN>(Rsdp->XsdtAddress));
  for (UINTN Index = 0; Index < XsdtEntryCount(Tables->Xsdt); Index++) {
    if (XsdtEntry(Tables->Xsdt, Index)->Signature == EFI_ACPI_FADT_SIGNATURE) {
      Tables->Fadt = reinterpret_cast<CONST UINT8 *>(XsdtEntry(Tables->Xsdt, Index));
    }
  }
  return LogCheck("fadt-found", Tables->Fadt != nullptr &&
                                    reinterpret_cast<CONST EFI_ACPI_SDT_HEADER *>(Tables->Fadt)->Length >=
                                        EFI_ACPI_FADT_X_DSDT_OFFSET + 8);
}

/// The FADT's X_DSDT, and DSDT where set, name the table the fixture installed.
BOOLEAN CheckFadtPointsAtFixture(CONST UINT8 *Fadt, CONST BENCH_DSDT_STASH *Stash) {
  UINT64 XDsdt = ReadLe64(Fadt, EFI_ACPI_FADT_X_DSDT_OFFSET);
  UINT32 Dsdt32 = ReadLe32(Fadt, EFI_ACPI_FADT_DSDT_OFFSET);
  LogText("bench: FADT X_DSDT ");
  LogHex(XDsdt);
  LogText(" DSDT ");
  LogHex(Dsdt32);
  LogText(", fixture installed its DSDT at ");
  LogHex(Stash->LiveAddress);
  LogEnd();
  return LogCheck("fadt-points-at-fixture-dsdt",
                  XDsdt == Stash->LiveAddress && (Dsdt32 == 0 || Dsdt32 == Stash->LiveAddress));
}

/// The platform's part of the table names no USBC: the fixture's declaration is the only one.
BOOLEAN CheckOnlyFixtureDeclaresUsbc(CONST UINT8 *Pristine, UINTN AppendedOffset) {
  BOOLEAN Unique = true;
  for (UINTN Index = 0; Index + 4 <= AppendedOffset; Index++) {
    Unique = Unique && !(Pristine[Index] == 'U' && Pristine[Index + 1] == 'S' && Pristine[Index + 2] == 'B' &&
                         Pristine[Index + 3] == 'C');
  }
  return LogCheck("platform-dsdt-has-no-usbc", Unique);
}

/// The fixture's declaration in both tables, logged; false when either is not one.
BOOLEAN DecodeDeclarations(CONST BENCH_TABLES &Tables, UINTN AppendedOffset, USBC_DECL *Before, USBC_DECL *After) {
  if (!LogCheck("usbc-declared-before", DecodeUsbcAt(Tables.Pristine, Tables.Length, AppendedOffset, Before))) {
    return false;
  }
  LogUsbc("before", *Before, Tables.Pristine);
  if (!LogCheck("usbc-declared-after", DecodeUsbcAt(Tables.Live, Tables.Length, AppendedOffset, After))) {
    return false;
  }
  LogUsbc("after", *After, Tables.Live);
  return true;
}

/// What the driver did to the DSDT: nothing, or the case's value in the
/// declaration's own encoding and no other byte but the checksum; the
/// checksum balanced either way.
BOOLEAN CheckUpdate(CONST BENCH_CASE *Case, CONST BENCH_TABLES &Tables, CONST USBC_DECL &Before,
                    CONST USBC_DECL &After) {
  BOOLEAN Passed = true;
  if (Case->ExpectUnchanged) {
    Passed &= LogCheck("dsdt-unchanged", BenchSameBytes(Tables.Live, Tables.Pristine, Tables.Length));
  } else {
    BOOLEAN SameClass = Before.OperandSize == After.OperandSize &&
                        (Before.OperandSize != 0 || After.Opcode <= 0x01) &&
                        (Before.OperandSize == 0 || Before.Opcode == After.Opcode);
    LogText("bench: expected USBC ");
    LogHex(Case->ExpectValue);
    LogEnd();
    Passed &= LogCheck("usbc-encoding-kept", SameClass);
    Passed &= LogCheck("usbc-value", After.Value == Case->ExpectValue);
    Passed &= LogCheck("other-bytes-unchanged", SameOutsideUsbc(Tables.Live, Tables.Pristine, Tables.Length, Before));
  }
  return LogCheck("dsdt-checksum-balanced", ByteSum(Tables.Live, Tables.Length) == 0) && Passed;
}

/// X_FIRMWARE_CTRL, or FIRMWARE_CTRL where that is 0.
UINT64 FacsAddress(CONST UINT8 *Fadt) {
  UINT64 Facs = ReadLe64(Fadt, 132);
  return Facs != 0 ? Facs : ReadLe32(Fadt, 36);
}

/// Nothing was released: the XSDT, every table it names, the FACS and the
/// DSDT are intact and still in ACPI memory.
BOOLEAN CheckTablesIntact(CONST BENCH_TABLES &Tables, UINT64 Facs) {
  CONST EFI_ACPI_SDT_HEADER *Xsdt = Tables.Xsdt;
  BOOLEAN Intact = ByteSum(Xsdt, Xsdt->Length) == 0 && InAcpiMemory(reinterpret_cast<UINTN>(Xsdt), Xsdt->Length);
  for (UINTN Index = 0; Index < XsdtEntryCount(Xsdt); Index++) {
    CONST EFI_ACPI_SDT_HEADER *Table = XsdtEntry(Xsdt, Index);
    BOOLEAN Good = ByteSum(Table, Table->Length) == 0 && InAcpiMemory(reinterpret_cast<UINTN>(Table), Table->Length);
    if (!Good) {
      LogText("bench: table ");
      LogSignature(Table->Signature);
      LogText(" has a bad checksum or lies outside ACPI memory");
      LogEnd();
    }
    Intact = Intact && Good;
  }
  Intact = Intact && Facs != 0 &&
           reinterpret_cast<CONST EFI_ACPI_SDT_HEADER *>(static_cast<UINTN>(Facs))->Signature == FACS_SIGNATURE &&
           InAcpiMemory(Facs, 64) && InAcpiMemory(reinterpret_cast<UINTN>(Tables.Live), Tables.Length);
  return LogCheck("tables-intact-in-acpi-memory", Intact);
}

/// A second ReadyToBoot must run nothing of the driver: a new option byte
/// that the declaration's encoding would take makes a second run visible.
BOOLEAN CheckSecondSignal(CONST BENCH_TABLES &Tables, CONST USBC_DECL &After) {
  UINT8 *Snapshot = nullptr;
  if (!LogCheck("snapshot-allocated", !EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, Tables.Length,
                                                                   reinterpret_cast<VOID **>(&Snapshot))))) {
    return false;
  }
  BenchCopy(Snapshot, Tables.Live, Tables.Length);
  UINT8 SecondOption = After.OperandSize == 0 ? static_cast<UINT8>(After.Value ^ 1)
                                              : static_cast<UINT8>((After.Value & 0xFF) ^ 0x5A);
  EFI_STATUS Status = WriteSetupVariable(PLATFORM_SETUP_SIZE, SecondOption);
  LogText("bench: Setup option byte now ");
  LogHex(SecondOption);
  LogText(", signalling ReadyToBoot again");
  LogEnd();
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, nullptr, &EFI_EVENT_GROUP_READY_TO_BOOT,
                                &Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = mBs->SignalEvent(Event);
    mBs->CloseEvent(Event);
  }
  BOOLEAN Passed = LogCheck("second-signal-delivered", !EFI_ERROR(Status) && mSignalCount == 1);
  Passed &= LogCheck("second-signal-changes-nothing", BenchSameBytes(Tables.Live, Snapshot, Tables.Length));
  mBs->FreePool(Snapshot);
  return Passed;
}

/// Both tables as hex, for acpiexec on the host.
VOID DumpTables(CONST BENCH_TABLES &Tables) {
  LogText("DSDT-PRISTINE ");
  LogHexBytes(Tables.Pristine, Tables.Length);
  LogEnd();
  LogText("DSDT-LIVE ");
  LogHexBytes(Tables.Live, Tables.Length);
  LogEnd();
}

} // namespace

BOOLEAN CheckSecondBoot(CONST BENCH_CASE *Case) {
  BOOLEAN Passed = CheckDriversLoaded(Case);
  CONST BENCH_DSDT_STASH *Stash = FindStash();
  if (!LogCheck("fixture-stash-present", Stash != nullptr)) {
    return false;
  }
  BENCH_TABLES Tables = {};
  if (!FindFadt(&Tables)) {
    return false;
  }
  Passed &= CheckFadtPointsAtFixture(Tables.Fadt, Stash);

  Tables.Live = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Stash->LiveAddress));
  Tables.Pristine = reinterpret_cast<CONST UINT8 *>(static_cast<UINTN>(Stash->PristineAddress));
  Tables.Length = Stash->Length;
  EFI_ACPI_SDT_HEADER *LiveHeader = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(Tables.Live);
  if (!LogCheck("dsdt-signature-and-length", LiveHeader->Signature == EFI_ACPI_DSDT_SIGNATURE &&
                                                 LiveHeader->Length == Tables.Length)) {
    return false;
  }
  if (Case->SpoilChecksum) {
    LiveHeader->Checksum = static_cast<UINT8>(LiveHeader->Checksum + 1);
    LogText("bench: DSDT checksum spoiled on purpose, after the driver ran");
    LogEnd();
  }

  Passed &= CheckOnlyFixtureDeclaresUsbc(Tables.Pristine, Stash->AppendedOffset);
  USBC_DECL Before = {};
  USBC_DECL After = {};
  if (!DecodeDeclarations(Tables, Stash->AppendedOffset, &Before, &After)) {
    return false;
  }
  Passed &= CheckUpdate(Case, Tables, Before, After);
  UINT64 Facs = FacsAddress(Tables.Fadt);
  Passed &= CheckTablesIntact(Tables, Facs);
  ReportSdtProtocol(Tables.Xsdt, LiveHeader, Facs);
  Passed &= CheckSecondSignal(Tables, After);
  DumpTables(Tables);
  return Passed;
}
