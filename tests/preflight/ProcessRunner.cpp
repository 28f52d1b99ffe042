#include "ProcessRunner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "FileInput.h"

namespace {

// The child opened both files before it ran the tool: a failed read is a fault of the test bench.
std::string Slurp(const std::string &Path) {
  const std::vector<uint8_t> Bytes = ReadWholeFileOrThrow(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

} // namespace

PROCESS_RESULT RunProcess(const std::vector<std::string> &Argv, const std::string &WorkDir) {
  const std::string OutPath = WorkDir + "/process.stdout";
  const std::string ErrPath = WorkDir + "/process.stderr";
  std::vector<char *> Args;
  for (const std::string &Arg : Argv) {
    Args.push_back(const_cast<char *>(Arg.c_str()));
  }
  Args.push_back(nullptr);

  PROCESS_RESULT Result;
  pid_t Child = fork();
  if (Child == 0) {
    int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Out < 0 || Err < 0 || dup2(Out, STDOUT_FILENO) < 0 || dup2(Err, STDERR_FILENO) < 0) {
      _exit(127);
    }
    execv(Args[0], Args.data());
    _exit(127);
  }
  if (Child < 0) {
    return Result;
  }
  int Status = 0;
  if (waitpid(Child, &Status, 0) == Child && WIFEXITED(Status)) {
    Result.ExitCode = WEXITSTATUS(Status);
  }
  Result.Stdout = Slurp(OutPath);
  Result.Stderr = Slurp(ErrPath);
  return Result;
}
