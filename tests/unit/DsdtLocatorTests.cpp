// FindDsdtAddress against the fake firmware's ACPI SDT protocol: the cache,
// the two version tests, the early stop and the end-of-list choice.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FakeFirmware.h"
#include "Protocol/AcpiSdt.h"
#include "SetupAcpiPatchDxe.h"

namespace {

constexpr UINT64 UNTOUCHED = 0x5A5A5A5A5A5A5A5AULL;

// Version masks as GetAcpiTable reports them. The 32-bit DSDT field counts
// only for a table of exactly ACPI 1.0b; X_DSDT for one that carries a bit of
// FADT_X_DSDT_VERSIONS. The 5.0 bit is not among them because the platform
// contract names 2.0, 3.0 and 4.0 only, so a table reported as 5.0 alone (or
// as "none") gives the driver no field. That costs nothing where the firmware
// reports each table with all the versions it exposes, as OVMF does (0x3E):
// an FADT with the 5.0 bit then has the 2.0 bit as well.
constexpr EFI_ACPI_TABLE_VERSION V1_0B = EFI_ACPI_TABLE_VERSION_1_0B; // 0x02
constexpr EFI_ACPI_TABLE_VERSION FADT_X_DSDT_VERSIONS =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0; // 0x1C
constexpr EFI_ACPI_TABLE_VERSION ALL_VERSIONS = V1_0B | FADT_X_DSDT_VERSIONS | EFI_ACPI_TABLE_VERSION_5_0; // 0x3E
static_assert(V1_0B == 0x02 && FADT_X_DSDT_VERSIONS == 0x1C && ALL_VERSIONS == 0x3E,
              "the masks the case table below is written in");

/// The lengths at which an FADT just holds DSDT (offset 40) and X_DSDT
/// (offset 140); a byte shorter, the field lies past the table.
constexpr UINT32 HOLDS_DSDT = EFI_ACPI_FADT_DSDT_OFFSET + sizeof(UINT32);     // 44
constexpr UINT32 HOLDS_X_DSDT = EFI_ACPI_FADT_X_DSDT_OFFSET + sizeof(UINT64); // 148
/// The length of an ACPI 1.0 FADT (no X_DSDT) and of an ACPI 5.0 and later one.
constexpr UINT32 FADT_1_0_LENGTH = 116;
constexpr UINT32 FADT_5_0_LENGTH = 244;

struct TableSpec {
  UINT32 Signature;
  EFI_ACPI_TABLE_VERSION Version;
  UINT32 Length = FADT_5_0_LENGTH;
  UINT32 Dsdt = 0;       // the FADT's DSDT field
  UINT64 XDsdt = 0;      // the FADT's X_DSDT field
};

TableSpec Facp(EFI_ACPI_TABLE_VERSION Version, UINT32 Dsdt, UINT64 XDsdt, UINT32 Length = FADT_5_0_LENGTH) {
  return {EFI_ACPI_FADT_SIGNATURE, Version, Length, Dsdt, XDsdt};
}
/// Another table, whose bytes where an FADT holds its fields would name addresses.
TableSpec Other(UINT32 Signature) { return {Signature, ALL_VERSIONS, 64, 0x11111111, 0x2222222222222222ULL}; }

const UINT32 SSDT = AcpiSignature('S', 'S', 'D', 'T');
const UINT32 APIC = AcpiSignature('A', 'P', 'I', 'C');
const UINT32 DSDT = EFI_ACPI_DSDT_SIGNATURE;

struct LocatorCase {
  const char *What;
  std::vector<TableSpec> Tables;
  UINT64 CachedDsdt = 0;  // globals left by an earlier call
  UINT64 CachedXDsdt = 0;
  bool Protocol = true;
  std::optional<std::pair<UINTN, EFI_STATUS>> Failure; // GetAcpiTable error at an index
  EFI_STATUS Status;
  UINT64 Address;                 // UNTOUCHED: the out-parameter keeps its value
  std::vector<UINTN> Indices;     // GetAcpiTable calls, in order
  UINT64 DsdtAfter;
  UINT64 XDsdtAfter;
};

void PrintTo(const LocatorCase &Case, std::ostream *Out) { *Out << Case.What; }

const LocatorCase CASES[] = {
    {"BothCachedAnswersWithoutServices", {Facp(0x02, 0x1000, 0)}, 0x3000, 0x4000, true, {}, EFI_SUCCESS, 0x4000, {},
     0x3000, 0x4000},
    {"OnlyDsdtCachedEnumeratesAgain", {Other(APIC), Facp(0x02, 0x3000, 0), Other(SSDT)}, 0x3000, 0, true, {},
     EFI_SUCCESS, 0x3000, {0, 1, 2, 3}, 0x3000, 0},
    {"NoProtocol", {}, 0, 0, false, {}, EFI_NOT_AVAILABLE_YET, UNTOUCHED, {}, 0, 0},
    {"NoProtocolDespiteCachedAddress", {}, 0x3000, 0, false, {}, EFI_NOT_AVAILABLE_YET, UNTOUCHED, {}, 0x3000, 0},
    {"FirstGetAcpiTableFails", {Facp(0x02, 0x1000, 0)}, 0, 0, true, {{0, EFI_DEVICE_ERROR}}, EFI_DEVICE_ERROR,
     UNTOUCHED, {0}, 0, 0},
    {"FirstGetAcpiTableFailsWithCachedX", {Facp(0x02, 0x1000, 0)}, 0, 0x4000, true, {{0, EFI_DEVICE_ERROR}},
     EFI_SUCCESS, 0x4000, {0}, 0, 0x4000},
    {"NoFacp", {Other(APIC), Other(SSDT), Other(DSDT)}, 0, 0, true, {}, EFI_NOT_FOUND, UNTOUCHED, {0, 1, 2, 3}, 0, 0},
    {"ZeroXDsdtFailsDespiteDsdt", {Facp(0x1C, 0x1000, 0)}, 0, 0, true, {}, EFI_NOT_FOUND, UNTOUCHED, {0, 1}, 0, 0},
    {"TwoFacpsStopAfterTheSecond", {Facp(0x02, 0x1000, 0), Other(APIC), Facp(0x3E, 0, 0x5000), Other(SSDT)}, 0, 0,
     true, {}, EFI_SUCCESS, 0x5000, {0, 1, 2}, 0x1000, 0x5000},
    {"TwoFacpsOtherOrder", {Facp(0x3E, 0, 0x5000), Facp(0x02, 0x1000, 0), Other(SSDT)}, 0, 0, true, {}, EFI_SUCCESS,
     0x5000, {0, 1}, 0x1000, 0x5000},
    {"LaterZeroReplacesEarlierValue", {Facp(0x3E, 0, 0x5000), Facp(0x04, 0x1000, 0)}, 0, 0, true, {}, EFI_NOT_FOUND,
     UNTOUCHED, {0, 1, 2}, 0, 0},
    {"LaterZeroClearsCachedDsdt", {Facp(0x02, 0, 0)}, 0x3000, 0, true, {}, EFI_NOT_FOUND, UNTOUCHED, {0, 1}, 0, 0},
    {"MidListFailureEndsTheList", {Facp(0x02, 0x1000, 0), Other(APIC), Facp(0x3E, 0, 0x5000)}, 0, 0, true,
     {{1, EFI_DEVICE_ERROR}}, EFI_SUCCESS, 0x1000, {0, 1}, 0x1000, 0},
    {"MidListFailureWithNothingFound", {Other(APIC), Other(SSDT)}, 0, 0, true, {{1, EFI_OUT_OF_RESOURCES}},
     EFI_OUT_OF_RESOURCES, UNTOUCHED, {0, 1}, 0, 0},
    {"WarningFromGetAcpiTableCountsAsSuccess", {Facp(0x02, 0x1000, 0), Facp(0x3E, 0, 0x5000)}, 0, 0, true,
     {{0, EFI_WARN_BUFFER_TOO_SMALL}}, EFI_SUCCESS, 0x5000, {0, 1}, 0x1000, 0x5000},
    // Fields past the end of a short FADT are not read.
    {"FadtTooShortForDsdt", {Facp(0x02, 0x1000, 0, HOLDS_DSDT - 1)}, 0, 0, true, {}, EFI_NOT_FOUND, UNTOUCHED, {0, 1},
     0, 0},
    {"FadtJustHoldsDsdt", {Facp(0x02, 0x1000, 0, HOLDS_DSDT)}, 0, 0, true, {}, EFI_SUCCESS, 0x1000, {0, 1}, 0x1000, 0},
    {"FadtTooShortForXDsdt", {Facp(0x3E, 0x1000, 0x5000, HOLDS_X_DSDT - 1)}, 0, 0, true, {}, EFI_NOT_FOUND, UNTOUCHED,
     {0, 1}, 0, 0},
    {"FadtJustHoldsXDsdt", {Facp(0x3E, 0x1000, 0x5000, HOLDS_X_DSDT)}, 0, 0, true, {}, EFI_SUCCESS, 0x5000, {0, 1}, 0,
     0x5000},
    {"ShortFadtKeepsCachedXDsdt", {Facp(0x3E, 0x1000, 0, FADT_1_0_LENGTH)}, 0, 0x5000, true, {}, EFI_SUCCESS, 0x5000,
     {0, 1}, 0, 0x5000},
};

class DsdtLocator : public testing::TestWithParam<LocatorCase> {};

TEST_P(DsdtLocator, FollowsTheFadt) {
  const LocatorCase &Case = GetParam();
  fake::ResetDriverGlobals();
  fake::FakeFirmware Firmware;
  InitServiceTablePointers(Firmware.ImageHandle(), Firmware.SystemTable());
  if (Case.Protocol) {
    Firmware.InstallAcpiSdt();
  }
  for (const TableSpec &Spec : Case.Tables) {
    // Each table lies in a block of exactly its Length: a read past it is caught.
    std::vector<uint8_t> Bytes = Spec.Signature == EFI_ACPI_FADT_SIGNATURE
                                     ? fake::MakeFadt(Spec.Length, Spec.Dsdt, Spec.XDsdt)
                                     : fake::MakeTable(Spec.Signature, Spec.Length);
    Firmware.AddTable(Bytes, Spec.Version);
  }
  if (Case.Failure) {
    Firmware.FailGetAcpiTableAt(Case.Failure->first, Case.Failure->second);
  }
  mDsdtAddress = Case.CachedDsdt;
  mXDsdtAddress = Case.CachedXDsdt;

  UINT64 Address = UNTOUCHED;
  EXPECT_EQ(FindDsdtAddress(&Address), Case.Status);
  EXPECT_EQ(Address, Case.Address);
  EXPECT_EQ(Firmware.LocateProtocolCalls, Case.CachedDsdt != 0 && Case.CachedXDsdt != 0 ? 0u : 1u);
  EXPECT_EQ(mDsdtAddress, Case.DsdtAfter);
  EXPECT_EQ(mXDsdtAddress, Case.XDsdtAfter);
  EXPECT_EQ(Firmware.GetAcpiTableIndices, Case.Indices);
  // The tables are the installed ones: none is released.
  EXPECT_TRUE(Firmware.FreedPool.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DsdtLocator, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<LocatorCase> &Info) { return std::string(Info.param.What); });

// Every value of the version byte, and a few with bits above it, on one FACP
// behind another table. The 32-bit DSDT field is taken only from a table that
// reports exactly ACPI 1.0b; X_DSDT from one that reports 2.0, 3.0 or 4.0
// (5.0 alone and "none" take nothing: see the masks at the top). The field
// values show which was read, that DSDT is zero-extended and that X_DSDT keeps
// its upper half.
TEST(DsdtLocatorVersions, EachVersionTakesTheFieldItsBitsSelect) {
  constexpr UINT32 DSDT_FIELD = 0xFFFFFFF0u;
  constexpr UINT64 X_DSDT_FIELD = 0x123456789AULL;
  std::vector<EFI_ACPI_TABLE_VERSION> Versions;
  for (UINT32 Version = 0; Version <= 0xFF; Version++) {
    Versions.push_back(Version);
  }
  Versions.insert(Versions.end(), {0x100, 0x102, 0x80000002u, 0x80000010u});
  for (const EFI_ACPI_TABLE_VERSION Version : Versions) {
    SCOPED_TRACE("version 0x" + [&] {
      char Text[16];
      std::snprintf(Text, sizeof(Text), "%X", Version);
      return std::string(Text);
    }());
    const bool Is10b = Version == V1_0B;
    const bool Has2Or3Or4 = (Version & FADT_X_DSDT_VERSIONS) != 0;

    fake::ResetDriverGlobals();
    fake::FakeFirmware Firmware;
    InitServiceTablePointers(Firmware.ImageHandle(), Firmware.SystemTable());
    Firmware.InstallAcpiSdt();
    Firmware.AddTable(fake::MakeTable(APIC, 64), ALL_VERSIONS);
    Firmware.AddTable(fake::MakeFadt(FADT_5_0_LENGTH, DSDT_FIELD, X_DSDT_FIELD), Version);

    UINT64 Address = UNTOUCHED;
    const EFI_STATUS Status = FindDsdtAddress(&Address);
    EXPECT_EQ(mDsdtAddress, Is10b ? UINT64{DSDT_FIELD} : 0);
    EXPECT_EQ(mXDsdtAddress, Has2Or3Or4 ? X_DSDT_FIELD : 0);
    if (Has2Or3Or4 || Is10b) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Address, Has2Or3Or4 ? X_DSDT_FIELD : UINT64{DSDT_FIELD});
    } else {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      EXPECT_EQ(Address, UNTOUCHED);
    }
    // One field at most from one table: the list is read to its end.
    EXPECT_EQ(Firmware.GetAcpiTableIndices, (std::vector<UINTN>{0, 1, 2}));
    EXPECT_TRUE(Firmware.FreedPool.empty());
  }
}

// A second call after a full find answers from the cache.
TEST(DsdtLocatorCache, SecondCallUsesTheCache) {
  fake::ResetDriverGlobals();
  fake::FakeFirmware Firmware;
  InitServiceTablePointers(Firmware.ImageHandle(), Firmware.SystemTable());
  Firmware.InstallAcpiSdt();
  Firmware.AddTable(fake::MakeFadt(FADT_5_0_LENGTH, 0x1000, 0), V1_0B);
  Firmware.AddTable(fake::MakeFadt(FADT_5_0_LENGTH, 0, 0x5000), ALL_VERSIONS);
  UINT64 Address = 0;
  ASSERT_EQ(FindDsdtAddress(&Address), EFI_SUCCESS);
  Address = 0;
  EXPECT_EQ(FindDsdtAddress(&Address), EFI_SUCCESS);
  EXPECT_EQ(Address, 0x5000u);
  EXPECT_EQ(Firmware.LocateProtocolCalls, 1u);
  EXPECT_EQ(Firmware.GetAcpiTableIndices, (std::vector<UINTN>{0, 1}));
}

} // namespace
