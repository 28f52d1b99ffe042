// The input of FuzzAmlNameObject, shared with the seed writer:
//   [0]      control: bits 1:0 name length - 1; bit 2 a name of 0 (bit 0 clear)
//            or 5 (bit 0 set) characters instead; bit 3 Value reduced to its
//            bit 0, the range a ZeroOp/OneOp constant takes; bit 4 the update
//            run a second time without SumChange
//   [1..4]   name characters (a NUL among them ends the name early)
//   [5..12]  Value, little-endian
//   [13..14] the two bytes in front of the code (the end of a table header)
//   [15..]   the AML code
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t AML_NAME_INPUT_HEADER = 15;
inline constexpr uint8_t AML_NAME_INPUT_BAD_NAME = 0x04;
inline constexpr uint8_t AML_NAME_INPUT_BIT_VALUE = 0x08;
inline constexpr uint8_t AML_NAME_INPUT_NO_SUM = 0x10;

struct AmlNameInput {
  uint8_t Control = 0;
  std::string Name;
  uint64_t Value = 0;
  uint8_t Before[2] = {0, 0};
  std::vector<uint8_t> Code;
};

inline AmlNameInput ParseAmlNameInput(const uint8_t *Data, size_t Size) {
  AmlNameInput Input;
  uint8_t Head[AML_NAME_INPUT_HEADER] = {};
  for (size_t Index = 0; Index < AML_NAME_INPUT_HEADER && Index < Size; Index++) {
    Head[Index] = Data[Index];
  }
  Input.Control = Head[0];
  size_t Length = (Head[0] & 3) + 1;
  if ((Head[0] & AML_NAME_INPUT_BAD_NAME) != 0) {
    Length = (Head[0] & 1) != 0 ? 5 : 0;
  }
  for (size_t Index = 0; Index < Length; Index++) {
    char Character = static_cast<char>(Index < 4 ? Head[1 + Index] : 'X');
    if (Character == '\0') {
      break;
    }
    Input.Name.push_back(Character);
  }
  for (size_t Index = 0; Index < 8; Index++) {
    Input.Value |= static_cast<uint64_t>(Head[5 + Index]) << (8 * Index);
  }
  if ((Head[0] & AML_NAME_INPUT_BIT_VALUE) != 0) {
    Input.Value &= 1;
  }
  Input.Before[0] = Head[13];
  Input.Before[1] = Head[14];
  if (Size > AML_NAME_INPUT_HEADER) {
    Input.Code.assign(Data + AML_NAME_INPUT_HEADER, Data + Size);
  }
  return Input;
}

/// The input that makes ParseAmlNameInput give Name (1 to 4 characters), Value,
/// the two header bytes and Code; Flags adds AML_NAME_INPUT_NO_SUM or AML_NAME_INPUT_BIT_VALUE.
inline std::vector<uint8_t> MakeAmlNameInput(const std::string &Name, uint64_t Value, const uint8_t (&Before)[2],
                                             const std::vector<uint8_t> &Code, uint8_t Flags = 0) {
  std::vector<uint8_t> Bytes(AML_NAME_INPUT_HEADER, 0);
  Bytes[0] = static_cast<uint8_t>(((Name.size() - 1) & 3) | Flags);
  for (size_t Index = 0; Index < Name.size() && Index < 4; Index++) {
    Bytes[1 + Index] = static_cast<uint8_t>(Name[Index]);
  }
  for (size_t Index = 0; Index < 8; Index++) {
    Bytes[5 + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
  Bytes[13] = Before[0];
  Bytes[14] = Before[1];
  Bytes.insert(Bytes.end(), Code.begin(), Code.end());
  return Bytes;
}
