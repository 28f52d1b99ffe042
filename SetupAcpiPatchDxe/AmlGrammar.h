// The AML grammar as the namespace walk needs it (ACPI 6.5, section 20.2):
// for each opcode, the operands that follow it, in order.
#pragma once

#include "Uefi/Base.h"

// Encoding bytes that the walk and the update name directly.
inline constexpr UINT8 AML_ZERO_OP = 0x00;
inline constexpr UINT8 AML_ONE_OP = 0x01;
inline constexpr UINT8 AML_NAME_OP = 0x08;
inline constexpr UINT8 AML_BYTE_PREFIX = 0x0A;
inline constexpr UINT8 AML_WORD_PREFIX = 0x0B;
inline constexpr UINT8 AML_DWORD_PREFIX = 0x0C;
inline constexpr UINT8 AML_STRING_PREFIX = 0x0D;
inline constexpr UINT8 AML_QWORD_PREFIX = 0x0E;
inline constexpr UINT8 AML_SCOPE_OP = 0x10;
inline constexpr UINT8 AML_METHOD_OP = 0x14;
inline constexpr UINT8 AML_DUAL_NAME_PREFIX = 0x2E;
inline constexpr UINT8 AML_MULTI_NAME_PREFIX = 0x2F;
inline constexpr UINT8 AML_EXT_OP_PREFIX = 0x5B;
inline constexpr UINT8 AML_ROOT_CHAR = 0x5C;
inline constexpr UINT8 AML_PARENT_PREFIX_CHAR = 0x5E;
inline constexpr UINT8 AML_NAME_PAD_CHAR = 0x5F;
inline constexpr UINT8 AML_NULL_NAME = 0x00;
/// MethodFlags bits 2:0 hold the argument count.
inline constexpr UINT8 AML_METHOD_ARG_COUNT_MASK = 0x07;

inline constexpr UINTN AML_NAME_SEG_SIZE = 4;

/// Bytes of operand after an integer encoding's data byte, or -1 for an encoding that holds no integer constant.
constexpr INTN AmlIntegerOperandSize(UINT8 DataByte) {
  return DataByte == AML_ZERO_OP || DataByte == AML_ONE_OP ? 0
         : DataByte == AML_BYTE_PREFIX                     ? 1
         : DataByte == AML_WORD_PREFIX                     ? 2
         : DataByte == AML_DWORD_PREFIX                    ? 4
         : DataByte == AML_QWORD_PREFIX                    ? 8
                                                           : -1;
}

/// What follows an opcode, five bits an operand, first operand in the lowest.
/// The walk's decoder implements each of them.
enum AML_OPERAND : UINT8 {
  AmlOperandEnd = 0,
  AmlOperandTerm,       ///< TermArg: a constant, an expression, a name, or a call of the method the name resolves to
  AmlOperandSuperName,  ///< SuperName or Target: as a TermArg (the loader reads a method call here too)
  AmlOperandSimpleName, ///< the operand of ObjectType, RefOf, CondRefOf: a name here is never a call
  AmlOperandNameRef,    ///< NameString of another object, not looked up by the loader while it reads: a Field's region
  AmlOperandNewName,    ///< NameString of the object the opcode creates, or of the scope Scope opens
  AmlOperandByte,
  AmlOperandWord,
  AmlOperandDWord,
  AmlOperandQWord,
  AmlOperandString,     ///< ASCII characters up to a NUL
  AmlOperandPkgLength,  ///< opens a package; the operands after it lie inside
  AmlOperandEnterBody,  ///< the rest of the package is a TermList of namespace objects in the new scope
  AmlOperandSkipBody,   ///< the rest of the package: a method's body, data, or a module-level block's body,
                        ///< stepped over whole (an observer walk enters a block's body)
  AmlOperandArgCount,   ///< MethodFlags or an External's ArgumentCount: the count in bits 2:0, kept for the object
  AmlOperandFieldList,  ///< the rest of the package is a FieldList: each named element creates a Field unit
  AmlOperandCount,
};
inline constexpr UINT32 AML_OPERAND_BITS = 5;
inline constexpr UINT32 AML_OPERAND_MASK = (1U << AML_OPERAND_BITS) - 1;
static_assert(AmlOperandCount <= AML_OPERAND_MASK + 1);

constexpr UINT32 AmlOperands(AML_OPERAND A = AmlOperandEnd, AML_OPERAND B = AmlOperandEnd,
                             AML_OPERAND C = AmlOperandEnd, AML_OPERAND D = AmlOperandEnd,
                             AML_OPERAND E = AmlOperandEnd, AML_OPERAND F = AmlOperandEnd) {
  return static_cast<UINT32>(A) | static_cast<UINT32>(B) << 5 | static_cast<UINT32>(C) << 10 |
         static_cast<UINT32>(D) << 15 | static_cast<UINT32>(E) << 20 | static_cast<UINT32>(F) << 25;
}

/// Operand lists that the grammar uses, indexed by AML_SHAPE.
enum AML_SHAPE : UINT8 {
  AmlShapeInvalid = 0, ///< not an opcode the walk knows
  AmlShapeNameString,  ///< the byte starts a NameString: a reference, or a method call
  AmlShapeExtOp,       ///< ExtOpPrefix: the next byte is the opcode
  // Shapes that may stand as an operand of another term.
  AmlShapeLeaf,        ///< no operand: ZeroOp, OneOp, OnesOp, LocalX, ArgX, Debug, ...
  AmlShapeByteData,
  AmlShapeWordData,
  AmlShapeDWordData,
  AmlShapeQWordData,
  AmlShapeString,
  AmlShapePackage,     ///< Package: data stepped over by package length
  AmlShapeBuffer,      ///< Buffer, VarPackage: a TermArg size, then data stepped over
  AmlShapeTerm,        ///< one TermArg
  AmlShapeSuperName,
  AmlShapeSimpleName,
  AmlShapeSimpleNameSuperName,
  AmlShapeTermSuperName,
  AmlShapeSuperNameTerm,
  AmlShapeSuperNameWord,
  AmlShapeTermTerm,
  AmlShapeTermTermSuperName,
  AmlShapeTermTermSuperNameSuperName,
  AmlShapeTermTermTermSuperName,
  AmlShapeMatch,
  AmlShapeLoadTable,
  AmlShapeLoad,
  AmlShapeFatal,
  // Shapes that stand only as terms of their own: code blocks and objects
  // that the loader creates. As an operand they mean the walk lost step.
  AmlShapeFirstOwnTerm,
  AmlShapeIf = AmlShapeFirstOwnTerm, ///< If, While: module-level code, run by the loader
  AmlShapeElse,
  AmlShapeField,
  AmlShapeIndexField,
  AmlShapeBankField,
  AmlShapeName,        ///< NameOp
  AmlShapeScope,       ///< Scope, Device, ThermalZone
  AmlShapeProcessor,
  AmlShapePowerResource,
  AmlShapeMethod,
  AmlShapeExternal,
  AmlShapeAlias,
  AmlShapeCreateField,  ///< CreateBit/Byte/Word/DWord/QWordField
  AmlShapeCreateFieldBits,
  AmlShapeMutex,
  AmlShapeEvent,
  AmlShapeOperationRegion,
  AmlShapeDataRegion,
  AmlShapeCount,
};

inline constexpr UINT32 AML_SHAPE_OPERANDS[AmlShapeCount] = {
    /* Invalid */ 0,
    /* NameString */ AmlOperands(AmlOperandTerm),
    /* ExtOp */ 0,
    /* Leaf */ AmlOperands(),
    /* ByteData */ AmlOperands(AmlOperandByte),
    /* WordData */ AmlOperands(AmlOperandWord),
    /* DWordData */ AmlOperands(AmlOperandDWord),
    /* QWordData */ AmlOperands(AmlOperandQWord),
    /* String */ AmlOperands(AmlOperandString),
    /* Package */ AmlOperands(AmlOperandPkgLength, AmlOperandSkipBody),
    /* Buffer */ AmlOperands(AmlOperandPkgLength, AmlOperandTerm, AmlOperandSkipBody),
    /* Term */ AmlOperands(AmlOperandTerm),
    /* SuperName */ AmlOperands(AmlOperandSuperName),
    /* SimpleName */ AmlOperands(AmlOperandSimpleName),
    /* SimpleNameSuperName */ AmlOperands(AmlOperandSimpleName, AmlOperandSuperName),
    /* TermSuperName */ AmlOperands(AmlOperandTerm, AmlOperandSuperName),
    /* SuperNameTerm */ AmlOperands(AmlOperandSuperName, AmlOperandTerm),
    /* SuperNameWord */ AmlOperands(AmlOperandSuperName, AmlOperandWord),
    /* TermTerm */ AmlOperands(AmlOperandTerm, AmlOperandTerm),
    /* TermTermSuperName */ AmlOperands(AmlOperandTerm, AmlOperandTerm, AmlOperandSuperName),
    /* TermTermSuperNameSuperName */
    AmlOperands(AmlOperandTerm, AmlOperandTerm, AmlOperandSuperName, AmlOperandSuperName),
    /* TermTermTermSuperName */ AmlOperands(AmlOperandTerm, AmlOperandTerm, AmlOperandTerm, AmlOperandSuperName),
    /* Match */
    AmlOperands(AmlOperandTerm, AmlOperandByte, AmlOperandTerm, AmlOperandByte, AmlOperandTerm, AmlOperandTerm),
    /* LoadTable */
    AmlOperands(AmlOperandTerm, AmlOperandTerm, AmlOperandTerm, AmlOperandTerm, AmlOperandTerm, AmlOperandTerm),
    /* Load */ AmlOperands(AmlOperandNameRef, AmlOperandSuperName),
    /* Fatal */ AmlOperands(AmlOperandByte, AmlOperandDWord, AmlOperandTerm),
    /* If */ AmlOperands(AmlOperandPkgLength, AmlOperandTerm, AmlOperandSkipBody),
    /* Else */ AmlOperands(AmlOperandPkgLength, AmlOperandSkipBody),
    /* Field */ AmlOperands(AmlOperandPkgLength, AmlOperandNameRef, AmlOperandByte, AmlOperandFieldList),
    /* IndexField */
    AmlOperands(AmlOperandPkgLength, AmlOperandNameRef, AmlOperandNameRef, AmlOperandByte, AmlOperandFieldList),
    /* BankField */
    AmlOperands(AmlOperandPkgLength, AmlOperandNameRef, AmlOperandNameRef, AmlOperandTerm, AmlOperandByte,
                AmlOperandFieldList),
    /* Name */ AmlOperands(AmlOperandNewName, AmlOperandTerm),
    /* Scope */ AmlOperands(AmlOperandPkgLength, AmlOperandNewName, AmlOperandEnterBody),
    /* Processor */
    AmlOperands(AmlOperandPkgLength, AmlOperandNewName, AmlOperandByte, AmlOperandDWord, AmlOperandByte,
                AmlOperandEnterBody),
    /* PowerResource */
    AmlOperands(AmlOperandPkgLength, AmlOperandNewName, AmlOperandByte, AmlOperandWord, AmlOperandEnterBody),
    /* Method */ AmlOperands(AmlOperandPkgLength, AmlOperandNewName, AmlOperandArgCount, AmlOperandSkipBody),
    /* External */ AmlOperands(AmlOperandNewName, AmlOperandByte, AmlOperandArgCount),
    /* Alias */ AmlOperands(AmlOperandNameRef, AmlOperandNewName),
    /* CreateField */ AmlOperands(AmlOperandTerm, AmlOperandTerm, AmlOperandNewName),
    /* CreateFieldBits */ AmlOperands(AmlOperandTerm, AmlOperandTerm, AmlOperandTerm, AmlOperandNewName),
    /* Mutex */ AmlOperands(AmlOperandNewName, AmlOperandByte),
    /* Event */ AmlOperands(AmlOperandNewName),
    /* OperationRegion */ AmlOperands(AmlOperandNewName, AmlOperandByte, AmlOperandTerm, AmlOperandTerm),
    /* DataRegion */ AmlOperands(AmlOperandNewName, AmlOperandTerm, AmlOperandTerm, AmlOperandTerm),
};

// Bits of AML_BYTE_INFO beside the shape.
inline constexpr UINT8 AML_BYTE_SHAPE_MASK = 0x3F;
inline constexpr UINT8 AML_BYTE_NAME_CHAR = 0x40; ///< may stand in a name segment: A-Z, 0-9, _
inline constexpr UINT8 AML_BYTE_LEAD_CHAR = 0x80; ///< may start a name segment: A-Z, _
static_assert(AmlShapeCount <= AML_BYTE_SHAPE_MASK + 1);

/// Shape of every opcode of one byte, and the name-character classes.
struct AML_BYTE_TABLE {
  UINT8 Info[256];
};

/// Shape of every extended opcode (the byte after ExtOpPrefix) up to the last one defined.
inline constexpr UINTN AML_EXT_OP_COUNT = 0x89;
struct AML_EXT_OP_TABLE {
  UINT8 Shape[AML_EXT_OP_COUNT];
};

constexpr AML_BYTE_TABLE BuildAmlByteTable() {
  AML_BYTE_TABLE Table = {};
  for (UINTN Byte = '0'; Byte <= '9'; Byte++) {
    Table.Info[Byte] = AML_BYTE_NAME_CHAR;
  }
  for (UINTN Byte = 'A'; Byte <= 'Z'; Byte++) {
    Table.Info[Byte] = AmlShapeNameString | AML_BYTE_NAME_CHAR | AML_BYTE_LEAD_CHAR;
  }
  Table.Info[AML_NAME_PAD_CHAR] = AmlShapeNameString | AML_BYTE_NAME_CHAR | AML_BYTE_LEAD_CHAR;
  Table.Info[AML_ROOT_CHAR] = AmlShapeNameString;
  Table.Info[AML_PARENT_PREFIX_CHAR] = AmlShapeNameString;
  Table.Info[AML_DUAL_NAME_PREFIX] = AmlShapeNameString;
  Table.Info[AML_MULTI_NAME_PREFIX] = AmlShapeNameString;
  Table.Info[AML_EXT_OP_PREFIX] = AmlShapeExtOp;

  struct {
    UINT8 First, Last;
    AML_SHAPE Shape;
  } const Ranges[] = {
      {0x00, 0x01, AmlShapeLeaf},            // ZeroOp, OneOp
      {0x06, 0x06, AmlShapeAlias},
      {0x08, 0x08, AmlShapeName},
      {0x0A, 0x0A, AmlShapeByteData},
      {0x0B, 0x0B, AmlShapeWordData},
      {0x0C, 0x0C, AmlShapeDWordData},
      {0x0D, 0x0D, AmlShapeString},
      {0x0E, 0x0E, AmlShapeQWordData},
      {0x10, 0x10, AmlShapeScope},
      {0x11, 0x11, AmlShapeBuffer},
      {0x12, 0x12, AmlShapePackage},
      {0x13, 0x13, AmlShapeBuffer},          // VarPackage
      {0x14, 0x14, AmlShapeMethod},
      {0x15, 0x15, AmlShapeExternal},
      {0x60, 0x6E, AmlShapeLeaf},            // Local0-7, Arg0-6
      {0x70, 0x70, AmlShapeTermSuperName},   // Store
      {0x71, 0x71, AmlShapeSimpleName},      // RefOf
      {0x72, 0x74, AmlShapeTermTermSuperName}, // Add, Concatenate, Subtract
      {0x75, 0x76, AmlShapeSuperName},       // Increment, Decrement
      {0x77, 0x77, AmlShapeTermTermSuperName}, // Multiply
      {0x78, 0x78, AmlShapeTermTermSuperNameSuperName}, // Divide
      {0x79, 0x7F, AmlShapeTermTermSuperName}, // ShiftLeft/Right, And, Nand, Or, Nor, Xor
      {0x80, 0x82, AmlShapeTermSuperName},   // Not, FindSetLeftBit, FindSetRightBit
      {0x83, 0x83, AmlShapeTerm},            // DerefOf
      {0x84, 0x85, AmlShapeTermTermSuperName}, // ConcatenateResTemplate, Mod
      {0x86, 0x86, AmlShapeSuperNameTerm},   // Notify
      {0x87, 0x87, AmlShapeSuperName},       // SizeOf
      {0x88, 0x88, AmlShapeTermTermSuperName}, // Index
      {0x89, 0x89, AmlShapeMatch},
      {0x8A, 0x8D, AmlShapeCreateField},     // CreateDWord/Word/Byte/BitField
      {0x8E, 0x8E, AmlShapeSimpleName},      // ObjectType
      {0x8F, 0x8F, AmlShapeCreateField},     // CreateQWordField
      {0x90, 0x91, AmlShapeTermTerm},        // LAnd, LOr
      {0x92, 0x92, AmlShapeTerm},            // LNot
      {0x93, 0x95, AmlShapeTermTerm},        // LEqual, LGreater, LLess
      {0x96, 0x99, AmlShapeTermSuperName},   // ToBuffer, ToDecimalString, ToHexString, ToInteger
      {0x9C, 0x9C, AmlShapeTermTermSuperName}, // ToString
      {0x9D, 0x9D, AmlShapeTermSuperName},   // CopyObject
      {0x9E, 0x9E, AmlShapeTermTermTermSuperName}, // Mid
      {0x9F, 0x9F, AmlShapeLeaf},            // Continue
      {0xA0, 0xA0, AmlShapeIf},
      {0xA1, 0xA1, AmlShapeElse},
      {0xA2, 0xA2, AmlShapeIf},              // While
      {0xA3, 0xA3, AmlShapeLeaf},            // Noop
      {0xA4, 0xA4, AmlShapeTerm},            // Return
      {0xA5, 0xA5, AmlShapeLeaf},            // Break
      {0xCC, 0xCC, AmlShapeLeaf},            // BreakPoint
      {0xFF, 0xFF, AmlShapeLeaf},            // OnesOp
  };
  for (const auto &Range : Ranges) {
    for (UINTN Byte = Range.First; Byte <= Range.Last; Byte++) {
      Table.Info[Byte] = Range.Shape;
    }
  }
  return Table;
}

constexpr AML_EXT_OP_TABLE BuildAmlExtOpTable() {
  AML_EXT_OP_TABLE Table = {};
  struct {
    UINT8 First, Last;
    AML_SHAPE Shape;
  } const Ranges[] = {
      {0x01, 0x01, AmlShapeMutex},
      {0x02, 0x02, AmlShapeEvent},
      {0x12, 0x12, AmlShapeSimpleNameSuperName}, // CondRefOf
      {0x13, 0x13, AmlShapeCreateFieldBits},    // CreateField
      {0x1F, 0x1F, AmlShapeLoadTable},
      {0x20, 0x20, AmlShapeLoad},
      {0x21, 0x22, AmlShapeTerm},               // Stall, Sleep
      {0x23, 0x23, AmlShapeSuperNameWord},      // Acquire
      {0x24, 0x24, AmlShapeSuperName},          // Signal
      {0x25, 0x25, AmlShapeSuperNameTerm},      // Wait
      {0x26, 0x27, AmlShapeSuperName},          // Reset, Release
      {0x28, 0x29, AmlShapeTermSuperName},      // FromBCD, ToBCD
      {0x2A, 0x2A, AmlShapeSuperName},          // Unload
      {0x30, 0x31, AmlShapeLeaf},               // Revision, Debug
      {0x32, 0x32, AmlShapeFatal},
      {0x33, 0x33, AmlShapeLeaf},               // Timer
      {0x80, 0x80, AmlShapeOperationRegion},
      {0x81, 0x81, AmlShapeField},
      {0x82, 0x82, AmlShapeScope},              // Device
      {0x83, 0x83, AmlShapeProcessor},
      {0x84, 0x84, AmlShapePowerResource},
      {0x85, 0x85, AmlShapeScope},              // ThermalZone
      {0x86, 0x86, AmlShapeIndexField},
      {0x87, 0x87, AmlShapeBankField},
      {0x88, 0x88, AmlShapeDataRegion},
  };
  for (const auto &Range : Ranges) {
    for (UINTN Byte = Range.First; Byte <= Range.Last; Byte++) {
      Table.Shape[Byte] = Range.Shape;
    }
  }
  return Table;
}

inline constexpr AML_BYTE_TABLE AML_BYTE_INFO = BuildAmlByteTable();
inline constexpr AML_EXT_OP_TABLE AML_EXT_OP_SHAPE = BuildAmlExtOpTable();

static_assert((AML_BYTE_INFO.Info[AML_NAME_OP] & AML_BYTE_SHAPE_MASK) == AmlShapeName);
static_assert((AML_BYTE_INFO.Info[0x41] & AML_BYTE_LEAD_CHAR) != 0 && (AML_BYTE_INFO.Info[0x30] & AML_BYTE_LEAD_CHAR) == 0);
static_assert(AML_EXT_OP_SHAPE.Shape[0x82] == AmlShapeScope && AML_EXT_OP_SHAPE.Shape[0x88] == AmlShapeDataRegion);
static_assert(AML_SHAPE_OPERANDS[AmlShapeDataRegion] != 0, "every shape has its operand list");
