// What the benchmark's emulated platform holds: where things lie in guest
// memory, and the Setup variable as the platform's setup program stores it.
// Written down from the platform's definition, not taken from the driver's
// headers, so that the bench checks the image against it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PlatformSetupVariable.h"
#include "Uefi/Base.h"

// Guest physical memory, identity-mapped as on a DXE platform. The image
// itself lies at its ImageBase.
inline constexpr uint64_t GUEST_PAGE_SIZE = 0x1000;
inline constexpr uint64_t FIRMWARE_TABLES_ADDRESS = 0x00100000; // system, service and protocol tables, read-only
inline constexpr uint64_t SERVICE_STUBS_ADDRESS = 0x00200000;   // a RET for every service entry
inline constexpr uint64_t FADT_ADDRESS = 0x00300000;            // read-only: the driver only reads it
inline constexpr uint64_t STACK_BASE = 0x00800000;
inline constexpr uint64_t STACK_SIZE = 0x10000;
// The DSDT ends where this page-aligned region ends: a read past its last byte
// faults. Below 4 GiB, so that DSDT and X_DSDT can both name it.
inline constexpr uint64_t DSDT_REGION_END = 0x02000000;
inline constexpr uint64_t RETURN_SENTINEL = 0x5E171E00; // never mapped: the caller's return address

// The Setup variable (name, GUID, size, option offset: PlatformSetupVariable.h)
// as the emulated variable store holds it.
inline constexpr uint32_t SETUP_ATTRIBUTES = 0x7; // non-volatile, boot-service and runtime access
// The option, and what every other byte holds: a read at a neighbouring
// offset gives a value that the check tells apart.
inline constexpr uint8_t SETUP_OPTION_VALUE = 0xA7;
inline constexpr uint8_t SETUP_OTHER_BYTES = 0x3C;
