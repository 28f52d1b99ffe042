// Where the driver's walk finds USBC in a DSDT, what it finds there, the
// other objects of that name in the namespace the walk fills, what the
// loader does to them, and what every other occurrence of the four
// characters is.
#pragma once

#include <string>
#include <vector>

#include "DsdtTable.h"

#include "SetupAcpiPatchDxe.h" // USBC_NAME, the name the driver patches

/// A line of the report about one place of the table.
struct USBC_OCCURRENCE {
  UINTN Offset;     ///< table offset of the four characters, or of the term the line is about
  std::string Text; ///< what stands there
};

/// Another object named USBC in the namespace.
struct USBC_OBJECT {
  std::string Path;
  std::string Kind;      ///< "a Field unit", ...
  BOOLEAN Located;       ///< the walk reported the term that creates it
  UINTN Offset;          ///< table offset of that term
  std::string Block;     ///< the module-level block it is created in, or empty
  std::string Condition; ///< what else it takes to exist, or empty
  std::string Text;      ///< the report's line
};

/// Where code of one scope names USBC, and which object that name resolves to.
struct USBC_READ {
  std::string Scope;                ///< the scope the name is looked up from
  BOOLEAN Methods;                  ///< named in method bodies (else: namespace-level code)
  std::vector<std::string> Readers; ///< the methods' paths, or the offsets of the namespace-level terms
  BOOLEAN Resolved;
  std::string Object;               ///< its path, when Resolved
  std::string Kind;
  BOOLEAN Written;                  ///< it is the object the driver writes
  std::string IfBlock;              ///< a module-level block that, if run, makes the name resolve to IfObject
  std::string IfObject;
  std::string IfKind;
  std::vector<std::string> Lines;   ///< the report's lines
};

struct USBC_DECLARATION {
  BOOLEAN Decoded;    ///< the walk decoded the whole code
  BOOLEAN Full;       ///< the code creates more objects than the walk's namespace index holds
  UINTN FailOffset;   ///< table offset where the walk lost step, when not Decoded
  BOOLEAN Found;      ///< FindAmlObject accepted a declaration
  UINTN OpcodeOffset; ///< table offsets of its NameOp, NameString and data byte
  UINTN NameOffset;
  UINTN DataOffset;
  std::string Path;     ///< the absolute path the loader gives it, e.g. \_SB.PCI0.XHC.USBC
  std::string NameForm; ///< "plain", "\ root" or "^ parent"
  BOOLEAN DataInTable;  ///< the data byte lies inside the table
  UINT8 DataByte;
  std::string Encoding;                   ///< e.g. "BytePrefix (0x0A)"
  BOOLEAN Updatable;                      ///< one of the integer encodings the driver updates
  INTN OperandSize;                       ///< bytes after the data byte; -1 when not Updatable
  BOOLEAN CutOff;                         ///< the operand would reach past the table
  UINT64 CurrentValue;                    ///< when Updatable and not CutOff
  UINT64 LoaderValue;                     ///< CurrentValue as the loader holds it in DsdtIntegerBits of the table
  BOOLEAN Truncated;                      ///< LoaderValue differs: the loader keeps the low 32 bits and warns
  std::vector<USBC_OBJECT> Objects;       ///< every other object named USBC
  std::vector<USBC_READ> Reads;           ///< for each scope whose code names USBC, what that name resolves to
  std::vector<USBC_OCCURRENCE> Load;      ///< what the loader does to the declaration
  std::vector<USBC_OCCURRENCE> Elsewhere; ///< every other occurrence, in table order
};

/// Runs the driver's FindAmlObject and its namespace walk on the table's code and describes the result.
USBC_DECLARATION DescribeUsbcDeclaration(DSDT_TABLE &Table);
