#include "AmlDisplay.h"

#include "AmlGrammar.h"
#include "HexText.h"

std::string AmlNodeKindNoun(AML_NODE_KIND Kind) {
  switch (Kind) {
  case AML_NODE_KIND::Root:
    return "the root";
  case AML_NODE_KIND::None:
  case AML_NODE_KIND::Count:
    break;
  case AML_NODE_KIND::Predefined:
    return "a predefined scope";
  case AML_NODE_KIND::Unseen:
    return "a scope the walk did not see created";
  case AML_NODE_KIND::Untyped:
    return "an untyped object (an Alias's missing source, or a Name a Scope opened)";
  case AML_NODE_KIND::Package:
    return "a Name of a Package";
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

std::string DescribeAmlDataByte(const UINT8 *Data, UINTN Available) {
  UINT16 Opcode = Data[0];
  if (Data[0] == AML_EXT_OP_PREFIX && Available > 1) {
    Opcode = AmlExtOp(Data[1]);
  }
  const AML_OPCODE *Row = AmlOpcodeRow(Opcode);
  std::string Code = FormatHex(Opcode, Opcode > 0xFF ? 4 : 2);
  if (Row != nullptr) {
    return std::string(Row->Name) + " (" + Code + ")";
  }
  BOOLEAN NameString = (AmlByteClass(Data[0]).Flags & AML_OP_NAME_STRING) != 0;
  return std::string(NameString ? "a name" : "no opcode") + " (" + Code + ")";
}

std::string AmlOpcodeText(UINT16 Opcode) {
  const AML_OPCODE *Row = AmlOpcodeRow(Opcode);
  return Row != nullptr ? Row->Name : "opcode " + FormatHex(Opcode, Opcode > 0xFF ? 4 : 2);
}

std::string AmlBlockText(UINT16 Opcode, UINTN TableOffset) {
  return "the module-level " + AmlOpcodeText(Opcode) + " at offset " + FormatHex(TableOffset);
}
