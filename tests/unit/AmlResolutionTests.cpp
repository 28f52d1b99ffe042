// How the walk resolves names on the iasl fixtures, beyond where their
// declaration lies: a call read with the wrong argument count often still
// leaves the walk in step (the arguments it missed or took decode as terms of
// their own), so the fixtures' offsets alone do not show which object a name
// resolved to. Each reference below names its object by the absolute path the
// loader gives it (acpiexec's namespace), and the namespace-level term around
// it spans what iasl's listing shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AmlWalk.h"
#include "FakeFirmware.h"
#include "FixtureFacts.h"

namespace {

constexpr size_t HEADER = 36;
constexpr UINT32 USBC_SEG = 'U' | 'S' << 8 | 'B' << 16 | 'C' << 24;

/// The name segments from the root down to Node, as acpiexec prints a path
/// ("\_SB.DEV0.GMIO": trailing underscores of a segment dropped).
std::string NodePath(const AML_NAMESPACE &Namespace, AML_NODE_INDEX Node) {
  std::string Path;
  for (unsigned Steps = 0; Node != AML_ROOT_NODE && Steps < AML_WALK_MAX_DEPTH + 8; Steps++) {
    std::string Seg;
    for (int Index = 0; Index < 4; Index++) {
      Seg += static_cast<char>(Namespace.Nodes[Node].Seg >> (8 * Index));
    }
    while (Seg.size() > 1 && Seg.back() == '_') {
      Seg.pop_back();
    }
    Path = "." + Seg + Path;
    Node = Namespace.Nodes[Node].Parent;
  }
  return Path.empty() ? "\\" : "\\" + Path.substr(1);
}

struct REFERENCE {
  size_t Name;          ///< offset of the NameString in the code
  const char *Resolves; ///< the object it names
  AML_NODE_KIND Kind;
  bool Call;
  size_t TermStart, TermEnd; ///< the namespace-level term that holds it
};

struct FIXTURE_REFERENCES {
  const char *Stem;
  std::vector<REFERENCE> References;
};

using K = AML_NODE_KIND;

// clang-format off
const FIXTURE_REFERENCES FIXTURES[] = {
    {"usbc_resolve_two_methods", {{39, "\\_SB.DEV0.GMIO", K::Method, true, 32, 50},
                                  {79, "\\_SB.DEV1.GMIO", K::Method, true, 72, 88}}},
    {"usbc_resolve_full_path", {{62, "\\_SB.DEV0.GMIO", K::Method, true, 55, 84}}},
    {"usbc_resolve_caret", {{62, "\\_SB.DEV0.GMIO", K::Method, true, 55, 74}}},
    {"usbc_resolve_scope_by_path", {{58, "\\_SB.DEV0.GMIO", K::Method, true, 51, 69}}},
    {"usbc_resolve_nearer_name", {{46, "\\_SB.DEV0.GMIO", K::Name, false, 39, 52}}},
    {"usbc_resolve_nearer_field", {{66, "\\_SB.DEV0.GMIO", K::FieldUnit, false, 59, 72}}},
    {"usbc_resolve_field_at_call_path", {{64, "\\_SB.SMBB", K::FieldUnit, false, 57, 76}}},
    {"usbc_resolve_external_method", {{59, "\\_SB.DEV0.GMIO", K::Method, true, 52, 79}}},
    {"usbc_resolve_objecttype_path", {{26, "\\_SB.GOFS", K::Method, false, 24, 40}}},
    {"usbc_resolve_acquire", {{16, "\\MUT0", K::Mutex, false, 13, 26}}},
    {"usbc_resolve_match", {{22, "\\PKG0", K::Package, false, 20, 36}}},
    {"usbc_resolve_sizeof_call", {{36, "\\GETB", K::Method, true, 34, 46}}},
    {"usbc_resolve_refof", {{18, "\\GETM", K::Method, false, 15, 26}}},
    {"usbc_resolve_condrefof", {{18, "\\GETM", K::Method, false, 15, 27}}},
    {"usbc_resolve_alias_call", {{28, "\\GMIA", K::Alias, true, 21, 39}}},
    {"usbc_region_call_then_name", {{53, "\\RP01.PXSX.GMIO", K::Method, true, 46, 68}}},
    {"usbc_call_as_target", {{28, "\\GETM", K::Method, true, 25, 33}}},
};
// clang-format on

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
  if (Table.size() < HEADER) {
    return Walked;
  }
  std::unique_ptr<uint8_t[]> Code(new uint8_t[Table.size() - HEADER]);
  std::copy(Table.begin() + HEADER, Table.end(), Code.get());
  AML_WALK Walk{};
  Walk.Code = Code.get();
  Walk.Size = Table.size() - HEADER;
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

void PrintTo(const FIXTURE_REFERENCES &Fixture, std::ostream *Out) { *Out << Fixture.Stem; }

class AmlResolution : public testing::TestWithParam<FIXTURE_REFERENCES> {};

TEST_P(AmlResolution, ResolvesEachNameToTheObjectTheLoaderFinds) {
  const FIXTURE_REFERENCES &Fixture = GetParam();
  const WALKED Walked = Walk(Fixture.Stem, true);
  ASSERT_EQ(Walked.Status, EFI_SUCCESS);
  for (const REFERENCE &Expected : Fixture.References) {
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
    EXPECT_EQ(NodePath(*Walked.Namespace, Reference->Node), Expected.Resolves);
    EXPECT_EQ(Walked.Namespace->Nodes[Reference->Node].Kind, Expected.Kind);
    EXPECT_EQ(Reference->Call, Expected.Call);
    ASSERT_NE(Term, nullptr) << "no namespace-level term around the name";
    EXPECT_EQ(Term->Start, Expected.TermStart);
    EXPECT_EQ(Term->End, Expected.TermEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(Iasl, AmlResolution, testing::ValuesIn(FIXTURES),
                         [](const testing::TestParamInfo<FIXTURE_REFERENCES> &Info) { return std::string(Info.param.Stem); });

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
  EXPECT_EQ(NodePath(*Walked.Namespace, Walked.Declaration.Node), Expect.Path);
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

INSTANTIATE_TEST_SUITE_P(Iasl, AmlDeclarationPath, testing::ValuesIn(FixturesWithADeclaration()),
                         [](const testing::TestParamInfo<facts::FIXTURE_EXPECT> &Info) {
                           std::string Name = Info.param.Stem; // preflight/usbc_x: preflight_usbc_x
                           std::replace(Name.begin(), Name.end(), '/', '_');
                           return Name;
                         });

} // namespace
