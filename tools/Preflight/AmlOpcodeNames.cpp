#include "AmlOpcodeNames.h"

#include <cstdio>

#include "AmlNameObject.h"

namespace {

struct AML_OPCODE_NAME {
  UINT8 Byte;
  const char *Name;
};

constexpr AML_OPCODE_NAME OPCODE_NAMES[] = {
    {AML_ZERO_OP, "ZeroOp"},
    {AML_ONE_OP, "OneOp"},
    {0x06, "AliasOp"},
    {AML_NAME_OP, "NameOp"},
    {AML_BYTE_PREFIX, "BytePrefix"},
    {AML_WORD_PREFIX, "WordPrefix"},
    {AML_DWORD_PREFIX, "DWordPrefix"},
    {0x0D, "StringPrefix"},
    {AML_QWORD_PREFIX, "QWordPrefix"},
    {0x10, "ScopeOp"},
    {0x11, "BufferOp"},
    {0x12, "PackageOp"},
    {0x13, "VarPackageOp"},
    {0x14, "MethodOp"},
    {0x15, "ExternalOp"},
    {0x2E, "DualNamePrefix"},
    {0x2F, "MultiNamePrefix"},
    {0x5B, "ExtOpPrefix"},
    {AML_ROOT_CHAR, "RootChar"},
    {AML_PARENT_PREFIX_CHAR, "ParentPrefixChar"},
    {0x60, "Local0Op"},
    {0x61, "Local1Op"},
    {0x62, "Local2Op"},
    {0x63, "Local3Op"},
    {0x64, "Local4Op"},
    {0x65, "Local5Op"},
    {0x66, "Local6Op"},
    {0x67, "Local7Op"},
    {0x68, "Arg0Op"},
    {0x69, "Arg1Op"},
    {0x6A, "Arg2Op"},
    {0x6B, "Arg3Op"},
    {0x6C, "Arg4Op"},
    {0x6D, "Arg5Op"},
    {0x6E, "Arg6Op"},
    {0x70, "StoreOp"},
    {0x71, "RefOfOp"},
    {0x72, "AddOp"},
    {0x73, "ConcatOp"},
    {0x74, "SubtractOp"},
    {0x75, "IncrementOp"},
    {0x76, "DecrementOp"},
    {0x77, "MultiplyOp"},
    {0x78, "DivideOp"},
    {0x79, "ShiftLeftOp"},
    {0x7A, "ShiftRightOp"},
    {0x7B, "AndOp"},
    {0x7D, "OrOp"},
    {0x7F, "XorOp"},
    {0x80, "NotOp"},
    {0x83, "DerefOfOp"},
    {0x86, "NotifyOp"},
    {0x87, "SizeOfOp"},
    {0x88, "IndexOp"},
    {0x8E, "ObjectTypeOp"},
    {0x90, "LAndOp"},
    {0x91, "LOrOp"},
    {0x92, "LNotOp"},
    {0x93, "LEqualOp"},
    {0x94, "LGreaterOp"},
    {0x95, "LLessOp"},
    {0x99, "ToIntegerOp"},
    {0xA0, "IfOp"},
    {0xA1, "ElseOp"},
    {0xA2, "WhileOp"},
    {0xA4, "ReturnOp"},
    {0xFF, "OnesOp"},
};

constexpr AML_OPCODE_NAME EXT_OPCODE_NAMES[] = {
    {0x01, "MutexOp"},  {0x02, "EventOp"},     {0x80, "OpRegionOp"}, {0x81, "FieldOp"},
    {0x82, "DeviceOp"}, {0x83, "ProcessorOp"}, {0x84, "PowerResOp"}, {0x85, "ThermalZoneOp"},
};

std::string Hex8(UINT8 Byte) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%02X", Byte);
  return Text;
}

} // namespace

std::string DescribeAmlByte(UINT8 Byte) {
  for (const AML_OPCODE_NAME &Entry : OPCODE_NAMES) {
    if (Entry.Byte == Byte) {
      return std::string(Entry.Name) + " (" + Hex8(Byte) + ")";
    }
  }
  return "byte " + Hex8(Byte);
}

std::string DescribeAmlExtOp(UINT8 Byte) {
  for (const AML_OPCODE_NAME &Entry : EXT_OPCODE_NAMES) {
    if (Entry.Byte == Byte) {
      return std::string(Entry.Name) + " (0x5B " + Hex8(Byte) + ")";
    }
  }
  return "ExtOpPrefix (0x5B) " + Hex8(Byte);
}

BOOLEAN AmlOpTakesPkgLength(UINT8 Byte) {
  switch (Byte) {
  case 0x10: // ScopeOp
  case 0x11: // BufferOp
  case 0x12: // PackageOp
  case 0x13: // VarPackageOp
  case 0x14: // MethodOp
  case 0xA0: // IfOp
  case 0xA1: // ElseOp
  case 0xA2: // WhileOp
    return true;
  default:
    return false;
  }
}

BOOLEAN AmlExtOpTakesPkgLength(UINT8 Byte) {
  // FieldOp, DeviceOp, ProcessorOp, PowerResOp, ThermalZoneOp.
  return Byte >= 0x81 && Byte <= 0x85;
}
