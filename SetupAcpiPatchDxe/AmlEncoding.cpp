// Readers of NameStrings and literal integers.
#include "AmlEncoding.h"

BOOLEAN AmlTakePrefixedNameString(CONST UINT8 *Code, UINT32 Pos, UINT32 End, OUT AML_NAME_PATH &Path) {
  Path.Root = false;
  Path.Carets = 0;
  if (Code[Pos] == AML_ROOT_CHAR) {
    Path.Root = true;
    Pos++;
  } else {
    while (Pos < End && Code[Pos] == AML_PARENT_PREFIX_CHAR) {
      Path.Carets++;
      Pos++;
    }
  }
  if (Pos >= End) {
    return false;
  }
  UINT32 Count = 1;
  if (Code[Pos] == AML_DUAL_NAME_PREFIX) {
    Count = 2;
    Pos++;
  } else if (Code[Pos] == AML_MULTI_NAME_PREFIX) {
    if (End - Pos < 2) {
      return false;
    }
    Count = Code[Pos + 1]; // none: the loader reads the scope the path starts from, as for NullName
    Pos += 2;
  } else if (Code[Pos] == AML_NULL_NAME) {
    Count = 0;
    Pos++;
  }
  if ((End - Pos) / AML_NAME_SEG_SIZE < Count) {
    return false;
  }
  Path.Segs = Pos;
  for (UINT32 Seg = 0; Seg < Count; Seg++, Pos += AML_NAME_SEG_SIZE) {
    if (!AmlIsNameSeg(Code + Pos)) {
      return false;
    }
  }
  Path.Count = Count;
  Path.Next = Pos;
  return true;
}

UINT32 AmlTakeLiteral(CONST UINT8 *Code, UINT32 Pos, UINT32 End, OUT UINT64 &Value) {
  if (Code[Pos] == AML_ONES_OP) {
    Value = ~static_cast<UINT64>(0);
    return Pos + 1;
  }
  UINT32 DataEnd = AmlIntegerEnd(Code, Pos, End);
  Value = Code[Pos] == AML_ONE_OP ? 1 : 0;
  for (UINT32 Byte = DataEnd - 1; DataEnd != 0 && Byte > Pos; Byte--) {
    Value = Value << 8 | Code[Byte];
  }
  return DataEnd;
}

BOOLEAN AmlHoldsNameOf(CONST UINT8 *Code, UINT32 Start, UINT32 End, UINT32 Seg) {
  // Package data is mostly bytes other than the name's first character: eight bytes at a time pass over
  // those (a word holds the character exactly when Word ^ Lead holds a zero byte).
  typedef UINT64 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT64;
  constexpr UINT64 LOW_BITS = 0x0101010101010101ULL;
  constexpr UINT64 HIGH_BITS = 0x8080808080808080ULL;
  UINT64 Lead = LOW_BITS * static_cast<UINT8>(Seg);
  for (UINT32 Pos = Start + 1; Pos + AML_NAME_SEG_SIZE <= End; Pos++) {
    if (End - Pos >= sizeof(UINT64)) {
      UINT64 Word = *reinterpret_cast<CONST UNALIGNED_UINT64 *>(Code + Pos) ^ Lead;
      if (((Word - LOW_BITS) & ~Word & HIGH_BITS) == 0) {
        Pos += sizeof(UINT64) - 1;
        continue;
      }
    }
    if (AmlReadSeg(Code + Pos) != Seg) {
      continue;
    }
    UINT8 Before = Code[Pos - 1];
    if (Before == AML_NAME_OP ||
        (Pos - Start >= 2 && (Before == AML_ROOT_CHAR || Before == AML_PARENT_PREFIX_CHAR) &&
         Code[Pos - 2] == AML_NAME_OP)) {
      return true;
    }
  }
  return false;
}
