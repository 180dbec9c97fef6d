// The loopback HTTP and HTTPS server of the exploring tests (tests/explore/test_http_server.py,
// run with /usr/bin/python3), started on free ports with a self-signed certificate made for
// the run by openssl. The routes it serves are listed in the script.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "TestSupport.h"

namespace twk::test {

class TTestHttpServer {
public:
  // Throws std::runtime_error when the server or the certificate cannot be made. With Root,
  // /files/NAME serves the file NAME of that folder, Last-Modified from its modification time.
  explicit TTestHttpServer(const std::string& Root = "");
  ~TTestHttpServer();
  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  // "http://127.0.0.1:<port>" + Path.
  std::string Url(const std::string& Path) const;
  // The same server under the name "localhost": another origin for the same routes.
  std::string OtherOriginUrl(const std::string& Path) const;
  // "https://localhost:<port>" + Path; trusted only by a client that trusts CertFile().
  std::string SecureUrl(const std::string& Path) const;
  std::string CertFile() const { return FDir.Path + "/cert.pem"; }
  int Port() const { return FPort; }

private:
  TTempDir FDir;
  pid_t FPid = -1;
  int FPort = 0;
  int FSecurePort = 0;
};

// Starts the program Args[0] (a full path) with Args, its standard output on StdoutFd (unless
// negative) and its error output on /dev/null; std::runtime_error when it cannot be started.
pid_t Spawn(const std::vector<std::string>& Args, int StdoutFd);
// Spawns Args with its standard output on a pipe and answers the first line the program writes
// there (a test server's "PORTS ..." line), waiting at most 20 seconds; empty when none came.
std::string SpawnReadingFirstLine(const std::vector<std::string>& Args, pid_t& Pid);

// Writes Name into the served folder Root with a modification time 100 seconds after that of the
// file written before it (from 2020 on), so every version of a page has its own Last-Modified.
void WriteServedFile(const std::string& Root, const std::string& Name, const std::string& Body);

}  // namespace twk::test
