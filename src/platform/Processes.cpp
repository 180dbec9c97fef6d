#include "platform/Processes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"

namespace twk {

void StartDetachedProcess(const std::string& Program, const std::vector<std::string>& Args) {
  if (Program.empty()) throw ETwkException("No program is given");
  // Everything the children need is built before forking: between fork and exec only
  // async-signal-safe calls are made.
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int Report[2];
  if (pipe2(Report, O_CLOEXEC) != 0) throw ETwkException(std::string("Cannot start a program: ") + std::strerror(errno));
  const pid_t Child = fork();
  if (Child < 0) {
    const int Error = errno;
    close(Report[0]);
    close(Report[1]);
    throw ETwkException(std::string("Cannot start a program: ") + std::strerror(Error));
  }
  if (Child == 0) {
    // The middle child: a new session, then the program's own process, then gone, so that the
    // program is adopted by init and never becomes a zombie of ours.
    close(Report[0]);
    setsid();
    const pid_t Grandchild = fork();
    if (Grandchild != 0) {
      if (Grandchild < 0) {
        const int Error = errno;
        (void)!write(Report[1], &Error, sizeof Error);
      }
      _exit(0);
    }
    const int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0) {
      dup2(Null, STDIN_FILENO);
      if (Null != STDIN_FILENO) close(Null);
    }
    execvp(Argv[0], Argv.data());
    const int Error = errno;
    (void)!write(Report[1], &Error, sizeof Error);
    _exit(127);
  }
  close(Report[1]);
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  int Error = 0;
  ssize_t Read;
  do {
    Read = read(Report[0], &Error, sizeof Error);
  } while (Read < 0 && errno == EINTR);
  close(Report[0]);
  if (Read == static_cast<ssize_t>(sizeof Error))
    throw ETwkException("Cannot start " + Program + ": " + std::strerror(Error));
}

}  // namespace twk
