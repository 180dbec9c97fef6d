// Exploring against servers that misbehave (tests/explore/hostile_server.py): each run ends, in
// bounded time and memory, with the state and status a user can act on. One case per ctest
// test, each with its own time-out as the guard against a hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "collection/ContentManagers.h"
#include "collection/UdbBookmarkCollections.h"
#include "explore/CheckEngine.h"
#include "explore/HttpConnections.h"
#include "explore/MainThread.h"

namespace twk {
namespace {

using test::Spawn;

// A self-signed certificate for Name (its only subject name), made by openssl into Dir.
void MakeCertificate(const std::string& Dir, const std::string& Stem, const std::string& Name) {
  const pid_t Pid = Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Dir + "/" + Stem + ".key", "-out",
                           Dir + "/" + Stem + ".pem", "-days", "2", "-subj", "/CN=" + Name, "-addext",
                           "subjectAltName=DNS:" + Name},
                          -1);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) throw std::runtime_error("openssl could not make a certificate");
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// The script on free loopback ports: plain HTTP, and TLS with a certificate for another name
// ("other.example"), for this name ("localhost") and for this name but trusted by nobody.
class THostileServer {
public:
  THostileServer() {
    MakeCertificate(FDir.Path, "other", "other.example");
    MakeCertificate(FDir.Path, "local", "localhost");
    MakeCertificate(FDir.Path, "stranger", "localhost");
    // The client trusts the first two as authorities: "other" then fails only on its name.
    std::ofstream(CaFile(), std::ios::binary) << ReadFile(FDir.Path + "/other.pem") << ReadFile(FDir.Path + "/local.pem");
    std::vector<std::string> Args{"/usr/bin/python3", TWK_HOSTILE_SERVER_SCRIPT};
    for (const char* Stem : {"other", "local", "stranger"})
      Args.insert(Args.end(), {"--tls", FDir.Path + "/" + Stem + ".pem", FDir.Path + "/" + Stem + ".key"});
    const std::string Line = test::SpawnReadingFirstLine(Args, FPid);
    if (std::sscanf(Line.c_str(), "PORTS %d %d %d %d", &FPort, &FOtherPort, &FLocalPort, &FStrangerPort) != 4) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      throw std::runtime_error("the hostile server did not start: " + Line);
    }
  }
  ~THostileServer() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  THostileServer(const THostileServer&) = delete;
  THostileServer& operator=(const THostileServer&) = delete;

  std::string CaFile() const { return FDir.Path + "/trusted.pem"; }
  int Port() const { return FPort; }
  int OtherPort() const { return FOtherPort; }
  int LocalPort() const { return FLocalPort; }
  int StrangerPort() const { return FStrangerPort; }

private:
  test::TTempDir FDir;
  pid_t FPid = -1;
  int FPort = 0, FOtherPort = 0, FLocalPort = 0, FStrangerPort = 0;
};

// Where a case's bookmark points: "{http}" and "{other}", "{local}", "{stranger}" stand for the
// server's plain and TLS addresses ("http://127.0.0.1:PORT", "https://localhost:PORT").
struct THostileCase {
  const char* Name;
  const char* Url;
  TBookmarkState State;
  const char* Status;  // the status starts with this
  const char* Logged;  // the run's log holds this ("" for nothing in particular)
  int Snapshots;
  bool Retried;  // a time-out is tried a second time
};

const THostileCase kCases[] = {
    // Slowloris: the headers one byte at a time; then a body that keeps coming, just fast enough
    // never to count as stalled. The first ends by the stalled-transfer time-out, the second by
    // the cap on a whole request.
    {"SlowHeaders", "{http}/slow-headers", bs_Unavailable, "ERROR: Connection timed out", "", 0, true},
    {"SlowBody", "{http}/slow-body", bs_Unavailable, "ERROR: Connection timed out", "", 0, true},
    // Headers without end: refused at the header cap, at once and without a second try.
    {"EndlessHeaders", "{http}/endless-headers", bs_Unavailable, "ERROR: The reply's headers are too long", "", 0,
     false},
    {"EndlessHeaderLine", "{http}/endless-header-line", bs_Unavailable, "ERROR: The reply's headers are too long", "",
     0, false},
    {"EndlessStatusLine", "{http}/endless-status-line", bs_Unavailable, "ERROR: The reply's headers are too long", "",
     0, false},
    {"EndlessInterimReplies", "{http}/endless-interim", bs_Unavailable, "ERROR: The reply's headers are too long", "",
     0, false},
    // A 1 GiB body, with and without its length: the page is cut at the size limit and kept.
    {"HugeBody", "{http}/huge-body", bs_NotChanged, "First Explored: ", "bytes were read: the rest is cut off", 1, false},
    {"HugeChunkedBody", "{http}/huge-chunked", bs_NotChanged, "First Explored: ", "bytes were read: the rest is cut off", 1, false},
    // Redirects away from http and https are never followed.
    {"RedirectToFile", "{http}/redirect?302&file:///etc/passwd", bs_Unavailable,
     "ERROR: Redirect to an address that is not http or https: file:///etc/passwd", "", 0, false},
    {"RedirectToFileUpperCase", "{http}/redirect?301&FILE:/etc/passwd", bs_Unavailable,
     "ERROR: Redirect to an address that is not http or https: FILE:/etc/passwd", "", 0, false},
    {"RedirectToLocalhostFile", "{http}/redirect?307&file://localhost/etc/passwd", bs_Unavailable,
     "ERROR: Redirect to an address that is not http or https: file://localhost/etc/passwd", "", 0, false},
    {"RedirectToGopher", "{http}/redirect?302&gopher://127.0.0.1:70/1", bs_Unavailable,
     "ERROR: Redirect to an address that is not http or https: gopher://127.0.0.1:70/1", "", 0, false},
    // TLS: a trusted certificate for another name fails on the name; one for this name that
    // nobody vouches for fails on trust; the trusted one for this name is the control.
    {"CertificateForAnotherName", "{other}/page.html", bs_Unavailable,
     "ERROR: SSL: no alternative certificate subject name matches target host name 'localhost'", "", 0, false},
    {"UntrustedCertificate", "{stranger}/page.html", bs_Unavailable, "ERROR: SSL certificate problem: self", "", 0,
     false},
    {"TrustedCertificate", "{local}/page.html", bs_NotChanged, "First Explored: ", "", 1, false},
};

void PrintTo(const THostileCase& Case, std::ostream* Out) { *Out << Case.Name << " " << Case.Url; }

class HostileServersTest : public ::testing::TestWithParam<THostileCase> {
protected:
  static void SetUpTestSuite() { Server = new THostileServer(); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  HostileServersTest() {
    File = Temp.Path + "/Bookmarks.twk";
    C.CreateNew(File);
    C.Open(File);
    Engine.SetCollection(&C);
    // The stalled-transfer time-out and the cap on a request, short for the test; the rules
    // that apply them are those of the program's own values.
    Engine.SetTimeouts({3, 3, 8});
    Engine.SetRetryPause(std::chrono::milliseconds(100));
    Engine.SetVolatilePause(std::chrono::milliseconds(50));
    Engine.SetCaFile(Server->CaFile());
  }
  ~HostileServersTest() override {
    Engine.CloseConnections();
    Main.SetAccepting(false);
    C.Close();
  }

  static std::string Expand(std::string Url) {
    const std::pair<const char*, std::string> Names[] = {
        {"{http}", "http://127.0.0.1:" + std::to_string(Server->Port())},
        {"{other}", "https://localhost:" + std::to_string(Server->OtherPort())},
        {"{local}", "https://localhost:" + std::to_string(Server->LocalPort())},
        {"{stranger}", "https://localhost:" + std::to_string(Server->StrangerPort())},
    };
    for (const auto& [Name, Value] : Names)
      if (Url.rfind(Name, 0) == 0) return Value + Url.substr(std::string(Name).size());
    return Url;
  }

  // Explores the bookmark, serving the run's hand-overs until nothing runs. The deadline only
  // guards against a hang.
  void Explore(int32_t Id) {
    Engine.QueueBookmark(Id, bc_Explore, 2);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < Deadline) {
      Main.ProcessPending(std::chrono::milliseconds(20));
      if (!Engine.HasThreads() && Engine.ProcessQueue() == 0) return;
    }
    FAIL() << "exploring did not end";
  }

  // "<bytes> <connections>" the /huge- routes sent so far, once none is still sending.
  static std::pair<int64_t, int> Sent() {
    THTTPConnection Ask;
    Ask.Get(Expand("{http}/sent"));
    std::istringstream In(Ask.Content());
    int64_t Bytes = -1;
    int Connections = -1;
    In >> Bytes >> Connections;
    return {Bytes, Connections};
  }

  static THostileServer* Server;
  test::TempSecretKey Key;
  test::TTempDir Temp;
  std::string File;
  TUdbBookmarkCollection C;
  TMainThread Main;
  TCheckEngine Engine{Main, nullptr};
};

THostileServer* HostileServersTest::Server = nullptr;

TEST_P(HostileServersTest, EndsWithAClearStateAndWithinItsLimits) {
  const THostileCase& Case = GetParam();
  const bool Huge = std::string(Case.Url).find("/huge-") != std::string::npos;
  const auto [BytesBefore, ConnectionsBefore] = Huge ? Sent() : std::pair<int64_t, int>{0, 0};

  auto B = MakeItem<TBookmark>();
  B->SetUrl(Expand(Case.Url));
  C.AppendBookmark(*B, kRootId);
  Explore(B->ID());

  const std::unique_ptr<TBookmark> Done = C.GetBookmark(B->ID());
  const std::string Log = C.SnapMgr()->ReadBookmarkLog(Done->GUID());
  EXPECT_EQ(Done->WebInfo().State(), Case.State) << Done->WebInfo().Status() << "\n" << Log;
  EXPECT_EQ(Done->WebInfo().Status().rfind(Case.Status, 0), 0u) << Done->WebInfo().Status();
  EXPECT_NE(Log.find(Case.Logged), std::string::npos) << Log;
  EXPECT_EQ(Log.find("Transient failure, trying again") != std::string::npos, Case.Retried) << Log;
  TItemList Snapshots(true);
  C.SnapMgr()->GetSnapshots(Done->GUID(), Snapshots, false, 0);
  EXPECT_EQ(Snapshots.Count(), Case.Snapshots);

  if (Case.Snapshots > 0) {
    // What was kept is the page as read, within the size limit.
    const std::unique_ptr<TSnapshot> S = C.SnapMgr()->GetLatestSnapshot(Done->GUID());
    ASSERT_NE(S, nullptr);
    const std::unique_ptr<TURL> Page = C.SnapMgr()->GetMainUrl(*S);
    ASSERT_NE(Page, nullptr);
    std::string Bytes;
    ASSERT_TRUE(C.SnapMgr()->ReadContent(Done->GUID(), Page->ContentHash(), Bytes));
    EXPECT_GT(Bytes.size(), 0u);
    EXPECT_LE(Bytes.size(), static_cast<size_t>(DownloadLimit));
    if (Huge) {
      EXPECT_EQ(Bytes.size(), static_cast<size_t>(DownloadLimit));
    }
  }
  if (Huge) {
    // The client stopped reading at its limit: the server got rid of a few socket buffers'
    // worth per request, nowhere near the gigabyte it offered.
    const auto [Bytes, Connections] = Sent();
    const int64_t ThisCase = Bytes - BytesBefore;
    const int Requests = Connections - ConnectionsBefore;
    EXPECT_GE(Requests, 1);
    EXPECT_GE(ThisCase, static_cast<int64_t>(DownloadLimit));
    EXPECT_LT(ThisCase, int64_t{32} << 20) << "over " << Requests << " requests";
    std::cout << "[ figures  ] " << Case.Name << ": the server sent " << ThisCase << " bytes over " << Requests
              << " requests\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<THostileCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace twk
