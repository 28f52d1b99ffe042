// usbc-preflight, run as integrators run it, checked against the driver's own
// ReadyToBoot handler on the fake firmware and against acpiexec.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "FakeFirmware.h"
#include "Guid/EventGroup.h"
#include "ProcessRunner.h"
#include "SetupAcpiPatchDxe.h"
#include "SetupVariable.h"

namespace {

namespace fs = std::filesystem;

constexpr int WOULD_UPDATE = 0;
constexpr int LEAVE_ALONE = 1;
constexpr int BAD_INPUT = 2;

const std::string EFIVARFS_NAME = "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";

// ---------------------------------------------------------------- inputs

std::vector<uint8_t> Fixture(const std::string &Stem) {
  if (Stem.rfind("preflight/", 0) == 0) {
    return fake::ReadFile(std::string(PREFLIGHT_FIXTURE_DIR) + "/" + Stem.substr(10) + ".aml");
  }
  return fake::ReadFile(std::string(AML_FIXTURE_DIR) + "/" + Stem + ".aml");
}

uint32_t TableLength(const std::vector<uint8_t> &Table) {
  uint32_t Length;
  std::memcpy(&Length, Table.data() + 4, 4);
  return Length;
}

void SetLength(std::vector<uint8_t> &Table, uint32_t Length) { std::memcpy(Table.data() + 4, &Length, 4); }

void Rebalance(std::vector<uint8_t> &Table) {
  Table[9] = 0;
  Table[9] = static_cast<uint8_t>(-ByteSum(Table.data(), TableLength(Table)));
}

/// A table cut to Length bytes, header and checksum made to fit, as a
/// platform whose DSDT ends there would have it.
std::vector<uint8_t> CutTo(std::vector<uint8_t> Table, uint32_t Length) {
  Table.resize(Length);
  SetLength(Table, Length);
  Rebalance(Table);
  return Table;
}

/// Setup data whose first bytes cannot pass for efivarfs attributes.
std::vector<uint8_t> SetupData(size_t Size, uint8_t Option) {
  std::vector<uint8_t> Data(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<uint8_t>(0xC0 | (Index & 0x3F));
  }
  if (Size > USBC_OPTION_OFFSET) {
    Data[USBC_OPTION_OFFSET] = Option;
  }
  return Data;
}

std::vector<uint8_t> Efivarfs(uint32_t Attributes, const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> File(4);
  std::memcpy(File.data(), &Attributes, 4);
  File.insert(File.end(), Data.begin(), Data.end());
  return File;
}

void WriteBytes(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  ASSERT_TRUE(File.good()) << Path;
}

/// A directory of its own for each test, so that CTest may run them in parallel.
std::string WorkDir() {
  const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string Name = std::string(Info->test_suite_name()) + "." + Info->name();
  for (char &Char : Name) {
    if (Char == '/') {
      Char = '_';
    }
  }
  fs::path Dir = fs::path(PREFLIGHT_WORK_DIR) / Name;
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  return Dir.string();
}

PROCESS_RESULT RunTool(std::vector<std::string> Args, const std::string &Dir) {
  Args.insert(Args.begin(), PREFLIGHT_TOOL);
  return RunProcess(Args, Dir);
}

// ---------------------------------------------------------------- oracles

/// The table as the driver's own OnReadyToBoot leaves it on a platform whose
/// FADT names this DSDT and whose variable store holds Stored (or no Setup).
std::vector<uint8_t> DriverResult(const std::vector<uint8_t> &Table, const std::vector<uint8_t> *Stored) {
  fake::ResetDriverGlobals();
  fake::FakeFirmware Firmware;
  Firmware.InstallAcpiSdt();
  uint8_t *Dsdt = Firmware.AddTable(Table, 0x3E);
  Firmware.AddTable(fake::MakeFadt(244, 0, reinterpret_cast<UINT64>(Dsdt)), 0x3E);
  if (Stored != nullptr) {
    Firmware.SetVariable(u"Setup", SETUP_VARIABLE_GUID, *Stored);
  }
  EXPECT_EQ(SetupAcpiPatchEntry(Firmware.ImageHandle(), Firmware.SystemTable()), EFI_SUCCESS);
  Firmware.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  return std::vector<uint8_t>(Dsdt, Dsdt + Table.size());
}

/// acpiexec's value of Path in the table, or a failure with what it printed.
::testing::AssertionResult AcpiexecEvaluates(const std::string &Aml, const std::string &Path, uint64_t Value,
                                             const std::string &Dir) {
  PROCESS_RESULT Run = RunProcess({ACPIEXEC, "-b", "evaluate " + Path, Aml}, Dir);
  std::string Output = Run.Stdout + Run.Stderr;
  char Expected[64];
  std::snprintf(Expected, sizeof(Expected), "[Integer] = %016llX", static_cast<unsigned long long>(Value));
  // acpiexec exits 0 even when it refuses the table: its output is the verdict.
  if (Output.find("Incorrect checksum") != std::string::npos) {
    return ::testing::AssertionFailure() << "acpiexec found a bad checksum:\n" << Output;
  }
  if (Output.find("Evaluation of " + Path + " returned") == std::string::npos ||
      Output.find(Expected) == std::string::npos) {
    return ::testing::AssertionFailure() << "acpiexec did not give " << Expected << " for " << Path << ":\n" << Output;
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- table of cases

enum VARIABLE_FORM { NoValue, OptionValue, EfivarfsFile, RawFile };

struct VARIABLE {
  VARIABLE_FORM Form = NoValue;
  size_t DataSize = 0;             ///< bytes of variable data (files)
  unsigned Option = 0;             ///< the option byte, or the --value text's number
  uint32_t Attributes = 0x7;       ///< NV|BS|RT, for efivarfs files
  bool AttributeLikeStart = false; ///< raw data whose first four bytes read 07 00 00 00
  std::string FileName = "setup.var";
  std::vector<std::string> Flags; ///< --raw / --efivarfs
};

struct EXPECTED_VALUE {
  const char *Path;
  uint64_t Value;
};

struct PREFLIGHT_CASE {
  const char *Name;
  const char *Fixture;
  std::vector<uint8_t> (*Mutate)(std::vector<uint8_t>); ///< a shape no compiler emits, or nullptr
  VARIABLE Variable;
  int Exit;
  std::vector<std::string> Report;    ///< lines or parts of lines the report must hold
  std::vector<EXPECTED_VALUE> Values; ///< acpiexec's view of the written table, when Exit is 0
};

VARIABLE Value(unsigned Option) {
  VARIABLE Variable;
  Variable.Form = OptionValue;
  Variable.Option = Option;
  return Variable;
}

VARIABLE EfivarfsVariable(size_t DataSize, unsigned Option, uint32_t Attributes = 0x7) {
  VARIABLE Variable;
  Variable.Form = EfivarfsFile;
  Variable.DataSize = DataSize;
  Variable.Option = Option;
  Variable.Attributes = Attributes;
  return Variable;
}

VARIABLE RawVariable(size_t DataSize, unsigned Option) {
  VARIABLE Variable;
  Variable.Form = RawFile;
  Variable.DataSize = DataSize;
  Variable.Option = Option;
  return Variable;
}

template <typename T> T With(T Variable, void (*Change)(T &)) {
  Change(Variable);
  return Variable;
}

std::vector<uint8_t> FlipOemByte(std::vector<uint8_t> Table) {
  Table[16] ^= 0x20; // a letter of OemTableId: the checksum no longer holds
  return Table;
}
std::vector<uint8_t> CutWordOperand(std::vector<uint8_t> Table) { return CutTo(Table, TableLength(Table) - 1); }
std::vector<uint8_t> CutAfterName(std::vector<uint8_t> Table) { return CutTo(Table, 0x24 + 5); }
std::vector<uint8_t> CutBeforeDeclaration(std::vector<uint8_t> Table) { return CutTo(Table, 0x3A); }
std::vector<uint8_t> HeaderOnly(std::vector<uint8_t> Table) { return CutTo(Table, 36); }
/// The MethodOp after Name (USBX, 0) becomes a byte that is no AML opcode.
std::vector<uint8_t> UnknownOpcode(std::vector<uint8_t> Table) {
  Table[0x2A] = 0x02;
  Rebalance(Table);
  return Table;
}
std::vector<uint8_t> TrailingBytes(std::vector<uint8_t> Table) {
  Table.insert(Table.end(), 16, 0xAB);
  return Table;
}

// clang-format off
const PREFLIGHT_CASE CASES[] = {
    // Every encoding the driver updates, and those it refuses.
    {"ZeroBecomesOne", "usbc_zero", nullptr, Value(1), WOULD_UPDATE,
     {"name form plain, encoding ZeroOp (0x00), value 0x0", "would update: writes 01 at offset 0x29"},
     {{"\\USBC", 1}}},
    {"OneBecomesZero", "usbc_one", nullptr, Value(0), WOULD_UPDATE,
     {"encoding OneOp (0x01), value 0x1", "writes 00 at offset 0x29"}, {{"\\USBC", 0}}},
    {"ZeroRefusesTwo", "usbc_zero", nullptr, Value(2), LEAVE_ALONE,
     {"a ZeroOp/OneOp constant takes only 0 or 1, and the option byte is 0x2",
      "hint:        iasl shrinks Name (USBC, 0x01) to OneOp and Name (USBC, 0x00) to ZeroOp unless given -oi"}, {}},
    {"OneRefusesTwo", "usbc_one", nullptr, Value(2), LEAVE_ALONE, {"takes only 0 or 1", "unless given -oi"}, {}},
    {"OneKeptAsByteByOi", "preflight/usbc_one_kept_by_oi", nullptr, Value(2), WOULD_UPDATE,
     {"encoding BytePrefix (0x0A), value 0x1", "writes 02 at offset 0x2A"}, {{"\\USBC", 2}}},
    {"ZeroKeepsZero", "usbc_zero", nullptr, Value(0), WOULD_UPDATE, {"(the value it already holds)"},
     {{"\\USBC", 0}}},
    {"Byte", "usbc_byte", nullptr, Value(0x5A), WOULD_UPDATE,
     {"encoding BytePrefix (0x0A), value 0x22", "writes 5A at offset 0x2A, USBC = 0x5A"}, {{"\\USBC", 0x5A}}},
    {"ByteStaysByteForAnyValue", "usbc_byte_one", nullptr, Value(0xFF), WOULD_UPDATE, {"writes FF at offset 0x2A"},
     {{"\\USBC", 0xFF}}},
    {"WordClearsHighByte", "usbc_word", nullptr, Value(5), WOULD_UPDATE,
     {"WordPrefix (0x0B), value 0x1234", "writes 05 00 at offset 0x2A"}, {{"\\USBC", 5}}},
    {"DWord", "usbc_dword", nullptr, Value(0xA5), WOULD_UPDATE, {"value 0x12345678", "writes A5 00 00 00"},
     {{"\\USBC", 0xA5}}},
    {"QWord", "usbc_qword", nullptr, Value(0x80), WOULD_UPDATE,
     {"value 0x123456789ABCDEF0", "writes 80 00 00 00 00 00 00 00"}, {{"\\USBC", 0x80}}},
    {"OnesRefused", "usbc_ones", nullptr, Value(1), LEAVE_ALONE,
     {"encoding OnesOp (0xFF), not an integer constant", "would leave the table alone: USBC's data object is OnesOp"},
     {}},
    {"StringRefused", "usbc_string", nullptr, Value(1), LEAVE_ALONE, {"StringPrefix (0x0D), not an integer"}, {}},
    {"PackageRefused", "usbc_package", nullptr, Value(1), LEAVE_ALONE, {"PackageOp (0x12), not an integer"}, {}},

    // Name forms, places and misses.
    {"RootPrefix", "usbc_root", nullptr, Value(3), WOULD_UPDATE,
     {"declared at offset 0x2B (NameOp), name form \\ root", "writes 03 at offset 0x32"}, {{"\\USBC", 3}}},
    {"ParentPrefix", "usbc_parent", nullptr, Value(3), WOULD_UPDATE, {"name form ^ parent"}, {{"\\USBC", 3}}},
    {"InsideDevice", "usbc_device", nullptr, Value(1), WOULD_UPDATE,
     {"USBC:        \\_SB.PCI0.XHC.USBC, declared at offset 0x53",
      "elsewhere:   offset 0x63: in the body of method \\_SB.PCI0.XHC._STA"},
     {{"\\_SB.PCI0.XHC.USBC", 1}}},
    {"FirstOfTwoScopes", "usbc_two_scopes", nullptr, Value(7), WOULD_UPDATE,
     {"\\_SB.USBC, declared at offset 0x2A", "value 0x11",
      "offset 0x32: Name \\USBC, a later declaration: the driver changes only the first"}, {{"\\_SB.USBC", 7}, {"\\USBC", 0x22}}},
    {"ReferenceBeforeDeclaration", "usbc_reference_first", nullptr, Value(9), WOULD_UPDATE,
     {"\\USBC, declared at offset 0x3A", "offset 0x32: in the body of method \\MAIN"},
     {{"\\USBC", 9}}},
    {"NoDeclaration", "usbc_none", nullptr, Value(1), LEAVE_ALONE,
     {"not declared: the name USBC does not occur in the table",
      "would leave the table alone: no declaration of USBC that the driver accepts"},
     {}},
    {"DualPath", "usbc_dual_path", nullptr, Value(1), LEAVE_ALONE,
     {"no Name declaration of USBC that the driver accepts",
      "offset 0x32: Name \\_SB.USBC declared as \\_SB.USBC: the driver takes only USBC, \\USBC or ^USBC"}, {}},
    {"MultiPath", "usbc_multi_path", nullptr, Value(1), LEAVE_ALONE,
     {"Name \\_SB.PCI0.USBC declared as \\_SB.PCI0.USBC"}, {}},
    {"TwoCarets", "usbc_double_parent", nullptr, Value(1), LEAVE_ALONE,
     {"offset 0x3F: Name \\USBC declared as ^^USBC"}, {}},
    {"PkgLengthTrap", "usbc_pkglength_trap", nullptr, Value(1), WOULD_UPDATE,
     {"\\USBC, declared at offset 0x36 (NameOp), name form plain, encoding BytePrefix (0x0A), value 0x5",
      "offset 0x2D: in the body of method \\USBS"},
     {{"\\USBC", 1}}},
    {"ExternalOnly", "preflight/usbc_external_only", nullptr, Value(1), LEAVE_ALONE,
     {"offset 0x29: an External declaration of \\USBC", "offset 0x3D: in the body of method \\MAIN"},
     {}},
    {"DeviceNamedUsbc", "preflight/usbc_device_object", nullptr, Value(1), LEAVE_ALONE,
     {"offset 0x27: a Device named \\USBC"}, {}},
    {"FieldElementNamedUsbc", "preflight/usbc_field_element", nullptr, Value(0), WOULD_UPDATE,
     {"\\_SB.USBC, declared at offset 0x4C", "offset 0x3C: a Field element of region \\ECRM, 1 bit at bit 8"},
     {{"\\_SB.USBC", 0}}},
    {"MethodNamedUsbc", "preflight/usbc_method_named", nullptr, Value(0), LEAVE_ALONE,
     {"offset 0x26: a Method named \\USBC", "no declaration of USBC that the driver accepts"}, {}},
    {"StringHoldsUsbc", "preflight/usbc_in_string", nullptr, Value(7), WOULD_UPDATE,
     {"\\USBC, declared at offset 0x34", "offset 0x2A: in a string, the data of Name \\PORT"}, {{"\\USBC", 7}}},
    {"NameInMethodBody", "preflight/usbc_method_body_name", nullptr, Value(1), LEAVE_ALONE,
     {"offset 0x2C: in the body of method \\MAIN", "no declaration of USBC that the driver accepts"}, {}},
    {"Undecodable", "usbc_reference_first", UnknownOpcode, Value(1), LEAVE_ALONE,
     {"USBC:        the code does not decode: the driver's walk loses step at offset 0x2B",
      "offset 0x32: in code the walk could not decode", "offset 0x3B: in code the walk could not decode",
      "would leave the table alone: the driver's walk cannot decode the code"},
     {}},
    {"OnlyReferenced", "usbc_reference_first", CutBeforeDeclaration, Value(1), LEAVE_ALONE,
     {"no Name declaration of USBC that the driver accepts", "offset 0x32: in the body of method \\MAIN"}, {}},

    // Shapes at the edges of the table.
    {"OperandCutOff", "usbc_word", CutWordOperand, Value(1), LEAVE_ALONE,
     {"WordPrefix (0x0B), cut off by the end of the table", "the declaration is cut off by the end of the table"},
     {}},
    {"TableEndsAfterName", "usbc_byte", CutAfterName, Value(1), LEAVE_ALONE,
     {"encoding none: the table ends right after the name"}, {}},
    {"EmptyBody", "usbc_byte", HeaderOnly, Value(1), LEAVE_ALONE, {"DSDT, Length 36 (0x24)", "does not occur"}, {}},
    {"BadChecksumStaysOffBySame", "usbc_byte", FlipOemByte, Value(4), WOULD_UPDATE,
     {"checksum 0xE8 invalid (the table does not sum to zero)",
      "checksum 0xE8 -> 0x06 (balanced by the change only: the table still does not sum to zero)"}, {}},
    {"BytesAfterTableIgnored", "usbc_byte", TrailingBytes, Value(4), WOULD_UPDATE,
     {"16 bytes after the table are ignored"}, {{"\\USBC", 4}}},

    // What the variable delivers: efivarfs and raw files of the sizes that matter.
    {"Efivarfs1439", "usbc_byte", nullptr, EfivarfsVariable(1439, 1), LEAVE_ALONE,
     {"efivarfs file, attributes 0x00000007 (NV|BS|RT), 1439 data bytes", "read as efivarfs because",
      "not delivered: GetVariable delivers 1439 bytes, byte 1439 is not among them"},
     {}},
    {"Efivarfs1440", "usbc_byte", nullptr, EfivarfsVariable(1440, 0x33), WOULD_UPDATE,
     {"1440 data bytes", "GetVariable delivers 1440 bytes; byte 1439 is 0x33"}, {{"\\USBC", 0x33}}},
    {"Efivarfs1511", "usbc_byte", nullptr, EfivarfsVariable(1511, 0x44), WOULD_UPDATE,
     {"read as efivarfs because its first four bytes 0x00000007 are plausible attributes, and its size 1515 = 4 + "
      "1511",
      "byte 1439 is 0x44"},
     {{"\\USBC", 0x44}}},
    {"Efivarfs1512", "usbc_byte", nullptr, EfivarfsVariable(1512, 1), LEAVE_ALONE,
     {"1512 data bytes", "would leave the table alone: a stored variable of 1512 bytes is above the driver's 1511-byte "
      "buffer: GetVariable returns EFI_BUFFER_TOO_SMALL, the firmware delivers nothing"}, {}},
    {"Raw1439", "usbc_byte", nullptr, RawVariable(1439, 1), LEAVE_ALONE,
     {"raw variable data, 1439 data bytes", "are not plausible attributes", "byte 1439 is not among them"}, {}},
    {"Raw1440", "usbc_byte", nullptr, RawVariable(1440, 0x00), WOULD_UPDATE, {"byte 1439 is 0x0"}, {{"\\USBC", 0}}},
    {"Raw1511", "usbc_byte", nullptr, RawVariable(1511, 0xFF), WOULD_UPDATE,
     {"because the file is exactly 1511 bytes", "byte 1439 is 0xFF"}, {{"\\USBC", 0xFF}}},
    {"Raw1512", "usbc_byte", nullptr, RawVariable(1512, 1), LEAVE_ALONE,
     {"raw variable data, 1512 data bytes", "EFI_BUFFER_TOO_SMALL"}, {}},
    {"Raw1511LookingLikeAttributes", "usbc_byte", nullptr,
     With<VARIABLE>(RawVariable(1511, 0x12), [](VARIABLE &V) { V.AttributeLikeStart = true; }), WOULD_UPDATE,
     {"because the file is exactly 1511 bytes", "byte 1439 is 0x12"}, {{"\\USBC", 0x12}}},
    {"RawForced", "usbc_byte", nullptr,
     With<VARIABLE>(RawVariable(1515, 1),
                    [](VARIABLE &V) {
                      V.AttributeLikeStart = true;
                      V.Flags = {"--raw"};
                    }),
     LEAVE_ALONE, {"because --raw was given", "1515 data bytes", "EFI_BUFFER_TOO_SMALL"}, {}},
    {"EfivarfsByName", "usbc_byte", nullptr,
     With<VARIABLE>(EfivarfsVariable(1511, 0x21, 0x1),
                    [](VARIABLE &V) { V.FileName = "Setup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"; }),
     WOULD_UPDATE,
     {"efivarfs file, attributes 0x00000001 (NV)", "because the file carries efivarfs's name for Setup",
      "caution:     these attributes are not those of a variable that efivarfs lists", "byte 1439 is 0x21"},
     {{"\\USBC", 0x21}}},
    {"EfivarfsForced", "usbc_byte", nullptr,
     With<VARIABLE>(EfivarfsVariable(1440, 0x10, 0xC3C2C1C0), [](VARIABLE &V) { V.Flags = {"--efivarfs"}; }),
     WOULD_UPDATE, {"because --efivarfs was given", "byte 1439 is 0x10"}, {{"\\USBC", 0x10}}},
    {"ThreeByteRawFile", "usbc_byte", nullptr, RawVariable(3, 0), LEAVE_ALONE,
     {"because the file is too short to start with attributes", "GetVariable delivers 3 bytes"}, {}},
    {"ZeroOpWithVariableTwo", "usbc_zero", nullptr, EfivarfsVariable(1511, 2), LEAVE_ALONE,
     {"byte 1439 is 0x2", "takes only 0 or 1", "unless given -oi"}, {}},

    // No value: the declaration is reported, the table left alone.
    {"NoValueGiven", "usbc_byte", nullptr, VARIABLE{}, LEAVE_ALONE,
     {"encoding BytePrefix (0x0A), value 0x22", "option:      no value given (--setup FILE or --value N)",
      "verdict:     would leave the table alone: no value given"},
     {}},
};

// clang-format on

// ctest lists each case by its name, not by its bytes.
void PrintTo(const PREFLIGHT_CASE &Case, std::ostream *Stream) { *Stream << Case.Name; }

class PreflightCase : public ::testing::TestWithParam<PREFLIGHT_CASE> {};

TEST_P(PreflightCase, ReportsAndWritesWhatTheDriverDoes) {
  const PREFLIGHT_CASE &Case = GetParam();
  const std::string Dir = WorkDir();
  std::vector<uint8_t> Input = Fixture(Case.Fixture);
  if (Case.Mutate != nullptr) {
    Input = Case.Mutate(Input);
  }
  const std::string TablePath = Dir + "/dsdt.aml";
  const std::string OutPath = Dir + "/patched.aml";
  WriteBytes(TablePath, Input);
  const std::vector<uint8_t> Table(Input.begin(), Input.begin() + TableLength(Input));

  std::vector<std::string> Args = {TablePath};
  std::vector<uint8_t> Stored; // the variable as the firmware would store it
  const VARIABLE &Variable = Case.Variable;
  if (Variable.Form == OptionValue) {
    Args.insert(Args.end(), {"--value", std::to_string(Variable.Option)});
    Stored = SetupData(SETUP_VARIABLE_SIZE, static_cast<uint8_t>(Variable.Option));
  } else if (Variable.Form != NoValue) {
    Stored = SetupData(Variable.DataSize, static_cast<uint8_t>(Variable.Option));
    if (Variable.AttributeLikeStart) {
      const uint8_t Attributes[4] = {0x07, 0, 0, 0};
      std::memcpy(Stored.data(), Attributes, 4);
    }
    const std::string SetupPath = Dir + "/" + Variable.FileName;
    WriteBytes(SetupPath, Variable.Form == EfivarfsFile ? Efivarfs(Variable.Attributes, Stored) : Stored);
    Args.insert(Args.end(), {"--setup", SetupPath});
    Args.insert(Args.end(), Variable.Flags.begin(), Variable.Flags.end());
  }
  if (Variable.Form != NoValue) {
    Args.insert(Args.end(), {"--write", OutPath});
  }

  PROCESS_RESULT Run = RunTool(Args, Dir);
  EXPECT_EQ(Run.ExitCode, Case.Exit) << Run.Stdout << Run.Stderr;
  EXPECT_EQ(Run.Stderr, "");
  for (const std::string &Part : Case.Report) {
    EXPECT_NE(Run.Stdout.find(Part), std::string::npos) << "missing: " << Part << "\nreport:\n" << Run.Stdout;
  }

  if (Variable.Form == NoValue) {
    EXPECT_FALSE(fs::exists(OutPath));
    // Without a value the driver's view is that of a Setup variable it cannot read.
    EXPECT_EQ(DriverResult(Table, nullptr), Table);
    return;
  }
  ASSERT_TRUE(fs::exists(OutPath)) << Run.Stdout;
  const std::vector<uint8_t> Written = fake::ReadFile(OutPath);
  EXPECT_EQ(Written, DriverResult(Table, &Stored)) << "the tool and the driver's handler disagree";
  if (Case.Exit == WOULD_UPDATE) {
    // Only the change is balanced: a table that summed to zero still does, one that did not stays off by as much.
    EXPECT_EQ(ByteSum(Written.data(), Written.size()), ByteSum(Table.data(), Table.size()))
        << "checksum not balanced";
    EXPECT_EQ(Written.size(), Table.size());
    for (const EXPECTED_VALUE &Expected : Case.Values) {
      EXPECT_TRUE(AcpiexecEvaluates(OutPath, Expected.Path, Expected.Value, Dir));
    }
  } else {
    EXPECT_EQ(Written, Table) << "a table left alone must be written unchanged";
  }
}

INSTANTIATE_TEST_SUITE_P(Preflight, PreflightCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PREFLIGHT_CASE> &Info) { return Info.param.Name; });

// ---------------------------------------------------------------- bad input

struct BAD_INPUT_CASE {
  const char *Name;
  std::vector<std::string> Args; ///< {table}, {setup}, {out} and {dir} are replaced
  std::string Message;           ///< part of the error on stderr
};

// clang-format off
const BAD_INPUT_CASE BAD_INPUTS[] = {
    {"NoArguments", {}, "no DSDT file given"},
    {"MissingTable", {"{dir}/absent.aml", "--value", "1"}, "cannot open {dir}/absent.aml: No such file"},
    {"TableIsADirectory", {"{dir}", "--value", "1", "--write", "{out}"}, "cannot read {dir}"},
    {"NotADsdt", {"{dir}/ssdt.aml", "--value", "1", "--write", "{out}"},
     "{dir}/ssdt.aml: not a DSDT: the signature is \"SSDT\""},
    {"ShorterThanHeader", {"{dir}/short.aml", "--value", "1", "--write", "{out}"},
     "{dir}/short.aml: truncated table: the file holds 20 bytes, fewer than the 36-byte ACPI table header"},
    {"LengthBelowHeader", {"{dir}/length20.aml", "--value", "1", "--write", "{out}"},
     "{dir}/length20.aml: truncated table: Length 20 is less than the 36-byte header"},
    {"FileShorterThanLength", {"{dir}/cut.aml", "--value", "1", "--write", "{out}"},
     "{dir}/cut.aml: truncated table: Length is 43 bytes but the file holds only 42"},
    {"MissingSetup", {"{table}", "--setup", "{dir}/absent.var", "--write", "{out}"}, "cannot open {dir}/absent.var"},
    {"ThreeByteEfivarfsFileByName", {"{table}", "--setup", "{dir}/" + EFIVARFS_NAME, "--write", "{out}"},
     "variable file too short: {dir}/" + EFIVARFS_NAME + " holds 3 bytes"},
    {"ThreeByteFileAsEfivarfs", {"{table}", "--setup", "{dir}/three.var", "--efivarfs", "--write", "{out}"},
     "variable file too short: {dir}/three.var holds 3 bytes, an efivarfs file starts with 4 bytes of attributes "
     "(--efivarfs was given)"},
    {"ValueTooLarge", {"{table}", "--value", "256", "--write", "{out}"}, "--value takes an option byte, 0 to 255"},
    {"ValueNotANumber", {"{table}", "--value", "on", "--write", "{out}"}, "--value takes an option byte"},
    {"ValueNegative", {"{table}", "--value", "-1", "--write", "{out}"}, "--value takes an option byte"},
    {"SetupAndValue", {"{table}", "--setup", "{dir}/three.var", "--value", "1", "--write", "{out}"},
     "--setup and --value exclude each other"},
    {"WriteWithoutValue", {"{table}", "--write", "{out}"}, "--write needs --setup or --value"},
    {"RawWithoutSetup", {"{table}", "--raw", "--value", "1"}, "--efivarfs and --raw need --setup"},
    {"UnknownOption", {"{table}", "--vaule", "1"}, "unknown option --vaule"},
    {"TwoTables", {"{table}", "{table}", "--value", "1"}, "more than one table given"},
    {"ValueMissing", {"{table}", "--value"}, "--value needs a value"},
    {"UnwritableOutput", {"{table}", "--value", "1", "--write", "{dir}/absent/patched.aml"},
     "cannot create {dir}/absent/patched.aml"},
};

// clang-format on

std::string Expand(std::string Text, const std::string &Dir) {
  const std::pair<std::string, std::string> Places[] = {
      {"{table}", Dir + "/dsdt.aml"}, {"{out}", Dir + "/patched.aml"}, {"{dir}", Dir}};
  for (const auto &Place : Places) {
    for (size_t At; (At = Text.find(Place.first)) != std::string::npos;) {
      Text.replace(At, Place.first.size(), Place.second);
    }
  }
  return Text;
}

void PrintTo(const BAD_INPUT_CASE &Case, std::ostream *Stream) { *Stream << Case.Name; }

class BadInput : public ::testing::TestWithParam<BAD_INPUT_CASE> {};

TEST_P(BadInput, FailsWithAMessageAndWritesNothing) {
  const BAD_INPUT_CASE &Case = GetParam();
  const std::string Dir = WorkDir();
  const std::vector<uint8_t> Good = Fixture("usbc_byte");
  WriteBytes(Dir + "/dsdt.aml", Good);
  std::vector<uint8_t> Ssdt = Good;
  std::memcpy(Ssdt.data(), "SSDT", 4);
  Rebalance(Ssdt);
  WriteBytes(Dir + "/ssdt.aml", Ssdt);
  WriteBytes(Dir + "/short.aml", std::vector<uint8_t>(Good.begin(), Good.begin() + 20));
  std::vector<uint8_t> Length20 = Good;
  SetLength(Length20, 20);
  WriteBytes(Dir + "/length20.aml", Length20);
  WriteBytes(Dir + "/cut.aml", std::vector<uint8_t>(Good.begin(), Good.end() - 1));
  WriteBytes(Dir + "/" + EFIVARFS_NAME, {0x07, 0x00, 0x00});
  WriteBytes(Dir + "/three.var", {0x07, 0x00, 0x00});

  std::vector<std::string> Args;
  for (const std::string &Arg : Case.Args) {
    Args.push_back(Expand(Arg, Dir));
  }
  PROCESS_RESULT Run = RunTool(Args, Dir);
  EXPECT_EQ(Run.ExitCode, BAD_INPUT) << Run.Stdout << Run.Stderr;
  EXPECT_NE(Run.Stderr.find("usbc-preflight: error: " + Expand(Case.Message, Dir)), std::string::npos) << Run.Stderr;
  EXPECT_EQ(Run.Stdout, "") << "nothing is reported on bad input";
  EXPECT_FALSE(fs::exists(Dir + "/patched.aml"));
}

INSTANTIATE_TEST_SUITE_P(Preflight, BadInput, ::testing::ValuesIn(BAD_INPUTS),
                         [](const ::testing::TestParamInfo<BAD_INPUT_CASE> &Info) { return Info.param.Name; });

// ---------------------------------------------------------------- the rest

TEST(PreflightHelp, DescribesTheCommandAndItsExitStatus) {
  const std::string Dir = WorkDir();
  PROCESS_RESULT Run = RunTool({"--help"}, Dir);
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(Run.Stdout.rfind("usage: usbc-preflight DSDT.aml", 0), 0u) << Run.Stdout;
  EXPECT_NE(Run.Stdout.find("Exit status: 0 the driver would update"), std::string::npos);
  EXPECT_NE(Run.Stdout.find("exactly 1511 bytes"), std::string::npos);
}

TEST(PreflightWrite, ReplacesAnExistingFileAndLeavesItsInputAlone) {
  const std::string Dir = WorkDir();
  const std::vector<uint8_t> Input = Fixture("usbc_qword");
  WriteBytes(Dir + "/dsdt.aml", Input);
  WriteBytes(Dir + "/patched.aml", std::vector<uint8_t>(4096, 0x55));
  PROCESS_RESULT Run = RunTool({Dir + "/dsdt.aml", "--value=0x7f", "--write=" + Dir + "/patched.aml"}, Dir);
  EXPECT_EQ(Run.ExitCode, WOULD_UPDATE) << Run.Stdout << Run.Stderr;
  const std::vector<uint8_t> Stored = SetupData(SETUP_VARIABLE_SIZE, 0x7F);
  EXPECT_EQ(fake::ReadFile(Dir + "/patched.aml"), DriverResult(Input, &Stored));
  EXPECT_EQ(fake::ReadFile(Dir + "/dsdt.aml"), Input);
  EXPECT_TRUE(AcpiexecEvaluates(Dir + "/patched.aml", "\\USBC", 0x7F, Dir));
}

TEST(PreflightValue, IsDecimalOrHexadecimal) {
  const std::string Dir = WorkDir();
  WriteBytes(Dir + "/dsdt.aml", Fixture("usbc_byte"));
  const std::pair<std::string, std::string> Values[] = {{"010", "USBC = 0xA;"},
                                                        {"0x0a", "USBC = 0xA;"},
                                                        {"0XFF", "USBC = 0xFF;"},
                                                        {"255", "USBC = 0xFF;"},
                                                        {"0", "USBC = 0x0;"}};
  for (const auto &[Text, Verdict] : Values) {
    PROCESS_RESULT Run = RunTool({Dir + "/dsdt.aml", "--value", Text}, Dir);
    EXPECT_EQ(Run.ExitCode, WOULD_UPDATE) << Text << "\n" << Run.Stderr;
    EXPECT_NE(Run.Stdout.find(Verdict), std::string::npos) << Text << "\n" << Run.Stdout;
  }
  for (const char *Text : {"+1", " 1", "0x", "1e2", "0x100", "99999999999999999999"}) {
    PROCESS_RESULT Run = RunTool({Dir + "/dsdt.aml", "--value", Text}, Dir);
    EXPECT_EQ(Run.ExitCode, BAD_INPUT) << Text << "\n" << Run.Stdout;
  }
}

// The acpiexec check itself must be able to fail: an unpatched fixture keeps
// its value, and a patched table whose checksum is off is refused.
TEST(PreflightAcpiexec, SeesTheOldValueAndABadChecksum) {
  const std::string Dir = WorkDir();
  std::vector<uint8_t> Table = Fixture("usbc_byte");
  WriteBytes(Dir + "/plain.aml", Table);
  EXPECT_TRUE(AcpiexecEvaluates(Dir + "/plain.aml", "\\USBC", 0x22, Dir));
  EXPECT_FALSE(AcpiexecEvaluates(Dir + "/plain.aml", "\\USBC", 0x23, Dir));
  Table[0x2A] = 0x23; // the operand, without rebalancing
  WriteBytes(Dir + "/unbalanced.aml", Table);
  EXPECT_FALSE(AcpiexecEvaluates(Dir + "/unbalanced.aml", "\\USBC", 0x23, Dir));
}

} // namespace
