#include "AmlEncoder.h"

#include <cstring>
#include <stdexcept>

#include "ByteSum.h"
#include "IndustryStandard/Acpi.h"

namespace {

constexpr uint8_t ZERO_OP = 0x00;
constexpr uint8_t ONE_OP = 0x01;
constexpr uint8_t NAME_OP = 0x08;
constexpr uint8_t BYTE_PREFIX = 0x0A;
constexpr uint8_t WORD_PREFIX = 0x0B;
constexpr uint8_t DWORD_PREFIX = 0x0C;
constexpr uint8_t STRING_PREFIX = 0x0D;
constexpr uint8_t SCOPE_OP = 0x10;
constexpr uint8_t BUFFER_OP = 0x11;
constexpr uint8_t PACKAGE_OP = 0x12;
constexpr uint8_t DUAL_NAME_PREFIX = 0x2E;
constexpr uint8_t MULTI_NAME_PREFIX = 0x2F;
constexpr uint8_t EXT_OP_PREFIX = 0x5B;
constexpr uint8_t OPERATION_REGION_OP = 0x80;
constexpr uint8_t FIELD_OP = 0x81;
constexpr uint8_t DEVICE_OP = 0x82;
constexpr uint8_t ROOT_CHAR = '\\';
constexpr uint8_t PARENT_PREFIX_CHAR = '^';
constexpr uint8_t OBJECT_TYPE_OP = 0x8E;
constexpr uint8_t SYSTEM_MEMORY = 0x00;
constexpr uint8_t BYTE_ACC_NO_LOCK_PRESERVE = 0x01;
constexpr size_t MAX_SEGMENTS = 255;

void AppendSeg(AML_BYTES &Out, uint32_t Seg) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Seg >> Shift));
  }
}

void AppendInteger(AML_BYTES &Out, uint32_t Value) {
  if (Value <= 1) {
    Out.push_back(Value == 0 ? ZERO_OP : ONE_OP);
  } else if (Value <= 0xFF) {
    Out.insert(Out.end(), {BYTE_PREFIX, static_cast<uint8_t>(Value)});
  } else if (Value <= 0xFFFF) {
    Out.insert(Out.end(), {WORD_PREFIX, static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)});
  } else {
    Out.push_back(DWORD_PREFIX);
    AppendSeg(Out, Value);
  }
}

/// PkgLength of a package whose other bytes number Rest (section 20.2.4).
void AppendPkgLength(AML_BYTES &Out, size_t Rest) {
  for (size_t Follow = 0; Follow <= 3; ++Follow) {
    const size_t Total = Rest + 1 + Follow;
    const size_t Limit = Follow == 0 ? 0x40 : size_t{1} << (4 + 8 * Follow);
    if (Total < Limit) {
      Out.push_back(static_cast<uint8_t>(Follow << 6 | (Follow == 0 ? Total : Total & 0x0F)));
      for (size_t Byte = 0; Byte < Follow; ++Byte) {
        Out.push_back(static_cast<uint8_t>(Total >> (4 + 8 * Byte)));
      }
      return;
    }
  }
  throw std::length_error("a package longer than PkgLength encodes");
}

} // namespace

AML_PATH SegPath(uint32_t Seg) { return AML_PATH{false, 0, {Seg}}; }

void AppendNameString(AML_BYTES &Out, const AML_PATH &Path) {
  if (Path.Absolute) {
    Out.push_back(ROOT_CHAR);
  }
  Out.insert(Out.end(), Path.Carets, PARENT_PREFIX_CHAR);
  if (Path.Segs.size() > MAX_SEGMENTS) {
    throw std::length_error("a NamePath of more than 255 segments");
  }
  if (Path.Segs.empty()) {
    Out.push_back(ZERO_OP); // NullName
  } else if (Path.Segs.size() == 2) {
    Out.push_back(DUAL_NAME_PREFIX);
  } else if (Path.Segs.size() > 2) {
    Out.insert(Out.end(), {MULTI_NAME_PREFIX, static_cast<uint8_t>(Path.Segs.size())});
  }
  for (uint32_t Seg : Path.Segs) {
    AppendSeg(Out, Seg);
  }
}

void AppendPackage(AML_BYTES &Out, const AML_BYTES &Opcode, const AML_BYTES &Head, const AML_BYTES &Body) {
  Out.insert(Out.end(), Opcode.begin(), Opcode.end());
  AppendPkgLength(Out, Head.size() + Body.size());
  Out.insert(Out.end(), Head.begin(), Head.end());
  Out.insert(Out.end(), Body.begin(), Body.end());
}

void AppendScope(AML_BYTES &Out, const AML_PATH &Path, const AML_BYTES &Body) {
  AML_BYTES Head;
  AppendNameString(Head, Path);
  AppendPackage(Out, {SCOPE_OP}, Head, Body);
}

void AppendDevice(AML_BYTES &Out, uint32_t Seg, const AML_BYTES &Body) {
  AML_BYTES Head;
  AppendSeg(Head, Seg);
  AppendPackage(Out, {EXT_OP_PREFIX, DEVICE_OP}, Head, Body);
}

void AppendNameInteger(AML_BYTES &Out, uint32_t Seg, uint32_t Value) {
  Out.push_back(NAME_OP);
  AppendSeg(Out, Seg);
  AppendInteger(Out, Value);
}

void AppendNameString(AML_BYTES &Out, uint32_t Seg, const char *Text) {
  Out.push_back(NAME_OP);
  AppendSeg(Out, Seg);
  Out.push_back(STRING_PREFIX);
  Out.insert(Out.end(), Text, Text + std::strlen(Text) + 1);
}

void AppendNameBuffer(AML_BYTES &Out, uint32_t Seg, const AML_BYTES &Bytes) {
  Out.push_back(NAME_OP);
  AppendSeg(Out, Seg);
  AML_BYTES Size;
  AppendInteger(Size, static_cast<uint32_t>(Bytes.size()));
  AppendPackage(Out, {BUFFER_OP}, Size, Bytes);
}

void AppendNamePackage(AML_BYTES &Out, uint32_t Seg, const std::vector<uint32_t> &Values) {
  Out.push_back(NAME_OP);
  AppendSeg(Out, Seg);
  AML_BYTES Elements;
  for (uint32_t Value : Values) {
    AppendInteger(Elements, Value);
  }
  AppendPackage(Out, {PACKAGE_OP}, {static_cast<uint8_t>(Values.size())}, Elements);
}

void AppendSystemMemoryRegion(AML_BYTES &Out, uint32_t Seg, uint32_t Offset, uint32_t Length) {
  Out.insert(Out.end(), {EXT_OP_PREFIX, OPERATION_REGION_OP});
  AppendSeg(Out, Seg);
  Out.push_back(SYSTEM_MEMORY);
  AppendInteger(Out, Offset);
  AppendInteger(Out, Length);
}

void AppendField(AML_BYTES &Out, const AML_PATH &Region, const std::vector<uint32_t> &Units, uint8_t Bits) {
  if (Bits == 0 || Bits >= 0x40) {
    throw std::invalid_argument("a field unit width that one PkgLength byte does not hold");
  }
  AML_BYTES Head;
  AppendNameString(Head, Region);
  Head.push_back(BYTE_ACC_NO_LOCK_PRESERVE);
  AML_BYTES List;
  for (uint32_t Unit : Units) {
    AppendSeg(List, Unit);
    List.push_back(Bits);
  }
  AppendPackage(Out, {EXT_OP_PREFIX, FIELD_OP}, Head, List);
}

void AppendObjectType(AML_BYTES &Out, const AML_PATH &Path) {
  Out.push_back(OBJECT_TYPE_OP);
  AppendNameString(Out, Path);
}

AML_BYTES DsdtOf(const AML_BYTES &Code, const char (&OemTableId)[9]) {
  EFI_ACPI_SDT_HEADER Header{};
  std::memcpy(&Header.Signature, "DSDT", 4);
  Header.Length = static_cast<uint32_t>(sizeof(Header) + Code.size());
  Header.Revision = 2;
  std::memcpy(Header.OemId, "BENCH ", 6);
  std::memcpy(Header.OemTableId, OemTableId, 8);
  Header.OemRevision = 1;
  std::memcpy(&Header.CreatorId, "BNCH", 4);
  Header.CreatorRevision = 1;
  AML_BYTES Table(sizeof(Header));
  std::memcpy(Table.data(), &Header, sizeof(Header));
  Table.insert(Table.end(), Code.begin(), Code.end());
  BalanceChecksum(Table.data(), Table.size(), offsetof(EFI_ACPI_SDT_HEADER, Checksum));
  return Table;
}
