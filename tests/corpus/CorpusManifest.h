// The corpus lists, as the corpus tests and the benchmark read them:
// MANIFEST.tsv (every table, its size and the kind of computer) and
// refused.tsv (the tables whose code the driver's walk refuses, and why).
// Each reader throws std::runtime_error naming the file when it cannot read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IndustryStandard/Acpi.h"

namespace corpus {

/// The ACPI table header in front of each table's AML code.
constexpr size_t TABLE_HEADER_SIZE = EFI_ACPI_AML_CODE_OFFSET;

struct CORPUS_ENTRY {
  std::string Hwid; ///< the file is Hwid + ".dat"
  size_t Bytes = 0;
  std::string Kind; ///< Notebook, Desktop, ...
};

/// Every table that MANIFEST.tsv lists, in its order.
std::vector<CORPUS_ENTRY> ReadManifest(const std::string &Path);

/// refused.tsv: the tables whose code the walk refuses, hwid -> why.
std::map<std::string, std::string> ReadRefused(const std::string &Path);

/// The whole table of one corpus entry: Dir/HWID.dat, of the manifest's size
/// and at least a table header long.
std::vector<uint8_t> ReadTable(const std::string &Dir, const CORPUS_ENTRY &Entry);

/// The tab-separated fields of one line of a corpus list.
std::vector<std::string> SplitTabs(const std::string &Line);

} // namespace corpus
