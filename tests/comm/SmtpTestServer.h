// The loopback SMTP server of the mail tests: Debian's aiosmtpd run as
// "/usr/bin/python3 -m aiosmtpd" on a free port with our handler (twk_smtp_sink.py), which
// writes every message it receives into a folder. With Tls it offers STARTTLS with a
// certificate made for the run by openssl (and, as aiosmtpd does then, AUTH, which it always
// refuses).
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace twk::test {

class TSmtpTestServer {
public:
  explicit TSmtpTestServer(bool Tls = false);
  ~TSmtpTestServer();
  TSmtpTestServer(const TSmtpTestServer&) = delete;
  TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

  int Port() const { return FPort; }
  std::string CertFile() const { return FDir.Path + "/cert.pem"; }
  // The received messages' files (NNN.eml), in order.
  std::vector<std::string> Messages() const;
  // The message as Python's email package reads it (tests/comm/mail_summary.py), with the
  // envelope under "envelope".
  nlohmann::json Summary(const std::string& EmlFile) const;

private:
  TTempDir FDir;
  std::string FInbox;
  pid_t FPid = -1;
  int FPort = 0;
};

// A free TCP port on 127.0.0.1 (bound and released; the server binds it right after).
int FreeLoopbackPort();

}  // namespace twk::test
