// The AML grammar as the namespace walk needs it (ACPI 6.5, section 20.2):
// one row per opcode, holding all that the walk, the pre-flight tool and the
// tests know of it. Every other table is derived from the rows at compile
// time; the rows' names never reach the driver's image.
#pragma once

#include "Uefi/Base.h"

// Encoding bytes of names, packages and integers: the readers of AmlEncoding.h
// and the update name them.
inline constexpr UINT8 AML_ZERO_OP = 0x00;
inline constexpr UINT8 AML_ONE_OP = 0x01;
inline constexpr UINT8 AML_NAME_OP = 0x08;
inline constexpr UINT8 AML_BYTE_PREFIX = 0x0A;
inline constexpr UINT8 AML_WORD_PREFIX = 0x0B;
inline constexpr UINT8 AML_DWORD_PREFIX = 0x0C;
inline constexpr UINT8 AML_STRING_PREFIX = 0x0D;
inline constexpr UINT8 AML_QWORD_PREFIX = 0x0E;
inline constexpr UINT8 AML_DUAL_NAME_PREFIX = 0x2E;
inline constexpr UINT8 AML_MULTI_NAME_PREFIX = 0x2F;
inline constexpr UINT8 AML_EXT_OP_PREFIX = 0x5B;
inline constexpr UINT8 AML_ROOT_CHAR = 0x5C;
inline constexpr UINT8 AML_PARENT_PREFIX_CHAR = 0x5E;
inline constexpr UINT8 AML_NAME_PAD_CHAR = 0x5F;
inline constexpr UINT8 AML_NULL_NAME = 0x00;
inline constexpr UINT8 AML_ONES_OP = 0xFF;
inline constexpr UINT8 AML_BUFFER_OP = 0x11;
// The lead bytes of a FieldList's elements that are not names (section 20.2.5.2).
inline constexpr UINT8 AML_FIELD_RESERVED = 0x00;
inline constexpr UINT8 AML_FIELD_ACCESS = 0x01;
inline constexpr UINT8 AML_FIELD_CONNECT = 0x02;
inline constexpr UINT8 AML_FIELD_EXTENDED_ACCESS = 0x03;
/// MethodFlags and an External's ArgumentCount hold the argument count in bits 2:0.
inline constexpr UINT8 AML_METHOD_ARG_COUNT_MASK = 0x07;
inline constexpr UINTN AML_NAME_SEG_SIZE = 4;

/// An opcode as the rows write it: the byte, or 0x5B00 | the byte after ExtOpPrefix.
constexpr UINT16 AmlExtOp(UINT8 Byte) { return static_cast<UINT16>(AML_EXT_OP_PREFIX << 8 | Byte); }

/// What a node of the namespace is.
enum class AML_NODE_KIND : UINT8 {
  None,           ///< in a row: the opcode creates no object
  Root,
  Predefined,     ///< a scope of the root that ACPI predefines: \_SB, \_PR, \_TZ, \_SI, \_GPE
  Unseen,         ///< named as a scope but not seen created: only a module-level block the walk stepped over can make it
  Untyped,        ///< an Alias's source that did not exist, or a Name that a Scope opened
  Device,
  Processor,
  PowerResource,
  ThermalZone,
  Name,           ///< a Name whose data is an integer, a string or a buffer
  Package,        ///< a Name whose data is a Package or VarPackage
  Method,
  External,
  Alias,
  OperationRegion,
  FieldUnit,      ///< an element of a Field, IndexField or BankField list
  BufferField,    ///< CreateField and CreateBit/Byte/Word/DWord/QWordField
  Mutex,
  Event,
  DataRegion,
  Count,
};

/// The kind's name as the enumerator spells it (host tools and tests).
constexpr CONST CHAR8 *AmlNodeKindName(AML_NODE_KIND Kind) {
  constexpr CONST CHAR8 *NAMES[] = {"None",     "Root",           "Predefined", "Unseen",      "Untyped",
                                    "Device",   "Processor",      "PowerResource", "ThermalZone", "Name",
                                    "Package",  "Method",         "External",   "Alias",       "OperationRegion",
                                    "FieldUnit", "BufferField",   "Mutex",      "Event",       "DataRegion"};
  static_assert(sizeof(NAMES) / sizeof(NAMES[0]) == static_cast<UINTN>(AML_NODE_KIND::Count));
  return NAMES[static_cast<UINTN>(Kind)];
}

constexpr UINT32 AmlKindBit(AML_NODE_KIND Kind) { return 1U << static_cast<UINT32>(Kind); }
static_assert(static_cast<UINT32>(AML_NODE_KIND::Count) <= 32);

/// What follows an opcode, five bits an operand, first operand in the lowest.
enum AML_OPERAND : UINT8 {
  AmlOperandEnd = 0,
  AmlOperandTerm,       ///< TermArg: a constant, an expression, a name, or a call of the method the name resolves to
  AmlOperandSuperName,  ///< SuperName acted on, not stored into (SizeOf, Notify, Acquire, ...); read as a TermArg
  AmlOperandTarget,     ///< SuperName or Target stored into (Store, Add, Increment, ...); read as a TermArg
  AmlOperandObject,     ///< the object ObjectType, RefOf or CondRefOf asks about: a name here is never a call
  AmlOperandData,       ///< a Name's DataRefObject: a TermArg; a Package or VarPackage makes the Name a Package
  AmlOperandNameRef,    ///< NameString of another object, not looked up by the loader while it reads: a Field's region
  AmlOperandNewName,    ///< NameString of the object the opcode creates, or of the scope Scope opens
  AmlOperandByte,
  AmlOperandWord,
  AmlOperandDWord,
  AmlOperandQWord,
  AmlOperandString,     ///< ASCII characters up to a NUL
  AmlOperandPkgLength,  ///< opens a package; the operands after it lie inside
  AmlOperandEnterBody,  ///< the rest of the package is a TermList of namespace objects in the new scope
  AmlOperandSkipBody,   ///< the rest of the package: a method's body or data, stepped over whole
  AmlOperandBlockBody,  ///< the rest of a module-level If, Else or While: run by the loader as namespace-level code
  AmlOperandArgCount,   ///< MethodFlags or an External's ArgumentCount: the count in bits 2:0
  AmlOperandFieldList,  ///< the rest of the package is a FieldList: each named element creates a Field unit
  AmlOperandCount,
};
inline constexpr UINT32 AML_OPERAND_BITS = 5;
inline constexpr UINT32 AML_OPERAND_MASK = (1U << AML_OPERAND_BITS) - 1;
inline constexpr UINT32 AML_MAX_ROW_OPERANDS = 6;
static_assert(AmlOperandCount <= AML_OPERAND_MASK + 1 && AML_MAX_ROW_OPERANDS * AML_OPERAND_BITS <= 32);

constexpr UINT32 AmlOperands(AML_OPERAND A = AmlOperandEnd, AML_OPERAND B = AmlOperandEnd,
                             AML_OPERAND C = AmlOperandEnd, AML_OPERAND D = AmlOperandEnd,
                             AML_OPERAND E = AmlOperandEnd, AML_OPERAND F = AmlOperandEnd) {
  return static_cast<UINT32>(A) | static_cast<UINT32>(B) << 5 | static_cast<UINT32>(C) << 10 |
         static_cast<UINT32>(D) << 15 | static_cast<UINT32>(E) << 20 | static_cast<UINT32>(F) << 25;
}

/// Whether a name in an operand of this kind reads as a call of the method it resolves to.
constexpr BOOLEAN AmlOperandMayCall(UINT32 Operand) {
  return Operand == AmlOperandTerm || Operand == AmlOperandSuperName || Operand == AmlOperandTarget ||
         Operand == AmlOperandData;
}

// Flags of a row.
inline constexpr UINT16 AML_OP_BLOCK = 0x001;       ///< a module-level If, Else or While: code the loader runs as it loads
inline constexpr UINT16 AML_OP_LOOP = 0x002;        ///< While: its body runs again until its predicate fails
inline constexpr UINT16 AML_OP_ELSE = 0x004;        ///< Else: runs when the If in front of it did not
inline constexpr UINT16 AML_OP_ENDS_LOAD = 0x008;   ///< Return: at namespace level the loader stops loading the table there
inline constexpr UINT16 AML_OP_ENDS_LOOP = 0x010;   ///< Break, Continue: at namespace level they end the While body around them
inline constexpr UINT16 AML_OP_SCOPE = 0x020;       ///< Scope: opens an existing object of AML_SCOPE_OPENS, creates nothing
inline constexpr UINT16 AML_OP_NAME_STRING = 0x040; ///< the byte starts a NameString: a reference, or a method call
inline constexpr UINT16 AML_OP_EXT_PREFIX = 0x080;  ///< ExtOpPrefix: the next byte is the opcode
inline constexpr UINT16 AML_OP_PROBES = 0x100;      ///< CondRefOf: its operands may name nothing (but see the walk)
inline constexpr UINT16 AML_OP_PACKAGE = 0x200;     ///< Package, VarPackage: as a Name's data, the Name holds a package

/// One opcode.
struct AML_OPCODE {
  UINT16 Opcode;          ///< the byte, or AmlExtOp (byte)
  CONST CHAR8 *Name;      ///< ASL name, as iasl's disassembly prints it
  UINT32 Operands;        ///< AmlOperands (...)
  AML_NODE_KIND Creates;  ///< the object it creates (a field list: its units), or None
  UINT16 Flags;           ///< AML_OP_*
};

/// The objects that Scope opens (ACPICA's loader; checked with acpiexec): any
/// other target is refused, and the Scope's body is skipped. A Name that it
/// opens loses its value and becomes Untyped.
inline constexpr UINT32 AML_SCOPE_OPENS =
    AmlKindBit(AML_NODE_KIND::Root) | AmlKindBit(AML_NODE_KIND::Predefined) | AmlKindBit(AML_NODE_KIND::Unseen) |
    AmlKindBit(AML_NODE_KIND::Untyped) | AmlKindBit(AML_NODE_KIND::Device) | AmlKindBit(AML_NODE_KIND::Processor) |
    AmlKindBit(AML_NODE_KIND::PowerResource) | AmlKindBit(AML_NODE_KIND::ThermalZone) |
    AmlKindBit(AML_NODE_KIND::Name) | AmlKindBit(AML_NODE_KIND::External);

namespace AmlRows {
constexpr AML_OPERAND T = AmlOperandTerm, S = AmlOperandSuperName, R = AmlOperandTarget, O = AmlOperandObject,
                      D = AmlOperandData, NR = AmlOperandNameRef, NN = AmlOperandNewName, B = AmlOperandByte,
                      W = AmlOperandWord, DW = AmlOperandDWord, QW = AmlOperandQWord, STR = AmlOperandString,
                      PKG = AmlOperandPkgLength, ENTER = AmlOperandEnterBody, SKIP = AmlOperandSkipBody,
                      BLOCK = AmlOperandBlockBody, ARGS = AmlOperandArgCount, FIELDS = AmlOperandFieldList;
constexpr AML_NODE_KIND NONE = AML_NODE_KIND::None;

// clang-format off
/// Every opcode the walk knows. A byte that no row names is not AML the walk decodes.
inline constexpr AML_OPCODE OPCODES[] = {
#define AML_ROW(Op, Name, Kind, Flags, ...) {Op, Name, AmlOperands(__VA_ARGS__), Kind, Flags}
#define K(Kind) AML_NODE_KIND::Kind
    // Data objects.
    AML_ROW(0x00, "ZeroOp", NONE, 0),
    AML_ROW(0x01, "OneOp", NONE, 0),
    AML_ROW(0x0A, "BytePrefix", NONE, 0, B),
    AML_ROW(0x0B, "WordPrefix", NONE, 0, W),
    AML_ROW(0x0C, "DWordPrefix", NONE, 0, DW),
    AML_ROW(0x0D, "StringPrefix", NONE, 0, STR),
    AML_ROW(0x0E, "QWordPrefix", NONE, 0, QW),
    AML_ROW(0x11, "Buffer", NONE, 0, PKG, T, SKIP),
    AML_ROW(0x12, "Package", NONE, AML_OP_PACKAGE, PKG, SKIP),
    AML_ROW(0x13, "VarPackage", NONE, AML_OP_PACKAGE, PKG, T, SKIP),
    AML_ROW(0xFF, "OnesOp", NONE, 0),
    AML_ROW(AmlExtOp(0x30), "Revision", NONE, 0),
    // Names and objects.
    AML_ROW(0x06, "Alias", K(Alias), 0, NR, NN),
    AML_ROW(0x08, "Name", K(Name), 0, NN, D),
    AML_ROW(0x10, "Scope", NONE, AML_OP_SCOPE, PKG, NN, ENTER),
    AML_ROW(0x14, "Method", K(Method), 0, PKG, NN, ARGS, SKIP),
    AML_ROW(0x15, "External", K(External), 0, NN, B, ARGS),
    AML_ROW(AmlExtOp(0x01), "Mutex", K(Mutex), 0, NN, B),
    AML_ROW(AmlExtOp(0x02), "Event", K(Event), 0, NN),
    AML_ROW(AmlExtOp(0x13), "CreateField", K(BufferField), 0, T, T, T, NN),
    AML_ROW(0x8A, "CreateDWordField", K(BufferField), 0, T, T, NN),
    AML_ROW(0x8B, "CreateWordField", K(BufferField), 0, T, T, NN),
    AML_ROW(0x8C, "CreateByteField", K(BufferField), 0, T, T, NN),
    AML_ROW(0x8D, "CreateBitField", K(BufferField), 0, T, T, NN),
    AML_ROW(0x8F, "CreateQWordField", K(BufferField), 0, T, T, NN),
    AML_ROW(AmlExtOp(0x80), "OperationRegion", K(OperationRegion), 0, NN, B, T, T),
    AML_ROW(AmlExtOp(0x81), "Field", K(FieldUnit), 0, PKG, NR, B, FIELDS),
    AML_ROW(AmlExtOp(0x82), "Device", K(Device), 0, PKG, NN, ENTER),
    AML_ROW(AmlExtOp(0x83), "Processor", K(Processor), 0, PKG, NN, B, DW, B, ENTER),
    AML_ROW(AmlExtOp(0x84), "PowerResource", K(PowerResource), 0, PKG, NN, B, W, ENTER),
    AML_ROW(AmlExtOp(0x85), "ThermalZone", K(ThermalZone), 0, PKG, NN, ENTER),
    AML_ROW(AmlExtOp(0x86), "IndexField", K(FieldUnit), 0, PKG, NR, NR, B, FIELDS),
    AML_ROW(AmlExtOp(0x87), "BankField", K(FieldUnit), 0, PKG, NR, NR, T, B, FIELDS),
    AML_ROW(AmlExtOp(0x88), "DataRegion", K(DataRegion), 0, NN, T, T, T),
    // Module-level code.
    AML_ROW(0xA0, "If", NONE, AML_OP_BLOCK, PKG, T, BLOCK),
    AML_ROW(0xA1, "Else", NONE, AML_OP_BLOCK | AML_OP_ELSE, PKG, BLOCK),
    AML_ROW(0xA2, "While", NONE, AML_OP_BLOCK | AML_OP_LOOP, PKG, T, BLOCK),
    AML_ROW(0xA4, "Return", NONE, AML_OP_ENDS_LOAD, T),
    AML_ROW(0xA5, "Break", NONE, AML_OP_ENDS_LOOP),
    AML_ROW(0x9F, "Continue", NONE, AML_OP_ENDS_LOOP),
    AML_ROW(0xA3, "Noop", NONE, 0),
    AML_ROW(0xCC, "BreakPoint", NONE, 0),
    // Locals, arguments and expressions.
    AML_ROW(0x60, "Local0", NONE, 0),
    AML_ROW(0x61, "Local1", NONE, 0),
    AML_ROW(0x62, "Local2", NONE, 0),
    AML_ROW(0x63, "Local3", NONE, 0),
    AML_ROW(0x64, "Local4", NONE, 0),
    AML_ROW(0x65, "Local5", NONE, 0),
    AML_ROW(0x66, "Local6", NONE, 0),
    AML_ROW(0x67, "Local7", NONE, 0),
    AML_ROW(0x68, "Arg0", NONE, 0),
    AML_ROW(0x69, "Arg1", NONE, 0),
    AML_ROW(0x6A, "Arg2", NONE, 0),
    AML_ROW(0x6B, "Arg3", NONE, 0),
    AML_ROW(0x6C, "Arg4", NONE, 0),
    AML_ROW(0x6D, "Arg5", NONE, 0),
    AML_ROW(0x6E, "Arg6", NONE, 0),
    AML_ROW(AmlExtOp(0x31), "Debug", NONE, 0),
    AML_ROW(AmlExtOp(0x33), "Timer", NONE, 0),
    AML_ROW(0x70, "Store", NONE, 0, T, R),
    AML_ROW(0x71, "RefOf", NONE, 0, O),
    AML_ROW(0x72, "Add", NONE, 0, T, T, R),
    AML_ROW(0x73, "Concatenate", NONE, 0, T, T, R),
    AML_ROW(0x74, "Subtract", NONE, 0, T, T, R),
    AML_ROW(0x75, "Increment", NONE, 0, R),
    AML_ROW(0x76, "Decrement", NONE, 0, R),
    AML_ROW(0x77, "Multiply", NONE, 0, T, T, R),
    AML_ROW(0x78, "Divide", NONE, 0, T, T, R, R),
    AML_ROW(0x79, "ShiftLeft", NONE, 0, T, T, R),
    AML_ROW(0x7A, "ShiftRight", NONE, 0, T, T, R),
    AML_ROW(0x7B, "And", NONE, 0, T, T, R),
    AML_ROW(0x7C, "NAnd", NONE, 0, T, T, R),
    AML_ROW(0x7D, "Or", NONE, 0, T, T, R),
    AML_ROW(0x7E, "NOr", NONE, 0, T, T, R),
    AML_ROW(0x7F, "XOr", NONE, 0, T, T, R),
    AML_ROW(0x80, "Not", NONE, 0, T, R),
    AML_ROW(0x81, "FindSetLeftBit", NONE, 0, T, R),
    AML_ROW(0x82, "FindSetRightBit", NONE, 0, T, R),
    AML_ROW(0x83, "DerefOf", NONE, 0, T),
    AML_ROW(0x84, "ConcatenateResTemplate", NONE, 0, T, T, R),
    AML_ROW(0x85, "Mod", NONE, 0, T, T, R),
    AML_ROW(0x86, "Notify", NONE, 0, S, T),
    AML_ROW(0x87, "SizeOf", NONE, 0, S),
    AML_ROW(0x88, "Index", NONE, 0, T, T, R),
    AML_ROW(0x89, "Match", NONE, 0, T, B, T, B, T, T),
    AML_ROW(0x8E, "ObjectType", NONE, 0, O),
    AML_ROW(0x90, "LAnd", NONE, 0, T, T),
    AML_ROW(0x91, "LOr", NONE, 0, T, T),
    AML_ROW(0x92, "LNot", NONE, 0, T),
    AML_ROW(0x93, "LEqual", NONE, 0, T, T),
    AML_ROW(0x94, "LGreater", NONE, 0, T, T),
    AML_ROW(0x95, "LLess", NONE, 0, T, T),
    AML_ROW(0x96, "ToBuffer", NONE, 0, T, R),
    AML_ROW(0x97, "ToDecimalString", NONE, 0, T, R),
    AML_ROW(0x98, "ToHexString", NONE, 0, T, R),
    AML_ROW(0x99, "ToInteger", NONE, 0, T, R),
    AML_ROW(0x9C, "ToString", NONE, 0, T, T, R),
    AML_ROW(0x9D, "CopyObject", NONE, 0, T, R),
    AML_ROW(0x9E, "Mid", NONE, 0, T, T, T, R),
    AML_ROW(AmlExtOp(0x12), "CondRefOf", NONE, AML_OP_PROBES, O, R),
    AML_ROW(AmlExtOp(0x1F), "LoadTable", NONE, 0, T, T, T, T, T, T),
    AML_ROW(AmlExtOp(0x20), "Load", NONE, 0, NR, R),
    AML_ROW(AmlExtOp(0x21), "Stall", NONE, 0, T),
    AML_ROW(AmlExtOp(0x22), "Sleep", NONE, 0, T),
    AML_ROW(AmlExtOp(0x23), "Acquire", NONE, 0, S, W),
    AML_ROW(AmlExtOp(0x24), "Signal", NONE, 0, S),
    AML_ROW(AmlExtOp(0x25), "Wait", NONE, 0, S, T),
    AML_ROW(AmlExtOp(0x26), "Reset", NONE, 0, S),
    AML_ROW(AmlExtOp(0x27), "Release", NONE, 0, S),
    AML_ROW(AmlExtOp(0x28), "FromBCD", NONE, 0, T, R),
    AML_ROW(AmlExtOp(0x29), "ToBCD", NONE, 0, T, R),
    AML_ROW(AmlExtOp(0x2A), "Unload", NONE, 0, S),
    AML_ROW(AmlExtOp(0x32), "Fatal", NONE, 0, B, DW, T),
#undef K
#undef AML_ROW
};
// clang-format on
} // namespace AmlRows

inline constexpr CONST auto &AML_OPCODES = AmlRows::OPCODES;
inline constexpr UINTN AML_OPCODE_COUNT = sizeof(AML_OPCODES) / sizeof(AML_OPCODES[0]);

/// The row of Opcode, or nullptr.
constexpr CONST AML_OPCODE *AmlOpcodeRow(UINT16 Opcode) {
  for (CONST AML_OPCODE &Row : AML_OPCODES) {
    if (Row.Opcode == Opcode) {
      return &Row;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Derived tables. Opcodes that behave alike share a class: the walk reads
// the class of a byte from one table and the class's operands and flags from
// another, so the image holds a few hundred bytes of grammar.

/// What the walk needs of a row.
/// Packed: the classes are most of the grammar's bytes in the image, and x86
/// reads them unaligned at no cost.
struct __attribute__((packed)) AML_OPCODE_CLASS {
  UINT32 Operands;
  UINT16 Flags;
  AML_NODE_KIND Creates;
};
static_assert(sizeof(AML_OPCODE_CLASS) == 7);

inline constexpr UINTN AML_MAX_CLASSES = 64;
inline constexpr UINT8 AML_CLASS_INVALID = 0; ///< no row: the byte is not an opcode the walk knows
/// Extended opcodes lie in two runs: up to Timer, 0x33, and from
/// OperationRegion, 0x80, up to DataRegion, 0x88. ExtClass holds both runs,
/// one after the other; slot 0 (the byte 0x00, no opcode) stands for any other byte.
inline constexpr UINTN AML_EXT_LOW_COUNT = 0x34;
inline constexpr UINTN AML_EXT_HIGH_FIRST = 0x80;
inline constexpr UINTN AML_EXT_HIGH_COUNT = 0x09;
inline constexpr UINTN AML_EXT_OP_COUNT = AML_EXT_LOW_COUNT + AML_EXT_HIGH_COUNT;

/// The slot of ExtClass that holds the class of the byte after ExtOpPrefix.
constexpr UINTN AmlExtSlot(UINT8 Byte) {
  if (Byte < AML_EXT_LOW_COUNT) {
    return Byte;
  }
  UINTN High = static_cast<UINTN>(Byte) - AML_EXT_HIGH_FIRST; // wraps below the run
  return High < AML_EXT_HIGH_COUNT ? AML_EXT_LOW_COUNT + High : 0;
}

// Bits of AML_GRAMMAR.ByteInfo beside the class.
inline constexpr UINT8 AML_BYTE_CLASS_MASK = 0x3F;
inline constexpr UINT8 AML_CHAR_NAME = 0x40; ///< may stand in a name segment: A-Z, 0-9, _
inline constexpr UINT8 AML_CHAR_LEAD = 0x80; ///< may start a name segment: A-Z, _
static_assert(AML_MAX_CLASSES <= AML_BYTE_CLASS_MASK + 1);

template <UINTN Size> struct AML_GRAMMAR_OF {
  UINT8 ByteInfo[256];              ///< class of each one-byte opcode, of name characters and ExtOpPrefix; AML_CHAR_*
  UINT8 ExtClass[AML_EXT_OP_COUNT]; ///< class of each byte after ExtOpPrefix
  UINT8 ClassCount;
  AML_OPCODE_CLASS Classes[Size];
};

template <UINTN Size> constexpr UINT8 AmlClassOf(AML_GRAMMAR_OF<Size> &Grammar, AML_OPCODE_CLASS Class) {
  for (UINT8 Index = 1; Index < Grammar.ClassCount; Index++) {
    CONST AML_OPCODE_CLASS &Known = Grammar.Classes[Index];
    if (Known.Operands == Class.Operands && Known.Creates == Class.Creates && Known.Flags == Class.Flags) {
      return Index;
    }
  }
  Grammar.Classes[Grammar.ClassCount] = Class;
  return Grammar.ClassCount++;
}

template <UINTN Size> constexpr AML_GRAMMAR_OF<Size> BuildAmlGrammar() {
  AML_GRAMMAR_OF<Size> Grammar = {};
  Grammar.ClassCount = 1; // class 0: invalid
  UINT8 NameString = AmlClassOf(Grammar, {AmlOperands(AmlOperandTerm), AML_OP_NAME_STRING, AML_NODE_KIND::None});
  for (UINTN Byte = 0; Byte < 256; Byte++) {
    BOOLEAN Lead = (Byte >= 'A' && Byte <= 'Z') || Byte == AML_NAME_PAD_CHAR;
    BOOLEAN Digit = Byte >= '0' && Byte <= '9';
    Grammar.ByteInfo[Byte] =
        static_cast<UINT8>((Lead || Digit ? AML_CHAR_NAME : 0) | (Lead ? AML_CHAR_LEAD | NameString : 0));
  }
  CONST UINT8 PREFIXES[] = {AML_ROOT_CHAR, AML_PARENT_PREFIX_CHAR, AML_DUAL_NAME_PREFIX, AML_MULTI_NAME_PREFIX};
  for (UINT8 Byte : PREFIXES) {
    Grammar.ByteInfo[Byte] = NameString;
  }
  Grammar.ByteInfo[AML_EXT_OP_PREFIX] = AmlClassOf(Grammar, {0, AML_OP_EXT_PREFIX, AML_NODE_KIND::None});
  for (CONST AML_OPCODE &Row : AML_OPCODES) {
    UINT8 Class = AmlClassOf(Grammar, {Row.Operands, Row.Flags, Row.Creates});
    if (Row.Opcode > 0xFF) {
      UINTN Slot = AmlExtSlot(static_cast<UINT8>(Row.Opcode));
      // A row outside the two runs has no slot: the grammar does not compile.
      Grammar.ExtClass[Slot == 0 ? AML_EXT_OP_COUNT : Slot] = Class;
    } else {
      Grammar.ByteInfo[Row.Opcode] = static_cast<UINT8>((Grammar.ByteInfo[Row.Opcode] & ~AML_BYTE_CLASS_MASK) | Class);
    }
  }
  return Grammar;
}

/// The grammar as the walk reads it, with exactly as many classes as the rows make.
inline constexpr UINTN AML_CLASS_COUNT = BuildAmlGrammar<AML_MAX_CLASSES>().ClassCount;
typedef AML_GRAMMAR_OF<AML_CLASS_COUNT> AML_GRAMMAR;
inline constexpr AML_GRAMMAR AML_GRAMMAR_TABLES = BuildAmlGrammar<AML_CLASS_COUNT>();

/// The class of a byte that starts a term.
constexpr CONST AML_OPCODE_CLASS &AmlByteClass(UINT8 Byte) {
  return AML_GRAMMAR_TABLES.Classes[AML_GRAMMAR_TABLES.ByteInfo[Byte] & AML_BYTE_CLASS_MASK];
}

/// The class of Opcode (a byte, or AmlExtOp (byte)).
constexpr CONST AML_OPCODE_CLASS &AmlOpcodeClass(UINT16 Opcode) {
  return Opcode <= 0xFF ? AmlByteClass(static_cast<UINT8>(Opcode))
                        : AML_GRAMMAR_TABLES.Classes[AML_GRAMMAR_TABLES.ExtClass[AmlExtSlot(static_cast<UINT8>(Opcode))]];
}

/// Whether an opcode stands only as a term of its own: an object that the
/// loader creates or a code block. As an operand of another term it means
/// the walk lost step.
constexpr BOOLEAN AmlClassIsOwnTerm(CONST AML_OPCODE_CLASS &Class) {
  return Class.Creates != AML_NODE_KIND::None || (Class.Flags & (AML_OP_BLOCK | AML_OP_SCOPE)) != 0;
}

/// Whether a term of the class, when its name is taken or its scope does not
/// exist, is skipped whole (it has a package, and the name follows it) rather
/// than dropped at its name.
constexpr BOOLEAN AmlClassSkipsWhole(CONST AML_OPCODE_CLASS &Class) {
  return (Class.Operands & AML_OPERAND_MASK) == AmlOperandPkgLength;
}

static_assert(AML_CLASS_COUNT <= AML_MAX_CLASSES && AML_GRAMMAR_TABLES.ClassCount == AML_CLASS_COUNT);
static_assert(AmlOpcodeRow(AML_NAME_OP)->Creates == AML_NODE_KIND::Name);
static_assert(AmlOpcodeRow(AML_BUFFER_OP)->Operands == AmlOperands(AmlOperandPkgLength, AmlOperandTerm, AmlOperandSkipBody));
static_assert(AmlOpcodeRow(0x65)->Operands == 0 && AmlOpcodeRow(0x5F) == nullptr);
static_assert(AmlOpcodeClass(AmlExtOp(0x82)).Creates == AML_NODE_KIND::Device);
static_assert(AmlOpcodeClass(0x41).Flags == AML_OP_NAME_STRING && AmlOpcodeClass(0x30).Flags == 0);

/// Bytes of operand after an integer encoding's data byte, or -1 for an
/// encoding that holds no integer constant (OnesOp holds one, but no bytes
/// to write it in).
constexpr INTN AmlIntegerOperandSize(UINT8 DataByte) {
  if (DataByte <= AML_ONE_OP) {
    return 0;
  }
  // BytePrefix up to QWordPrefix, a nibble each: 1, 2, 4 bytes, StringPrefix (none), 8 bytes.
  UINT32 Prefix = static_cast<UINT32>(DataByte) - AML_BYTE_PREFIX;
  UINT32 Size = Prefix <= AML_QWORD_PREFIX - AML_BYTE_PREFIX ? (0x8F421U >> (4 * Prefix)) & 0xF : 0xF;
  return Size == 0xF ? -1 : static_cast<INTN>(Size);
}
static_assert(AmlIntegerOperandSize(AML_ZERO_OP) == 0 && AmlIntegerOperandSize(AML_ONE_OP) == 0 &&
              AmlIntegerOperandSize(AML_BYTE_PREFIX) == 1 && AmlIntegerOperandSize(AML_WORD_PREFIX) == 2 &&
              AmlIntegerOperandSize(AML_DWORD_PREFIX) == 4 && AmlIntegerOperandSize(AML_STRING_PREFIX) == -1 &&
              AmlIntegerOperandSize(AML_QWORD_PREFIX) == 8 && AmlIntegerOperandSize(AML_ONES_OP) == -1 &&
              AmlIntegerOperandSize(0x02) == -1 && AmlIntegerOperandSize(0x09) == -1 &&
              AmlIntegerOperandSize(0x0F) == -1);
