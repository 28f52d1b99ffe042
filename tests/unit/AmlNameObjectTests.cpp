// FindAmlObject and SetAmlNameInteger on iasl-compiled tables and on
// hand-made byte shapes that no compiler emits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AmlIntegerEncodings.h"
#include "AmlNameObject.h"
#include "AmlNamespace.h"
#include "FakeFirmware.h"
#include "FixtureFacts.h"
#include "IndustryStandard/Acpi.h"

namespace {

constexpr size_t HEADER = EFI_ACPI_AML_CODE_OFFSET;

/// A whole table in a heap block of exactly its size, so that AddressSanitizer
/// catches a read or write past its last byte or before its first.
struct ExactTable {
  explicit ExactTable(const std::vector<uint8_t> &Bytes) : Size(Bytes.size()), Bytes(new uint8_t[Bytes.size()]) {
    std::memcpy(this->Bytes.get(), Bytes.data(), Size);
  }
  size_t Size;
  std::unique_ptr<uint8_t[]> Bytes;
  uint8_t *Code() { return Bytes.get() + HEADER; }
  size_t CodeSize() const { return Size - HEADER; }
  std::vector<uint8_t> Snapshot() const { return std::vector<uint8_t>(Bytes.get(), Bytes.get() + Size); }
};

std::vector<uint8_t> Fixture(const std::string &Stem) { return fake::ReadFile(facts::FixtureTable(Stem)); }

/// A table whose header ends in the given bytes, followed by Code.
std::vector<uint8_t> WithHeaderTail(std::vector<uint8_t> HeaderTail, const std::vector<uint8_t> &Code) {
  std::vector<uint8_t> Bytes = fake::MakeDsdt(Code);
  std::copy(HeaderTail.begin(), HeaderTail.end(), Bytes.begin() + HEADER - HeaderTail.size());
  return Bytes;
}

// The case table's rows for this layer: SetAmlNameInteger on the fixture with
// the row's value; where the declaration lies comes from the fixture's
// Expect-Result line.
class AmlFixture : public testing::TestWithParam<facts::USBC_CASE> {};

TEST_P(AmlFixture, FindsTheDeclarationAndUpdatesOnlyItsInteger) {
  const facts::USBC_CASE &Case = GetParam();
  ASSERT_EQ(Case.Error, "");
  const facts::FIXTURE_EXPECT Expect = facts::ReadFixtureExpect(facts::FixtureSource(Case.Fixture), Case.Fixture);
  ASSERT_EQ(Expect.Error, "");
  ExactTable Table(Fixture(Case.Fixture));
  const std::vector<uint8_t> Before = Table.Snapshot();
  const bool Found = Expect.Result == facts::WALK_RESULT::Found;

  AML_OBJECT_INFO Info;
  std::memset(&Info, 0xA5, sizeof(Info));
  EFI_STATUS Search = FindAmlObject(Table.Code(), Table.CodeSize(), "USBC", AML_OBJECT_KIND_NAME, &Info);
  if (!Found) {
    // Refused code is refused by the search too; otherwise there is no declaration.
    EXPECT_EQ(Search, Expect.Result == facts::WALK_RESULT::Refused ? EFI_VOLUME_CORRUPTED : EFI_NOT_FOUND);
    AML_OBJECT_INFO Untouched;
    std::memset(&Untouched, 0xA5, sizeof(Untouched));
    EXPECT_EQ(std::memcmp(&Info, &Untouched, sizeof(Info)), 0) << "Info written on failure";
  } else {
    ASSERT_EQ(Search, EFI_SUCCESS);
    EXPECT_EQ(Info.OpcodePtr, Table.Code() + Expect.Opcode);
    EXPECT_EQ(Info.NamePtr, Info.OpcodePtr + 1);
    EXPECT_EQ(Info.DataPtr, Table.Code() + Expect.Data);
    EXPECT_EQ(*Info.OpcodePtr, AML_NAME_OP);
    EXPECT_EQ(Info.Kind, AML_OBJECT_KIND_NAME);
    EXPECT_EQ(Info.Reserved, 0u);
  }
  EXPECT_EQ(Table.Snapshot(), Before) << "the search wrote to the table";

  // The row's status column: no declaration, code that does not decode, or a
  // data object that cannot take this value.
  EXPECT_EQ(SetAmlNameInteger(Table.Code(), Table.CodeSize(), "USBC", Case.Value), Case.Status);
  std::vector<uint8_t> Expected = Before;
  if (Case.After == facts::USBC_CASE::Updated) {
    ASSERT_TRUE(Found) << "the table updates a fixture without a declaration";
    const size_t Data = HEADER + Expect.Data;
    ASSERT_LT(Data, Before.size()) << "data= lies past the table";
    const std::vector<uint8_t> Object = facts::IntegerObject(Before[Data], Case.AfterValue);
    ASSERT_FALSE(Object.empty()) << "0x" << std::hex << Case.AfterValue << " does not fit data byte 0x"
                                 << int{Before[Data]};
    ASSERT_LE(Data + Object.size(), Expected.size()) << "the integer runs past the table";
    std::copy(Object.begin(), Object.end(), Expected.begin() + static_cast<long>(Data));
  }
  EXPECT_EQ(Table.Snapshot(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Iasl, AmlFixture, testing::ValuesIn(facts::ReadUsbcCases("aml")),
                         [](const testing::TestParamInfo<facts::USBC_CASE> &Info) { return Info.param.Name; });

// Every fixture's Expect-Result line reads, and the walk finds what it says:
// a fixture whose line is missing or malformed fails here.
class AmlFixtureExpect : public testing::TestWithParam<facts::FIXTURE_EXPECT> {};

TEST_P(AmlFixtureExpect, TheWalkFindsWhatTheExpectLineSays) {
  EXPECT_TRUE(facts::WalkAgreesWithExpect(GetParam(), Fixture(GetParam().Stem)));
}

INSTANTIATE_TEST_SUITE_P(Iasl, AmlFixtureExpect, testing::ValuesIn(facts::ReadFixtureDir(AML_FIXTURE_SOURCE_DIR)),
                         [](const testing::TestParamInfo<facts::FIXTURE_EXPECT> &Info) { return Info.param.Stem; });

// A case is a fixture and a row: every fixture of both folders is run by a row
// of the case table (those of tests/fixtures by an aml row, where the status
// and every byte are checked), and every row names a fixture that is there.
TEST(UsbcCaseTable, EveryFixtureHasARowAndEveryRowAFixture) {
  const std::vector<facts::FIXTURE_EXPECT> Fixtures = facts::ReadAllFixtures();
  std::vector<facts::USBC_CASE> Rows;
  for (const char *Layer : {"aml", "boot", "preflight", "ovmf"}) {
    const std::vector<facts::USBC_CASE> Marked = facts::ReadUsbcCases(Layer);
    Rows.insert(Rows.end(), Marked.begin(), Marked.end());
  }
  for (const facts::USBC_CASE &Row : Rows) {
    EXPECT_EQ(Row.Error, "");
    EXPECT_TRUE(std::any_of(Fixtures.begin(), Fixtures.end(),
                            [&](const facts::FIXTURE_EXPECT &Fixture) { return Fixture.Stem == Row.Fixture; }))
        << "row " << Row.Name << " names " << Row.Fixture << ", which is no fixture";
  }
  for (const facts::FIXTURE_EXPECT &Fixture : Fixtures) {
    const bool Shared = Fixture.Stem.rfind("preflight/", 0) != 0;
    EXPECT_TRUE(std::any_of(Rows.begin(), Rows.end(), [&](const facts::USBC_CASE &Row) {
      return Row.Fixture == Fixture.Stem && (!Shared || facts::RunsIn(Row, "aml"));
    })) << Fixture.Stem << " has no " << (Shared ? "aml " : "") << "row in the case table";
  }
}

// Shapes that iasl does not emit: NameOp-like bytes in the table header (the
// walk starts at the first byte of the code), declarations cut off by the end
// of the code, padded short names.
struct ByteCase {
  const char *What;
  std::vector<uint8_t> HeaderTail;
  std::vector<uint8_t> Code;
  const char *Name;
  UINT64 Value;
  EFI_STATUS FindStatus;
  int OpcodeOffset; // relative to the code; may be negative (in the header)
  EFI_STATUS SetStatus;
  std::vector<uint8_t> CodeAfter; // empty: unchanged
};

const ByteCase BYTE_CASES[] = {
    // The walk starts at the first byte of the code: header bytes never make a declaration.
    {"NameOpAsLastHeaderByteIsNotADeclaration", {0x08}, {'U', 'S', 'B', 'C', 0x0A, 0x01}, "USBC", 7, EFI_NOT_FOUND, 0,
     EFI_NOT_FOUND, {}},
    {"NameOpAndRootCharInHeaderAreNotADeclaration", {0x08, 0x5C}, {'U', 'S', 'B', 'C', 0x0A, 0x01}, "USBC", 7,
     EFI_NOT_FOUND, 0, EFI_NOT_FOUND, {}},
    {"RootReferenceFirstInCode", {0x08}, {0x5C, 'U', 'S', 'B', 'C', 0x00}, "USBC", 1, EFI_NOT_FOUND, 0,
     EFI_NOT_FOUND, {}},
    {"DeclarationWithoutDataByte", {}, {0x00, 0x08, 'U', 'S', 'B', 'C'}, "USBC", 1, EFI_SUCCESS, 1,
     EFI_BAD_BUFFER_SIZE, {}},
    {"WordOperandCutOff", {}, {0x08, 'U', 'S', 'B', 'C', 0x0B, 0x34}, "USBC", 1, EFI_SUCCESS, 0, EFI_BAD_BUFFER_SIZE,
     {}},
    {"QWordOperandCutOff", {}, {0x08, 'U', 'S', 'B', 'C', 0x0E, 1, 2, 3, 4, 5, 6, 7}, "USBC", 1, EFI_SUCCESS, 0,
     EFI_BAD_BUFFER_SIZE, {}},
    {"QWordOperandEndsTheCode", {}, {0x08, 'U', 'S', 'B', 'C', 0x0E, 1, 2, 3, 4, 5, 6, 7, 8}, "USBC", 0x2A,
     EFI_SUCCESS, 0, EFI_SUCCESS, {0x08, 'U', 'S', 'B', 'C', 0x0E, 0x2A, 0, 0, 0, 0, 0, 0, 0}},
    {"ZeroOpEndsTheCode", {}, {0x08, 'U', 'S', 'B', 'C', 0x00}, "USBC", 1, EFI_SUCCESS, 0, EFI_SUCCESS,
     {0x08, 'U', 'S', 'B', 'C', 0x01}},
    {"NameCutOffByTheEnd", {}, {0x00, 0x08, 'U', 'S', 'B'}, "USBC", 1, EFI_VOLUME_CORRUPTED, 0, EFI_VOLUME_CORRUPTED,
     {}},
    {"TwoCharNameMatchesOnlyPaddedSeg", {}, {0x08, 'U', 'S', 'B', 'C', 0x0A, 1, 0x08, 'U', 'S', '_', '_', 0x0A, 2},
     "US", 9, EFI_SUCCESS, 7, EFI_SUCCESS, {0x08, 'U', 'S', 'B', 'C', 0x0A, 1, 0x08, 'U', 'S', '_', '_', 0x0A, 9}},
    {"ThreeCharName", {}, {0x08, 'U', 'S', 'B', '_', 0x0A, 1}, "USB", 3, EFI_SUCCESS, 0, EFI_SUCCESS,
     {0x08, 'U', 'S', 'B', '_', 0x0A, 3}},
    {"NoCaseFolding", {}, {0x08, 'U', 'S', 'B', 'C', 0x0A, 1}, "usbc", 3, EFI_NOT_FOUND, 0, EFI_NOT_FOUND, {}},
    {"TwoRootCharsAreNoName", {}, {0x08, 0x5C, 0x5C, 'U', 'S', 'B', 'C', 0x0A, 1}, "USBC", 1, EFI_VOLUME_CORRUPTED, 0,
     EFI_VOLUME_CORRUPTED, {}},
    // Shapes that hold NameOp and the name without declaring it, as real tables do.
    {"FieldElementAfterAnEightBitField", {},
     {0x5B, 0x81, 0x10, 'E', 'C', 'O', 'R', 0x01, 'A', 'B', 'C', 'D', 0x08, 'U', 'S', 'B', 'C', 0x01}, "USBC", 0,
     EFI_NOT_FOUND, 0, EFI_NOT_FOUND, {}},
    {"NameInsideAMethodBody", {}, {0x14, 0x0C, 'M', 'T', 'H', 'D', 0x00, 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x01},
     "USBC", 7, EFI_NOT_FOUND, 0, EFI_NOT_FOUND, {}},
    // A module-level If runs at load: the walk decides a literal predicate as the loader does, and steps over
    // one that only the interpreter can compute.
    {"NameInsideAModuleLevelIfOne", {}, {0xA0, 0x08, 0x01, 0x08, 'U', 'S', 'B', 'C', 0x01}, "USBC", 0, EFI_SUCCESS, 3,
     EFI_SUCCESS, {0xA0, 0x08, 0x01, 0x08, 'U', 'S', 'B', 'C', 0x00}},
    {"NameInsideAModuleLevelIfOfAnExpression", {}, {0xA0, 0x0A, 0x93, 0x01, 0x01, 0x08, 'U', 'S', 'B', 'C', 0x01},
     "USBC", 0, EFI_NOT_FOUND, 0, EFI_NOT_FOUND, {}},
    {"NameBytesInABuffer", {}, {0x11, 0x0A, 0x0A, 0x07, 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x01}, "USBC", 3,
     EFI_NOT_FOUND, 0, EFI_NOT_FOUND, {}},
    {"NameBytesInAString", {}, {0x08, 'S', 'T', 'R', '_', 0x0D, 0x08, 'U', 'S', 'B', 'C', 0x01, 0x00}, "USBC", 3,
     EFI_NOT_FOUND, 0, EFI_NOT_FOUND, {}},
    {"DeclarationInsideADevice", {},
     {0x5B, 0x82, 0x0C, 'D', 'E', 'V', '0', 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x01}, "USBC", 4, EFI_SUCCESS, 7,
     EFI_SUCCESS, {0x5B, 0x82, 0x0C, 'D', 'E', 'V', '0', 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x04}},
    // A name in an operand calls a method only if it resolves to one where it
    // stands; one that resolves to nothing ends its term, and the loader reads
    // on right after the name.
    {"CallWithArgumentsAfterTheMethod", {},
     {0x14, 0x07, 'G', 'M', 'I', 'O', 0x02, 0xA4, 0x68,                                  // Method (GMIO, 2)
      0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A, 0x01, 0x0A, 0x02, 0x0A, 0x10, // OperationRegion
      0x08, 'U', 'S', 'B', 'C', 0x0A, 0x01},
     "USBC", 9, EFI_SUCCESS, 26, EFI_SUCCESS,
     {0x14, 0x07, 'G', 'M', 'I', 'O', 0x02, 0xA4, 0x68, 0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A,
      0x01, 0x0A, 0x02, 0x0A, 0x10, 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x09}},
    {"CallWithArgumentsBeforeTheMethod", {},
     {0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A, 0x01, 0x0A, 0x02, 0x0A, 0x10,
      0x08, 'U', 'S', 'B', 'C', 0x0A, 0x01, 0x14, 0x07, 'G', 'M', 'I', 'O', 0x02, 0xA4, 0x68},
     "USBC", 9, EFI_SUCCESS, 17, EFI_SUCCESS,
     {0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A, 0x01, 0x0A, 0x02, 0x0A, 0x10, 0x08, 'U', 'S',
      'B', 'C', 0x0A, 0x09, 0x14, 0x07, 'G', 'M', 'I', 'O', 0x02, 0xA4, 0x68}},
    // The second Method (GMIO, 1) of the same scope creates nothing: the call takes two.
    {"MethodDeclaredTwiceKeepsItsFirstCount", {},
     {0x14, 0x07, 'G', 'M', 'I', 'O', 0x02, 0xA4, 0x68, 0x14, 0x07, 'G', 'M', 'I', 'O', 0x01, 0xA4, 0x68,
      0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A, 0x01, 0x0A, 0x02, 0x0A, 0x10,
      0x08, 'U', 'S', 'B', 'C', 0x0A, 0x01},
     "USBC", 9, EFI_SUCCESS, 35, EFI_SUCCESS,
     {0x14, 0x07, 'G', 'M', 'I', 'O', 0x02, 0xA4, 0x68, 0x14, 0x07, 'G', 'M', 'I', 'O', 0x01, 0xA4, 0x68,
      0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A, 0x01, 0x0A, 0x02, 0x0A, 0x10,
      0x08, 'U', 'S', 'B', 'C', 0x0A, 0x09}},
    // An External is a name the loader reads without arguments: GMIO is the
    // region's offset, One its length, 0x10 a constant of its own.
    {"ExternalIsNoMethodToCall", {},
     {0x15, 'G', 'M', 'I', 'O', 0x08, 0x01, 0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A, 0x01,
      0x0A, 0x10, 0x08, 'U', 'S', 'B', 'C', 0x00},
     "USBC", 1, EFI_SUCCESS, 22, EFI_SUCCESS,
     {0x15, 'G', 'M', 'I', 'O', 0x08, 0x01, 0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', 0x0A, 0x01,
      0x0A, 0x10, 0x08, 'U', 'S', 'B', 'C', 0x01}},
    // Code that does not decode is never written, even where a declaration stands first.
    // The loader steps over a byte that is no opcode (acpiexec), one byte, or two after ExtOpPrefix.
    {"UnknownOpcodeAfterTheDeclaration", {}, {0x08, 'U', 'S', 'B', 'C', 0x0A, 0x01, 0x02}, "USBC", 5, EFI_SUCCESS, 0,
     EFI_SUCCESS, {0x08, 'U', 'S', 'B', 'C', 0x0A, 0x05, 0x02}},
    {"UnknownExtendedOpcodeTakesTwoBytes", {}, {0x5B, 0x08, 'U', 'S', 'B', 'C', 0x00, 0x08, 'U', 'S', 'B', 'C', 0x0A,
     0x01}, "USBC", 5, EFI_SUCCESS, 7, EFI_SUCCESS, {0x5B, 0x08, 'U', 'S', 'B', 'C', 0x00, 0x08, 'U', 'S', 'B', 'C', 0x0A,
     0x05}},
    {"PackageRunsPastItsScope", {}, {0x10, 0x08, '_', 'S', 'B', '_', 0x12, 0x05, 0x01, 0x00, 0x08, 'U', 'S', 'B', 'C',
     0x00}, "USBC", 1, EFI_VOLUME_CORRUPTED, 0, EFI_VOLUME_CORRUPTED, {}},
    {"ScopeRunsPastTheCode", {}, {0x10, 0x20, '_', 'S', 'B', '_', 0x08, 'U', 'S', 'B', 'C', 0x00}, "USBC", 1,
     EFI_VOLUME_CORRUPTED, 0, EFI_VOLUME_CORRUPTED, {}},
    // The loader ignores a PkgLength's bits 5:4 (acpiexec).
    {"ReservedPkgLengthBitsIgnored", {}, {0x12, 0x52, 0x00, 0x01, 0x00, 0x08, 'U', 'S', 'B', 'C', 0x00}, "USBC", 1,
     EFI_SUCCESS, 5, EFI_SUCCESS, {0x12, 0x52, 0x00, 0x01, 0x00, 0x08, 'U', 'S', 'B', 'C', 0x01}},
    {"BadNameCharacter", {}, {0x08, 'U', 's', 'B', 'C', 0x00, 0x08, 'U', 'S', 'B', 'C', 0x00}, "USBC", 1,
     EFI_VOLUME_CORRUPTED, 0, EFI_VOLUME_CORRUPTED, {}},
    // NullName names no object; only a Scope may stand for the root with it.
    {"NullNameNamesNoObject", {}, {0x08, 0x00, 0x01, 0x5B, 0x01, 0x00, 0x00, 0x08, 'U', 'S', 'B', 'C', 0x01}, "USBC", 0,
     EFI_VOLUME_CORRUPTED, 0, EFI_VOLUME_CORRUPTED, {}},
    {"NullNameMutex", {}, {0x5B, 0x01, 0x00, 0x00, 0x08, 'U', 'S', 'B', 'C', 0x01}, "USBC", 0, EFI_VOLUME_CORRUPTED, 0,
     EFI_VOLUME_CORRUPTED, {}},
    {"RootScope", {}, {0x10, 0x09, 0x5C, 0x00, 0x08, 'U', 'S', 'B', 'C', 0x01}, "USBC", 0, EFI_SUCCESS, 4, EFI_SUCCESS,
     {0x10, 0x09, 0x5C, 0x00, 0x08, 'U', 'S', 'B', 'C', 0x00}},
    // An External at namespace level (iasl emits one only inside If (Zero), so
    // these are hand-made) creates an object of its name: a Name of the same
    // name in that scope creates nothing and is never written; in another
    // scope it does.
    {"NameAfterAnExternalOfItsNameCreatesNothing", {},
     {0x15, 'U', 'S', 'B', 'C', 0x01, 0x00, 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x05}, "USBC", 0x42, EFI_NOT_FOUND, 0,
     EFI_NOT_FOUND, {}},
    {"NameBesideAnExternalInAnotherScope", {},
     {0x15, 'U', 'S', 'B', 'C', 0x01, 0x00, 0x10, 0x0C, '_', 'S', 'B', '_', 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x05},
     "USBC", 0x42, EFI_SUCCESS, 13, EFI_SUCCESS,
     {0x15, 'U', 'S', 'B', 'C', 0x01, 0x00, 0x10, 0x0C, '_', 'S', 'B', '_', 0x08, 'U', 'S', 'B', 'C', 0x0A, 0x42}},
};

void PrintTo(const ByteCase &Case, std::ostream *Out) { *Out << Case.What; }

class AmlBytes : public testing::TestWithParam<ByteCase> {};

TEST_P(AmlBytes, FindsTheDeclarationTheWalkCreatesAndWritesOnlyItsInteger) {
  const ByteCase &Case = GetParam();
  ExactTable Table(WithHeaderTail(Case.HeaderTail, Case.Code));
  const std::vector<uint8_t> Before = Table.Snapshot();

  AML_OBJECT_INFO Info{};
  EFI_STATUS Found = FindAmlObject(Table.Code(), Table.CodeSize(), Case.Name, AML_OBJECT_KIND_NAME, &Info);
  EXPECT_EQ(Found, Case.FindStatus);
  if (Found == EFI_SUCCESS) {
    EXPECT_EQ(Info.OpcodePtr - Table.Code(), Case.OpcodeOffset);
    EXPECT_EQ(Info.NamePtr, Info.OpcodePtr + 1);
    // The data pointer follows the four characters, after the prefix if there is one.
    const UINT8 *Seg = Info.DataPtr - 4;
    EXPECT_TRUE(Seg == Info.NamePtr || (Seg == Info.NamePtr + 1 && (*Info.NamePtr == 0x5C || *Info.NamePtr == 0x5E)));
  }

  EXPECT_EQ(SetAmlNameInteger(Table.Code(), Table.CodeSize(), Case.Name, Case.Value), Case.SetStatus);
  std::vector<uint8_t> Expected = Before;
  if (!Case.CodeAfter.empty()) {
    std::copy(Case.CodeAfter.begin(), Case.CodeAfter.end(), Expected.begin() + HEADER);
  }
  EXPECT_EQ(Table.Snapshot(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, AmlBytes, testing::ValuesIn(BYTE_CASES),
                         [](const testing::TestParamInfo<ByteCase> &Info) { return std::string(Info.param.What); });

TEST(AmlSearch, CodeOfFewerThanFourBytesHoldsNoDeclaration) {
  struct {
    std::vector<uint8_t> Code;
    EFI_STATUS Status;
  } const Cases[] = {
      {{}, EFI_NOT_FOUND},
      {{0xA3}, EFI_NOT_FOUND},             // Noop
      {{0x00, 0x01, 0xFF}, EFI_NOT_FOUND}, // stray constants, as real tables hold
      {{'U'}, EFI_VOLUME_CORRUPTED},
      {{'U', 'S', 'B'}, EFI_VOLUME_CORRUPTED},
  };
  for (const auto &Case : Cases) {
    // Exactly the code's bytes after the header, so ASan sees any read past them.
    ExactTable Table(WithHeaderTail({0x08}, Case.Code));
    const std::vector<uint8_t> Before = Table.Snapshot();
    AML_OBJECT_INFO Info{};
    EXPECT_EQ(FindAmlObject(Table.Code(), Table.CodeSize(), "USBC", AML_OBJECT_KIND_NAME, &Info), Case.Status);
    EXPECT_EQ(SetAmlNameInteger(Table.Code(), Table.CodeSize(), "USBC", 1), Case.Status);
    EXPECT_EQ(Table.Snapshot(), Before);
  }
}

TEST(AmlSearch, RefusesNamesAndKindsItCannotSearchFor) {
  ExactTable Table(Fixture("usbc_byte"));
  const std::vector<uint8_t> Before = Table.Snapshot();
  struct {
    const char *Name;
    UINT32 Kind;
    EFI_STATUS Status;
  } const Cases[] = {
      {"", AML_OBJECT_KIND_NAME, EFI_INVALID_PARAMETER},
      {"USBCX", AML_OBJECT_KIND_NAME, EFI_INVALID_PARAMETER},
      {"USBC", 0, EFI_UNSUPPORTED},
      {"USBC", 4, EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    AML_OBJECT_INFO Info;
    std::memset(&Info, 0x5A, sizeof(Info));
    AML_OBJECT_INFO Untouched = Info;
    EXPECT_EQ(FindAmlObject(Table.Code(), Table.CodeSize(), Case.Name, Case.Kind, &Info), Case.Status) << Case.Name;
    EXPECT_EQ(std::memcmp(&Info, &Untouched, sizeof(Info)), 0);
  }
  EXPECT_EQ(SetAmlNameInteger(Table.Code(), Table.CodeSize(), "", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetAmlNameInteger(Table.Code(), Table.CodeSize(), "USBCX", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table.Snapshot(), Before);
}

// The loader creates a Name it meets among a namespace-level Package's
// elements, which the walk does not follow: such a Name of the sought segment,
// wherever it lies in the package's bytes (word boundaries of the scan, its
// last byte at the package's end), keeps the later root Name from being
// written; near misses and a Name that runs past the package's end do not.
TEST(AmlSearch, ANameAmongPackageElementsIsTheLoadersWhereverItLies) {
  const std::vector<uint8_t> Inner = {0x08, 'U', 'S', 'B', 'C', 0x0A, 0x05};
  const std::vector<uint8_t> After = {0x08, 'U', 'S', 'B', 'C', 0x0A, 0x07};
  // Package data with the name's first character, and a Name of another segment, in it.
  const std::vector<uint8_t> Filler = {0x0A, 'U', 0x0A, 'S', 0x08, 'U', 'S', 'B', 'D', 0x0A, 0x01, 'U', 'U', 0x00,
                                       0x0B, 0x55, 0x55, 0x0A, 0x33, 0x0A, 'B', 0x0A, 'C', 0x0A, 0x43};
  for (size_t Lead = 0; Lead <= Filler.size(); Lead++) {
    for (size_t Trail : {size_t(0), size_t(1), size_t(9)}) {
      for (bool Whole : {true, false}) {
        if (!Whole && Trail != 0) {
          continue;
        }
        // Name (PKG0, Package () { Filler[0..Lead), Inner, Trail bytes }), or one that ends three name
        // characters into Inner, then Name (USBC, 7) at the root.
        std::vector<uint8_t> Body = {0x02}; // NumElements
        Body.insert(Body.end(), Filler.begin(), Filler.begin() + static_cast<std::ptrdiff_t>(Lead));
        Body.insert(Body.end(), Inner.begin(), Inner.begin() + (Whole ? Inner.size() : 4));
        Body.insert(Body.end(), Trail, 0x00);
        std::vector<uint8_t> Code = {0x08, 'P', 'K', 'G', '0', 0x12, static_cast<uint8_t>(Body.size() + 1)};
        Code.insert(Code.end(), Body.begin(), Body.end());
        Code.insert(Code.end(), After.begin(), After.end());
        ExactTable Table(fake::MakeDsdt(Code));
        const std::vector<uint8_t> Before = Table.Snapshot();
        const EFI_STATUS Expected = Whole ? EFI_UNSUPPORTED : EFI_SUCCESS;
        EXPECT_EQ(SetAmlNameInteger(Table.Code(), Table.CodeSize(), "USBC", 0x42), Expected)
            << "lead " << Lead << ", trail " << Trail << (Whole ? "" : ", cut");
        std::vector<uint8_t> Written = Before;
        if (!Whole) {
          Written[Written.size() - 1] = 0x42;
        }
        EXPECT_EQ(Table.Snapshot(), Written) << "lead " << Lead << ", trail " << Trail;
      }
    }
  }
}

// The namespace index holds a fixed number of objects, the root and its
// predefined objects among them: a table that creates one more than fit is left
// alone, one that fits them all is read to its end.
TEST(AmlSearch, LeavesATableOfMoreObjectsThanTheIndexHolds) {
  constexpr size_t PREDEFINED = 10; // the root, \_GPE \_PR_ \_SB_ \_SI_ \_TZ_ \_GL_ \_OS_ \_OSI \_REV
  const size_t Room = AML_NAMESPACE_MAX_NODES - PREDEFINED;
  for (const size_t Names : {Room - 1, Room}) {
    // Names of their own (Name (Nxyz, Zero)), then Name (USBC, 0x07) as the last object.
    std::vector<uint8_t> Bytes(HEADER, 0);
    const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t Index = 0; Index < Names; Index++) {
      Bytes.insert(Bytes.end(), {0x08, 'N', static_cast<uint8_t>(DIGITS[Index / 36 / 36 % 36]),
                                 static_cast<uint8_t>(DIGITS[Index / 36 % 36]), static_cast<uint8_t>(DIGITS[Index % 36]),
                                 0x00});
    }
    Bytes.insert(Bytes.end(), {0x08, 'U', 'S', 'B', 'C', 0x0A, 0x07});
    ExactTable Table(Bytes);
    const std::vector<uint8_t> Before = Table.Snapshot();
    const EFI_STATUS Status = SetAmlNameInteger(Table.Code(), Table.CodeSize(), "USBC", 0x42);
    if (Names == Room - 1) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Table.Bytes[Table.Size - 1], 0x42);
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Table.Snapshot(), Before);
    }
  }
}

/// The fixtures of tests/fixtures whose found declaration holds an integer the
/// update can write.
std::vector<facts::FIXTURE_EXPECT> IntegerFixtures() {
  std::vector<facts::FIXTURE_EXPECT> Integers;
  for (const facts::FIXTURE_EXPECT &Expect : facts::ReadFixtureDir(AML_FIXTURE_SOURCE_DIR)) {
    if (Expect.Error.empty() && Expect.Result == facts::WALK_RESULT::Found) {
      const std::vector<uint8_t> Table = Fixture(Expect.Stem);
      if (HEADER + Expect.Data < Table.size() && FindAmlIntegerEncoding(Table[HEADER + Expect.Data]) != nullptr) {
        Integers.push_back(Expect);
      }
    }
  }
  return Integers;
}

// Every fixture with an integer declaration cut off at every length: an update
// either succeeds with only the integer's bytes changed, or fails with nothing
// changed; never a byte outside the code is touched (AddressSanitizer watches
// the exact block).
TEST(AmlUpdate, TruncatedAtEveryLength) {
  const std::vector<facts::FIXTURE_EXPECT> Fixtures = IntegerFixtures();
  ASSERT_FALSE(Fixtures.empty());
  for (const facts::FIXTURE_EXPECT &Expect : Fixtures) {
    const std::string &Stem = Expect.Stem;
    const std::vector<uint8_t> Whole = Fixture(Stem);
    const size_t DataOffset = Expect.Data;
    const size_t Needed = DataOffset + 1 + FindAmlIntegerEncoding(Whole[HEADER + DataOffset])->OperandSize;
    // Only at the top level is the end of the code the end of the only body
    // around the declaration; inside a Scope's package a cut is corrupt code.
    const bool TopLevel = !Expect.Scope;

    for (size_t Length = 0; Length <= Whole.size() - HEADER; Length++) {
      ExactTable Cut(std::vector<uint8_t>(Whole.begin(), Whole.begin() + static_cast<long>(HEADER + Length)));
      const std::vector<uint8_t> Before = Cut.Snapshot();
      EFI_STATUS Status = SetAmlNameInteger(Cut.Code(), Length, "USBC", 1);
      SCOPED_TRACE(std::string(Stem) + " cut at " + std::to_string(Length));
      // A cut through any object other than the declaration's own integer leaves
      // code that does not decode; a cut through that integer, at the end of the
      // code, leaves a declaration that does not fit.
      if (Length == 0) {
        EXPECT_EQ(Status, EFI_NOT_FOUND);
      } else if (Length < DataOffset) {
        EXPECT_TRUE(Status == EFI_NOT_FOUND || Status == EFI_VOLUME_CORRUPTED) << Status;
      } else if (Length < Needed) {
        EXPECT_TRUE(Status == EFI_BAD_BUFFER_SIZE || Status == EFI_VOLUME_CORRUPTED) << Status;
        EXPECT_EQ(Status == EFI_BAD_BUFFER_SIZE, TopLevel) << "only a declaration at the top level is cut off whole";
      } else if (Length == Whole.size() - HEADER) {
        EXPECT_EQ(Status, EFI_SUCCESS);
      } else {
        EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_VOLUME_CORRUPTED) << Status;
      }
      const std::vector<uint8_t> After = Cut.Snapshot();
      for (size_t Index = 0; Index < After.size(); Index++) {
        bool InInteger = Index >= HEADER + DataOffset && Index < HEADER + Needed;
        if (EFI_ERROR(Status) || !InInteger) {
          EXPECT_EQ(After[Index], Before[Index]) << "byte " << Index;
        }
      }
    }
  }
}

} // namespace
