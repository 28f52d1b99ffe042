#include "ChipsetModel.h"

#include <cstdio>

std::string Describe(const ACCESS &Access) {
  static const char *const KINDS[] = {"mmio read", "mmio write", "in", "out"};
  char Text[80];
  std::snprintf(Text, sizeof(Text), "%s%u 0x%X = 0x%08X", KINDS[static_cast<int>(Access.Kind)], Access.Width * 8,
                Access.Address, Access.Value);
  return Text;
}

uint64_t CHIPSET_MODEL::EcamRead(uint32_t Offset, unsigned Width) {
  uint32_t Value = 0xFFFFFFFF;
  if (Offset == LPC_GPIOBASE_OFFSET && (Width == 2 || Width == 4)) {
    Value = Width == 2 ? (GpioBaseRegister & 0xFFFF) : GpioBaseRegister;
  } else {
    char Text[80];
    std::snprintf(Text, sizeof(Text), "configuration read of %u bytes at unmodelled offset 0x%X", Width, Offset);
    Faults.push_back(Text);
  }
  Log.push_back({ACCESS_KIND::MmioRead, LPC_ECAM_PAGE + Offset, Width, Value});
  return Value;
}

void CHIPSET_MODEL::EcamWrite(uint32_t Offset, unsigned Width, uint64_t Value) {
  Log.push_back({ACCESS_KIND::MmioWrite, LPC_ECAM_PAGE + Offset, Width, static_cast<uint32_t>(Value)});
  Faults.push_back("write to the LPC bridge's configuration space");
}

bool CHIPSET_MODEL::PortRead(uint16_t Port, unsigned Width, uint32_t &Value) {
  auto Register = Ports.find(Port);
  if (Register == Ports.end() || Width != 4) {
    char Text[80];
    std::snprintf(Text, sizeof(Text), "in%u from unmodelled port 0x%X", Width * 8, Port);
    Faults.push_back(Text);
    Value = 0xFFFFFFFF;
    Log.push_back({ACCESS_KIND::IoRead, Port, Width, Value});
    return false;
  }
  Value = Register->second;
  Log.push_back({ACCESS_KIND::IoRead, Port, Width, Value});
  return true;
}

bool CHIPSET_MODEL::PortWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  Log.push_back({ACCESS_KIND::IoWrite, Port, Width, Value});
  auto Register = Ports.find(Port);
  if (Register == Ports.end() || Width != 4) {
    char Text[80];
    std::snprintf(Text, sizeof(Text), "out%u to unmodelled port 0x%X", Width * 8, Port);
    Faults.push_back(Text);
    return false;
  }
  Register->second = Value;
  return true;
}
