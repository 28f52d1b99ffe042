// differential-driver TABLES
// What the driver makes of each DSDT in TABLES, a file of whole tables one
// after another (each as long as its header's Length says). For each table,
// one line: its index, the status of SetAmlNameInteger, the data byte of the
// declaration FindAmlObject lands on ("-" when none), and the DWord after it
// when that byte is DWordPrefix: the marker the driver writes. SetAmlNameInteger
// runs on an exact-size copy of the code (so that the sanitizers see any
// read past it); a write that touches any byte but the DWord's is reported as
// "elsewhere" (so is any change by a write that fails). Exit 0: every table printed; 2: unreadable input.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AmlNameObject.h"
#include "FileInput.h"
#include "IndustryStandard/Acpi.h"
#include "ToolExit.h"

namespace {

constexpr const char *TOOL = "differential-driver";
constexpr size_t HEADER = sizeof(EFI_ACPI_SDT_HEADER);
constexpr uint64_t MAX_TABLES_FILE = 1ULL << 30;
constexpr UINT8 OPTION = 0x5A;       // any byte: the driver stores the option's value
constexpr UINT8 DWORD_PREFIX = 0x0C; // the data byte of every marker

uint32_t ReadUint32(const uint8_t *Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
         static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
}

/// The line of one table's code (Code, Size).
std::string Judge(const uint8_t *Code, size_t Size) {
  // Exact-size heap copies: one searched, one written.
  std::unique_ptr<UINT8[]> Found(new UINT8[Size]);
  std::unique_ptr<UINT8[]> Written(new UINT8[Size]);
  std::memcpy(Found.get(), Code, Size);
  std::memcpy(Written.get(), Code, Size);

  AML_OBJECT_INFO Info{};
  const EFI_STATUS FindStatus = FindAmlObject(Found.get(), Size, "USBC", AML_OBJECT_KIND_NAME, &Info);
  const EFI_STATUS SetStatus = SetAmlNameInteger(Written.get(), Size, "USBC", OPTION);

  char Line[128];
  std::string Data = "-";
  std::string Marker = "-";
  size_t DataAt = 0;
  if (FindStatus == EFI_SUCCESS) {
    DataAt = static_cast<size_t>(Info.DataPtr - Found.get());
    if (DataAt < Size) {
      std::snprintf(Line, sizeof Line, "%02X", Found[DataAt]);
      Data = Line;
      if (Found[DataAt] == DWORD_PREFIX && DataAt + 5 <= Size) {
        std::snprintf(Line, sizeof Line, "0x%08X", ReadUint32(&Found[DataAt + 1]));
        Marker = Line;
      }
    }
  }
  // Where the write landed: only the DWord's bytes may differ.
  bool Elsewhere = false;
  for (size_t At = 0; At < Size; At++) {
    const bool InDword = Marker != "-" && At > DataAt && At <= DataAt + 4;
    Elsewhere |= Written[At] != Code[At] && !InDword;
  }
  std::snprintf(Line, sizeof Line, "%#llx\t%s\t%s%s", static_cast<unsigned long long>(SetStatus), Data.c_str(),
                Marker.c_str(), Elsewhere ? "\telsewhere" : "");
  return Line;
}

/// Prints the line of every table in the file at Path; 0, or 2 on unreadable input.
int JudgeAll(const char *Path) {
  std::vector<uint8_t> Tables;
  std::string Error;
  if (!ReadRegularFile(Path, MAX_TABLES_FILE, Tables, Error)) {
    return ReportRefusal(TOOL, Error);
  }
  size_t Index = 0;
  for (size_t At = 0; At < Tables.size(); Index++) {
    if (Tables.size() - At < HEADER) {
      return ReportRefusal(TOOL, "table " + std::to_string(Index) + " is cut off in its header");
    }
    const uint32_t Length = ReadUint32(&Tables[At + 4]);
    if (Length < HEADER || Length > Tables.size() - At) {
      return ReportRefusal(TOOL, "table " + std::to_string(Index) + " has a Length of " + std::to_string(Length) +
                                     " that its file does not hold");
    }
    const std::string Line = Judge(&Tables[At + HEADER], Length - HEADER);
    std::printf("%zu\t%s\n", Index, Line.c_str());
    At += Length;
  }
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    return ReportRefusal(TOOL, "usage: differential-driver TABLES");
  }
  return RunCatchingExceptions(TOOL, [&] { return JudgeAll(Argv[1]); });
}
