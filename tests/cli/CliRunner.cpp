/*
 * Runs a program as a child process whose settings point into a given home directory, waits for it
 * to end and hands back its exit status and both output streams. The public functions differ only
 * in the program, the input and the time limit; all of them go through one Run. Input and output
 * travel through files in that directory, which a later run overwrites, so runs at the same time
 * need different homes.
 */
#include "CliRunner.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace twk::test {

namespace {
std::string ReadAll(int Fd) {
  std::string Text;
  char Buf[4096];
  ssize_t N;
  while ((N = read(Fd, Buf, sizeof Buf)) > 0) Text.append(Buf, static_cast<size_t>(N));
  return Text;
}

TCliResult Run(const std::string& Program, const std::string& Home, const std::vector<std::string>& Args,
               const std::string& Input, long KillAfterMicroseconds);
}  // namespace

TCliResult RunCli(const std::string& Home, const std::vector<std::string>& Args, const std::string& Input) {
  // A negative time limit means waiting for as long as the program takes.
  return Run(TWK_CLI_PATH, Home, Args, Input, -1);
}

TCliResult RunProgram(const std::string& Program, const std::string& Home, const std::vector<std::string>& Args,
                      const std::string& Input) {
  return Run(Program, Home, Args, Input, -1);
}

TCliResult RunCliKilled(const std::string& Home, const std::vector<std::string>& Args, long KillAfterMicroseconds) {
  return Run(TWK_CLI_PATH, Home, Args, "", KillAfterMicroseconds);
}

namespace {
TCliResult Run(const std::string& Program, const std::string& Home, const std::vector<std::string>& Args,
               const std::string& Input, long KillAfterMicroseconds) {
  // Output goes to files, so a large output can never block the child on a full pipe.
  const std::string OutPath = Home + "/.cli-out", ErrPath = Home + "/.cli-err", InPath = Home + "/.cli-in";
  const int InFd = open(InPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (write(InFd, Input.data(), Input.size()) != static_cast<ssize_t>(Input.size())) throw std::runtime_error("stdin");
  close(InFd);
  const pid_t Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    setenv("TARNWICK_REGISTRY", (Home + "/user.reg").c_str(), 1);
    setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home + "/data").c_str(), 1);
    // The proxy setting starts from these; tests talk to loopback servers directly.
    for (const char* Name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) unsetenv(Name);
    const int In = open(InPath.c_str(), O_RDONLY);
    const int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(In, 0);
    dup2(Out, 1);
    dup2(Err, 2);
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    // On success execv does not return. The argument pointers borrow the strings of Program and
    // Args, which outlive the call.
    execv(Program.c_str(), Argv.data());
    // _exit skips the exit handlers and stream buffers copied from the parent. A program that
    // could not be started shows up as status 127.
    _exit(127);
  }
  int Status = 0;
  if (KillAfterMicroseconds >= 0) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(KillAfterMicroseconds);
    // With WNOHANG the result is 0 while the child still runs, so a child that ends before the
    // deadline leaves the loop with its own status.
    while (waitpid(Pid, &Status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= Deadline) {
        kill(Pid, SIGKILL);
        // The killed child still has to be collected, which also fills Status with the signal.
        waitpid(Pid, &Status, 0);
        break;
      }
      usleep(200);
    }
  } else {
    waitpid(Pid, &Status, 0);
  }
  TCliResult R;
  // An exit code is passed on as it is; death by SIGKILL gives 128 + 9 = 137.
  R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  const int Out = open(OutPath.c_str(), O_RDONLY), Err = open(ErrPath.c_str(), O_RDONLY);
  R.Out = ReadAll(Out);
  R.Err = ReadAll(Err);
  close(Out);
  close(Err);
  return R;
}
}  // namespace

}  // namespace twk::test
