// The report on one DSDT: what the driver finds in it, what the variable
// delivers, what the driver would leave; as text lines and as one JSON object
// that holds the same facts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "DriverOutcome.h"
#include "DsdtTable.h"
#include "SetupVariableInput.h"
#include "UsbcDeclaration.h"

/// Where the option byte comes from.
struct OPTION_INPUT {
  BOOLEAN HasSetup;
  std::string SetupPath;
  SETUP_DELIVERY Delivery; ///< when HasSetup
  BOOLEAN HasValue;
  UINT8 Value;             ///< when HasValue
};

struct TABLE_REPORT {
  USBC_DECLARATION Declaration;
  DRIVER_OUTCOME Outcome;
  std::string Text;    ///< labelled lines, each ending in a newline
  nlohmann::json Json; ///< the same facts
};

/// Runs the driver's code on Table with the option and describes all of it.
TABLE_REPORT ReportDsdt(DSDT_TABLE &Table, const OPTION_INPUT &Option);

/// Appends one labelled line, as every line of the report is laid out.
void AppendReportLine(std::string &Report, const char *Label, const std::string &Text);
