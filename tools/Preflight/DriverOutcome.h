// What the driver's ReadyToBoot handler would leave in the DSDT.
#pragma once

#include <string>
#include <vector>

#include "DsdtTable.h"
#include "UsbcDeclaration.h"

struct DRIVER_OUTCOME {
  BOOLEAN Updates;          ///< SetAmlNameInteger would succeed and the checksum be rebalanced
  std::vector<UINT8> Table; ///< the table as the driver would leave it
  std::string Verdict;      ///< one line: the bytes written, or why nothing is
  std::string Hint;         ///< how the platform's ASL could be built so that the option fits, or empty
  std::string Reason;       ///< why the table is left alone, when not Updates
  UINTN WriteOffset;        ///< table offset of the first byte written, when Updates
  std::vector<UINT8> Written;
  UINT8 ChecksumBefore;
  UINT8 ChecksumAfter;
  std::string Width;        ///< what the write leaves in a table whose integers are 32 bits, or empty
};

/**
  Runs the driver's own StoreUsbcOption (SetAmlNameInteger and the checksum) on a
  copy of the table, as OnReadyToBoot does when the option byte is delivered.

  @param OptionDelivered  False when the variable delivers no byte at
                          USBC_OPTION_OFFSET: the driver then skips the update.
  @param NotDelivered     Why, for the verdict, when OptionDelivered is false.
**/
DRIVER_OUTCOME PredictDriverOutcome(const DSDT_TABLE &Table, const USBC_DECLARATION &Declaration,
                                    BOOLEAN OptionDelivered, UINT8 Option, const std::string &NotDelivered);
