/*
 * Runs other programs through fork and execvp, either cut loose or watched to their end. Both ways
 * rely on a close-on-exec pipe on which the child writes errno if exec fails, so reading
 * end-of-file from it means that the program has started. The detached start forks twice and
 * returns once that answer is in. The watched run goes on to collect both output streams, checks
 * the time-out and the callback between polls, and finally reaps the child.
 */
#include "platform/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    // Saved before the closes, which may change errno.
    const int Error = errno;
    close(Report[0]);
    close(Report[1]);
    throw ETwkException(std::string("Cannot start a program: ") + std::strerror(Error));
  }
  if (Child == 0) {
    // The middle child: a new session, then the program's own process, then gone, so that the
    // program is adopted by init and never becomes a zombie of ours.
    close(Report[0]);
    // Done before the second fork, so the program is in the new session without leading it and
    // cannot gain a controlling terminal merely by opening one.
    setsid();
    const pid_t Grandchild = fork();
    if (Grandchild != 0) {
      if (Grandchild < 0) {
        const int Error = errno;
        (void)!write(Report[1], &Error, sizeof Error);
      }
      // _exit skips the exit handlers and the unflushed stdio buffers copied from the parent; with
      // exit they would run or be written a second time.
      _exit(0);
    }
    const int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0) {
      dup2(Null, STDIN_FILENO);
      // If standard input was closed, open itself may return 0; closing that would take the input
      // away again.
      if (Null != STDIN_FILENO) close(Null);
    }
    execvp(Argv[0], Argv.data());
    const int Error = errno;
    (void)!write(Report[1], &Error, sizeof Error);
    _exit(127);
  }
  // As long as this process kept the write end open, the read below would not reach end-of-file
  // after a successful exec.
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

TProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Args,
                          std::chrono::milliseconds Timeout, const std::function<bool()>& KeepGoing) {
  TProcessResult Result;
  if (Program.empty()) {
    Result.StartError = ENOENT;
    return Result;
  }
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);

  // Out, Err, and the exec report (closed by a successful exec).
  int Pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  // Sets closed entries to -1, so a second call does not close a descriptor number that has been
  // reused since.
  auto CloseAll = [&] {
    for (auto& P : Pipes)
      for (int& Fd : P)
        if (Fd >= 0) {
          close(Fd);
          Fd = -1;
        }
  };
  for (auto& P : Pipes)
    if (pipe2(P, O_CLOEXEC) != 0) {
      const int Error = errno;
      CloseAll();
      throw ETwkException(std::string("Cannot start a program: ") + std::strerror(Error));
    }
  const pid_t Child = fork();
  if (Child < 0) {
    const int Error = errno;
    CloseAll();
    throw ETwkException(std::string("Cannot start a program: ") + std::strerror(Error));
  }
  if (Child == 0) {
    setpgid(0, 0);
    const int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0) dup2(Null, STDIN_FILENO);
    // Copies made by dup2 lack the close-on-exec flag and so survive the exec, while the original
    // pipe ends close.
    dup2(Pipes[0][1], STDOUT_FILENO);
    dup2(Pipes[1][1], STDERR_FILENO);
    execvp(Argv[0], Argv.data());
    const int Error = errno;
    (void)!write(Pipes[2][1], &Error, sizeof Error);
    _exit(127);
  }
  setpgid(Child, Child);  // also here, so the group exists before any kill below
  for (auto& P : Pipes) {
    close(P[1]);
    P[1] = -1;
  }
  int Error = 0;
  ssize_t Read;
  do {
    Read = read(Pipes[2][0], &Error, sizeof Error);
  } while (Read < 0 && errno == EINTR);
  close(Pipes[2][0]);
  Pipes[2][0] = -1;
  Result.Started = Read != static_cast<ssize_t>(sizeof Error);
  if (!Result.Started) Result.StartError = Error;

  using TClock = std::chrono::steady_clock;
  const auto Deadline = TClock::now() + Timeout;
  auto KillGroup = [&] {
    // Child is not reaped before the loop is over, so its number cannot have passed to another
    // process. The second kill covers the case that the group does not exist.
    kill(-Child, SIGKILL);
    kill(Child, SIGKILL);
  };
  bool Killed = false;
  int Open = 2;
  while (Open > 0) {
    pollfd Fds[2];
    nfds_t Count = 0;
    int Which[2];
    for (int I = 0; I < 2; ++I)
      if (Pipes[I][0] >= 0) {
        Fds[Count] = {Pipes[I][0], POLLIN, 0};
        // Leads from a poll slot back to its pipe: once standard output has closed, slot 0 holds
        // standard error and Which[0] is 1.
        Which[Count++] = I;
      }
    const int Ready = poll(Fds, Count, 100);
    if (Ready < 0 && errno != EINTR) break;
    for (nfds_t F = 0; Ready > 0 && F < Count; ++F) {
      // A hang-up without data must be read too: the read returns 0, which closes the pipe and
      // lowers Open.
      if (!(Fds[F].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char Buffer[4096];
      const ssize_t N = read(Fds[F].fd, Buffer, sizeof Buffer);
      if (N > 0) {
        (Which[F] == 0 ? Result.Out : Result.Err).append(Buffer, static_cast<size_t>(N));
      } else if (N == 0 || errno != EINTR) {
        close(Pipes[Which[F]][0]);
        Pipes[Which[F]][0] = -1;
        --Open;
      }
    }
    // After a kill the loop only drains the pipes up to their end. The tests below are passed
    // over, so at most one of TimedOut and Stopped gets set.
    if (Killed) continue;
    if (Timeout.count() > 0 && TClock::now() >= Deadline) {
      Result.TimedOut = Killed = true;
      KillGroup();
    } else if (KeepGoing && !KeepGoing()) {
      Result.Stopped = Killed = true;
      KillGroup();
    }
  }
  CloseAll();
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  // The 127 from a failed exec is not passed on: ExitCode then keeps its -1 and StartError tells
  // the reason.
  if (Result.Started && !Killed && WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  return Result;
}

}  // namespace twk
