#include "NameChooser.h"

#include <cstring>
#include <stdexcept>

namespace {

// No '_': names with a lead one are the ACPI's own, and ASL writes a name
// without its trailing ones, so that OR__ reads back as the operator Or.
constexpr char LEAD_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char NAME_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Four-character ASL keywords: a table that names an object so cannot be
// written in ASL again (iasl -d, then iasl).
constexpr const char *ASL_KEYWORDS[] = {"ARG0", "ARG1", "ARG2", "ARG3", "ARG4", "ARG5", "ARG6", "CASE", "EDGE", "ELSE",
                                        "IPMI", "LOAD", "LOCK", "NAME", "NAND", "NOOP", "ONES", "WAIT", "ZERO"};

bool IsAslKeyword(const char (&Name)[5]) {
  for (const char *Keyword : ASL_KEYWORDS) {
    if (std::strcmp(Name, Keyword) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> AllSegs() {
  std::vector<uint32_t> Segs;
  for (const char *A = LEAD_CHARS; *A != 0; ++A) {
    for (const char *B = NAME_CHARS; *B != 0; ++B) {
      for (const char *C = NAME_CHARS; *C != 0; ++C) {
        for (const char *D = NAME_CHARS; *D != 0; ++D) {
          const char Name[5] = {*A, *B, *C, *D, 0};
          if (!IsAslKeyword(Name)) {
            Segs.push_back(static_cast<uint32_t>(static_cast<uint8_t>(*A)) | static_cast<uint32_t>(*B) << 8 |
                           static_cast<uint32_t>(*C) << 16 | static_cast<uint32_t>(*D) << 24);
          }
        }
      }
    }
  }
  return Segs;
}

} // namespace

void ResetChooser(NAME_CHOOSER &Chooser, size_t CodeSize) {
  if (Chooser.Namespace == nullptr) {
    Chooser.Namespace = std::make_unique<AML_NAMESPACE>();
    Chooser.Candidates = AllSegs();
  }
  AmlNamespaceReset(Chooser.Namespace.get(), CodeSize);
  Chooser.NextNode = Chooser.Namespace->Count; // the root and the objects ACPI predefines
  Chooser.SkippedTerms = 0;
}

AML_NODE_INDEX CreateNode(NAME_CHOOSER &Chooser) {
  const uint32_t Node = Chooser.NextNode++;
  return Node < AML_NAMESPACE_MAX_NODES ? static_cast<AML_NODE_INDEX>(Node) : AML_NO_NODE;
}

uint32_t ChainOf(const NAME_CHOOSER &Chooser, AML_NODE_INDEX Parent, uint32_t Seg) {
  return AmlNamespaceChain(Chooser.Namespace.get(), Parent, Seg);
}

std::vector<uint32_t> CollidingSegs(const NAME_CHOOSER &Chooser, AML_NODE_INDEX Parent, uint32_t Chain, size_t Count,
                                    std::set<uint32_t> &Taken) {
  std::vector<uint32_t> Segs;
  for (uint32_t Seg : Chooser.Candidates) {
    if (Segs.size() == Count) {
      break;
    }
    if (ChainOf(Chooser, Parent, Seg) == Chain && Taken.insert(Seg).second) {
      Segs.push_back(Seg);
    }
  }
  return Segs;
}

uint32_t PlainSeg(const NAME_CHOOSER &Chooser, size_t Ordinal) { return Chooser.Candidates.at(Ordinal); }

size_t IndexCapacity() { return AML_NAMESPACE_MAX_NODES; }
