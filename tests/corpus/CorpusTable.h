// The DSDT corpus as the corpus tests read it: the manifest's tables, and
// iasl-compiled USBC declarations spliced onto the end of a table's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CorpusManifest.h"
#include "Uefi/Base.h"

namespace corpus {

/// One USBC declaration to add at the end of a table's code: the AML body of
/// an iasl-compiled table (a root-scope Name, or a Scope holding one).
struct SPLICE {
  std::string Stem;      ///< <stem>.aml in the splice folder
  std::string Path;      ///< where ACPICA finds the Name: \USBC, \_SB.USBC
  UINT8 Encoding = 0;    ///< data byte: ZeroOp, OneOp or a Byte/Word/DWord/QWord prefix
  size_t OperandSize = 0;
  UINT64 Initial = 0;    ///< the value the ASL gives it
  std::vector<uint8_t> Body; ///< the fixture's AML code, ending with the declaration
  /// Offset of the NameOp in Body: the declaration is the last thing in it.
  size_t NameOpOffset() const { return Body.size() - (1 + 4 + 1 + OperandSize); }
};

/// The splices that splices.tsv lists, each with its compiled body; throws
/// when a body does not end in `08 'USBC' <Encoding> <operand>`.
std::vector<SPLICE> ReadSplices(const std::string &Dir);

/// Table with Body appended to its code; Length and Checksum fixed.
std::vector<uint8_t> Splice(const std::vector<uint8_t> &Table, const std::vector<uint8_t> &Body);

} // namespace corpus
