// Test fixture driver, loaded as Driver0000 ahead of the driver under test:
// replaces the platform's DSDT with a copy that keeps its whole content (or
// with a DSDT the case brings, a real computer's) and adds, at its end, the
// AML body of the case's iasl-compiled fixture (a USBC declaration at the
// root scope). It stashes the installed table for the
// bench application, which compares it with the table after ReadyToBoot.
#include "BenchLog.h"
#include "BenchShared.h"
#include "BenchUtil.h"
#include "FwCfg.h"
#include "IndustryStandard/Acpi.h"
#include "Protocol/AcpiSdt.h"
#include "Protocol/AcpiTable.h"
#include "Uefi/SystemTable.h"

namespace {

EFI_BOOT_SERVICES *mBs = nullptr;
UINT8 mFixtureAml[4096];

/// Finds the installed table with Signature through the SDT protocol.
EFI_STATUS FindInstalledTable(EFI_ACPI_SDT_PROTOCOL *AcpiSdt, UINT32 Signature, BOOLEAN Log,
                              EFI_ACPI_SDT_HEADER **Table, UINTN *TableKey) {
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Entry = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    EFI_STATUS Status = AcpiSdt->GetAcpiTable(Index, &Entry, &Version, &Key);
    if (EFI_ERROR(Status)) {
      if (Log) {
        LogText("fixture: GetAcpiTable(");
        LogHex(Index);
        LogText(") ends the list with ");
        LogStatus(Status);
        LogEnd();
      }
      return Status;
    }
    if (Log) {
      LogText("fixture: GetAcpiTable(");
      LogHex(Index);
      LogText(") ");
      LogSignature(Entry->Signature);
      LogText(" at ");
      LogHex(reinterpret_cast<UINTN>(Entry));
      LogText(" version ");
      LogHex(Version);
      LogEnd();
    }
    if (Entry->Signature == Signature) {
      *Table = Entry;
      *TableKey = Key;
      if (!Log) {
        return EFI_SUCCESS;
      }
    }
  }
}

EFI_STATUS Fail(CONST CHAR8 *What, EFI_STATUS Status) {
  LogText("FIXTURE FAIL ");
  LogText(What);
  LogText(": ");
  LogStatus(Status);
  LogEnd();
  return Status;
}

EFI_STATUS ReplaceDsdt() {
  UINTN FixtureSize = sizeof(mFixtureAml);
  EFI_STATUS Status = ReadFwCfgFile(BENCH_FW_CFG_FIXTURE, mFixtureAml, &FixtureSize);
  if (EFI_ERROR(Status)) {
    return Fail("fw_cfg fixture AML", Status);
  }
  CONST EFI_ACPI_SDT_HEADER *Fixture = reinterpret_cast<CONST EFI_ACPI_SDT_HEADER *>(mFixtureAml);
  if (FixtureSize <= sizeof(EFI_ACPI_SDT_HEADER) || Fixture->Length != FixtureSize) {
    return Fail("fixture AML is not one whole table", EFI_INVALID_PARAMETER);
  }
  UINT32 BodyLength = static_cast<UINT32>(FixtureSize - sizeof(EFI_ACPI_SDT_HEADER));

  EFI_ACPI_SDT_PROTOCOL *AcpiSdt = nullptr;
  Status = mBs->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiSdt));
  if (EFI_ERROR(Status)) {
    return Fail("no ACPI SDT protocol", Status);
  }
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = nullptr;
  Status = mBs->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiTable));
  if (EFI_ERROR(Status)) {
    return Fail("no ACPI Table protocol", Status);
  }

  EFI_ACPI_SDT_HEADER *Platform = nullptr;
  UINTN PlatformKey = 0;
  (VOID) FindInstalledTable(AcpiSdt, EFI_ACPI_DSDT_SIGNATURE, true, &Platform, &PlatformKey);
  if (Platform == nullptr) {
    return Fail("no DSDT installed", EFI_NOT_FOUND);
  }
  // The case may bring a DSDT of its own (a real computer's) in place of the platform's.
  CONST UINT8 *Base = reinterpret_cast<CONST UINT8 *>(Platform);
  UINTN BaseSize = 0;
  Status = ReadFwCfgFile(BENCH_FW_CFG_BASE_DSDT, nullptr, &BaseSize);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    UINT8 *Copy = nullptr;
    Status = mBs->AllocatePool(EfiBootServicesData, BaseSize, reinterpret_cast<VOID **>(&Copy));
    if (!EFI_ERROR(Status)) {
      Status = ReadFwCfgFile(BENCH_FW_CFG_BASE_DSDT, Copy, &BaseSize);
    }
    if (EFI_ERROR(Status)) {
      return Fail("fw_cfg base DSDT", Status);
    }
    if (BaseSize <= sizeof(EFI_ACPI_SDT_HEADER) ||
        reinterpret_cast<CONST EFI_ACPI_SDT_HEADER *>(Copy)->Signature != EFI_ACPI_DSDT_SIGNATURE ||
        reinterpret_cast<CONST EFI_ACPI_SDT_HEADER *>(Copy)->Length != BaseSize) {
      return Fail("base DSDT is not one whole DSDT", EFI_INVALID_PARAMETER);
    }
    Base = Copy;
    LogText("fixture: base DSDT from fw_cfg, ");
    LogHex(BaseSize);
    LogText(" bytes, in place of the platform's");
    LogEnd();
  } else if (Status != EFI_NOT_FOUND) {
    return Fail("fw_cfg base DSDT", Status);
  }
  UINT32 PlatformLength = reinterpret_cast<CONST EFI_ACPI_SDT_HEADER *>(Base)->Length;

  UINT32 Length = PlatformLength + BodyLength;
  UINT8 *Table = nullptr;
  Status = mBs->AllocatePool(EfiBootServicesData, Length, reinterpret_cast<VOID **>(&Table));
  if (EFI_ERROR(Status)) {
    return Fail("AllocatePool", Status);
  }
  BenchCopy(Table, Base, PlatformLength);
  BenchCopy(Table + PlatformLength, mFixtureAml + sizeof(EFI_ACPI_SDT_HEADER), BodyLength);
  EFI_ACPI_SDT_HEADER *Header = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(Table);
  Header->Length = Length;
  BalanceChecksum(Table, Length, offsetof(EFI_ACPI_SDT_HEADER, Checksum));

  // Only one DSDT can be installed at a time: the platform's goes first.
  Status = AcpiTable->UninstallAcpiTable(AcpiTable, PlatformKey);
  if (EFI_ERROR(Status)) {
    return Fail("UninstallAcpiTable(platform DSDT)", Status);
  }
  UINTN NewKey = 0;
  Status = AcpiTable->InstallAcpiTable(AcpiTable, Table, Length, &NewKey);
  if (EFI_ERROR(Status)) {
    return Fail("InstallAcpiTable(fixture DSDT)", Status);
  }

  EFI_ACPI_SDT_HEADER *Live = nullptr;
  UINTN LiveKey = 0;
  Status = FindInstalledTable(AcpiSdt, EFI_ACPI_DSDT_SIGNATURE, false, &Live, &LiveKey);
  if (EFI_ERROR(Status)) {
    return Fail("installed DSDT not listed", Status);
  }

  BENCH_DSDT_STASH *Stash = nullptr;
  UINT8 *Pristine = nullptr;
  Status = mBs->AllocatePool(EfiBootServicesData, sizeof(BENCH_DSDT_STASH), reinterpret_cast<VOID **>(&Stash));
  if (!EFI_ERROR(Status)) {
    Status = mBs->AllocatePool(EfiBootServicesData, Live->Length, reinterpret_cast<VOID **>(&Pristine));
  }
  if (EFI_ERROR(Status)) {
    return Fail("AllocatePool", Status);
  }
  BenchCopy(Pristine, reinterpret_cast<CONST UINT8 *>(Live), Live->Length);
  Stash->Signature = BENCH_DSDT_STASH_SIGNATURE;
  Stash->PristineAddress = reinterpret_cast<UINTN>(Pristine);
  Stash->LiveAddress = reinterpret_cast<UINTN>(Live);
  Stash->Length = Live->Length;
  Stash->AppendedOffset = PlatformLength;
  Stash->AppendedLength = BodyLength;
  Stash->PlatformLength = PlatformLength;
  Status = mBs->InstallConfigurationTable(&BENCH_GUID, Stash);
  if (EFI_ERROR(Status)) {
    return Fail("InstallConfigurationTable", Status);
  }

  LogText("fixture: platform DSDT ");
  LogHex(PlatformLength);
  LogText(" bytes at ");
  LogHex(reinterpret_cast<UINTN>(Platform));
  LogText(" replaced by ");
  LogHex(Live->Length);
  LogText(" bytes at ");
  LogHex(reinterpret_cast<UINTN>(Live));
  LogText(", appended AML ");
  LogHexBytes(mFixtureAml + sizeof(EFI_ACPI_SDT_HEADER), BodyLength);
  LogText(", installed copy same as ours: ");
  LogText(Live->Length == Length && BenchSameBytes(Live, Table, Length) ? "yes" : "no");
  LogEnd();
  return EFI_SUCCESS;
}

} // namespace

extern "C" EFI_STATUS EFIAPI DsdtFixtureEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  mBs = SystemTable->BootServices;
  LogText("fixture: loaded");
  LogEnd();
  return ReplaceDsdt();
}
