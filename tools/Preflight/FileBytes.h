// The pre-flight tool's input files, each read only as far as its format
// gives meaning to: regular files only (see FileInput.h).
#pragma once

#include <string>
#include <vector>

#include "DsdtTable.h"
#include "Uefi/Base.h"

/**
  Reads a DSDT as acpidump, acpixtract or /sys/firmware/acpi/tables/DSDT
  give it: the 36-byte header first, then no more than its Length says.
  Bytes after the table are counted in Table.FileSize, not read.

  @retval false  Error says why: the file is not a readable regular file, or
                 LoadDsdtTable refused it ("PATH: not a DSDT ...").
**/
bool ReadDsdtFile(const std::string &Path, DSDT_TABLE &Table, std::string &Error);

/// Firmware images that the tool reads whole: a flash device of 64 MiB and more.
inline constexpr uint64_t IMAGE_FILE_MAX_SIZE = uint64_t{256} << 20;

/**
  Reads a DSDT, as ReadDsdtFile does, when the file starts with the DSDT
  signature or is too short to be anything else; otherwise reads the whole
  file, up to IMAGE_FILE_MAX_SIZE, into ImageBytes for the firmware image
  reader and sets IsImage.

  @retval false  Error says why: the file is not a readable regular file, a
                 table that LoadDsdtTable refuses, or too large.
**/
bool ReadDsdtOrImage(const std::string &Path, DSDT_TABLE &Table, std::vector<UINT8> &ImageBytes, BOOLEAN &IsImage,
                     std::string &Error);

/**
  Reads the start of a Setup variable file, up to SETUP_FILE_MAX_READ bytes:
  all that the driver could receive. FileSize receives the size of the whole
  file, which may be larger.
**/
bool ReadSetupFile(const std::string &Path, std::vector<UINT8> &Bytes, UINT64 &FileSize, std::string &Error);
