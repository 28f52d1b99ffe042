#include "UsbcDeclaration.h"

#include <algorithm>
#include <cstring>

#include "AmlNameObject.h"
#include "AmlOpcodeNames.h"

namespace {

constexpr UINT8 AML_DUAL_NAME_PREFIX = 0x2E;
constexpr UINT8 AML_MULTI_NAME_PREFIX = 0x2F;
constexpr UINT8 AML_EXT_OP_PREFIX = 0x5B;
constexpr UINT8 AML_EXTERNAL_OP = 0x15;
constexpr UINT8 AML_IF_OP = 0xA0; // ElseOp 0xA1 lies between them
constexpr UINT8 AML_WHILE_OP = 0xA2;

/// Table bytes with a guard for looking back past the first byte.
struct TABLE_VIEW {
  const std::vector<UINT8> &Bytes;
  INTN At(INTN Offset) const {
    return Offset >= 0 && static_cast<UINTN>(Offset) < Bytes.size() ? Bytes[static_cast<UINTN>(Offset)] : -1;
  }
};

BOOLEAN IsNameChar(INTN Byte) { return (Byte >= 'A' && Byte <= 'Z') || (Byte >= '0' && Byte <= '9') || Byte == '_'; }

/// A NameSeg: a lead character (A-Z or _) and three name characters, all in the table.
BOOLEAN IsNameSeg(const TABLE_VIEW &View, INTN Offset) {
  for (INTN Index = 0; Index < 4; Index++) {
    INTN Byte = View.At(Offset + Index);
    if (!IsNameChar(Byte) || (Index == 0 && Byte >= '0' && Byte <= '9')) {
      return false;
    }
  }
  return true;
}

std::string SegAt(const TABLE_VIEW &View, INTN Offset) {
  std::string Seg;
  for (INTN Index = 0; Index < 4; Index++) {
    Seg += static_cast<char>(View.At(Offset + Index));
  }
  return Seg;
}

/// Walks back over RootChar or ParentPrefixChars in front of Offset; Prefix receives them.
INTN SkipPrefixBack(const TABLE_VIEW &View, INTN Offset, std::string &Prefix) {
  if (View.At(Offset - 1) == AML_ROOT_CHAR) {
    Prefix = "\\";
    return Offset - 1;
  }
  while (View.At(Offset - 1) == AML_PARENT_PREFIX_CHAR) {
    Prefix += "^";
    Offset--;
  }
  return Offset;
}

/// What stands in front of a name that starts at Start (its prefix included).
std::string DescribeContext(const TABLE_VIEW &View, INTN Start) {
  INTN Before = View.At(Start - 1);
  if (Before < 0) {
    return "at the start of the table";
  }
  if (View.At(Start - 2) == AML_EXT_OP_PREFIX && Before != AML_EXT_OP_PREFIX) {
    return "after " + DescribeAmlExtOp(static_cast<UINT8>(Before));
  }
  return "after " + DescribeAmlByte(static_cast<UINT8>(Before));
}

/// An object opcode with a PkgLength of one to four bytes in front of Start.
BOOLEAN FindPkgLengthObject(const TABLE_VIEW &View, INTN Start, std::string &Object) {
  for (INTN Bytes = 1; Bytes <= 4; Bytes++) {
    INTN Lead = View.At(Start - Bytes);
    if (Lead < 0 || (Lead >> 6) + 1 != Bytes || (Bytes > 1 && (Lead & 0x30) != 0)) {
      continue;
    }
    INTN Op = View.At(Start - Bytes - 1);
    if (Op < 0) {
      continue;
    }
    if (View.At(Start - Bytes - 2) == AML_EXT_OP_PREFIX && AmlExtOpTakesPkgLength(static_cast<UINT8>(Op))) {
      Object = DescribeAmlExtOp(static_cast<UINT8>(Op));
      return true;
    }
    if (AmlOpTakesPkgLength(static_cast<UINT8>(Op))) {
      Object = DescribeAmlByte(static_cast<UINT8>(Op));
      return true;
    }
  }
  return false;
}

/// The occurrence is one segment of a dual or multi-segment path: its
/// NamePath text, its first byte, and whether USBC is its last segment.
BOOLEAN FindEnclosingPath(const TABLE_VIEW &View, INTN Seg, std::string &Path, INTN &PathStart, BOOLEAN &Last) {
  INTN Count = 0;
  INTN Index = 0;
  INTN First = 0;
  if (View.At(Seg - 5) == AML_DUAL_NAME_PREFIX && IsNameSeg(View, Seg - 4)) {
    PathStart = Seg - 5;
    First = Seg - 4;
    Count = 2;
    Index = 1;
  } else if (View.At(Seg - 1) == AML_DUAL_NAME_PREFIX && IsNameSeg(View, Seg + 4)) {
    PathStart = Seg - 1;
    First = Seg;
    Count = 2;
    Index = 0;
  } else {
    for (Index = 0; Index < 255 && Count == 0; Index++) {
      INTN Prefix = Seg - 4 * Index - 2;
      if (Prefix < 0) {
        break;
      }
      if (View.At(Prefix) == AML_MULTI_NAME_PREFIX && View.At(Prefix + 1) > Index) {
        BOOLEAN Segments = true;
        for (INTN Other = 0; Other < View.At(Prefix + 1); Other++) {
          Segments = Segments && IsNameSeg(View, Prefix + 2 + 4 * Other);
        }
        if (Segments) {
          PathStart = Prefix;
          First = Prefix + 2;
          Count = View.At(Prefix + 1);
          break;
        }
      }
    }
    if (Count == 0) {
      return false;
    }
  }
  Path.clear();
  for (INTN Other = 0; Other < Count; Other++) {
    if (Other > 0) {
      Path += ".";
    }
    Path += SegAt(View, First + 4 * Other);
  }
  Last = Index == Count - 1;
  return true;
}

USBC_MISS ClassifyMiss(const TABLE_VIEW &View, UINTN Offset) {
  INTN Seg = static_cast<INTN>(Offset);
  USBC_MISS Miss{Offset, 2, ""};
  std::string Prefix;
  std::string Path;
  INTN PathStart = 0;
  BOOLEAN Last = false;

  if (FindEnclosingPath(View, Seg, Path, PathStart, Last)) {
    INTN Start = SkipPrefixBack(View, PathStart, Prefix);
    std::string Segments = std::to_string(std::count(Path.begin(), Path.end(), '.') + 1);
    if (View.At(Start - 1) == AML_NAME_OP && Last) {
      Miss.Rank = 0;
      Miss.Text = "declared through the " + Segments + "-segment path " + Prefix + Path +
                  " (the driver accepts only USBC, \\USBC or ^USBC after NameOp)";
    } else if (View.At(Start - 1) == AML_NAME_OP) {
      Miss.Text = "the path " + Prefix + Path + " declares another object inside a scope USBC";
    } else {
      Miss.Text = "referenced through the path " + Prefix + Path + ", " + DescribeContext(View, Start);
    }
    return Miss;
  }

  INTN Start = SkipPrefixBack(View, Seg, Prefix);
  if (Prefix.size() >= 2 && View.At(Start - 1) == AML_NAME_OP) {
    Miss.Rank = 0;
    Miss.Text = "declared as " + Prefix + "USBC, with " + std::to_string(Prefix.size()) +
                " ParentPrefixChars (the driver accepts at most one)";
    return Miss;
  }
  std::string Object;
  if (View.At(Start - 1) == AML_EXTERNAL_OP) {
    Miss.Rank = 1;
    Miss.Text = "declared External (ExternalOp 0x15): defined in another table, not in this DSDT";
  } else if (View.At(Start - 2) == AML_EXT_OP_PREFIX &&
             (View.At(Start - 1) == 0x80 || View.At(Start - 1) == 0x01 || View.At(Start - 1) == 0x02)) {
    Miss.Rank = 1;
    Miss.Text =
        "declared as an object of " + DescribeAmlExtOp(static_cast<UINT8>(View.At(Start - 1))) + ", not a Name object";
  } else if (FindPkgLengthObject(View, Start, Object)) {
    BOOLEAN Declares =
        Object.rfind("ScopeOp", 0) == 0 || Object.rfind("MethodOp", 0) == 0 || Object.find("0x5B") != std::string::npos;
    Miss.Rank = Declares ? 1 : 2;
    Miss.Text = Declares ? "declared as an object of " + Object + ", not a Name object"
                         : "referenced as the first operand of " + Object;
  } else {
    Miss.Text = "referenced (or data), not declared: " + Prefix + "USBC " + DescribeContext(View, Start);
  }
  return Miss;
}

/// Non-empty when the 0x08 at Offset follows an opcode whose PkgLength can be
/// followed by a name: an If, Else or While whose predicate or first term is
/// the name, or a Device-like object named so. The package length 8 then reads
/// as a NameOp. Scope, Method, Buffer and Package opcodes are left out: their
/// bytes are common integer data, and the warning would be mostly wrong.
std::string PkgLengthCaution(const TABLE_VIEW &View, UINTN Offset) {
  INTN Before = View.At(static_cast<INTN>(Offset) - 1);
  if (Before < 0) {
    return "";
  }
  UINT8 Op = static_cast<UINT8>(Before);
  if (View.At(static_cast<INTN>(Offset) - 2) == AML_EXT_OP_PREFIX && AmlExtOpTakesPkgLength(Op)) {
    return "the 0x08 follows " + DescribeAmlExtOp(Op) + " and may be its package length, not a NameOp";
  }
  if (Op >= AML_IF_OP && Op <= AML_WHILE_OP) {
    return "the 0x08 follows " + DescribeAmlByte(Op) + " and may be its package length, not a NameOp";
  }
  return "";
}

std::string DescribeEncoding(UINT8 DataByte, INTN &OperandSize) {
  switch (DataByte) {
  case AML_ZERO_OP:
  case AML_ONE_OP:
    OperandSize = 0;
    break;
  case AML_BYTE_PREFIX:
    OperandSize = 1;
    break;
  case AML_WORD_PREFIX:
    OperandSize = 2;
    break;
  case AML_DWORD_PREFIX:
    OperandSize = 4;
    break;
  case AML_QWORD_PREFIX:
    OperandSize = 8;
    break;
  default:
    OperandSize = -1;
    return DescribeAmlByte(DataByte) + ", not an integer constant the driver updates";
  }
  return DescribeAmlByte(DataByte);
}

/// Occurrences of the name from Start on, stepping as the driver's search does.
std::vector<UINTN> Occurrences(const DSDT_TABLE &Table, UINTN Start, UINTN End) {
  std::vector<UINTN> Found;
  for (UINTN Offset = Start; Offset + AML_NAME_SEG_SIZE <= End;) {
    if (std::memcmp(&Table.Bytes[Offset], USBC_NAME, AML_NAME_SEG_SIZE) == 0) {
      Found.push_back(Offset);
      Offset += AML_NAME_SEG_SIZE;
    } else {
      Offset++;
    }
  }
  return Found;
}

} // namespace

USBC_DECLARATION DescribeUsbcDeclaration(DSDT_TABLE &Table) {
  USBC_DECLARATION Declaration{};
  UINT8 *Base = Table.Bytes.data();
  TABLE_VIEW View{Table.Bytes};
  AML_OBJECT_INFO Info;
  Declaration.Found =
      !EFI_ERROR(FindAmlObject(DsdtCode(Table), DsdtCodeSize(Table), USBC_NAME, AML_OBJECT_KIND_NAME, &Info));

  UINTN ScanEnd = Table.Length;
  if (Declaration.Found) {
    Declaration.OpcodeOffset = static_cast<UINTN>(Info.OpcodePtr - Base);
    Declaration.NameOffset = static_cast<UINTN>(Info.NamePtr - Base);
    Declaration.DataOffset = static_cast<UINTN>(Info.DataPtr - Base);
    ScanEnd = Declaration.DataOffset - AML_NAME_SEG_SIZE;
  }
  for (UINTN Offset : Occurrences(Table, EFI_ACPI_AML_CODE_OFFSET, ScanEnd)) {
    Declaration.PassedOver.push_back(ClassifyMiss(View, Offset));
  }
  if (!Declaration.Found) {
    return Declaration;
  }

  UINT8 NameByte = Base[Declaration.NameOffset];
  Declaration.NameForm = NameByte == AML_ROOT_CHAR            ? "\\ root"
                         : NameByte == AML_PARENT_PREFIX_CHAR ? "^ parent"
                                                              : "plain";
  Declaration.Caution = PkgLengthCaution(View, Declaration.OpcodeOffset);

  Declaration.OperandSize = -1;
  Declaration.DataInTable = Declaration.DataOffset < Table.Length;
  if (!Declaration.DataInTable) {
    Declaration.Encoding = "none: the table ends right after the name";
    Declaration.CutOff = true;
  } else {
    Declaration.DataByte = Base[Declaration.DataOffset];
    Declaration.Encoding = DescribeEncoding(Declaration.DataByte, Declaration.OperandSize);
    Declaration.Updatable = Declaration.OperandSize >= 0;
    if (Declaration.Updatable) {
      Declaration.CutOff = Declaration.DataOffset + 1 + static_cast<UINTN>(Declaration.OperandSize) > Table.Length;
      if (!Declaration.CutOff && Declaration.OperandSize == 0) {
        Declaration.CurrentValue = Declaration.DataByte;
      }
      for (INTN Index = 0; !Declaration.CutOff && Index < Declaration.OperandSize; Index++) {
        Declaration.CurrentValue |= static_cast<UINT64>(Base[Declaration.DataOffset + 1 + Index]) << (8 * Index);
      }
    }
  }

  // The search stops at the first declaration; say so when another one follows.
  if (Declaration.DataOffset < Table.Length) {
    AML_OBJECT_INFO Later;
    if (!EFI_ERROR(FindAmlObject(Base + Declaration.DataOffset, Table.Length - Declaration.DataOffset, USBC_NAME,
                                 AML_OBJECT_KIND_NAME, &Later))) {
      Declaration.LaterDeclaration = true;
      Declaration.LaterOffset = static_cast<UINTN>(Later.OpcodePtr - Base);
      Declaration.LaterCaution = PkgLengthCaution(View, Declaration.LaterOffset);
    }
  }
  return Declaration;
}

const USBC_MISS *NearestMiss(const USBC_DECLARATION &Declaration) {
  const USBC_MISS *Nearest = nullptr;
  for (const USBC_MISS &Miss : Declaration.PassedOver) {
    if (Nearest == nullptr || Miss.Rank < Nearest->Rank) {
      Nearest = &Miss;
    }
  }
  return Nearest;
}
