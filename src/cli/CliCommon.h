// Shared pieces of tarnwick-cli's commands.
#pragma once

#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/StrUtils.h"

namespace twk::cli {

// Exit codes: 0 success, 1 failure of the work, 2 wrong usage.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDead = 3;  // explore: some bookmark's page is dead

// A usage error found while running a command (an unknown setting name, a malformed value).
class EUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Ends a command that did its work with an exit status other than 0 (3: some bookmark is
// dead), without a message of its own.
class EExitStatus : public std::exception {
public:
  explicit EExitStatus(int Status) : FStatus(Status) {}
  int Status() const { return FStatus; }
  const char* what() const noexcept override { return "exit status"; }

private:
  int FStatus;
};

// What a parsed command runs; set by the command's registration, called after parsing.
using TCommandAction = std::function<void()>;

// Refuses a text from the command line that is not UTF-8; What names it ("The name").
inline const std::string& RequireUtf8(const std::string& Text, const std::string& What) {
  if (!IsValidUtf8(Text)) throw EUsageError(What + " is not valid UTF-8: " + RepairUtf8(Text));
  return Text;
}

// One message on standard error. Engine and collection messages join their lines with CR LF;
// here every line ends in LF alone, and bytes that are not UTF-8 show as U+FFFD.
inline void PrintError(const std::string& Message) { std::cerr << UnixLineEnds(RepairUtf8(Message)) << "\n"; }

}  // namespace twk::cli
