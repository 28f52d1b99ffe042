#include "FileBytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadFileBytes(const std::string &Path, std::vector<UINT8> &Bytes, std::string &Error) {
  FILE *File = std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    Error = "cannot open " + Path + ": " + std::strerror(errno);
    return false;
  }
  Bytes.clear();
  UINT8 Chunk[4096];
  for (;;) {
    size_t Count = std::fread(Chunk, 1, sizeof(Chunk), File);
    Bytes.insert(Bytes.end(), Chunk, Chunk + Count);
    if (Count < sizeof(Chunk)) {
      break;
    }
  }
  // fopen succeeds on a directory; the read is what fails.
  bool Failed = std::ferror(File) != 0;
  int ReadErrno = errno;
  std::fclose(File);
  if (Failed) {
    Error = "cannot read " + Path + ": " + std::strerror(ReadErrno);
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::string &Path, const std::vector<UINT8> &Bytes, std::string &Error) {
  FILE *File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) {
    Error = "cannot create " + Path + ": " + std::strerror(errno);
    return false;
  }
  bool Written = std::fwrite(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
  int WriteErrno = errno;
  if (std::fclose(File) != 0 && Written) {
    Written = false;
    WriteErrno = errno;
  }
  if (!Written) {
    std::remove(Path.c_str());
    Error = "cannot write " + Path + ": " + std::strerror(WriteErrno);
    return false;
  }
  return true;
}
