#include "RunCheck.h"

#include <cstdio>

#include "ByteSum.h"
#include "IndustryStandard/Acpi.h"

namespace {

void Add(std::string &Faults, const std::string &Fault) { Faults += (Faults.empty() ? "" : "; ") + Fault; }

void CheckDsdt(std::string &Faults, const std::vector<uint8_t> &After, const BENCH_TABLE &Table) {
  const std::vector<uint8_t> &Expected = Table.Expected;
  if (After.size() != Expected.size()) {
    Add(Faults, "the DSDT could not be read back");
    return;
  }
  char Text[96];
  uint8_t Operand = Expected[Table.OperandOffset];
  if (After[Table.OperandOffset] != Operand) {
    std::snprintf(Text, sizeof(Text), "USBC holds 0x%02X, not 0x%02X", After[Table.OperandOffset], Operand);
    Add(Faults, Text);
  }
  if (ByteSum(After.data(), Expected.size()) != 0) {
    Add(Faults, "the DSDT's bytes do not sum to zero");
  }
  size_t Changed = 0;
  size_t First = 0;
  for (size_t Offset = 0; Offset < Expected.size(); ++Offset) {
    if (Offset != Table.OperandOffset && Offset != offsetof(EFI_ACPI_SDT_HEADER, Checksum) &&
        After[Offset] != Expected[Offset]) {
      First = Changed++ == 0 ? Offset : First;
    }
  }
  if (Changed != 0) {
    std::snprintf(Text, sizeof(Text), "%zu other bytes of the DSDT changed, the first at offset %zu", Changed, First);
    Add(Faults, Text);
  }
}

} // namespace

std::string CheckRun(const READY_TO_BOOT_RUN &Run, const BENCH_TABLE &Table) {
  std::string Faults;
  if (!Run.Fault.empty()) {
    Add(Faults, Run.Fault);
  }
  if (Run.EntryStatus != 0) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "the entry returned 0x%llX", static_cast<unsigned long long>(Run.EntryStatus));
    Add(Faults, Text);
  }
  if (!Run.Fault.empty()) {
    return Faults; // the run stopped: what it left undone says nothing more
  }
  const SERVICE_LOG &Log = Run.Services;
  if (Log.ClosedEvents.size() != 1 || Log.ClosedEvents.front() != Log.CreatedEvents.front()) {
    Add(Faults, "CloseEvent was not called exactly once, with the event created");
  }
  CheckDsdt(Faults, Run.Dsdt, Table);
  return Faults;
}
