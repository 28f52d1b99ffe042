#include "CorpusTable.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "AmlIntegerEncodings.h"
#include "ByteSum.h"
#include "FileInput.h"
#include "LittleEndian.h"

namespace corpus {

namespace {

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
    const AML_INTEGER_ENCODING *Known = nullptr;
    for (const AML_INTEGER_ENCODING &Encoding : AML_INTEGER_ENCODINGS) {
      if (Fields[4] == Encoding.Name) {
        Known = &Encoding;
      }
    }
    if (Known == nullptr) {
      throw std::runtime_error("splices.tsv: unknown encoding " + Fields[4]);
    }
    Splice.Encoding = Known->Opcode;
    Splice.OperandSize = Known->OperandSize;
    std::vector<uint8_t> Table = ReadWholeFileOrThrow(Dir + "/" + Splice.Stem + ".aml");
    Splice.Body.assign(Table.begin() + static_cast<long>(TABLE_HEADER_SIZE), Table.end());

    // The declaration must be the last thing in the body, in the encoding the list names.
    const size_t DeclSize = 1 + 4 + 1 + Splice.OperandSize;
    if (Splice.Body.size() < DeclSize) {
      throw std::runtime_error(Splice.Stem + ": body too short");
    }
    const uint8_t *Decl = Splice.Body.data() + Splice.NameOpOffset();
    const UINT64 Stored = Splice.OperandSize != 0 ? ReadLe(Decl, 6, Splice.OperandSize) : Splice.Encoding == 0x01;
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
  BalanceChecksum(Spliced.data(), Spliced.size(), 9);
  return Spliced;
}

} // namespace corpus
