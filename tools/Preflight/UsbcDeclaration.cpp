#include "UsbcDeclaration.h"

#include <cstring>

#include "AmlFieldList.h"
#include "AmlNameObject.h"
#include "AmlOpcodeNames.h"
#include "AmlPkgLength.h"
#include "HexText.h"
#include "LittleEndian.h"
#include "NamespaceMap.h"

namespace {

BOOLEAN InName(const AML_NAME_STRING &Name, UINTN Offset) {
  return Name.Valid && Name.SegmentOffset <= Offset && Offset < Name.End;
}

/// A name the driver accepts as a declaration: one segment, plain or behind one RootChar or one ParentPrefixChar.
BOOLEAN AcceptedForm(const AML_NAME_STRING &Name) { return Name.Segments.size() == 1 && Name.Carets <= 1; }

/// The scope as the report names it.
std::string ScopeText(const AML_PATH &Scope) { return Scope.empty() ? "the root scope" : FormatAmlPath(Scope); }

/// The walk does not decode method bodies, so what the name is there is not known.
std::string InMethodBody(const std::string &Path) {
  return "in the body of method " + Path +
         " (a reference, or an object that exists only while the method runs): the driver does not search it";
}

/// iasl wraps the External declarations of a table in If (Zero): the name of one of them, or empty.
std::string ExternalInIfZero(const AML_MAP_ENTRY &Entry, const UINT8 *Code, UINTN Offset) {
  constexpr UINTN EXTERNAL_OPERANDS = 2; // ObjectType, ArgumentCount
  if (Code[Entry.Start] != AML_IF_OP) {
    return "";
  }
  UINTN Pos = Entry.Start + 1;
  UINT64 Length = 0;
  if (!ReadAmlPkgLength(Code, Entry.End, Pos, Length) || Pos >= Entry.End || Code[Pos] != AML_ZERO_OP) {
    return "";
  }
  for (Pos++; Pos < Entry.End && Code[Pos] == AML_EXTERNAL_OP;) {
    AML_NAME_STRING Name = DecodeAmlNameString(Code, Entry.End, Pos + 1);
    if (!Name.Valid) {
      return "";
    }
    if (InName(Name, Offset)) {
      return "an External declaration of " + FormatAmlPath(ResolveAmlPath(Entry.Scope, Name)) +
             " (in the If (Zero) that iasl wraps Externals in): defined in another table";
    }
    Pos = Name.End + EXTERNAL_OPERANDS;
  }
  return "";
}

std::string DescribeName(const AML_MAP_ENTRY &Entry, const UINT8 *Code, UINTN Offset) {
  std::string Path = FormatAmlPath(Entry.Path);
  if (InName(Entry.Name, Offset)) {
    BOOLEAN Last = Offset == Entry.Name.End - AML_NAME_SEG_SIZE;
    if (!Last) {
      return "a segment of the path of Name " + Path;
    }
    if (AcceptedForm(Entry.Name)) {
      return "Name " + Path + ", a later declaration: the driver changes only the first";
    }
    return "Name " + Path + " declared as " + FormatAmlNameString(Entry.Name) +
           ": the driver takes only USBC, \\USBC or ^USBC";
  }
  UINT8 Data = Entry.Name.End < Entry.End ? Code[Entry.Name.End] : AML_ZERO_OP;
  AML_OBJECT_CLASS Class = AmlObjectClass(Data);
  if (Class == AML_OBJECT_CLASS::String || Class == AML_OBJECT_CLASS::DataPackage) {
    return "in " + AmlOpcodeNoun(Data) + ", the data of Name " + Path;
  }
  return "a reference in the data of Name " + Path;
}

std::string DescribeFieldList(const AML_MAP_ENTRY &Entry, const UINT8 *Code, UINTN Offset) {
  AML_FIELD_LIST List = ReadAmlFieldList(Code, Entry.Start, Entry.End);
  std::string Region = FormatAmlPath(ResolveAmlPath(Entry.Scope, List.Region));
  std::string Noun = List.Opcode == AML_INDEX_FIELD_OP  ? "an IndexField element of index field "
                     : List.Opcode == AML_BANK_FIELD_OP ? "a BankField element of region "
                                                        : "a Field element of region ";
  for (const AML_FIELD_ELEMENT &Element : List.Elements) {
    if (Element.NameOffset <= Offset && Offset < Element.NameOffset + AML_NAME_SEG_SIZE) {
      std::string Bits = Element.BitWidth == 1 ? "1 bit" : std::to_string(Element.BitWidth) + " bits";
      std::string Text = Noun + Region + ", " + Bits + " at bit " + std::to_string(Element.BitOffset);
      return Element.NameOffset == Offset ? Text : "in the name of " + Text;
    }
  }
  if (InName(List.Region, Offset) || InName(List.Selector, Offset)) {
    return "the object that " + AmlOpcodeNoun(List.Opcode) + " names: a reference";
  }
  return "inside " + AmlOpcodeNoun(List.Opcode) + " of " + Region +
         (List.ElementsRead ? "" : ", whose elements the report could not read");
}

/// What the occurrence at code offset Offset is, from the opcode of the object around it.
std::string DescribeOccurrence(const AML_NAMESPACE_MAP &Map, const UINT8 *Code, UINTN Offset, UINTN FailTableOffset) {
  if (Map.Status == EFI_VOLUME_CORRUPTED && Offset >= Map.FailOffset) {
    return "in code the walk could not decode (it lost step at offset " + FormatHex(FailTableOffset) + ")";
  }
  const AML_MAP_ENTRY *Entry = FindMapEntry(Map, Offset);
  if (Entry == nullptr || (!Entry->Body && Map.Status == EFI_VOLUME_CORRUPTED && Entry->End > Map.FailOffset)) {
    return "in the object the walk was decoding when it lost step at offset " + FormatHex(FailTableOffset);
  }
  std::string Path = FormatAmlPath(Entry->Path);
  std::string Noun = AmlOpcodeNoun(Entry->Opcode);
  switch (AmlObjectClass(Entry->Opcode)) {
  case AML_OBJECT_CLASS::Name:
    return DescribeName(*Entry, Code, Offset);
  case AML_OBJECT_CLASS::FieldList:
    return DescribeFieldList(*Entry, Code, Offset);
  case AML_OBJECT_CLASS::Method:
    return InName(Entry->Name, Offset) ? "a Method named " + Path : InMethodBody(Path);
  case AML_OBJECT_CLASS::Conditional: {
    std::string External = ExternalInIfZero(*Entry, Code, Offset);
    return !External.empty() ? External
                             : "in " + Noun + " body in " + ScopeText(Entry->Scope) +
                                   ": the driver does not search it, as an AML loader does not create its objects";
  }
  case AML_OBJECT_CLASS::NamedBody:
  case AML_OBJECT_CLASS::NamedObject:
    return InName(Entry->Name, Offset) ? Noun + " named " + Path : "a reference in the operands of " + Noun + " " + Path;
  case AML_OBJECT_CLASS::External:
    return InName(Entry->Name, Offset) ? "an External declaration of " + Path + ": defined in another table"
                                       : "in an External declaration";
  case AML_OBJECT_CLASS::DataPackage:
  case AML_OBJECT_CLASS::String:
    return "in " + Noun + " at namespace level in " + ScopeText(Entry->Scope);
  case AML_OBJECT_CLASS::Expression:
    break;
  }
  return "a reference at namespace level in " + ScopeText(Entry->Scope);
}

void DescribeData(const DSDT_TABLE &Table, USBC_DECLARATION &Declaration) {
  const UINT8 *Base = Table.Bytes.data();
  Declaration.OperandSize = -1;
  Declaration.DataInTable = Declaration.DataOffset < Table.Length;
  if (!Declaration.DataInTable) {
    Declaration.Encoding = "none: the table ends right after the name";
    Declaration.CutOff = true;
    return;
  }
  Declaration.DataByte = Base[Declaration.DataOffset];
  Declaration.OperandSize = AmlIntegerOperandSize(Declaration.DataByte);
  Declaration.Updatable = Declaration.OperandSize >= 0;
  Declaration.Encoding = DescribeAmlByte(Declaration.DataByte);
  if (!Declaration.Updatable) {
    Declaration.Encoding += ", not an integer constant the driver updates";
    return;
  }
  Declaration.CutOff = Declaration.DataOffset + 1 + static_cast<UINTN>(Declaration.OperandSize) > Table.Length;
  if (!Declaration.CutOff) {
    const size_t Width = static_cast<size_t>(Declaration.OperandSize);
    Declaration.CurrentValue = Width == 0 ? Declaration.DataByte : ReadLe(Base, Declaration.DataOffset + 1, Width);
  }
}

} // namespace

USBC_DECLARATION DescribeUsbcDeclaration(DSDT_TABLE &Table) {
  USBC_DECLARATION Declaration{};
  UINT8 *Base = Table.Bytes.data();
  const UINT8 *Code = DsdtCode(Table);
  const UINTN Size = DsdtCodeSize(Table);
  AML_NAMESPACE_MAP Map = MapAmlNamespace(Code, Size, ReadLe32(USBC_NAME, 0));
  Declaration.Decoded = Map.Status != EFI_VOLUME_CORRUPTED;
  Declaration.FailOffset = EFI_ACPI_AML_CODE_OFFSET + Map.FailOffset;

  AML_OBJECT_INFO Info;
  Declaration.Found = !EFI_ERROR(FindAmlObject(DsdtCode(Table), Size, USBC_NAME, AML_OBJECT_KIND_NAME, &Info));
  if (Declaration.Found) {
    Declaration.OpcodeOffset = static_cast<UINTN>(Info.OpcodePtr - Base);
    Declaration.NameOffset = static_cast<UINTN>(Info.NamePtr - Base);
    Declaration.DataOffset = static_cast<UINTN>(Info.DataPtr - Base);
    UINTN NameAt = Declaration.NameOffset - EFI_ACPI_AML_CODE_OFFSET;
    AML_NAME_STRING Name = DecodeAmlNameString(Code, Size, NameAt);
    Declaration.Path = FormatAmlPath(ResolveAmlPath(ScopeAt(Map, NameAt), Name));
    Declaration.NameForm = Name.Root ? "\\ root" : Name.Carets == 1 ? "^ parent" : "plain";
    DescribeData(Table, Declaration);
  }

  UINTN Declared = Declaration.Found ? Declaration.DataOffset - AML_NAME_SEG_SIZE : 0;
  for (UINTN Offset = EFI_ACPI_AML_CODE_OFFSET; Offset + AML_NAME_SEG_SIZE <= Table.Length; Offset++) {
    if (std::memcmp(Base + Offset, USBC_NAME, AML_NAME_SEG_SIZE) != 0 || (Declaration.Found && Offset == Declared)) {
      continue;
    }
    Declaration.Elsewhere.push_back(
        {Offset, DescribeOccurrence(Map, Code, Offset - EFI_ACPI_AML_CODE_OFFSET, Declaration.FailOffset)});
  }
  return Declaration;
}
