// A DSDT as acpidump, acpixtract or /sys/firmware/acpi/tables/DSDT give it.
#pragma once

#include <string>
#include <vector>

#include "IndustryStandard/Acpi.h"

struct DSDT_TABLE {
  std::vector<UINT8> Bytes; ///< the table, exactly Length bytes: the driver's view of it
  UINTN FileSize;           ///< bytes in the file; more than Length when something trails the table
  UINT32 Length;            ///< header Length
  UINT8 Checksum;           ///< header Checksum byte
  BOOLEAN ChecksumValid;    ///< the Length bytes sum to zero (ACPI 6.5, section 5.2.6)
  UINT8 Revision;           ///< header Revision: below 2, the loader holds integers in 32 bits (section 5.2.11.1)
  std::string OemId;        ///< header OemId and OemTableId, unprintable bytes as '?'
  std::string OemTableId;
};

/// Bits of an integer as the loader holds it in a table of this revision.
inline unsigned DsdtIntegerBits(const DSDT_TABLE &Table) { return Table.Revision < 2 ? 32 : 64; }

/**
  Takes a DSDT from the bytes of a file.

  @retval true   Table filled in.
  @retval false  Not a DSDT, or truncated (fewer than 36 bytes, a Length below
                 the header's size, or a file shorter than Length); Error says which.
**/
bool LoadDsdtTable(const std::vector<UINT8> &FileBytes, DSDT_TABLE &Table, std::string &Error);

/// The table's AML code, as the driver hands it to SetAmlNameInteger.
inline UINT8 *DsdtCode(DSDT_TABLE &Table) { return Table.Bytes.data() + EFI_ACPI_AML_CODE_OFFSET; }
inline UINTN DsdtCodeSize(const DSDT_TABLE &Table) { return Table.Length - EFI_ACPI_AML_CODE_OFFSET; }
