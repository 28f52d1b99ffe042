// x86 port I/O for the bench images: QEMU's debug console and fw_cfg are ports.
#pragma once

#include "Uefi/Base.h"

inline VOID BenchOut8(UINT16 Port, UINT8 Value) { asm volatile("outb %0, %1" : : "a"(Value), "Nd"(Port) : "memory"); }

inline VOID BenchOut16(UINT16 Port, UINT16 Value) {
  asm volatile("outw %0, %1" : : "a"(Value), "Nd"(Port) : "memory");
}

inline UINT8 BenchIn8(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}
