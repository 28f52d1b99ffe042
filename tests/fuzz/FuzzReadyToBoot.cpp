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

/// The firmware's side of one input: what the fake provides and how it fails.
struct Choices {
  bool ProtocolPresent = false;
  UINTN FailIndex = ~static_cast<UINTN>(0); // the GetAcpiTable index that fails or warns; none
  EFI_STATUS FailStatus = EFI_SUCCESS;
  bool VariableStored = false, OtherGuid = false, VariableError = false;
  bool WithObserver = false, ObserverFirst = false;
  bool EventCreated = false;
};

/// Gives the fake firmware the SDT protocol, the Setup variable and the
/// failures the input asks for.
Choices ArrangeFirmware(const ReadyToBootInput &Input, fake::FakeFirmware &Firmware, const Run &State) {
  Choices C;
  C.ProtocolPresent = (Input.Flags & READY_TO_BOOT_NO_ACPI_SDT) == 0;
  if (C.ProtocolPresent) {
    Firmware.InstallAcpiSdt();
  }
  if (Input.FailIndex != 0xFF) {
    C.FailIndex = Input.FailIndex % (State.InstalledCount + 2);
    C.FailStatus = (Input.Flags & READY_TO_BOOT_TABLE_WARNING) != 0
                       ? static_cast<EFI_STATUS>(Input.FailStatus)
                       : TABLE_ERRORS[Input.FailStatus % std::size(TABLE_ERRORS)];
    Firmware.FailGetAcpiTableAt(C.FailIndex, C.FailStatus);
  }
  C.VariableStored = (Input.Flags & READY_TO_BOOT_NO_VARIABLE) == 0;
  C.OtherGuid = (Input.Flags & READY_TO_BOOT_OTHER_GUID) != 0;
  if (C.VariableStored) {
    Firmware.SetVariable(SETUP_VARIABLE_NAME, C.OtherGuid ? OTHER_VENDOR_GUID : SETUP_VARIABLE_GUID,
                         SetupVariableImage(Input));
  }
  C.VariableError = (Input.Flags & READY_TO_BOOT_VARIABLE_ERROR) != 0;
  if (C.VariableError) {
    Firmware.GetVariableFailure = VARIABLE_ERRORS[Input.VariableError % std::size(VARIABLE_ERRORS)];
  }
  C.WithObserver = (Input.Flags & READY_TO_BOOT_OBSERVER) != 0;
  C.ObserverFirst = (Input.Flags & READY_TO_BOOT_OBSERVER_FIRST) != 0;
  C.EventCreated = (Input.Flags & READY_TO_BOOT_NO_EVENT) == 0;
  return C;
}

void CreateObserver(fake::FakeFirmware &Firmware, Run &State) {
  EFI_BOOT_SERVICES *Services = Firmware.SystemTable()->BootServices;
  FUZZ_CHECK(Services->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ObserverNotify, &State,
                                     &EFI_EVENT_GROUP_READY_TO_BOOT, &State.Observer) == EFI_SUCCESS);
}

/// Runs the entry point, the observer created before or after it; returns
/// the driver's events in the ReadyToBoot group, checked for their kind.
std::vector<EFI_EVENT> EnterDriver(fake::FakeFirmware &Firmware, Run &State, const Choices &C) {
  if (C.WithObserver && C.ObserverFirst) {
    CreateObserver(Firmware, State);
  }
  if (!C.EventCreated) {
    Firmware.CreateEventExResult = EFI_OUT_OF_RESOURCES;
  }
  FUZZ_CHECK(SetupAcpiPatchEntry(Firmware.ImageHandle(), Firmware.SystemTable()) == EFI_SUCCESS);
  Firmware.CreateEventExResult = EFI_SUCCESS;
  FUZZ_CHECK(mSystemTable == Firmware.SystemTable() && mBootServices == Firmware.SystemTable()->BootServices &&
             mRuntimeServices == Firmware.SystemTable()->RuntimeServices);
  std::vector<EFI_EVENT> DriverEvents = Firmware.EventsInGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  DriverEvents.erase(std::remove(DriverEvents.begin(), DriverEvents.end(), State.Observer), DriverEvents.end());
  FUZZ_CHECK(DriverEvents.size() == (C.EventCreated ? 1u : 0u));
  if (C.EventCreated) {
    const fake::Event *Created = Firmware.FindEvent(DriverEvents[0]);
    FUZZ_CHECK(Created->NotifyTpl == TPL_NOTIFY && Created->Type == EVT_NOTIFY_SIGNAL);
  }
  if (C.WithObserver && !C.ObserverFirst) {
    CreateObserver(Firmware, State);
  }
  return DriverEvents;
}

/// What the model says the run leaves: every table's bytes, the locator's
/// calls and globals, and whether the DSDT's integer was written where.
struct Expectation {
  LocatorOutcome Locator;
  bool Delivered = false; // the Setup byte reached the driver
  std::vector<std::vector<uint8_t>> Tables;
  bool Updated = false;
  size_t TargetIndex = 0;
  amlref::Update Plan;
};

Expectation ModelRun(const ReadyToBootInput &Input, Run &State, const Choices &C) {
  Expectation E;
  if (C.EventCreated) {
    E.Locator = ModelLocator(Input, State, C.ProtocolPresent, C.FailIndex, C.FailStatus);
  }
  E.Delivered = C.VariableStored && !C.OtherGuid && !C.VariableError && Input.VariableSize <= SETUP_VARIABLE_SIZE &&
                Input.VariableSize > USBC_OPTION_OFFSET;
  for (const OwnedTable &Table : State.Tables) {
    E.Tables.push_back(Table.Original);
  }
  OwnedTable *Target = nullptr;
  if (E.Locator.Found) {
    Target = TableAt(State, E.Locator.Address);
    FUZZ_CHECK(Target != nullptr);
  }
  if (!C.EventCreated || Target == nullptr || !E.Delivered || Target->Signature() != EFI_ACPI_DSDT_SIGNATURE) {
    return E;
  }
  E.TargetIndex = static_cast<size_t>(Target - State.Tables.data());
  size_t CodeSize = Target->Size > HEADER ? Target->Size - HEADER : 0;
  E.Plan = amlref::PlanUpdate(Target->Original.data() + (CodeSize != 0 ? HEADER : 0), CodeSize, "USBC",
                              Input.OptionByte, WALK_LIMITS);
  if (E.Plan.Status != EFI_SUCCESS) {
    return E;
  }
  E.Updated = true;
  // The Checksum moves by exactly the change of the bytes written, so a
  // table that did not sum to zero keeps its residue.
  std::vector<uint8_t> &Bytes = E.Tables[E.TargetIndex];
  uint8_t Change = 0;
  for (size_t Index = 0; Index < E.Plan.Written.size(); Index++) {
    uint8_t &Byte = Bytes[HEADER + E.Plan.WriteOffset + Index];
    Change = static_cast<uint8_t>(Change + E.Plan.Written[Index] - Byte);
    Byte = E.Plan.Written[Index];
  }
  Bytes[CHECKSUM_OFFSET] = static_cast<uint8_t>(Bytes[CHECKSUM_OFFSET] - Change);
  return E;
}

/// Needs no model beyond where USBC's integer lies: a changed table is the
/// updated DSDT, changed only in the integer and the Checksum, its byte sum kept.
void CheckOnlyTheIntegerChanged(const Run &State, const Expectation &E) {
  for (size_t Index = 0; Index < State.Tables.size(); Index++) {
    const OwnedTable &Table = State.Tables[Index];
    std::vector<uint8_t> Now = Table.Now();
    if (Now == Table.Original) {
      continue;
    }
    FUZZ_CHECK(E.Updated && Index == E.TargetIndex && Table.Signature() == EFI_ACPI_DSDT_SIGNATURE);
    size_t IntegerStart = HEADER + E.Plan.WriteOffset;
    size_t IntegerEnd = IntegerStart + E.Plan.Written.size();
    for (size_t Offset = 0; Offset < Now.size(); Offset++) {
      if (Now[Offset] != Table.Original[Offset]) {
        FUZZ_CHECK(Offset == CHECKSUM_OFFSET || (Offset >= IntegerStart && Offset < IntegerEnd));
      }
    }
    FUZZ_CHECK(ByteSum(Now.data(), Now.size()) == ByteSum(Table.Original.data(), Table.Original.size()));
  }
}

/// The tables, the locator's calls and globals, and the variable read equal the model's.
void CheckOutcome(const fake::FakeFirmware &Firmware, const Run &State, const Choices &C, const Expectation &E) {
  for (size_t Index = 0; Index < State.Tables.size(); Index++) {
    FUZZ_CHECK(State.Tables[Index].Now() == E.Tables[Index]);
  }
  FUZZ_CHECK(Firmware.GetAcpiTableIndices == E.Locator.Indices);
  FUZZ_CHECK(mDsdtAddress == E.Locator.Dsdt && mXDsdtAddress == E.Locator.XDsdt);
  FUZZ_CHECK(Firmware.LocateProtocolCalls == (C.EventCreated ? 1u : 0u));
  FUZZ_CHECK(Firmware.GetVariableResults.size() == (C.EventCreated ? 1u : 0u));
  if (C.EventCreated) {
    FUZZ_CHECK(Firmware.GetVariableTpls[0] == TPL_NOTIFY);
    bool SawDelivered = Firmware.GetVariableResults[0].first == EFI_SUCCESS &&
                        Firmware.GetVariableResults[0].second > USBC_OPTION_OFFSET;
    FUZZ_CHECK(SawDelivered == E.Delivered);
  }
}

/// The driver's event ran once at TPL_NOTIFY before any observer and was
/// closed once; the observer saw the tables as the model leaves them.
void CheckEvents(fake::FakeFirmware &Firmware, const Run &State, const Choices &C,
                 const std::vector<EFI_EVENT> &DriverEvents, const Expectation &E) {
  FUZZ_CHECK(Firmware.CloseEventCalls == (C.EventCreated ? 1u : 0u));
  FUZZ_CHECK(Firmware.CloseEventFailures == 0);
  FUZZ_CHECK(Firmware.FreedPool.empty());
  std::vector<EFI_EVENT> Left = Firmware.EventsInGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  FUZZ_CHECK(Left.size() == (C.WithObserver ? 1u : 0u));
  if (C.WithObserver) {
    FUZZ_CHECK(Left[0] == State.Observer);
  }
  unsigned DriverCalls = 0;
  bool ObserverRan = false;
  for (const fake::NotifyRecord &Record : Firmware.Notifications()) {
    if (C.WithObserver && Record.Event == State.Observer) {
      FUZZ_CHECK(Record.TplDuringCall == TPL_CALLBACK);
      ObserverRan = true;
      continue;
    }
    FUZZ_CHECK(C.EventCreated && Record.Event == DriverEvents[0] && Record.TplDuringCall == TPL_NOTIFY);
    FUZZ_CHECK(!ObserverRan); // TPL_NOTIFY before TPL_CALLBACK, whichever was created first
    DriverCalls++;
  }
  FUZZ_CHECK(DriverCalls == (C.EventCreated ? 1u : 0u));
  if (C.WithObserver) {
    FUZZ_CHECK(State.ObserverCalls == 2);
    for (size_t Index = 0; Index < State.Tables.size(); Index++) {
      FUZZ_CHECK(State.SeenByObserver[Index] == E.Tables[Index]);
    }
  }
}

void RunOne(const ReadyToBootInput &Input) {
  fake::ResetDriverGlobals();
  fake::FakeFirmware Firmware;
  Run State;
  State.Firmware = &Firmware;
  PlaceTables(Input, State);
  Choices C = ArrangeFirmware(Input, Firmware, State);
  std::vector<EFI_EVENT> DriverEvents = EnterDriver(Firmware, State, C);

  Firmware.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  Firmware.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);

  Expectation E = ModelRun(Input, State, C);
  CheckOnlyTheIntegerChanged(State, E);
  CheckOutcome(Firmware, State, C, E);
  CheckEvents(Firmware, State, C, DriverEvents, E);
  FUZZ_CHECK(mSystemTable == Firmware.SystemTable());

  ASAN_POISON_MEMORY_REGION(LowArena(), ARENA_SIZE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  RunOne(ParseReadyToBootInput(Data, Size));
  return 0;
}
