#include "DsdtTable.h"

#include <cstring>

#include "ByteSum.h"

namespace {

/// The bytes as text, unprintable ones as '?'; the NUL bytes that pad an OEM field at its end are dropped.
std::string Printable(const UINT8 *Bytes, UINTN Size) {
  while (Size > 0 && Bytes[Size - 1] == 0) {
    Size--;
  }
  std::string Text;
  for (UINTN Index = 0; Index < Size; Index++) {
    char Char = static_cast<char>(Bytes[Index]);
    Text += (Char >= 0x20 && Char < 0x7F) ? Char : '?';
  }
  return Text;
}

} // namespace

bool LoadDsdtTable(const std::vector<UINT8> &FileBytes, DSDT_TABLE &Table, std::string &Error) {
  if (FileBytes.size() < sizeof(EFI_ACPI_SDT_HEADER)) {
    Error = "truncated table: the file holds " + std::to_string(FileBytes.size()) +
            " bytes, fewer than the 36-byte ACPI table header";
    return false;
  }
  EFI_ACPI_SDT_HEADER Header;
  std::memcpy(&Header, FileBytes.data(), sizeof(Header));
  if (Header.Signature != EFI_ACPI_DSDT_SIGNATURE) {
    Error = "not a DSDT: the signature is \"" + Printable(FileBytes.data(), sizeof(Header.Signature)) +
            "\"; the driver patches only the DSDT";
    return false;
  }
  if (Header.Length < sizeof(EFI_ACPI_SDT_HEADER)) {
    Error = "truncated table: Length " + std::to_string(Header.Length) + " is less than the 36-byte header";
    return false;
  }
  if (FileBytes.size() < Header.Length) {
    Error = "truncated table: Length is " + std::to_string(Header.Length) + " bytes but the file holds only " +
            std::to_string(FileBytes.size());
    return false;
  }
  Table.Bytes.assign(FileBytes.begin(), FileBytes.begin() + Header.Length);
  Table.FileSize = FileBytes.size();
  Table.Length = Header.Length;
  Table.Checksum = Header.Checksum;
  Table.ChecksumValid = ByteSum(Table.Bytes.data(), Table.Bytes.size()) == 0;
  Table.Revision = Header.Revision;
  Table.OemId = Printable(reinterpret_cast<const UINT8 *>(Header.OemId), sizeof(Header.OemId));
  Table.OemTableId = Printable(reinterpret_cast<const UINT8 *>(Header.OemTableId), sizeof(Header.OemTableId));
  return true;
}
