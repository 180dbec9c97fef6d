/*
 * Runs a Python server as a child process for as long as a TTestHttpServer lives. The constructor
 * has openssl write a key and certificate into the temporary folder, starts the script with them,
 * and learns both ports from the line the script prints. The URL methods only combine those ports
 * with a host name.
 */
#include "TestHttpServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace twk::test {

pid_t Spawn(const std::vector<std::string>& Args, int StdoutFd) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (StdoutFd >= 0) posix_spawn_file_actions_adddup2(&Actions, StdoutFd, 1);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> Argv;
  // The pointers borrow from Args, which stays alive until posix_spawn has returned.
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  const int Error = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0) throw std::runtime_error("cannot start " + Args[0]);
  return Pid;
}

std::string SpawnReadingFirstLine(const std::vector<std::string>& Args, pid_t& Pid) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  try {
    Pid = Spawn(Args, Pipe[1]);
  } catch (...) {
    close(Pipe[0]);
    close(Pipe[1]);
    throw;
  }
  // With the parent's write end closed, read returns 0 once the program has exited, which ends the
  // loop below instead of leaving it to the timeout.
  close(Pipe[1]);
  std::string Line;
  pollfd P{Pipe[0], POLLIN, 0};
  while (Line.find('\n') == std::string::npos && poll(&P, 1, 20000) > 0) {
    char Buffer[256];
    const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer);
    if (N <= 0) break;
    Line.append(Buffer, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  return Line;
}

TTestHttpServer::TTestHttpServer(const std::string& Root) {
  const std::string Cert = CertFile();
  const std::string Key = FDir.Path + "/key.pem";
  const pid_t OpenSsl =
      Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", Key, "-out", Cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1"},
            -1);
  int Status = 0;
  // The server needs the finished files, so openssl's exit is awaited first.
  waitpid(OpenSsl, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) throw std::runtime_error("openssl could not make a certificate");

  std::vector<std::string> Args{"/usr/bin/python3", TWK_HTTP_SERVER_SCRIPT, "--cert", Cert, "--key", Key};
  if (!Root.empty()) Args.insert(Args.end(), {"--root", Root});
  const std::string Line = SpawnReadingFirstLine(Args, FPid);
  if (std::sscanf(Line.c_str(), "PORTS %d %d", &FPort, &FSecurePort) != 2 || FPort <= 0) {
    // A constructor that throws gets no destructor call, so the child has to be ended and reaped
    // here.
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    throw std::runtime_error("the test HTTP server did not start: " + Line);
  }
}

// The process is reaped before FDir, destroyed after this body, removes the certificate and key.
TTestHttpServer::~TTestHttpServer() {
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
}

std::string TTestHttpServer::Url(const std::string& Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::string TTestHttpServer::OtherOriginUrl(const std::string& Path) const {
  return "http://localhost:" + std::to_string(FPort) + Path;
}

std::string TTestHttpServer::SecureUrl(const std::string& Path) const {
  return "https://localhost:" + std::to_string(FSecurePort) + Path;
}

void WriteServedFile(const std::string& Root, const std::string& Name, const std::string& Body) {
  const std::string Path = Root + "/" + Name;
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Body;
  // Shared by all calls: the first file gets 1600000100, the second 1600000200. HTTP dates count
  // whole seconds, so quick rewrites could otherwise look unchanged. The stream above is already
  // closed, so no later write disturbs the time set here.
  static time_t Stamp = 1600000000;
  Stamp += 100;
  const utimbuf Times{Stamp, Stamp};
  utime(Path.c_str(), &Times);
}

}  // namespace twk::test
