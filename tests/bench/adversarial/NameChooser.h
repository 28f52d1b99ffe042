// Names the adversarial tables give their objects, chosen through the
// driver's own namespace index: the hash chain that a child segment of a
// parent lands in, for a table of a given code size. The objects are counted
// as the index numbers them, in creation order after what the reset
// predefines, so that a parent is known by its index before it is written.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "AmlNamespace.h"

struct NAME_CHOOSER {
  std::unique_ptr<AML_NAMESPACE> Namespace; // emptied for the code size, never filled
  uint32_t NextNode = 0;                    // the index the next object created takes, also past the index's end
  size_t SkippedTerms = 0;                  // terms the loader refuses with an error and goes on after
  std::vector<uint32_t> Candidates;         // a lead letter, then letters and digits, no ASL keyword; fixed order
};

/// A chooser for a table of CodeSize bytes of AML code.
void ResetChooser(NAME_CHOOSER &Chooser, size_t CodeSize);

/// The index of the next object, counted as created; AML_NO_NODE past the index's end.
AML_NODE_INDEX CreateNode(NAME_CHOOSER &Chooser);

uint32_t ChainOf(const NAME_CHOOSER &Chooser, AML_NODE_INDEX Parent, uint32_t Seg);

/// Up to Count segments, none in Taken, whose child of Parent lands in
/// Chain; fewer when fewer exist. Added to Taken.
std::vector<uint32_t> CollidingSegs(const NAME_CHOOSER &Chooser, AML_NODE_INDEX Parent, uint32_t Chain, size_t Count,
                                    std::set<uint32_t> &Taken);

/// The segment of ordinal Ordinal in the fixed order: distinct names without a
/// hash in mind.
uint32_t PlainSeg(const NAME_CHOOSER &Chooser, size_t Ordinal);

/// Objects the index holds in all, the predefined ones included.
size_t IndexCapacity();
