#include "DriverRun.h"

#include <algorithm>
#include <cstdio>

#include "BenchPlatform.h"
#include "GuestAccess.h"

namespace {

// 16-byte aligned before the call; the caller's shadow space and more lie above it.
constexpr uint64_t CALLER_RSP = STACK_BASE + STACK_SIZE - 0x100;
static_assert(CALLER_RSP % 16 == 0);
constexpr uint64_t IMAGE_HANDLE = FIRMWARE_TABLES_ADDRESS + 0xE00; // opaque to the driver

constexpr uint64_t INSTRUCTION_LIMIT_BASE = 1000000;

// MS x64 callee-saved registers, each with a marker that must come back.
struct SAVED_REGISTER {
  int Register;
  uint64_t Marker;
};
constexpr SAVED_REGISTER CALLEE_SAVED[] = {{UC_X86_REG_RBX, 0xB0B0B0B0B0B0B0B0}, {UC_X86_REG_RBP, 0xBEBEBEBEBEBEBEBE},
                                           {UC_X86_REG_RDI, 0xD1D1D1D1D1D1D1D1}, {UC_X86_REG_RSI, 0x5151515151515151},
                                           {UC_X86_REG_R12, 0x1212121212121212}, {UC_X86_REG_R13, 0x1313131313131313},
                                           {UC_X86_REG_R14, 0x1414141414141414}, {UC_X86_REG_R15, 0x1515151515151515}};

struct RUN_STATE {
  EMULATED_FIRMWARE Firmware;
  uint64_t Instructions = 0;
  uint64_t InstructionLimit = 0;
  uint64_t LowestRsp = UINT64_MAX;
  bool LimitReached = false;
  std::string Fault;
};

void OnImageInstruction(uc_engine *Uc, uint64_t, uint32_t, void *User) {
  auto *State = static_cast<RUN_STATE *>(User);
  State->LowestRsp = std::min(State->LowestRsp, ReadRegister(Uc, UC_X86_REG_RSP));
  if (++State->Instructions > State->InstructionLimit) {
    State->LimitReached = true;
    State->Fault = "instruction limit reached";
    uc_emu_stop(Uc);
  }
}

const char *AccessName(uc_mem_type Type) {
  switch (Type) {
  case UC_MEM_READ_UNMAPPED:
    return "read of unmapped memory";
  case UC_MEM_WRITE_UNMAPPED:
    return "write to unmapped memory";
  case UC_MEM_FETCH_UNMAPPED:
    return "fetch from unmapped memory";
  case UC_MEM_WRITE_PROT:
    return "write to read-only memory";
  case UC_MEM_FETCH_PROT:
    return "fetch from non-executable memory";
  default:
    return "invalid access";
  }
}

bool OnInvalidAccess(uc_engine *Uc, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
  auto *State = static_cast<RUN_STATE *>(User);
  if (State->Fault.empty()) {
    char Text[128];
    std::snprintf(Text, sizeof(Text), "%s, %d bytes at 0x%llX, from RIP 0x%llX", AccessName(Type), Size,
                  static_cast<unsigned long long>(Address),
                  static_cast<unsigned long long>(ReadRegister(Uc, UC_X86_REG_RIP)));
    State->Fault = Text;
  }
  return false;
}

/// Calls Function(Arg1, Arg2) and returns its RAX; Fault says what went wrong.
uint64_t CallEfiapi(uc_engine *Uc, RUN_STATE &State, uint64_t Function, uint64_t Arg1, uint64_t Arg2) {
  State.Instructions = 0;
  State.LowestRsp = UINT64_MAX;
  State.Firmware.Log.LowestRsp = UINT64_MAX;
  uint64_t ReturnSlot = CALLER_RSP - sizeof(uint64_t);
  WriteGuest(Uc, ReturnSlot, RETURN_SENTINEL);
  WriteRegister(Uc, UC_X86_REG_RSP, ReturnSlot);
  WriteRegister(Uc, UC_X86_REG_RCX, Arg1);
  WriteRegister(Uc, UC_X86_REG_RDX, Arg2);
  for (const SAVED_REGISTER &Saved : CALLEE_SAVED) {
    WriteRegister(Uc, Saved.Register, Saved.Marker);
  }

  uc_err Err = uc_emu_start(Uc, Function, RETURN_SENTINEL, 0, 0);
  if (State.Fault.empty() && !State.Firmware.Log.Fault.empty()) {
    State.Fault = State.Firmware.Log.Fault;
  }
  if (State.Fault.empty() && Err != UC_ERR_OK) {
    State.Fault = std::string("emulation: ") + uc_strerror(Err);
  }
  if (State.Fault.empty() && ReadRegister(Uc, UC_X86_REG_RIP) != RETURN_SENTINEL) {
    State.Fault = "stopped without returning";
  }
  if (State.Fault.empty() && ReadRegister(Uc, UC_X86_REG_RSP) != CALLER_RSP) {
    State.Fault = "returned with RSP not back at the caller's";
  }
  for (const SAVED_REGISTER &Saved : CALLEE_SAVED) {
    if (State.Fault.empty() && ReadRegister(Uc, Saved.Register) != Saved.Marker) {
      State.Fault = "a callee-saved register was not restored";
    }
  }
  return ReadRegister(Uc, UC_X86_REG_RAX);
}

uint64_t StackUsed(const RUN_STATE &State) {
  uint64_t Lowest = std::min(State.LowestRsp, State.Firmware.Log.LowestRsp);
  return Lowest > CALLER_RSP ? 0 : CALLER_RSP - Lowest;
}

void Run(uc_engine *Uc, RUN_STATE &State, const DXE_IMAGE &Image, const std::vector<uint8_t> &Dsdt,
         uint64_t InstructionsPerByte, READY_TO_BOOT_RUN &Result) {
  State.Fault = MapDxeImage(Uc, Image);
  if (State.Fault.empty()) {
    State.Fault = State.Firmware.Install(Uc, Dsdt);
  }
  if (State.Fault.empty() && uc_mem_map(Uc, STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK) {
    State.Fault = "mapping the stack";
  }
  uc_hook Hooks[2];
  if (State.Fault.empty() &&
      (uc_hook_add(Uc, &Hooks[0], UC_HOOK_CODE, reinterpret_cast<void *>(OnImageInstruction), &State, Image.ImageBase,
                   Image.ImageBase + Image.SizeOfImage - 1) != UC_ERR_OK ||
       uc_hook_add(Uc, &Hooks[1], UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnInvalidAccess), &State, 1, 0) !=
           UC_ERR_OK)) {
    State.Fault = "adding the hooks";
  }
  if (!State.Fault.empty()) {
    return;
  }

  // Loading the driver: the entry only registers its notify function.
  State.InstructionLimit = INSTRUCTION_LIMIT_BASE;
  Result.EntryStatus = CallEfiapi(Uc, State, Image.Entry(), IMAGE_HANDLE, State.Firmware.SystemTable());
  Result.EntryInstructions = State.Instructions;
  Result.StackBytes = StackUsed(State);
  const SERVICE_LOG &Log = State.Firmware.Log;
  if (State.Fault.empty() && Log.CreatedEvents.size() != 1) {
    State.Fault = "the entry did not create exactly one ReadyToBoot event";
  }
  if (State.Fault.empty() && !Image.Contains(Log.NotifyFunction)) {
    State.Fault = "the notify function does not lie in the image";
  }
  if (!State.Fault.empty()) {
    return;
  }

  // ReadyToBoot: the firmware's event dispatch calls NotifyFunction(Event, Context).
  State.InstructionLimit = INSTRUCTION_LIMIT_BASE + InstructionsPerByte * Dsdt.size();
  CallEfiapi(Uc, State, Log.NotifyFunction, Log.CreatedEvents.front(), Log.NotifyContext);
  Result.Instructions = State.Instructions;
  Result.StackBytes = std::max(Result.StackBytes, StackUsed(State));
  Result.Dsdt = State.Firmware.ReadDsdt(Uc);
}

} // namespace

READY_TO_BOOT_RUN RunReadyToBoot(const DXE_IMAGE &Image, const std::vector<uint8_t> &Dsdt,
                                 uint64_t InstructionsPerByte) {
  READY_TO_BOOT_RUN Result;
  uc_engine *Uc = nullptr;
  uc_err Err = uc_open(UC_ARCH_X86, UC_MODE_64, &Uc);
  if (Err != UC_ERR_OK) {
    Result.Fault = std::string("uc_open: ") + uc_strerror(Err);
    return Result;
  }
  RUN_STATE State;
  Run(Uc, State, Image, Dsdt, InstructionsPerByte, Result);
  Result.Fault = State.Fault;
  Result.LimitReached = State.LimitReached;
  Result.Services = State.Firmware.Log;
  uc_close(Uc);
  return Result;
}
