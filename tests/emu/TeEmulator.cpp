#include "TeEmulator.h"

#include <cstdio>

#include <unicorn/unicorn.h>

#include "TeFile.h"

namespace {

constexpr uint32_t PAGE_SIZE = 0x1000;
constexpr uint32_t RETURN_SENTINEL = 0x5E171E00; // never mapped
constexpr uint64_t INSTRUCTION_LIMIT = 10000;    // far more than a straight line needs
// Initial ESP: the caller's frame sits above it, the callee's below.
constexpr uint32_t CALLER_ESP = EMU_STACK_BASE + EMU_STACK_SIZE - 0x100;
constexpr uint32_t CALLEE_SAVED_MARKERS[] = {0xB0B0B0B0, 0x51515151, 0xD1D1D1D1, 0xBEBEBEBE};
constexpr uc_x86_reg CALLEE_SAVED_REGISTERS[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};

struct RUN_CONTEXT {
  CHIPSET_MODEL *Chipset;
  EMULATED_RUN *Run;
  uint32_t CalleeStackTop; // the return address slot: everything at or above is the caller's
};

uint32_t OnIn(uc_engine *Uc, uint32_t Port, int Size, void *User) {
  auto *Context = static_cast<RUN_CONTEXT *>(User);
  uint32_t Value = 0;
  if (!Context->Chipset->PortRead(static_cast<uint16_t>(Port), static_cast<unsigned>(Size), Value)) {
    uc_emu_stop(Uc);
  }
  return Value;
}

void OnOut(uc_engine *Uc, uint32_t Port, int Size, uint32_t Value, void *User) {
  auto *Context = static_cast<RUN_CONTEXT *>(User);
  if (!Context->Chipset->PortWrite(static_cast<uint16_t>(Port), static_cast<unsigned>(Size), Value)) {
    uc_emu_stop(Uc);
  }
}

uint64_t OnEcamRead(uc_engine *, uint64_t Offset, unsigned Size, void *User) {
  return static_cast<CHIPSET_MODEL *>(User)->EcamRead(static_cast<uint32_t>(Offset), Size);
}

void OnEcamWrite(uc_engine *, uint64_t Offset, unsigned Size, uint64_t Value, void *User) {
  static_cast<CHIPSET_MODEL *>(User)->EcamWrite(static_cast<uint32_t>(Offset), Size, Value);
}

void OnWrite(uc_engine *, uc_mem_type, uint64_t Address, int Size, int64_t Value, void *User) {
  auto *Context = static_cast<RUN_CONTEXT *>(User);
  if (Address < EMU_STACK_BASE || Address + static_cast<uint64_t>(Size) > Context->CalleeStackTop) {
    char Text[80];
    std::snprintf(Text, sizeof(Text), "write of %d bytes at 0x%llX = 0x%llX", Size,
                  static_cast<unsigned long long>(Address), static_cast<unsigned long long>(Value));
    Context->Run->StrayWrites.push_back(Text);
  }
}

bool OnInvalid(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
  auto *Context = static_cast<RUN_CONTEXT *>(User);
  char Text[96];
  std::snprintf(Text, sizeof(Text), "invalid memory access (type %d) of %d bytes at 0x%llX", static_cast<int>(Type),
                Size, static_cast<unsigned long long>(Address));
  Context->Chipset->Faults.push_back(Text);
  return false;
}

void OnCode(uc_engine *, uint64_t, uint32_t, void *User) { ++static_cast<RUN_CONTEXT *>(User)->Run->Instructions; }

std::string UcError(const char *What, uc_err Err) { return std::string(What) + ": " + uc_strerror(Err); }

EMULATED_RUN Run(uc_engine *Uc, const std::vector<uint8_t> &Te, uint32_t LoadAddress, CHIPSET_MODEL &Chipset,
                 PEIM_ARGUMENTS Arguments) {
  EMULATED_RUN Result;
  RUN_CONTEXT Context{&Chipset, &Result, CALLER_ESP};

  uint64_t ImagePage = LoadAddress & ~uint64_t{PAGE_SIZE - 1};
  uint64_t ImageEnd = (uint64_t{LoadAddress} + Te.size() + PAGE_SIZE - 1) & ~uint64_t{PAGE_SIZE - 1};
  // The image runs from flash: readable and executable, never writable.
  uc_err Err = uc_mem_map(Uc, ImagePage, ImageEnd - ImagePage, UC_PROT_READ | UC_PROT_EXEC);
  if (Err == UC_ERR_OK) {
    Err = uc_mem_write(Uc, LoadAddress, Te.data(), Te.size());
  }
  if (Err != UC_ERR_OK) {
    Result.Error = UcError("mapping the image", Err);
    return Result;
  }
  if ((Err = uc_mem_map(Uc, EMU_STACK_BASE, EMU_STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE)) != UC_ERR_OK ||
      (Err = uc_mmio_map(Uc, LPC_ECAM_PAGE, PAGE_SIZE, OnEcamRead, &Chipset, OnEcamWrite, &Chipset)) != UC_ERR_OK) {
    Result.Error = UcError("mapping stack and configuration space", Err);
    return Result;
  }

  // cdecl: arguments right to left, then the return address.
  const uint32_t Frame[] = {RETURN_SENTINEL, Arguments.FileHandle, Arguments.PeiServices};
  uc_mem_write(Uc, CALLER_ESP, Frame, sizeof(Frame));
  uint32_t Esp = CALLER_ESP;
  uint32_t Eax = 0xCCCCCCCC; // anything but a status
  uc_reg_write(Uc, UC_X86_REG_ESP, &Esp);
  uc_reg_write(Uc, UC_X86_REG_EAX, &Eax);
  for (size_t Index = 0; Index < 4; ++Index) {
    uc_reg_write(Uc, CALLEE_SAVED_REGISTERS[Index], &CALLEE_SAVED_MARKERS[Index]);
  }

  uc_hook Hooks[5];
  uc_hook_add(Uc, &Hooks[0], UC_HOOK_INSN, reinterpret_cast<void *>(OnIn), &Context, 1, 0, UC_X86_INS_IN);
  uc_hook_add(Uc, &Hooks[1], UC_HOOK_INSN, reinterpret_cast<void *>(OnOut), &Context, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(Uc, &Hooks[2], UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(OnWrite), &Context, 1, 0);
  uc_hook_add(Uc, &Hooks[3], UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(OnInvalid), &Context, 1, 0);
  uc_hook_add(Uc, &Hooks[4], UC_HOOK_CODE, reinterpret_cast<void *>(OnCode), &Context, 1, 0);

  uint64_t Entry = uint64_t{LoadAddress} + TeEntryOffset(Te);
  Err = uc_emu_start(Uc, Entry, RETURN_SENTINEL, 0, INSTRUCTION_LIMIT);
  uint32_t Eip = 0;
  uc_reg_read(Uc, UC_X86_REG_EIP, &Eip);
  if (Err != UC_ERR_OK) {
    Result.Error = UcError("emulation", Err);
  } else if (Eip != RETURN_SENTINEL) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "stopped at 0x%X without returning", Eip);
    Result.Error = Text;
  }
  uc_reg_read(Uc, UC_X86_REG_EAX, &Result.Eax);
  uc_reg_read(Uc, UC_X86_REG_ESP, &Esp);
  Result.StackBalanced = Esp == CALLER_ESP + 4;
  Result.CalleeSavedKept = true;
  for (size_t Index = 0; Index < 4; ++Index) {
    uint32_t Value = 0;
    uc_reg_read(Uc, CALLEE_SAVED_REGISTERS[Index], &Value);
    Result.CalleeSavedKept = Result.CalleeSavedKept && Value == CALLEE_SAVED_MARKERS[Index];
  }
  return Result;
}

} // namespace

EMULATED_RUN RunTeImage(const std::vector<uint8_t> &Te, uint32_t LoadAddress, CHIPSET_MODEL &Chipset,
                        PEIM_ARGUMENTS Arguments) {
  uc_engine *Uc = nullptr;
  uc_err Err = uc_open(UC_ARCH_X86, UC_MODE_32, &Uc);
  if (Err != UC_ERR_OK) {
    EMULATED_RUN Result;
    Result.Error = UcError("uc_open", Err);
    return Result;
  }
  EMULATED_RUN Result = Run(Uc, Te, LoadAddress, Chipset, Arguments);
  uc_close(Uc);
  return Result;
}
