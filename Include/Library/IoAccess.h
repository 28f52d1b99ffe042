// Port I/O and MMIO accessors for x86. Each access is an asm volatile with a
// memory clobber, so the compiler can neither merge two reads of one port nor
// move an access across another: the hardware sees them in program order.
#pragma once

#include "Uefi/Base.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "port I/O needs an x86 processor"
#endif

/// Reads 32 bits from I/O port Port.
inline UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  asm volatile("inl %w1, %0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

/// Writes the 32 bits of Value to I/O port Port.
inline VOID IoWrite32(UINT16 Port, UINT32 Value) {
  asm volatile("outl %0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

/// Reads 16 bits from physical memory address Address, in one access.
inline UINT16 MmioRead16(UINTN Address) {
  UINT16 Value;
  asm volatile("movw %1, %0" : "=r"(Value) : "m"(*reinterpret_cast<volatile UINT16 *>(Address)) : "memory");
  return Value;
}
