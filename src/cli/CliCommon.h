// Shared pieces of tarnwick-cli's commands.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace twk::cli {

// Exit codes: 0 success, 1 failure of the work, 2 wrong usage.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A usage error found while running a command (an unknown setting name, a malformed value).
class EUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What a parsed command runs; set by the command's registration, called after parsing.
using TCommandAction = std::function<void()>;

}  // namespace twk::cli
