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

std::string DescribeAmlDataByte(UINT8 Byte) {
  const AML_OPCODE *Row = AmlOpcodeRow(Byte);
  std::string Name = Row != nullptr ? Row->Name
                     : (AML_GRAMMAR_TABLES.ByteInfo[Byte] & AML_CHAR_LEAD) != 0 || (AmlByteClass(Byte).Flags & AML_OP_NAME_STRING) != 0 ? "a name"
                                                                                 : "no opcode";
  if (Row != nullptr && AmlIntegerOperandSize(Byte) < 0 && Byte != AML_STRING_PREFIX) {
    Name = "a " + Name;
  } else if (Row != nullptr && Row->Operands == 0 && Byte <= AML_ONE_OP) {
    Name += "Op";
  }
  return Name + " (" + FormatHex(Byte, 2) + ")";
}

std::string AmlBlockText(UINT16 Opcode, UINTN TableOffset) {
  const AML_OPCODE *Row = AmlOpcodeRow(Opcode);
  return std::string("the module-level ") + (Row != nullptr ? Row->Name : "block") + " at offset " +
         FormatHex(TableOffset);
}
