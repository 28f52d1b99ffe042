// The driver as the firmware runs it: entry at load, OnReadyToBoot when the
// boot manager signals the ReadyToBoot group.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "FakeFirmware.h"
#include "FixtureFacts.h"
#include "Guid/EventGroup.h"
#include "IndustryStandard/Acpi.h"
#include "LittleEndian.h"
#include "SetupAcpiPatchDxe.h"
#include "SetupVariable.h"

namespace {

std::vector<uint8_t> Fixture(const std::string &Stem) { return fake::ReadFile(facts::FixtureTable(Stem)); }

/// The table byte of the constant of usbc_byte's BytePrefix declaration, from
/// its Expect-Result line: the operand after the prefix byte.
size_t ByteFixtureOperand() {
  const facts::FIXTURE_EXPECT Byte = facts::ReadFixtureExpect(facts::FixtureSource("usbc_byte"), "usbc_byte");
  EXPECT_EQ(Byte.Error, "");
  return EFI_ACPI_AML_CODE_OFFSET + Byte.Data + 1;
}

constexpr size_t CHECKSUM = offsetof(EFI_ACPI_SDT_HEADER, Checksum);

/// The version mask OVMF reports for every table (0x3E): ACPI 1.0b to 5.0.
constexpr EFI_ACPI_TABLE_VERSION ALL_VERSIONS = EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 |
                                                EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
                                                EFI_ACPI_TABLE_VERSION_5_0;

/// A FADT long enough for X_DSDT, as ACPI 5.0 and later lay it out.
constexpr UINT32 FADT_LENGTH = 244;

std::vector<uint8_t> SetupData(size_t Size, uint8_t Option) {
  std::vector<uint8_t> Data(Size, 0xEE); // other options: a byte no row stores
  if (Size > USBC_OPTION_OFFSET) {
    Data[USBC_OPTION_OFFSET] = Option;
  }
  return Data;
}

/// A platform as the driver meets it: an FADT naming the DSDT, other tables
/// around it, and the Setup variable.
struct Platform {
  fake::FakeFirmware Firmware;
  uint8_t *Dsdt = nullptr;
  size_t DsdtSize = 0;

  explicit Platform(const std::vector<uint8_t> &DsdtBytes, bool SdtProtocol = true) {
    fake::ResetDriverGlobals();
    if (SdtProtocol) {
      Firmware.InstallAcpiSdt();
    }
    // FACS and MADT only stand around the DSDT: their lengths are those of small real tables.
    Firmware.AddTable(fake::MakeTable(AcpiSignature('F', 'A', 'C', 'S'), 64), ALL_VERSIONS);
    Dsdt = Firmware.AddTable(DsdtBytes, ALL_VERSIONS);
    DsdtSize = DsdtBytes.size();
    Firmware.AddTable(fake::MakeFadt(FADT_LENGTH, 0, reinterpret_cast<UINT64>(Dsdt)), ALL_VERSIONS);
    Firmware.AddTable(fake::MakeTable(AcpiSignature('A', 'P', 'I', 'C'), 120), ALL_VERSIONS);
  }
  std::vector<uint8_t> DsdtBytes() const { return std::vector<uint8_t>(Dsdt, Dsdt + DsdtSize); }
  void SetSetup(const std::vector<uint8_t> &Data) { Firmware.SetVariable(u"Setup", SETUP_VARIABLE_GUID, Data); }
  void Load() { ASSERT_EQ(SetupAcpiPatchEntry(Firmware.ImageHandle(), Firmware.SystemTable()), EFI_SUCCESS); }
  void ReadyToBoot() { Firmware.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }
};

TEST(DriverEntry, RecordsTablesAndSubscribesAtNotifyLevel) {
  Platform P(Fixture("usbc_byte"));
  P.Load();
  EXPECT_EQ(mSystemTable, P.Firmware.SystemTable());
  EXPECT_EQ(mImageHandle, P.Firmware.ImageHandle());
  EXPECT_EQ(mBootServices, P.Firmware.SystemTable()->BootServices);
  EXPECT_EQ(mRuntimeServices, P.Firmware.SystemTable()->RuntimeServices);

  std::vector<EFI_EVENT> Group = P.Firmware.EventsInGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  ASSERT_EQ(Group.size(), 1u);
  EXPECT_EQ(P.Firmware.OpenEventCount(), 1u);
  const fake::Event *Event = P.Firmware.FindEvent(Group[0]);
  EXPECT_EQ(Event->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Event->NotifyTpl, TPL_NOTIFY);
  EXPECT_EQ(Event->NotifyFunction, &OnReadyToBoot);
  EXPECT_EQ(Event->NotifyContext, nullptr);
  // Nothing else happens at load.
  EXPECT_EQ(P.Firmware.LocateProtocolCalls, 0u);
  EXPECT_TRUE(P.Firmware.GetVariableResults.empty());
}

TEST(DriverEntry, SucceedsEvenWhenTheEventCannotBeCreated) {
  Platform P(Fixture("usbc_byte"));
  P.SetSetup(SetupData(SETUP_VARIABLE_SIZE, 9));
  P.Firmware.CreateEventExResult = EFI_OUT_OF_RESOURCES;
  const std::vector<uint8_t> Before = P.DsdtBytes();
  P.Load();
  EXPECT_EQ(P.Firmware.OpenEventCount(), 0u);
  P.ReadyToBoot();
  EXPECT_EQ(P.DsdtBytes(), Before);
}

TEST(DriverEntry, ServiceTablePointersAreSetOnce) {
  fake::ResetDriverGlobals();
  fake::FakeFirmware Firmware;
  InitServiceTablePointers(Firmware.ImageHandle(), Firmware.SystemTable());
  EFI_SYSTEM_TABLE Other{};
  EFI_BOOT_SERVICES OtherBoot{};
  EFI_RUNTIME_SERVICES OtherRuntime{};
  Other.BootServices = &OtherBoot;
  Other.RuntimeServices = &OtherRuntime;
  int OtherHandle = 0;
  InitServiceTablePointers(&OtherHandle, &Other);
  EXPECT_EQ(mSystemTable, Firmware.SystemTable());
  EXPECT_EQ(mImageHandle, Firmware.ImageHandle());
  EXPECT_EQ(mBootServices, Firmware.SystemTable()->BootServices);
  EXPECT_EQ(mRuntimeServices, Firmware.SystemTable()->RuntimeServices);
}

TEST(DriverEntry, RegisterWithoutFunctionUsesTheEmptyOneAndPassesStatusOn) {
  fake::ResetDriverGlobals();
  fake::FakeFirmware Firmware;
  InitServiceTablePointers(Firmware.ImageHandle(), Firmware.SystemTable());
  int Context = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(RegisterReadyToBootNotify(TPL_CALLBACK, nullptr, &Context, &Event), EFI_SUCCESS);
  const fake::Event *Created = Firmware.FindEvent(Event);
  ASSERT_NE(Created, nullptr);
  EXPECT_EQ(Created->NotifyFunction, &EmptyNotifyFunction);
  EXPECT_EQ(Created->NotifyTpl, TPL_CALLBACK);
  EXPECT_EQ(Created->NotifyContext, &Context);
  Firmware.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT); // runs the empty function
  EXPECT_EQ(Firmware.Notifications().size(), 1u);

  Firmware.CreateEventExResult = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(RegisterReadyToBootNotify(TPL_NOTIFY, OnReadyToBoot, nullptr, &Event), EFI_OUT_OF_RESOURCES);
}

// What ReadyToBoot leaves in the table, for the case table's rows of this
// layer: a fixture as the DSDT and a Setup variable that delivers the row's
// number of bytes (or none).
class ReadyToBoot : public testing::TestWithParam<facts::USBC_CASE> {};

TEST_P(ReadyToBoot, StoresTheOptionByteOrLeavesTheTable) {
  const facts::USBC_CASE &Case = GetParam();
  ASSERT_EQ(Case.Error, "");
  const facts::FIXTURE_EXPECT Expect = facts::ReadFixtureExpect(facts::FixtureSource(Case.Fixture), Case.Fixture);
  ASSERT_EQ(Expect.Error, "");
  std::vector<uint8_t> Table = Fixture(Case.Fixture);
  Platform P(Table);
  if (Case.Setup == facts::USBC_CASE::Delivered) {
    P.SetSetup(SetupData(Case.SetupSize, static_cast<uint8_t>(Case.Value)));
  } else if (Case.Setup == facts::USBC_CASE::ServiceFails) {
    P.SetSetup(SetupData(SETUP_VARIABLE_SIZE, static_cast<uint8_t>(Case.Value)));
    P.Firmware.GetVariableFailure = EFI_DEVICE_ERROR;
  }
  P.Load();
  P.ReadyToBoot();

  std::vector<uint8_t> Expected = Table;
  if (Case.After == facts::USBC_CASE::Updated) {
    ASSERT_EQ(Expect.Result, facts::WALK_RESULT::Found);
    const size_t Data = EFI_ACPI_AML_CODE_OFFSET + Expect.Data;
    ASSERT_LT(Data, Table.size()) << "data= lies past the table";
    const std::vector<uint8_t> Object = facts::IntegerObject(Table[Data], Case.AfterValue);
    ASSERT_FALSE(Object.empty()) << "the integer does not fit the fixture's data object";
    ASSERT_LE(Data + Object.size(), Expected.size()) << "the integer runs past the table";
    std::copy(Object.begin(), Object.end(), Expected.begin() + static_cast<long>(Data));
  }
  std::vector<uint8_t> After = P.DsdtBytes();
  // Only the integer and the checksum byte may differ, and the table stays valid.
  After[CHECKSUM] = Expected[CHECKSUM] = 0;
  EXPECT_EQ(After, Expected);
  EXPECT_EQ(ByteSum(P.Dsdt, P.DsdtSize), 0) << "checksum not balanced";
  if (Case.After != facts::USBC_CASE::Updated) {
    EXPECT_EQ(P.DsdtBytes(), Table) << "a table that was not updated must keep its checksum byte too";
  }

  // One GetVariable for Setup, at TPL_NOTIFY, asking for the whole variable.
  ASSERT_EQ(P.Firmware.GetVariableTpls.size(), 1u);
  EXPECT_EQ(P.Firmware.GetVariableTpls[0], TPL_NOTIFY);
  // The handler closed its own event and nothing else.
  EXPECT_EQ(P.Firmware.CloseEventCalls, 1u);
  EXPECT_EQ(P.Firmware.CloseEventFailures, 0u);
  EXPECT_EQ(P.Firmware.OpenEventCount(), 0u);
  EXPECT_TRUE(P.Firmware.FreedPool.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadyToBoot, testing::ValuesIn(facts::ReadUsbcCases("boot")),
                         [](const testing::TestParamInfo<facts::USBC_CASE> &Info) { return Info.param.Name; });

TEST(ReadyToBootOnce, SecondSignalRunsNothing) {
  const size_t Operand = ByteFixtureOperand();
  Platform P(Fixture("usbc_byte"));
  P.SetSetup(SetupData(SETUP_VARIABLE_SIZE, 0x42));
  P.Load();
  P.ReadyToBoot();
  ASSERT_EQ(P.Dsdt[Operand], 0x42);
  // Setup changes; a second signal must not carry it over.
  P.SetSetup(SetupData(SETUP_VARIABLE_SIZE, 0x43));
  P.ReadyToBoot();
  EXPECT_EQ(P.Dsdt[Operand], 0x42);
  EXPECT_EQ(P.Firmware.Notifications().size(), 1u);
  EXPECT_EQ(P.Firmware.GetVariableTpls.size(), 1u);
  EXPECT_EQ(P.Firmware.CloseEventCalls, 1u);
}

// A ReadyToBoot function at TPL_CALLBACK already sees the updated, valid table.
TEST(ReadyToBootOrder, RunsBeforeCallbackLevelFunctions) {
  static Platform *Seen;
  static std::vector<uint8_t> SeenTable;
  const size_t Operand = ByteFixtureOperand();
  Platform P(Fixture("usbc_byte"));
  Seen = &P;
  P.SetSetup(SetupData(SETUP_VARIABLE_SIZE, 0x42));
  EFI_EVENT Observer = nullptr;
  ASSERT_EQ(P.Firmware.SystemTable()->BootServices->CreateEventEx(
                EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                [](EFI_EVENT, VOID *) EFIAPI { SeenTable = Seen->DsdtBytes(); }, nullptr,
                &EFI_EVENT_GROUP_READY_TO_BOOT, &Observer),
            EFI_SUCCESS);
  P.Load(); // registered after the observer, yet notified first
  P.ReadyToBoot();
  ASSERT_EQ(SeenTable.size(), P.DsdtSize);
  EXPECT_EQ(SeenTable[Operand], 0x42);
  EXPECT_EQ(ByteSum(SeenTable.data(), SeenTable.size()), 0);
  ASSERT_EQ(P.Firmware.Notifications().size(), 2u);
  EXPECT_EQ(P.Firmware.Notifications()[0].TplDuringCall, TPL_NOTIFY);
  EXPECT_EQ(P.Firmware.Notifications()[1].TplDuringCall, TPL_CALLBACK);
}

// Tables the handler must not touch, and a locator that finds nothing.
TEST(ReadyToBootSkips, TablesThatAreNotADsdtOrHaveNoCode) {
  struct {
    const char *What;
    std::vector<uint8_t> Table;
  } Cases[] = {
      {"SsdtSignature", Fixture("usbc_byte")},
      {"LengthIsTheHeader", fake::MakeTable(EFI_ACPI_DSDT_SIGNATURE, EFI_ACPI_AML_CODE_OFFSET)},
      {"LengthBelowTheHeader", fake::MakeTable(EFI_ACPI_DSDT_SIGNATURE, EFI_ACPI_AML_CODE_OFFSET)},
  };
  std::memcpy(Cases[0].Table.data(), "SSDT", 4);
  WriteLe32(Cases[2].Table.data(), offsetof(EFI_ACPI_SDT_HEADER, Length), 20); // a whole header in memory, Length 20
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Platform P(Case.Table);
    P.SetSetup(SetupData(SETUP_VARIABLE_SIZE, 1));
    P.Load();
    P.ReadyToBoot();
    EXPECT_EQ(P.DsdtBytes(), Case.Table);
    EXPECT_EQ(P.Firmware.CloseEventCalls, 1u);
    EXPECT_EQ(P.Firmware.OpenEventCount(), 0u);
  }
}

TEST(ReadyToBootSkips, NoAcpiSdtProtocol) {
  const std::vector<uint8_t> Table = Fixture("usbc_byte");
  Platform P(Table, /*SdtProtocol=*/false);
  P.SetSetup(SetupData(SETUP_VARIABLE_SIZE, 1));
  P.Load();
  P.ReadyToBoot();
  EXPECT_EQ(P.DsdtBytes(), Table);
  EXPECT_TRUE(P.Firmware.GetAcpiTableIndices.empty());
  EXPECT_EQ(P.Firmware.CloseEventCalls, 1u);
  EXPECT_EQ(P.Firmware.OpenEventCount(), 0u);
}

} // namespace
