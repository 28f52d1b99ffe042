// Byte-level search and in-place update of an AML Name declaration.
#include "AmlNameObject.h"

namespace {

/// Fills Word with Name padded by underscores; returns false when Name has no
/// character or more than four. Reads at most five bytes of Name.
BOOLEAN BuildNameSeg(CONST CHAR8 *Name, UINT8 (&Word)[AML_NAME_SEG_SIZE]) {
  UINTN Length = 0;
  while (Length <= AML_NAME_SEG_SIZE && Name[Length] != '\0') {
    Length++;
  }
  if (Length == 0 || Length > AML_NAME_SEG_SIZE) {
    return false;
  }
  for (UINTN Index = 0; Index < AML_NAME_SEG_SIZE; Index++) {
    Word[Index] = Index < Length ? static_cast<UINT8>(Name[Index]) : AML_NAME_PAD_CHAR;
  }
  return true;
}

BOOLEAN MatchesNameSeg(CONST UINT8 *Position, CONST UINT8 (&Word)[AML_NAME_SEG_SIZE]) {
  return Position[0] == Word[0] && Position[1] == Word[1] && Position[2] == Word[2] && Position[3] == Word[3];
}

/// Bytes of operand that follow the data byte, or -1 for an encoding that is not updated.
INTN IntegerOperandSize(UINT8 DataByte) {
  switch (DataByte) {
  case AML_ZERO_OP:
  case AML_ONE_OP:
    return 0;
  case AML_BYTE_PREFIX:
    return 1;
  case AML_WORD_PREFIX:
    return 2;
  case AML_DWORD_PREFIX:
    return 4;
  case AML_QWORD_PREFIX:
    return 8;
  default:
    return -1;
  }
}

} // namespace

EFI_STATUS FindAmlObject(UINT8 *Buffer, UINTN BufferSize, CONST CHAR8 *Name, UINT32 Kind, AML_OBJECT_INFO *Info) {
  if (Kind != AML_OBJECT_KIND_NAME) {
    return EFI_UNSUPPORTED;
  }
  UINT8 Word[AML_NAME_SEG_SIZE];
  if (!BuildNameSeg(Name, Word)) {
    return EFI_INVALID_PARAMETER;
  }

  // Offsets, not pointers, so that nothing is formed past the end of the code.
  UINTN Start = 0;
  while (BufferSize - Start >= AML_NAME_SEG_SIZE) {
    UINTN Match = Start;
    while (Match + AML_NAME_SEG_SIZE <= BufferSize && !MatchesNameSeg(Buffer + Match, Word)) {
      Match++;
    }
    if (Match + AML_NAME_SEG_SIZE > BufferSize) {
      break;
    }

    // A match at the first bytes of the code is judged by the header bytes in front of it.
    UINT8 *NameSeg = Buffer + Match;
    UINT8 *NameStart = NameSeg;
    if (NameSeg[-1] == AML_ROOT_CHAR || NameSeg[-1] == AML_PARENT_PREFIX_CHAR) {
      NameStart = NameSeg - 1;
    }
    if (NameStart[-1] == AML_NAME_OP) {
      Info->OpcodePtr = NameStart - 1;
      Info->NamePtr = NameStart;
      Info->DataPtr = NameSeg + AML_NAME_SEG_SIZE;
      Info->Kind = AML_OBJECT_KIND_NAME;
      Info->Reserved = 0;
      return EFI_SUCCESS;
    }

    // Not a declaration (a reference, or data): go on after the four characters.
    Start = Match + AML_NAME_SEG_SIZE;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SetAmlNameInteger(UINT8 *Buffer, UINTN BufferSize, CONST CHAR8 *Name, UINT64 Value) {
  AML_OBJECT_INFO Info;
  EFI_STATUS Status = FindAmlObject(Buffer, BufferSize, Name, AML_OBJECT_KIND_NAME, &Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN DataOffset = static_cast<UINTN>(Info.DataPtr - Buffer);
  if (DataOffset >= BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 DataByte = *Info.DataPtr;
  INTN OperandSize = IntegerOperandSize(DataByte);
  if (OperandSize < 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize - DataOffset - 1 < static_cast<UINTN>(OperandSize)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  if (OperandSize == 0) {
    // ZeroOp and OneOp carry their value in the opcode itself.
    if (Value > 1) {
      return EFI_INVALID_PARAMETER;
    }
    *Info.DataPtr = static_cast<UINT8>(Value);
    return EFI_SUCCESS;
  }

  // The whole operand is written, little-endian, so a smaller value clears its upper bytes.
  for (INTN Index = 0; Index < OperandSize; Index++) {
    Info.DataPtr[1 + Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
  return EFI_SUCCESS;
}
