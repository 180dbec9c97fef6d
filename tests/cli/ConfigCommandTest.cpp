/*
 * Checks the config command with a separate process for each call, so a value that was set reaches
 * the next get only through what is stored under the temporary home. Each test has its own fixture
 * and starts without a user.reg, which makes the first reads show the defaults.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "CliRunner.h"
#include "support/TestSupport.h"
#include "platform/FileUtils.h"

namespace twk {
namespace {

class ConfigCommandTest : public ::testing::Test {
protected:
  test::TCliResult Run(const std::vector<std::string>& Args, const std::string& Input = "") {
    return test::RunCli(Home, Args, Input);
  }
  test::TTempDir Temp;
  std::string Home = Temp.Path;
};

TEST_F(ConfigCommandTest, GetSetAndSecrets) {
  test::TCliResult R = Run({"config", "get"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("SimultaneousConnections=5\n"), std::string::npos);
  EXPECT_NE(R.Out.find("UseProxy=false\n"), std::string::npos);
  EXPECT_TRUE(R.Err.empty()) << R.Err;

  // The name is given in lower case here and in mixed case by the next get: both must reach the
  // same setting.
  EXPECT_EQ(Run({"config", "set", "simultaneousconnections", "3"}).Status, 0);
  EXPECT_EQ(Run({"config", "get", "SimultaneousConnections"}).Out, "3\n");
  // With "-" as the value, the password comes from the input text instead of the arguments.
  // Afterwards it must show up neither in a get nor as plain text in user.reg.
  EXPECT_EQ(Run({"config", "set", "ProxyPassword", "-"}, "s3cret\n").Status, 0);
  EXPECT_EQ(Run({"config", "get", "ProxyPassword"}).Out, "********\n");
  EXPECT_EQ(Run({"config", "get"}).Out.find("s3cret"), std::string::npos);
  EXPECT_EQ(ReadFileToString(Home + "/user.reg").find("s3cret"), std::string::npos);
}

TEST_F(ConfigCommandTest, UsageErrorsAndSwitches) {
  // A wrong name or value ends with 2, while the unknown switch /BOGUS is only reported and the
  // command after it still runs, hence 0.
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Err;
  } Cases[] = {
      {{"config", "get", "NoSuchSetting"}, 2, "Unknown setting: NoSuchSetting"},
      {{"config", "set", "AutoStartUp", "maybe"}, 2, "is not a Boolean value"},
      {{"config", "set", "ProxyPort", "eighty"}, 2, "is not an integer value"},
      {{"config", "set", "ProxyPort"}, 2, "VALUE is required"},
      {{"no-such-command"}, 2, ""},
      {{"/BOGUS", "config", "get", "ProxyPort"}, 0, "Bad command line parameter: /BOGUS"},
  };
  for (const Case& C : Cases) {
    const test::TCliResult R = Run(C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Args[0] << " " << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
  }
  EXPECT_EQ(Run({"--version"}).Out.rfind("tarnwick-cli ", 0), 0u);
}

TEST_F(ConfigCommandTest, DamagedRegistryIsReportedAndKept) {
  // Unreadable content must not stop the command: it answers with the default 8080 and keeps the
  // old bytes in user.reg.bad.
  WriteStringToFile(Home + "/user.reg", "garbage");
  const test::TCliResult R = Run({"config", "get", "ProxyPort"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out, "8080\n");
  EXPECT_NE(R.Err.find("user.reg.bad"), std::string::npos);
  EXPECT_EQ(ReadFileToString(Home + "/user.reg.bad"), "garbage");
}

}  // namespace
}  // namespace twk
