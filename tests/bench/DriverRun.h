// Runs the delivered driver as the DXE core and the boot manager would: the
// entry point once, then the notify function that it registered for
// ReadyToBoot, each an MS x64 call from a 16-byte aligned stack with shadow
// space. Counts the instructions that the image executes during the notify
// call and the deepest stack of either call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DxeImage.h"
#include "EmulatedFirmware.h"

struct READY_TO_BOOT_RUN {
  std::string Fault;         // empty when both calls returned as the ABI requires
  bool LimitReached = false; // the notify call was stopped at its instruction limit
  uint64_t EntryStatus = 0;
  uint64_t Instructions = 0;      // in the image, during the notify call
  uint64_t EntryInstructions = 0; // in the image, during the entry call
  uint64_t StackBytes = 0;        // below the caller's RSP, its return address included
  SERVICE_LOG Services;
  std::vector<uint8_t> Dsdt; // the DSDT afterwards
};

/// Far above any search of a real table: only a runaway loop reaches it.
inline constexpr uint64_t RUNAWAY_INSTRUCTIONS_PER_BYTE = 200;

/// The notify call stops with the fault "instruction limit reached" after
/// a million instructions and InstructionsPerByte for each DSDT byte.
READY_TO_BOOT_RUN RunReadyToBoot(const DXE_IMAGE &Image, const std::vector<uint8_t> &Dsdt,
                                 uint64_t InstructionsPerByte = RUNAWAY_INSTRUCTIONS_PER_BYTE);
