// Runs the delivered GpioPresetPei.te in Unicorn against the chipset model.
// The expected behaviour is written down here from the GPIO block's register
// layout, independently of the module's header.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ChipsetModel.h"
#include "HexText.h"
#include "TeEmulator.h"
#include "FileInput.h"
#include "TeFile.h"

namespace {

constexpr uint16_t HIGH_PIN_CONFIG = 0x168; // GPIO13, driven high
constexpr uint16_t LOW_PIN_CONFIG = 0x170;  // GPIO14, driven low
constexpr uint16_t BLINK = 0x18;

struct CYCLE {
  uint16_t Offset;
  uint32_t AndMask;
  uint32_t OrMask;
};
// GPIO mode, direction, level across both pins, then the two blink bits.
constexpr CYCLE CYCLES[] = {
    {HIGH_PIN_CONFIG, ~0u, 0x00000001},
    {LOW_PIN_CONFIG, ~0u, 0x00000001},
    {HIGH_PIN_CONFIG, 0xFFFFFFFB, 0},
    {LOW_PIN_CONFIG, 0xFFFFFFFB, 0},
    {HIGH_PIN_CONFIG, ~0u, 0x80000000},
    {LOW_PIN_CONFIG, 0x7FFFFFFF, 0},
    {BLINK, 0xFFFFDFFF, 0},
    {BLINK, 0xFFFFBFFF, 0},
};
// GPIO14's 32-bit register at base + 0x170 is the last the block needs.
constexpr uint32_t BLOCK_END = 0x174;
constexpr uint32_t PIN_CONFIG_OWNED_BITS = 0x80000005;
constexpr uint32_t BLINK_OWNED_BITS = 0x00006000;
constexpr uint32_t GPIOBASE_ADDRESS = 0xF80F8048;

struct GPIO_STATE {
  uint32_t HighPin;
  uint32_t LowPin;
  uint32_t Blink;
};

CHIPSET_MODEL MakeChipset(uint32_t GpioBaseRegister, GPIO_STATE State) {
  CHIPSET_MODEL Chipset;
  Chipset.GpioBaseRegister = GpioBaseRegister;
  uint16_t Base = static_cast<uint16_t>(GpioBaseRegister & 0xFFFC);
  Chipset.Ports[static_cast<uint16_t>(Base + HIGH_PIN_CONFIG)] = State.HighPin;
  Chipset.Ports[static_cast<uint16_t>(Base + LOW_PIN_CONFIG)] = State.LowPin;
  Chipset.Ports[static_cast<uint16_t>(Base + BLINK)] = State.Blink;
  return Chipset;
}

GPIO_STATE ReadState(const CHIPSET_MODEL &Chipset) {
  uint16_t Base = static_cast<uint16_t>(Chipset.GpioBaseRegister & 0xFFFC);
  return {Chipset.Ports.at(static_cast<uint16_t>(Base + HIGH_PIN_CONFIG)),
          Chipset.Ports.at(static_cast<uint16_t>(Base + LOW_PIN_CONFIG)),
          Chipset.Ports.at(static_cast<uint16_t>(Base + BLINK))};
}

// The 17 accesses that the cycle table gives for this GPIOBASE and state.
std::vector<ACCESS> ExpectedAccesses(uint32_t GpioBaseRegister, GPIO_STATE State) {
  std::vector<ACCESS> Accesses = {{ACCESS_KIND::MmioRead, GPIOBASE_ADDRESS, 2, GpioBaseRegister & 0xFFFF}};
  uint16_t Base = static_cast<uint16_t>(GpioBaseRegister & 0xFFFC);
  std::map<uint16_t, uint32_t> Registers = {
      {HIGH_PIN_CONFIG, State.HighPin}, {LOW_PIN_CONFIG, State.LowPin}, {BLINK, State.Blink}};
  for (const CYCLE &Cycle : CYCLES) {
    uint32_t Read = Registers[Cycle.Offset];
    uint32_t Written = (Read & Cycle.AndMask) | Cycle.OrMask;
    Registers[Cycle.Offset] = Written;
    uint32_t Port = static_cast<uint16_t>(Base + Cycle.Offset);
    Accesses.push_back({ACCESS_KIND::IoRead, Port, 4, Read});
    Accesses.push_back({ACCESS_KIND::IoWrite, Port, 4, Written});
  }
  return Accesses;
}

// Below 0x100 sit the fixed legacy devices of every PC chipset; a block
// that runs past 0xFFFF would wrap onto them.
bool BlockFits(uint32_t GpioBaseRegister) {
  uint32_t Base = GpioBaseRegister & 0xFFFC;
  return Base >= 0x100 && Base + BLOCK_END <= 0x10000;
}

// The one read of GPIOBASE and, only for a block that the module uses, the 17 accesses.
std::vector<ACCESS> ExpectedLog(uint32_t GpioBaseRegister, GPIO_STATE State, bool Used) {
  if (Used) {
    return ExpectedAccesses(GpioBaseRegister, State);
  }
  return {{ACCESS_KIND::MmioRead, GPIOBASE_ADDRESS, 2, GpioBaseRegister & 0xFFFF}};
}

std::string DescribeLog(const std::vector<ACCESS> &Log) {
  std::string Text;
  for (const ACCESS &Access : Log) {
    Text += "  " + Describe(Access) + "\n";
  }
  return Text;
}

/// Where the TE image runs; printed in hex in test names and parameter lines.
struct LOAD_ADDRESS {
  uint32_t Address;
};

void PrintTo(const LOAD_ADDRESS &Load, std::ostream *Out) { *Out << FormatHex(Load.Address, 8); }

class GpioPresetEmu : public ::testing::TestWithParam<LOAD_ADDRESS> {
protected:
  static void SetUpTestSuite() { mImage = ReadWholeFileOrThrow(GPIO_PRESET_PEI_IMAGE_PATH); }

  // Runs the image at this test's load address and checks what every run
  // must satisfy: it returns EFI_SUCCESS to its caller under cdecl, touches
  // nothing unmodelled and writes no memory but its own stack.
  void RunChecked(CHIPSET_MODEL &Chipset, PEIM_ARGUMENTS Arguments = {}) {
    ASSERT_FALSE(mImage.empty()) << "cannot read " << GPIO_PRESET_PEI_IMAGE_PATH;
    EMULATED_RUN Run = RunTeImage(mImage, GetParam().Address, Chipset, Arguments);
    EXPECT_EQ(Run.Error, "");
    EXPECT_EQ(Run.Eax, 0u) << "EFI_SUCCESS in EAX";
    EXPECT_TRUE(Run.StackBalanced);
    EXPECT_TRUE(Run.CalleeSavedKept);
    EXPECT_EQ(Run.StrayWrites, std::vector<std::string>{});
    EXPECT_EQ(Chipset.Faults, std::vector<std::string>{}) << DescribeLog(Chipset.Log);
  }

  static std::vector<uint8_t> mImage;
};
std::vector<uint8_t> GpioPresetEmu::mImage;

// Register states that cover all-zero, all-one and mixed bits around the owned ones.
const GPIO_STATE STATES[] = {
    {0x00000000, 0x00000000, 0x00000000}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0x5A5A5A5A, 0xA5A5A5A5, 0x0F0F6F0F},
    {0x7FFFFFFE, 0x80000004, 0x00006000}, // both pins native, inputs, opposite levels, both blinking
    {0x00C40304, 0x84000205, 0xFFFF9FFF},
};

TEST_P(GpioPresetEmu, AccessesFollowTheCycleTableExactly) {
  for (const GPIO_STATE &State : STATES) {
    SCOPED_TRACE(::testing::Message() << std::hex << "state " << State.HighPin << " " << State.LowPin << " "
                                      << State.Blink);
    CHIPSET_MODEL Chipset = MakeChipset(0xA5A50801, State);
    RunChecked(Chipset);
    std::vector<ACCESS> Expected = ExpectedAccesses(0xA5A50801, State);
    ASSERT_EQ(Chipset.Log.size(), 17u) << DescribeLog(Chipset.Log);
    EXPECT_EQ(Chipset.Log, Expected) << "seen:\n" << DescribeLog(Chipset.Log) << "expected:\n" << DescribeLog(Expected);
  }
}

TEST_P(GpioPresetEmu, GpioBase0x801GivesPorts968970And818) {
  CHIPSET_MODEL Chipset = MakeChipset(0x0801, {0, 0, 0});
  RunChecked(Chipset);
  std::vector<uint32_t> Ports;
  for (const ACCESS &Access : Chipset.Log) {
    if (Access.Kind == ACCESS_KIND::IoRead) {
      Ports.push_back(Access.Address);
    }
  }
  EXPECT_EQ(Ports, (std::vector<uint32_t>{0x968, 0x970, 0x968, 0x970, 0x968, 0x970, 0x818, 0x818}));
}

TEST_P(GpioPresetEmu, OnlyOwnedBitsChangeAndReachTheirTargets) {
  std::mt19937 Generator(20261220);
  auto Random = [&Generator] { return static_cast<uint32_t>(Generator()); };
  for (int Round = 0; Round < 64; ++Round) {
    GPIO_STATE Before = {Random(), Random(), Random()};
    CHIPSET_MODEL Chipset = MakeChipset(0x1000, Before);
    RunChecked(Chipset);
    ASSERT_EQ(Chipset.Log.size(), 17u);
    // Each write differs from the read before it in the bits of its own cycle at most.
    for (size_t Index = 0; Index < 8; ++Index) {
      const CYCLE &Cycle = CYCLES[Index];
      uint32_t CycleBits = ~Cycle.AndMask | Cycle.OrMask;
      uint32_t Read = Chipset.Log[1 + 2 * Index].Value;
      uint32_t Written = Chipset.Log[2 + 2 * Index].Value;
      EXPECT_EQ((Read ^ Written) & ~CycleBits, 0u) << "cycle " << Index + 1;
    }
    GPIO_STATE After = ReadState(Chipset);
    EXPECT_EQ((After.HighPin ^ Before.HighPin) & ~PIN_CONFIG_OWNED_BITS, 0u);
    EXPECT_EQ((After.LowPin ^ Before.LowPin) & ~PIN_CONFIG_OWNED_BITS, 0u);
    EXPECT_EQ((After.Blink ^ Before.Blink) & ~BLINK_OWNED_BITS, 0u);
    EXPECT_EQ(After.HighPin & PIN_CONFIG_OWNED_BITS, 0x80000001u) << "GPIO, output, high";
    EXPECT_EQ(After.LowPin & PIN_CONFIG_OWNED_BITS, 0x00000001u) << "GPIO, output, low";
    EXPECT_EQ(After.Blink & BLINK_OWNED_BITS, 0u) << "no blink";
  }
}

TEST_P(GpioPresetEmu, BitsOneAndZeroOfGpioBaseNeverReachAPort) {
  // Bits 15:2 vary from the lowest base the module uses to the highest; the
  // upper half is never read.
  const uint32_t BASES[] = {0x0100, 0x0800, 0x1000, 0x1234, 0x5554, 0xAAA8, 0xFE8C};
  for (uint32_t Base : BASES) {
    for (uint32_t LowBits = 0; LowBits < 4; ++LowBits) {
      for (uint32_t UpperHalf : {0x00000000u, 0xFFFF0000u}) {
        uint32_t Register = UpperHalf | Base | LowBits;
        SCOPED_TRACE(::testing::Message() << "GPIOBASE 0x" << std::hex << Register);
        CHIPSET_MODEL Chipset = MakeChipset(Register, {0x11111111, 0x22222222, 0x33333333});
        RunChecked(Chipset);
        std::set<uint32_t> Ports;
        for (size_t Index = 1; Index < Chipset.Log.size(); ++Index) {
          Ports.insert(Chipset.Log[Index].Address);
        }
        EXPECT_EQ(Ports, (std::set<uint32_t>{Base + 0x168, Base + 0x170, Base + 0x18}));
        EXPECT_EQ(Chipset.Log, ExpectedAccesses(Register, {0x11111111, 0x22222222, 0x33333333}));
      }
    }
  }
}

TEST_P(GpioPresetEmu, TargetsAlreadyReachedStillTakeEightCyclesThatWriteBackWhatTheyRead) {
  GPIO_STATE Target = {0x80000001 | 0x12345670, 0x00000001 | 0x12345670, 0xFFFF9FFF};
  CHIPSET_MODEL Chipset = MakeChipset(0x0801, Target);
  RunChecked(Chipset);
  ASSERT_EQ(Chipset.Log.size(), 17u);
  for (size_t Index = 1; Index < 17; Index += 2) {
    EXPECT_EQ(Chipset.Log[Index].Kind, ACCESS_KIND::IoRead);
    EXPECT_EQ(Chipset.Log[Index + 1].Kind, ACCESS_KIND::IoWrite);
    EXPECT_EQ(Chipset.Log[Index + 1].Address, Chipset.Log[Index].Address);
    EXPECT_EQ(Chipset.Log[Index + 1].Value, Chipset.Log[Index].Value);
  }
  GPIO_STATE After = ReadState(Chipset);
  EXPECT_EQ(After.HighPin, Target.HighPin);
  EXPECT_EQ(After.LowPin, Target.LowPin);
  EXPECT_EQ(After.Blink, Target.Blink);
}

TEST_P(GpioPresetEmu, SecondRunLeavesTheStateOfTheFirst) {
  CHIPSET_MODEL Chipset = MakeChipset(0x0801, {0x7FFFFFFE, 0x80000004, 0xFFFFFFFF});
  RunChecked(Chipset);
  GPIO_STATE First = ReadState(Chipset);
  Chipset.Log.clear();
  RunChecked(Chipset);
  GPIO_STATE Second = ReadState(Chipset);
  EXPECT_EQ(Second.HighPin, First.HighPin);
  EXPECT_EQ(Second.LowPin, First.LowPin);
  EXPECT_EQ(Second.Blink, First.Blink);
  EXPECT_EQ(Chipset.Log, ExpectedAccesses(0x0801, First));
}

TEST_P(GpioPresetEmu, ArgumentsAreNeverRead) {
  // Non-null arguments point at unmapped memory: a dereference would fault.
  const PEIM_ARGUMENTS ARGUMENTS[] = {{0, 0}, {0xDEAD0000, 0}, {0, 0xBEEF0000}, {0xDEAD0000, 0xBEEF0000}};
  for (const PEIM_ARGUMENTS &Arguments : ARGUMENTS) {
    CHIPSET_MODEL Chipset = MakeChipset(0x0801, {0, 0, 0});
    RunChecked(Chipset, Arguments);
    EXPECT_EQ(Chipset.Log, ExpectedAccesses(0x0801, {0, 0, 0}));
  }
}

struct GPIOBASE_CASE {
  uint32_t Register; // the whole 32-bit GPIOBASE; only its low half is read
  bool Used;         // whether the eight cycles run
  const char *Why;
};
const GPIOBASE_CASE GPIOBASE_CASES[] = {
    {0x0000, false, "unprogrammed"},
    {0x0001, false, "base 0, bit 0 set"},
    {0x0002, false, "base 0, bit 1 set"},
    {0x0003, false, "base 0, bits 1:0 set"},
    {0x00FC, false, "base 0xFC: legacy devices below 0x100"},
    {0x00FF, false, "base 0xFC, bits 1:0 set"},
    {0x0100, true, "lowest base"},
    {0x0103, true, "lowest base, bits 1:0 set"},
    {0xFE8C, true, "highest base: GPIO14's register ends at 0xFFFF"},
    {0xFE8F, true, "highest base, bits 1:0 set"},
    {0xFE90, false, "next base: GPIO14's register would end at 0x10003"},
    {0xFE93, false, "next base, bits 1:0 set"},
    {0xFFFC, false, "would wrap onto 0x164, 0x16C and the DMA controller at 0x14"},
    {0xFFFD, false, "as 0xFFFC"},
    {0xFFFE, false, "as 0xFFFC"},
    {0xFFFF, false, "undecoded configuration space"},
    {0xFF01, false, "GPIO14's cycles would wrap onto the RTC/CMOS index and NMI mask at 0x70"},
    {0x0059, false, "the blink cycle would land on the RTC/CMOS index at 0x70"},
    {0xFFFF0000, false, "upper half set, base 0"},
    {0xFFFF00FF, false, "upper half set, base 0xFC"},
    {0x12340003, false, "upper half set, base 0"},
    {0xFFFF0100, true, "upper half set, lowest base"},
    {0xA5A5FE8F, true, "upper half set, highest base"},
    {0xFFFFFE90, false, "upper half set, next base"},
    {0xFFFFFFFF, false, "all ones"},
};

TEST_P(GpioPresetEmu, GpioBlockIsUsedOnlyBetweenPorts0x100And0xFFFF) {
  // The model holds registers at the ports that the base would give, wrapped
  // to 16 bits, so that a cycle would show up in the log rather than only as
  // a fault.
  const GPIO_STATE Before = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  for (const GPIOBASE_CASE &Case : GPIOBASE_CASES) {
    SCOPED_TRACE(::testing::Message() << "GPIOBASE 0x" << std::hex << Case.Register << ": " << Case.Why);
    ASSERT_EQ(BlockFits(Case.Register), Case.Used) << "the case table and the rule disagree";
    CHIPSET_MODEL Chipset = MakeChipset(Case.Register, Before);
    RunChecked(Chipset);
    EXPECT_EQ(Chipset.Log, ExpectedLog(Case.Register, Before, Case.Used)) << DescribeLog(Chipset.Log);
    if (!Case.Used) {
      GPIO_STATE After = ReadState(Chipset);
      EXPECT_EQ(After.HighPin, Before.HighPin);
      EXPECT_EQ(After.LowPin, Before.LowPin);
      EXPECT_EQ(After.Blink, Before.Blink);
    }
  }
}

TEST_P(GpioPresetEmu, NoRunTouchesAPortOutsideItsBlock) {
  // Every base near either end of the port space, then bases drawn at
  // random; bits 1:0, the upper half and the registers random each time.
  std::vector<uint32_t> Bases;
  for (uint32_t Base = 0; Base < 0x200; Base += 4) {
    Bases.push_back(Base);
  }
  for (uint32_t Base = 0xFD00; Base < 0x10000; Base += 4) {
    Bases.push_back(Base);
  }
  std::mt19937 Generator(0x6B10CC);
  auto Random = [&Generator] { return static_cast<uint32_t>(Generator()); };
  for (int Round = 0; Round < 1500; ++Round) {
    Bases.push_back(Random() & 0xFFFC);
  }
  size_t Used = 0;
  for (uint32_t Base : Bases) {
    uint32_t Register = (Random() & 0xFFFF0003) | Base;
    SCOPED_TRACE(::testing::Message() << "GPIOBASE 0x" << std::hex << Register);
    GPIO_STATE Before = {Random(), Random(), Random()};
    CHIPSET_MODEL Chipset = MakeChipset(Register, Before);
    RunChecked(Chipset);
    ASSERT_FALSE(Chipset.Log.empty());
    for (size_t Index = 1; Index < Chipset.Log.size(); ++Index) {
      const ACCESS &Access = Chipset.Log[Index];
      EXPECT_TRUE(Access.Address >= Base && Access.Address + Access.Width <= Base + BLOCK_END)
          << Describe(Access) << " lies outside 0x" << std::hex << Base << "..0x" << Base + BLOCK_END - 1;
    }
    bool Fits = BlockFits(Register);
    Used += Fits;
    ASSERT_EQ(Chipset.Log, ExpectedLog(Register, Before, Fits)) << DescribeLog(Chipset.Log);
  }
  // Both outcomes drawn many times over.
  EXPECT_GT(Used, 1000u);
  EXPECT_GT(Bases.size() - Used, 100u);
}

// The model itself must catch what the tests rely on it to catch.
TEST_P(GpioPresetEmu, ModelFaultsOnAnUnmodelledPort) {
  CHIPSET_MODEL Chipset;
  Chipset.GpioBaseRegister = 0x0801; // no registers behind this base
  EMULATED_RUN Run = RunTeImage(mImage, GetParam().Address, Chipset);
  ASSERT_FALSE(Chipset.Faults.empty());
  EXPECT_EQ(Chipset.Faults.front(), "in32 from unmodelled port 0x968");
  EXPECT_NE(Run.Error, "");
}

// Low memory, and a flash address below 4 GiB that is not page-aligned,
// as where a TE section sits inside a firmware file.
INSTANTIATE_TEST_SUITE_P(LoadAddresses, GpioPresetEmu,
                         ::testing::Values(LOAD_ADDRESS{0x00100000u}, LOAD_ADDRESS{0xFFF80048u},
                                           LOAD_ADDRESS{0x7FFE1234u}),
                         [](const ::testing::TestParamInfo<LOAD_ADDRESS> &Info) {
                           return "At" + HexDigits(Info.param.Address, 8);
                         });

} // namespace
