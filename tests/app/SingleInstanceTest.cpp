// One running program per user, with real processes of the desktop program (offscreen): a second
// start hands over to the first and ends, "/SHOOTDOWN" ends the first, and a socket left by a
// killed program does not count as a running one.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/SingleInstance.h"

extern char** environ;

namespace twk {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
  SingleInstanceTest() {
    const std::string Run = Temp.Path + "/run";
    mkdir(Run.c_str(), 0700);
    Saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", Run.c_str(), 1);
    setenv("XDG_DATA_HOME", (Temp.Path + "/data").c_str(), 1);
    // Leaks inside Qt and the font libraries are not this program's.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  ~SingleInstanceTest() override {
    for (const pid_t Pid : Started)
      if (kill(Pid, 0) == 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
    if (Saved.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", Saved.c_str(), 1);
    unsetenv("ASAN_OPTIONS");
  }
  pid_t Start(const std::vector<std::string>& Switches) {
    std::vector<std::string> Args{TWK_APP_PATH};
    Args.insert(Args.end(), Switches.begin(), Switches.end());
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    EXPECT_EQ(posix_spawn(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ), 0);
    Started.push_back(Pid);
    return Pid;
  }
  // The exit status, or -1 when the process did not end within Seconds.
  static int WaitExit(pid_t Pid, int Seconds) {
    for (int I = 0; I < Seconds * 20; ++I) {
      int Status = 0;
      if (waitpid(Pid, &Status, WNOHANG) == Pid) return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  static bool WaitListening(int Seconds) {
    for (int I = 0; I < Seconds * 20; ++I) {
      if (TSingleInstance::Answers(200)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static bool Alive(pid_t Pid) { return waitpid(Pid, nullptr, WNOHANG) == 0; }

  test::TTempDir Temp;
  std::string Saved;
  std::vector<pid_t> Started;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndShootDownEndsTheFirst) {
  const pid_t First = Start({});
  ASSERT_TRUE(WaitListening(60)) << "the first program listens";

  EXPECT_EQ(WaitExit(Start({}), 60), 0) << "the second start restores the first and ends";
  EXPECT_TRUE(Alive(First));

  EXPECT_EQ(WaitExit(Start({"/SHOOTDOWN"}), 120), 0);
  EXPECT_EQ(WaitExit(First, 30), 0) << "the first program exits on 11025";
}

TEST_F(SingleInstanceTest, ASocketLeftByAKilledProgramIsNoInstance) {
  const pid_t First = Start({});
  ASSERT_TRUE(WaitListening(60));
  kill(First, SIGKILL);
  waitpid(First, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(TSingleInstance::SocketPath().toStdString())) << "the socket file stays behind";
  EXPECT_FALSE(TSingleInstance::Running());
  EXPECT_FALSE(TSingleInstance::Send(kRestoreMessage, 500)) << "no one answers on a stale socket";

  const pid_t Next = Start({});
  ASSERT_TRUE(WaitListening(60)) << "a new program starts in its place";
  EXPECT_TRUE(TSingleInstance::Send(kRestoreMessage, 5000));
  EXPECT_TRUE(Alive(Next));
  EXPECT_TRUE(TSingleInstance::Send(kExitMessage, 5000));
  EXPECT_EQ(WaitExit(Next, 30), 0);
}

}  // namespace
}  // namespace twk
