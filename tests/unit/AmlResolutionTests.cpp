// How the walk resolves names on the iasl fixtures, beyond where their
// declaration lies: a call read with the wrong argument count often still
// leaves the walk in step (the arguments it missed or took decode as terms of
// their own), so the fixtures' offsets alone do not show which object a name
// resolved to. Each fixture's Expect-Reference lines name the object by the
// absolute path the loader gives it (acpiexec's namespace) and its kind, say
// whether the name calls it, and give the namespace-level term around it as
// iasl's listing shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AmlNodeText.h"
#include "AmlWalk.h"
#include "FakeFirmware.h"
#include "FixtureFacts.h"
#include "IndustryStandard/Acpi.h"

namespace {

constexpr UINT32 USBC_SEG = 'U' | 'S' << 8 | 'B' << 16 | 'C' << 24;

struct WALKED {
  EFI_STATUS Status;
  std::unique_ptr<AML_NAMESPACE> Namespace;
  AML_WALK_DECLARATION Declaration;
  std::vector<AML_WALK_ITEM> Items;
};

void Record(VOID *Context, CONST AML_WALK_ITEM *Item) { static_cast<std::vector<AML_WALK_ITEM> *>(Context)->push_back(*Item); }

/// The driver's walk of a fixture, or (Observe) the host tools' walk of it,
/// which reports what it reads.
WALKED Walk(const std::string &Stem, bool Observe) {
  const std::vector<uint8_t> Table = fake::ReadFile(facts::FixtureTable(Stem));
  WALKED Walked{EFI_VOLUME_CORRUPTED, std::make_unique<AML_NAMESPACE>(), {}, {}};
  if (Table.size() < EFI_ACPI_AML_CODE_OFFSET) {
    return Walked;
  }
  const size_t Size = Table.size() - EFI_ACPI_AML_CODE_OFFSET;
  std::unique_ptr<uint8_t[]> Code(new uint8_t[Size]);
  std::copy(Table.begin() + EFI_ACPI_AML_CODE_OFFSET, Table.end(), Code.get());
  AML_WALK Walk{};
  Walk.Code = Code.get();
  Walk.Size = Size;
  Walk.NameSeg = USBC_SEG;
  Walk.Namespace = Walked.Namespace.get();
  if (Observe) {
    Walk.Visit = Record;
    Walk.VisitContext = &Walked.Items;
  }
  Walked.Status = Observe ? ObserveAmlNamespace(&Walk) : WalkAmlNamespace(&Walk);
  Walked.Declaration = Walk.Declaration;
  return Walked;
}

/// The fixtures whose Expect-Reference lines name what a name resolves to, and
/// any whose Expect lines do not read (they fail).
std::vector<facts::FIXTURE_EXPECT> FixturesWithReferences() {
  std::vector<facts::FIXTURE_EXPECT> Referring;
  for (const facts::FIXTURE_EXPECT &Expect : facts::ReadAllFixtures()) {
    if (!Expect.References.empty() || !Expect.Error.empty()) {
      Referring.push_back(Expect);
    }
  }
  return Referring;
}

std::string TestName(const testing::TestParamInfo<facts::FIXTURE_EXPECT> &Info) {
  std::string Name = Info.param.Stem; // preflight/usbc_x: preflight_usbc_x
  std::replace(Name.begin(), Name.end(), '/', '_');
  return Name;
}

class AmlResolution : public testing::TestWithParam<facts::FIXTURE_EXPECT> {};

TEST_P(AmlResolution, ResolvesEachNameToTheObjectTheLoaderFinds) {
  const facts::FIXTURE_EXPECT &Expect = GetParam();
  ASSERT_EQ(Expect.Error, "");
  const WALKED Walked = Walk(Expect.Stem, true);
  ASSERT_EQ(Walked.Status, EFI_SUCCESS);
  for (const facts::FIXTURE_REFERENCE &Expected : Expect.References) {
    SCOPED_TRACE("name at " + std::to_string(Expected.Name));
    const AML_WALK_ITEM *Reference = nullptr, *Term = nullptr;
    for (const AML_WALK_ITEM &Item : Walked.Items) {
      if (Item.Event == AML_WALK_EVENT::Reference && Item.Start == Expected.Name) {
        Reference = &Item;
      }
      if (Item.Event == AML_WALK_EVENT::Object && Item.Start <= Expected.Name && Expected.Name < Item.End) {
        Term = &Item;
      }
    }
    ASSERT_NE(Reference, nullptr) << "the walk reports no name there";
    ASSERT_NE(Reference->Node, AML_NO_NODE) << "resolves to nothing";
    EXPECT_EQ(AmlNodePath(*Walked.Namespace, Reference->Node), Expected.Path);
    EXPECT_EQ(AmlNodeKindName(Walked.Namespace->Nodes[Reference->Node].Kind), Expected.Kind);
    EXPECT_EQ(Reference->Call, Expected.Call);
    ASSERT_NE(Term, nullptr) << "no namespace-level term around the name";
    EXPECT_EQ(Term->Start, Expected.TermStart);
    EXPECT_EQ(Term->End, Expected.TermEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(Iasl, AmlResolution, testing::ValuesIn(FixturesWithReferences()), TestName);

// The path= of each fixture's Expect-Result line is where acpiexec evaluates
// the declaration: the driver's walk gives its node that path.
class AmlDeclarationPath : public testing::TestWithParam<facts::FIXTURE_EXPECT> {};

TEST_P(AmlDeclarationPath, IsTheNodeTheWalkCreates) {
  const facts::FIXTURE_EXPECT &Expect = GetParam();
  ASSERT_EQ(Expect.Error, "");
  const WALKED Walked = Walk(Expect.Stem, false);
  ASSERT_TRUE(Walked.Status == EFI_SUCCESS || Walked.Status == EFI_BAD_BUFFER_SIZE) << Walked.Status;
  ASSERT_TRUE(Walked.Declaration.Found);
  ASSERT_NE(Walked.Declaration.Node, AML_NO_NODE);
  EXPECT_EQ(AmlNodePath(*Walked.Namespace, Walked.Declaration.Node), Expect.Path);
}

/// The fixtures with a declaration, and those whose line does not read (they fail).
std::vector<facts::FIXTURE_EXPECT> FixturesWithADeclaration() {
  std::vector<facts::FIXTURE_EXPECT> Found;
  for (const facts::FIXTURE_EXPECT &Expect : facts::ReadAllFixtures()) {
    if (Expect.Result == facts::WALK_RESULT::Found || !Expect.Error.empty()) {
      Found.push_back(Expect);
    }
  }
  return Found;
}

INSTANTIATE_TEST_SUITE_P(Iasl, AmlDeclarationPath, testing::ValuesIn(FixturesWithADeclaration()), TestName);

} // namespace
