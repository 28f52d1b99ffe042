#include "AmlDisplay.h"

#include "AmlGrammar.h"
#include "HexText.h"

namespace {

constexpr UINT16 Ext(UINT8 Opcode) { return static_cast<UINT16>(AML_EXT_OP_PREFIX << 8 | Opcode); }

// Operators with a SuperName that they act on without storing into it.
constexpr UINT16 SIZE_OF_OP = 0x87;
constexpr UINT16 NOTIFY_OP = 0x86;
constexpr UINT16 NOT_STORED[] = {SIZE_OF_OP, NOTIFY_OP, Ext(0x23), Ext(0x24), Ext(0x25),
                                 Ext(0x26),  Ext(0x27), Ext(0x2A)}; // Acquire, Signal, Wait, Reset, Release, Unload

} // namespace

std::string AmlNodeKindNoun(AML_NODE_KIND Kind) {
  switch (Kind) {
  case AML_NODE_KIND::Root:
    return "the root";
  case AML_NODE_KIND::Scope:
    return "a predefined scope";
  case AML_NODE_KIND::Unresolved:
    return "a scope the walk did not see created";
  case AML_NODE_KIND::Device:
    return "a Device";
  case AML_NODE_KIND::Processor:
    return "a Processor";
  case AML_NODE_KIND::PowerResource:
    return "a PowerResource";
  case AML_NODE_KIND::ThermalZone:
    return "a ThermalZone";
  case AML_NODE_KIND::Name:
    return "a Name";
  case AML_NODE_KIND::Method:
    return "a Method";
  case AML_NODE_KIND::External:
    return "an External declaration (an object of another table)";
  case AML_NODE_KIND::Alias:
    return "an Alias";
  case AML_NODE_KIND::OperationRegion:
    return "an OperationRegion";
  case AML_NODE_KIND::FieldUnit:
    return "a Field unit";
  case AML_NODE_KIND::BufferField:
    return "a buffer field (CreateField)";
  case AML_NODE_KIND::Mutex:
    return "a Mutex";
  case AML_NODE_KIND::Event:
    return "an Event";
  case AML_NODE_KIND::DataRegion:
    return "a DataRegion";
  }
  return "an object";
}

std::string DescribeAmlDataByte(UINT8 Byte) {
  const char *Name = Byte == AML_ZERO_OP         ? "ZeroOp"
                     : Byte == AML_ONE_OP        ? "OneOp"
                     : Byte == AML_BYTE_PREFIX   ? "BytePrefix"
                     : Byte == AML_WORD_PREFIX   ? "WordPrefix"
                     : Byte == AML_DWORD_PREFIX  ? "DWordPrefix"
                     : Byte == AML_QWORD_PREFIX  ? "QWordPrefix"
                     : Byte == AML_STRING_PREFIX ? "StringPrefix"
                                                 : nullptr;
  if (Name != nullptr) {
    return std::string(Name) + " (" + FormatHex(Byte, 2) + ")";
  }
  UINT8 Shape = AML_BYTE_INFO.Info[Byte] & AML_BYTE_SHAPE_MASK;
  const char *Noun = Shape == AmlShapePackage      ? "a Buffer, Package or VarPackage"
                     : Shape == AmlShapeLeaf       ? "a term without operands (OnesOp, a Local, an Arg, ...)"
                     : Shape == AmlShapeNameString ? "a name"
                                                   : "an expression";
  return std::string(Noun) + " (" + FormatHex(Byte, 2) + ")";
}

BOOLEAN AmlOperandIsStored(UINT16 Opcode) {
  for (UINT16 Read : NOT_STORED) {
    if (Read == Opcode) {
      return false;
    }
  }
  return true;
}

std::string AmlBlockText(UINT16 Opcode, UINTN TableOffset) {
  UINT8 Shape = Opcode <= 0xFF ? AML_BYTE_INFO.Info[Opcode] & AML_BYTE_SHAPE_MASK : AmlShapeInvalid;
  return std::string("the module-level ") + (Shape == AmlShapeElse ? "Else" : "If or While") + " at offset " +
         FormatHex(TableOffset);
}
