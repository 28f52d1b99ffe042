// Whole-file reads and writes for the pre-flight tool.
#pragma once

#include <string>
#include <vector>

#include "Uefi/Base.h"

/**
  Reads every byte of Path; works for sysfs and efivarfs files, whose size
  is not known before they are read.

  @retval true   Bytes holds the file.
  @retval false  Error says why (no such file, a directory, a read error).
**/
bool ReadFileBytes(const std::string &Path, std::vector<UINT8> &Bytes, std::string &Error);

/**
  Writes Bytes to Path, replacing it. A partly written file is removed.
**/
bool WriteFileBytes(const std::string &Path, const std::vector<UINT8> &Bytes, std::string &Error);
