// Encoders for the few AML terms the adversarial tables are made of (ACPI 6.5,
// section 20.2): name strings, package lengths, and namespace-level objects.
// Each appends to Out; none checks what the loader would make of the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using AML_BYTES = std::vector<uint8_t>;

/// A path as the table writes it: a root prefix or Carets parent prefixes,
/// then the segments (none: NullName).
struct AML_PATH {
  bool Absolute = false;
  size_t Carets = 0;
  std::vector<uint32_t> Segs;
};

AML_PATH SegPath(uint32_t Seg);
void AppendNameString(AML_BYTES &Out, const AML_PATH &Path);

/// Opcode, then PkgLength covering itself, Head and Body, then Head and Body.
void AppendPackage(AML_BYTES &Out, const AML_BYTES &Opcode, const AML_BYTES &Head, const AML_BYTES &Body);

void AppendScope(AML_BYTES &Out, const AML_PATH &Path, const AML_BYTES &Body);
void AppendDevice(AML_BYTES &Out, uint32_t Seg, const AML_BYTES &Body);
/// Name (Seg, Value), the integer in its smallest encoding up to a DWord.
void AppendNameInteger(AML_BYTES &Out, uint32_t Seg, uint32_t Value);
/// Name (Seg, "Text").
void AppendNameString(AML_BYTES &Out, uint32_t Seg, const char *Text);
/// Name (Seg, Buffer () {Bytes}).
void AppendNameBuffer(AML_BYTES &Out, uint32_t Seg, const AML_BYTES &Bytes);
/// Name (Seg, Package () {Values}) of integers.
void AppendNamePackage(AML_BYTES &Out, uint32_t Seg, const std::vector<uint32_t> &Values);
/// OperationRegion (Seg, SystemMemory, Offset, Length).
void AppendSystemMemoryRegion(AML_BYTES &Out, uint32_t Seg, uint32_t Offset, uint32_t Length);
/// Field (Region, ByteAcc, NoLock, Preserve) { Units[0], Bits, Units[1], Bits,
/// ... }, Bits below 64.
void AppendField(AML_BYTES &Out, const AML_PATH &Region, const std::vector<uint32_t> &Units, uint8_t Bits);
/// ObjectType (Path): a statement that names an object and changes nothing.
void AppendObjectType(AML_BYTES &Out, const AML_PATH &Path);

/// A whole DSDT: header (revision 2), Code, Length and Checksum set.
AML_BYTES DsdtOf(const AML_BYTES &Code, const char (&OemTableId)[9]);
