// The trap fixtures hold the byte shapes their Expect lines claim, where iasl -l
// shows them: the four name characters behind a byte 0x08 inside an object
// that is no Name. If a newer iasl encoded them otherwise, the fixtures would
// stop showing what they are kept for.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "FakeFirmware.h"
#include "FixtureFacts.h"

namespace {

constexpr size_t HEADER = 36;

struct SHAPE {
  const char *Stem;
  std::vector<uint8_t> Bytes;  // the trap bytes, at the Expect-Result line's trap=
  std::vector<uint8_t> Opcode; // opcode of the object around them, at its in=; a one-byte package length follows
};

const std::vector<uint8_t> FIELD_ONE = {'E', 'C', 'A', '0', 0x08, 'U', 'S', 'B', 'C', 0x01};
const std::vector<uint8_t> FIELD_EIGHT = {'E', 'C', 'A', '0', 0x08, 'U', 'S', 'B', 'C', 0x08};
const std::vector<uint8_t> METHOD = {0x14, 0x08, 'U', 'S', 'B', 'C', 0x00, 0xA4, 0x01};
const std::vector<uint8_t> IF = {0xA0, 0x08, 'U', 'S', 'B', 'C', 0xA3, 0xA3, 0xA3};
const std::vector<uint8_t> NAME = {0x08, 'U', 'S', 'B', 'C', 0x0A, 0x05};
const std::vector<uint8_t> FIELD_OP = {0x5B, 0x81};

const SHAPE SHAPES[] = {
    {"usbc_trap_field_one", FIELD_ONE, FIELD_OP},
    {"usbc_trap_field_one_then_name", FIELD_ONE, FIELD_OP},
    {"usbc_trap_field_eight_then_name", FIELD_EIGHT, FIELD_OP},
    {"usbc_trap_method", METHOD, {0x14}},
    {"usbc_trap_method_then_name", METHOD, {0x14}},
    {"usbc_trap_if", IF, {0xA0}},
    {"usbc_trap_if_then_name", IF, {0xA0}},
    {"usbc_name_in_method", NAME, {0x14}},
    {"usbc_name_in_method_then_name", NAME, {0x14}},
    {"usbc_name_in_if", NAME, {0xA0}},
    {"usbc_name_in_if_then_name", NAME, {0xA0}},
    // OperationRegion (RPXX, SystemMemory, GMIO (^_ADR (), _ADR), 0x30): the call and its arguments.
    {"usbc_region_call_then_name",
     {0x5B, 0x80, 'R', 'P', 'X', 'X', 0x00, 'G', 'M', 'I', 'O', '^', '_', 'A', 'D', 'R', '_', 'A', 'D', 'R', 0x0A, 0x30},
     {}},
};

void PrintTo(const SHAPE &Shape, std::ostream *Out) { *Out << Shape.Stem; }

class AmlFixtureShape : public testing::TestWithParam<SHAPE> {};

TEST_P(AmlFixtureShape, HoldsTheTrapBytesInsideTheObjectItNames) {
  const SHAPE &Shape = GetParam();
  const facts::FIXTURE_EXPECT Expect = facts::ReadFixtureExpect(facts::FixtureSource(Shape.Stem), Shape.Stem);
  ASSERT_EQ(Expect.Error, "");
  ASSERT_TRUE(Expect.Trap) << "the Expect-Result line gives no trap=";
  ASSERT_EQ(Expect.In.has_value(), !Shape.Opcode.empty()) << "in= where the object around the trap is checked";
  const size_t Offset = *Expect.Trap;
  const std::vector<uint8_t> Table = fake::ReadFile(std::string(AML_FIXTURE_DIR) + "/" + Shape.Stem + ".aml");
  ASSERT_GE(Table.size(), HEADER + Offset + Shape.Bytes.size());
  const std::vector<uint8_t> Code(Table.begin() + HEADER, Table.end());
  EXPECT_EQ(std::vector<uint8_t>(Code.begin() + static_cast<long>(Offset),
                                 Code.begin() + static_cast<long>(Offset + Shape.Bytes.size())),
            Shape.Bytes);
  if (!Expect.In) {
    return;
  }
  const size_t Container = *Expect.In;
  ASSERT_GT(Code.size(), Container + Shape.Opcode.size());
  EXPECT_EQ(std::vector<uint8_t>(Code.begin() + static_cast<long>(Container),
                                 Code.begin() + static_cast<long>(Container + Shape.Opcode.size())),
            Shape.Opcode);
  const size_t LengthAt = Container + Shape.Opcode.size();
  ASSERT_LT(Code[LengthAt], 0x40) << "a one-byte package length";
  const size_t End = LengthAt + Code[LengthAt];
  // The 0x08 in front of the name is the object's package length or lies
  // inside its package, and so do the name characters.
  const uint8_t Seg[] = {0x08, 'U', 'S', 'B', 'C'};
  auto At = std::search(Shape.Bytes.begin(), Shape.Bytes.end(), std::begin(Seg), std::end(Seg));
  ASSERT_NE(At, Shape.Bytes.end()) << "no 08 'USBC' in the trap bytes";
  const size_t NameOpLike = Offset + static_cast<size_t>(At - Shape.Bytes.begin());
  EXPECT_GE(NameOpLike, LengthAt);
  EXPECT_LE(NameOpLike + sizeof(Seg), End);
}

INSTANTIATE_TEST_SUITE_P(Iasl, AmlFixtureShape, testing::ValuesIn(SHAPES),
                         [](const testing::TestParamInfo<SHAPE> &Info) { return std::string(Info.param.Stem); });

} // namespace
