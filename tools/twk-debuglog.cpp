// twk-debuglog: the debug log viewer. Binds the debug-log socket of the current user and prints
// every line the program sends while it runs with the "*DEBUG*" switch. Lines from processes of
// other users are dropped (the socket folder is private anyway; the credentials check is belt
// and braces). Stop it with Ctrl+C.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/DebugLog.h"

namespace {

volatile std::sig_atomic_t Stop = 0;
void OnSignal(int) { Stop = 1; }

int Usage() {
  std::fprintf(stderr,
               "Usage: twk-debuglog [--help]\n"
               "Prints the debug log of Tarnwick programs started with the *DEBUG* switch.\n"
               "Listens on %s until interrupted.\n",
               twk::DebugLogSocketPath().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return std::strcmp(argv[1], "--help") == 0 ? (Usage(), 0) : Usage();
  std::string Path;
  try {
    Path = twk::DebugLogSocketPath();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "twk-debuglog: %s\n", E.what());
    return 1;
  }
  // A socket file left by a viewer that died is ours to replace; anything else is not.
  struct stat St;
  if (lstat(Path.c_str(), &St) == 0) {
    if (!S_ISSOCK(St.st_mode) || St.st_uid != getuid()) {
      std::fprintf(stderr, "twk-debuglog: %s exists and is not a socket of this user\n", Path.c_str());
      return 1;
    }
    unlink(Path.c_str());
  }
  const int Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  Path.copy(Addr.sun_path, sizeof Addr.sun_path - 1);
  if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0) {
    std::fprintf(stderr, "twk-debuglog: cannot listen on %s: %s\n", Path.c_str(), std::strerror(errno));
    return 1;
  }
  const int On = 1;
  setsockopt(Fd, SOL_SOCKET, SO_PASSCRED, &On, sizeof On);
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
  std::fprintf(stderr, "twk-debuglog: listening on %s\n", Path.c_str());

  char Buf[4096];
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(ucred))];
  while (!Stop) {
    iovec Iov{Buf, sizeof Buf};
    msghdr Msg{};
    Msg.msg_iov = &Iov;
    Msg.msg_iovlen = 1;
    Msg.msg_control = Control;
    Msg.msg_controllen = sizeof Control;
    const ssize_t N = recvmsg(Fd, &Msg, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool SameUser = false;
    for (cmsghdr* C = CMSG_FIRSTHDR(&Msg); C; C = CMSG_NXTHDR(&Msg, C))
      if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_CREDENTIALS) {
        ucred Cred;
        std::memcpy(&Cred, CMSG_DATA(C), sizeof Cred);
        SameUser = Cred.uid == getuid();
      }
    if (!SameUser) continue;
    std::string Line(Buf, static_cast<size_t>(N));
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
    std::printf("%s\n", Line.c_str());
    std::fflush(stdout);
  }
  close(Fd);
  unlink(Path.c_str());
  return 0;
}
