/*
 * Runs a mail server as a child process for the life of one object and reads back what it
 * received. The constructor prepares an inbox folder, has a certificate made when TLS is asked
 * for, picks a port, starts the child and returns once a connection to that port succeeds; the
 * destructor kills and reaps the child. The inbox folder links the two processes: the child is
 * given its path, Messages lists the mail files found there, and Summary turns one of them into
 * JSON.
 */
#include "SmtpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Processes.h"

extern char** environ;

namespace twk::test {

namespace {

pid_t Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& ExtraEnv) {
  // ExtraEnv goes in front of the inherited variables, so a lookup that takes the first match, as
  // getenv does, finds its value and not an inherited one of the same name.
  std::vector<std::string> Env(ExtraEnv);
  for (char** E = environ; *E; ++E) Env.emplace_back(*E);
  std::vector<char*> Envp;
  // The pointers refer into the strings of Env, so Env must not grow from here on: a reallocation
  // would leave them dangling.
  for (std::string& E : Env) Envp.push_back(E.data());
  Envp.push_back(nullptr);
  std::vector<char*> Argv;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t Pid = -1;
  // posix_spawn returns the error number itself and searches no PATH, so Args[0] has to be the
  // path of the program.
  const int Error = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0) throw std::runtime_error("cannot start " + Args[0]);
  return Pid;
}

bool Accepts(int Port) {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Ok = connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  close(Fd);
  return Ok;
}

}  // namespace

int FreeLoopbackPort() {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0 here, so bind lets the kernel choose a port and getsockname writes the chosen
  // one back into A.
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof A;
  if (bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
      getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Size) != 0) {
    close(Fd);
    throw std::runtime_error("no free port");
  }
  close(Fd);
  return ntohs(A.sin_port);
}

TSmtpTestServer::TSmtpTestServer(bool Tls) {
  FInbox = FDir.Path + "/inbox";
  std::filesystem::create_directory(FInbox);
  std::vector<std::string> Args{"/usr/bin/python3", "-m", "aiosmtpd", "-n"};
  if (Tls) {
    const std::string Key = FDir.Path + "/key.pem";
    const TProcessResult R =
        RunProcess("/usr/bin/openssl",
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    Key, "-out", CertFile(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                   std::chrono::seconds(30));
    if (R.ExitCode != 0) throw std::runtime_error("openssl could not make a certificate: " + R.Err);
    Args.insert(Args.end(), {"--tlscert", CertFile(), "--tlskey", Key});
  }
  FPort = FreeLoopbackPort();
  Args.insert(Args.end(), {"-l", "127.0.0.1:" + std::to_string(FPort), "-c", "twk_smtp_sink.Folder", FInbox});
  FPid = Spawn(Args, {"PYTHONPATH=" TWK_COMM_TEST_DIR});
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Tries every 50 ms for up to 20 s; waitpid with WNOHANG returns the child's pid once it has
  // exited, which ends the wait early.
  while (!Accepts(FPort)) {
    if (std::chrono::steady_clock::now() > Deadline || waitpid(FPid, nullptr, WNOHANG) == FPid) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
      throw std::runtime_error("the test SMTP server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TSmtpTestServer::~TSmtpTestServer() {
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
}

std::vector<std::string> TSmtpTestServer::Messages() const {
  std::vector<std::string> Files;
  for (const auto& E : std::filesystem::directory_iterator(FInbox))
    if (E.path().extension() == ".eml") Files.push_back(E.path().string());
  // directory_iterator gives the files in no set order.
  std::sort(Files.begin(), Files.end());
  return Files;
}

nlohmann::json TSmtpTestServer::Summary(const std::string& EmlFile) const {
  const TProcessResult R =
      RunProcess("/usr/bin/python3", {TWK_COMM_TEST_DIR "/mail_summary.py", EmlFile}, std::chrono::seconds(30));
  if (R.ExitCode != 0) throw std::runtime_error("mail_summary.py failed: " + R.Err);
  nlohmann::json J = nlohmann::json::parse(R.Out);
  // Swaps the four characters of ".eml" for ".json", so 001.eml is read with 001.json beside it;
  // parse throws if that file is missing.
  std::ifstream Meta(EmlFile.substr(0, EmlFile.size() - 4) + ".json");
  J["envelope"] = nlohmann::json::parse(Meta);
  return J;
}

}  // namespace twk::test
