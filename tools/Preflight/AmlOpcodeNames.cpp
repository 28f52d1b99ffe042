#include "AmlOpcodeNames.h"

#include "AmlGrammar.h"
#include "HexText.h"

namespace {

using C = AML_OBJECT_CLASS;

constexpr UINT16 Ext(UINT8 Opcode) { return static_cast<UINT16>(AML_EXT_OP_PREFIX << 8 | Opcode); }

// The one table the report decides from.
constexpr AML_OPCODE_INFO OPCODES[] = {
    {AML_ZERO_OP, "ZeroOp", "ZeroOp", C::Expression},
    {AML_ONE_OP, "OneOp", "OneOp", C::Expression},
    {0x06, "AliasOp", "an Alias", C::NamedObject},
    {AML_NAME_OP, "NameOp", "a Name", C::Name},
    {AML_BYTE_PREFIX, "BytePrefix", "a ByteConst", C::Expression},
    {AML_WORD_PREFIX, "WordPrefix", "a WordConst", C::Expression},
    {AML_DWORD_PREFIX, "DWordPrefix", "a DWordConst", C::Expression},
    {AML_STRING_PREFIX, "StringPrefix", "a string", C::String},
    {AML_QWORD_PREFIX, "QWordPrefix", "a QWordConst", C::Expression},
    {0x10, "ScopeOp", "a Scope", C::NamedBody},
    {0x11, "BufferOp", "a Buffer", C::DataPackage},
    {0x12, "PackageOp", "a Package", C::DataPackage},
    {0x13, "VarPackageOp", "a VarPackage", C::DataPackage},
    {0x14, "MethodOp", "a Method", C::Method},
    {AML_EXTERNAL_OP, "ExternalOp", "an External declaration", C::External},
    {0x70, "StoreOp", "a Store", C::Expression},
    {0x86, "NotifyOp", "a Notify", C::Expression},
    {0x8A, "CreateDWordFieldOp", "a CreateDWordField", C::NamedObject},
    {0x8B, "CreateWordFieldOp", "a CreateWordField", C::NamedObject},
    {0x8C, "CreateByteFieldOp", "a CreateByteField", C::NamedObject},
    {0x8D, "CreateBitFieldOp", "a CreateBitField", C::NamedObject},
    {0x8F, "CreateQWordFieldOp", "a CreateQWordField", C::NamedObject},
    {AML_IF_OP, "IfOp", "a module-level If", C::Conditional},
    {0xA1, "ElseOp", "a module-level Else", C::Conditional},
    {0xA2, "WhileOp", "a module-level While", C::Conditional},
    {0xA4, "ReturnOp", "a Return", C::Expression},
    {0xFF, "OnesOp", "OnesOp", C::Expression},
    {Ext(0x01), "MutexOp", "a Mutex", C::NamedObject},
    {Ext(0x02), "EventOp", "an Event", C::NamedObject},
    {Ext(0x13), "CreateFieldOp", "a CreateField", C::NamedObject},
    {Ext(0x80), "OpRegionOp", "an OperationRegion", C::NamedObject},
    {AML_FIELD_OP, "FieldOp", "a Field list", C::FieldList},
    {Ext(0x82), "DeviceOp", "a Device", C::NamedBody},
    {Ext(0x83), "ProcessorOp", "a Processor", C::NamedBody},
    {Ext(0x84), "PowerResOp", "a PowerResource", C::NamedBody},
    {Ext(0x85), "ThermalZoneOp", "a ThermalZone", C::NamedBody},
    {AML_INDEX_FIELD_OP, "IndexFieldOp", "an IndexField list", C::FieldList},
    {AML_BANK_FIELD_OP, "BankFieldOp", "a BankField list", C::FieldList},
    {Ext(0x88), "DataRegionOp", "a DataRegion", C::NamedObject},
};

} // namespace

const AML_OPCODE_INFO *FindAmlOpcode(UINT16 Opcode) {
  for (const AML_OPCODE_INFO &Entry : OPCODES) {
    if (Entry.Opcode == Opcode) {
      return &Entry;
    }
  }
  return nullptr;
}

AML_OBJECT_CLASS AmlObjectClass(UINT16 Opcode) {
  const AML_OPCODE_INFO *Info = FindAmlOpcode(Opcode);
  return Info == nullptr ? AML_OBJECT_CLASS::Expression : Info->Class;
}

std::string AmlOpcodeNoun(UINT16 Opcode) {
  const AML_OPCODE_INFO *Info = FindAmlOpcode(Opcode);
  return Info == nullptr ? "an object of byte " + FormatHex(static_cast<UINT8>(Opcode), 2) : Info->Noun;
}

std::string DescribeAmlByte(UINT8 Byte) {
  const AML_OPCODE_INFO *Info = FindAmlOpcode(Byte);
  return Info == nullptr ? "byte " + FormatHex(Byte, 2) : std::string(Info->Name) + " (" + FormatHex(Byte, 2) + ")";
}
