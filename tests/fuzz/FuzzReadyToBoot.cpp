// libFuzzer target: the driver's whole ReadyToBoot path against the fake
// firmware. SetupAcpiPatchEntry runs, then the ReadyToBoot group is signalled
// twice, with a fuzzed set of ACPI tables and a fuzzed Setup variable (input
// layout in ReadyToBootInput.h).
//
// The installed tables sit in the fake firmware's exact-size heap blocks. The
// tables reachable only through the FADT's fields sit below 4 GiB, where a
// 32-bit DSDT field can name them, each in a poisoned arena with exactly its
// own bytes addressable. Every DSDT and X_DSDT value names one of these tables
// or is zero: the driver dereferences what the FADT says, as firmware must.
//
// What must hold, besides the absence of any sanitizer report:
//  - the entry returns EFI_SUCCESS and records the service tables;
//  - only the DSDT that the FADT names changes, only in the integer of its
//    first USBC declaration and in its Checksum, and its byte sum is the one it
//    had (zero for a balanced table); a refused table and every other table
//    keep every byte;
//  - the outcome equals that of a plain model of the locator, the variable
//    contract and the update: which table, which bytes, which GetAcpiTable
//    indices, what the two address globals hold afterwards;
//  - the driver's event is notified once, at TPL_NOTIFY and before any
//    TPL_CALLBACK notify function of the group, and closed exactly once;
//    no event of the driver is left in the group; FreePool is never called.
#include <sys/mman.h>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "WalkLimits.h"
#include "FakeFirmware.h"
#include "FuzzCheck.h"
#include "Guid/EventGroup.h"
#include "LittleEndian.h"
#include "ReadyToBootInput.h"
#include "SetupAcpiPatchDxe.h"
#include "SetupVariable.h"

namespace {

constexpr size_t HEADER = sizeof(EFI_ACPI_SDT_HEADER);
constexpr size_t CHECKSUM_OFFSET = offsetof(EFI_ACPI_SDT_HEADER, Checksum);
constexpr size_t ARENA_SIZE = 256 * 1024;
constexpr size_t ARENA_SLOT = READY_TO_BOOT_MAX_TABLE + 64; // leaves a poisoned gap after each table

constexpr EFI_GUID OTHER_VENDOR_GUID = {0x1F2E3D4C, 0x5B6A, 0x7988, {0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 0x00}};

constexpr EFI_STATUS VARIABLE_ERRORS[] = {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL, EFI_NOT_READY,
                                          EFI_INVALID_PARAMETER};
constexpr EFI_STATUS TABLE_ERRORS[] = {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES,
                                       EFI_ABORTED, EFI_NOT_AVAILABLE_YET};

/// Memory below 4 GiB, mapped once; everything in it is poisoned except the
/// tables placed there for one input.
uint8_t *LowArena() {
  static uint8_t *Arena = [] {
    void *Mapped = mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    FUZZ_CHECK(Mapped != MAP_FAILED);
    FUZZ_CHECK(reinterpret_cast<uintptr_t>(Mapped) + ARENA_SIZE <= 0xFFFFFFFFu);
    return static_cast<uint8_t *>(Mapped);
  }();
  return Arena;
}
static_assert(READY_TO_BOOT_MAX_ELSEWHERE * ARENA_SLOT <= ARENA_SIZE);

UINT32 SignatureOf(const TableInput &Table) {
  switch (Table.Kind) {
  case TABLE_KIND_FACP:
    return EFI_ACPI_FADT_SIGNATURE;
  case TABLE_KIND_DSDT:
    return EFI_ACPI_DSDT_SIGNATURE;
  case TABLE_KIND_SSDT:
    return AcpiSignature('S', 'S', 'D', 'T');
  default:
    return Table.RawSignature;
  }
}

std::vector<uint8_t> TableImage(const TableInput &Table) {
  std::vector<uint8_t> Bytes(TableInputLength(Table), 0);
  size_t Copy = std::min(Table.Content.size(), Bytes.size() - 8);
  std::copy(Table.Content.begin(), Table.Content.begin() + static_cast<ptrdiff_t>(Copy), Bytes.begin() + 8);
  WriteLe32(Bytes.data(), 0, SignatureOf(Table));
  WriteLe32(Bytes.data(), 4, static_cast<UINT32>(Bytes.size()));
  return Bytes;
}

/// One table the harness owns, wherever it lies.
struct OwnedTable {
  uint8_t *Bytes = nullptr;
  size_t Size = 0;
  const TableInput *Input = nullptr;
  std::vector<uint8_t> Original;
  std::vector<uint8_t> Now() const { return std::vector<uint8_t>(Bytes, Bytes + Size); }
  UINT32 Signature() const { return ReadLe32(Original.data(), 0); }
};

uint64_t ReadField(const OwnedTable &Table, size_t Offset, size_t Width) {
  return ReadLe(Table.Original.data(), Offset, Width);
}

struct Run {
  fake::FakeFirmware *Firmware = nullptr;
  std::vector<OwnedTable> Tables; // installed ones first, in list order
  size_t InstalledCount = 0;
  EFI_EVENT Observer = nullptr;
  unsigned ObserverCalls = 0;
  std::vector<std::vector<uint8_t>> SeenByObserver; // every table, at the observer's first call
};

VOID EFIAPI ObserverNotify(EFI_EVENT Event, VOID *Context) {
  Run &State = *static_cast<Run *>(Context);
  FUZZ_CHECK(Event == State.Observer);
  if (State.ObserverCalls++ == 0) {
    for (const OwnedTable &Table : State.Tables) {
      State.SeenByObserver.push_back(Table.Now());
    }
  }
}

/// What the locator finds, by the rules the team settled: X_DSDT before DSDT,
/// a field the FACP is too short to hold is not read, a warning is success.
struct LocatorOutcome {
  bool Found = false;
  uint64_t Address = 0;
  uint64_t Dsdt = 0;  // mDsdtAddress afterwards
  uint64_t XDsdt = 0; // mXDsdtAddress afterwards
  std::vector<UINTN> Indices;
};

LocatorOutcome ModelLocator(const ReadyToBootInput &Input, const Run &State, bool ProtocolPresent,
                            UINTN FailIndex, EFI_STATUS FailStatus) {
  LocatorOutcome Out;
  if (!ProtocolPresent) {
    return Out;
  }
  for (UINTN Index = 0;; Index++) {
    Out.Indices.push_back(Index);
    if (Index == FailIndex && EFI_ERROR(FailStatus)) {
      break;
    }
    if (Index >= State.InstalledCount) {
      break;
    }
    const OwnedTable &Table = State.Tables[Index];
    if (Table.Signature() == EFI_ACPI_FADT_SIGNATURE) {
      UINT32 Version = Input.Installed[Index].Version;
      if (Version == 0x02 && Table.Size >= 44) {
        Out.Dsdt = ReadField(Table, 40, 4);
      }
      if ((Version & 0x1C) != 0 && Table.Size >= 148) {
        Out.XDsdt = ReadField(Table, 140, 8);
      }
    }
    if (Out.Dsdt != 0 && Out.XDsdt != 0) {
      Out.Found = true;
      Out.Address = Out.XDsdt;
      return Out;
    }
  }
  Out.Found = Out.XDsdt != 0 || Out.Dsdt != 0;
  Out.Address = Out.XDsdt != 0 ? Out.XDsdt : Out.Dsdt;
  return Out;
}

std::vector<uint8_t> SetupVariableImage(const ReadyToBootInput &Input) {
  std::vector<uint8_t> Data(Input.VariableSize);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = static_cast<uint8_t>(Index * 7 + 3);
  }
  if (Data.size() > USBC_OPTION_OFFSET) {
    Data[USBC_OPTION_OFFSET] = Input.OptionByte;
  }
  return Data;
}

/// Places the tables: the installed ones in the fake's list, the others in the arena.
void PlaceTables(const ReadyToBootInput &Input, Run &State) {
  uint8_t *Arena = LowArena();
  ASAN_POISON_MEMORY_REGION(Arena, ARENA_SIZE);
  for (const TableInput &Table : Input.Installed) {
    std::vector<uint8_t> Image = TableImage(Table);
    OwnedTable Owned;
    Owned.Bytes = State.Firmware->AddTable(Image, Table.Version);
    Owned.Size = Image.size();
    Owned.Input = &Table;
    State.Tables.push_back(std::move(Owned));
  }
  State.InstalledCount = State.Tables.size();
  for (size_t Index = 0; Index < Input.Elsewhere.size(); Index++) {
    std::vector<uint8_t> Image = TableImage(Input.Elsewhere[Index]);
    OwnedTable Owned;
    Owned.Bytes = Arena + Index * ARENA_SLOT;
    Owned.Size = Image.size();
    Owned.Input = &Input.Elsewhere[Index];
    ASAN_UNPOISON_MEMORY_REGION(Owned.Bytes, Owned.Size);
    std::memcpy(Owned.Bytes, Image.data(), Image.size());
    State.Tables.push_back(std::move(Owned));
  }

  // The FADT fields name tables by selector: 0 is no address; DSDT (32 bits)
  // reaches the tables below 4 GiB, X_DSDT any table. Only FADTs get them, so
  // that a real DSDT keeps its code.
  size_t ElsewhereCount = State.Tables.size() - State.InstalledCount;
  for (OwnedTable &Table : State.Tables) {
    if (ReadLe32(Table.Bytes, 0) != EFI_ACPI_FADT_SIGNATURE) {
      continue;
    }
    if (Table.Size >= 44) {
      size_t Pick = Table.Input->DsdtSelector % (1 + ElsewhereCount);
      uint64_t Address = Pick == 0 ? 0 : reinterpret_cast<uintptr_t>(State.Tables[State.InstalledCount + Pick - 1].Bytes);
      FUZZ_CHECK(Address <= 0xFFFFFFFFu);
      WriteLe32(Table.Bytes, 40, static_cast<UINT32>(Address));
    }
    if (Table.Size >= 148) {
      size_t Pick = Table.Input->XDsdtSelector % (1 + State.Tables.size());
      WriteLe64(Table.Bytes, 140, Pick == 0 ? 0 : reinterpret_cast<uintptr_t>(State.Tables[Pick - 1].Bytes));
    }
  }
  for (OwnedTable &Table : State.Tables) {
    Table.Original = Table.Now();
  }
}

/// The table at Address; every address that a field can hold names one.
OwnedTable *TableAt(Run &State, uint64_t Address) {
  for (OwnedTable &Table : State.Tables) {
    if (reinterpret_cast<uintptr_t>(Table.Bytes) == Address) {
      return &Table;
    }
  }
  return nullptr;
}

void RunOne(const ReadyToBootInput &Input) {
  fake::ResetDriverGlobals();
  fake::FakeFirmware Firmware;
  Run State;
  State.Firmware = &Firmware;
  PlaceTables(Input, State);

  bool ProtocolPresent = (Input.Flags & READY_TO_BOOT_NO_ACPI_SDT) == 0;
  if (ProtocolPresent) {
    Firmware.InstallAcpiSdt();
  }
  UINTN FailIndex = Input.FailIndex == 0xFF ? ~static_cast<UINTN>(0) : Input.FailIndex % (State.InstalledCount + 2);
  EFI_STATUS FailStatus = (Input.Flags & READY_TO_BOOT_TABLE_WARNING) != 0
                              ? static_cast<EFI_STATUS>(Input.FailStatus)
                              : TABLE_ERRORS[Input.FailStatus % std::size(TABLE_ERRORS)];
  if (FailIndex != ~static_cast<UINTN>(0)) {
    Firmware.FailGetAcpiTableAt(FailIndex, FailStatus);
  }

  bool VariableStored = (Input.Flags & READY_TO_BOOT_NO_VARIABLE) == 0;
  bool OtherGuid = (Input.Flags & READY_TO_BOOT_OTHER_GUID) != 0;
  if (VariableStored) {
    Firmware.SetVariable(SETUP_VARIABLE_NAME, OtherGuid ? OTHER_VENDOR_GUID : SETUP_VARIABLE_GUID,
                         SetupVariableImage(Input));
  }
  bool VariableError = (Input.Flags & READY_TO_BOOT_VARIABLE_ERROR) != 0;
  if (VariableError) {
    Firmware.GetVariableFailure = VARIABLE_ERRORS[Input.VariableError % std::size(VARIABLE_ERRORS)];
  }

  EFI_BOOT_SERVICES *Services = Firmware.SystemTable()->BootServices;
  bool WithObserver = (Input.Flags & READY_TO_BOOT_OBSERVER) != 0;
  bool ObserverFirst = (Input.Flags & READY_TO_BOOT_OBSERVER_FIRST) != 0;
  auto CreateObserver = [&] {
    FUZZ_CHECK(Services->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ObserverNotify, &State,
                                       &EFI_EVENT_GROUP_READY_TO_BOOT, &State.Observer) == EFI_SUCCESS);
  };
  if (WithObserver && ObserverFirst) {
    CreateObserver();
  }

  bool EventCreated = (Input.Flags & READY_TO_BOOT_NO_EVENT) == 0;
  if (!EventCreated) {
    Firmware.CreateEventExResult = EFI_OUT_OF_RESOURCES;
  }
  FUZZ_CHECK(SetupAcpiPatchEntry(Firmware.ImageHandle(), Firmware.SystemTable()) == EFI_SUCCESS);
  Firmware.CreateEventExResult = EFI_SUCCESS;
  FUZZ_CHECK(mSystemTable == Firmware.SystemTable() && mBootServices == Services &&
             mRuntimeServices == Firmware.SystemTable()->RuntimeServices);
  std::vector<EFI_EVENT> DriverEvents = Firmware.EventsInGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  DriverEvents.erase(std::remove(DriverEvents.begin(), DriverEvents.end(), State.Observer), DriverEvents.end());
  FUZZ_CHECK(DriverEvents.size() == (EventCreated ? 1u : 0u));
  if (EventCreated) {
    const fake::Event *Created = Firmware.FindEvent(DriverEvents[0]);
    FUZZ_CHECK(Created->NotifyTpl == TPL_NOTIFY && Created->Type == EVT_NOTIFY_SIGNAL);
  }
  if (WithObserver && !ObserverFirst) {
    CreateObserver();
  }

  Firmware.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  Firmware.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);

  // --- the model ---
  LocatorOutcome Locator = EventCreated ? ModelLocator(Input, State, ProtocolPresent, FailIndex, FailStatus)
                                        : LocatorOutcome{};
  bool Delivered = VariableStored && !OtherGuid && !VariableError && Input.VariableSize <= SETUP_VARIABLE_SIZE &&
                   Input.VariableSize > USBC_OPTION_OFFSET;
  OwnedTable *Target = nullptr;
  if (Locator.Found) {
    Target = TableAt(State, Locator.Address);
    FUZZ_CHECK(Target != nullptr);
  }
  std::vector<std::vector<uint8_t>> Expected;
  for (const OwnedTable &Table : State.Tables) {
    Expected.push_back(Table.Original);
  }
  amlref::Update Plan;
  size_t TargetIndex = 0;
  bool Updated = false;
  if (EventCreated && Target != nullptr && Delivered && Target->Signature() == EFI_ACPI_DSDT_SIGNATURE) {
    TargetIndex = static_cast<size_t>(Target - State.Tables.data());
    size_t CodeSize = Target->Size > HEADER ? Target->Size - HEADER : 0;
    Plan = amlref::PlanUpdate(Target->Original.data() + (CodeSize != 0 ? HEADER : 0), CodeSize, "USBC", Input.OptionByte,
                              WALK_LIMITS);
    if (Plan.Status == EFI_SUCCESS) {
      Updated = true;
      // The Checksum moves by exactly the change of the bytes written, so a
      // table that did not sum to zero keeps its residue.
      std::vector<uint8_t> &Bytes = Expected[TargetIndex];
      uint8_t Change = 0;
      for (size_t Index = 0; Index < Plan.Written.size(); Index++) {
        uint8_t &Byte = Bytes[HEADER + Plan.WriteOffset + Index];
        Change = static_cast<uint8_t>(Change + Plan.Written[Index] - Byte);
        Byte = Plan.Written[Index];
      }
      Bytes[CHECKSUM_OFFSET] = static_cast<uint8_t>(Bytes[CHECKSUM_OFFSET] - Change);
    }
  }

  // --- invariants that need no model beyond where USBC's integer lies ---
  for (size_t Index = 0; Index < State.Tables.size(); Index++) {
    const OwnedTable &Table = State.Tables[Index];
    std::vector<uint8_t> Now = Table.Now();
    if (Now == Table.Original) {
      continue;
    }
    // Changed: must be the DSDT that was updated, only in the integer and Checksum.
    FUZZ_CHECK(Updated && Index == TargetIndex && Table.Signature() == EFI_ACPI_DSDT_SIGNATURE);
    size_t IntegerStart = HEADER + Plan.WriteOffset;
    size_t IntegerEnd = IntegerStart + Plan.Written.size();
    for (size_t Offset = 0; Offset < Now.size(); Offset++) {
      if (Now[Offset] != Table.Original[Offset]) {
        FUZZ_CHECK(Offset == CHECKSUM_OFFSET || (Offset >= IntegerStart && Offset < IntegerEnd));
      }
    }
    FUZZ_CHECK(ByteSum(Now.data(), Now.size()) == ByteSum(Table.Original.data(), Table.Original.size()));
  }

  // --- the outcome equals the model's ---
  for (size_t Index = 0; Index < State.Tables.size(); Index++) {
    FUZZ_CHECK(State.Tables[Index].Now() == Expected[Index]);
  }
  FUZZ_CHECK(Firmware.GetAcpiTableIndices == Locator.Indices);
  FUZZ_CHECK(mDsdtAddress == Locator.Dsdt && mXDsdtAddress == Locator.XDsdt);
  FUZZ_CHECK(Firmware.LocateProtocolCalls == (EventCreated ? 1u : 0u));
  FUZZ_CHECK(Firmware.GetVariableResults.size() == (EventCreated ? 1u : 0u));
  if (EventCreated) {
    FUZZ_CHECK(Firmware.GetVariableTpls[0] == TPL_NOTIFY);
    bool SawDelivered = Firmware.GetVariableResults[0].first == EFI_SUCCESS &&
                        Firmware.GetVariableResults[0].second > USBC_OPTION_OFFSET;
    FUZZ_CHECK(SawDelivered == Delivered);
  }

  // --- events ---
  FUZZ_CHECK(Firmware.CloseEventCalls == (EventCreated ? 1u : 0u));
  FUZZ_CHECK(Firmware.CloseEventFailures == 0);
  FUZZ_CHECK(Firmware.FreedPool.empty());
  std::vector<EFI_EVENT> Left = Firmware.EventsInGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  FUZZ_CHECK(Left.size() == (WithObserver ? 1u : 0u));
  if (WithObserver) {
    FUZZ_CHECK(Left[0] == State.Observer);
  }
  unsigned DriverCalls = 0;
  bool ObserverRan = false;
  for (const fake::NotifyRecord &Record : Firmware.Notifications()) {
    if (WithObserver && Record.Event == State.Observer) {
      FUZZ_CHECK(Record.TplDuringCall == TPL_CALLBACK);
      ObserverRan = true;
      continue;
    }
    FUZZ_CHECK(EventCreated && Record.Event == DriverEvents[0] && Record.TplDuringCall == TPL_NOTIFY);
    FUZZ_CHECK(!ObserverRan); // TPL_NOTIFY before TPL_CALLBACK, whichever was created first
    DriverCalls++;
  }
  FUZZ_CHECK(DriverCalls == (EventCreated ? 1u : 0u));
  if (WithObserver) {
    FUZZ_CHECK(State.ObserverCalls == 2);
    for (size_t Index = 0; Index < State.Tables.size(); Index++) {
      FUZZ_CHECK(State.SeenByObserver[Index] == Expected[Index]);
    }
  }
  FUZZ_CHECK(mSystemTable == Firmware.SystemTable());

  ASAN_POISON_MEMORY_REGION(LowArena(), ARENA_SIZE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  RunOne(ParseReadyToBootInput(Data, Size));
  return 0;
}
