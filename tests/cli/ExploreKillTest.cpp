// Exploring killed (SIGKILL) at random moments while it fetches pages and stores their results:
// "tarnwick-cli explore", and the desktop program exploring the queue it finds at start. After
// every kill the file opens, the engine's checker calls it sound, and every snapshot has its
// contents; in the end an uninterrupted run explores every bookmark.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "CliRunner.h"
#include "collection/UdbBookmarkCollections.h"
#include "items/Snapshots.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"
#include "udb/UdbDatabase.h"
#include "udb/udbCheck.h"
#include "udb/udbDataSet.h"
#include "udb/udbJournal.h"

namespace twk {
namespace {

using test::ReadBytes;
using test::WriteBytes;

constexpr int kPages = 8;

std::string JournalOf(const std::string& Path) {
  const std::string Stem = Path.substr(0, Path.size() - 4);  // "x/Bookmarks.twk" -> "x/Bookmarks_twk.jnl"
  return Stem + "_twk.jnl";
}

// Looks at the rows themselves, as a reader of the file would, and lists every snapshot row that
// lacks what it refers to: a snapshot (deleted or not) must have URL rows, a URL row its
// snapshot, and each URL row's page (ContentHash) and text (TextHash), when it has them, a row of
// Contents under the bookmark's GUID. A snapshot stored with errors (ss_Error) counts too: in
// these runs nothing fails. Empty when all is well.
std::string SnapshotsWithoutContents(const std::string& Path, int& Snapshots) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.Open();
  std::set<std::pair<std::string, int32_t>> Contents;
  {
    TUdbTable T(&Db);
    T.SetTableName("Contents");
    T.Open();
    for (T.First(); !T.Eof(); T.Next()) Contents.insert({T.GetString("GUID"), T.GetInteger("Hash")});
  }
  struct TSnapshotRow {
    std::string GUID;
    int32_t State = 0;
    int Urls = 0;
  };
  std::map<int32_t, TSnapshotRow> Rows;
  std::string Problems;
  TUdbTable T(&Db);
  T.SetTableName("Snapshots");
  T.Open();
  for (T.First(); !T.Eof(); T.Next())
    if (T.GetInteger("ItemKind") == ik_Snapshot)
      Rows[T.GetInteger("ID")] = {T.GetString("GUID"), T.GetInteger("State"), 0};
  for (T.First(); !T.Eof(); T.Next()) {
    if (T.GetInteger("ItemKind") != ik_Url) continue;
    const int32_t Id = T.GetInteger("ID");
    const auto Parent = Rows.find(T.GetInteger("ParentId"));
    if (Parent == Rows.end()) {
      Problems += "URL row " + std::to_string(Id) + " has no snapshot\n";
      continue;
    }
    ++Parent->second.Urls;
    const std::string GUID = T.GetString("GUID").empty() ? Parent->second.GUID : T.GetString("GUID");
    for (const char* Column : {"ContentHash", "TextHash"}) {
      const int32_t Hash = T.GetInteger(Column);
      if (Hash != 0 && !Contents.count({GUID, Hash}))
        Problems += "URL row " + std::to_string(Id) + " of snapshot " + std::to_string(Parent->first) + ": " +
                    Column + " " + std::to_string(Hash) + " is not in Contents\n";
    }
  }
  for (const auto& [Id, Row] : Rows) {
    if (Row.Urls == 0) Problems += "snapshot " + std::to_string(Id) + " has no URL rows\n";
    if (Row.State == ss_Error) Problems += "snapshot " + std::to_string(Id) + " was stored with errors\n";
  }
  Snapshots = static_cast<int>(Rows.size());
  return Problems;
}

// The states of the bookmarks, read from the rows (no program logic that could requeue them).
std::map<int32_t, int32_t> BookmarkStates(const std::string& Path) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.Open();
  TUdbTable T(&Db);
  T.SetTableName("Bookmarks");
  T.Open();
  std::map<int32_t, int32_t> States;
  for (T.First(); !T.Eof(); T.Next())
    if (T.GetInteger("ItemKind") == ik_Bookmark) States[T.GetInteger("ID")] = T.GetInteger("State");
  return States;
}

// Starts Program with Args in the environment of tarnwick-cli's tests (settings, key and data
// below Home, no proxy), its output into Home/.out-NAME; with Desktop also on Qt's offscreen
// platform with a runtime folder of its own.
pid_t StartProgram(const std::string& Home, const std::string& Program, const std::vector<std::string>& Args,
                   bool Desktop) {
  const pid_t Pid = fork();
  if (Pid != 0) return Pid;
  setenv("TARNWICK_REGISTRY", (Home + "/user.reg").c_str(), 1);
  setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (Home + "/cache").c_str(), 1);
  for (const char* Name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) unsetenv(Name);
  if (Desktop) {
    setenv("XDG_RUNTIME_DIR", (Home + "/run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Leaks inside Qt and the font libraries are not this program's.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  const int In = open("/dev/null", O_RDONLY);
  const int Out = open((Home + (Desktop ? "/.out-desktop" : "/.out-cli")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(In, 0);
  dup2(Out, 1);
  dup2(Out, 2);
  close(In);
  close(Out);
  std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  execv(Program.c_str(), Argv.data());
  _exit(127);
}

// How a run was ended.
struct TKillResult {
  bool Killed = false;   // by SIGKILL (else it ended by itself, Status its exit status)
  int Status = 0;
  int Commits = 0;       // changes of the file seen being written before the end
  long ElapsedUs = 0;
};

// Waits for the program Pid and kills it with SIGKILL at the AtCommit-th change of the file it is
// seen writing (its journal holds a header; AtCommit 0: never), or after AfterUs microseconds,
// whichever comes first; one that ends before either is not killed.
TKillResult KillWhileWriting(pid_t Pid, const std::string& Journal, int AtCommit, long AfterUs) {
  TKillResult R;
  const auto Began = std::chrono::steady_clock::now();
  bool Writing = false;
  while (true) {
    int Status = 0;
    if (waitpid(Pid, &Status, WNOHANG) == Pid) {
      R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      break;
    }
    const bool Now = TUdbJournal::PendingAt(Journal);
    if (Now && !Writing) ++R.Commits;
    Writing = Now;
    R.ElapsedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Began).count();
    if ((AtCommit > 0 && R.Commits >= AtCommit) || R.ElapsedUs >= AfterUs) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
      R.Killed = WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
      R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      break;
    }
    usleep(300);
  }
  return R;
}

class ExploreKillTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Pages = new test::TTempDir();
    Server = new test::TTestHttpServer(Pages->Path);
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Pages;
  }

  ExploreKillTest() { setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1); }
  ~ExploreKillTest() override { unsetenv("TARNWICK_SECRET_KEY"); }

  // Page I of the site, in its Round-th version: a title, a style sheet, links and text lines,
  // with one line that changes from round to round.
  static void WritePage(int I, int Round) {
    std::string Body = "<html><head><title>Page " + std::to_string(I) +
                       "</title><link rel='stylesheet' href='site.css'></head><body>";
    for (int L = 0; L < 60; ++L)
      Body += "<p>Line " + std::to_string(L) + " of page " + std::to_string(I) + ": " + std::string(120, 'a' + L % 26) +
              " <a href='p" + std::to_string((I + L) % kPages) + ".html'>next</a></p>\n";
    Body += "<p>Edition " + std::to_string(Round) + " of page " + std::to_string(I) + "</p></body></html>";
    test::WriteServedFile(Pages->Path, "p" + std::to_string(I) + ".html", Body);
  }
  static void WriteSite() {
    test::WriteServedFile(Pages->Path, "site.css", "body { color: black }");
    for (int I = 0; I < kPages; ++I) WritePage(I, 0);
  }
  // A new edition of some pages, so that the next run stores new snapshots and trims old ones.
  static void ChangeSomePages(std::mt19937& Random, int Round) {
    for (int I = 0; I < kPages; ++I)
      if (Random() % 2 == 0) WritePage(I, Round);
  }

  // A collection at Path with one bookmark per page, each keeping two automatic snapshots.
  static void MakeCollection(const std::string& Path) {
    TUdbBookmarkCollection C;
    C.CreateNew(Path);
    if (!C.IsOpen()) C.Open(Path);
    for (int I = 0; I < kPages; ++I) {
      auto B = MakeItem<TBookmark>();
      B->SetUrl(Server->Url("/files/p" + std::to_string(I) + ".html"));
      B->SetAutoSaveSnapshotCount(2);
      C.AppendBookmark(*B, kRootId);
    }
    C.Close();
  }
  // Every bookmark queued, as the schedule or a program that was killed leaves them.
  static void QueueAll(const std::string& Path) {
    TUdbBookmarkCollection C;
    C.Open(Path);
    for (const auto& [Id, State] : BookmarkStates(Path)) {
      std::unique_ptr<TBookmark> B = C.GetBookmark(Id);
      B->SetPriority(1);
      B->WebInfo().SetState(bs_Queued);
      B->Save(false, true);
    }
    C.Close();
  }
  static bool AnyExploring(const std::string& Path) {
    for (const auto& [Id, State] : BookmarkStates(Path))
      if (State == bs_Exploring) return true;
    return false;
  }
  static void ExpectAllExplored(const std::string& Path) {
    for (const auto& [Id, State] : BookmarkStates(Path))
      EXPECT_TRUE(State == bs_NotChanged || State == bs_Changed) << "bookmark " << Id << " in state " << State;
    int Snapshots = 0;
    EXPECT_EQ(SnapshotsWithoutContents(Path, Snapshots), "");
    EXPECT_GE(Snapshots, kPages);
  }

  // After a kill: the file opens (rolling back a change the kill cut short), the checker calls it
  // sound, and every snapshot has its contents.
  void ExpectSoundAfterKill(const std::string& Path, const std::string& Context) {
    {
      TUdbBookmarkCollection C;
      EXPECT_NO_THROW(C.Open(Path)) << Context;
      if (C.IsOpen()) C.Close();
    }
    EXPECT_FALSE(TUdbJournal::PendingAt(JournalOf(Path))) << Context;
    // The checker of "udbtool check", called in this process to spare a program start per kill.
    try {
      TUdbDataBase Db;
      Db.SetDataBaseName(Path);
      Db.SetReadOnly(true);
      Db.Open();
      const TUdbCheckReport Report = CheckDatabase(Db);
      for (const TUdbCheckProblem& P : Report.Problems) ADD_FAILURE() << Context << ": " << P.Where << ": " << P.What;
    } catch (const std::exception& E) {
      ADD_FAILURE() << Context << ": the checker cannot open the file: " << E.what();
    }
    int Snapshots = 0;
    EXPECT_EQ(SnapshotsWithoutContents(Path, Snapshots), "") << Context;
  }

  test::TTempDir Temp;
  std::string Home = Temp.Path;
  static test::TTempDir* Pages;
  static test::TTestHttpServer* Server;
};

test::TTempDir* ExploreKillTest::Pages = nullptr;
test::TTestHttpServer* ExploreKillTest::Server = nullptr;

// 100 kills in four quarters of 25, each from its own random seed, so that the quarters run side
// by side and each stays well inside a test's time limit.
constexpr int kQuarters = 4;
constexpr int kKillsPerQuarter = 25;
class ExploreKillCliTest : public ExploreKillTest, public ::testing::WithParamInterface<int> {};

// Kills fall on two kinds of moments: half of the runs are killed while the file is being
// written (at a change chosen at random among those of the run), the others at a random time of
// the run, which may be while pages are fetched, while a change is prepared or between changes.
TEST_P(ExploreKillCliTest, TheCommandLineProgramKilledWhileStoringLeavesEverySnapshotWhole) {
  WriteSite();
  const std::string Base = Home + "/base.twk", Work = Home + "/Bookmarks.twk";
  MakeCollection(Base);
  const std::string Start = ReadBytes(Base);
  const std::vector<std::string> Explore = {"-c", Work, "explore", "--all", "--connections", "4", "--per-host", "4"};

  // A whole run, to learn how long one takes here (and how many changes it writes).
  WriteBytes(Work, Start);
  const TKillResult Whole = KillWhileWriting(StartProgram(Home, TWK_CLI_PATH, Explore, false), JournalOf(Work), 0,
                                             std::numeric_limits<long>::max());
  ASSERT_EQ(Whole.Status, 0) << ReadBytes(Home + "/.out-cli");

  std::mt19937 Random(20261216 + GetParam());
  int Runs = 0, Kills = 0, MidChange = 0, MidRun = 0;
  for (int Round = 1; Kills < kKillsPerQuarter && Runs < kKillsPerQuarter * 3 / 2; ++Round, ++Runs) {
    // Every fifth run starts from the new collection (first explorings, a snapshot for every
    // page); the others go on with the file as the last kill left it, some pages changed.
    if (Round % 5 == 1)
      WriteBytes(Work, Start);
    else
      ChangeSomePages(Random, Round);
    const bool AtChange = Random() % 2 == 0;
    const int AtCommit = AtChange ? 1 + static_cast<int>(Random() % std::max(Whole.Commits, 1)) : 0;
    const long AfterUs = AtChange ? 60000000L : static_cast<long>(Random() % static_cast<uint32_t>(Whole.ElapsedUs));
    const TKillResult R =
        KillWhileWriting(StartProgram(Home, TWK_CLI_PATH, Explore, false), JournalOf(Work), AtCommit, AfterUs);
    const std::string Context = "run " + std::to_string(Runs) + (AtChange ? " killed at change " + std::to_string(AtCommit)
                                                                          : " killed after " + std::to_string(AfterUs) + " us");
    if (!R.Killed) {
      EXPECT_EQ(R.Status, 0) << Context << ": " << ReadBytes(Home + "/.out-cli");
      continue;
    }
    ++Kills;
    MidChange += TUdbJournal::PendingAt(JournalOf(Work));
    MidRun += AnyExploring(Work);
    ExpectSoundAfterKill(Work, Context);
    if (HasFailure()) break;
  }
  std::cout << "[ figures  ] tarnwick-cli explore --all of " << kPages << " pages (" << Whole.ElapsedUs / 1000
            << " ms and " << Whole.Commits << " changes seen when whole): " << Kills << " kills in " << Runs << " runs, "
            << MidChange << " with a change half written (rolled back at the next open), " << MidRun
            << " with bookmarks exploring\n";
  EXPECT_GE(Kills, kKillsPerQuarter);

  // The runs a kill cut short are queued again and explored; nothing is left exploring.
  const test::TCliResult Again = test::RunCli(Home, Explore);
  EXPECT_EQ(Again.Status, 0) << Again.Out << Again.Err;
  EXPECT_NE(Again.Out.find("Explored " + std::to_string(kPages) + ": "), std::string::npos) << Again.Out;
  ExpectAllExplored(Work);
}

INSTANTIATE_TEST_SUITE_P(Quarters, ExploreKillCliTest, ::testing::Range(0, kQuarters));

#ifdef TWK_APP_PATH
// The desktop program opens the default collection at start and explores what is queued there
// at once; it is killed at a change chosen at random among those of the run.
TEST_F(ExploreKillTest, TheDesktopProgramKilledWhileExploringLeavesEverySnapshotWhole) {
  WriteSite();
  mkdir((Home + "/run").c_str(), 0700);
  std::filesystem::create_directories(Home + "/data/tarnwick");
  const std::string Work = Home + "/data/tarnwick/Bookmarks.twk";
  MakeCollection(Work);

  std::mt19937 Random(20261217);
  int Kills = 0, MidChange = 0, MidRun = 0;
  for (int Round = 1; Round <= 10; ++Round) {
    ChangeSomePages(Random, 100 + Round);
    QueueAll(Work);
    // Within the first half of the run's changes, so that a change the poll misses does not
    // leave the kill waiting for one that never comes; at most a minute in any case.
    const int AtCommit = 1 + static_cast<int>(Random() % (kPages / 2));
    const TKillResult R =
        KillWhileWriting(StartProgram(Home, TWK_APP_PATH, {"/NOWARNING"}, true), JournalOf(Work), AtCommit, 60000000L);
    const std::string Context = "desktop program killed at change " + std::to_string(AtCommit);
    ASSERT_TRUE(R.Killed) << Context << ": it ended by itself with " << R.Status << ": " << ReadBytes(Home + "/.out-desktop");
    ++Kills;
    MidChange += TUdbJournal::PendingAt(JournalOf(Work));
    MidRun += AnyExploring(Work);
    ExpectSoundAfterKill(Work, Context);
    if (HasFailure()) break;
  }
  std::cout << "[ figures  ] desktop program exploring " << kPages << " queued pages: " << Kills << " kills, "
            << MidChange << " with a change half written, " << MidRun << " with bookmarks exploring\n";
  EXPECT_GT(MidRun, 0) << "no kill fell while the program explored: " << ReadBytes(Home + "/.out-desktop");

  // The command-line program explores what the kills left queued or exploring.
  const test::TCliResult Again = test::RunCli(Home, {"-c", Work, "explore", "--all"});
  EXPECT_EQ(Again.Status, 0) << Again.Out << Again.Err;
  ExpectAllExplored(Work);
}
#else
TEST_F(ExploreKillTest, TheDesktopProgramKilledWhileExploringLeavesEverySnapshotWhole) {
  GTEST_SKIP() << "built without the desktop program (TWK_BUILD_GUI=OFF)";
}
#endif

}  // namespace
}  // namespace twk
