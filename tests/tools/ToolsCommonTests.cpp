// ToolsCommon: the number and option rules, hex and GUID text, byte sums and
// little-endian access at the ends of a buffer, the size limits of inputs, and
// what the atomic writer leaves behind when it fails or finds a name taken.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteSum.h"
#include "FileInput.h"
#include "FileOutput.h"
#include "FileOutputSteps.h"
#include "GuidText.h"
#include "HexText.h"
#include "LittleEndian.h"
#include "OptionParser.h"
#include "StrictNumber.h"
#include "StructAt.h"
#include "ToolExit.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- numbers

struct NUMBER_CASE {
  const char *Text;
  uint64_t Max;
  bool Accepted;
  uint64_t Value;      ///< when accepted
  const char *Message; ///< part of the error, when refused
};

const NUMBER_CASE NUMBER_CASES[] = {
    {"0", 10, true, 0, ""},
    {"10", 10, true, 10, ""},
    {"010", 10, true, 10, ""},
    {"0x0A", 10, true, 10, ""},
    {"0XfF", 255, true, 255, ""},
    {"0xFFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFF, ""},
    {"18446744073709551615", UINT64_MAX, true, UINT64_MAX, ""},
    {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX, ""},
    {"0x00000000000000000001", 1, true, 1, ""},
    {"11", 10, false, 0, "11 is above 10"},
    {"0x100000000", 0xFFFFFFFF, false, 0, "0x100000000 is above 0xFFFFFFFF"},
    {"18446744073709551616", UINT64_MAX, false, 0, "is above 18446744073709551615"},
    {"0x10000000000000000", UINT64_MAX, false, 0, "is above 0xFFFFFFFFFFFFFFFF"},
    {"5", 0, false, 0, "5 is above 0"},
    {"", 10, false, 0, "\"\" is not a number"},
    {"0x", 10, false, 0, "\"0x\" is not a number"},
    {"+7", 10, false, 0, "\"+7\" is not a number"},
    {"-4", 10, false, 0, "\"-4\" is not a number"},
    {" 7", 10, false, 0, "\" 7\" is not a number"},
    {"7 ", 10, false, 0, "\"7 \" is not a number"},
    {"0xFFF0000G", UINT64_MAX, false, 0, "not a number"},
    {"1e3", UINT64_MAX, false, 0, "not a number"},
    {"0b101", UINT64_MAX, false, 0, "not a number"},
    {"12AB", UINT64_MAX, false, 0, "not a number"},
    {"0x-1", UINT64_MAX, false, 0, "not a number"},
};

TEST(StrictNumber, AcceptsDigitsAndHexOnlyWithinTheRange) {
  for (const NUMBER_CASE &Case : NUMBER_CASES) {
    SCOPED_TRACE(std::string("\"") + Case.Text + "\"");
    uint64_t Value = 0x5A5A;
    std::string Error;
    EXPECT_EQ(ParseUnsigned(Case.Text, Case.Max, Value, Error), Case.Accepted) << Error;
    if (Case.Accepted) {
      EXPECT_EQ(Value, Case.Value);
    } else {
      EXPECT_EQ(Value, 0x5A5Au) << "left unchanged on refusal";
      EXPECT_NE(Error.find(Case.Message), std::string::npos) << Error;
    }
  }
}

// ---------------------------------------------------------------- hex text

struct HEX_CASE {
  uint64_t Value;
  unsigned Width;
  const char *Digits;
};

const HEX_CASE HEX_CASES[] = {
    {0, 0, "0"},
    {0x14C, 0, "14C"},
    {0xA, 2, "0A"},
    {3, 8, "00000003"},
    {0x123, 2, "123"}, // the width is a minimum: no digit is cut
    {0xFFFFFFFFFFFFFFFF, 0, "FFFFFFFFFFFFFFFF"},
    {0x1, 16, "0000000000000001"},
};

TEST(HexText, UpperCaseDigitsPaddedToAMinimumWidth) {
  for (const HEX_CASE &Case : HEX_CASES) {
    SCOPED_TRACE(Case.Digits);
    EXPECT_EQ(HexDigits(Case.Value, Case.Width), Case.Digits);
    EXPECT_EQ(FormatHex(Case.Value, Case.Width), std::string("0x") + Case.Digits);
  }
}

TEST(HexText, DigitValuesAndTheCharactersAroundThem) {
  const std::pair<char, int> CASES[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'/', -1}, {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1},
                                        {'x', -1}, {' ', -1}, {'\0', -1}};
  for (const auto &[Char, Value] : CASES) {
    EXPECT_EQ(HexDigitValue(Char), Value) << "'" << Char << "'";
  }
}

// ---------------------------------------------------------------- GUID text

TEST(GuidText, RoundTripsInTheRegistryFormatWithTheMemoryLayout) {
  // The Setup variable's vendor GUID as efivarfs names it, and the FFSv2 file system.
  const struct {
    const char *Text;
    EFI_GUID Guid;
    const char *Upper;
  } CASES[] = {
      {"ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
       {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}},
       "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
      {"8C8CE578-8A3D-4F1C-9935-896185C32DD3",
       {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}},
       "8C8CE578-8A3D-4F1C-9935-896185C32DD3"},
      {"00000000-0000-0000-0000-000000000000", {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
       "00000000-0000-0000-0000-000000000000"},
      {"ffffffff-FFFF-ffff-FFFF-ffffffffffff",
       {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Text);
    EFI_GUID Parsed{};
    ASSERT_TRUE(ParseGuid(Case.Text, Parsed));
    EXPECT_TRUE(SameGuid(Parsed, Case.Guid));
    EXPECT_EQ(FormatGuid(Parsed), Case.Upper);
    std::string Lower = Case.Upper;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return std::tolower(C); });
    EXPECT_EQ(FormatGuid(Parsed, GUID_TEXT_CASE::Lower), Lower);
    EFI_GUID Again{};
    ASSERT_TRUE(ParseGuid(FormatGuid(Parsed, GUID_TEXT_CASE::Lower), Again));
    EXPECT_TRUE(SameGuid(Again, Parsed));
  }
}

TEST(GuidText, RefusesEveryOtherTextAndLeavesTheGuidAlone) {
  const char *const CASES[] = {
      "",
      "8C8CE578-8A3D-4F1C-9935-896185C32DD",   // a digit short
      "8C8CE578-8A3D-4F1C-9935-896185C32DD30", // a digit long
      "{8C8CE578-8A3D-4F1C-9935-896185C32DD3}",
      " 8C8CE578-8A3D-4F1C-9935-896185C32DD3",
      "8C8CE578-8A3D-4F1C-9935-896185C32DD3 ",
      "8C8CE5788-A3D-4F1C-9935-896185C32DD3",  // a dash in the wrong place
      "8C8CE578-8A3D-4F1C-9935-896185C32DG3",  // not a hex digit
      "8C8CE578-8A3D-4F1C-9935_896185C32DD3",  // not a dash
      "8C8CE578-+A3D-4F1C-9935-896185C32DD3",  // a sign
      "8C8CE578-8A3D-4F1C-99358-96185C32DD3",  // the last two groups 5-11
      "0x8CE578-8A3D-4F1C-9935-896185C32DD3",
  };
  const EFI_GUID Before = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const char *Text : CASES) {
    EFI_GUID Guid = Before;
    EXPECT_FALSE(ParseGuid(Text, Guid)) << "\"" << Text << "\"";
    EXPECT_TRUE(SameGuid(Guid, Before)) << "\"" << Text << "\"";
  }
}

// ---------------------------------------------------------------- byte sums

TEST(ByteSum, SumsModulo256AndBalancesAChecksum) {
  EXPECT_EQ(ByteSum(nullptr, 0), 0);
  const uint8_t Pair[] = {0xFF, 0x01};
  EXPECT_EQ(ByteSum(Pair, sizeof(Pair)), 0);
  std::vector<uint8_t> Ramp(256);
  for (size_t Index = 0; Index < Ramp.size(); Index++) {
    Ramp[Index] = static_cast<uint8_t>(Index);
  }
  EXPECT_EQ(ByteSum(Ramp.data(), Ramp.size()), 0x80); // 255 * 256 / 2 = 0x7F80
}

TEST(ByteSum, BalanceChecksumSetsOnlyTheChecksumByteWhateverItHeld) {
  std::vector<uint8_t> Ramp(255);
  for (size_t Index = 0; Index < Ramp.size(); Index++) {
    Ramp[Index] = static_cast<uint8_t>(Index + 1);
  }
  // The old checksum byte must not count: 0 and 0xFF give the same result.
  for (uint8_t Old : {uint8_t{0x00}, uint8_t{0x0A}, uint8_t{0xFF}}) {
    SCOPED_TRACE(int{Old});
    std::vector<uint8_t> Table = Ramp;
    Table[9] = Old;
    BalanceChecksum(Table.data(), Table.size(), 9);
    EXPECT_EQ(ByteSum(Table.data(), Table.size()), 0);
    EXPECT_EQ(Table[9], 0x8A) << "the other bytes sum to 0x7F80 - 10, 0x76 modulo 256";
    Table[9] = Ramp[9];
    EXPECT_EQ(Table, Ramp) << "no other byte changes";
  }
  // Only the first Size bytes count: a table shorter than its buffer.
  std::vector<uint8_t> Short = {0x10, 0x20, 0x00, 0x30, 0x77};
  BalanceChecksum(Short.data(), 4, 2);
  EXPECT_EQ(Short, (std::vector<uint8_t>{0x10, 0x20, 0xA0, 0x30, 0x77}));
}

TEST(ByteSum, WordSumTakesLittleEndianWordsAndWraps) {
  const uint8_t Words[] = {0x01, 0x02, 0xFF, 0xFF, 0x00, 0x01};
  EXPECT_EQ(WordSum16(Words, 2), 0x0201);
  EXPECT_EQ(WordSum16(Words, 4), 0x0200); // 0x0201 + 0xFFFF wraps
  EXPECT_EQ(WordSum16(Words, 6), 0x0300);
  EXPECT_EQ(WordSum16(Words, 3), 0x0201) << "a last odd byte does not count";
}

// ---------------------------------------------------------------- little endian

TEST(LittleEndian, ReadsAndWritesUpToTheLastByteOfAnExactBuffer) {
  // Exactly eight bytes on the heap: AddressSanitizer sees a byte read or written past the end.
  std::vector<uint8_t> Bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(ReadLe16(Bytes.data(), 6), 0x8807);
  EXPECT_EQ(ReadLe24(Bytes.data(), 5), 0x880706u);
  EXPECT_EQ(ReadLe32(Bytes.data(), 4), 0x88070605u);
  EXPECT_EQ(ReadLe32(Bytes.data(), 1), 0x05040302u) << "an odd offset";
  EXPECT_EQ(ReadLe64(Bytes.data(), 0), 0x8807060504030201u);
  EXPECT_EQ(ReadLe(Bytes.data(), 7, 1), 0x88u);

  WriteLe16(Bytes.data(), 6, 0xA1B2);
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xB2, 0xA1}));
  WriteLe24(Bytes.data(), 1, 0xDDCCBBAA); // only the low three bytes
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{0x01, 0xAA, 0xBB, 0xCC, 0x05, 0x06, 0xB2, 0xA1}));
  WriteLe32(Bytes.data(), 4, 0x11223344);
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{0x01, 0xAA, 0xBB, 0xCC, 0x44, 0x33, 0x22, 0x11}));
  WriteLe64(Bytes.data(), 0, 0xF0E0D0C0B0A09080);
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0}));
  EXPECT_EQ(ReadLe64(Bytes.data(), 0), 0xF0E0D0C0B0A09080u);
}

TEST(StructAt, ReadsAStructThatEndsAtTheLastByteAndNothingBeyond) {
  struct FOUR {
    uint8_t Bytes[4];
  };
  const std::vector<uint8_t> File = {1, 2, 3, 4, 5, 6};
  const struct {
    uint64_t Offset;
    bool Inside;
  } CASES[] = {{0, true}, {2, true}, {3, false}, {6, false}, {7, false}, {UINT64_MAX, false}, {UINT64_MAX - 2, false}};
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Offset);
    FOUR Four = {{0xEE, 0xEE, 0xEE, 0xEE}};
    EXPECT_EQ(ReadStructAt(File, Case.Offset, Four), Case.Inside);
    FOUR FromPointer = {{0xEE, 0xEE, 0xEE, 0xEE}};
    EXPECT_EQ(ReadStructAt(File.data(), File.size(), Case.Offset, FromPointer), Case.Inside);
    EXPECT_EQ(std::memcmp(&FromPointer, &Four, sizeof(Four)), 0) << "the pointer form reads the same";
    if (Case.Inside) {
      EXPECT_EQ(Four.Bytes[0], File[Case.Offset]);
      EXPECT_EQ(Four.Bytes[3], File[Case.Offset + 3]);
    } else {
      EXPECT_EQ(Four.Bytes[0], 0xEE) << "left unchanged";
    }
  }
}

// ---------------------------------------------------------------- options

const std::vector<OPTION_RULE> RULES = {
    {"--output", OptionSingle}, {"--depex", OptionRepeated}, {"--raw", OptionFlag}, {"-h", OptionFlag}};

struct OPTION_CASE {
  const char *Name;
  std::vector<std::string> Arguments;
  const char *Error; ///< nullptr when accepted
  std::map<std::string, std::vector<std::string>> Values;
  std::vector<std::string> Positional;
};

const OPTION_CASE OPTION_CASES[] = {
    {"SpaceAndEquals", {"--output", "a", "--depex=x", "--depex", "y", "in"}, nullptr,
     {{"--output", {"a"}}, {"--depex", {"x", "y"}}}, {"in"}},
    {"Flags", {"--raw", "-h", "in"}, nullptr, {{"--raw", {""}}, {"-h", {""}}}, {"in"}},
    {"DashAloneIsPositional", {"-", "--output", "o"}, nullptr, {{"--output", {"o"}}}, {"-"}},
    {"DoubleDashEndsOptions", {"--", "--output", "-x"}, nullptr, {}, {"--output", "-x"}},
    {"ValueWithOneDashIsAValue", {"--output", "-1"}, nullptr, {{"--output", {"-1"}}}, {}},
    {"SingleTwice", {"--output", "a", "--output", "b"}, "--output given twice", {}, {}},
    {"SingleTwiceWithEquals", {"--output=a", "--output=a"}, "--output given twice", {}, {}},
    {"FlagTwice", {"--raw", "--raw"}, "--raw given twice", {}, {}},
    {"ValueIsAnOption", {"--output", "--depex"}, "--output needs a value, not the option --depex", {}, {}},
    {"ValueIsAnUnknownLongOption", {"--output", "--ui"}, "--output needs a value, not the option --ui", {}, {}},
    {"ValueIsAShortOption", {"--output", "-h"}, "--output needs a value, not the option -h", {}, {}},
    {"EqualsValueIsAnOption", {"--output=--raw"}, "--output needs a value, not the option --raw", {}, {}},
    {"ValueMissing", {"--output"}, "--output needs a value", {}, {}},
    {"ValueEmpty", {"--output", ""}, "--output needs a value, not an empty one", {}, {}},
    {"EqualsEmpty", {"--output="}, "--output needs a value, not an empty one", {}, {}},
    {"FlagWithValue", {"--raw=1"}, "--raw takes no value", {}, {}},
    {"Unknown", {"--align", "8"}, "unknown option --align", {}, {}},
    {"UnknownShort", {"-x"}, "unknown option -x", {}, {}},
    {"UnknownWithEquals", {"--outpt=a"}, "unknown option --outpt", {}, {}},
};

// ctest lists the case by its name, not by its bytes.
void PrintTo(const OPTION_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class Options : public ::testing::TestWithParam<OPTION_CASE> {};

TEST_P(Options, ParseOrRefuseWithTheReason) {
  const OPTION_CASE &Case = GetParam();
  PARSED_OPTIONS Parsed;
  std::string Error;
  const bool Accepted = ParseOptions(Case.Arguments, RULES, Parsed, Error);
  if (Case.Error == nullptr) {
    ASSERT_TRUE(Accepted) << Error;
    for (const auto &[Name, Values] : Case.Values) {
      EXPECT_EQ(OptionValues(Parsed, Name), Values) << Name;
    }
    for (const OPTION_RULE &Rule : RULES) {
      EXPECT_EQ(HasOption(Parsed, Rule.Name), Case.Values.count(Rule.Name) == 1) << Rule.Name;
    }
    EXPECT_EQ(Parsed.Positional, Case.Positional);
  } else {
    EXPECT_FALSE(Accepted);
    EXPECT_EQ(Error, Case.Error);
  }
}

INSTANTIATE_TEST_SUITE_P(ToolsCommon, Options, ::testing::ValuesIn(OPTION_CASES),
                         [](const ::testing::TestParamInfo<OPTION_CASE> &Info) { return Info.param.Name; });

// ---------------------------------------------------------------- files

/// A directory of its own for each test, so that CTest may run them in parallel.
std::string WorkDir() {
  const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path Dir = fs::path(TOOLS_TEST_WORK_DIR) / (std::string(Info->test_suite_name()) + "." + Info->name());
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  return Dir.string();
}

void Put(const std::string &Path, const std::string &Text) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File << Text;
  ASSERT_TRUE(File.good()) << Path;
}

std::string Get(const std::string &Path) {
  const std::vector<uint8_t> Bytes = ReadWholeFileOrThrow(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

/// Every name in Dir, with a symbolic link shown as "-> target".
std::vector<std::string> Listing(const std::string &Dir) {
  std::vector<std::string> Names;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Dir)) {
    std::string Name = Entry.path().filename().string();
    if (Entry.is_symlink()) {
      Name += " -> " + fs::read_symlink(Entry.path()).string();
    }
    Names.push_back(Name);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

TEST(ReadRegularFile, TakesAFileOfTheLimitAndRefusesOneByteMore) {
  const std::string Dir = WorkDir();
  Put(Dir + "/eight", "12345678");
  std::vector<uint8_t> Read;
  std::string Error;
  EXPECT_TRUE(ReadRegularFile(Dir + "/eight", 8, Read, Error)) << Error;
  EXPECT_EQ(Read, Bytes("12345678"));
  EXPECT_FALSE(ReadRegularFile(Dir + "/eight", 7, Read, Error, "the largest there is"));
  EXPECT_TRUE(Read.empty());
  EXPECT_EQ(Error, Dir + "/eight holds 8 bytes, above the limit of 7 bytes, the largest there is");
}

TEST(ReadRegularFileStart, ReadsNoMoreThanAskedAndGivesTheWholeSize) {
  const std::string Dir = WorkDir();
  Put(Dir + "/ten", "0123456789");
  struct {
    uint64_t MaxBytes;
    const char *Read;
  } const CASES[] = {{0, ""}, {4, "0123"}, {10, "0123456789"}, {11, "0123456789"}, {1000, "0123456789"}};
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.MaxBytes);
    std::vector<uint8_t> Read;
    uint64_t Size = 0;
    std::string Error;
    ASSERT_TRUE(ReadRegularFileStart(Dir + "/ten", Case.MaxBytes, Read, Size, Error)) << Error;
    EXPECT_EQ(Read, Bytes(Case.Read));
    EXPECT_EQ(Size, 10u);
  }
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFileByItsKind) {
  const std::string Dir = WorkDir();
  ASSERT_EQ(mkfifo((Dir + "/fifo").c_str(), 0600), 0);
  fs::create_directory(Dir + "/dir");
  const std::pair<std::string, std::string> CASES[] = {
      {Dir + "/fifo", "cannot read " + Dir + "/fifo: a FIFO, not a regular file"},
      {Dir + "/dir", "cannot read " + Dir + "/dir: a directory, not a regular file"},
      {"/dev/zero", "cannot read /dev/zero: a character device, not a regular file"},
      {Dir + "/absent", "cannot open " + Dir + "/absent: No such file or directory"},
  };
  for (const auto &[Path, Message] : CASES) {
    std::vector<uint8_t> Read;
    uint64_t Size = 0;
    std::string Error;
    EXPECT_FALSE(ReadRegularFile(Path, 1 << 20, Read, Error));
    EXPECT_EQ(Error, Message);
    EXPECT_FALSE(ReadRegularFileStart(Path, 1 << 20, Read, Size, Error));
    EXPECT_EQ(Error, Message);
  }
}

TEST(ReadWholeFileOrThrow, GivesTheBytesOrThrowsTheReasonAMissingFileIncluded) {
  const std::string Dir = WorkDir();
  Put(Dir + "/two", "ab");
  Put(Dir + "/empty", "");
  EXPECT_EQ(ReadWholeFileOrThrow(Dir + "/two"), Bytes("ab"));
  EXPECT_TRUE(ReadWholeFileOrThrow(Dir + "/empty").empty()) << "an empty file is no error";
  const std::pair<std::string, std::string> CASES[] = {
      {Dir + "/absent", "cannot open " + Dir + "/absent: No such file or directory"},
      {Dir, "cannot read " + Dir + ": a directory, not a regular file"},
  };
  for (const auto &[Path, Message] : CASES) {
    try {
      ReadWholeFileOrThrow(Path);
      ADD_FAILURE() << Path << " read without an error";
    } catch (const std::runtime_error &Error) {
      EXPECT_EQ(std::string(Error.what()), Message);
    }
  }
}

// A name source that hands out the planted name first, then fresh names.
int mNameCalls = 0;
std::string PlantedName(const std::string &) {
  return mNameCalls++ == 0 ? "planted" : "fresh-" + std::to_string(mNameCalls);
}

// However the temporary file is made, a symbolic link already at its name is
// neither followed nor replaced: the writer moves on to another name.
TEST(WriteFileAtomically, NeverFollowsALinkPlantedAtItsTemporaryName) {
  for (TEMPORARY_FILE Kind : {TemporaryUnnamedFirst, TemporaryNamedOnly}) {
    SCOPED_TRACE(Kind == TemporaryUnnamedFirst ? "unnamed first" : "named only");
    const std::string Dir = WorkDir();
    Put(Dir + "/victim", "victim");
    Put(Dir + "/out", "old");
    ASSERT_EQ(symlink("victim", (Dir + "/planted").c_str()), 0);
    mNameCalls = 0;
    std::string Error;
    EXPECT_TRUE(WriteFileAtomicallyVia(Dir + "/out", Bytes("new"), Kind, PlantedName, Error)) << Error;
    EXPECT_EQ(Get(Dir + "/out"), "new");
    EXPECT_EQ(Get(Dir + "/victim"), "victim");
    EXPECT_EQ(Listing(Dir), (std::vector<std::string>{"out", "planted -> victim", "victim"}));
    EXPECT_GE(mNameCalls, 2) << "the planted name was not tried";
  }
}

// Under a file-size limit (as a full disk would) the write fails, the old
// file keeps its bytes and the writer's own temporary file is gone.
TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  for (TEMPORARY_FILE Kind : {TemporaryUnnamedFirst, TemporaryNamedOnly}) {
    SCOPED_TRACE(Kind == TemporaryUnnamedFirst ? "unnamed first" : "named only");
    const std::string Dir = WorkDir();
    Put(Dir + "/out", "old");
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      const rlimit Limit = {4096, 4096};
      std::string Error;
      const bool Written = setrlimit(RLIMIT_FSIZE, &Limit) == 0 &&
                           WriteFileAtomicallyVia(Dir + "/out", std::vector<uint8_t>(8192, 0xAA), Kind,
                                                  RandomTemporaryName, Error);
      _exit(Written ? 1 : Error == "cannot write " + Dir + "/out: File too large" ? 0 : 2);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status)) << "the child died of signal " << WTERMSIG(Status);
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "1: written in spite of the limit; 2: another message";
    EXPECT_EQ(Get(Dir + "/out"), "old");
    EXPECT_EQ(Listing(Dir), std::vector<std::string>{"out"});
  }
}

TEST(WriteFileAtomically, KeepsTheOldPermissionsAndTakesLongNames) {
  const std::string Dir = WorkDir();
  Put(Dir + "/out", "old");
  ASSERT_EQ(chmod((Dir + "/out").c_str(), 0640), 0);
  std::string Error;
  ASSERT_TRUE(WriteFileAtomically(Dir + "/out", Bytes("new"), Error)) << Error;
  struct stat Status;
  ASSERT_EQ(stat((Dir + "/out").c_str(), &Status), 0);
  EXPECT_EQ(Status.st_mode & 0777, 0640u);
  // A name of NAME_MAX bytes: the temporary name must not grow past it.
  const std::string Long(255, 'n');
  for (TEMPORARY_FILE Kind : {TemporaryUnnamedFirst, TemporaryNamedOnly}) {
    EXPECT_TRUE(WriteFileAtomicallyVia(Dir + "/" + Long, Bytes("long"), Kind, RandomTemporaryName, Error)) << Error;
    EXPECT_EQ(Get(Dir + "/" + Long), "long");
  }
  EXPECT_EQ(Listing(Dir), (std::vector<std::string>{Long, "out"}));
}

TEST(WriteFileAtomically, RefusesAnOutputThatIsNotARegularFileAndLeavesIt) {
  const std::string Dir = WorkDir();
  fs::create_directory(Dir + "/dir");
  ASSERT_EQ(mkfifo((Dir + "/fifo").c_str(), 0600), 0);
  Put(Dir + "/victim", "victim");
  ASSERT_EQ(symlink("victim", (Dir + "/link").c_str()), 0);
  const std::pair<std::string, std::string> CASES[] = {
      {"dir", "a directory, not a regular file"},
      {"dir/", "a directory, not a regular file"},
      {"fifo", "a FIFO, not a regular file"},
      {"link", "a symbolic link; name the file itself"},
      {"absent/out", "cannot create " + Dir + "/absent/out: No such file or directory"},
  };
  for (const auto &[Name, Message] : CASES) {
    std::string Error;
    EXPECT_FALSE(WriteFileAtomically(Dir + "/" + Name, Bytes("new"), Error)) << Name;
    EXPECT_NE(Error.find(Message), std::string::npos) << Error;
  }
  EXPECT_EQ(Listing(Dir), (std::vector<std::string>{"dir", "fifo", "link -> victim", "victim"}));
  EXPECT_TRUE(fs::is_empty(Dir + "/dir"));
  EXPECT_EQ(Get(Dir + "/victim"), "victim");
}

TEST(RandomTemporaryName, IsShortEnoughAndDiffersEachTime) {
  const std::string Long(255, 'n');
  const std::string First = RandomTemporaryName(Long);
  EXPECT_LE(First.size(), 255u);
  EXPECT_EQ(First.rfind(std::string(200, 'n') + ".tmp-", 0), 0u) << First;
  EXPECT_NE(RandomTemporaryName("out"), RandomTemporaryName("out"));
}

// ---------------------------------------------------------------- exits

TEST(ToolExit, AnExceptionBecomesARefusalOfOneLine) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunCatchingExceptions("Tool", []() -> int { throw std::bad_alloc(); }), TOOL_EXIT_REFUSED);
  EXPECT_EQ(RunCatchingExceptions("Tool", []() -> int { throw 7; }), TOOL_EXIT_REFUSED);
  EXPECT_EQ(RunCatchingExceptions("Tool", [] { return 1; }), 1);
  EXPECT_EQ(ReportRefusal("Tool", "bad\nname\x1b"), TOOL_EXIT_REFUSED);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tool: error: stopped: std::bad_alloc\n"
                                                       "Tool: error: stopped by an unknown exception\n"
                                                       "Tool: error: bad?name?\n");
}

} // namespace
