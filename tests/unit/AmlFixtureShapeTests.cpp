// The fixtures hold the byte shapes their Expect lines claim, where iasl -l
// shows them: each Expect-Bytes line's bytes at its offset; at trap= the
// NameOp-like bytes 08 'USBC', inside the package of the object at in=; the
// declaration inside the package of the object at scope=; at each
// Expect-Reference line's name= a NameString whose last segment is that of
// its path=. If a newer iasl
// encoded a fixture otherwise, it would stop showing what it is kept for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeFirmware.h"
#include "FixtureFacts.h"
#include "IndustryStandard/Acpi.h"

namespace {

/// The bytes a NameOp and the name USBC make.
const std::vector<uint8_t> NAME_OP_LIKE = {0x08, 'U', 'S', 'B', 'C'};

/// Where the package of the object whose opcode starts at Opcode begins (its
/// package length) and ends (one past its last byte), or a failure: the
/// opcode is one byte, or two behind the extended prefix 0x5B; the package
/// length follows it (1 to 4 bytes).
::testing::AssertionResult Package(const std::vector<uint8_t> &Code, size_t Opcode, size_t *Start, size_t *End) {
  if (Opcode >= Code.size()) {
    return ::testing::AssertionFailure() << "the opcode at " << Opcode << " lies past the code";
  }
  const size_t LengthAt = Opcode + (Code[Opcode] == 0x5B ? 2 : 1);
  *Start = LengthAt;
  if (LengthAt >= Code.size()) {
    return ::testing::AssertionFailure() << "no package length after the opcode at " << Opcode;
  }
  // PkgLength: bits 7-6 of the lead byte count the bytes after it; alone, its
  // low 6 bits are the length, otherwise its low 4 bits, then 8 bits a byte.
  const uint8_t Lead = Code[LengthAt];
  const size_t Follow = Lead >> 6;
  if (LengthAt + Follow >= Code.size()) {
    return ::testing::AssertionFailure() << "the package length at " << LengthAt << " runs past the code";
  }
  size_t Length = Follow == 0 ? (Lead & 0x3F) : (Lead & 0x0F);
  for (size_t Index = 0; Index < Follow; Index++) {
    Length |= static_cast<size_t>(Code[LengthAt + 1 + Index]) << (4 + 8 * Index);
  }
  *End = LengthAt + Length;
  if (*End > Code.size()) {
    return ::testing::AssertionFailure() << "the package at " << Opcode << " runs past the code";
  }
  return ::testing::AssertionSuccess();
}

/// Whether [From, To) lies in the package of the object at Opcode: its package
/// length included, since a length of 8 is itself a NameOp-like byte.
::testing::AssertionResult InsidePackage(const std::vector<uint8_t> &Code, size_t Opcode, size_t From, size_t To) {
  size_t LengthAt = 0, End = 0;
  ::testing::AssertionResult Read = Package(Code, Opcode, &LengthAt, &End);
  if (!Read) {
    return Read;
  }
  if (From < LengthAt || To > End) {
    return ::testing::AssertionFailure() << "bytes " << From << " to " << To << " are not inside the package of "
                                         << Opcode << " (it ends at " << End << ")";
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &Code, size_t Offset, size_t Size) {
  return std::vector<uint8_t>(Code.begin() + static_cast<long>(Offset),
                              Code.begin() + static_cast<long>(Offset + Size));
}

/// The last segment of the NameString at Offset (after any root or parent
/// prefix, a DualNamePrefix or a MultiNamePrefix and its count), or a failure.
::testing::AssertionResult LastSegment(const std::vector<uint8_t> &Code, size_t Offset, std::string *Seg) {
  size_t At = Offset;
  while (At < Code.size() && (Code[At] == '\\' || Code[At] == '^')) {
    At++;
  }
  size_t Segments = 1;
  if (At < Code.size() && Code[At] == 0x2E) { // DualNamePrefix
    Segments = 2;
    At++;
  } else if (At + 1 < Code.size() && Code[At] == 0x2F) { // MultiNamePrefix, SegCount
    Segments = Code[At + 1];
    At += 2;
  }
  if (Segments == 0 || At + 4 * Segments > Code.size()) {
    return ::testing::AssertionFailure() << "no NameString of whole segments at " << Offset;
  }
  *Seg = std::string(Code.begin() + static_cast<long>(At + 4 * (Segments - 1)),
                     Code.begin() + static_cast<long>(At + 4 * Segments));
  return ::testing::AssertionSuccess();
}

/// The last segment of an absolute path as the Expect lines write it, padded to four characters.
std::string LastSegment(const std::string &Path) {
  std::string Seg = Path.substr(Path.find_last_of("\\.") + 1);
  Seg.resize(4, '_');
  return Seg;
}

/// The fixtures that claim a shape, and any whose Expect lines do not read.
std::vector<facts::FIXTURE_EXPECT> ShapedFixtures() {
  std::vector<facts::FIXTURE_EXPECT> Shaped;
  for (const facts::FIXTURE_EXPECT &Expect : facts::ReadAllFixtures()) {
    if (!Expect.Error.empty() || Expect.Trap || Expect.Scope || !Expect.Bytes.empty() || !Expect.References.empty()) {
      Shaped.push_back(Expect);
    }
  }
  return Shaped;
}

class AmlFixtureShape : public testing::TestWithParam<facts::FIXTURE_EXPECT> {};

TEST_P(AmlFixtureShape, HoldsTheBytesAndPlacesItsExpectLinesName) {
  const facts::FIXTURE_EXPECT &Expect = GetParam();
  ASSERT_EQ(Expect.Error, "");
  const std::vector<uint8_t> Table = fake::ReadFile(facts::FixtureTable(Expect.Stem));
  ASSERT_GT(Table.size(), EFI_ACPI_AML_CODE_OFFSET);
  const std::vector<uint8_t> Code(Table.begin() + EFI_ACPI_AML_CODE_OFFSET, Table.end());

  for (const facts::FIXTURE_BYTES &Bytes : Expect.Bytes) {
    ASSERT_LE(Bytes.Offset + Bytes.Bytes.size(), Code.size()) << "Expect-Bytes at " << Bytes.Offset;
    EXPECT_EQ(Slice(Code, Bytes.Offset, Bytes.Bytes.size()), Bytes.Bytes) << "Expect-Bytes at " << Bytes.Offset;
  }
  if (Expect.Trap) {
    ASSERT_LE(*Expect.Trap + NAME_OP_LIKE.size(), Code.size());
    EXPECT_EQ(Slice(Code, *Expect.Trap, NAME_OP_LIKE.size()), NAME_OP_LIKE) << "no 08 'USBC' at trap=";
    if (Expect.In) {
      EXPECT_TRUE(InsidePackage(Code, *Expect.In, *Expect.Trap, *Expect.Trap + NAME_OP_LIKE.size())) << "in=";
    }
  }
  if (Expect.Scope) {
    EXPECT_TRUE(InsidePackage(Code, *Expect.Scope, Expect.Opcode, Expect.Data)) << "scope=";
  }
  for (const facts::FIXTURE_REFERENCE &Reference : Expect.References) {
    std::string Seg;
    ASSERT_TRUE(LastSegment(Code, Reference.Name, &Seg)) << "Expect-Reference name=";
    EXPECT_EQ(Seg, LastSegment(Reference.Path)) << "Expect-Reference name=" << Reference.Name;
    EXPECT_LE(Reference.TermEnd, Code.size()) << "Expect-Reference end=";
  }
}

INSTANTIATE_TEST_SUITE_P(Iasl, AmlFixtureShape, testing::ValuesIn(ShapedFixtures()),
                         [](const testing::TestParamInfo<facts::FIXTURE_EXPECT> &Info) {
                           std::string Name = Info.param.Stem;
                           for (char &Char : Name) {
                             Char = Char == '/' ? '_' : Char;
                           }
                           return Name;
                         });

} // namespace
