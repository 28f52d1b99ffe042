#include "PreflightReport.h"

#include <cstdio>

#include "AmlNamespace.h"
#include "HexText.h"
#include "SetupVariable.h"

namespace {

using nlohmann::json;

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

void ReportTable(const DSDT_TABLE &Table, std::string &Report) {
  std::string Text = "DSDT, Length " + std::to_string(Table.Length) + " (" + FormatHex(Table.Length) +
                     "), checksum " + FormatHex(Table.Checksum, 2);
  Text += Table.ChecksumValid ? " valid" : " invalid (the table does not sum to zero)";
  Text += ", revision " + std::to_string(Table.Revision) + ", OEM ID " + Quoted(Table.OemId) + ", OEM table ID " +
          Quoted(Table.OemTableId);
  if (Table.FileSize > Table.Length) {
    Text += "; " + std::to_string(Table.FileSize - Table.Length) + " bytes after the table are ignored";
  }
  AppendReportLine(Report, "table:", Text);
  if (DsdtIntegerBits(Table) == 32) {
    AppendReportLine(Report, "",
                     "revision " + std::to_string(Table.Revision) +
                         ": the loader holds integers in 32 bits, and keeps only the low 32 bits of a larger "
                         "constant (with a warning)");
  }
}

std::string DeclarationText(const USBC_DECLARATION &Declaration) {
  if (!Declaration.Decoded) {
    return "the code does not decode: the driver's walk loses step at offset " + FormatHex(Declaration.FailOffset) +
           ", so the driver takes nothing in it for a declaration and would leave the table alone";
  }
  if (Declaration.Full) {
    return "the code creates more objects than the driver's namespace index holds (" +
           std::to_string(AML_NAMESPACE_MAX_NODES) + "): the driver resolves no name in it and leaves the table alone";
  }
  if (!Declaration.Found) {
    return Declaration.Elsewhere.empty() && Declaration.Objects.empty()
               ? "not declared: the name USBC does not occur in the table"
               : "no Name declaration of USBC that the driver accepts where an AML loader creates objects";
  }
  std::string Text = Declaration.Path + ", declared at offset " + FormatHex(Declaration.OpcodeOffset) +
                     " (NameOp), name form " + Declaration.NameForm + ", encoding " + Declaration.Encoding;
  if (Declaration.Updatable && !Declaration.CutOff) {
    Text += ", value " + FormatHex(Declaration.CurrentValue);
    if (Declaration.Truncated) {
      Text += "; the loader reads " + FormatHex(Declaration.LoaderValue) +
              " (the low 32 bits) and warns that it truncates the constant";
    }
  } else if (Declaration.Updatable) {
    Text += ", cut off by the end of the table";
  }
  return Text;
}

void ReportDeclaration(const USBC_DECLARATION &Declaration, std::string &Report) {
  AppendReportLine(Report, "USBC:", DeclarationText(Declaration));
  const char *Label = "object:";
  for (const USBC_OBJECT &Object : Declaration.Objects) {
    AppendReportLine(Report, Label, Object.Text);
    Label = "";
  }
  for (const USBC_READ &Read : Declaration.Reads) {
    Label = "reads:";
    for (const std::string &Line : Read.Lines) {
      AppendReportLine(Report, Label, Line);
      Label = "";
    }
  }
  for (const USBC_OCCURRENCE &Fact : Declaration.Load) {
    AppendReportLine(Report, "load:",
                     Fact.Offset == 0 ? Fact.Text : "offset " + FormatHex(Fact.Offset) + ": " + Fact.Text);
  }
  Label = "elsewhere:";
  for (const USBC_OCCURRENCE &Occurrence : Declaration.Elsewhere) {
    AppendReportLine(Report, Label, "offset " + FormatHex(Occurrence.Offset) + ": " + Occurrence.Text);
    Label = "";
  }
}

/// What the option is; NotDelivered receives why the driver gets none.
void ReportOption(const OPTION_INPUT &Option, std::string &NotDelivered, std::string &Report) {
  if (Option.HasValue) {
    AppendReportLine(Report, "option:", FormatHex(Option.Value) + " (--value)");
    return;
  }
  if (!Option.HasSetup) {
    NotDelivered = "no value given (--setup FILE or --value N)";
    AppendReportLine(Report, "option:", NotDelivered);
    return;
  }
  const SETUP_DELIVERY &Delivery = Option.Delivery;
  std::string Form = Delivery.Efivarfs ? "efivarfs file, attributes " + FormatHex(Delivery.Attributes, 8) + " (" +
                                             DescribeVariableAttributes(Delivery.Attributes) + ")"
                                       : std::string("raw variable data");
  AppendReportLine(Report, "variable:",
                   Option.SetupPath + ": " + Form + ", " + std::to_string(Delivery.StoredSize) + " data bytes");
  AppendReportLine(Report, "",
                   "read as " + std::string(Delivery.Efivarfs ? "efivarfs" : "raw") + " because " + Delivery.Reason);
  if (Delivery.Efivarfs && !PlausibleEfivarfsAttributes(Delivery.Attributes)) {
    AppendReportLine(Report, "caution:", "these attributes are not those of a variable that efivarfs lists");
  }
  if (Delivery.TooLarge) {
    NotDelivered = "a stored variable of " + std::to_string(Delivery.StoredSize) + " bytes is above the driver's " +
                   std::to_string(SETUP_VARIABLE_SIZE) +
                   "-byte buffer: GetVariable returns EFI_BUFFER_TOO_SMALL, the firmware delivers nothing";
    AppendReportLine(Report, "option:", "not delivered: " + NotDelivered);
  } else if (!Delivery.OptionDelivered) {
    NotDelivered = "GetVariable delivers " + std::to_string(Delivery.StoredSize) + " bytes, byte " +
                   std::to_string(USBC_OPTION_OFFSET) + " is not among them";
    AppendReportLine(Report, "option:", "not delivered: " + NotDelivered);
  } else {
    AppendReportLine(Report, "option:",
                     "GetVariable delivers " + std::to_string(Delivery.StoredSize) + " bytes; byte " +
                         std::to_string(USBC_OPTION_OFFSET) + " is " + FormatHex(Delivery.Option));
  }
}

// ---------------------------------------------------------------- JSON

json TableJson(const DSDT_TABLE &Table) {
  return {{"signature", "DSDT"},
          {"length", Table.Length},
          {"checksum", Table.Checksum},
          {"checksum_valid", static_cast<bool>(Table.ChecksumValid)},
          {"revision", Table.Revision},
          {"oem_id", Table.OemId},
          {"oem_table_id", Table.OemTableId},
          {"integer_bits", DsdtIntegerBits(Table)},
          {"bytes_after_table", Table.FileSize - Table.Length}};
}

json DeclarationJson(const USBC_DECLARATION &Declaration) {
  json Result = {{"decoded", static_cast<bool>(Declaration.Decoded)},
                 {"index_full", static_cast<bool>(Declaration.Full)},
                 {"found", static_cast<bool>(Declaration.Found)},
                 {"text", DeclarationText(Declaration)}};
  if (!Declaration.Decoded) {
    Result["fail_offset"] = Declaration.FailOffset;
  }
  if (Declaration.Found) {
    Result["path"] = Declaration.Path;
    Result["offset"] = Declaration.OpcodeOffset;
    Result["data_offset"] = Declaration.DataOffset;
    Result["name_form"] = Declaration.NameForm;
    Result["encoding"] = Declaration.Encoding;
    Result["updatable"] = static_cast<bool>(Declaration.Updatable);
    Result["cut_off"] = static_cast<bool>(Declaration.CutOff);
    if (Declaration.Updatable && !Declaration.CutOff) {
      Result["value"] = Declaration.CurrentValue;
      Result["loader_value"] = Declaration.LoaderValue;
      Result["truncated"] = static_cast<bool>(Declaration.Truncated);
    }
  }
  return Result;
}

json ObjectsJson(const USBC_DECLARATION &Declaration) {
  json Objects = json::array();
  for (const USBC_OBJECT &Object : Declaration.Objects) {
    json Entry = {{"path", Object.Path}, {"kind", Object.Kind}, {"text", Object.Text}};
    Entry["offset"] = Object.Located ? json(Object.Offset) : json();
    Entry["block"] = Object.Block.empty() ? json() : json(Object.Block);
    Entry["condition"] = Object.Condition.empty() ? json() : json(Object.Condition);
    Objects.push_back(Entry);
  }
  return Objects;
}

json ReadsJson(const USBC_DECLARATION &Declaration) {
  json Reads = json::array();
  for (const USBC_READ &Read : Declaration.Reads) {
    json Entry = {{"scope", Read.Scope},
                  {"in", Read.Methods ? "methods" : "namespace-level code"},
                  {"readers", Read.Readers},
                  {"object", Read.Resolved ? json(Read.Object) : json()},
                  {"kind", Read.Resolved ? json(Read.Kind) : json()},
                  {"is_declaration", static_cast<bool>(Read.Written)},
                  {"text", Read.Lines}};
    if (!Read.IfBlock.empty()) {
      Entry["if_block_runs"] = {{"block", Read.IfBlock}, {"object", Read.IfObject}, {"kind", Read.IfKind}};
    }
    Reads.push_back(Entry);
  }
  return Reads;
}

json PlacesJson(const std::vector<USBC_OCCURRENCE> &Places) {
  json Lines = json::array();
  for (const USBC_OCCURRENCE &Place : Places) {
    Lines.push_back({{"offset", Place.Offset == 0 ? json() : json(Place.Offset)}, {"text", Place.Text}});
  }
  return Lines;
}

/// Each fact of the report that says the option may not take effect, or not as given.
json WarningsJson(const DSDT_TABLE &Table, const USBC_DECLARATION &Declaration, const OPTION_INPUT &Option,
                  const DRIVER_OUTCOME &Outcome) {
  json Warnings = json::array();
  if (!Table.ChecksumValid) {
    Warnings.push_back("the table does not sum to zero");
  }
  if (Declaration.Found && Declaration.Truncated) {
    Warnings.push_back("the loader reads " + FormatHex(Declaration.LoaderValue) + ", the low 32 bits of " +
                       FormatHex(Declaration.CurrentValue));
  }
  for (const USBC_READ &Read : Declaration.Reads) {
    if (Read.Resolved && !Read.Written && Declaration.Found) {
      Warnings.push_back(Read.Lines.front());
    }
    if (!Read.IfBlock.empty()) {
      Warnings.push_back(Read.Lines.back());
    }
  }
  for (const USBC_OCCURRENCE &Fact : Declaration.Load) {
    Warnings.push_back(Fact.Text);
  }
  if (Option.HasSetup && Option.Delivery.Efivarfs && !PlausibleEfivarfsAttributes(Option.Delivery.Attributes)) {
    Warnings.push_back("these attributes are not those of a variable that efivarfs lists");
  }
  if (!Outcome.Hint.empty()) {
    Warnings.push_back(Outcome.Hint);
  }
  return Warnings;
}

json OptionJson(const OPTION_INPUT &Option, const std::string &NotDelivered) {
  json Result = {{"source", Option.HasValue ? "value" : Option.HasSetup ? "setup" : "none"}};
  if (Option.HasSetup) {
    const SETUP_DELIVERY &Delivery = Option.Delivery;
    Result["variable"] = {{"path", Option.SetupPath},
                          {"form", Delivery.Efivarfs ? "efivarfs" : "raw"},
                          {"reason", Delivery.Reason},
                          {"data_bytes", Delivery.StoredSize},
                          {"too_large", static_cast<bool>(Delivery.TooLarge)}};
    if (Delivery.Efivarfs) {
      Result["variable"]["attributes"] = Delivery.Attributes;
    }
  }
  BOOLEAN Delivered = Option.HasValue || (Option.HasSetup && Option.Delivery.OptionDelivered);
  Result["delivered"] = static_cast<bool>(Delivered);
  if (Delivered) {
    Result["value"] = Option.HasValue ? Option.Value : Option.Delivery.Option;
  } else {
    Result["reason"] = NotDelivered;
  }
  return Result;
}

json DriverJson(const DRIVER_OUTCOME &Outcome) {
  json Result = {{"updates", static_cast<bool>(Outcome.Updates)}, {"verdict", Outcome.Verdict}};
  if (Outcome.Updates) {
    Result["write"] = {{"offset", Outcome.WriteOffset},
                       {"bytes", Outcome.Written},
                       {"checksum_before", Outcome.ChecksumBefore},
                       {"checksum_after", Outcome.ChecksumAfter}};
    if (!Outcome.Width.empty()) {
      Result["write"]["leaves"] = Outcome.Width;
    }
  } else {
    Result["reason"] = Outcome.Reason;
  }
  Result["hint"] = Outcome.Hint.empty() ? json() : json(Outcome.Hint);
  return Result;
}

} // namespace

void AppendReportLine(std::string &Report, const char *Label, const std::string &Text) {
  char Padded[16];
  std::snprintf(Padded, sizeof(Padded), "%-12s ", Label);
  Report += Padded + Text + "\n";
}

TABLE_REPORT ReportDsdt(DSDT_TABLE &Table, const OPTION_INPUT &Option) {
  TABLE_REPORT Result{};
  std::string &Report = Result.Text;
  ReportTable(Table, Report);
  Result.Declaration = DescribeUsbcDeclaration(Table);
  ReportDeclaration(Result.Declaration, Report);

  std::string NotDelivered;
  ReportOption(Option, NotDelivered, Report);
  BOOLEAN Delivered = Option.HasValue || (Option.HasSetup && Option.Delivery.OptionDelivered);
  UINT8 Value = Option.HasValue ? Option.Value : Option.Delivery.Option;
  Result.Outcome = PredictDriverOutcome(Table, Result.Declaration, Delivered, Value, NotDelivered);
  AppendReportLine(Report, "verdict:", Result.Outcome.Verdict);
  if (!Result.Outcome.Width.empty()) {
    AppendReportLine(Report, "", Result.Outcome.Width);
  }
  if (!Result.Outcome.Hint.empty()) {
    AppendReportLine(Report, "hint:", Result.Outcome.Hint);
  }

  const USBC_DECLARATION &Declaration = Result.Declaration;
  Result.Json = {{"table", TableJson(Table)},
                 {"declaration", DeclarationJson(Declaration)},
                 {"objects", ObjectsJson(Declaration)},
                 {"reads", ReadsJson(Declaration)},
                 {"load", PlacesJson(Declaration.Load)},
                 {"elsewhere", PlacesJson(Declaration.Elsewhere)},
                 {"warnings", WarningsJson(Table, Declaration, Option, Result.Outcome)},
                 {"option", OptionJson(Option, NotDelivered)},
                 {"driver", DriverJson(Result.Outcome)}};
  return Result;
}
