// The packager's commands, each with the options it takes. The command line
// (FfsPackageMain.cpp) has checked that every required option is given.
#pragma once

#include <string>
#include <vector>

// "file": one module image wrapped into an FFS file.
struct FILE_OPTIONS {
  std::string Type;
  std::string Machine; // empty: IA32 for a PEIM, x64 for a driver
  std::string Guid;
  std::string TePath;
  std::string Pe32Path;
  std::vector<std::string> Depex;
  std::string Ui;
  std::string Version;
  std::string BuildNumber = "0";
  std::string Output;
};

int PackageFile(const FILE_OPTIONS &Options);

// "volume": FFS files laid into an FFSv2 volume.
struct VOLUME_OPTIONS {
  std::string BlockSize;
  std::string Base;  // where the volume runs: its PEIMs' TE images are rebased for it
  std::string Output;
  std::vector<std::string> Inputs;
};

int PackageVolume(const VOLUME_OPTIONS &Options);

// "rebase": a packaged PEIM's TE image given the image base for its place.
struct REBASE_OPTIONS {
  std::string Address;
  std::string Output;
  std::vector<std::string> Inputs;
};

int RebaseFile(const REBASE_OPTIONS &Options);

// "insert": FFS files put into a platform's firmware image.
struct INSERT_OPTIONS {
  std::string Image;
  std::string Output;
  std::string PeiVolume;
  std::string DxeVolume;
  std::string PeiRunAddress;
  std::vector<std::string> Replace;
  std::vector<std::string> Inputs;
};

int InsertFiles(const INSERT_OPTIONS &Options);

// "depex": a packaged module file's dependency expression section body.
struct DEPEX_OPTIONS {
  std::string Output;
  std::vector<std::string> Inputs;
};

int WriteDepex(const DEPEX_OPTIONS &Options);
