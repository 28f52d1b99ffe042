#include "FileOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "FileInput.h"
#include "FileOutputSteps.h"

namespace {

// Keeps the temporary name short for long targets: 200 bytes of prefix, 5 of ".tmp-" and 12 random
// characters make at most 217, below the usual 255-byte limit for a file name.
constexpr size_t TEMPORARY_PREFIX_MAX = 200;
constexpr size_t TEMPORARY_RANDOM_CHARACTERS = 12;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr size_t WRITE_CHUNK = size_t{1} << 30;

struct TARGET {
  std::string Path; ///< as given, for messages
  std::string Name; ///< its last component, inside DirectoryFd
  // Opened by OpenTarget and closed by WriteFileAtomicallyVia, even when OpenTarget fails after
  // opening it; -1 means there is nothing to close.
  int DirectoryFd = -1;
  bool Exists = false;
  mode_t Mode = 0; ///< permission bits of the file it replaces
};

/// A temporary file that the writer made, known by its inode so that a name
/// someone else put in its place is never removed.
struct TEMPORARY {
  std::string Name;
  dev_t Device = 0;
  ino_t Inode = 0;
};

// StepUnavailable leaves Error untouched and lets the caller try the named route; StepFailed comes
// with Error set and ends the attempt.
enum STEP { StepDone, StepUnavailable, StepFailed };

std::string Reason(const char *Verb, const std::string &Path, int Errno) {
  return std::string("cannot ") + Verb + " " + Path + ": " + std::strerror(Errno);
}

/// The folder that Path names a file in, opened; a failure says, in the
/// words of a write that cannot start, why Path cannot be created.
int OpenOutputFolder(const std::string &Path, std::string &Error) {
  const size_t Slash = Path.find_last_of('/');
  const std::string Directory = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  const int Fd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    Error = Reason("create", Path, errno);
  }
  return Fd;
}

/// Opens Path's directory and checks what Path is now.
bool OpenTarget(const std::string &Path, TARGET &Target, std::string &Error) {
  Target.Path = Path;
  const size_t Slash = Path.find_last_of('/');
  Target.Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  if (Target.Name.empty() || Target.Name == "." || Target.Name == "..") {
    Error = "cannot write " + Path + ": a directory, not a regular file";
    return false;
  }
  Target.DirectoryFd = OpenOutputFolder(Path, Error);
  if (Target.DirectoryFd < 0) {
    return false;
  }
  struct stat Status;
  if (fstatat(Target.DirectoryFd, Target.Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return true;
    }
    Error = Reason("write", Path, errno);
    return false;
  }
  if (S_ISLNK(Status.st_mode)) {
    Error = "cannot write " + Path + ": a symbolic link; name the file itself";
    return false;
  }
  if (!S_ISREG(Status.st_mode)) {
    Error = "cannot write " + Path + ": " + FileKindName(Status.st_mode) + ", not a regular file";
    return false;
  }
  Target.Exists = true;
  Target.Mode = Status.st_mode & 0777;
  return true;
}

// Loops because write may accept fewer bytes than asked; empty Bytes succeed without a call.
bool WriteAll(int Fd, const std::vector<uint8_t> &Bytes, int &Errno) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const size_t Want = Bytes.size() - Done < WRITE_CHUNK ? Bytes.size() - Done : WRITE_CHUNK;
    const ssize_t Count = write(Fd, Bytes.data() + Done, Want);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      // A write that takes nothing sets no errno, so it is reported as a full disk instead of
      // being retried forever.
      Errno = Count < 0 ? errno : ENOSPC;
      return false;
    }
    Done += static_cast<size_t>(Count);
  }
  return true;
}

/// Writes the bytes, gives the file the old one's permissions, syncs it.
bool FillAndSync(int Fd, const TARGET &Target, const std::vector<uint8_t> &Bytes, std::string &Error) {
  int Errno = 0;
  if (!WriteAll(Fd, Bytes, Errno)) {
    Error = Reason("write", Target.Path, Errno);
    return false;
  }
  // fchmod is not subject to the umask, so the old bits arrive exactly; doing it before fsync lets
  // the sync cover the mode as well.
  if (Target.Exists && fchmod(Fd, Target.Mode) != 0) {
    Error = Reason("write", Target.Path, errno);
    return false;
  }
  if (fsync(Fd) != 0) {
    Error = Reason("write", Target.Path, errno);
    return false;
  }
  return true;
}

// Looks the name up again and unlinks it only if device and inode still match those stored by
// Remember.
void RemoveOwnTemporary(const TARGET &Target, const TEMPORARY &Temporary) {
  struct stat Status;
  if (fstatat(Target.DirectoryFd, Temporary.Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 &&
      Status.st_dev == Temporary.Device && Status.st_ino == Temporary.Inode) {
    unlinkat(Target.DirectoryFd, Temporary.Name.c_str(), 0);
  }
}

bool Remember(int Fd, TEMPORARY &Temporary) {
  struct stat Status;
  if (fstat(Fd, &Status) != 0) {
    return false;
  }
  Temporary.Device = Status.st_dev;
  Temporary.Inode = Status.st_ino;
  return true;
}

/// Closes the written, named temporary file; a failed close (the last chance to
/// hear of a lost write on some file systems) removes it.
STEP CloseTemporary(int Fd, const TARGET &Target, const TEMPORARY &Temporary, std::string &Error) {
  if (close(Fd) != 0) {
    Error = Reason("write", Target.Path, errno);
    RemoveOwnTemporary(Target, Temporary);
    return StepFailed;
  }
  return StepDone;
}

/// Gives the complete unnamed file Fd a fresh name; linkat never replaces
/// nor follows what is at the new name.
STEP LinkUnnamed(int Fd, const TARGET &Target, TEMPORARY_NAME_SOURCE NextName, TEMPORARY &Temporary,
                 std::string &Error) {
  char FdPath[40];
  std::snprintf(FdPath, sizeof(FdPath), "/proc/self/fd/%d", Fd);
  for (int Attempt = 0; Attempt < TEMPORARY_NAME_ATTEMPTS; Attempt++) {
    Temporary.Name = NextName(Target.Name);
    // The /proc entry is itself a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open
    // file behind it.
    if (linkat(AT_FDCWD, FdPath, Target.DirectoryFd, Temporary.Name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return StepDone;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
      // No /proc: linking by descriptor needs CAP_DAC_READ_SEARCH.
      if (linkat(Fd, "", Target.DirectoryFd, Temporary.Name.c_str(), AT_EMPTY_PATH) == 0) {
        return StepDone;
      }
      if (errno == ENOENT || errno == EPERM) {
        return StepUnavailable;
      }
    }
    // errno may come from either linkat call here. EEXIST means the name is taken, and the loop
    // tries another.
    if (errno != EEXIST) {
      Error = Reason("create", Target.Path, errno);
      return StepFailed;
    }
  }
  Error = Reason("create", Target.Path, EEXIST);
  return StepFailed;
}

STEP WriteUnnamed(const TARGET &Target, const std::vector<uint8_t> &Bytes, TEMPORARY_NAME_SOURCE NextName,
                  TEMPORARY &Temporary, std::string &Error) {
  // O_EXCL is left out on purpose: combined with O_TMPFILE it would forbid linking the file to a
  // name later.
  const int Fd = openat(Target.DirectoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (Fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return StepUnavailable;
    }
    Error = Reason("create", Target.Path, errno);
    return StepFailed;
  }
  // Until it is linked the file has no name: closing it is all the clean-up.
  if (!FillAndSync(Fd, Target, Bytes, Error) || !Remember(Fd, Temporary)) {
    // Error was cleared at the start, so if it is still empty FillAndSync succeeded and Remember
    // failed, with its cause in errno.
    if (Error.empty()) {
      Error = Reason("write", Target.Path, errno);
    }
    close(Fd);
    return StepFailed;
  }
  const STEP Linked = LinkUnnamed(Fd, Target, NextName, Temporary, Error);
  if (Linked != StepDone) {
    close(Fd);
    return Linked;
  }
  return CloseTemporary(Fd, Target, Temporary, Error);
}

// Fallback whose file is visible under its temporary name while being written, so failures after
// creation must unlink it as well as close it.
STEP WriteNamed(const TARGET &Target, const std::vector<uint8_t> &Bytes, TEMPORARY_NAME_SOURCE NextName,
                TEMPORARY &Temporary, std::string &Error) {
  int Fd = -1;
  for (int Attempt = 0; Attempt < TEMPORARY_NAME_ATTEMPTS && Fd < 0; Attempt++) {
    Temporary.Name = NextName(Target.Name);
    Fd = openat(Target.DirectoryFd, Temporary.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
    if (Fd < 0 && errno != EEXIST) {
      Error = Reason("create", Target.Path, errno);
      return StepFailed;
    }
  }
  if (Fd < 0) {
    Error = Reason("create", Target.Path, EEXIST);
    return StepFailed;
  }
  if (!Remember(Fd, Temporary)) {
    Error = Reason("write", Target.Path, errno);
    close(Fd);
    // Without a stored inode RemoveOwnTemporary has nothing to compare, so the name just created
    // is unlinked directly.
    unlinkat(Target.DirectoryFd, Temporary.Name.c_str(), 0);
    return StepFailed;
  }
  if (!FillAndSync(Fd, Target, Bytes, Error)) {
    close(Fd);
    RemoveOwnTemporary(Target, Temporary);
    return StepFailed;
  }
  return CloseTemporary(Fd, Target, Temporary, Error);
}

// Spreads each input bit over the whole result by shifts and multiplications modulo 2^64, so that
// nearby clock values give unrelated names.
uint64_t MixBits(uint64_t Value) {
  Value += 0x9E3779B97F4A7C15ull;
  Value = (Value ^ (Value >> 30)) * 0xBF58476D1CE4E5B9ull;
  Value = (Value ^ (Value >> 27)) * 0x94D049BB133111EBull;
  return Value ^ (Value >> 31);
}

} // namespace

std::string RandomTemporaryName(const std::string &TargetName) {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t Random[TEMPORARY_RANDOM_CHARACTERS];
  if (getrandom(Random, sizeof(Random), 0) != static_cast<ssize_t>(sizeof(Random))) {
    // Without getrandom the name is only less predictable; O_EXCL and linkat
    // still never touch what someone else put there.
    static uint64_t Counter = 0;
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    // The counter makes the input differ between calls even when the clock reads the same.
    uint64_t State = MixBits(static_cast<uint64_t>(Now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^ ++Counter);
    for (uint8_t &Byte : Random) {
      State = MixBits(State);
      Byte = static_cast<uint8_t>(State);
    }
  }
  std::string Name = TargetName.substr(0, TEMPORARY_PREFIX_MAX) + ".tmp-";
  for (uint8_t Byte : Random) {
    // The size less one leaves out the terminating null, giving 62 characters: byte 255 becomes
    // index 7, the letter H.
    Name += ALPHABET[Byte % (sizeof(ALPHABET) - 1)];
  }
  return Name;
}

bool WriteFileAtomicallyVia(const std::string &Path, const std::vector<uint8_t> &Bytes, TEMPORARY_FILE Kind,
                            TEMPORARY_NAME_SOURCE NextName, std::string &Error) {
  signal(SIGXFSZ, SIG_IGN);
  Error.clear();
  TARGET Target;
  bool Written = OpenTarget(Path, Target, Error);
  TEMPORARY Temporary;
  if (Written) {
    // Any other Kind starts as StepUnavailable and so goes straight to WriteNamed, which
    // overwrites whatever the first route left in Temporary.
    STEP Step = Kind == TemporaryUnnamedFirst ? WriteUnnamed(Target, Bytes, NextName, Temporary, Error) : StepUnavailable;
    if (Step == StepUnavailable) {
      Step = WriteNamed(Target, Bytes, NextName, Temporary, Error);
    }
    Written = Step == StepDone;
  }
  // Both names are relative to the same directory, so the rename stays within one file system and
  // replaces the target atomically.
  if (Written && renameat(Target.DirectoryFd, Temporary.Name.c_str(), Target.DirectoryFd, Target.Name.c_str()) != 0) {
    Error = Reason("write", Path, errno);
    RemoveOwnTemporary(Target, Temporary);
    Written = false;
  }
  if (Target.DirectoryFd >= 0) {
    // The new name is on disk with the directory; the file is in place
    // already, so a failure here changes nothing that could be undone.
    if (Written) {
      fsync(Target.DirectoryFd);
    }
    close(Target.DirectoryFd);
  }
  return Written;
}

bool WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string &Error) {
  return WriteFileAtomicallyVia(Path, Bytes, TemporaryUnnamedFirst, RandomTemporaryName, Error);
}

bool OutputFolderExists(const std::string &Path, std::string &Error) {
  const int Fd = OpenOutputFolder(Path, Error);
  if (Fd < 0) {
    return false;
  }
  close(Fd);
  return true;
}
