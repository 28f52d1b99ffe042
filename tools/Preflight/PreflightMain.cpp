// usbc-preflight: tells, from files taken from a running system, what the
// SetupAcpiPatchDxe driver would do to that machine's DSDT at ReadyToBoot.
#include <cstdio>
#include <string>

#include "AmlNamespace.h"
#include "DriverOutcome.h"
#include "DsdtTable.h"
#include "FileBytes.h"
#include "FileOutput.h"
#include "HexText.h"
#include "OptionParser.h"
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
    "usage: usbc-preflight DSDT.aml [--setup FILE [--efivarfs | --raw] | --value N] [--write PATCHED.aml]\n"
    "\n"
    "Reports what the SetupAcpiPatchDxe driver would do at ReadyToBoot to the DSDT\n"
    "in DSDT.aml (from acpidump/acpixtract, or /sys/firmware/acpi/tables/DSDT):\n"
    "it stores byte 1439 of the Setup variable as the value of the Name object USBC.\n"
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
  bool Help = false;
};

int Fail(const std::string &Message) { return ReportRefusal(TOOL_NAME, Message); }

/// Appends one report line; the report is printed only once every input has
/// been read and the output written, so that bad input yields the error alone.
void Line(std::string &Report, const char *Label, const std::string &Text) {
  char Padded[16];
  std::snprintf(Padded, sizeof(Padded), "%-12s ", Label);
  Report += Padded + Text + "\n";
}

const std::vector<OPTION_RULE> OPTION_RULES = {{"--setup", OptionSingle}, {"--value", OptionSingle},
                                                {"--write", OptionSingle}, {"--efivarfs", OptionFlag},
                                                {"--raw", OptionFlag},     {"--help", OptionFlag},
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

void ReportTable(const DSDT_TABLE &Table, std::string &Report) {
  std::string Text = "DSDT, Length " + std::to_string(Table.Length) + " (" + FormatHex(Table.Length) +
                     "), checksum " + FormatHex(Table.Checksum, 2);
  Text += Table.ChecksumValid ? " valid" : " invalid (the table does not sum to zero)";
  if (Table.FileSize > Table.Length) {
    Text += "; " + std::to_string(Table.FileSize - Table.Length) + " bytes after the table are ignored";
  }
  Line(Report, "table:", Text);
}

void ReportDeclaration(const USBC_DECLARATION &Declaration, std::string &Report) {
  if (!Declaration.Decoded) {
    Line(Report, "USBC:",
         "the code does not decode: the driver's walk loses step at offset " + FormatHex(Declaration.FailOffset) +
             ", so the driver takes nothing in it for a declaration and would leave the table alone");
  } else if (Declaration.Full) {
    Line(Report, "USBC:",
         "the code creates more objects than the driver's namespace index holds (" +
             std::to_string(AML_NAMESPACE_MAX_NODES) + "): the driver resolves no name in it and leaves the table alone");
  } else if (!Declaration.Found) {
    Line(Report, "USBC:",
         Declaration.Elsewhere.empty() && Declaration.Objects.empty()
             ? "not declared: the name USBC does not occur in the table"
             : "no Name declaration of USBC that the driver accepts where an AML loader creates objects");
  } else {
    std::string Text = Declaration.Path + ", declared at offset " + FormatHex(Declaration.OpcodeOffset) +
                       " (NameOp), name form " + Declaration.NameForm + ", encoding " + Declaration.Encoding;
    if (Declaration.Updatable && !Declaration.CutOff) {
      Text += ", value " + FormatHex(Declaration.CurrentValue);
    } else if (Declaration.Updatable) {
      Text += ", cut off by the end of the table";
    }
    Line(Report, "USBC:", Text);
  }
  const char *Label = "object:";
  for (const std::string &Object : Declaration.Objects) {
    Line(Report, Label, Object);
    Label = "";
  }
  for (const std::string &Read : Declaration.Reads) {
    Line(Report, "reads:", Read);
  }
  for (const USBC_OCCURRENCE &Fact : Declaration.Load) {
    Line(Report, "load:", Fact.Offset == 0 ? Fact.Text : "offset " + FormatHex(Fact.Offset) + ": " + Fact.Text);
  }
  Label = "elsewhere:";
  for (const USBC_OCCURRENCE &Occurrence : Declaration.Elsewhere) {
    Line(Report, Label, "offset " + FormatHex(Occurrence.Offset) + ": " + Occurrence.Text);
    Label = "";
  }
}

/// Reports what the variable delivers; NotDelivered receives why the option byte is not there.
void ReportSetup(const std::string &Path, const SETUP_DELIVERY &Delivery, std::string &NotDelivered,
                 std::string &Report) {
  std::string Form = Delivery.Efivarfs ? "efivarfs file, attributes " + FormatHex(Delivery.Attributes, 8) + " (" +
                                             DescribeVariableAttributes(Delivery.Attributes) + ")"
                                       : std::string("raw variable data");
  Line(Report, "variable:", Path + ": " + Form + ", " + std::to_string(Delivery.StoredSize) + " data bytes");
  Line(Report, "", "read as " + std::string(Delivery.Efivarfs ? "efivarfs" : "raw") + " because " + Delivery.Reason);
  if (Delivery.Efivarfs && !PlausibleEfivarfsAttributes(Delivery.Attributes)) {
    Line(Report, "caution:", "these attributes are not those of a variable that efivarfs lists");
  }
  if (Delivery.TooLarge) {
    NotDelivered = "a stored variable of " + std::to_string(Delivery.StoredSize) + " bytes is above the driver's " +
                   std::to_string(SETUP_VARIABLE_SIZE) +
                   "-byte buffer: GetVariable returns EFI_BUFFER_TOO_SMALL, the firmware delivers nothing";
    Line(Report, "option:", "not delivered: " + NotDelivered);
  } else if (!Delivery.OptionDelivered) {
    NotDelivered = "GetVariable delivers " + std::to_string(Delivery.StoredSize) + " bytes, byte " +
                   std::to_string(USBC_OPTION_OFFSET) + " is not among them";
    Line(Report, "option:", "not delivered: " + NotDelivered);
  } else {
    Line(Report, "option:",
         "GetVariable delivers " + std::to_string(Delivery.StoredSize) + " bytes; byte " +
             std::to_string(USBC_OPTION_OFFSET) + " is " + FormatHex(Delivery.Option));
  }
}

} // namespace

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
  if (!ReadDsdtFile(Options.DsdtPath, Table, Error)) {
    return Fail(Error);
  }
  SETUP_DELIVERY Delivery{};
  UINT8 Value = 0;
  if (Options.HasSetup) {
    std::vector<UINT8> SetupBytes;
    UINT64 SetupSize = 0;
    if (!ReadSetupFile(Options.SetupPath, SetupBytes, SetupSize, Error) ||
        !InterpretSetupFile(Options.SetupPath, SetupBytes, SetupSize, Options.Format, Delivery, Error)) {
      return Fail(Error);
    }
  } else if (Options.HasValue && !ParseOptionByte(Options.ValueText, Value)) {
    return Fail("--value takes an option byte, 0 to 255: \"" + Options.ValueText + "\"");
  }

  std::string Report;
  ReportTable(Table, Report);
  USBC_DECLARATION Declaration = DescribeUsbcDeclaration(Table);
  ReportDeclaration(Declaration, Report);

  BOOLEAN Delivered = false;
  std::string NotDelivered;
  if (Options.HasSetup) {
    ReportSetup(Options.SetupPath, Delivery, NotDelivered, Report);
    Delivered = Delivery.OptionDelivered;
    Value = Delivery.Option;
  } else if (Options.HasValue) {
    Line(Report, "option:", FormatHex(Value) + " (--value)");
    Delivered = true;
  } else {
    NotDelivered = "no value given (--setup FILE or --value N)";
    Line(Report, "option:", NotDelivered);
  }

  DRIVER_OUTCOME Outcome = PredictDriverOutcome(Table, Declaration, Delivered, Value, NotDelivered);
  Line(Report, "verdict:", Outcome.Verdict);
  if (!Outcome.Hint.empty()) {
    Line(Report, "hint:", Outcome.Hint);
  }

  if (Options.HasWrite) {
    if (!WriteFileAtomically(Options.WritePath, Outcome.Table, Error)) {
      return Fail(Error);
    }
    Line(Report, "written:", Options.WritePath + (Outcome.Updates ? " (the patched table)" : " (the table unchanged)"));
  }
  std::fputs(Report.c_str(), stdout);
  return Outcome.Updates ? EXIT_WOULD_UPDATE : EXIT_WOULD_LEAVE_ALONE;
}

int main(int Argc, char **Argv) {
  if (PrintVersionIfAsked(Argc, Argv, TOOL_NAME)) {
    return EXIT_WOULD_UPDATE;
  }
  return RunCatchingExceptions(TOOL_NAME, [&] { return RunPreflight(Argc, Argv); });
}
