// FFS files: header, checksums, state, and the sections they hold.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"
#include "FfsLayout.h"

// Lays the sections one after another, each on a 4-byte boundary counted
// from the start of the file (zero padding in between, inside the data
// checksum), and puts the finished-file header in front: attributes
// FFS_ATTRIB_CHECKSUM with the data checksum computed, no extra alignment,
// state "header construction, header valid, data valid" (all three bits),
// inverted for flash that erases to ones.
// SectionOffsets receives the file offset of each section's header.
// Refuses a file that the 24-bit size field cannot describe.
bool BuildFfsFile(const EFI_GUID &Name, uint8_t Type, const std::vector<BYTES> &Sections, BYTES &File,
                  std::vector<size_t> &SectionOffsets, std::string &Error);

// Checks a file as BuildFfsFile writes it: size field equal to the file's
// length, header and data checksums, finished state for erase polarity 1,
// no large-file attribute, and sections that tile the data exactly. Bytes
// whose header holds neither the size nor the header checksum are refused
// as not an FFS file.
bool CheckFfsFile(const BYTES &File, std::string &Error);

EFI_GUID FfsFileName(const BYTES &File);

// Finds the first section of the given type in a file that CheckFfsFile
// accepts; BodyOffset and BodySize receive where its body lies in the file.
bool FindFfsSection(const BYTES &File, uint8_t Type, size_t &BodyOffset, size_t &BodySize);
