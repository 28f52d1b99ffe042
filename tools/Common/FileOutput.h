// Outputs of the host tools: a file is replaced whole, or left as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/**
  Replaces the file at Path with one that holds Bytes.

  The bytes go into a new file in Path's directory that no other name reaches
  while it is written: an unnamed O_TMPFILE file where the file system has
  them, otherwise a fresh name with 12 random characters created with O_EXCL,
  which never follows a symbolic link. Every write is checked, the file is
  synced and closed with a check, and only then renamed over Path. On any
  failure only that file is removed; Path and every other name stay as they
  were. Path may name the tool's own input: the input has been read by then.

  Path must be absent or a regular file: a directory, a symbolic link, a
  device, a FIFO or a socket there is refused and left alone. The new file
  keeps an old file's permission bits, else it gets 0666 less the umask.

  Sets SIGXFSZ to be ignored, so that a file-size limit fails the write
  (EFBIG) rather than killing the tool.

  @retval true   Path holds Bytes.
  @retval false  Path is as it was; Error says why in one line, naming Path.
**/
bool WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string &Error);

/**
  Tells whether the folder that Path would be created in exists, so that a
  tool can refuse before it does any work.

  @retval true   the folder exists.
  @retval false  Error says why Path cannot be created, in the words that
                 WriteFileAtomically would use ("cannot create PATH: ...").
**/
bool OutputFolderExists(const std::string &Path, std::string &Error);
