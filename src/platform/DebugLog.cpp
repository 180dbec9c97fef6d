#include "platform/DebugLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace twk {

namespace {
std::mutex SinkMutex;
std::shared_ptr<const TDebugLogSink> CurrentSink;
std::atomic<bool> Enabled{false};
}  // namespace

void SetDebugLogSink(TDebugLogSink Sink) {
  std::lock_guard<std::mutex> Guard(SinkMutex);
  Enabled = static_cast<bool>(Sink);
  CurrentSink = Sink ? std::make_shared<const TDebugLogSink>(std::move(Sink)) : nullptr;
}

bool DebugLogEnabled() { return Enabled.load(std::memory_order_relaxed); }

void DebugLog(const std::string& Line) {
  if (!DebugLogEnabled()) return;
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
  va_list Copy;
  va_copy(Copy, Args);
  const int Needed = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string Line;
  if (Needed > 0) {
    Line.resize(static_cast<size_t>(Needed));
    std::vsnprintf(Line.data(), Line.size() + 1, Fmt, Args);
  }
  va_end(Args);
  DebugLog(Line);
}

std::string HideUrlCredentials(const std::string& Url) {
  const size_t SchemeEnd = Url.find("://");
  const size_t AuthStart = SchemeEnd == std::string::npos ? 0 : SchemeEnd + 3;
  const size_t AuthEnd = Url.find('/', AuthStart);
  const size_t At = Url.rfind('@', AuthEnd == std::string::npos ? std::string::npos : AuthEnd);
  if (At == std::string::npos || At < AuthStart) return Url;
  return Url.substr(0, AuthStart) + "***" + Url.substr(At);
}

}  // namespace twk
