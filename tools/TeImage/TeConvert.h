// PE32 to TE conversion for IA32 PEI modules that run in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/**
  Converts a PE32 image into a TE image that runs in place: the one section
  keeps its RVA, which must equal its file offset, and the TE file holds the
  TE header, the section header and the section's data with nothing between.

  Refuses, and leaves Te empty, any image that the TE image could not carry
  faithfully: not a PE32 image, not IA32, more or fewer sections than one,
  base relocations or COFF relocations, a debug or any other data directory,
  a data section, an entry point outside the section, a section whose RVA
  differs from its file offset, or bytes the TE image would drop.

  @param Pe     The PE32 file's bytes.
  @param Te     Receives the TE file's bytes on success.
  @param Error  Receives the reason on refusal.
  @retval true  Converted.
  @retval false Refused; Error says why.
**/
bool ConvertPe32ToTe(const std::vector<uint8_t> &Pe, std::vector<uint8_t> &Te, std::string &Error);
