// The diagnostic log. Lines go nowhere until a sink is installed: the "*DEBUG*" switch installs
// the debug-log socket sink (EnableDebugLogSocket); tests install a sink that collects lines.
// Logging never blocks on and never fails because of the sink.
//
// The debug-log socket is a Unix datagram socket "tarnwick-debuglog" in the user's private
// runtime folder. An external viewer (tools/twk-debuglog) binds it; each line is one datagram,
// the line followed by CR LF and cut to 255 bytes. When nothing is bound there, lines are dropped.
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
// Text followed by Number in decimal.
void DebugLogNum(const std::string& Text, long long Number);

// A line is sent when the line level is at most the limit; both start at 0.
void SetDebugLogLevels(int LineLevel, int LevelLimit);
// Prefixes every line but a single blank with a running number and ": ".
void SetDebugLogNumbering(bool On);

std::string DebugLogSocketPath();
// Turns the log on and sends it to the debug-log socket.
void EnableDebugLogSocket();

// Replaces a "user:password@" part of a URL by "***@" before it goes to a log or a caption.
std::string HideUrlCredentials(const std::string& Url);

}  // namespace twk
