// A model of the chipset that GpioPresetPei talks to: the PCI Express
// enhanced configuration page of the LPC bridge, which answers a 16-bit read
// of GPIOBASE, and the GPIO block's 32-bit I/O registers, a register file
// keyed by port. Every access is logged; anything unmodelled is a fault.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

enum class ACCESS_KIND { MmioRead, MmioWrite, IoRead, IoWrite };

struct ACCESS {
  ACCESS_KIND Kind;
  uint32_t Address; // physical address or I/O port
  unsigned Width;   // bytes
  uint32_t Value;
  bool operator==(const ACCESS &Other) const {
    return Kind == Other.Kind && Address == Other.Address && Width == Other.Width && Value == Other.Value;
  }
};

std::string Describe(const ACCESS &Access);
// Lets GoogleTest print an access the way the log reads.
inline void PrintTo(const ACCESS &Access, std::ostream *Out) { *Out << Describe(Access); }

// Bus 0, device 31, function 0 in a configuration space based at 0xF8000000.
inline constexpr uint32_t LPC_ECAM_PAGE = 0xF80F8000;
inline constexpr uint32_t LPC_GPIOBASE_OFFSET = 0x48;

struct CHIPSET_MODEL {
  // The whole 32-bit GPIOBASE register; the module may read only its low half.
  uint32_t GpioBaseRegister = 0;
  // 32-bit I/O registers by port.
  std::map<uint16_t, uint32_t> Ports;
  std::vector<ACCESS> Log;
  std::vector<std::string> Faults;

  uint64_t EcamRead(uint32_t Offset, unsigned Width);
  void EcamWrite(uint32_t Offset, unsigned Width, uint64_t Value);
  // Returns false for a port that the model does not hold.
  bool PortRead(uint16_t Port, unsigned Width, uint32_t &Value);
  bool PortWrite(uint16_t Port, unsigned Width, uint32_t Value);
};
