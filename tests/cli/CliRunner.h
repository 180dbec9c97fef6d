// Runs the tarnwick-cli binary as a separate process, the way users and scripts do.
#pragma once

#include <string>
#include <vector>

namespace twk::test {

struct TCliResult {
  int Status = -1;
  std::string Out, Err;
};

// Runs tarnwick-cli with Args and Input on standard input, in an environment where
// TARNWICK_REGISTRY, TARNWICK_SECRET_KEY, XDG_CONFIG_HOME and XDG_DATA_HOME point into Home.
TCliResult RunCli(const std::string& Home, const std::vector<std::string>& Args, const std::string& Input = "");
// The same for another program of the build (udbtool).
TCliResult RunProgram(const std::string& Program, const std::string& Home, const std::vector<std::string>& Args,
                      const std::string& Input = "");
// Runs tarnwick-cli and kills it with SIGKILL after KillAfterMicroseconds unless it ended before;
// the status is then 128 + 9.
TCliResult RunCliKilled(const std::string& Home, const std::vector<std::string>& Args, long KillAfterMicroseconds);

}  // namespace twk::test
