/** @file
  A second table of the same file: not a DSDT, so the pre-flight passes it by.

  SPDX-License-Identifier: BSD-2-Clause-Patent
**/

DefinitionBlock ("Ssdt.aml", "SSDT", 2, "PFMTST", "PFMSSDT", 0x00000001)
{
  Name (\PFMS, 0x01)
}
