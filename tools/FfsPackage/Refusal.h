// How the packager's commands stop: one line on stderr, exit status 2.
#pragma once

#include <string>

#include "ToolExit.h"

// Prints "FfsPackage: error: Message" as one line and returns the exit
// status 2. A refusal never touches the output: it is written only on success.
inline int Refuse(const std::string &Message) { return ReportRefusal("FfsPackage", Message); }

// The same for a command line that is wrong in itself (a missing option, an
// unknown one), with the hint to --help.
inline int RefuseUsage(const std::string &Message) { return ReportUsageError("FfsPackage", Message); }
