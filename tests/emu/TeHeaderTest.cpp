// Checks the delivered GpioPresetPei.te field by field, at the offsets of
// PI 1.8 volume 1's TE header and the PE/COFF section header, and reads its
// code back with objdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "FileInput.h"
#include "TeFile.h"

namespace {

constexpr size_t SECTION = TE_HEADER_SIZE; // the one section header follows the TE header

class TeHeader : public ::testing::Test {
protected:
  void SetUp() override {
    mTe = ReadWholeFileOrThrow(GPIO_PRESET_PEI_IMAGE_PATH);
    ASSERT_GE(mTe.size(), TE_HEADER_SIZE + 40) << GPIO_PRESET_PEI_IMAGE_PATH;
  }
  std::vector<uint8_t> mTe;
};

TEST_F(TeHeader, FieldsAreThoseOfAnInPlaceIa32PeiModule) {
  EXPECT_EQ(mTe[0], 'V');
  EXPECT_EQ(mTe[1], 'Z');
  EXPECT_EQ(Le16(mTe, 2), 0x014C) << "Machine";
  EXPECT_EQ(mTe[4], 1) << "NumberOfSections";
  EXPECT_EQ(mTe[5], 0x0B) << "Subsystem";
  EXPECT_EQ(Le32(mTe, 8), Le32(mTe, 12)) << "AddressOfEntryPoint == BaseOfCode";
  EXPECT_EQ(Le64(mTe, 16), 0u) << "ImageBase";
  // May be based, needs no relocation: size 0 at a non-zero address (the end
  // of the section's data). {0, 0} reads as "relocations stripped", and the
  // volume tools then leave ImageBase at 0, where no PEI core runs it.
  EXPECT_NE(Le32(mTe, 24), 0u) << "base relocation directory address";
  EXPECT_EQ(Le32(mTe, 24), Le32(mTe, SECTION + 12) + Le32(mTe, SECTION + 16))
      << "base relocation directory address: the end of .text";
  EXPECT_EQ(Le32(mTe, 28), 0u) << "base relocation directory size";
  EXPECT_EQ(Le32(mTe, 32), 0u) << "debug directory";
  EXPECT_EQ(Le32(mTe, 36), 0u) << "debug directory size";
}

TEST_F(TeHeader, OneTextSectionOfCodeThatStartsAtTheEntryPoint) {
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&mTe[SECTION]), 8), std::string(".text\0\0\0", 8));
  uint32_t VirtualSize = Le32(mTe, SECTION + 8);
  uint32_t VirtualAddress = Le32(mTe, SECTION + 12);
  uint32_t SizeOfRawData = Le32(mTe, SECTION + 16);
  uint32_t PointerToRawData = Le32(mTe, SECTION + 20);
  EXPECT_EQ(Le32(mTe, SECTION + 24), 0u) << "PointerToRelocations";
  EXPECT_EQ(Le32(mTe, SECTION + 28), 0u) << "PointerToLinenumbers";
  EXPECT_EQ(Le16(mTe, SECTION + 32), 0u) << "NumberOfRelocations";
  EXPECT_EQ(Le16(mTe, SECTION + 34), 0u) << "NumberOfLinenumbers";
  EXPECT_EQ(Le32(mTe, SECTION + 36), 0x68000020u) << "code, not paged, execute, read";

  EXPECT_EQ(VirtualAddress, PointerToRawData) << "runs in place: RVA == file offset";
  EXPECT_EQ(Le32(mTe, 12), VirtualAddress) << "BaseOfCode is the first byte of .text";
  EXPECT_EQ(Le32(mTe, 8), VirtualAddress) << "the entry point is the first byte of .text";
  EXPECT_LE(VirtualSize, SizeOfRawData);
  EXPECT_GT(VirtualSize, 0u);
  // The code follows the headers at once and the file ends with it.
  EXPECT_EQ(TeFileOffsetOfRva(mTe, VirtualAddress), TE_HEADER_SIZE + 40);
  EXPECT_EQ(mTe.size(), TE_HEADER_SIZE + 40 + SizeOfRawData);
}

TEST_F(TeHeader, ImageIsAtMost192Bytes) { EXPECT_LE(mTe.size(), 192u); }

TEST_F(TeHeader, CodeIsTheLinkedSectionByteForByte) {
  std::vector<uint8_t> Pe = ReadWholeFileOrThrow(GPIO_PRESET_PEI_PE32_PATH);
  ASSERT_FALSE(Pe.empty()) << GPIO_PRESET_PEI_PE32_PATH;
  uint32_t PointerToRawData = Le32(mTe, SECTION + 20);
  uint32_t SizeOfRawData = Le32(mTe, SECTION + 16);
  ASSERT_LE(PointerToRawData + SizeOfRawData, Pe.size());
  std::vector<uint8_t> PeCode(Pe.begin() + PointerToRawData, Pe.begin() + PointerToRawData + SizeOfRawData);
  std::vector<uint8_t> TeCode(mTe.begin() + TeFileOffsetOfRva(mTe, Le32(mTe, SECTION + 12)), mTe.end());
  EXPECT_EQ(TeCode, PeCode);
  // The PE32's own section table names the same section at the same place.
  uint32_t PeSection = Le32(Pe, 0x3C) + 24 + Le16(Pe, Le32(Pe, 0x3C) + 20);
  for (size_t Offset = 0; Offset < 40; ++Offset) {
    EXPECT_EQ(Pe.at(PeSection + Offset), mTe[SECTION + Offset]) << "section header byte " << Offset;
  }
}

// A straight line: no call, no loop, no backward jump, one return at the
// end; eight 32-bit port reads and eight 32-bit port writes through DX.
TEST_F(TeHeader, CodeIsOneStraightLineOfPortCycles) {
  uint32_t Start = TeFileOffsetOfRva(mTe, Le32(mTe, SECTION + 12));
  uint32_t Stop = Start + Le32(mTe, SECTION + 8);
  std::string Command = std::string(OBJDUMP_PATH) + " -D -b binary -m i386 --start-address=" + std::to_string(Start) +
                        " --stop-address=" + std::to_string(Stop) + " " + GPIO_PRESET_PEI_IMAGE_PATH;
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Listing;
  char Buffer[512];
  while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
    Listing += Buffer;
  }
  ASSERT_EQ(pclose(Pipe), 0) << Listing;

  const std::regex INSTRUCTION(R"(^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(\S+)\s*(.*)$)");
  const std::regex JUMP_TARGET(R"(^0x([0-9a-f]+))");
  std::istringstream Lines(Listing);
  std::string Line;
  std::vector<std::string> Mnemonics;
  int PortReads = 0;
  int PortWrites = 0;
  while (std::getline(Lines, Line)) {
    std::smatch Match;
    if (!std::regex_match(Line, Match, INSTRUCTION)) {
      continue;
    }
    unsigned long Address = std::stoul(Match[1], nullptr, 16);
    std::string Mnemonic = Match[2];
    std::string Operands = Match[3];
    Mnemonics.push_back(Mnemonic);
    EXPECT_EQ(Mnemonic.find("call"), std::string::npos) << Line;
    EXPECT_EQ(Mnemonic.find("loop"), std::string::npos) << Line;
    if (Mnemonic[0] == 'j') {
      std::smatch Target;
      ASSERT_TRUE(std::regex_search(Operands, Target, JUMP_TARGET)) << Line;
      EXPECT_GT(std::stoul(Target[1], nullptr, 16), Address) << "backward jump: " << Line;
    }
    if (Mnemonic == "in") {
      EXPECT_EQ(Operands, "(%dx),%eax") << Line;
      ++PortReads;
    }
    if (Mnemonic == "out") {
      EXPECT_EQ(Operands, "%eax,(%dx)") << Line;
      ++PortWrites;
    }
  }
  ASSERT_FALSE(Mnemonics.empty()) << Listing;
  EXPECT_EQ(PortReads, 8);
  EXPECT_EQ(PortWrites, 8);
  EXPECT_EQ(Mnemonics.back(), "ret") << Listing;
  EXPECT_EQ(std::count(Mnemonics.begin(), Mnemonics.end(), "ret"), 1) << Listing;
}

} // namespace
