#include "AmlDisplay.h"

#include "AmlGrammar.h"
#include "AmlOpcodeName.h"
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

std::string DescribeAmlDataByte(const UINT8 *Data, UINTN Available) {
  UINT16 Opcode = Data[0];
  if (Data[0] == AML_EXT_OP_PREFIX && Available > 1) {
    Opcode = static_cast<UINT16>(AML_EXT_OP_PREFIX << 8 | Data[1]);
  }
  const char *Name = AmlOpcodeName(Opcode);
  std::string Code = FormatHex(Opcode, Opcode > 0xFF ? 4 : 2);
  if (Name != nullptr) {
    return std::string(Name) + " (" + Code + ")";
  }
  UINT8 Shape = AML_BYTE_INFO.Info[Data[0]] & AML_BYTE_SHAPE_MASK;
  return std::string(Shape == AmlShapeNameString ? "a name" : "no opcode") + " (" + Code + ")";
}

std::string AmlOpcodeText(UINT16 Opcode) {
  const char *Name = AmlOpcodeName(Opcode);
  return Name != nullptr ? Name : "opcode " + FormatHex(Opcode, Opcode > 0xFF ? 4 : 2);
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
  return "the module-level " + AmlOpcodeText(Opcode) + " at offset " + FormatHex(TableOffset);
}
