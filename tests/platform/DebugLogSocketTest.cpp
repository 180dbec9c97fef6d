/*
 * Sends log lines through a Unix datagram socket and reads them back at the other end, one
 * datagram per line. The fixture first points XDG_RUNTIME_DIR at a temporary directory, because
 * the socket path is derived from it. A test then binds the viewer's end, enables the socket, logs
 * and receives, in that order. The version texts are checked here as well, without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/DebugLog.h"
#include "support/TestSupport.h"
#include "platform/Version.h"

namespace twk {
namespace {

class DebugLogSocketTest : public ::testing::Test {
protected:
  DebugLogSocketTest() {
    chmod(Dir.c_str(), 0700);
    Saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
  }
  // Sink, numbering and environment belong to the whole process, so they are put back for later
  // tests. A variable that was set but empty ends up unset.
  ~DebugLogSocketTest() override {
    SetDebugLogSink(nullptr);
    SetDebugLogNumbering(false);
    if (Saved.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", Saved.c_str(), 1);
    if (Viewer >= 0) close(Viewer);
  }
  void Listen() {
    // Non-blocking, so that Receive answers "<nothing>" when no line has come instead of hanging.
    Viewer = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un Addr{};
    Addr.sun_family = AF_UNIX;
    // copy writes no NUL; the byte left over in the zeroed Addr ends the path.
    DebugLogSocketPath().copy(Addr.sun_path, sizeof Addr.sun_path - 1);
    ASSERT_EQ(bind(Viewer, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
  }
  std::string Receive() {
    char Buf[4096];
    const ssize_t N = recv(Viewer, Buf, sizeof Buf, 0);
    return N < 0 ? std::string("<nothing>") : std::string(Buf, static_cast<size_t>(N));
  }
  test::TTempDir Temp;
  // Dir is initialised from Temp and so has to be declared after it.
  std::string Dir = Temp.Path, Saved;
  int Viewer = -1;
};

TEST_F(DebugLogSocketTest, LinesReachABoundViewerAsDatagrams) {
  EXPECT_EQ(DebugLogSocketPath(), Dir + "/tarnwick-debuglog");
  Listen();
  EnableDebugLogSocket();
  DebugLog("hello");
  EXPECT_EQ(Receive(), "hello\r\n");
  DebugLog(std::string(300, 'x'));
  EXPECT_EQ(Receive(), std::string(255, 'x')) << "the line and its CR LF, cut to 255 bytes";
  SetDebugLogNumbering(true);
  DebugLogNum("count=", 7);
  const std::string Numbered = Receive();
  EXPECT_NE(Numbered.find(": count=7\r\n"), std::string::npos);
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(Numbered[0])));
  DebugLog(" ");
  EXPECT_EQ(Receive(), " \r\n") << "a single blank is not numbered";
}

// Passing means getting to the end: a DebugLog that waited for a viewer would hang here.
TEST_F(DebugLogSocketTest, NothingBlocksOrFailsWithoutAViewer) {
  EnableDebugLogSocket();
  for (int I = 0; I < 1000; ++I) DebugLog("into the void");
  SUCCEED();
}

TEST(Version, Texts) {
  // The part after the second hyphen is dropped; a release without hyphens stays whole.
  EXPECT_EQ(ShortPlatformOf("6.1.0-13-amd64"), "Linux 6.1.0-13");
  EXPECT_EQ(ShortPlatformOf("6.8.0"), "Linux 6.8.0");
  const TVersionInfo V = ProgramVersion();
  EXPECT_EQ(VersionText(), std::to_string(V.Major) + "." + std::to_string(V.Minor) + "." + std::to_string(V.Build) +
                               (V.Release <= 100 ? " beta" : ""));
  EXPECT_EQ(TitleText(), "Tarnwick v" + VersionText() + " (" + PlatformTextShort() + ")");
  EXPECT_EQ(AgentText(), "Mozilla/2.0 compatible; Tarnwick " + VersionText() + " (" + PlatformTextShort() + ")");
  EXPECT_EQ(PlatformTextShort().rfind("Linux ", 0), 0u);
}

}  // namespace
}  // namespace twk
