// The PE32 -> TE converter: refusals of real bad images built by lld-link,
// of mutations of the module's own PE32, and what the command line leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "TeConvert.h"
#include "FileInput.h"
#include "TeFile.h"

namespace {

// PE32 field offsets, from e_lfanew (PE/COFF 3.3, 3.4, 4.1).
constexpr size_t FILE_MACHINE = 4;
constexpr size_t FILE_SECTIONS = 6;
constexpr size_t OPTIONAL_MAGIC = 24;
constexpr size_t OPTIONAL_ENTRY = 24 + 16;
constexpr size_t OPTIONAL_BASE_OF_CODE = 24 + 20;
constexpr size_t OPTIONAL_BASERELOC_SIZE = 24 + 96 + 5 * 8 + 4;
constexpr size_t OPTIONAL_DEBUG_SIZE = 24 + 96 + 6 * 8 + 4;
constexpr size_t OPTIONAL_IMPORT_RVA = 24 + 96 + 1 * 8;
constexpr size_t SECTION_VIRTUAL_SIZE = 8;
constexpr size_t SECTION_RVA = 12;
constexpr size_t SECTION_RAW_SIZE = 16;
constexpr size_t SECTION_RELOCATIONS = 32;
constexpr size_t SECTION_CHARACTERISTICS = 36;

class TeConvert : public ::testing::Test {
protected:
  void SetUp() override {
    mPe = ReadWholeFileOrThrow(GPIO_PRESET_PEI_PE32_PATH);
    ASSERT_FALSE(mPe.empty()) << GPIO_PRESET_PEI_PE32_PATH;
    mNt = Le32(mPe, 0x3C);
    mSection = mNt + 24 + Le16(mPe, mNt + 20);
  }

  // Converts Pe and expects a refusal whose reason contains Reason.
  void ExpectRefused(const std::vector<uint8_t> &Pe, const std::string &Reason) {
    std::vector<uint8_t> Te = {0xAA};
    std::string Error;
    EXPECT_FALSE(ConvertPe32ToTe(Pe, Te, Error));
    EXPECT_NE(Error.find(Reason), std::string::npos) << "reason: " << Error;
    EXPECT_TRUE(Te.empty());
  }

  std::vector<uint8_t> mPe;
  size_t mNt = 0;
  size_t mSection = 0;
};

TEST_F(TeConvert, ConvertsTheModuleToTheDeliveredImage) {
  std::vector<uint8_t> Te;
  std::string Error;
  ASSERT_TRUE(ConvertPe32ToTe(mPe, Te, Error)) << Error;
  EXPECT_EQ(Te, ReadWholeFileOrThrow(GPIO_PRESET_PEI_IMAGE_PATH));
}

struct BUILT_CASE {
  const char *Path;
  const char *Reason;
};

TEST_F(TeConvert, RefusesLinkedImagesItCannotCarry) {
  const BUILT_CASE CASES[] = {
      {TE_FIXTURE_X64_PATH, "not an IA32 image: machine 0x8664"},
      {TE_FIXTURE_TWO_SECTIONS_PATH, "image has 2 sections"},
      {TE_FIXTURE_RELOCATION_PATH, "base relocations"},
      {TE_FIXTURE_NOT_PE_PATH, "not a PE32 image: no MZ header"},
  };
  for (const BUILT_CASE &Case : CASES) {
    SCOPED_TRACE(Case.Path);
    std::vector<uint8_t> Input = ReadWholeFileOrThrow(Case.Path);
    ASSERT_FALSE(Input.empty());
    ExpectRefused(Input, Case.Reason);
  }
}

// The entry point and the base of code are two fields: an image whose entry
// lies past the start of its code keeps both, and the entry still lands on
// the same instruction bytes in the TE file.
TEST(TeConvertFields, KeepsAnEntryPointThatDiffersFromTheBaseOfCode) {
  const std::vector<uint8_t> Pe = ReadWholeFileOrThrow(TE_FIXTURE_ENTRY_AFTER_HELPER_PATH);
  ASSERT_FALSE(Pe.empty());
  const size_t Nt = Le32(Pe, 0x3C);
  const uint32_t Entry = Le32(Pe, Nt + OPTIONAL_ENTRY);
  const uint32_t BaseOfCode = Le32(Pe, Nt + OPTIONAL_BASE_OF_CODE);
  ASSERT_GT(Entry, BaseOfCode) << "the fixture's helper must come first in .text";

  std::vector<uint8_t> Te;
  std::string Error;
  ASSERT_TRUE(ConvertPe32ToTe(Pe, Te, Error)) << Error;
  EXPECT_EQ(Le32(Te, TE_ENTRY_POINT_OFFSET), Entry);
  EXPECT_EQ(Le32(Te, TE_BASE_OF_CODE_OFFSET), BaseOfCode);
  // The empty relocation directory lies where this image's data ends.
  EXPECT_EQ(TeFileOffsetOfRva(Te, Le32(Te, 24)), Te.size()) << "base relocation directory address";
  EXPECT_EQ(Le32(Te, 28), 0u) << "base relocation directory size";
  const size_t EntryInTe = TeEntryOffset(Te);
  ASSERT_LE(EntryInTe + 8, Te.size());
  EXPECT_EQ(std::vector<uint8_t>(Te.begin() + EntryInTe, Te.begin() + EntryInTe + 8),
            std::vector<uint8_t>(Pe.begin() + Entry, Pe.begin() + Entry + 8));
}

TEST_F(TeConvert, RefusesAPe32PlusImageEvenWithAnIa32Machine) {
  std::vector<uint8_t> Pe = ReadWholeFileOrThrow(TE_FIXTURE_X64_PATH);
  ASSERT_FALSE(Pe.empty());
  Put16(Pe, Le32(Pe, 0x3C) + FILE_MACHINE, 0x014C);
  ExpectRefused(Pe, "not a PE32 image: optional header magic 0x20B");
}

struct MUTATION {
  const char *Name;
  void (*Apply)(std::vector<uint8_t> &Pe, size_t Nt, size_t Section);
  const char *Reason;
};

const MUTATION MUTATIONS[] = {
    {"no MZ", [](std::vector<uint8_t> &Pe, size_t, size_t) { Pe[0] = 'X'; }, "not a PE32 image: no MZ header"},
    {"no PE signature", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Pe[Nt] = 'X'; }, "no PE signature"},
    {"x64 machine", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put16(Pe, Nt + FILE_MACHINE, 0x8664); },
     "not an IA32 image"},
    {"ARM machine", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put16(Pe, Nt + FILE_MACHINE, 0x01C2); },
     "not an IA32 image"},
    {"PE32+ magic", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put16(Pe, Nt + OPTIONAL_MAGIC, 0x020B); },
     "not a PE32 image: optional header magic"},
    {"base relocations",
     [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put32(Pe, Nt + OPTIONAL_BASERELOC_SIZE, 12); },
     "base relocations"},
    {"debug directory", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put32(Pe, Nt + OPTIONAL_DEBUG_SIZE, 28); },
     "debug directory"},
    {"import directory",
     [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put32(Pe, Nt + OPTIONAL_IMPORT_RVA, 0x1E8); },
     "import directory"},
    {"two sections", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put16(Pe, Nt + FILE_SECTIONS, 2); },
     "image has 2 sections"},
    {"no section", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put16(Pe, Nt + FILE_SECTIONS, 0); },
     "image has 0 sections"},
    {"COFF relocations",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Put16(Pe, Section + SECTION_RELOCATIONS, 1); },
     "COFF relocations"},
    {"initialised data section",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Put32(Pe, Section + SECTION_CHARACTERISTICS, 0xC0000040); },
     "is a data section"},
    {"writable code",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Put32(Pe, Section + SECTION_CHARACTERISTICS, 0xE0000020); },
     "is a data section"},
    {"uninitialised data",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Put32(Pe, Section + SECTION_CHARACTERISTICS, 0x40000080); },
     "is a data section"},
    {"not executable",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Put32(Pe, Section + SECTION_CHARACTERISTICS, 0x40000020); },
     "not an executable .text section"},
    {"other name", [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Pe[Section + 1] = 'c'; },
     "not an executable .text section"},
    {"entry before .text", [](std::vector<uint8_t> &Pe, size_t Nt, size_t) { Put32(Pe, Nt + OPTIONAL_ENTRY, 0x10); },
     "lies outside .text"},
    {"entry at end of .text",
     [](std::vector<uint8_t> &Pe, size_t Nt, size_t Section) {
       Put32(Pe, Nt + OPTIONAL_ENTRY, Le32(Pe, Section + SECTION_RVA) + Le32(Pe, Section + SECTION_VIRTUAL_SIZE));
     },
     "lies outside .text"},
    {"RVA differs from file offset",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Put32(Pe, Section + SECTION_RVA, 0x1000); },
     "would not run in place"},
    {"larger in memory than in the file",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) {
       Put32(Pe, Section + SECTION_VIRTUAL_SIZE, Le32(Pe, Section + SECTION_RAW_SIZE) + 4);
     },
     "larger in memory"},
    {"data past the end",
     [](std::vector<uint8_t> &Pe, size_t, size_t Section) {
       Put32(Pe, Section + SECTION_RAW_SIZE, Le32(Pe, Section + SECTION_RAW_SIZE) + 4);
     },
     "past the end of the file"},
    {"trailing bytes", [](std::vector<uint8_t> &Pe, size_t, size_t) { Pe.push_back(0); }, "follow the section data"},
    {"non-zero padding", [](std::vector<uint8_t> &Pe, size_t, size_t Section) { Pe[Section + 40] = 1; },
     "non-zero byte"},
};

TEST_F(TeConvert, RefusesEachMutationOfTheModule) {
  for (const MUTATION &Mutation : MUTATIONS) {
    SCOPED_TRACE(Mutation.Name);
    std::vector<uint8_t> Pe = mPe;
    Mutation.Apply(Pe, mNt, mSection);
    ExpectRefused(Pe, Mutation.Reason);
  }
}

TEST_F(TeConvert, RefusesEveryTruncation) {
  for (size_t Length = 0; Length < mPe.size(); ++Length) {
    // An exact-size copy, so that AddressSanitizer sees any read past the end.
    std::vector<uint8_t> Pe(mPe.begin(), mPe.begin() + static_cast<std::ptrdiff_t>(Length));
    std::vector<uint8_t> Te;
    std::string Error;
    EXPECT_FALSE(ConvertPe32ToTe(Pe, Te, Error)) << "length " << Length;
    EXPECT_FALSE(Error.empty());
  }
}

// Flipping any header byte either gets the image refused or leaves a TE
// image that holds the same code.
TEST_F(TeConvert, AnyHeaderByteFlipIsRefusedOrKeepsTheCode) {
  std::vector<uint8_t> Good;
  std::string Error;
  ASSERT_TRUE(ConvertPe32ToTe(mPe, Good, Error));
  uint32_t CodeStart = Le32(mPe, mSection + 20);
  std::vector<uint8_t> Code(mPe.begin() + CodeStart, mPe.end());
  for (size_t Offset = 0; Offset < CodeStart; ++Offset) {
    std::vector<uint8_t> Pe = mPe;
    Pe[Offset] ^= 0xFF;
    std::vector<uint8_t> Te;
    if (ConvertPe32ToTe(Pe, Te, Error)) {
      ASSERT_GE(Te.size(), 80u) << "offset " << Offset;
      EXPECT_EQ(std::vector<uint8_t>(Te.begin() + 80, Te.end()), Code) << "offset " << Offset;
      EXPECT_EQ(Le16(Te, 0), 0x5A56);
    } else {
      EXPECT_FALSE(Error.empty());
    }
  }
}

struct TOOL_RUN {
  int ExitCode;
  std::string Output;
};

TOOL_RUN RunTool(const std::string &Input, const std::string &Output) {
  std::string Command = std::string(TE_IMAGE_TOOL_PATH) + " '" + Input + "' '" + Output + "' 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  TOOL_RUN Run{-1, ""};
  if (Pipe == nullptr) {
    return Run;
  }
  char Buffer[512];
  while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) {
    Run.Output += Buffer;
  }
  int Status = pclose(Pipe);
  Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Run;
}

std::string ScratchPath(const std::string &Name) { return std::string(TE_TEST_SCRATCH_DIR) + "/" + Name; }

std::string ReadText(const std::string &Path) {
  std::vector<uint8_t> Bytes = ReadWholeFileOrThrow(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

TEST(TeImageTool, RefusalExitsTwoWithAReasonAndLeavesTheOutputAsItWas) {
  const BUILT_CASE CASES[] = {
      {TE_FIXTURE_X64_PATH, "not an IA32 image"},
      {TE_FIXTURE_TWO_SECTIONS_PATH, "image has 2 sections"},
      {TE_FIXTURE_RELOCATION_PATH, "base relocations"},
      {TE_FIXTURE_NOT_PE_PATH, "not a PE32 image"},
  };
  for (const BUILT_CASE &Case : CASES) {
    SCOPED_TRACE(Case.Path);
    std::string Output = ScratchPath("refused.te");
    std::ofstream(Output) << "stale";
    TOOL_RUN Run = RunTool(Case.Path, Output);
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_EQ(Run.Output.rfind("TeImage: error: ", 0), 0u) << Run.Output;
    EXPECT_NE(Run.Output.find(Case.Reason), std::string::npos) << Run.Output;
    EXPECT_EQ(Run.Output.find('\n'), Run.Output.size() - 1) << "one line: " << Run.Output;
    EXPECT_EQ(ReadText(Output), "stale");
  }
}

TEST(TeImageTool, MissingInputIsRefusedAndTheOutputKept) {
  std::string Output = ScratchPath("missing.te");
  std::ofstream(Output) << "older";
  TOOL_RUN Run = RunTool(ScratchPath("no-such-input.pe32"), Output);
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_NE(Run.Output.find("cannot open " + ScratchPath("no-such-input.pe32") + ": No such file"), std::string::npos)
      << Run.Output;
  EXPECT_EQ(ReadText(Output), "older");
}

TEST(TeImageTool, ConvertsTheModuleToTheSameBytesAgain) {
  std::string Output = ScratchPath("again.te");
  TOOL_RUN Run = RunTool(GPIO_PRESET_PEI_PE32_PATH, Output);
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // Success says what was written, on one line.
  EXPECT_EQ(Run.Output, "wrote " + Output + " (" + std::to_string(ReadWholeFileOrThrow(GPIO_PRESET_PEI_IMAGE_PATH).size()) +
                            " bytes), TE image of " + GPIO_PRESET_PEI_PE32_PATH + "\n");
  EXPECT_EQ(ReadWholeFileOrThrow(Output), ReadWholeFileOrThrow(GPIO_PRESET_PEI_IMAGE_PATH));
  std::remove(Output.c_str());
}

} // namespace
