// Reading the installed ACPI tables the way an operating system finds them:
// RSDP from the configuration table, then XSDT, FADT and DSDT.
#pragma once

#include "IndustryStandard/Acpi.h"
#include "IndustryStandard/AcpiRsdp.h"
#include "LittleEndian.h" // ReadLe32, ReadLe64, for the tables' address fields
#include "Uefi/SystemTable.h"

CONST EFI_ACPI_RSDP *FindRsdp(CONST EFI_SYSTEM_TABLE *SystemTable);

UINTN XsdtEntryCount(CONST EFI_ACPI_SDT_HEADER *Xsdt);
EFI_ACPI_SDT_HEADER *XsdtEntry(CONST EFI_ACPI_SDT_HEADER *Xsdt, UINTN Index);

/// An integer Name declaration `08 'USBC' <data>` as the bench decodes it.
struct USBC_DECL {
  UINTN DataOffset;  // of the data byte, from the start of the table
  UINT8 Opcode;      // the data byte
  UINTN OperandSize; // bytes after it
  UINT64 Value;
  CONST CHAR8 *Encoding;
};

/// Decodes the declaration at Offset in Table; false when there is none there
/// or its constant is not ZeroOp, OneOp or a Byte/Word/DWord/QWord constant.
BOOLEAN DecodeUsbcAt(CONST UINT8 *Table, UINTN Length, UINTN Offset, USBC_DECL *Decl);
