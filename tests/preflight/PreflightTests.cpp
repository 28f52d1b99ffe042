// usbc-preflight, run as integrators run it, checked against the driver's own
// ReadyToBoot handler on the fake firmware and against acpiexec.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AmlNamespace.h"
#include "FakeFirmware.h"
#include "FixtureFacts.h"
#include "Guid/EventGroup.h"
#include "LittleEndian.h"
#include "ProcessRunner.h"
#include "SetupAcpiPatchDxe.h"
#include "SetupVariable.h"

namespace {

namespace fs = std::filesystem;

constexpr int WOULD_UPDATE = 0;
constexpr int LEAVE_ALONE = 1;
constexpr int BAD_INPUT = 2;

const std::string EFIVARFS_NAME = "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";

/// The ACPI table header in front of the AML code: the offsets of a fixture's
/// Expect-Result line count from its end, the tool's from the table's start.
constexpr size_t TABLE_HEADER = EFI_ACPI_AML_CODE_OFFSET;

// ---------------------------------------------------------------- inputs

std::vector<uint8_t> Fixture(const std::string &Stem) { return fake::ReadFile(facts::FixtureTable(Stem)); }

uint32_t TableLength(const std::vector<uint8_t> &Table) { return ReadLe32(Table.data(), 4); }

void SetLength(std::vector<uint8_t> &Table, uint32_t Length) { WriteLe32(Table.data(), 4, Length); }

void Rebalance(std::vector<uint8_t> &Table) { BalanceChecksum(Table.data(), TableLength(Table), 9); }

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
  WriteLe32(File.data(), 0, Attributes);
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

/// ACPICA's fault lines, as every layer that runs it reads them
/// (tests/corpus/acpica_problem_lines.txt): its "problem" pattern, searched
/// for in a line, and its "allowed" one, a whole line let through. A file that
/// does not read throws, which fails the test that asked.
struct ACPICA_LINES {
  std::regex Problem;
  std::regex Allowed;
};

const ACPICA_LINES &AcpicaLines() {
  static const ACPICA_LINES Lines = [] {
    const std::vector<uint8_t> Bytes = fake::ReadFile(ACPICA_PROBLEM_LINES);
    std::istringstream Stream(std::string(Bytes.begin(), Bytes.end()));
    std::map<std::string, std::string> Patterns;
    for (std::string Line; std::getline(Stream, Line);) {
      if (Line.empty() || Line[0] == '#') {
        continue;
      }
      const size_t Space = Line.find(' ');
      const std::string Key = Line.substr(0, Space);
      if ((Key != "problem" && Key != "allowed") || Space == std::string::npos || Patterns.count(Key) != 0) {
        throw std::runtime_error(std::string(ACPICA_PROBLEM_LINES) + ": \"" + Line +
                                 "\" is not the one problem or the one allowed pattern");
      }
      Patterns[Key] = Line.substr(Space + 1);
    }
    if (Patterns.size() != 2) {
      throw std::runtime_error(std::string(ACPICA_PROBLEM_LINES) + ": a problem and an allowed pattern needed");
    }
    return ACPICA_LINES{std::regex(Patterns["problem"]), std::regex(Patterns["allowed"])};
  }();
  return Lines;
}

/// The lines of ACPICA's output that report a fault. acpiexec prints none for
/// a sound fixture.
std::vector<std::string> AcpicaProblemLines(const std::string &Output) {
  const ACPICA_LINES &Patterns = AcpicaLines();
  std::vector<std::string> Lines;
  std::istringstream Stream(Output);
  for (std::string Line; std::getline(Stream, Line);) {
    if (std::regex_search(Line, Patterns.Problem) && !std::regex_match(Line, Patterns.Allowed)) {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

/// acpiexec's value of Path in the table, or a failure with what it printed.
::testing::AssertionResult AcpiexecEvaluates(const std::string &Aml, const std::string &Path, uint64_t Value,
                                             const std::string &Dir) {
  PROCESS_RESULT Run = RunProcess({ACPIEXEC, "-b", "evaluate " + Path, Aml}, Dir);
  std::string Output = Run.Stdout + Run.Stderr;
  char Expected[64];
  std::snprintf(Expected, sizeof(Expected), "[Integer] = %016llX", static_cast<unsigned long long>(Value));
  // acpiexec exits 0 even when it refuses the table: its output is the verdict,
  // and any error or warning line in it fails the check.
  const std::vector<std::string> Problems = AcpicaProblemLines(Output);
  if (!Problems.empty()) {
    ::testing::AssertionResult Failure = ::testing::AssertionFailure();
    Failure << "acpiexec printed " << Problems.size() << " error or warning line(s):\n";
    for (const std::string &Line : Problems) {
      Failure << "  " << Line << "\n";
    }
    return Failure << "output:\n" << Output;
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
  std::string Path;
  uint64_t Value;
};

struct PREFLIGHT_CASE {
  const char *Name;
  std::string Fixture;
  /// A shape no compiler emits, or nullptr; offsets from the fixture's Expect-Result line.
  std::vector<uint8_t> (*Mutate)(std::vector<uint8_t>, const facts::FIXTURE_EXPECT &);
  VARIABLE Variable;
  int Exit;
  std::vector<std::string> Report;    ///< lines or parts of lines the report must hold (see WithOffsets)
  std::vector<EXPECTED_VALUE> Values; ///< acpiexec's view of the written table, when Exit is 0
  std::string Error = "";             ///< why the case could not be built from its row
  facts::FIXTURE_EXPECT Expect = {};  ///< the fixture's Expect-Result line
};

/// A case of the case table, named by its row.
struct PREFLIGHT_ROW {
  const char *Name;
  const char *Row;
  VARIABLE Variable; ///< the form it is given in; size and option byte come from the row
  std::vector<std::string> Report;
  std::vector<EXPECTED_VALUE> Others; ///< other declarations acpiexec must still see, when the row updates
};

VARIABLE Value(unsigned Option) {
  VARIABLE Variable;
  Variable.Form = OptionValue;
  Variable.Option = Option;
  return Variable;
}

VARIABLE ValueForm() { return Value(0); }

VARIABLE EfivarfsVariable(uint32_t Attributes = 0x7) {
  VARIABLE Variable;
  Variable.Form = EfivarfsFile;
  Variable.Attributes = Attributes;
  return Variable;
}

VARIABLE RawVariable() {
  VARIABLE Variable;
  Variable.Form = RawFile;
  return Variable;
}

template <typename T> T With(T Variable, void (*Change)(T &)) {
  Change(Variable);
  return Variable;
}

std::vector<uint8_t> FlipOemByte(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &) {
  Table[16] ^= 0x20; // a letter of OemTableId: the checksum no longer holds
  return Table;
}
std::vector<uint8_t> CutWordOperand(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &) {
  return CutTo(Table, TableLength(Table) - 1);
}
std::vector<uint8_t> CutAfterName(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &Expect) {
  return CutTo(Table, static_cast<uint32_t>(TABLE_HEADER + Expect.Data));
}
std::vector<uint8_t> CutBeforeDeclaration(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &Expect) {
  return CutTo(Table, static_cast<uint32_t>(TABLE_HEADER + Expect.Opcode));
}
std::vector<uint8_t> HeaderOnly(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &) {
  return CutTo(Table, TABLE_HEADER);
}
/// In usbc_reference_first, the table offset of the MethodOp after Name (USBX, 0):
/// the header, then 08 'USBX' 00.
constexpr size_t USBX_METHOD_OP = TABLE_HEADER + 6;

/// The Method after Name (USBX, 0) gets a package length that runs past the table.
std::vector<uint8_t> MethodPastTheTable(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &) {
  Table[USBX_METHOD_OP + 1] = 0x3F;
  Rebalance(Table);
  return Table;
}
/// Name (Nxxx, Zero) objects in front of the code, one more than the walk's namespace index holds.
std::vector<uint8_t> MoreObjectsThanTheIndex(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &) {
  const char Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<uint8_t> Names;
  for (size_t Index = 0; Index <= AML_NAMESPACE_MAX_NODES; Index++) {
    const uint8_t Name[] = {0x08, 'N', static_cast<uint8_t>(Chars[Index / 1296 % 36]),
                            static_cast<uint8_t>(Chars[Index / 36 % 36]), static_cast<uint8_t>(Chars[Index % 36]), 0x00};
    Names.insert(Names.end(), std::begin(Name), std::end(Name));
  }
  Table.insert(Table.begin() + TABLE_HEADER, Names.begin(), Names.end());
  SetLength(Table, static_cast<uint32_t>(Table.size()));
  Rebalance(Table);
  return Table;
}
/// The table's revision made 1: its loader holds integers in 32 bits.
std::vector<uint8_t> RevisionOne(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &) {
  Table[offsetof(EFI_ACPI_SDT_HEADER, Revision)] = 1;
  Rebalance(Table);
  return Table;
}
std::vector<uint8_t> TrailingBytes(std::vector<uint8_t> Table, const facts::FIXTURE_EXPECT &) {
  Table.insert(Table.end(), 16, 0xAB);
  return Table;
}

// clang-format off
/// Cases of the case table: fixture, variable size, option byte and outcome
/// come from its row; the report and the form of the variable are this layer's.
const PREFLIGHT_ROW ROW_CASES[] = {
    // Every encoding the driver updates, and those it refuses.
    {"ZeroBecomesOne", "zero_opt1", ValueForm(),
     {"name form plain, encoding ZeroOp (0x00), value 0x0", "would update: writes 01 at offset {data}"}, {}},
    {"OneBecomesZero", "one_opt0", ValueForm(),
     {"encoding OneOp (0x01), value 0x1", "writes 00 at offset {data}"}, {}},
    {"ZeroRefusesTwo", "zero_opt2_refused", ValueForm(),
     {"a ZeroOp/OneOp constant takes only 0 or 1, and the option byte is 0x2",
      "hint:        iasl shrinks Name (USBC, 0x01) to OneOp and Name (USBC, 0x00) to ZeroOp unless given -oi"}, {}},
    {"OneRefusesTwo", "one_opt2_refused", ValueForm(), {"takes only 0 or 1", "unless given -oi"}, {}},
    {"OneKeptAsByteByOi", "one_kept_by_oi_opt2", ValueForm(),
     {"encoding BytePrefix (0x0A), value 0x1", "writes 02 at offset {operand}"}, {}},
    {"ZeroKeepsZero", "zero_opt0", ValueForm(), {"(the value it already holds)"}, {}},
    {"Byte", "byte_opt5A", ValueForm(),
     {"encoding BytePrefix (0x0A), value 0x22", "writes 5A at offset {operand}, USBC = 0x5A"}, {}},
    {"ByteStaysByteForAnyValue", "byte_one_optFF", ValueForm(), {"writes FF at offset {operand}"}, {}},
    {"WordClearsHighByte", "word_opt5", ValueForm(),
     {"WordPrefix (0x0B), value 0x1234", "writes 05 00 at offset {operand}"}, {}},
    {"DWord", "dword_optA5", ValueForm(), {"value 0x12345678", "writes A5 00 00 00"}, {}},
    {"QWord", "qword_opt80", ValueForm(),
     {"value 0x123456789ABCDEF0", "writes 80 00 00 00 00 00 00 00"}, {}},
    {"OnesRefused", "ones_opt1_refused", ValueForm(),
     {"encoding OnesOp (0xFF), not an integer constant",
      "would leave the table alone: USBC's data object is OnesOp (0xFF)"}, {}},
    {"StringRefused", "string_opt1_refused", ValueForm(), {"StringPrefix (0x0D), not an integer"}, {}},
    {"PackageRefused", "package_opt1_refused", ValueForm(), {"encoding Package (0x12), not an integer"}, {}},

    // Name forms, places and misses.
    {"RootPrefix", "root_opt3", ValueForm(),
     {"declared at offset {opcode} (NameOp), name form \\ root", "writes 03 at offset {operand}"}, {}},
    {"ParentPrefix", "parent_opt3", ValueForm(), {"name form ^ parent"}, {}},
    {"InsideDevice", "device_opt1", ValueForm(),
     {"USBC:        \\_SB.PCI0.XHC.USBC, declared at offset {opcode}",
      "elsewhere:   offset {usbc:2}: in the body of method \\_SB.PCI0.XHC._STA"}, {}},
    {"FirstOfTwoScopes", "two_scopes_opt7", ValueForm(),
     {"\\_SB.USBC, declared at offset {opcode}", "value 0x11",
      "object:      \\USBC, a Name at offset 0x31: not the declaration the driver writes"}, {{"\\USBC", 0x22}}},
    {"ReferenceBeforeDeclaration", "reference_first_opt9", ValueForm(),
     {"\\USBC, declared at offset {opcode}", "offset {usbc:1}: in the body of method \\MAIN"}, {}},
    {"NoDeclaration", "none_opt1_refused", ValueForm(),
     {"not declared: the name USBC does not occur in the table",
      "would leave the table alone: no declaration of USBC that the driver accepts"}, {}},
    {"DualPath", "dual_path_opt1_refused", ValueForm(),
     {"no Name declaration of USBC that the driver accepts",
      "object:      \\_SB.USBC, a Name at offset 0x2B: not the declaration the driver writes"}, {}},
    {"MultiPath", "multi_path_opt1_refused", ValueForm(),
     {"object:      \\_SB.PCI0.USBC, a Name at offset 0x3C: not the declaration the driver writes"}, {}},
    {"TwoCarets", "double_parent_opt1_refused", ValueForm(),
     {"object:      \\USBC, a Name at offset 0x3C: not the declaration the driver writes"}, {}},
    {"PkgLengthTrap", "pkglength_trap_opt1", ValueForm(),
     {"\\USBC, declared at offset {opcode} (NameOp), name form plain, encoding BytePrefix (0x0A), value 0x5",
      "offset {usbc:1}: in the body of method \\USBS"}, {}},
    {"ExternalOnly", "external_only_opt1_refused", ValueForm(),
     {"offset 0x29: in the module-level If at offset 0x24, whose body the loader does not run: its predicate is a "
      "constant that fails",
      "offset {usbc:2}: in the body of method \\MAIN"}, {}},
    {"DeviceNamedUsbc", "device_object_opt1_refused", ValueForm(),
     {"object:      \\USBC, a Device at offset 0x24", "no Name declaration of USBC that the driver accepts"}, {}},
    {"FieldElementNamedUsbc", "field_element_opt0", ValueForm(),
     {"\\_SB.USBC, declared at offset {opcode}", "object:      \\USBC, a Field unit at offset 0x3C"}, {}},
    {"MethodNamedUsbc", "method_named_opt0_refused", ValueForm(),
     {"object:      \\USBC, a Method at offset 0x24", "no declaration of USBC that the driver accepts"}, {}},
    {"StringHoldsUsbc", "in_string_opt7", ValueForm(),
     {"\\USBC, declared at offset {opcode}", "offset {usbc:1}: in the data of Name \\PORT"}, {}},
    {"NameInMethodBody", "method_body_name_opt1_refused", ValueForm(),
     {"offset {usbc:1}: in the body of method \\MAIN", "no declaration of USBC that the driver accepts"}, {}},

    // Names resolved as the loader resolves them, and what it does to the object at load.
    {"ScopeFoundUpward", "scope_upward_opt2A", ValueForm(),
     {"USBC:        \\_SB.PCI0.USBC, declared at offset {opcode}"}, {}},
    {"StoredIntoAtLoad", "store_at_load_opt2A", ValueForm(),
     {"load:        offset {usbc:3}: namespace-level code stores into \\_SB.USBC (the target of Store): the "
      "loader overwrites the option each time it loads the table",
      "load:        offset {usbc:4}: namespace-level code stores into \\_SB.USBC (the target of Increment)",
      "load:        offset {usbc:5}: namespace-level code stores into \\_SB.USBC (the target of Store) inside the "
      "module-level If at offset 0x4D: the loader overwrites the option if it runs that body",
      "reads:       in \\_SB, where the declaration stands, namespace-level code at offset {usbc:2}, {usbc:3}, {usbc:4} "
      "and {usbc:5} names USBC as \\_SB.USBC, the object the driver writes",
      "elsewhere:   offset {usbc:2}: a reference to \\_SB.USBC at namespace level", "writes 2A at offset {operand}"},
     {}},
    {"ScopeOnlyIfTheIfIsTaken", "scope_if_taken_opt2A", ValueForm(),
     {"USBC:        \\_SB.HS09.USBC, declared at offset {opcode}",
      "load:        \\_SB.HS09 is created only by a Device inside the module-level If at offset 0x2A: it "
      "exists only if that block runs its body; the declaration in it exists, and the update takes effect, only if "
      "\\_SB.HS09 does"}, {}},
    {"NearerMultiSegmentName", "nearer_path_opt2A", ValueForm(),
     {"USBC:        \\_SB.PCI0.USBC, declared at offset {opcode} (NameOp), name form ^ parent",
      "object:      \\_SB.PCI0.XHC.USBC, a Name at offset 0x5D: not the declaration the driver writes",
      "reads:       in \\_SB.PCI0.XHC, where the declaration stands, method \\_SB.PCI0.XHC.GETU reads USBC as "
      "\\_SB.PCI0.XHC.USBC, a Name, not the object the driver writes: the option does not reach it"},
     {{"\\_SB.PCI0.XHC.GETU", 0x7}}},
    {"NearerNameInModuleLevelIf", "nearer_in_if_opt2A", ValueForm(),
     {"object:      \\_SB.PCI0.XHC.USBC, a Name at offset 0x7A, only if the module-level If at offset "
      "0x63 runs its body",
      "reads:       in \\_SB.PCI0.XHC, where the declaration stands, method \\_SB.PCI0.XHC.GETU reads USBC as "
      "\\_SB.PCI0.USBC, the object the driver writes\n"
      "             if the module-level If at offset 0x63 runs its body, it gets \\_SB.PCI0.XHC.USBC instead, "
      "a Name, not the object the driver writes: the option does not reach it"},
     {{"\\_SB.PCI0.XHC.GETU", 0x7}}},
    {"NearerFieldUnit", "nearer_field_opt2A", ValueForm(),
     {"USBC:        \\USBC, declared at offset {opcode} (NameOp), name form \\ root",
      "object:      \\_SB.XHC.USBC, a Field unit at offset 0x5B",
      "reads:       in \\_SB.XHC, where the declaration stands, method \\_SB.XHC.GETU reads USBC as \\_SB.XHC.USBC, a "
      "Field unit, not the object the driver writes"},
     {{"\\_SB.XHC.GETU", 0x0}}},
    {"TwoCaretsBeside", "double_parent_too_opt2A", ValueForm(),
     {"USBC:        \\_SB.PCI0.XHC.USBC, declared at offset {opcode}",
      "object:      \\_SB.USBC, a Name at offset 0x50: not the declaration the driver writes"},
     {{"\\_SB.USBC", 0x3}}},

    {"ReadsFromOtherScopes", "read_elsewhere_opt2A", ValueForm(),
     {"reads:       in \\_SB.PCI0.LPCB.EC0, methods \\_SB.PCI0.LPCB.EC0.GETU and \\_SB.PCI0.LPCB.EC0.SETU read USBC as "
      "\\_SB.PCI0.LPCB.EC0.USBC, a Field unit, not the object the driver writes: the option does not reach it"},
     {{"\\_SB.PCI0.XHC.USBC", 0x5}, {"\\_SB.PCI0.LPCB.EC0.GETU", 0x0}, {"\\_SB.SBUC", 0x2A}}},

    // What the variable delivers: efivarfs and raw files of the sizes that matter.
    {"Efivarfs1439", "setup_1439_bytes", EfivarfsVariable(),
     {"efivarfs file, attributes 0x00000007 (NV|BS|RT), 1439 data bytes", "read as efivarfs because",
      "not delivered: GetVariable delivers 1439 bytes, byte 1439 is not among them"}, {}},
    {"Efivarfs1440", "setup_1440_bytes", EfivarfsVariable(),
     {"1440 data bytes", "GetVariable delivers 1440 bytes; byte 1439 is 0x44"}, {}},
    {"Efivarfs1511", "byte_opt44", EfivarfsVariable(),
     {"read as efivarfs because its first four bytes 0x00000007 are plausible attributes, and its size 1515 = 4 + "
      "1511",
      "byte 1439 is 0x44"}, {}},
    {"Efivarfs1512", "setup_1512_bytes", EfivarfsVariable(),
     {"1512 data bytes", "would leave the table alone: a stored variable of 1512 bytes is above the driver's 1511-byte "
      "buffer: GetVariable returns EFI_BUFFER_TOO_SMALL, the firmware delivers nothing"}, {}},
    {"Raw1439", "setup_1439_bytes", RawVariable(),
     {"raw variable data, 1439 data bytes", "are not plausible attributes", "byte 1439 is not among them"}, {}},
    {"Raw1440", "setup_1440_bytes_opt0", RawVariable(), {"byte 1439 is 0x0"}, {}},
    {"Raw1511", "byte_optFF", RawVariable(),
     {"because the file is exactly 1511 bytes", "byte 1439 is 0xFF"}, {}},
    {"Raw1512", "setup_1512_bytes", RawVariable(),
     {"raw variable data, 1512 data bytes", "EFI_BUFFER_TOO_SMALL"}, {}},
    {"Raw1511LookingLikeAttributes", "byte_opt12", With<VARIABLE>(RawVariable(), [](VARIABLE &V) { V.AttributeLikeStart = true; }),
     {"because the file is exactly 1511 bytes", "byte 1439 is 0x12"}, {}},
    {"RawForced", "setup_1515_bytes", With<VARIABLE>(RawVariable(),
                    [](VARIABLE &V) {
                      V.AttributeLikeStart = true;
                      V.Flags = {"--raw"};
                    }), {"because --raw was given", "1515 data bytes", "EFI_BUFFER_TOO_SMALL"}, {}},
    {"EfivarfsByName", "byte_opt21", With<VARIABLE>(EfivarfsVariable(0x1),
                    [](VARIABLE &V) { V.FileName = "Setup-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"; }),
     {"efivarfs file, attributes 0x00000001 (NV)", "because the file carries efivarfs's name for Setup",
      "caution:     these attributes are not those of a variable that efivarfs lists", "byte 1439 is 0x21"}, {}},
    {"EfivarfsForced", "setup_1440_bytes_opt10", With<VARIABLE>(EfivarfsVariable(0xC3C2C1C0), [](VARIABLE &V) { V.Flags = {"--efivarfs"}; }), {"because --efivarfs was given", "byte 1439 is 0x10"}, {}},
    {"ThreeByteRawFile", "setup_3_bytes", RawVariable(),
     {"because the file is too short to start with attributes", "GetVariable delivers 3 bytes"}, {}},
    {"ZeroOpWithVariableTwo", "zero_opt2_refused", EfivarfsVariable(),
     {"byte 1439 is 0x2", "takes only 0 or 1", "unless given -oi"}, {}},
};

/// Hand-made shapes of a fixture, and a run without a value.
const PREFLIGHT_CASE SHAPE_CASES[] = {
    // Code that does not decode, and a declaration cut away.
    {"Undecodable", "usbc_reference_first", MethodPastTheTable, Value(1), LEAVE_ALONE,
     // The walk reports the package length that does not fit.
     {"USBC:        the code does not decode: the driver's walk loses step at offset 0x2B",
      "offset {usbc:1}: in code the walk could not decode", "offset {name}: in code the walk could not decode",
      "would leave the table alone: the driver's walk cannot decode the code"},
     {}},
    {"OnlyReferenced", "usbc_reference_first", CutBeforeDeclaration, Value(1), LEAVE_ALONE,
     {"no Name declaration of USBC that the driver accepts", "offset {usbc:1}: in the body of method \\MAIN"}, {}},

    // Shapes at the edges of the table.
    {"OperandCutOff", "usbc_word", CutWordOperand, Value(1), LEAVE_ALONE,
     {"WordPrefix (0x0B), cut off by the end of the table", "the declaration is cut off by the end of the table"},
     {}},
    {"TableEndsAfterName", "usbc_byte", CutAfterName, Value(1), LEAVE_ALONE,
     {"encoding none: the table ends right after the name"}, {}},
    {"MoreObjectsThanTheIndex", "usbc_byte", MoreObjectsThanTheIndex, Value(1), LEAVE_ALONE,
     {"USBC:        the code creates more objects than the driver's namespace index holds (16384)",
      "would leave the table alone: the code creates more objects than the driver's namespace index holds"},
     {}},
    {"EmptyBody", "usbc_byte", HeaderOnly, Value(1), LEAVE_ALONE, {"DSDT, Length 36 (0x24)", "does not occur"}, {}},
    {"BadChecksumStaysOffBySame", "usbc_byte", FlipOemByte, Value(4), WOULD_UPDATE,
     {"checksum 0xE8 invalid (the table does not sum to zero)",
      "checksum 0xE8 -> 0x06 (balanced by the change only: the table still does not sum to zero)"}, {}},
    {"BytesAfterTableIgnored", "usbc_byte", TrailingBytes, Value(4), WOULD_UPDATE,
     {"16 bytes after the table are ignored"}, {{"\\USBC", 4}}},

    // A QWord in a revision-1 table: acpiexec reads its low 32 bits (PreflightRevisionOne below); after the
    // write, the whole option and no warning line.
    {"QWordInRevisionOneTable", "usbc_qword", RevisionOne, Value(0x80), WOULD_UPDATE,
     {"revision 1, OEM ID \"OEMID \", OEM table ID \"FIXTURE\"",
      "             revision 1: the loader holds integers in 32 bits",
      "value 0x123456789ABCDEF0; the loader reads 0x9ABCDEF0 (the low 32 bits) and warns",
      "             the write clears the upper four bytes of the QWord, so the loader of this revision-1 table reads "
      "0x80 whole, without a truncation warning"},
     {{"\\USBC", 0x80}}},

    // A module-level If that names the declaration's path first: the driver writes a Name that the loader
    // passes over when it runs the If (acpiexec then prints AE_ALREADY_EXISTS, the fixture's point, so it
    // is not asked here: the fixture's Expect line says what it reads).
    {"NameAfterIfOfItsPath", "usbc_resolve_name_after_if_name", nullptr, Value(0x2A), WOULD_UPDATE,
     {"USBC:        \\USBC, declared at offset {opcode}",
      "load:        offset 0x37: if the module-level If at offset 0x2C runs its body, a Name at "
      "offset 0x37 creates \\USBC first: the loader passes over the declaration the driver writes, and the update takes no "
      "effect"},
     {}},

    // The real shape of a scope that only a module-level If creates, whose predicate names what nothing
    // creates: the loader skips the If, then the Scope (acpiexec says so, with error lines: not asked here).
    {"ScopeOfAnIfTheLoaderSkips", "preflight/usbc_scope_if_unresolved", nullptr, Value(0x2A), WOULD_UPDATE,
     {"USBC:        \\_SB.HS09.USBC, declared at offset {opcode}",
      "load:        \\_SB.HS09 is created by no object of the table before it: the loader skips the Scope; the "
      "declaration in it exists, and the update takes effect, only if \\_SB.HS09 does"},
     {}},

    // No value: the declaration is reported, the table left alone.
    {"NoValueGiven", "usbc_byte", nullptr, VARIABLE{}, LEAVE_ALONE,
     {"encoding BytePrefix (0x0A), value 0x22", "option:      no value given (--setup FILE or --value N)",
      "verdict:     would leave the table alone: no value given"},
     {}},
};

// clang-format on

/// Text of the report with offsets in the table filled in, as the tool prints
/// them: from the fixture's Expect-Result line {opcode} the declaration's
/// NameOp, {name} the name after it, {data} its data object, {operand} the
/// operand behind a data prefix; from its compiled bytes {usbc:K} where the
/// K-th occurrence of the four characters USBC stands (1 is the first). Error
/// says why one cannot be filled in.
std::string WithOffsets(std::string Text, const facts::FIXTURE_EXPECT &Expect, const std::vector<uint8_t> &Table,
                        std::string *Error) {
  std::vector<size_t> Occurrences;
  const char USBC[] = {'U', 'S', 'B', 'C'};
  for (auto At = Table.begin(); (At = std::search(At, Table.end(), std::begin(USBC), std::end(USBC))) != Table.end();
       ++At) {
    Occurrences.push_back(static_cast<size_t>(At - Table.begin()));
  }
  for (std::smatch Match; std::regex_search(Text, Match, std::regex(R"(\{usbc:([0-9]+)\})"));) {
    const size_t K = std::stoul(Match[1].str());
    if (K == 0 || K > Occurrences.size()) {
      *Error = Expect.Stem + ": \"" + Text + "\" names occurrence " + Match[1].str() + " of USBC; the table holds " +
               std::to_string(Occurrences.size());
      return Text;
    }
    char Hex[24];
    std::snprintf(Hex, sizeof(Hex), "0x%zX", Occurrences[K - 1]);
    Text.replace(static_cast<size_t>(Match.position(0)), static_cast<size_t>(Match.length(0)), Hex);
  }
  const std::pair<std::string, size_t> Places[] = {{"{opcode}", Expect.Opcode},
                                                   {"{name}", Expect.Opcode + 1},
                                                   {"{data}", Expect.Data},
                                                   {"{operand}", Expect.Data + 1}};
  for (const auto &[Place, Offset] : Places) {
    for (size_t At; (At = Text.find(Place)) != std::string::npos;) {
      if (!Expect.Error.empty() || Expect.Result != facts::WALK_RESULT::Found) {
        *Error = Expect.Stem + ": \"" + Text + "\" needs " + Place + " of a found Expect-Result line" +
                 (Expect.Error.empty() ? "" : ": " + Expect.Error);
        return Text;
      }
      char Hex[24];
      std::snprintf(Hex, sizeof(Hex), "0x%zX", TABLE_HEADER + Offset);
      Text.replace(At, Place.size(), Hex);
    }
  }
  if (Text.find('{') != std::string::npos) {
    *Error = Expect.Stem + ": \"" + Text + "\" holds a place for an offset that no Expect-Result key gives";
  }
  return Text;
}

/// The case with its fixture's Expect-Result line read and its report's offsets filled in.
PREFLIGHT_CASE WithExpect(PREFLIGHT_CASE Case) {
  if (!Case.Error.empty()) {
    return Case;
  }
  Case.Expect = facts::ReadFixtureExpect(facts::FixtureSource(Case.Fixture), Case.Fixture);
  std::vector<uint8_t> Table;
  try {
    Table = Fixture(Case.Fixture);
  } catch (const std::exception &Failure) {
    Case.Error = Failure.what();
    return Case;
  }
  for (std::string &Part : Case.Report) {
    Part = WithOffsets(Part, Case.Expect, Table, &Case.Error);
  }
  return Case;
}

/// The row's case as this layer runs it; Error says why it cannot run.
PREFLIGHT_CASE FromRow(const PREFLIGHT_ROW &Spec) {
  PREFLIGHT_CASE Case{Spec.Name, "", nullptr, Spec.Variable, LEAVE_ALONE, Spec.Report, {}, ""};
  const facts::USBC_CASE Row = facts::FindUsbcCase(Spec.Row);
  if (!Row.Error.empty()) {
    Case.Error = Row.Error;
    return Case;
  }
  if (!facts::RunsIn(Row, "preflight")) {
    Case.Error = std::string("row ") + Spec.Row + " is not marked for the preflight layer";
    return Case;
  }
  if (Row.Setup != facts::USBC_CASE::Delivered ||
      (Spec.Variable.Form == OptionValue && Row.SetupSize != SETUP_VARIABLE_SIZE)) {
    Case.Error = std::string("row ") + Spec.Row + ": --value stands for a whole 1511-byte variable; a file for a size";
    return Case;
  }
  Case.Fixture = Row.Fixture;
  Case.Variable.DataSize = Row.SetupSize;
  Case.Variable.Option = static_cast<unsigned>(Row.Value);
  if (Row.After == facts::USBC_CASE::Updated) {
    const facts::FIXTURE_EXPECT Expect = facts::ReadFixtureExpect(facts::FixtureSource(Row.Fixture), Row.Fixture);
    if (!Expect.Error.empty()) {
      Case.Error = Expect.Error;
      return Case;
    }
    Case.Exit = WOULD_UPDATE;
    Case.Values.push_back({Expect.Path, Row.AfterValue});
    Case.Values.insert(Case.Values.end(), Spec.Others.begin(), Spec.Others.end());
  }
  return Case;
}

/// The case of a row that no report case above names: --value, and what the
/// driver and acpiexec make of the written table; the report only for its verdict.
PREFLIGHT_ROW PlainRow(const facts::USBC_CASE &Row) {
  static std::deque<std::string> Names; // the case names outlive the cases; a deque never moves them
  Names.push_back(Row.Name);
  return {Names.back().c_str(), Names.back().c_str(), ValueForm(), {}, {}};
}

std::vector<PREFLIGHT_CASE> AllCases() {
  std::vector<PREFLIGHT_CASE> Cases;
  for (const PREFLIGHT_ROW &Spec : ROW_CASES) {
    Cases.push_back(WithExpect(FromRow(Spec)));
  }
  for (const facts::USBC_CASE &Row : facts::ReadUsbcCases("preflight")) {
    const bool Named = std::any_of(std::begin(ROW_CASES), std::end(ROW_CASES),
                                   [&](const PREFLIGHT_ROW &Spec) { return Row.Name == Spec.Row; });
    if (!Named) {
      PREFLIGHT_CASE Case = WithExpect(FromRow(PlainRow(Row)));
      Case.Report.push_back(Case.Exit == WOULD_UPDATE ? "verdict:     would update" : "verdict:     would leave");
      Cases.push_back(Case);
    }
  }
  for (const PREFLIGHT_CASE &Case : SHAPE_CASES) {
    Cases.push_back(WithExpect(Case));
  }
  return Cases;
}

// ctest lists each case by its name, not by its bytes.
void PrintTo(const PREFLIGHT_CASE &Case, std::ostream *Stream) { *Stream << Case.Name; }

class PreflightCase : public ::testing::TestWithParam<PREFLIGHT_CASE> {};

TEST_P(PreflightCase, ReportsAndWritesWhatTheDriverDoes) {
  const PREFLIGHT_CASE &Case = GetParam();
  ASSERT_EQ(Case.Error, "");
  const std::string Dir = WorkDir();
  std::vector<uint8_t> Input = Fixture(Case.Fixture);
  if (Case.Mutate != nullptr) {
    ASSERT_EQ(Case.Expect.Error, "");
    Input = Case.Mutate(Input, Case.Expect);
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
    // The path the report gives the declaration is the one acpiexec evaluates.
    if (Case.Expect.Error.empty() && Case.Expect.Result == facts::WALK_RESULT::Found) {
      EXPECT_NE(Run.Stdout.find("USBC:        " + Case.Expect.Path + ", declared at"), std::string::npos)
          << Case.Expect.Path << "\n" << Run.Stdout;
    }
    for (const EXPECTED_VALUE &Expected : Case.Values) {
      EXPECT_TRUE(AcpiexecEvaluates(OutPath, Expected.Path, Expected.Value, Dir));
    }
  } else {
    EXPECT_EQ(Written, Table) << "a table left alone must be written unchanged";
  }
}

INSTANTIATE_TEST_SUITE_P(Preflight, PreflightCase, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<PREFLIGHT_CASE> &Info) { return Info.param.Name; });

// The layer runs every row of the case table marked for it: through a report
// case above, or as a plain --value run of its own.
TEST(PreflightCaseTable, EveryRowMarkedForThisLayerRuns) {
  const std::vector<PREFLIGHT_CASE> Cases = AllCases();
  for (const facts::USBC_CASE &Row : facts::ReadUsbcCases("preflight")) {
    EXPECT_EQ(Row.Error, "");
    const bool Named = std::any_of(std::begin(ROW_CASES), std::end(ROW_CASES),
                                   [&](const PREFLIGHT_ROW &Spec) { return Row.Name == Spec.Row; });
    const bool Plain = std::any_of(Cases.begin(), Cases.end(),
                                   [&](const PREFLIGHT_CASE &Case) { return Row.Name == Case.Name; });
    EXPECT_NE(Named, Plain) << "row " << Row.Name << " runs " << (Named ? "twice" : "in no case");
  }
}

// Every pre-flight fixture's Expect-Result line reads, and the walk finds what it says.
class PreflightFixtureExpect : public ::testing::TestWithParam<facts::FIXTURE_EXPECT> {};

TEST_P(PreflightFixtureExpect, TheWalkFindsWhatTheExpectLineSays) {
  EXPECT_TRUE(facts::WalkAgreesWithExpect(GetParam(), Fixture(GetParam().Stem)));
}

INSTANTIATE_TEST_SUITE_P(Iasl, PreflightFixtureExpect,
                         ::testing::ValuesIn(facts::ReadFixtureDir(PREFLIGHT_FIXTURE_SOURCE_DIR, "preflight/")),
                         [](const ::testing::TestParamInfo<facts::FIXTURE_EXPECT> &Info) {
                           return Info.param.Stem.substr(Info.param.Stem.find('/') + 1);
                         });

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
// its value, a patched table whose checksum is off is refused, and a table
// that loads with an error line fails even where the value is right.
TEST(PreflightAcpiexec, SeesTheOldValueABadChecksumAndLoadErrors) {
  const std::string Dir = WorkDir();
  std::vector<uint8_t> Table = Fixture("usbc_byte");
  WriteBytes(Dir + "/plain.aml", Table);
  EXPECT_TRUE(AcpiexecEvaluates(Dir + "/plain.aml", "\\USBC", 0x22, Dir));
  EXPECT_FALSE(AcpiexecEvaluates(Dir + "/plain.aml", "\\USBC", 0x23, Dir));
  const facts::FIXTURE_EXPECT Byte = facts::ReadFixtureExpect(facts::FixtureSource("usbc_byte"), "usbc_byte");
  ASSERT_EQ(Byte.Error, "");
  Table[TABLE_HEADER + Byte.Data + 1] = 0x23; // the operand behind BytePrefix, without rebalancing
  WriteBytes(Dir + "/unbalanced.aml", Table);
  EXPECT_FALSE(AcpiexecEvaluates(Dir + "/unbalanced.aml", "\\USBC", 0x23, Dir));
  // A module-level If on \OSYS, which the table never declares: acpiexec
  // prints "Could not resolve symbol" while loading, then gives \_SB.USBC.
  WriteBytes(Dir + "/unresolved.aml", Fixture("usbc_name_in_if_then_name"));
  EXPECT_FALSE(AcpiexecEvaluates(Dir + "/unresolved.aml", "\\_SB.USBC", 0x07, Dir));
  EXPECT_FALSE(AcpiexecEvaluates(Dir + "/plain.aml", "\\NONE", 0, Dir)) << "an evaluation that fails";
}

// ---------------------------------------------------------------- --json

/// The fixture, reshaped by Mutate if given (none needs its Expect line),
/// written to Dir/dsdt.aml; returns that path.
std::string WriteCaseTable(const std::string &Stem,
                           std::vector<uint8_t> (*Mutate)(std::vector<uint8_t>, const facts::FIXTURE_EXPECT &),
                           const std::string &Dir) {
  std::vector<uint8_t> Table = Fixture(Stem);
  if (Mutate != nullptr) {
    Table = Mutate(Table, {});
  }
  WriteBytes(Dir + "/dsdt.aml", Table);
  return Dir + "/dsdt.aml";
}

struct JSON_CASE {
  const char *Name;
  std::string Fixture;
  std::vector<uint8_t> (*Mutate)(std::vector<uint8_t>, const facts::FIXTURE_EXPECT &);
  std::vector<std::pair<std::string, nlohmann::json>> Facts; ///< JSON pointer, value
};

// clang-format off
const JSON_CASE JSON_CASES[] = {
    {"ReadsFromOtherScopes", "preflight/usbc_read_elsewhere", nullptr,
     {{"/declaration/path", "\\USBC"},
      {"/objects/1/path", "\\_SB.PCI0.LPCB.EC0.USBC"}, {"/objects/1/kind", "a Field unit"},
      {"/reads/0/scope", "\\_SB.PCI0.XHC"}, {"/reads/0/object", "\\_SB.PCI0.XHC.USBC"},
      {"/reads/0/is_declaration", false},
      {"/reads/1/readers", {"\\_SB.PCI0.LPCB.EC0.GETU", "\\_SB.PCI0.LPCB.EC0.SETU"}},
      {"/reads/1/object", "\\_SB.PCI0.LPCB.EC0.USBC"},
      {"/reads/2/in", "namespace-level code"}, {"/reads/2/object", "\\USBC"}, {"/reads/2/is_declaration", true},
      {"/reads/3/readers", {"\\_SB.PCI0.PCIU"}}, {"/reads/3/object", nullptr},
      {"/driver/updates", true}, {"/driver/write/bytes", {0x2A}}}},
    {"QWordInRevisionOneTable", "usbc_qword", RevisionOne,
     {{"/table/revision", 1}, {"/table/integer_bits", 32}, {"/table/oem_id", "OEMID "},
      {"/declaration/value", 0x123456789ABCDEF0ull}, {"/declaration/loader_value", 0x9ABCDEF0u},
      {"/declaration/truncated", true}, {"/driver/write/bytes", {0x2A, 0, 0, 0, 0, 0, 0, 0}}}},
    {"QWordInRevisionTwoTable", "usbc_qword", nullptr,
     {{"/table/revision", 2}, {"/table/integer_bits", 64}, {"/declaration/loader_value", 0x123456789ABCDEF0ull},
      {"/declaration/truncated", false}, {"/warnings", nlohmann::json::array()}}},
    {"DeclarationInADevice", "usbc_device", nullptr,
     {{"/table/oem_table_id", "FIXTURE"}, {"/declaration/path", "\\_SB.PCI0.XHC.USBC"},
      {"/reads/0/readers", {"\\_SB.PCI0.XHC._STA"}}, {"/reads/0/is_declaration", true},
      {"/option/value", 0x2A}}},
    {"StoredIntoAtLoad", "preflight/usbc_store_at_load", nullptr,
     {{"/load/0/text", "namespace-level code stores into \\_SB.USBC (the target of Store): the loader overwrites "
                       "the option each time it loads the table"},
      {"/warnings/0", "namespace-level code stores into \\_SB.USBC (the target of Store): the loader overwrites "
                      "the option each time it loads the table"}}},
};
// clang-format on

void PrintTo(const JSON_CASE &Case, std::ostream *Stream) { *Stream << Case.Name; }

class PreflightJson : public ::testing::TestWithParam<JSON_CASE> {};

// The facts of --json, and the same facts in the text report.
TEST_P(PreflightJson, GivesTheFactsOfTheReport) {
  const JSON_CASE &Case = GetParam();
  const std::string Dir = WorkDir();
  const std::string Path = WriteCaseTable(Case.Fixture, Case.Mutate, Dir);
  PROCESS_RESULT Json = RunTool({Path, "--value", "0x2A", "--json"}, Dir);
  PROCESS_RESULT Text = RunTool({Path, "--value", "0x2A"}, Dir);
  EXPECT_EQ(Json.ExitCode, Text.ExitCode);
  EXPECT_EQ(Json.Stderr, "");
  const nlohmann::json Report = nlohmann::json::parse(Json.Stdout);
  for (const auto &[Pointer, Value] : Case.Facts) {
    const nlohmann::json::json_pointer At(Pointer);
    ASSERT_TRUE(Report.contains(At)) << Pointer << "\n" << Report.dump(2);
    EXPECT_EQ(Report.at(At), Value) << Pointer << "\n" << Report.dump(2);
  }
  for (const char *List : {"objects", "load", "elsewhere"}) {
    for (const nlohmann::json &Entry : Report.at(List)) {
      EXPECT_NE(Text.Stdout.find(Entry.at("text").get<std::string>()), std::string::npos) << List << "\n" << Text.Stdout;
    }
  }
  for (const nlohmann::json &Read : Report.at("reads")) {
    for (const nlohmann::json &Line : Read.at("text")) {
      EXPECT_NE(Text.Stdout.find(Line.get<std::string>()), std::string::npos) << Text.Stdout;
    }
  }
  EXPECT_NE(Text.Stdout.find("verdict:     " + Report.at("/driver/verdict"_json_pointer).get<std::string>()),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Preflight, PreflightJson, ::testing::ValuesIn(JSON_CASES),
                         [](const ::testing::TestParamInfo<JSON_CASE> &Info) { return Info.param.Name; });

// What the report says of a revision-1 table is what acpiexec does: it reads
// the low 32 bits of the QWord, with a warning.
TEST(PreflightRevisionOne, TheLoaderReadsTheLow32BitsAsTheReportSays) {
  const std::string Dir = WorkDir();
  const std::string Path = WriteCaseTable("usbc_qword", RevisionOne, Dir);
  PROCESS_RESULT Run = RunProcess({ACPIEXEC, "-b", "evaluate \\USBC", Path}, Dir);
  EXPECT_NE(Run.Stdout.find("Truncated 64-bit constant found in 32-bit table: 123456789ABCDEF0 => 9ABCDEF0"),
            std::string::npos)
      << Run.Stdout;
  EXPECT_NE(Run.Stdout.find("[Integer] = 000000009ABCDEF0"), std::string::npos) << Run.Stdout;
  const nlohmann::json Report = nlohmann::json::parse(RunTool({Path, "--json"}, Dir).Stdout);
  EXPECT_EQ(Report.at("/declaration/loader_value"_json_pointer), 0x9ABCDEF0u);
}

// ---------------------------------------------------------------- whole reports

// A few reports word for word (golden/<case>.txt; {dir} stands for the work
// folder): rewording a line breaks these, not the cases above.
struct GOLDEN_CASE {
  const char *Name;
  std::string Fixture;
  std::vector<uint8_t> (*Mutate)(std::vector<uint8_t>, const facts::FIXTURE_EXPECT &);
  std::vector<std::string> Args;
  int Exit;
};

const GOLDEN_CASE GOLDEN_CASES[] = {
    {"qword_revision_one", "usbc_qword", RevisionOne, {"--value", "0x80"}, WOULD_UPDATE},
    {"read_elsewhere", "preflight/usbc_read_elsewhere", nullptr, {"--value", "1"}, WOULD_UPDATE},
    {"nearer_in_if", "preflight/usbc_nearer_in_if", nullptr, {}, LEAVE_ALONE},
};

void PrintTo(const GOLDEN_CASE &Case, std::ostream *Stream) { *Stream << Case.Name; }

class PreflightGolden : public ::testing::TestWithParam<GOLDEN_CASE> {};

TEST_P(PreflightGolden, PrintsTheReportWordForWord) {
  const GOLDEN_CASE &Case = GetParam();
  const std::string Dir = WorkDir();
  std::vector<std::string> Args = {WriteCaseTable(Case.Fixture, Case.Mutate, Dir)};
  Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
  PROCESS_RESULT Run = RunTool(Args, Dir);
  EXPECT_EQ(Run.ExitCode, Case.Exit) << Run.Stderr;
  const std::vector<uint8_t> Golden = fake::ReadFile(std::string(PREFLIGHT_GOLDEN_DIR) + "/" + Case.Name + ".txt");
  EXPECT_EQ(Run.Stdout, Expand(std::string(Golden.begin(), Golden.end()), Dir));
}

INSTANTIATE_TEST_SUITE_P(Preflight, PreflightGolden, ::testing::ValuesIn(GOLDEN_CASES),
                         [](const ::testing::TestParamInfo<GOLDEN_CASE> &Info) { return Info.param.Name; });

// ---------------------------------------------------------------- firmware images

// Debian's OVMF holds no DSDT (QEMU hands its tables to the firmware): one
// line, exit 1; the search went through its LZMA-compressed volumes.
TEST(PreflightImage, DebianOvmfHoldsNoDsdt) {
  const std::string Dir = WorkDir();
  PROCESS_RESULT Run = RunTool({DEBIAN_OVMF_CODE, "--value", "1"}, Dir);
  EXPECT_EQ(Run.ExitCode, LEAVE_ALONE) << Run.Stderr;
  EXPECT_EQ(Run.Stdout.rfind(std::string("image:       ") + DEBIAN_OVMF_CODE + " holds no DSDT: none of the ", 0), 0u)
      << Run.Stdout;
  EXPECT_EQ(std::count(Run.Stdout.begin(), Run.Stdout.end(), '\n'), 1) << Run.Stdout;
  const nlohmann::json Report = nlohmann::json::parse(RunTool({DEBIAN_OVMF_CODE, "--json"}, Dir).Stdout);
  EXPECT_EQ(Report.at("dsdts"), nlohmann::json::array());
  EXPECT_GT(Report.at("/searched/volumes"_json_pointer).get<int>(), 1) << "the volume inside the LZMA section";
  EXPECT_GT(Report.at("/searched/raw_sections"_json_pointer).get<int>(), 0);
  PROCESS_RESULT Write = RunTool({DEBIAN_OVMF_CODE, "--value", "1", "--write", Dir + "/patched.aml"}, Dir);
  EXPECT_EQ(Write.ExitCode, BAD_INPUT);
  EXPECT_NE(Write.Stderr.find("this tool does not repack images"), std::string::npos) << Write.Stderr;
  EXPECT_EQ(Write.Stdout, "");
  EXPECT_FALSE(fs::exists(Dir + "/patched.aml"));
}

} // namespace
