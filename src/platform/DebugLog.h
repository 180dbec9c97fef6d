// The diagnostic log. Lines go nowhere until a sink is installed: the desktop program and the
// command-line program install the debug-log socket sink when "*DEBUG*" is on; tests install a
// sink that collects lines. Logging never blocks on and never fails because of the sink.
#pragma once

#include <functional>
#include <string>

namespace twk {

using TDebugLogSink = std::function<void(const std::string& Line)>;

// Installs the sink (an empty function turns the log off). Thread-safe.
void SetDebugLogSink(TDebugLogSink Sink);
bool DebugLogEnabled();

void DebugLog(const std::string& Line);
void DebugLogFmt(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces a "user:password@" part of a URL by "***@" before it goes to a log or a caption.
std::string HideUrlCredentials(const std::string& Url);

}  // namespace twk
