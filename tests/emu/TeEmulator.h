// Runs a TE image in place in Unicorn, as a PEI dispatcher runs an IA32 PEIM
// from flash: the file is placed at LoadAddress, and the entry point is
// called with cdecl (EFIAPI on IA32) from a sentinel return address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChipsetModel.h"

struct PEIM_ARGUMENTS {
  uint32_t FileHandle = 0;
  uint32_t PeiServices = 0;
};

struct EMULATED_RUN {
  std::string Error;                    // empty when the entry returned to its caller
  uint32_t Eax = 0;                     // the returned EFI_STATUS
  bool StackBalanced = false;           // ESP back at the caller's, return address popped
  bool CalleeSavedKept = false;         // EBX, ESI, EDI, EBP as the caller left them
  std::vector<std::string> StrayWrites; // memory writes outside the callee's stack
  uint64_t Instructions = 0;
};

inline constexpr uint32_t EMU_STACK_BASE = 0x00080000;
inline constexpr uint32_t EMU_STACK_SIZE = 0x10000;

EMULATED_RUN RunTeImage(const std::vector<uint8_t> &Te, uint32_t LoadAddress, CHIPSET_MODEL &Chipset,
                        PEIM_ARGUMENTS Arguments = {});
