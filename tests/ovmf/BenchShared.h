// What the bench's fixture driver and application agree on.
#pragma once

#include "PlatformSetupVariable.h" // the Setup variable, apart from the driver's header
#include "Uefi/Base.h"

// fw_cfg files that the runner passes to QEMU for a case.
inline constexpr CHAR8 BENCH_FW_CFG_CASE[] = "opt/ovmf-bench/case";       // key=value lines
inline constexpr CHAR8 BENCH_FW_CFG_FIXTURE[] = "opt/ovmf-bench/usbc.aml"; // iasl output
// Optional: a whole DSDT (a corpus table) that takes the platform DSDT's place
// as the table the fixture's AML is appended to.
inline constexpr CHAR8 BENCH_FW_CFG_BASE_DSDT[] = "opt/ovmf-bench/base-dsdt.aml";

// Where the images lie on the bench's FAT disk.
inline constexpr CHAR16 BENCH_FIXTURE_PATH[] = u"\\EFI\\bench\\DsdtFixtureDxe.efi";
inline constexpr CHAR16 BENCH_DRIVER_PATH[] = u"\\EFI\\bench\\SetupAcpiPatchDxe.efi";
inline constexpr CHAR16 BENCH_KERNEL_PATH[] = u"\\EFI\\bench\\vmlinuz";

// FFS file name of the driver under test, written down here independently of
// the packager's, so that the driver put into flash under another name shows.
inline constexpr EFI_GUID BENCH_DRIVER_FILE_GUID = {0xB69C0EB8, 0x5A4A, 0x46DA, {0x92, 0x28, 0xD5, 0x01, 0xD5, 0x55, 0xA5, 0x84}};

// Vendor GUID of the bench's own variable and configuration table.
inline constexpr EFI_GUID BENCH_GUID = {0x3D1C8F5A, 0x7E42, 0x4B90, {0x9C, 0x6D, 0x51, 0xA2, 0x0B, 0xE8, 0x47, 0x13}};

// NV variable that carries the bench from the first boot into the second.
inline constexpr CHAR16 BENCH_STAGE_NAME[] = u"OvmfBenchStage";
inline constexpr UINT8 BENCH_STAGE_DRIVERS_REGISTERED = 1;
inline constexpr UINT8 BENCH_STAGE_CHECKED = 2;

/// Configuration table (BENCH_GUID) left by the fixture driver: the DSDT as it
/// installed it, before anything at ReadyToBoot touched the table.
struct BENCH_DSDT_STASH {
  UINT64 Signature;        // BENCH_DSDT_STASH_SIGNATURE
  UINT64 PristineAddress;  // boot-services copy of the installed DSDT
  UINT64 LiveAddress;      // the installed DSDT itself
  UINT32 Length;           // of both
  UINT32 AppendedOffset;   // where the fixture's AML begins in the table
  UINT32 AppendedLength;
  UINT32 PlatformLength;   // Length of the platform's DSDT it replaced
};
static_assert(sizeof(BENCH_DSDT_STASH) == 40);

inline constexpr UINT64 BENCH_DSDT_STASH_SIGNATURE = 0x5453445348434E42; // "BNCHSDST"
