// A small UEFI/PI firmware for host tests: boot services with event groups and
// TPL-ordered notification, a variable store with the UEFI size contract, and
// an ACPI SDT protocol serving live tables. Module code under test calls it
// through real EFI_SYSTEM_TABLE / EFI_BOOT_SERVICES / EFI_RUNTIME_SERVICES
// layouts, with the firmware calling convention.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ByteSum.h" // ByteSum, for the checksums of the tables the fake holds
#include "IndustryStandard/Acpi.h"
#include "Protocol/AcpiSdt.h"
#include "Uefi/SystemTable.h"

// GUIDs as keys and in comparisons; beside EFI_GUID so that lookup finds them.
bool operator<(const EFI_GUID &A, const EFI_GUID &B);
bool operator==(const EFI_GUID &A, const EFI_GUID &B);

namespace fake {

/// One ACPI table owned by the firmware, in an allocation of exactly its size
/// so that AddressSanitizer reports any access past it.
struct AcpiTable {
  std::unique_ptr<uint8_t[]> Bytes;
  size_t Size = 0;
  EFI_ACPI_TABLE_VERSION Version = 0;
  EFI_ACPI_SDT_HEADER *Header() const { return reinterpret_cast<EFI_ACPI_SDT_HEADER *>(Bytes.get()); }
};

struct Event {
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY NotifyFunction = nullptr;
  const VOID *NotifyContext = nullptr;
  bool HasGroup = false;
  EFI_GUID Group{};
  uint64_t Order = 0; // creation order, for ties in TPL
};

struct NotifyRecord {
  EFI_EVENT Event;
  EFI_TPL TplDuringCall;
};

/// Builds an ACPI table: header with Signature and Length, the rest zero.
std::vector<uint8_t> MakeTable(UINT32 Signature, UINT32 Length);
/// A FADT of Length bytes; DSDT and X_DSDT are written where the table holds them.
std::vector<uint8_t> MakeFadt(UINT32 Length, UINT32 Dsdt, UINT64 XDsdt);
/// A DSDT made of the header and the given AML code; Checksum balanced.
std::vector<uint8_t> MakeDsdt(const std::vector<uint8_t> &Code);
/// ReadWholeFileOrThrow: a whole file (an iasl-compiled fixture, say), or a throw naming why not.
std::vector<uint8_t> ReadFile(const std::string &Path);

class FakeFirmware {
public:
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &mSystemTableStorage; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(&mImageHandleStorage); }

  // --- events ---
  /// Signals every event of a group, then runs the queued notify functions from
  /// the highest TPL down, as the firmware does when the TPL is lowered again.
  void SignalEventGroup(const EFI_GUID &Group);
  size_t OpenEventCount() const { return mEvents.size(); }
  const Event *FindEvent(EFI_EVENT Event) const;
  std::vector<EFI_EVENT> EventsInGroup(const EFI_GUID &Group) const;
  const std::vector<NotifyRecord> &Notifications() const { return mNotifications; }
  unsigned CloseEventCalls = 0;
  unsigned CloseEventFailures = 0;  // calls on a handle that was not open
  EFI_STATUS CreateEventExResult = EFI_SUCCESS; // a failure to return instead of creating

  // --- variables ---
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<uint8_t> &Data);
  std::vector<std::pair<EFI_STATUS, UINTN>> GetVariableResults; // status and DataSize returned, per call
  std::vector<EFI_TPL> GetVariableTpls;
  EFI_STATUS GetVariableFailure = EFI_SUCCESS; // a forced error, when set

  // --- ACPI ---
  void InstallAcpiSdt() { mProtocols[EFI_ACPI_SDT_PROTOCOL_GUID] = &mAcpiSdt; }
  /// Appends a table to the installed list; returns its live bytes, which stay put.
  uint8_t *AddTable(const std::vector<uint8_t> &Bytes, EFI_ACPI_TABLE_VERSION Version);
  /// GetAcpiTable answers this status for this index: an error instead of the
  /// table, a warning together with it.
  void FailGetAcpiTableAt(UINTN Index, EFI_STATUS Status) { mGetAcpiTableFailures[Index] = Status; }
  std::vector<UINTN> GetAcpiTableIndices; // every index asked for, in order
  unsigned LocateProtocolCalls = 0;
  std::vector<VOID *> FreedPool;          // every pointer passed to FreePool (all refused)

private:
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl);
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                         const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *NotifyContext, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data);
  static EFI_STATUS EFIAPI GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                                        UINTN *TableKey);

  void DispatchPending();

  static FakeFirmware *mCurrent;
  EFI_SYSTEM_TABLE mSystemTableStorage{};
  EFI_BOOT_SERVICES mBootServicesStorage{};
  EFI_RUNTIME_SERVICES mRuntimeServicesStorage{};
  EFI_ACPI_SDT_PROTOCOL mAcpiSdt{};
  int mImageHandleStorage = 0;

  EFI_TPL mTpl = TPL_APPLICATION;
  uint64_t mNextOrder = 0;
  std::map<EFI_EVENT, Event> mEvents;
  std::vector<EFI_EVENT> mPending;
  std::vector<NotifyRecord> mNotifications;

  std::map<std::pair<std::u16string, EFI_GUID>, std::vector<uint8_t>> mVariables;
  std::map<EFI_GUID, VOID *> mProtocols;
  std::vector<AcpiTable> mTables;
  std::map<UINTN, EFI_STATUS> mGetAcpiTableFailures;
};

/// Clears the driver's module globals, as a freshly loaded image has them.
void ResetDriverGlobals();

} // namespace fake
