// Corpus tables as the benchmark feeds them to the driver: read through the
// corpus layer's reader and checked, then given a Name (USBC, 0x5A) at the very end of
// their code, in the root scope, where a search reaches it last.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CorpusManifest.h"

/// Reads Dir/HWID.dat and checks it: the manifest's size, signature "DSDT",
/// Length equal to the size, bytes summing to zero. Empty, or what is wrong.
std::string ReadCorpusTable(const std::string &Dir, const corpus::CORPUS_ENTRY &Entry, std::vector<uint8_t> &Table);

/// Empty when Table is a DSDT whose Length is its size and whose bytes sum to
/// zero, else what is wrong.
std::string CheckDsdtBytes(const std::vector<uint8_t> &Table);

// Appended: NameOp, "USBC", BytePrefix, the initial value.
inline constexpr uint8_t USBC_INITIAL_VALUE = 0x5A;
inline constexpr uint8_t USBC_DECLARATION[] = {0x08, 'U', 'S', 'B', 'C', 0x0A, USBC_INITIAL_VALUE};

struct BENCH_TABLE {
  std::vector<uint8_t> Input;    // as installed for the driver
  std::vector<uint8_t> Expected; // as the driver must leave it
  size_t OperandOffset = 0;      // of the USBC byte constant
  std::string KeptBecause;       // why the driver must leave the table as it is, if it must
};

/// Why the driver must not update this corpus table even with USBC appended:
/// its code declares USBC first, and not as an integer, or the walk refuses
/// its code (Refused: refused.tsv of the corpus layer). Empty for the others.
std::string KeptBecause(const std::string &Hwid, const std::map<std::string, std::string> &Refused);

/// A table whose code already ends with the declaration: Expected holds
/// Option in its constant and a checksum balanced again, or, with
/// KeptBecause, equals Table.
BENCH_TABLE UsbcAtEnd(const std::vector<uint8_t> &Table, uint8_t Option, const std::string &KeptBecause);

/// Appends the declaration, fixes Length and Checksum. Expected holds Option
/// in the constant and a checksum balanced again, or, for a table with
/// KeptBecause, equals Input.
BENCH_TABLE AppendUsbcName(const std::vector<uint8_t> &Table, uint8_t Option, const std::string &KeptBecause);
