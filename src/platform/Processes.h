// Starting another program: the user's own command after a change, later a browser or a player.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace twk {

// Starts Program (a path, or a name looked up on PATH) with Args as its arguments, never through a
// shell, and returns at once: the program runs in a session of its own, its standard input is
// /dev/null, and it is not this process's child (nothing is left to reap). Throws ETwkException
// with the reason ("No such file or directory", ...) when it cannot be started.
void StartDetachedProcess(const std::string& Program, const std::vector<std::string>& Args);

// What a program run by RunProcess left behind.
struct TProcessResult {
  bool Started = false;     // false: it could not be started (StartError holds errno, ENOENT: not found)
  int StartError = 0;
  bool TimedOut = false;    // killed when the time-out passed
  bool Stopped = false;     // killed because KeepGoing answered false
  int ExitCode = -1;        // its exit status; -1 when it was killed or died of a signal
  std::string Out, Err;     // what it wrote to standard output and standard error
};

// Runs Program (a path, or a name looked up on PATH) with Args, never through a shell, and
// waits for it: its standard input is /dev/null, its output is collected. The program runs in a
// process group of its own, which is killed when Timeout passes (zero or less: no time-out) or
// when KeepGoing, asked about ten times a second while waiting, answers false. Never throws for
// a program that is missing or fails; only for a pipe or fork that the system refuses.
TProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Args,
                          std::chrono::milliseconds Timeout, const std::function<bool()>& KeepGoing = {});

}  // namespace twk
