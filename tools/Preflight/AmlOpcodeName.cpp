#include "AmlOpcodeName.h"

#include "AmlGrammar.h"

namespace {

struct OPCODE_NAME {
  UINT16 Opcode;
  const char *Name;
};

constexpr UINT16 Ext(UINT8 Opcode) { return static_cast<UINT16>(AML_EXT_OP_PREFIX << 8 | Opcode); }

// clang-format off
constexpr OPCODE_NAME OPCODE_NAMES[] = {
    {0x00, "ZeroOp"}, {0x01, "OneOp"}, {0x06, "Alias"}, {0x08, "Name"}, {0x0A, "BytePrefix"},
    {0x0B, "WordPrefix"}, {0x0C, "DWordPrefix"}, {0x0D, "StringPrefix"}, {0x0E, "QWordPrefix"},
    {0x10, "Scope"}, {0x11, "Buffer"}, {0x12, "Package"}, {0x13, "VarPackage"}, {0x14, "Method"},
    {0x15, "External"},
    {0x60, "Local0"}, {0x61, "Local1"}, {0x62, "Local2"}, {0x63, "Local3"}, {0x64, "Local4"},
    {0x65, "Local5"}, {0x66, "Local6"}, {0x67, "Local7"},
    {0x68, "Arg0"}, {0x69, "Arg1"}, {0x6A, "Arg2"}, {0x6B, "Arg3"}, {0x6C, "Arg4"}, {0x6D, "Arg5"},
    {0x6E, "Arg6"},
    {0x70, "Store"}, {0x71, "RefOf"}, {0x72, "Add"}, {0x73, "Concatenate"}, {0x74, "Subtract"},
    {0x75, "Increment"}, {0x76, "Decrement"}, {0x77, "Multiply"}, {0x78, "Divide"},
    {0x79, "ShiftLeft"}, {0x7A, "ShiftRight"}, {0x7B, "And"}, {0x7C, "NAnd"}, {0x7D, "Or"},
    {0x7E, "NOr"}, {0x7F, "XOr"}, {0x80, "Not"}, {0x81, "FindSetLeftBit"}, {0x82, "FindSetRightBit"},
    {0x83, "DerefOf"}, {0x84, "ConcatenateResTemplate"}, {0x85, "Mod"}, {0x86, "Notify"},
    {0x87, "SizeOf"}, {0x88, "Index"}, {0x89, "Match"}, {0x8A, "CreateDWordField"},
    {0x8B, "CreateWordField"}, {0x8C, "CreateByteField"}, {0x8D, "CreateBitField"},
    {0x8E, "ObjectType"}, {0x8F, "CreateQWordField"}, {0x90, "LAnd"}, {0x91, "LOr"}, {0x92, "LNot"},
    {0x93, "LEqual"}, {0x94, "LGreater"}, {0x95, "LLess"}, {0x96, "ToBuffer"},
    {0x97, "ToDecimalString"}, {0x98, "ToHexString"}, {0x99, "ToInteger"}, {0x9C, "ToString"},
    {0x9D, "CopyObject"}, {0x9E, "Mid"}, {0x9F, "Continue"}, {0xA0, "If"}, {0xA1, "Else"},
    {0xA2, "While"}, {0xA3, "Noop"}, {0xA4, "Return"}, {0xA5, "Break"}, {0xCC, "BreakPoint"},
    {0xFF, "OnesOp"},
    {Ext(0x01), "Mutex"}, {Ext(0x02), "Event"}, {Ext(0x12), "CondRefOf"}, {Ext(0x13), "CreateField"},
    {Ext(0x1F), "LoadTable"}, {Ext(0x20), "Load"}, {Ext(0x21), "Stall"}, {Ext(0x22), "Sleep"},
    {Ext(0x23), "Acquire"}, {Ext(0x24), "Signal"}, {Ext(0x25), "Wait"}, {Ext(0x26), "Reset"},
    {Ext(0x27), "Release"}, {Ext(0x28), "FromBCD"}, {Ext(0x29), "ToBCD"}, {Ext(0x2A), "Unload"},
    {Ext(0x30), "Revision"}, {Ext(0x31), "Debug"}, {Ext(0x32), "Fatal"}, {Ext(0x33), "Timer"},
    {Ext(0x80), "OperationRegion"}, {Ext(0x81), "Field"}, {Ext(0x82), "Device"},
    {Ext(0x83), "Processor"}, {Ext(0x84), "PowerResource"}, {Ext(0x85), "ThermalZone"},
    {Ext(0x86), "IndexField"}, {Ext(0x87), "BankField"}, {Ext(0x88), "DataRegion"},
};
// clang-format on

} // namespace

const char *AmlOpcodeName(UINT16 Opcode) {
  for (const OPCODE_NAME &Entry : OPCODE_NAMES) {
    if (Entry.Opcode == Opcode) {
      return Entry.Name;
    }
  }
  return nullptr;
}
