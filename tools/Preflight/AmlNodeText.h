// How the host tools and tests print the nodes of the driver's namespace
// index: the pre-flight report, the corpus judge and the unit tests all name
// an object the same way, so that what one prints the others can compare.
#pragma once

#include <string>

#include "AmlNamespace.h"

/// How AmlNodePath spells each name segment.
enum class AML_PATH_FORM {
  Evaluate, ///< as acpiexec's evaluate command takes a path: trailing underscores of a segment dropped
  Listing,  ///< as acpiexec's namespace listing prints a segment: all four characters
};

/**
  The absolute path of Node: "\_SB.PCI0.XHC.USBC" (Evaluate) or
  "\_SB_.PCI0.XHC_.USBC" (Listing); "\" for the root. A node whose parents do not lead to the root within the index prints as
  "(no path)", so that a broken index fails a comparison rather than hangs it.
**/
std::string AmlNodePath(const AML_NAMESPACE &Namespace, AML_NODE_INDEX Node,
                        AML_PATH_FORM Form = AML_PATH_FORM::Evaluate);

