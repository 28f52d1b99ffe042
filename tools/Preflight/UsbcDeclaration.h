// Where the driver's search finds USBC in a DSDT, and what it finds there.
#pragma once

#include <string>
#include <vector>

#include "DsdtTable.h"

#include "SetupAcpiPatchDxe.h" // USBC_NAME, the name the driver patches

/// An occurrence of the name that the driver's search passes over.
struct USBC_MISS {
  UINTN Offset;     ///< table offset of the four name characters
  UINT32 Rank;      ///< 0 a Name in a form not accepted, 1 another kind of object, 2 a reference
  std::string Text; ///< what stands there
};

struct USBC_DECLARATION {
  BOOLEAN Found;      ///< FindAmlObject accepted a declaration
  UINTN OpcodeOffset; ///< table offsets of its NameOp, NameString and data byte
  UINTN NameOffset;
  UINTN DataOffset;
  std::string NameForm; ///< "plain", "\ root" or "^ parent"
  BOOLEAN DataInTable;  ///< the data byte lies inside the table
  UINT8 DataByte;
  std::string Encoding;     ///< e.g. "BytePrefix (0x0A)"
  BOOLEAN Updatable;        ///< one of the integer encodings the driver updates
  INTN OperandSize;         ///< bytes after the data byte; -1 when not Updatable
  BOOLEAN CutOff;           ///< the operand would reach past the table
  UINT64 CurrentValue;      ///< when Updatable and not CutOff
  std::string Caution;      ///< a reason to doubt that this is a real declaration
  BOOLEAN LaterDeclaration; ///< another accepted declaration follows, never reached
  UINTN LaterOffset;
  std::string LaterCaution;          ///< as Caution, for that later place
  std::vector<USBC_MISS> PassedOver; ///< occurrences the search rejected before it stopped
};

/// Runs the driver's FindAmlObject on the table's code and describes the result.
USBC_DECLARATION DescribeUsbcDeclaration(DSDT_TABLE &Table);

/// The most telling of the occurrences passed over, or nullptr when there is none.
const USBC_MISS *NearestMiss(const USBC_DECLARATION &Declaration);
