// The DSDTs inside a platform's firmware image, a firmware volume or an FFS
// file, found through the packager's image model: every raw section whose
// body is a DSDT, in files, LZMA sections and volume-image sections.
#pragma once

#include <string>
#include <vector>

#include "Uefi/Base.h"

struct IMAGE_DSDT {
  std::string Volume;       ///< the volume that holds the file, as the image model names it (with the way down to it)
  std::string File;         ///< the FFS file's name GUID
  std::string Section;      ///< which section of the file, and the encapsulations around it
  std::vector<UINT8> Bytes; ///< the section's body, the DSDT and anything after its Length
};

/**
  Reads Bytes as a flash image or a firmware volume, or, when no volume is
  found in them, as one FFS file, and lists the DSDTs inside.

  @retval false  Bytes are none of these, or the image model refuses them;
                 Error says why.
**/
/// How much of the image the search went through.
struct IMAGE_SEARCHED {
  size_t Volumes;
  size_t Files;
  size_t RawSections;
};

bool FindImageDsdts(const std::vector<UINT8> &Bytes, std::vector<IMAGE_DSDT> &Found, IMAGE_SEARCHED &Searched,
                    std::string &Error);
