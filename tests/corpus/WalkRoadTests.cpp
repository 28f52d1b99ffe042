// The driver's walk and the walk that observers run (the host tools, with an
// observer and the observer-only branches compiled in) are one template built
// twice. Over the DSDTs of real computers and every iasl fixture, cut at every
// length, both must leave the same namespace, node for node, the same
// declaration and the same status.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AmlWalk.h"
#include "CorpusManifest.h"
#include "FileInput.h"

namespace {

constexpr UINT32 USBC_SEG = 'U' | 'S' << 8 | 'B' << 16 | 'C' << 24;

struct ROAD_RESULT {
  EFI_STATUS Status;
  AML_WALK_DECLARATION Declaration;
  std::unique_ptr<AML_NAMESPACE> Namespace = std::make_unique<AML_NAMESPACE>();
};

ROAD_RESULT Walk(const uint8_t *Code, size_t Size, EFI_STATUS (*Run)(AML_WALK *)) {
  ROAD_RESULT Result;
  AML_WALK Walk{};
  Walk.Code = Code;
  Walk.Size = Size;
  Walk.NameSeg = USBC_SEG;
  Walk.Namespace = Result.Namespace.get();
  Result.Status = Run(&Walk);
  Result.Declaration = Walk.Declaration;
  return Result;
}

/// Compares the two walks of Code; a failure message, or empty.
std::string CompareRoads(const uint8_t *Code, size_t Size) {
  const ROAD_RESULT Short = Walk(Code, Size, WalkAmlNamespace);
  const ROAD_RESULT Grammar = Walk(Code, Size, ObserveAmlNamespace);
  if (Short.Status != Grammar.Status) {
    return "status " + std::to_string(Short.Status) + " against " + std::to_string(Grammar.Status);
  }
  const AML_WALK_DECLARATION &A = Short.Declaration;
  const AML_WALK_DECLARATION &B = Grammar.Declaration;
  if (A.Found != B.Found || (A.Found && (A.Node != B.Node || A.OpcodeOffset != B.OpcodeOffset ||
                                         A.NameOffset != B.NameOffset || A.DataOffset != B.DataOffset))) {
    return "declaration at " + std::to_string(A.OpcodeOffset) + " against " + std::to_string(B.OpcodeOffset);
  }
  if (Short.Namespace->Count != Grammar.Namespace->Count) {
    return std::to_string(Short.Namespace->Count) + " nodes against " + std::to_string(Grammar.Namespace->Count);
  }
  for (UINT32 Index = 0; Index < Short.Namespace->Count; Index++) {
    const AML_NODE &X = Short.Namespace->Nodes[Index];
    const AML_NODE &Y = Grammar.Namespace->Nodes[Index];
    if (X.Seg != Y.Seg || X.Parent != Y.Parent || X.Next != Y.Next || X.Kind != Y.Kind || X.Flags != Y.Flags) {
      return "node " + std::to_string(Index) + " differs";
    }
  }
  return {};
}

std::vector<corpus::CORPUS_ENTRY> CorpusEntries() { return corpus::ReadManifest(DSDT_CORPUS_MANIFEST); }

class RoadsOnCorpus : public testing::TestWithParam<corpus::CORPUS_ENTRY> {};

TEST_P(RoadsOnCorpus, ShortRoadAgreesWithTheGrammar) {
  const std::vector<uint8_t> Table = corpus::ReadTable(DSDT_CORPUS_DIR, GetParam());
  const size_t Code = corpus::TABLE_HEADER_SIZE;
  EXPECT_EQ(CompareRoads(Table.data() + Code, Table.size() - Code), "");
}

INSTANTIATE_TEST_SUITE_P(Dsdt, RoadsOnCorpus, testing::ValuesIn(CorpusEntries()),
                         [](const testing::TestParamInfo<corpus::CORPUS_ENTRY> &Info) { return Info.param.Hwid; });

// Every fixture, cut at every length: the cuts land inside every kind of object,
// where both builds must fail, or decode, alike.
TEST(RoadsOnFixtures, ShortRoadAgreesWithTheGrammarAtEveryCut) {
  size_t Fixtures = 0;
  for (const auto &File : std::filesystem::directory_iterator(AML_FIXTURE_DIR)) {
    if (File.path().extension() != ".aml") {
      continue;
    }
    const std::vector<uint8_t> Table = ReadWholeFileOrThrow(File.path().string());
    ASSERT_GE(Table.size(), corpus::TABLE_HEADER_SIZE) << File.path();
    Fixtures++;
    for (size_t Size = 0; Size <= Table.size() - corpus::TABLE_HEADER_SIZE; Size++) {
      // An exact-size copy, so that AddressSanitizer sees a read past the cut.
      std::vector<uint8_t> Cut(Table.begin() + static_cast<long>(corpus::TABLE_HEADER_SIZE),
                               Table.begin() + static_cast<long>(corpus::TABLE_HEADER_SIZE + Size));
      EXPECT_EQ(CompareRoads(Cut.data(), Cut.size()), "") << File.path().filename() << " cut at " << Size;
    }
  }
  EXPECT_GT(Fixtures, 40u);
}

} // namespace
