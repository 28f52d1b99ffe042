#include "AmlFieldList.h"

#include "AmlGrammar.h"
#include "AmlOpcodeNames.h"
#include "AmlPkgLength.h"

namespace {

// FieldElement lead bytes other than a NameSeg's.
constexpr UINT8 RESERVED_FIELD = 0x00;
constexpr UINT8 ACCESS_FIELD = 0x01;
constexpr UINT8 CONNECT_FIELD = 0x02;
constexpr UINT8 EXTENDED_ACCESS_FIELD = 0x03;
constexpr UINT8 BUFFER_OP = 0x11;

BOOLEAN ReadName(const UINT8 *Code, UINTN End, UINTN &Pos, AML_NAME_STRING &Name) {
  Name = DecodeAmlNameString(Code, End, Pos);
  Pos = Name.End;
  return Name.Valid;
}

/// Steps over a BankValue written as an integer constant, the form compilers emit.
BOOLEAN SkipIntegerConstant(const UINT8 *Code, UINTN End, UINTN &Pos) {
  INTN Size = Pos < End ? AmlIntegerOperandSize(Code[Pos]) : -1;
  if (Size < 0 || End - Pos <= static_cast<UINTN>(Size)) {
    return false;
  }
  Pos += 1 + static_cast<UINTN>(Size);
  return true;
}

BOOLEAN ReadElements(const UINT8 *Code, UINTN End, UINTN Pos, std::vector<AML_FIELD_ELEMENT> &Elements) {
  UINT64 Bit = 0;
  while (Pos < End) {
    UINT8 Lead = Code[Pos];
    UINT64 Width = 0;
    if (Lead == ACCESS_FIELD || Lead == EXTENDED_ACCESS_FIELD) {
      Pos += Lead == ACCESS_FIELD ? 3 : 4;
    } else if (Lead == CONNECT_FIELD) {
      Pos++;
      AML_NAME_STRING Connection;
      if (Pos < End && Code[Pos] == BUFFER_OP) {
        UINTN Package = ++Pos;
        if (!ReadAmlPkgLength(Code, End, Pos, Width)) {
          return false;
        }
        Pos = Package + Width;
      } else if (!ReadName(Code, End, Pos, Connection)) {
        return false;
      }
    } else if (Lead == RESERVED_FIELD) {
      Pos++;
      if (!ReadAmlPkgLength(Code, End, Pos, Width)) {
        return false;
      }
      Bit += Width;
    } else {
      if (End - Pos < AML_NAME_SEG_SIZE) {
        return false;
      }
      AML_FIELD_ELEMENT Element{Pos, std::string(reinterpret_cast<const char *>(Code + Pos), AML_NAME_SEG_SIZE), Bit, 0};
      Pos += AML_NAME_SEG_SIZE;
      if (!ReadAmlPkgLength(Code, End, Pos, Element.BitWidth)) {
        return false;
      }
      Bit += Element.BitWidth;
      Elements.push_back(Element);
    }
  }
  return Pos == End;
}

} // namespace

AML_FIELD_LIST ReadAmlFieldList(const UINT8 *Code, UINTN Start, UINTN End) {
  AML_FIELD_LIST List{};
  if (End - Start < 2) {
    return List;
  }
  List.Opcode = static_cast<UINT16>(Code[Start] << 8 | Code[Start + 1]);
  UINTN Pos = Start + 2;
  UINT64 Length = 0;
  if (!ReadAmlPkgLength(Code, End, Pos, Length) || !ReadName(Code, End, Pos, List.Region)) {
    return List;
  }
  if (List.Opcode != AML_FIELD_OP && !ReadName(Code, End, Pos, List.Selector)) {
    return List;
  }
  if (List.Opcode == AML_BANK_FIELD_OP && !SkipIntegerConstant(Code, End, Pos)) {
    return List;
  }
  Pos++; // FieldFlags
  List.ElementsRead = Pos <= End && ReadElements(Code, End, Pos, List.Elements);
  return List;
}
