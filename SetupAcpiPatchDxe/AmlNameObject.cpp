// Search of a Name declaration by a namespace walk, and its in-place update.
#include "AmlNameObject.h"

#include "AmlEncoding.h"
#include "AmlWalk.h"

/// The namespace of the table being searched: zero-filled image data, so the
/// search needs no allocation and the stack stays small.
AML_NAMESPACE mAmlNamespace;

namespace {

/// The name segment that Name stands for, padded with underscores as AML pads
/// short segments; false when Name has no character or more than four. Reads
/// at most five bytes of Name.
BOOLEAN BuildNameSeg(CONST CHAR8 *Name, UINT32 &Seg) {
  UINTN Length = 0;
  while (Length <= AML_NAME_SEG_SIZE && Name[Length] != '\0') {
    Length++;
  }
  if (Length == 0 || Length > AML_NAME_SEG_SIZE) {
    return false;
  }
  Seg = 0;
  for (UINTN Index = 0; Index < AML_NAME_SEG_SIZE; Index++) {
    UINT8 Char = Index < Length ? static_cast<UINT8>(Name[Index]) : AML_NAME_PAD_CHAR;
    Seg |= static_cast<UINT32>(Char) << (8 * Index);
  }
  return true;
}

} // namespace

EFI_STATUS FindAmlObject(UINT8 *Buffer, UINTN BufferSize, CONST CHAR8 *Name, UINT32 Kind, AML_OBJECT_INFO *Info) {
  if (Kind != AML_OBJECT_KIND_NAME) {
    return EFI_UNSUPPORTED;
  }
  AML_WALK Walk;
  if (!BuildNameSeg(Name, Walk.NameSeg)) {
    return EFI_INVALID_PARAMETER;
  }
  Walk.Code = Buffer;
  Walk.Size = BufferSize;
  Walk.Namespace = &mAmlNamespace;
  Walk.Visit = nullptr;
  Walk.VisitContext = nullptr;
  Walk.EnterBlocks = false;

  EFI_STATUS Status = WalkAmlNamespace(&Walk);
  if (Status == EFI_VOLUME_CORRUPTED || Status == EFI_OUT_OF_RESOURCES || Status == EFI_UNSUPPORTED) {
    return Status;
  }
  // EFI_BAD_BUFFER_SIZE: found, with its data object cut off by the end of the code.
  if (!Walk.Declaration.Found) {
    return EFI_NOT_FOUND;
  }
  Info->OpcodePtr = Buffer + Walk.Declaration.OpcodeOffset;
  Info->NamePtr = Buffer + Walk.Declaration.NameOffset;
  Info->DataPtr = Buffer + Walk.Declaration.DataOffset;
  Info->Kind = AML_OBJECT_KIND_NAME;
  Info->Reserved = 0;
  return EFI_SUCCESS;
}

EFI_STATUS SetAmlNameInteger(UINT8 *Buffer, UINTN BufferSize, CONST CHAR8 *Name, UINT64 Value, UINT8 *SumChange) {
  AML_OBJECT_INFO Info;
  EFI_STATUS Status = FindAmlObject(Buffer, BufferSize, Name, AML_OBJECT_KIND_NAME, &Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (!AmlDataFits(Buffer, static_cast<UINTN>(Info.DataPtr - Buffer), BufferSize)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  INTN OperandSize = AmlIntegerOperandSize(*Info.DataPtr);
  if (OperandSize < 0) {
    return EFI_INVALID_PARAMETER;
  }

  // ZeroOp and OneOp carry their value in the opcode itself.
  if (OperandSize == 0 && Value > 1) {
    return EFI_INVALID_PARAMETER;
  }

  // The whole operand is written, little-endian, so a smaller value clears its upper bytes.
  UINT8 *Integer = OperandSize == 0 ? Info.DataPtr : Info.DataPtr + 1;
  UINTN Width = OperandSize == 0 ? 1 : static_cast<UINTN>(OperandSize);
  UINT8 Change = 0;
  for (UINTN Index = 0; Index < Width; Index++) {
    UINT8 Byte = static_cast<UINT8>(Value >> (8 * Index));
    Change = static_cast<UINT8>(Change + Byte - Integer[Index]);
    Integer[Index] = Byte;
  }
  if (SumChange != nullptr) {
    *SumChange = Change;
  }
  return EFI_SUCCESS;
}
