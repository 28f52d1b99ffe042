// A second, deliberately plain model of the Name declaration search and the
// integer update, written from the AML encoding rather than from the module
// code. The fuzzers compare the module against it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Uefi/Base.h"

namespace amlref {

/// What the search finds: the offset of the matched name segment in the code
/// (it may be 0, with the NameOp or prefix judged in the two bytes in front).
struct Match {
  bool Found = false;
  ptrdiff_t NameSeg = 0;  // offset of the four characters in the code
  ptrdiff_t NameStart = 0; // NameSeg, or NameSeg - 1 with a prefix character
};

/// Code with the two bytes that precede it; Byte(-1) and Byte(-2) read them.
struct CodeView {
  const uint8_t *Before; // two bytes
  const uint8_t *Code;
  size_t Size;
  uint8_t Byte(ptrdiff_t Offset) const { return Offset < 0 ? Before[2 + Offset] : Code[Offset]; }
};

/// The four bytes sought for Name, or false for an empty name or one longer than four.
inline bool NameSegFor(const char *Name, uint8_t (&Seg)[4]) {
  size_t Length = 0;
  while (Length < 5 && Name[Length] != '\0') {
    Length++;
  }
  if (Length < 1 || Length > 4) {
    return false;
  }
  std::memset(Seg, '_', 4);
  std::memcpy(Seg, Name, Length);
  return true;
}

/// Every position is looked at in order; a rejected match hides the three
/// positions inside it.
inline Match Find(const CodeView &View, const uint8_t (&Seg)[4]) {
  Match Result;
  size_t Resume = 0;
  for (size_t Position = 0; Position + 4 <= View.Size; Position++) {
    if (Position < Resume || std::memcmp(View.Code + Position, Seg, 4) != 0) {
      continue;
    }
    ptrdiff_t P = static_cast<ptrdiff_t>(Position);
    uint8_t Prior = View.Byte(P - 1);
    ptrdiff_t Start = (Prior == 0x5C || Prior == 0x5E) ? P - 1 : P;
    if (View.Byte(Start - 1) == 0x08) {
      Result.Found = true;
      Result.NameSeg = P;
      Result.NameStart = Start;
      return Result;
    }
    Resume = Position + 4;
  }
  return Result;
}

/// The update's outcome: its status and, on success, the bytes it writes.
struct Update {
  EFI_STATUS Status = EFI_NOT_FOUND;
  size_t WriteOffset = 0;           // where the written bytes start in the code
  std::vector<uint8_t> Written;     // the integer as the encoding stores it
};

inline Update PlanUpdate(const CodeView &View, const char *Name, uint64_t Value) {
  Update Plan;
  uint8_t Seg[4];
  if (!NameSegFor(Name, Seg)) {
    Plan.Status = EFI_INVALID_PARAMETER;
    return Plan;
  }
  Match Found = Find(View, Seg);
  if (!Found.Found) {
    Plan.Status = EFI_NOT_FOUND;
    return Plan;
  }
  size_t Data = static_cast<size_t>(Found.NameSeg) + 4;
  if (Data >= View.Size) {
    Plan.Status = EFI_BAD_BUFFER_SIZE;
    return Plan;
  }
  size_t Width;
  switch (View.Code[Data]) {
  case 0x00:
  case 0x01:
    Width = 0;
    break;
  case 0x0A:
    Width = 1;
    break;
  case 0x0B:
    Width = 2;
    break;
  case 0x0C:
    Width = 4;
    break;
  case 0x0E:
    Width = 8;
    break;
  default:
    Plan.Status = EFI_INVALID_PARAMETER;
    return Plan;
  }
  if (Data + 1 + Width > View.Size) {
    Plan.Status = EFI_BAD_BUFFER_SIZE;
    return Plan;
  }
  if (Width == 0) {
    if (Value > 1) {
      Plan.Status = EFI_INVALID_PARAMETER;
      return Plan;
    }
    Plan.WriteOffset = Data;
    Plan.Written.push_back(static_cast<uint8_t>(Value));
  } else {
    Plan.WriteOffset = Data + 1;
    for (size_t Index = 0; Index < Width; Index++) {
      Plan.Written.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
    }
  }
  Plan.Status = EFI_SUCCESS;
  return Plan;
}

} // namespace amlref
