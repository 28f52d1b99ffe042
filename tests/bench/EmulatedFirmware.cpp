#include "EmulatedFirmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BenchPlatform.h"
#include "ByteSum.h"
#include "GuestAccess.h"
#include "GuidText.h"
#include "Guid/EventGroup.h"
#include "LittleEndian.h"
#include "IndustryStandard/Acpi.h"
#include "Protocol/AcpiSdt.h"
#include "Uefi/SystemTable.h"

namespace {

// Places in the read-only firmware page.
constexpr uint64_t SYSTEM_TABLE = FIRMWARE_TABLES_ADDRESS;
constexpr uint64_t BOOT_SERVICES = FIRMWARE_TABLES_ADDRESS + 0x100;
constexpr uint64_t RUNTIME_SERVICES = FIRMWARE_TABLES_ADDRESS + 0x300;
constexpr uint64_t ACPI_SDT_PROTOCOL = FIRMWARE_TABLES_ADDRESS + 0x400;
constexpr uint64_t EVENT_HANDLES = FIRMWARE_TABLES_ADDRESS + 0x800; // opaque, 16 bytes apart
static_assert(BOOT_SERVICES - SYSTEM_TABLE >= sizeof(EFI_SYSTEM_TABLE));
static_assert(RUNTIME_SERVICES - BOOT_SERVICES >= sizeof(EFI_BOOT_SERVICES));
static_assert(ACPI_SDT_PROTOCOL - RUNTIME_SERVICES >= sizeof(EFI_RUNTIME_SERVICES));
static_assert(EVENT_HANDLES - ACPI_SDT_PROTOCOL >= sizeof(EFI_ACPI_SDT_PROTOCOL));

// A table's stub for the entry at byte offset N is the RET at its region + N.
constexpr uint64_t BOOT_SERVICE_STUBS = SERVICE_STUBS_ADDRESS;
constexpr uint64_t RUNTIME_SERVICE_STUBS = SERVICE_STUBS_ADDRESS + 0x400;
constexpr uint64_t ACPI_SDT_STUBS = SERVICE_STUBS_ADDRESS + 0x800;
constexpr uint8_t RET = 0xC3;

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;     // "IBI SYST"
constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42;    // "BOOTSERV"
constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544E5552; // "RUNTSERV"
constexpr uint32_t EFI_2_70_REVISION = (2u << 16) | 70;

// ACPI 6.5, table 5.9: an FADT of revision 6 is 276 bytes.
constexpr uint32_t FADT_LENGTH = 276;
constexpr uint8_t FADT_REVISION = 6;
constexpr EFI_ACPI_TABLE_VERSION LISTED_VERSIONS = 0x3E; // 1.0B to 5.0, as a PI ACPI table driver lists its tables

// MS x64: the fifth and sixth arguments lie above the return address and the shadow space.
constexpr uint64_t FIFTH_ARGUMENT = 0x28;
constexpr uint64_t SIXTH_ARGUMENT = 0x30;
constexpr int VOLATILE_REGISTERS[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                      UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11};
constexpr uint64_t VOLATILE_POISON = 0xDEADDEADDEADDEAD;

uint64_t PagesFor(uint64_t Size) { return (Size + GUEST_PAGE_SIZE - 1) / GUEST_PAGE_SIZE * GUEST_PAGE_SIZE; }

template <typename TABLE> void FillStubs(TABLE &Table, size_t FirstEntry, uint64_t Stubs) {
  auto *Bytes = reinterpret_cast<uint8_t *>(&Table);
  for (size_t Offset = FirstEntry; Offset + sizeof(uint64_t) <= sizeof(TABLE); Offset += sizeof(uint64_t)) {
    WriteLe64(Bytes, Offset, Stubs + Offset);
  }
}

template <typename T> T *GuestPointer(uint64_t Address) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(Address));
}


} // namespace

std::vector<uint8_t> EMULATED_FIRMWARE::MakeFadt() const {
  std::vector<uint8_t> Fadt(FADT_LENGTH, 0);
  EFI_ACPI_SDT_HEADER Header{};
  Header.Signature = EFI_ACPI_FADT_SIGNATURE;
  Header.Length = FADT_LENGTH;
  Header.Revision = FADT_REVISION;
  std::memcpy(Header.OemId, "BENCH ", sizeof(Header.OemId));
  std::memcpy(Fadt.data(), &Header, sizeof(Header));
  WriteLe32(Fadt.data(), EFI_ACPI_FADT_DSDT_OFFSET, static_cast<uint32_t>(mDsdtAddress));
  WriteLe64(Fadt.data(), EFI_ACPI_FADT_X_DSDT_OFFSET, mDsdtAddress);
  BalanceChecksum(Fadt.data(), Fadt.size(), offsetof(EFI_ACPI_SDT_HEADER, Checksum));
  return Fadt;
}

std::string EMULATED_FIRMWARE::Install(uc_engine *Uc, const std::vector<uint8_t> &Dsdt) {
  EFI_SYSTEM_TABLE SystemTable{};
  SystemTable.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  SystemTable.BootServices = GuestPointer<EFI_BOOT_SERVICES>(BOOT_SERVICES);
  SystemTable.RuntimeServices = GuestPointer<EFI_RUNTIME_SERVICES>(RUNTIME_SERVICES);

  EFI_BOOT_SERVICES BootServices{};
  FillStubs(BootServices, sizeof(EFI_TABLE_HEADER), BOOT_SERVICE_STUBS);
  BootServices.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  FillStubs(RuntimeServices, sizeof(EFI_TABLE_HEADER), RUNTIME_SERVICE_STUBS);
  RuntimeServices.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  EFI_ACPI_SDT_PROTOCOL AcpiSdt{};
  FillStubs(AcpiSdt, offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable), ACPI_SDT_STUBS);
  AcpiSdt.AcpiVersion = LISTED_VERSIONS;

  mDsdtSize = Dsdt.size();
  mDsdtAddress = DSDT_REGION_END - mDsdtSize;
  uint64_t DsdtPages = PagesFor(mDsdtSize);
  std::vector<uint8_t> Stubs(GUEST_PAGE_SIZE, RET);
  std::vector<uint8_t> Fadt = MakeFadt();

  uc_err Err = UC_ERR_OK;
  auto Step = [&Err](uc_err Result) {
    if (Err == UC_ERR_OK) {
      Err = Result;
    }
  };
  Step(uc_mem_map(Uc, FIRMWARE_TABLES_ADDRESS, GUEST_PAGE_SIZE, UC_PROT_READ));
  Step(uc_mem_write(Uc, SYSTEM_TABLE, &SystemTable, sizeof(SystemTable)));
  Step(uc_mem_write(Uc, BOOT_SERVICES, &BootServices, sizeof(BootServices)));
  Step(uc_mem_write(Uc, RUNTIME_SERVICES, &RuntimeServices, sizeof(RuntimeServices)));
  Step(uc_mem_write(Uc, ACPI_SDT_PROTOCOL, &AcpiSdt, sizeof(AcpiSdt)));
  Step(uc_mem_map(Uc, SERVICE_STUBS_ADDRESS, GUEST_PAGE_SIZE, UC_PROT_READ | UC_PROT_EXEC));
  Step(uc_mem_write(Uc, SERVICE_STUBS_ADDRESS, Stubs.data(), Stubs.size()));
  Step(uc_mem_map(Uc, FADT_ADDRESS, PagesFor(Fadt.size()), UC_PROT_READ));
  Step(uc_mem_write(Uc, FADT_ADDRESS, Fadt.data(), Fadt.size()));
  Step(uc_mem_map(Uc, DSDT_REGION_END - DsdtPages, DsdtPages, UC_PROT_READ | UC_PROT_WRITE));
  Step(uc_mem_write(Uc, mDsdtAddress, Dsdt.data(), Dsdt.size()));
  Step(uc_hook_add(Uc, &mHook, UC_HOOK_CODE, reinterpret_cast<void *>(OnServiceCall), this, SERVICE_STUBS_ADDRESS,
                   SERVICE_STUBS_ADDRESS + GUEST_PAGE_SIZE - 1));
  return Err == UC_ERR_OK ? std::string() : std::string("installing the firmware: ") + uc_strerror(Err);
}

uint64_t EMULATED_FIRMWARE::SystemTable() const { return SYSTEM_TABLE; }

std::vector<uint8_t> EMULATED_FIRMWARE::ReadDsdt(uc_engine *Uc) const {
  std::vector<uint8_t> Bytes(mDsdtSize);
  if (uc_mem_read(Uc, mDsdtAddress, Bytes.data(), Bytes.size()) != UC_ERR_OK) {
    Bytes.clear();
  }
  return Bytes;
}

void EMULATED_FIRMWARE::SetFault(const std::string &Text) {
  if (Log.Fault.empty()) {
    Log.Fault = Text;
  }
}

uint64_t EMULATED_FIRMWARE::Unexpected(const char *Table, uint64_t Offset) {
  char Text[80];
  std::snprintf(Text, sizeof(Text), "unexpected call of the %s entry at offset %llu", Table,
                static_cast<unsigned long long>(Offset));
  SetFault(Text);
  return EFI_UNSUPPORTED;
}

void EMULATED_FIRMWARE::OnServiceCall(uc_engine *Uc, uint64_t Address, uint32_t, void *User) {
  auto *Firmware = static_cast<EMULATED_FIRMWARE *>(User);
  uint64_t Rsp = ReadRegister(Uc, UC_X86_REG_RSP);
  Firmware->Log.LowestRsp = std::min(Firmware->Log.LowestRsp, Rsp);
  if (Rsp % 16 != 8) {
    Firmware->SetFault("a service was called with a stack not 16-byte aligned");
  }

  uint64_t Status = EFI_UNSUPPORTED;
  if (Address >= ACPI_SDT_STUBS) {
    Status = Firmware->AcpiSdtService(Uc, Address - ACPI_SDT_STUBS);
  } else if (Address >= RUNTIME_SERVICE_STUBS) {
    Status = Firmware->RuntimeService(Uc, Address - RUNTIME_SERVICE_STUBS);
  } else {
    Status = Firmware->BootService(Uc, Address - BOOT_SERVICE_STUBS);
  }
  if (!Firmware->Log.Fault.empty()) {
    uc_emu_stop(Uc);
  }
  // A real service leaves the volatile registers in any state.
  for (int Register : VOLATILE_REGISTERS) {
    WriteRegister(Uc, Register, VOLATILE_POISON);
  }
  WriteRegister(Uc, UC_X86_REG_RAX, Status);
}

uint64_t EMULATED_FIRMWARE::BootService(uc_engine *Uc, uint64_t Offset) {
  uint64_t Rcx = ReadRegister(Uc, UC_X86_REG_RCX);
  uint64_t Rdx = ReadRegister(Uc, UC_X86_REG_RDX);
  uint64_t R8 = ReadRegister(Uc, UC_X86_REG_R8);
  uint64_t R9 = ReadRegister(Uc, UC_X86_REG_R9);
  uint64_t Rsp = ReadRegister(Uc, UC_X86_REG_RSP);

  if (Offset == offsetof(EFI_BOOT_SERVICES, CreateEventEx)) {
    uint64_t GroupAddress = 0;
    uint64_t EventAddress = 0;
    EFI_GUID Group{};
    if (!ReadGuest(Uc, Rsp + FIFTH_ARGUMENT, GroupAddress) || !ReadGuest(Uc, Rsp + SIXTH_ARGUMENT, EventAddress) ||
        !ReadGuest(Uc, GroupAddress, Group)) {
      SetFault("CreateEventEx: EventGroup cannot be read");
      return EFI_INVALID_PARAMETER;
    }
    if (Rcx != EVT_NOTIFY_SIGNAL || !SameGuid(Group, EFI_EVENT_GROUP_READY_TO_BOOT) || R8 == 0 ||
        (Rdx != TPL_CALLBACK && Rdx != TPL_NOTIFY)) {
      SetFault("CreateEventEx: not a notify-signal event of the ReadyToBoot group at TPL_CALLBACK or TPL_NOTIFY");
      return EFI_INVALID_PARAMETER;
    }
    uint64_t Event = EVENT_HANDLES + 16 * Log.CreatedEvents.size();
    if (!WriteGuest(Uc, EventAddress, Event)) {
      SetFault("CreateEventEx: Event cannot be written");
      return EFI_INVALID_PARAMETER;
    }
    Log.CreatedEvents.push_back(Event);
    Log.NotifyFunction = R8;
    Log.NotifyContext = R9;
    return EFI_SUCCESS;
  }
  if (Offset == offsetof(EFI_BOOT_SERVICES, CloseEvent)) {
    bool Open = false;
    for (uint64_t Event : Log.CreatedEvents) {
      Open = Open || Event == Rcx;
    }
    for (uint64_t Event : Log.ClosedEvents) {
      Open = Open && Event != Rcx;
    }
    Log.ClosedEvents.push_back(Rcx);
    return Open ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  if (Offset == offsetof(EFI_BOOT_SERVICES, LocateProtocol)) {
    ++Log.LocateProtocolCalls;
    EFI_GUID Protocol{};
    if (!ReadGuest(Uc, Rcx, Protocol)) {
      SetFault("LocateProtocol: Protocol cannot be read");
      return EFI_INVALID_PARAMETER;
    }
    if (!SameGuid(Protocol, EFI_ACPI_SDT_PROTOCOL_GUID)) {
      return EFI_NOT_FOUND;
    }
    if (!WriteGuest(Uc, R8, ACPI_SDT_PROTOCOL)) {
      SetFault("LocateProtocol: Interface cannot be written");
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  if (Offset == offsetof(EFI_BOOT_SERVICES, FreePool)) {
    // The tables that GetAcpiTable lists are the installed ones, not pool.
    ++Log.FreePoolCalls;
    return EFI_INVALID_PARAMETER;
  }
  return Unexpected("boot services", Offset);
}

uint64_t EMULATED_FIRMWARE::RuntimeService(uc_engine *Uc, uint64_t Offset) {
  if (Offset == offsetof(EFI_RUNTIME_SERVICES, GetVariable)) {
    return GetVariable(Uc);
  }
  return Unexpected("runtime services", Offset);
}

uint64_t EMULATED_FIRMWARE::AcpiSdtService(uc_engine *Uc, uint64_t Offset) {
  if (Offset == offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable)) {
    return GetAcpiTable(Uc);
  }
  return Unexpected("ACPI SDT protocol", Offset);
}

uint64_t EMULATED_FIRMWARE::GetVariable(uc_engine *Uc) {
  ++Log.GetVariableCalls;
  uint64_t NameAddress = ReadRegister(Uc, UC_X86_REG_RCX);
  uint64_t GuidAddress = ReadRegister(Uc, UC_X86_REG_RDX);
  uint64_t AttributesAddress = ReadRegister(Uc, UC_X86_REG_R8);
  uint64_t SizeAddress = ReadRegister(Uc, UC_X86_REG_R9);
  uint64_t DataAddress = 0;
  uint64_t DataSize = 0;
  EFI_GUID Guid{};
  char16_t Name[sizeof(PLATFORM_SETUP_NAME) / sizeof(char16_t)] = {};
  if (!ReadGuest(Uc, ReadRegister(Uc, UC_X86_REG_RSP) + FIFTH_ARGUMENT, DataAddress) ||
      !ReadGuest(Uc, SizeAddress, DataSize) || !ReadGuest(Uc, GuidAddress, Guid) || !ReadGuest(Uc, NameAddress, Name)) {
    SetFault("GetVariable: an argument cannot be read");
    return EFI_INVALID_PARAMETER;
  }
  if (std::memcmp(Name, PLATFORM_SETUP_NAME, sizeof(Name)) != 0 || !SameGuid(Guid, PLATFORM_SETUP_GUID)) {
    return EFI_NOT_FOUND;
  }
  uint64_t Stored = PLATFORM_SETUP_SIZE;
  if (DataSize < PLATFORM_SETUP_SIZE) {
    return WriteGuest(Uc, SizeAddress, Stored) ? EFI_BUFFER_TOO_SMALL : EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Data(PLATFORM_SETUP_SIZE, SETUP_OTHER_BYTES);
  Data[PLATFORM_SETUP_OPTION_OFFSET] = SETUP_OPTION_VALUE;
  if (uc_mem_write(Uc, DataAddress, Data.data(), Data.size()) != UC_ERR_OK || !WriteGuest(Uc, SizeAddress, Stored) ||
      (AttributesAddress != 0 && !WriteGuest(Uc, AttributesAddress, SETUP_ATTRIBUTES))) {
    SetFault("GetVariable: Data, DataSize or Attributes cannot be written");
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

uint64_t EMULATED_FIRMWARE::GetAcpiTable(uc_engine *Uc) {
  ++Log.GetAcpiTableCalls;
  uint64_t Index = ReadRegister(Uc, UC_X86_REG_RCX);
  // Listed as a PI ACPI table driver lists them: the DSDT ahead of the FADT.
  const uint64_t Tables[] = {mDsdtAddress, FADT_ADDRESS};
  if (Index >= sizeof(Tables) / sizeof(Tables[0])) {
    return EFI_NOT_FOUND;
  }
  uint64_t TableKey = Index + 1;
  if (!WriteGuest(Uc, ReadRegister(Uc, UC_X86_REG_RDX), Tables[Index]) ||
      !WriteGuest(Uc, ReadRegister(Uc, UC_X86_REG_R8), LISTED_VERSIONS) ||
      !WriteGuest(Uc, ReadRegister(Uc, UC_X86_REG_R9), TableKey)) {
    SetFault("GetAcpiTable: Table, Version or TableKey cannot be written");
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
