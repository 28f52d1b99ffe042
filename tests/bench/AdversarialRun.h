// The benchmark's adversarial set: the DSDTs that AdversarialTables writes,
// each already ending with Name (USBC, 0x5A) at the root. For each the
// driver may update the Name, or refuse the table and leave it unchanged;
// anything else fails. A run stopped at the instruction limit is reported
// as over it, and judged no further.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "DxeImage.h"

struct ADVERSARIAL_ENTRY {
  std::string Name; // the table is Name.dat beside the list
  std::string Description;
};

/// The entries of the list that AdversarialTables wrote. Empty, or what is
/// wrong.
std::string ReadAdversarialList(const std::string &List, std::vector<ADVERSARIAL_ENTRY> &Entries);

/// Runs one table of the list (Dir: the list's folder) with InstructionsPerByte
/// as the limit.
TABLE_RESULT RunAdversarialTable(const DXE_IMAGE &Image, const std::string &Dir, const ADVERSARIAL_ENTRY &Entry,
                                 uint64_t InstructionsPerByte);
