#include "CorpusTable.h"

#include "FakeFirmware.h"
#include "LittleEndian.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corpus {

namespace {

std::vector<std::string> SplitTabs(const std::string &Line) {
  std::vector<std::string> Fields;
  std::stringstream Stream(Line);
  std::string Field;
  while (std::getline(Stream, Field, '\t')) {
    Fields.push_back(Field);
  }
  return Fields;
}

struct ENCODING {
  const char *Name;
  UINT8 Byte;
};
// The names splices.tsv uses for the data byte of the declaration.
constexpr ENCODING ENCODINGS[] = {{"ZeroOp", 0x00}, {"OneOp", 0x01}, {"BytePrefix", 0x0A},
                                  {"WordPrefix", 0x0B}, {"DWordPrefix", 0x0C}, {"QWordPrefix", 0x0E}};

UINT64 ParseAslInteger(const std::string &Text) {
  if (Text == "Zero") {
    return 0;
  }
  if (Text == "One") {
    return 1;
  }
  return std::stoull(Text, nullptr, 0);
}

} // namespace

int OperandSizeOf(UINT8 Encoding) {
  switch (Encoding) {
  case 0x00:
  case 0x01:
    return 0;
  case 0x0A:
    return 1;
  case 0x0B:
    return 2;
  case 0x0C:
    return 4;
  case 0x0E:
    return 8;
  default:
    return -1;
  }
}

std::vector<CORPUS_ENTRY> ReadManifest(const std::string &Path) {
  std::ifstream File(Path);
  if (!File) {
    throw std::runtime_error("cannot read " + Path);
  }
  std::string Line;
  std::getline(File, Line); // hwid, bytes, sha256, kind
  std::vector<CORPUS_ENTRY> Entries;
  while (std::getline(File, Line)) {
    std::vector<std::string> Fields = SplitTabs(Line);
    if (Fields.size() < 4) {
      throw std::runtime_error(Path + ": short line: " + Line);
    }
    Entries.push_back({Fields[0], static_cast<size_t>(std::stoull(Fields[1])), Fields[3]});
  }
  return Entries;
}

std::map<std::string, std::string> ReadRefused(const std::string &Path) {
  std::ifstream File(Path);
  if (!File) {
    throw std::runtime_error("cannot read " + Path);
  }
  std::map<std::string, std::string> Refused;
  std::string Line;
  while (std::getline(File, Line)) {
    if (Line.empty() || Line[0] == '#') {
      continue;
    }
    std::vector<std::string> Fields = SplitTabs(Line);
    if (Fields.size() < 2) {
      throw std::runtime_error(Path + ": short line: " + Line);
    }
    Refused[Fields[0]] = Fields[1];
  }
  return Refused;
}

std::vector<uint8_t> ReadTable(const std::string &Dir, const CORPUS_ENTRY &Entry) {
  std::vector<uint8_t> Table = fake::ReadFile(Dir + "/" + Entry.Hwid + ".dat");
  if (Table.size() != Entry.Bytes || Table.size() < TABLE_HEADER_SIZE) {
    throw std::runtime_error(Entry.Hwid + ": not the table the manifest lists");
  }
  return Table;
}

std::vector<SPLICE> ReadSplices(const std::string &Dir) {
  std::ifstream File(Dir + "/splices.tsv");
  if (!File) {
    throw std::runtime_error("cannot read " + Dir + "/splices.tsv");
  }
  std::vector<SPLICE> Splices;
  std::string Line;
  while (std::getline(File, Line)) {
    // stem, ACPI path, enclosing scope, ASL value, encoding
    std::vector<std::string> Fields = SplitTabs(Line);
    if (Fields.size() != 5) {
      throw std::runtime_error("splices.tsv: bad line: " + Line);
    }
    SPLICE Splice;
    Splice.Stem = Fields[0];
    Splice.Path = Fields[1];
    Splice.Initial = ParseAslInteger(Fields[3]);
    bool Known = false;
    for (const ENCODING &Encoding : ENCODINGS) {
      if (Fields[4] == Encoding.Name) {
        Splice.Encoding = Encoding.Byte;
        Known = true;
      }
    }
    if (!Known) {
      throw std::runtime_error("splices.tsv: unknown encoding " + Fields[4]);
    }
    Splice.OperandSize = static_cast<size_t>(OperandSizeOf(Splice.Encoding));
    std::vector<uint8_t> Table = fake::ReadFile(Dir + "/" + Splice.Stem + ".aml");
    Splice.Body.assign(Table.begin() + static_cast<long>(TABLE_HEADER_SIZE), Table.end());

    // The declaration must be the last thing in the body, in the encoding the list names.
    const size_t DeclSize = 1 + 4 + 1 + Splice.OperandSize;
    if (Splice.Body.size() < DeclSize) {
      throw std::runtime_error(Splice.Stem + ": body too short");
    }
    const uint8_t *Decl = Splice.Body.data() + Splice.NameOpOffset();
    UINT64 Stored = Splice.Encoding == 0x01 ? 1 : 0;
    for (size_t Index = 0; Index < Splice.OperandSize; Index++) {
      Stored |= static_cast<UINT64>(Decl[6 + Index]) << (8 * Index);
    }
    if (Decl[0] != 0x08 || std::memcmp(Decl + 1, "USBC", 4) != 0 || Decl[5] != Splice.Encoding ||
        Stored != Splice.Initial) {
      throw std::runtime_error(Splice.Stem + ": body does not end in the declaration splices.tsv lists");
    }
    Splices.push_back(Splice);
  }
  return Splices;
}

std::vector<uint8_t> Splice(const std::vector<uint8_t> &Table, const std::vector<uint8_t> &Body) {
  std::vector<uint8_t> Spliced = Table;
  Spliced.insert(Spliced.end(), Body.begin(), Body.end());
  const UINT32 Length = static_cast<UINT32>(Spliced.size());
  WriteLe32(Spliced.data(), 4, Length);
  Spliced[9] = static_cast<uint8_t>(Spliced[9] - ByteSum(Spliced.data(), Spliced.size()));
  return Spliced;
}

} // namespace corpus
