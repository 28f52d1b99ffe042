/** @file
  A platform DSDT in the shape integrators meet: USBC in the USB controller's
  device, read by its _STA and by a method of another scope.

  SPDX-License-Identifier: BSD-2-Clause-Patent
**/

DefinitionBlock ("Dsdt.aml", "DSDT", 2, "PFMTST", "PFMACPI", 0x00000001)
{
  Scope (\_SB)
  {
    Device (PCI0)
    {
      Name (_HID, EisaId ("PNP0A08"))
      Device (XHC)
      {
        Name (_ADR, 0x00140000)
        Name (USBC, 0x05)
        Method (_STA, 0, NotSerialized)
        {
          If (USBC) { Return (0x0F) }
          Return (Zero)
        }
      }
    }
    Method (GUSB, 0, NotSerialized)
    {
      Return (\_SB.PCI0.XHC.USBC)
    }
  }
}
