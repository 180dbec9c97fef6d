/*
 * Passes diagnostic lines to one replaceable sink, and supplies a sink that sends them to a Unix
 * datagram socket. The formatting variants test the on/off flag first, so a disabled log skips
 * their text building, and then go through DebugLog, which applies level and numbering. The mutex
 * guards the sink pointer; the flag, levels and counter are atomics that logging reads without it.
 */
#include "platform/DebugLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {
std::mutex SinkMutex;
std::shared_ptr<const TDebugLogSink> CurrentSink;
std::atomic<bool> Enabled{false};
std::atomic<int> LineLevel{0}, LevelLimit{0};
std::atomic<bool> Numbering{false};
std::atomic<long long> LineNumber{0};
}  // namespace

void SetDebugLogSink(TDebugLogSink Sink) {
  std::lock_guard<std::mutex> Guard(SinkMutex);
  Enabled = static_cast<bool>(Sink);
  CurrentSink = Sink ? std::make_shared<const TDebugLogSink>(std::move(Sink)) : nullptr;
}

bool DebugLogEnabled() { return Enabled.load(std::memory_order_relaxed); }

void SetDebugLogLevels(int Line, int Limit) {
  LineLevel = Line;
  LevelLimit = Limit;
}

void SetDebugLogNumbering(bool On) { Numbering = On; }

void DebugLog(const std::string& Text) {
  if (!DebugLogEnabled() || LineLevel > LevelLimit) return;
  const std::string Line = Numbering && Text != " " ? std::to_string(++LineNumber) + ": " + Text : Text;
  // The copy keeps the sink alive if another thread replaces it meanwhile, and lets it run outside
  // the lock, so a sink that calls SetDebugLogSink does not deadlock. Sink calls from several
  // threads can therefore overlap.
  std::shared_ptr<const TDebugLogSink> Sink;
  {
    std::lock_guard<std::mutex> Guard(SinkMutex);
    Sink = CurrentSink;
  }
  if (!Sink) return;
  try {
    (*Sink)(Line);
  } catch (...) {
    // A failing sink must never disturb the code that logs.
  }
}

void DebugLogFmt(const char* Fmt, ...) {
  if (!DebugLogEnabled()) return;
  va_list Args;
  va_start(Args, Fmt);
  const std::string Line = FormatV(Fmt, Args);
  va_end(Args);
  DebugLog(Line);
}

void DebugLogNum(const std::string& Text, long long Number) {
  if (DebugLogEnabled()) DebugLog(Text + std::to_string(Number));
}

std::string DebugLogSocketPath() { return UserRuntimeDir() + "/tarnwick-debuglog"; }

namespace {

// Sends each line as one datagram; never blocks, ignores every failure (nobody listening).
class TDebugLogSocket {
public:
  explicit TDebugLogSocket(const std::string& Path) {
    FAddr.sun_family = AF_UNIX;
    // Copying at most one byte less than the array holds leaves the last zero of the initializer
    // in place, so the path stays terminated.
    Path.copy(FAddr.sun_path, sizeof FAddr.sun_path - 1);
    FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  ~TDebugLogSocket() {
    if (FFd >= 0) close(FFd);
  }
  void Send(const std::string& Line) {
    if (FFd < 0) return;
    std::string Datagram = Line + "\r\n";
    // The limit counts the CR LF, so a line of up to 253 bytes keeps both.
    if (Datagram.size() > 255) Datagram.resize(255);
    sendto(FFd, Datagram.data(), Datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&FAddr), sizeof FAddr);
  }

private:
  int FFd = -1;
  sockaddr_un FAddr{};
};

}  // namespace

void EnableDebugLogSocket() {
  std::string Path;
  try {
    Path = DebugLogSocketPath();
  } catch (const std::exception&) {
    return;  // no private runtime folder: the log stays off rather than going somewhere unsafe
  }
  // Shared ownership because std::function needs a copyable callable; the descriptor closes when
  // the last copy of the sink goes.
  auto Socket = std::make_shared<TDebugLogSocket>(Path);
  SetDebugLogSink([Socket](const std::string& Line) { Socket->Send(Line); });
}

std::string HideUrlCredentials(const std::string& Url) {
  const size_t SchemeEnd = Url.find("://");
  const size_t AuthStart = SchemeEnd == std::string::npos ? 0 : SchemeEnd + 3;
  const size_t AuthEnd = Url.find('/', AuthStart);
  // Searching back from the end of the authority finds its last '@', so an '@' inside the password
  // is hidden as well and one in the path is ignored: "user:p@w@host/a@b" becomes "***@host/a@b".
  const size_t At = Url.rfind('@', AuthEnd == std::string::npos ? std::string::npos : AuthEnd);
  if (At == std::string::npos || At < AuthStart) return Url;
  return Url.substr(0, AuthStart) + "***" + Url.substr(At);
}

}  // namespace twk
