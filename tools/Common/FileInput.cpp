#include "FileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t READ_CHUNK = 1 << 20;

/// Opens Path for reading when it is a regular file. The mode is looked at
/// before the open, so that a device or FIFO is never opened, and again on
/// the descriptor, in case the name changed in between; O_NONBLOCK keeps even
/// that open from waiting for a FIFO's writer.
int OpenRegularFile(const std::string &Path, struct stat &Status, std::string &Error) {
  if (stat(Path.c_str(), &Status) != 0) {
    Error = "cannot open " + Path + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(Status.st_mode)) {
    Error = "cannot read " + Path + ": " + FileKindName(Status.st_mode) + ", not a regular file";
    return -1;
  }
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Fd < 0) {
    Error = "cannot open " + Path + ": " + std::strerror(errno);
    return -1;
  }
  if (fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    Error = "cannot read " + Path + ": " + FileKindName(Status.st_mode) + ", not a regular file";
    close(Fd);
    return -1;
  }
  return Fd;
}

/// Reads until the end of the file or until Limit bytes are in Bytes.
bool ReadUpTo(int Fd, const std::string &Path, uint64_t Limit, uint64_t Expected, std::vector<uint8_t> &Bytes,
              bool &Ended, std::string &Error) {
  Bytes.clear();
  Bytes.reserve(static_cast<size_t>(Expected < Limit ? Expected : Limit));
  Ended = false;
  while (Bytes.size() < Limit) {
    const uint64_t Want = Limit - Bytes.size() < READ_CHUNK ? Limit - Bytes.size() : READ_CHUNK;
    const size_t Old = Bytes.size();
    Bytes.resize(Old + static_cast<size_t>(Want));
    const ssize_t Count = read(Fd, Bytes.data() + Old, static_cast<size_t>(Want));
    if (Count < 0) {
      Bytes.resize(Old);
      if (errno == EINTR) {
        continue;
      }
      Error = "cannot read " + Path + ": " + std::strerror(errno);
      Bytes.clear();
      return false;
    }
    Bytes.resize(Old + static_cast<size_t>(Count));
    if (Count == 0) {
      Ended = true;
      break;
    }
  }
  return true;
}

} // namespace

const char *FileKindName(unsigned Mode) {
  switch (Mode & S_IFMT) {
  case S_IFREG:
    return "a regular file";
  case S_IFDIR:
    return "a directory";
  case S_IFIFO:
    return "a FIFO";
  case S_IFCHR:
    return "a character device";
  case S_IFBLK:
    return "a block device";
  case S_IFSOCK:
    return "a socket";
  case S_IFLNK:
    return "a symbolic link";
  default:
    return "an unknown kind of file";
  }
}

bool ReadRegularFile(const std::string &Path, uint64_t MaxSize, std::vector<uint8_t> &Bytes, std::string &Error,
                     const char *LimitReason) {
  Bytes.clear();
  struct stat Status;
  const int Fd = OpenRegularFile(Path, Status, Error);
  if (Fd < 0) {
    return false;
  }
  const uint64_t Size = static_cast<uint64_t>(Status.st_size);
  bool Ended = false;
  bool Read = Size <= MaxSize && ReadUpTo(Fd, Path, MaxSize + 1, Size, Bytes, Ended, Error);
  close(Fd);
  if (Size > MaxSize || (Read && Bytes.size() > MaxSize)) {
    Error = Path + " holds " + std::to_string(Size > MaxSize ? Size : Bytes.size()) + " bytes, above the limit of " +
            std::to_string(MaxSize) + " bytes" + (LimitReason != nullptr ? std::string(", ") + LimitReason : std::string());
    Bytes.clear();
    return false;
  }
  return Read;
}

bool ReadWholeFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error) {
  return ReadRegularFile(Path, WHOLE_FILE_MAX_SIZE, Bytes, Error);
}

std::vector<uint8_t> ReadWholeFileOrThrow(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!ReadWholeFile(Path, Bytes, Error)) {
    throw std::runtime_error(Error);
  }
  return Bytes;
}

bool ReadRegularFileStart(const std::string &Path, uint64_t MaxBytes, std::vector<uint8_t> &Bytes, uint64_t &FileSize,
                          std::string &Error) {
  Bytes.clear();
  struct stat Status;
  const int Fd = OpenRegularFile(Path, Status, Error);
  if (Fd < 0) {
    return false;
  }
  const uint64_t Reported = static_cast<uint64_t>(Status.st_size);
  bool Ended = false;
  const bool Read = ReadUpTo(Fd, Path, MaxBytes, Reported, Bytes, Ended, Error);
  close(Fd);
  if (!Read) {
    return false;
  }
  // sysfs and procfs may report a size other than what they deliver; the
  // end of the file, when it was reached, is the truth.
  if (Ended) {
    FileSize = Bytes.size();
  } else {
    FileSize = Reported > MaxBytes ? Reported : MaxBytes;
  }
  return true;
}
