// The corpus tables that hold USBC in an object of their own, as iasl -d and
// acpiexec show them: the one home of these facts for every layer that
// splices a declaration onto corpus tables.
#pragma once

#include <cstdint>

namespace corpus {

/// A table that declares a Name USBC whose data is no integer: being the first
/// declaration in byte order, it is the one the driver finds, and refuses.
struct OWN_USBC {
  const char *Hwid;
  const char *Path;
  uint8_t DataByte; ///< what the declaration's data object starts with
};
inline constexpr OWN_USBC OWN_NON_INTEGER_USBC[] = {
    {"B8C16A683E5F", "\\_SB.PCI0.GPP2.PTXH.RHUB.USBC, Package (0x16)", 0x12},
};

/// Tables that hold a Field unit \USBC: a Name (USBC, ...) added at the root
/// creates nothing there (ACPICA: AE_ALREADY_EXISTS), so the driver finds no
/// declaration and writes nothing.
inline constexpr const char *ROOT_USBC_TAKEN[] = {"0D08FB1C6071", "F5785B0C6551"};

} // namespace corpus
