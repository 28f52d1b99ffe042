// The input of FuzzReadyToBoot, shared with the seed writer. Little-endian;
// missing bytes read as zero.
//   [0]     flags (READY_TO_BOOT_*)
//   [1..2]  size of the stored Setup variable, modulo 2048
//   [3]     its option byte (offset 1439, when the variable reaches it)
//   [4]     GetVariable error, when forced (index into a list of errors)
//   [5]     index at which GetAcpiTable fails (0xFF: none; else modulo count + 2)
//   [6]     its status: an error from a list, or a warning code with the table
//   [7]     installed tables, modulo 9;  [8] tables owned elsewhere, modulo 4
//   then per table, installed ones first:
//     kind (modulo 4: FACP, DSDT, SSDT, the raw signature), raw signature (4),
//     version mask (4), length (2; 0 = 8 + content, else clamped to 8..65536),
//     DSDT selector (1), X_DSDT selector (1), content size (2), content:
//     the table's bytes from offset 8 on (after Signature and Length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LittleEndian.h"

inline constexpr uint8_t READY_TO_BOOT_NO_ACPI_SDT = 0x01;      // no EFI_ACPI_SDT_PROTOCOL installed
inline constexpr uint8_t READY_TO_BOOT_NO_EVENT = 0x02;         // CreateEventEx fails for the driver
inline constexpr uint8_t READY_TO_BOOT_VARIABLE_ERROR = 0x04;   // GetVariable answers an error
inline constexpr uint8_t READY_TO_BOOT_NO_VARIABLE = 0x08;      // no Setup variable stored
inline constexpr uint8_t READY_TO_BOOT_OBSERVER = 0x10;         // a TPL_CALLBACK notify function in the group
inline constexpr uint8_t READY_TO_BOOT_OBSERVER_FIRST = 0x20;   // ... created before the driver's entry runs
inline constexpr uint8_t READY_TO_BOOT_TABLE_WARNING = 0x40;    // byte [6] is a warning, not an error
inline constexpr uint8_t READY_TO_BOOT_OTHER_GUID = 0x80;       // "Setup" stored under another vendor GUID

inline constexpr size_t READY_TO_BOOT_MAX_INSTALLED = 8;
inline constexpr size_t READY_TO_BOOT_MAX_ELSEWHERE = 3;
inline constexpr size_t READY_TO_BOOT_MAX_TABLE = 65536; // real DSDTs of up to 64 KiB

enum : uint8_t { TABLE_KIND_FACP, TABLE_KIND_DSDT, TABLE_KIND_SSDT, TABLE_KIND_RAW };

struct TableInput {
  uint8_t Kind = 0;
  uint32_t RawSignature = 0;
  uint32_t Version = 0;
  uint16_t Length = 0;
  uint8_t DsdtSelector = 0;
  uint8_t XDsdtSelector = 0;
  std::vector<uint8_t> Content;
};

struct ReadyToBootInput {
  uint8_t Flags = 0;
  uint16_t VariableSize = 0;
  uint8_t OptionByte = 0;
  uint8_t VariableError = 0;
  uint8_t FailIndex = 0xFF;
  uint8_t FailStatus = 0;
  std::vector<TableInput> Installed;
  std::vector<TableInput> Elsewhere; // reachable only through the FADT's fields
};

class InputReader {
public:
  InputReader(const uint8_t *Data, size_t Size) : mData(Data), mSize(Size) {}
  uint8_t U8() { return mOffset < mSize ? mData[mOffset++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  std::vector<uint8_t> Bytes(size_t Count) {
    size_t Take = Count < mSize - mOffset ? Count : mSize - mOffset;
    std::vector<uint8_t> Out(mData + mOffset, mData + mOffset + Take);
    mOffset += Take;
    return Out;
  }

private:
  /// Width bytes, missing ones as zero, as a little-endian number.
  uint64_t Le(size_t Width) {
    uint8_t Field[8] = {};
    for (size_t Index = 0; Index < Width; Index++) {
      Field[Index] = U8();
    }
    return ReadLe(Field, 0, Width);
  }

  const uint8_t *mData;
  size_t mSize;
  size_t mOffset = 0;
};

inline TableInput ParseTableInput(InputReader &Reader) {
  TableInput Table;
  Table.Kind = Reader.U8() % 4;
  Table.RawSignature = Reader.U32();
  Table.Version = Reader.U32();
  Table.Length = Reader.U16();
  Table.DsdtSelector = Reader.U8();
  Table.XDsdtSelector = Reader.U8();
  Table.Content = Reader.Bytes(Reader.U16() % READY_TO_BOOT_MAX_TABLE);
  return Table;
}

inline ReadyToBootInput ParseReadyToBootInput(const uint8_t *Data, size_t Size) {
  InputReader Reader(Data, Size);
  ReadyToBootInput Input;
  Input.Flags = Reader.U8();
  Input.VariableSize = Reader.U16() % 2048;
  Input.OptionByte = Reader.U8();
  Input.VariableError = Reader.U8();
  Input.FailIndex = Reader.U8();
  Input.FailStatus = Reader.U8();
  size_t Installed = Reader.U8() % (READY_TO_BOOT_MAX_INSTALLED + 1);
  size_t Elsewhere = Reader.U8() % (READY_TO_BOOT_MAX_ELSEWHERE + 1);
  for (size_t Index = 0; Index < Installed; Index++) {
    Input.Installed.push_back(ParseTableInput(Reader));
  }
  for (size_t Index = 0; Index < Elsewhere; Index++) {
    Input.Elsewhere.push_back(ParseTableInput(Reader));
  }
  return Input;
}

/// The table's size as the harness builds it.
inline size_t TableInputLength(const TableInput &Table) {
  if (Table.Length == 0) {
    size_t Natural = 8 + Table.Content.size();
    return Natural < READY_TO_BOOT_MAX_TABLE ? Natural : READY_TO_BOOT_MAX_TABLE;
  }
  size_t Length = Table.Length;
  return Length < 8 ? 8 : (Length > READY_TO_BOOT_MAX_TABLE ? READY_TO_BOOT_MAX_TABLE : Length);
}

inline void PutU8(std::vector<uint8_t> &Out, uint8_t V) { Out.push_back(V); }
inline void PutU16(std::vector<uint8_t> &Out, uint16_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}
inline void PutU32(std::vector<uint8_t> &Out, uint32_t V) {
  PutU16(Out, static_cast<uint16_t>(V));
  PutU16(Out, static_cast<uint16_t>(V >> 16));
}

/// The bytes that ParseReadyToBootInput reads back as Input.
inline std::vector<uint8_t> SerializeReadyToBootInput(const ReadyToBootInput &Input) {
  std::vector<uint8_t> Out;
  PutU8(Out, Input.Flags);
  PutU16(Out, Input.VariableSize);
  PutU8(Out, Input.OptionByte);
  PutU8(Out, Input.VariableError);
  PutU8(Out, Input.FailIndex);
  PutU8(Out, Input.FailStatus);
  PutU8(Out, static_cast<uint8_t>(Input.Installed.size()));
  PutU8(Out, static_cast<uint8_t>(Input.Elsewhere.size()));
  for (const std::vector<TableInput> *List : {&Input.Installed, &Input.Elsewhere}) {
    for (const TableInput &Table : *List) {
      PutU8(Out, Table.Kind);
      PutU32(Out, Table.RawSignature);
      PutU32(Out, Table.Version);
      PutU16(Out, Table.Length);
      PutU8(Out, Table.DsdtSelector);
      PutU8(Out, Table.XDsdtSelector);
      PutU16(Out, static_cast<uint16_t>(Table.Content.size()));
      Out.insert(Out.end(), Table.Content.begin(), Table.Content.end());
    }
  }
  return Out;
}
