#include "FakeFirmware.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "FileInput.h"
#include "GuidText.h"
#include "LittleEndian.h"
#include "SetupAcpiPatchDxe.h"

bool operator<(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0; }
bool operator==(const EFI_GUID &A, const EFI_GUID &B) { return SameGuid(A, B); }

namespace fake {

FakeFirmware *FakeFirmware::mCurrent = nullptr;

std::vector<uint8_t> MakeTable(UINT32 Signature, UINT32 Length) {
  std::vector<uint8_t> Bytes(std::max<UINT32>(Length, 8), 0);
  WriteLe32(Bytes.data(), offsetof(EFI_ACPI_SDT_HEADER, Signature), Signature);
  WriteLe32(Bytes.data(), offsetof(EFI_ACPI_SDT_HEADER, Length), Length);
  Bytes.resize(Length);
  return Bytes;
}

std::vector<uint8_t> MakeFadt(UINT32 Length, UINT32 Dsdt, UINT64 XDsdt) {
  std::vector<uint8_t> Bytes = MakeTable(EFI_ACPI_FADT_SIGNATURE, std::max<UINT32>(Length, 8));
  Bytes.resize(std::max<size_t>(Length, 148));
  WriteLe32(Bytes.data(), EFI_ACPI_FADT_DSDT_OFFSET, Dsdt);
  WriteLe64(Bytes.data(), EFI_ACPI_FADT_X_DSDT_OFFSET, XDsdt);
  Bytes.resize(Length);
  return Bytes;
}

std::vector<uint8_t> MakeDsdt(const std::vector<uint8_t> &Code) {
  std::vector<uint8_t> Bytes =
      MakeTable(EFI_ACPI_DSDT_SIGNATURE, static_cast<UINT32>(EFI_ACPI_AML_CODE_OFFSET + Code.size()));
  Bytes[offsetof(EFI_ACPI_SDT_HEADER, Revision)] = 2;
  std::memcpy(Bytes.data() + offsetof(EFI_ACPI_SDT_HEADER, OemId), "OEMID ", sizeof(EFI_ACPI_SDT_HEADER::OemId));
  std::copy(Code.begin(), Code.end(), Bytes.begin() + EFI_ACPI_AML_CODE_OFFSET);
  BalanceChecksum(Bytes.data(), Bytes.size(), offsetof(EFI_ACPI_SDT_HEADER, Checksum));
  return Bytes;
}

std::vector<uint8_t> ReadFile(const std::string &Path) { return ReadWholeFileOrThrow(Path); }

void ResetDriverGlobals() {
  mImageHandle = nullptr;
  mSystemTable = nullptr;
  mBootServices = nullptr;
  mRuntimeServices = nullptr;
  mDsdtAddress = 0;
  mXDsdtAddress = 0;
}

FakeFirmware::FakeFirmware() {
  if (mCurrent != nullptr) {
    throw std::logic_error("one fake firmware at a time");
  }
  mCurrent = this;

  mBootServicesStorage.Hdr.Signature = 0x56524553544f4f42ULL; // "BOOTSERV"
  mBootServicesStorage.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  mBootServicesStorage.RaiseTPL = RaiseTpl;
  mBootServicesStorage.RestoreTPL = RestoreTpl;
  mBootServicesStorage.FreePool = FreePool;
  mBootServicesStorage.CreateEvent = CreateEvent;
  mBootServicesStorage.SignalEvent = SignalEvent;
  mBootServicesStorage.CloseEvent = CloseEvent;
  mBootServicesStorage.LocateProtocol = LocateProtocol;
  mBootServicesStorage.CreateEventEx = CreateEventEx;

  mRuntimeServicesStorage.Hdr.Signature = 0x56524553544e5552ULL; // "RUNTSERV"
  mRuntimeServicesStorage.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  mRuntimeServicesStorage.GetVariable = GetVariable;

  mSystemTableStorage.Hdr.Signature = 0x5453595320494249ULL; // "IBI SYST"
  mSystemTableStorage.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  mSystemTableStorage.BootServices = &mBootServicesStorage;
  mSystemTableStorage.RuntimeServices = &mRuntimeServicesStorage;

  mAcpiSdt.AcpiVersion = 0x3E;
  mAcpiSdt.GetAcpiTable = GetAcpiTable;
}

FakeFirmware::~FakeFirmware() { mCurrent = nullptr; }

EFI_TPL EFIAPI FakeFirmware::RaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL Old = mCurrent->mTpl;
  mCurrent->mTpl = NewTpl;
  return Old;
}

VOID EFIAPI FakeFirmware::RestoreTpl(EFI_TPL OldTpl) {
  mCurrent->mTpl = OldTpl;
  mCurrent->DispatchPending();
}

EFI_STATUS EFIAPI FakeFirmware::FreePool(VOID *Buffer) {
  FakeFirmware &Fw = *mCurrent;
  Fw.FreedPool.push_back(Buffer);
  // This firmware hands out no pool: the tables it lists are its own, and
  // freeing one is refused, as OVMF refuses it.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FakeFirmware::CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                              const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                              EFI_EVENT *EventHandle) {
  FakeFirmware &Fw = *mCurrent;
  if (EFI_ERROR(Fw.CreateEventExResult)) {
    return Fw.CreateEventExResult;
  }
  if (EventHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0) {
    // UEFI 2.10, CreateEvent: a notify event needs a function and a TPL an application may not use.
    if (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  Event New;
  New.Type = Type;
  New.NotifyTpl = NotifyTpl;
  New.NotifyFunction = NotifyFunction;
  New.NotifyContext = NotifyContext;
  New.HasGroup = EventGroup != nullptr;
  if (EventGroup != nullptr) {
    New.Group = *EventGroup;
  }
  New.Order = Fw.mNextOrder++;
  // Handles are opaque tokens that nobody may dereference; never reused.
  EFI_EVENT Handle = reinterpret_cast<EFI_EVENT>(static_cast<uintptr_t>(0xE0000000u + 0x10u * New.Order));
  Fw.mEvents[Handle] = New;
  *EventHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                            VOID *NotifyContext, EFI_EVENT *EventHandle) {
  return CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, EventHandle);
}

EFI_STATUS EFIAPI FakeFirmware::SignalEvent(EFI_EVENT Handle) {
  FakeFirmware &Fw = *mCurrent;
  auto It = Fw.mEvents.find(Handle);
  if (It == Fw.mEvents.end()) {
    return EFI_INVALID_PARAMETER;
  }
  if (It->second.HasGroup) {
    Fw.SignalEventGroup(It->second.Group);
  } else {
    Fw.mPending.push_back(Handle);
    Fw.DispatchPending();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CloseEvent(EFI_EVENT Handle) {
  FakeFirmware &Fw = *mCurrent;
  Fw.CloseEventCalls++;
  auto It = Fw.mEvents.find(Handle);
  if (It == Fw.mEvents.end()) {
    Fw.CloseEventFailures++;
    return EFI_INVALID_PARAMETER;
  }
  Fw.mEvents.erase(It);
  // A closed event is no longer queued.
  Fw.mPending.erase(std::remove(Fw.mPending.begin(), Fw.mPending.end(), Handle), Fw.mPending.end());
  return EFI_SUCCESS;
}

void FakeFirmware::SignalEventGroup(const EFI_GUID &Group) {
  for (const auto &Entry : mEvents) {
    if (Entry.second.HasGroup && Entry.second.Group == Group && (Entry.second.Type & EVT_NOTIFY_SIGNAL) != 0 &&
        std::find(mPending.begin(), mPending.end(), Entry.first) == mPending.end()) {
      mPending.push_back(Entry.first);
    }
  }
  DispatchPending();
}

void FakeFirmware::DispatchPending() {
  // Notify functions run only above the current TPL, highest TPL first, and
  // in creation order within one TPL.
  while (true) {
    EFI_EVENT Next = nullptr;
    for (EFI_EVENT Candidate : mPending) {
      const Event &E = mEvents.at(Candidate);
      if (E.NotifyTpl <= mTpl) {
        continue;
      }
      if (Next == nullptr || E.NotifyTpl > mEvents.at(Next).NotifyTpl ||
          (E.NotifyTpl == mEvents.at(Next).NotifyTpl && E.Order < mEvents.at(Next).Order)) {
        Next = Candidate;
      }
    }
    if (Next == nullptr) {
      return;
    }
    mPending.erase(std::find(mPending.begin(), mPending.end(), Next));
    Event Copy = mEvents.at(Next);
    EFI_TPL Saved = mTpl;
    mTpl = Copy.NotifyTpl;
    mNotifications.push_back({Next, mTpl});
    Copy.NotifyFunction(Next, const_cast<VOID *>(Copy.NotifyContext));
    mTpl = Saved;
  }
}

const Event *FakeFirmware::FindEvent(EFI_EVENT Handle) const {
  auto It = mEvents.find(Handle);
  return It == mEvents.end() ? nullptr : &It->second;
}

std::vector<EFI_EVENT> FakeFirmware::EventsInGroup(const EFI_GUID &Group) const {
  std::vector<EFI_EVENT> Found;
  for (const auto &Entry : mEvents) {
    if (Entry.second.HasGroup && Entry.second.Group == Group) {
      Found.push_back(Entry.first);
    }
  }
  return Found;
}

void FakeFirmware::SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<uint8_t> &Data) {
  mVariables[{Name, Guid}] = Data;
}

EFI_STATUS EFIAPI FakeFirmware::GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                            UINTN *DataSize, VOID *Data) {
  FakeFirmware &Fw = *mCurrent;
  Fw.GetVariableTpls.push_back(Fw.mTpl);
  auto Answer = [&Fw, DataSize](EFI_STATUS Status) {
    Fw.GetVariableResults.push_back({Status, DataSize != nullptr ? *DataSize : 0});
    return Status;
  };
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return Answer(EFI_INVALID_PARAMETER);
  }
  if (EFI_ERROR(Fw.GetVariableFailure)) {
    return Answer(Fw.GetVariableFailure);
  }
  auto It = Fw.mVariables.find({std::u16string(Name), *Guid});
  if (It == Fw.mVariables.end()) {
    return Answer(EFI_NOT_FOUND);
  }
  const std::vector<uint8_t> &Stored = It->second;
  // UEFI 2.10, GetVariable: a buffer too small gets the size needed and no data.
  if (*DataSize < Stored.size()) {
    *DataSize = Stored.size();
    return Answer(EFI_BUFFER_TOO_SMALL);
  }
  if (Data == nullptr) {
    return Answer(EFI_INVALID_PARAMETER);
  }
  if (!Stored.empty()) {
    std::memcpy(Data, Stored.data(), Stored.size());
  }
  *DataSize = Stored.size();
  if (Attributes != nullptr) {
    *Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  }
  return Answer(EFI_SUCCESS);
}

EFI_STATUS EFIAPI FakeFirmware::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  (void)Registration;
  FakeFirmware &Fw = *mCurrent;
  Fw.LocateProtocolCalls++;
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = Fw.mProtocols.find(*Protocol);
  if (It == Fw.mProtocols.end()) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = It->second;
  return EFI_SUCCESS;
}

uint8_t *FakeFirmware::AddTable(const std::vector<uint8_t> &Bytes, EFI_ACPI_TABLE_VERSION Version) {
  AcpiTable Table;
  Table.Size = Bytes.size();
  Table.Bytes.reset(new uint8_t[Table.Size == 0 ? 1 : Table.Size]);
  std::copy(Bytes.begin(), Bytes.end(), Table.Bytes.get());
  Table.Version = Version;
  mTables.push_back(std::move(Table));
  return mTables.back().Bytes.get();
}

EFI_STATUS EFIAPI FakeFirmware::GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                             EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey) {
  FakeFirmware &Fw = *mCurrent;
  Fw.GetAcpiTableIndices.push_back(Index);
  EFI_STATUS Status = EFI_SUCCESS;
  auto Forced = Fw.mGetAcpiTableFailures.find(Index);
  if (Forced != Fw.mGetAcpiTableFailures.end()) {
    if (EFI_ERROR(Forced->second)) {
      return Forced->second;
    }
    Status = Forced->second; // a warning comes with the table
  }
  if (Index >= Fw.mTables.size()) {
    return EFI_NOT_FOUND;
  }
  // PI firmware hands out the installed table itself, not a copy.
  *Table = Fw.mTables[Index].Header();
  *Version = Fw.mTables[Index].Version;
  *TableKey = Index + 1;
  return Status;
}

} // namespace fake
