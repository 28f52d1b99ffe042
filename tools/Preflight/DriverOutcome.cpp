#include "DriverOutcome.h"

#include "AmlNameObject.h"
#include "HexText.h"
#include "SetupAcpiPatchDxe.h"

namespace {

std::string Refusal(EFI_STATUS Status, const USBC_DECLARATION &Declaration, UINT8 Option) {
  if (Status == EFI_NOT_FOUND) {
    return "no declaration of USBC that the driver accepts";
  }
  if (Status == EFI_VOLUME_CORRUPTED) {
    return "the driver's walk cannot decode the code (it loses step at offset " + FormatHex(Declaration.FailOffset) +
           "), so it trusts nothing in it to be a declaration";
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    return "the code creates more objects than the driver's namespace index holds, or asks more lookups of it "
           "than the driver allows for a table of its size";
  }
  if (Status == EFI_UNSUPPORTED) {
    return "the first Name (USBC, ...) the loader creates (near offset " + FormatHex(Declaration.FailOffset) +
           ") lies inside a Package, or after a Scope of \\_OSI, where the driver does not follow the loader";
  }
  if (Status == EFI_BAD_BUFFER_SIZE) {
    return "the declaration is cut off by the end of the table";
  }
  if (Status == EFI_INVALID_PARAMETER && Declaration.Updatable && Declaration.OperandSize == 0) {
    return "a ZeroOp/OneOp constant takes only 0 or 1, and the option byte is " + FormatHex(Option);
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return "USBC's data object is " + Declaration.Encoding;
  }
  return "SetAmlNameInteger returned " + FormatHex(Status);
}

} // namespace

DRIVER_OUTCOME PredictDriverOutcome(const DSDT_TABLE &Table, const USBC_DECLARATION &Declaration,
                                    BOOLEAN OptionDelivered, UINT8 Option, const std::string &NotDelivered) {
  DRIVER_OUTCOME Outcome{false, Table.Bytes, "", "", "", 0, {}, 0, 0, ""};
  if (!OptionDelivered) {
    Outcome.Reason = NotDelivered;
    Outcome.Verdict = "would leave the table alone: " + NotDelivered;
    return Outcome;
  }

  UINT8 *Bytes = Outcome.Table.data();
  EFI_STATUS Status = StoreUsbcOption(reinterpret_cast<EFI_ACPI_SDT_HEADER *>(Bytes), Option);
  if (EFI_ERROR(Status)) {
    Outcome.Reason = Refusal(Status, Declaration, Option);
    Outcome.Verdict = "would leave the table alone: " + Outcome.Reason;
    if (Status == EFI_INVALID_PARAMETER && Declaration.Updatable && Declaration.OperandSize == 0) {
      Outcome.Hint = "iasl shrinks Name (USBC, 0x01) to OneOp and Name (USBC, 0x00) to ZeroOp unless given -oi; "
                     "built with -oi, the declaration keeps a BytePrefix constant that takes any option byte";
    }
    return Outcome;
  }
  Outcome.Updates = true;

  // SetAmlNameInteger writes the opcode of ZeroOp/OneOp, otherwise the whole operand.
  UINTN First = Declaration.OperandSize == 0 ? Declaration.DataOffset : Declaration.DataOffset + 1;
  UINTN Count = Declaration.OperandSize == 0 ? 1 : static_cast<UINTN>(Declaration.OperandSize);
  std::string Written;
  BOOLEAN Same = true;
  for (UINTN Index = First; Index < First + Count; Index++) {
    Written += (Written.empty() ? "" : " ") + HexDigits(Bytes[Index], 2);
    Outcome.Written.push_back(Bytes[Index]);
    Same = Same && Bytes[Index] == Table.Bytes[Index];
  }
  const UINTN ChecksumOffset = offsetof(EFI_ACPI_SDT_HEADER, Checksum);
  Outcome.WriteOffset = First;
  Outcome.ChecksumBefore = Table.Bytes[ChecksumOffset];
  Outcome.ChecksumAfter = Bytes[ChecksumOffset];
  if (DsdtIntegerBits(Table) == 32 && Declaration.OperandSize == 8) {
    Outcome.Width = "the write clears the upper four bytes of the QWord, so the loader of this revision-" +
                    std::to_string(Table.Revision) + " table reads " + FormatHex(Option) +
                    " whole, without a truncation warning";
  }
  Outcome.Verdict = "would update: writes " + Written + " at offset " + FormatHex(First) +
                    ", USBC = " + FormatHex(Option) + (Same ? " (the value it already holds)" : "") + "; checksum " +
                    FormatHex(Table.Bytes[ChecksumOffset], 2) + " -> " + FormatHex(Bytes[ChecksumOffset], 2) +
                    (Table.ChecksumValid ? "" : " (balanced by the change only: the table still does not sum to zero)");
  return Outcome;
}
