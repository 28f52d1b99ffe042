// The readers of AML's encodings (ACPI 6.5, section 20.2): name segments,
// NameStrings, package lengths and integer data. Each encoding has this one
// reader; the walk and the update both use them.
#pragma once

#include "AmlGrammar.h"

/// Four name characters as one little-endian word; AML does not align them.
typedef UINT32 __attribute__((aligned(1), may_alias)) AML_UNALIGNED_UINT32;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
inline UINT32 AmlReadSeg(CONST UINT8 *Bytes) { return *reinterpret_cast<CONST AML_UNALIGNED_UINT32 *>(Bytes); }

/// A name segment: a lead character (A-Z, _) and three name characters (A-Z, 0-9, _).
inline __attribute__((always_inline)) BOOLEAN AmlIsNameSeg(CONST UINT8 *Bytes) {
  CONST UINT8 *Chars = AML_GRAMMAR_TABLES.ByteInfo;
  return ((Chars[Bytes[0]] >> 1) & Chars[Bytes[1]] & Chars[Bytes[2]] & Chars[Bytes[3]] & AML_CHAR_NAME) != 0;
}
static_assert(AML_CHAR_LEAD == AML_CHAR_NAME << 1);

/// A decoded NameString. Offsets are 32-bit because an ACPI table's Length is.
struct AML_NAME_PATH {
  UINT32 Next;   ///< offset just past the name
  UINT32 Segs;   ///< offset of its first name segment
  UINT32 Count;  ///< name segments; 0 for NullName or a MultiNamePath of none: the scope the path starts from
  UINT32 Carets; ///< ParentPrefixChars in front
  BOOLEAN Root;  ///< RootChar in front
};

/// Segment Index of Path.
inline UINT32 AmlPathSeg(CONST UINT8 *Code, CONST AML_NAME_PATH &Path, UINT32 Index) {
  return AmlReadSeg(Code + Path.Segs + Index * AML_NAME_SEG_SIZE);
}

/// A single segment with no prefix: the one name that is searched for toward the root.
inline __attribute__((always_inline)) BOOLEAN AmlPathIsSearched(CONST AML_NAME_PATH &Path) { return Path.Count == 1 && Path.Carets == 0 && !Path.Root; }

/// A name of one segment behind at most one RootChar or ParentPrefixChar.
inline BOOLEAN AmlPathIsSimple(CONST AML_NAME_PATH &Path) {
  return Path.Count == 1 && Path.Carets + (Path.Root ? 1 : 0) <= 1;
}

/// AmlTakeNameString for a NameString that is not a plain name segment.
BOOLEAN AmlTakePrefixedNameString(CONST UINT8 *Code, UINT32 Pos, UINT32 End, OUT AML_NAME_PATH &Path);

/**
  Reads the NameString at Code[Pos], Pos < End: prefixes, dual and
  multi-segment paths, NullName; every segment made of name characters.
  FALSE when it does not fit before End or holds a character no name holds.
  Inline for the plain name segment that nearly every object has.
**/
inline __attribute__((always_inline)) BOOLEAN AmlTakeNameString(CONST UINT8 *Code, UINT32 Pos, UINT32 End,
                                                                OUT AML_NAME_PATH &Path) {
  if (End - Pos >= AML_NAME_SEG_SIZE && AmlIsNameSeg(Code + Pos)) {
    Path = {Pos + static_cast<UINT32>(AML_NAME_SEG_SIZE), Pos, 1, 0, false};
    return true;
  }
  return AmlTakePrefixedNameString(Code, Pos, End, Path);
}

/// Opens a package at Pos, inside Limit: returns where it ends and moves Pos
/// past the PkgLength; 0 when it does not fit. Bits 5:4 of a lead byte with
/// follow bytes are reserved, and ignored as the loader ignores them.
inline __attribute__((always_inline)) UINT32 AmlOpenPackage(CONST UINT8 *Code, UINT32 &Pos, UINT32 Limit) {
  UINT32 Start = Pos;
  if (Start >= Limit) {
    return 0;
  }
  UINT32 Lead = Code[Start];
  UINT32 Follow = Lead >> 6;
  UINT32 Room = Limit - Start;
  UINT32 Length = Lead;
  if (Follow != 0) {
    if (Room <= Follow) {
      return 0;
    }
    Length = (Lead & 0x0F) | static_cast<UINT32>(Code[Start + 1]) << 4;
    if (Follow > 1) {
      Length |= static_cast<UINT32>(Code[Start + 2]) << 12;
      if (Follow > 2) {
        Length |= static_cast<UINT32>(Code[Start + 3]) << 20;
      }
    }
  }
  if (Length <= Follow || Length > Room) {
    return 0;
  }
  Pos = Start + Follow + 1;
  return Start + Length;
}

/// Where the integer data at Code[Pos] ends, Pos < End; 0 when Code[Pos] is
/// no integer encoding the update writes, or the data runs past End.
inline __attribute__((always_inline)) UINT32 AmlIntegerEnd(CONST UINT8 *Code, UINT32 Pos, UINT32 End) {
  INTN Size = AmlIntegerOperandSize(Code[Pos]);
  if (Size < 0 || End - Pos - 1 < static_cast<UINT32>(Size)) {
    return 0;
  }
  return Pos + 1 + static_cast<UINT32>(Size);
}

/// Whether a declaration's data object at Code[Pos] fits before End: its first
/// byte is there, and an integer encoding's operand is whole. Data that holds
/// no integer fits: the update refuses it by its encoding.
inline BOOLEAN AmlDataFits(CONST UINT8 *Code, UINTN Pos, UINTN End) {
  INTN Size = Pos < End ? AmlIntegerOperandSize(Code[Pos]) : 0;
  return Pos < End && (Size <= 0 || End - Pos - 1 >= static_cast<UINTN>(Size));
}

/// Whether Code[Start] up to Code[End - 1] holds the bytes of a Name
/// declaration of Seg, plain or behind one RootChar or ParentPrefixChar.
BOOLEAN AmlHoldsNameOf(CONST UINT8 *Code, UINT32 Start, UINT32 End, UINT32 Seg);

/// The literal integer at Code[Pos], Pos < End (ZeroOp, OneOp, OnesOp or a
/// prefixed constant): where it ends, and its Value; 0 when there is none.
UINT32 AmlTakeLiteral(CONST UINT8 *Code, UINT32 Pos, UINT32 End, OUT UINT64 &Value);
