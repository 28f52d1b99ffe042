// usbc-preflight: tells, from files taken from a running system, what the
// SetupAcpiPatchDxe driver would do to that machine's DSDT at ReadyToBoot.
#include <cstdio>
#include <string>

#include "AmlNamespace.h"
#include "DriverOutcome.h"
#include "DsdtTable.h"
#include "FileBytes.h"
#include "FileOutput.h"
#include "ImageDsdts.h"
#include "HexText.h"
#include "OptionParser.h"
#include "PreflightReport.h"
#include "SetupVariable.h"
#include "SetupVariableInput.h"
#include "StrictNumber.h"
#include "ToolExit.h"
#include "ToolVersion.h"
#include "UsbcDeclaration.h"

namespace {

constexpr int EXIT_WOULD_UPDATE = 0;
constexpr int EXIT_WOULD_LEAVE_ALONE = 1;
constexpr int EXIT_BAD_INPUT = 2;
static_assert(EXIT_BAD_INPUT == TOOL_EXIT_REFUSED, "bad input is refused the way every tool refuses");

constexpr const char *TOOL_NAME = "usbc-preflight";

constexpr const char *USAGE_TEXT =
    "usage: usbc-preflight DSDT.aml [--setup FILE [--efivarfs | --raw] | --value N] [--write PATCHED.aml] [--json]\n"
    "       usbc-preflight IMAGE.fd [--setup FILE [--efivarfs | --raw] | --value N] [--json]\n"
    "\n"
    "Reports what the SetupAcpiPatchDxe driver would do at ReadyToBoot to the DSDT\n"
    "in DSDT.aml (from acpidump/acpixtract, or /sys/firmware/acpi/tables/DSDT):\n"
    "it stores byte 1439 of the Setup variable as the value of the Name object USBC.\n"
    "Given a firmware image, a firmware volume or an FFS file instead, it reports\n"
    "every DSDT in its raw sections (also inside LZMA and volume-image sections).\n"
    "\n"
    "  --setup FILE   the Setup variable: an efivarfs file (4 attribute bytes, then\n"
    "                 the data; /sys/firmware/efi/efivars/Setup-ec87d643-eba4-4bb5-\n"
    "                 a1e5-3f3e36b20da9) or the raw data. Taken as efivarfs when the\n"
    "                 file has that name; as raw when it is exactly 1511 bytes;\n"
    "                 otherwise as efivarfs when its first four bytes are plausible\n"
    "                 attributes (boot-service and runtime access set, no undefined bit).\n"
    "  --efivarfs, --raw  take FILE in that form, whatever it looks like\n"
    "  --value N      the option byte itself, 0 to 255 (decimal or 0x hex)\n"
    "  --write FILE   write the table as the driver would leave it, checksum\n"
    "                 rebalanced after an update; needs --setup or --value\n"
    "  --json         print the same facts as one JSON object\n"
    "  --help         this text\n"
    "\n"
    "Exit status: 0 the driver would update the table; 1 it would leave it alone,\n"
    "also when no value is given; 2 bad input (nothing is written).\n";

struct OPTIONS {
  std::string DsdtPath;
  std::string SetupPath;
  std::string ValueText;
  std::string WritePath;
  SETUP_FILE_FORMAT Format = SetupFormatAuto;
  bool HasSetup = false;
  bool HasValue = false;
  bool HasWrite = false;
  bool Json = false;
  bool Help = false;
};

int Fail(const std::string &Message) { return ReportRefusal(TOOL_NAME, Message); }

const std::vector<OPTION_RULE> OPTION_RULES = {{"--setup", OptionSingle}, {"--value", OptionSingle},
                                                {"--write", OptionSingle}, {"--efivarfs", OptionFlag},
                                                {"--raw", OptionFlag},     {"--json", OptionFlag},
                                                {"--help", OptionFlag},
                                                {"-h", OptionFlag}};

bool ParseArguments(int Argc, char **Argv, OPTIONS &Options, std::string &Error) {
  PARSED_OPTIONS Parsed;
  if (!ParseOptions(ArgumentList(Argc, Argv, 1), OPTION_RULES, Parsed, Error)) {
    return false;
  }
  Options.Help = HasOption(Parsed, "--help") || HasOption(Parsed, "-h");
  if (Options.Help) {
    return true;
  }
  Options.HasSetup = HasOption(Parsed, "--setup");
  Options.SetupPath = OptionValue(Parsed, "--setup");
  Options.HasValue = HasOption(Parsed, "--value");
  Options.ValueText = OptionValue(Parsed, "--value");
  Options.HasWrite = HasOption(Parsed, "--write");
  Options.WritePath = OptionValue(Parsed, "--write");
  Options.Json = HasOption(Parsed, "--json");
  if (HasOption(Parsed, "--efivarfs")) {
    Options.Format = SetupFormatEfivarfs;
  }
  if (HasOption(Parsed, "--raw")) {
    Options.Format = SetupFormatRaw;
  }
  if (!Parsed.Positional.empty()) {
    Options.DsdtPath = Parsed.Positional.front();
  }
  if (Parsed.Positional.size() > 1) {
    Error = "more than one table given: " + Parsed.Positional[0] + ", " + Parsed.Positional[1];
  } else if (Options.DsdtPath.empty()) {
    Error = "no DSDT file given";
  } else if (HasOption(Parsed, "--efivarfs") && HasOption(Parsed, "--raw")) {
    Error = "--efivarfs and --raw exclude each other";
  } else if (Options.HasSetup && Options.HasValue) {
    Error = "--setup and --value exclude each other";
  } else if (Options.Format != SetupFormatAuto && !Options.HasSetup) {
    Error = "--efivarfs and --raw need --setup";
  } else if (Options.HasWrite && !Options.HasSetup && !Options.HasValue) {
    Error = "--write needs --setup or --value: without a value there is nothing to decide";
  }
  return Error.empty();
}

/// Decimal, or hexadecimal after 0x; a leading zero does not mean octal here.
bool ParseOptionByte(const std::string &Text, UINT8 &Value) {
  uint64_t Number = 0;
  std::string Ignored;
  if (!ParseUnsigned(Text, 0xFF, Number, Ignored)) {
    return false;
  }
  Value = static_cast<UINT8>(Number);
  return true;
}

} // namespace

/// Reports every DSDT of a firmware image, a volume or an FFS file.
static int RunImagePreflight(const OPTIONS &Options, const std::vector<UINT8> &Bytes, const OPTION_INPUT &Option) {
  std::vector<IMAGE_DSDT> Found;
  IMAGE_SEARCHED Searched;
  std::string Error;
  if (!FindImageDsdts(Bytes, Found, Searched, Error)) {
    DSDT_TABLE NotTable;
    std::string NotDsdt;
    LoadDsdtTable(Bytes, NotTable, NotDsdt);
    return Fail(Options.DsdtPath + ": " + NotDsdt + "; nor is it a firmware image: " + Error);
  }
  if (Options.HasWrite) {
    return Fail(Options.DsdtPath + " is a firmware image: --write writes a DSDT, and this tool does not repack images");
  }
  std::vector<TABLE_REPORT> Reports;
  std::vector<DSDT_TABLE> Tables(Found.size());
  for (size_t Index = 0; Index < Found.size(); Index++) {
    if (!LoadDsdtTable(Found[Index].Bytes, Tables[Index], Error)) {
      return Fail(Options.DsdtPath + ": the DSDT in file " + Found[Index].File + ", " + Found[Index].Section + ": " +
                  Error);
    }
  }
  BOOLEAN Updates = !Found.empty();
  std::string Text;
  nlohmann::json Json = {{"image", Options.DsdtPath},
                         {"searched", {{"volumes", Searched.Volumes}, {"files", Searched.Files},
                                       {"raw_sections", Searched.RawSections}}},
                         {"dsdts", nlohmann::json::array()}};
  if (Found.empty()) {
    AppendReportLine(Text, "image:",
                     Options.DsdtPath + " holds no DSDT: none of the " + std::to_string(Searched.RawSections) +
                         " raw sections in the " + std::to_string(Searched.Files) + " files of its " +
                         std::to_string(Searched.Volumes) + " volumes is one");
  }
  for (size_t Index = 0; Index < Found.size(); Index++) {
    TABLE_REPORT Report = ReportDsdt(Tables[Index], Option);
    Updates = Updates && Report.Outcome.Updates;
    std::string Where = Found[Index].Volume + "; file " + Found[Index].File + "; " + Found[Index].Section;
    AppendReportLine(Text, "dsdt:", std::to_string(Index + 1) + " of " + std::to_string(Found.size()) + " in " +
                                        Options.DsdtPath + ": " + Where);
    Text += Report.Text;
    Report.Json["location"] = {{"volume", Found[Index].Volume}, {"file", Found[Index].File},
                               {"section", Found[Index].Section}};
    Json["dsdts"].push_back(Report.Json);
  }
  std::fputs(Options.Json ? (Json.dump(2) + "\n").c_str() : Text.c_str(), stdout);
  return Updates ? EXIT_WOULD_UPDATE : EXIT_WOULD_LEAVE_ALONE;
}

static int RunPreflight(int Argc, char **Argv) {
  OPTIONS Options;
  std::string Error;
  if (!ParseArguments(Argc, Argv, Options, Error)) {
    return ReportUsageError(TOOL_NAME, Error);
  }
  if (Options.Help) {
    std::fputs(USAGE_TEXT, stdout);
    return EXIT_WOULD_UPDATE;
  }

  // Every input is read and checked before anything is reported or written.
  DSDT_TABLE Table;
  std::vector<UINT8> ImageBytes;
  BOOLEAN IsImage = false;
  if (!ReadDsdtOrImage(Options.DsdtPath, Table, ImageBytes, IsImage, Error)) {
    return Fail(Error);
  }
  OPTION_INPUT Option{};
  Option.SetupPath = Options.SetupPath;
  if (Options.HasSetup) {
    std::vector<UINT8> SetupBytes;
    UINT64 SetupSize = 0;
    if (!ReadSetupFile(Options.SetupPath, SetupBytes, SetupSize, Error) ||
        !InterpretSetupFile(Options.SetupPath, SetupBytes, SetupSize, Options.Format, Option.Delivery, Error)) {
      return Fail(Error);
    }
    Option.HasSetup = true;
  } else if (Options.HasValue) {
    if (!ParseOptionByte(Options.ValueText, Option.Value)) {
      return Fail("--value takes an option byte, 0 to 255: \"" + Options.ValueText + "\"");
    }
    Option.HasValue = true;
  }
  if (IsImage) {
    return RunImagePreflight(Options, ImageBytes, Option);
  }

  TABLE_REPORT Report = ReportDsdt(Table, Option);
  if (Options.HasWrite) {
    if (!WriteFileAtomically(Options.WritePath, Report.Outcome.Table, Error)) {
      return Fail(Error);
    }
    std::string Written = Options.WritePath + (Report.Outcome.Updates ? " (the patched table)" : " (the table unchanged)");
    AppendReportLine(Report.Text, "written:", Written);
    Report.Json["written"] = Options.WritePath;
  }
  std::fputs(Options.Json ? (Report.Json.dump(2) + "\n").c_str() : Report.Text.c_str(), stdout);
  return Report.Outcome.Updates ? EXIT_WOULD_UPDATE : EXIT_WOULD_LEAVE_ALONE;
}

int main(int Argc, char **Argv) {
  if (PrintVersionIfAsked(Argc, Argv, TOOL_NAME)) {
    return EXIT_WOULD_UPDATE;
  }
  return RunCatchingExceptions(TOOL_NAME, [&] { return RunPreflight(Argc, Argv); });
}
