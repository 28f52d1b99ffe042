// Inputs of the host tools: regular files only, each read with a size limit
// that comes from its format and is checked before a byte is read. A
// directory, a FIFO or a device is refused at once (never read from, so it
// can neither hang the tool nor feed it without end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/**
  Reads the regular file at Path whole.

  @param MaxSize  The largest file accepted. A file that says it is larger is
                  refused before it is read; one that turns out larger while
                  it is read is refused too.
  @param LimitReason  What the limit comes from, for the message, or nullptr.
  @retval true    Bytes holds the file.
  @retval false   Bytes is empty; Error says why in one line, naming Path:
                  "cannot open P: ...", "cannot read P: a directory, not a
                  regular file", "cannot read P: ...", or "P holds N bytes,
                  above the limit of M bytes, LIMIT_REASON".
**/
bool ReadRegularFile(const std::string &Path, uint64_t MaxSize, std::vector<uint8_t> &Bytes, std::string &Error,
                     const char *LimitReason = nullptr);

/**
  Reads at most MaxBytes from the start of the regular file at Path; the rest
  of a larger file is not read.

  @param FileSize  Receives the file's size: exact when the file ended before
                   MaxBytes, otherwise the larger of MaxBytes and the size the
                   file system reports.
  @retval false    As for ReadRegularFile, without the size refusal.
**/
bool ReadRegularFileStart(const std::string &Path, uint64_t MaxBytes, std::vector<uint8_t> &Bytes, uint64_t &FileSize,
                          std::string &Error);

/// The limit of ReadWholeFile: far above any firmware image or table a test
/// or tool handles, low enough that a wrong path to a huge file fails at once.
inline constexpr uint64_t WHOLE_FILE_MAX_SIZE = uint64_t{1} << 30;

/**
  Reads the regular file at Path whole when no format limits it: fixtures,
  built images and a tool's output read back by a test. ReadRegularFile with
  WHOLE_FILE_MAX_SIZE; false (an empty Bytes and Error) also for a missing file.
**/
bool ReadWholeFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error);

/// ReadWholeFile for a test helper whose input must be there: the bytes, or a
/// std::runtime_error with ReadWholeFile's Error (a missing file included).
std::vector<uint8_t> ReadWholeFileOrThrow(const std::string &Path);

/// "a directory", "a FIFO", "a character device", ... for a stat mode.
const char *FileKindName(unsigned Mode);
