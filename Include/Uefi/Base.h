// Base types, calling convention and status codes of UEFI 2.10, section 2.3.1
// (data types) and appendix D (status codes).
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UEFI is little-endian");
#if defined(__x86_64__)
static_assert(sizeof(void *) == 8, "x64 pointers are 64 bits");
// The firmware's calling convention is the Microsoft x64 one; on the Windows
// target it is the default, on a host it has to be asked for.
#define EFIAPI __attribute__((ms_abi))
#elif defined(__i386__)
static_assert(sizeof(void *) == 4, "IA32 pointers are 32 bits");
// cdecl, the default on IA32.
#define EFIAPI
#elif __STDC_HOSTED__ && __SIZEOF_POINTER__ == 8
// Host tools and tests on another 64-bit machine: nothing there calls real
// firmware, and the code on both sides of every EFIAPI call (the tests' fake
// firmware too) is built with this header, so the host's own convention holds.
#define EFIAPI
#else
#error "only x64 and IA32 are supported"
#endif

#define CONST const
#define VOID void
#define IN
#define OUT
#define OPTIONAL

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef UINT8 BOOLEAN; // UEFI: one byte, 0 or 1; not C++ bool, which firmware may hand other values in
typedef char CHAR8;
typedef char16_t CHAR16;

static_assert(sizeof(UINTN) == sizeof(void *), "UINTN is pointer-sized");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is UCS-2");
static_assert(sizeof(BOOLEAN) == 1, "BOOLEAN is one byte");

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

// UEFI 2.10, appendix A: the GUID as the firmware lays it out in memory.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(offsetof(EFI_GUID, Data4) == 8);

// Status codes: errors have the top bit of a UINTN set, PI codes also the one two below it.
inline constexpr EFI_STATUS EFI_ERROR_BIT = static_cast<EFI_STATUS>(1) << (sizeof(EFI_STATUS) * 8 - 1);
inline constexpr EFI_STATUS EFI_PI_ERROR_BIT = EFI_ERROR_BIT | (EFI_ERROR_BIT >> 2);

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFI_ERROR_BIT | 4;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
inline constexpr EFI_STATUS EFI_NOT_READY = EFI_ERROR_BIT | 6;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EFI_ERROR_BIT | 10;
inline constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
inline constexpr EFI_STATUS EFI_ABORTED = EFI_ERROR_BIT | 21;
inline constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = EFI_PI_ERROR_BIT | 2;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

/// A status is a failure only when its top bit is set; warnings count as success.
constexpr BOOLEAN EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

#if __SIZEOF_POINTER__ == 8
static_assert(EFI_INVALID_PARAMETER == 0x8000000000000002ULL);
static_assert(EFI_NOT_FOUND == 0x800000000000000EULL);
static_assert(EFI_NOT_AVAILABLE_YET == 0xA000000000000002ULL);
#else
static_assert(EFI_NOT_FOUND == 0x8000000EUL);
#endif

// UEFI 2.10, section 7.1: task priority levels.
inline constexpr EFI_TPL TPL_APPLICATION = 4;
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// UEFI 2.10, section 4.2: the header in front of every service table.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
