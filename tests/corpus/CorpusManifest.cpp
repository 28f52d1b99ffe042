#include "CorpusManifest.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "FileInput.h"

namespace corpus {

std::vector<std::string> SplitTabs(const std::string &Line) {
  std::vector<std::string> Fields;
  std::stringstream Stream(Line);
  std::string Field;
  while (std::getline(Stream, Field, '\t')) {
    Fields.push_back(Field);
  }
  return Fields;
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
  const std::string Path = Dir + "/" + Entry.Hwid + ".dat";
  std::vector<uint8_t> Table = ReadWholeFileOrThrow(Path);
  if (Table.size() != Entry.Bytes || Table.size() < TABLE_HEADER_SIZE) {
    throw std::runtime_error(Path + " holds " + std::to_string(Table.size()) + " bytes, not the table of " +
                             std::to_string(Entry.Bytes) + " bytes that the manifest lists");
  }
  return Table;
}

} // namespace corpus
