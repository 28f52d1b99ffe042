// The bounds of the driver's walk, for the model in AmlReference.h: code that
// needs more is refused by the walk, though the loader would read it. The
// model itself reads none of the walk's headers.
#pragma once

#include "AmlNamespace.h"
#include "AmlReference.h"
#include "AmlWalk.h"

inline constexpr amlref::Limits WALK_LIMITS = {AML_WALK_MAX_DEPTH, AML_WALK_MAX_OPERANDS, AML_NAMESPACE_MAX_NODES};
