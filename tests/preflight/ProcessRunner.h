// Runs a command as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct PROCESS_RESULT {
  int ExitCode = -1; // -1 when the child did not exit normally
  std::string Stdout;
  std::string Stderr;
};

/// Runs Argv[0] with Argv; stdout and stderr go through files in WorkDir.
PROCESS_RESULT RunProcess(const std::vector<std::string> &Argv, const std::string &WorkDir);
