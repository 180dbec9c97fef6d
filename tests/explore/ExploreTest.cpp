// Exploring against the loopback test server: the thread's decisions, the stored results and
// the check engine's queue.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "TestHttpServer.h"
#include "collection/ContentManagers.h"
#include "collection/UdbBookmarkCollections.h"
#include "explore/CheckEngine.h"
#include "explore/HttpConnections.h"
#include "explore/MainThread.h"
#include "explore/TextFilters.h"
#include "items/EventManagers.h"
#include "platform/StrUtils.h"

namespace twk {
namespace {

// Gives each test its own collection, main loop and engine, while the page folder and the server
// are shared by the suite. Runs work in threads and hand their results to Main, so they are stored
// only while the test keeps calling ProcessPending, as RunUntilIdle does. Members are destroyed in
// reverse order: Engine is declared after C and Main because it refers to both.
class ExploreTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The server is given the folder's path, so the folder is made first and deleted last.
    Pages = new test::TTempDir();
    Server = new test::TTestHttpServer(Pages->Path);
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Pages;
  }

  ExploreTest() {
    File = Temp.Path + "/Bookmarks.twk";
    C.CreateNew(File);
    C.Open(File);
    Engine.SetCollection(&C);
    Engine.SetTimeouts({5, 5, 20});
    Engine.SetRetryPause(std::chrono::milliseconds(100));
    Engine.SetVolatilePause(std::chrono::milliseconds(50));
    // Notes the ids in the order in which runs start; the priority test compares this list.
    Link.SetOnCommonEvent([this](TEventSender, const TEventData& D) {
      if (D.EventType == ice_ExploreStarted) Started.push_back(D.ItemId);
    });
    Link.SetActive(true);
    Link.SetEventManager(&C);
  }
  ~ExploreTest() override {
    // The runs are ended first, while the collection is still open, because closing the
    // connections stores a state for a bookmark that is being explored. Link is detached before C
    // closes.
    Engine.CloseConnections();
    Link.SetEventManager(nullptr);
    Main.SetAccepting(false);
    C.Close();
  }

  // A page of the server's folder, with its modification time set apart from every earlier one.
  void WritePage(const std::string& Name, const std::string& Body) { test::WriteServedFile(Pages->Path, Name, Body); }
  std::string PageUrl(const std::string& Name) { return Server->Url("/files/" + Name); }

  int32_t AddBookmark(const std::string& Url) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName("");  // exploring names it from the page's title
    C.AppendBookmark(*B, kRootId);
    return B->ID();
  }
  // Explores the bookmarks and serves the runs' hand-overs until nothing is queued or running.
  void Explore(const std::vector<int32_t>& Ids, int32_t Priority = 1) {
    for (const int32_t Id : Ids) Engine.QueueBookmark(Id, bc_Explore, Priority);
    RunUntilIdle();
  }
  // Each round serves hand-overs for up to 20 ms. ProcessQueue is asked only when no thread is
  // left, and the loop ends only if it then returns 0, so work still queued at that point is
  // carried out.
  void RunUntilIdle() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < Deadline) {
      Main.ProcessPending(std::chrono::milliseconds(20));
      // The peak over all rounds of the test, never set back; gtest builds a new fixture for each
      // test, so it starts at 0 again there.
      MaxThreads = std::max(MaxThreads, Engine.BusyCount());
      if (!Engine.HasThreads() && Engine.ProcessQueue() == 0) return;
    }
    // FAIL returns from this function only: the test that called it goes on with its own checks.
    FAIL() << "exploring did not end";
  }
  // Tests read the bookmark again after a run rather than rely on an object they got before it,
  // since the results go to the collection.
  std::unique_ptr<TBookmark> Read(int32_t Id) { return C.GetBookmark(Id); }
  // Snapshots are filed under the bookmark's GUID, not its id, so the bookmark is read first.
  int SnapshotCount(int32_t Id) {
    TItemList List(true);
    C.SnapMgr()->GetSnapshots(Read(Id)->GUID(), List, false, 0);
    return List.Count();
  }
  // Goes from the bookmark to its latest snapshot and from there to the main URL, whose content
  // hash finds the text. The bookmark must have a snapshot, as the pointer is used without a test.
  std::string LatestContent(int32_t Id) {
    std::unique_ptr<TBookmark> B = Read(Id);
    std::unique_ptr<TSnapshot> S = C.SnapMgr()->GetLatestSnapshot(B->GUID());
    std::unique_ptr<TURL> Main_ = C.SnapMgr()->GetMainUrl(*S);
    return C.SnapMgr()->ReadContentText(B->GUID(), Main_->ContentHash());
  }

  static test::TTempDir* Pages;
  static test::TTestHttpServer* Server;
  test::TempSecretKey Key;
  test::TTempDir Temp;
  std::string File;
  TUdbBookmarkCollection C;
  TMainThread Main;
  TCheckEngine Engine{Main, nullptr};
  TEventLink Link;
  std::vector<int32_t> Started;
  int MaxThreads = 0;
};

test::TTempDir* ExploreTest::Pages = nullptr;
test::TTestHttpServer* ExploreTest::Server = nullptr;

// Four runs over one page. The snapshot count shows which of them stored it: 1 after the first,
// still 1 after the unchanged page and after the removed text, 2 once new text appears.
TEST_F(ExploreTest, FirstRunUnchangedRunAndTextChange) {
  WritePage("news.html", "<html><head><title>News</title></head><body><p>Old story</p>"
                         "<a href='a.html'>a</a><img src='logo.gif'></body></html>");
  WritePage("logo.gif", "GIF89a");
  const int32_t Id = AddBookmark(PageUrl("news.html"));

  Explore({Id});
  std::unique_ptr<TBookmark> B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_NotChanged);
  EXPECT_TRUE(B->WebInfo().Status().starts_with("First Explored: ")) << B->WebInfo().Status();
  EXPECT_TRUE(B->WebInfo().Status().ends_with(", Snapshot Created."));
  EXPECT_EQ(B->Name(), "News");  // a blank name takes the title
  EXPECT_EQ(SnapshotCount(Id), 1);
  EXPECT_NE(C.SnapMgr()->ReadBookmarkLog(B->GUID()).find("== Explore Result: Bookmark is not changed"), std::string::npos);

  Explore({Id});
  B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_NotChanged);
  EXPECT_TRUE(B->WebInfo().Status().starts_with("No Changes Found, Last Explored: ")) << B->WebInfo().Status();
  EXPECT_EQ(SnapshotCount(Id), 1);
  // The server answered the conditional request with 304: the page came from the snapshot.
  const std::string Log = C.SnapMgr()->ReadBookmarkLog(B->GUID());
  EXPECT_NE(Log.find("Not modified since the last exploring"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Loading URL content from the database"), std::string::npos);

  // Removing text alone is no change.
  WritePage("news.html", "<html><head><title>News</title></head><body>"
                         "<a href='a.html'>a</a><img src='logo.gif'></body></html>");
  Explore({Id});
  EXPECT_EQ(Read(Id)->WebInfo().State(), bs_NotChanged);
  EXPECT_EQ(SnapshotCount(Id), 1);

  WritePage("news.html", "<html><head><title>News</title></head><body><p>Fresh story</p>"
                         "<a href='a.html'>a</a><img src='logo.gif'></body></html>");
  Explore({Id});
  B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_Changed);
  EXPECT_TRUE(B->WebInfo().Status().starts_with("CHANGED! (")) << B->WebInfo().Status();
  EXPECT_EQ(SnapshotCount(Id), 2);
  EXPECT_EQ(B->WebInfo().ChangeStatus() & 2, 2);
  // The stored copy differs from the served page: new text is wrapped in a span, and a marker for
  // the highlight style is added.
  const std::string Stored = LatestContent(Id);
  EXPECT_NE(Stored.find("<span class=\"TWK\">Fresh story</span>"), std::string::npos) << Stored;
  EXPECT_NE(Stored.find("<!-- TWK_HILIGHT_STYLE -->"), std::string::npos);
}

// The user edits the bookmark between the start of a run and its results: the results keep the
// edit and set only what the run owns (a name or description still blank, the web info).
TEST_F(ExploreTest, WhatTheUserEditsDuringARunStays) {
  WritePage("edited.html", "<html><head><title>Title</title><meta name='description' content='From the page'>"
                           "</head><body><p>Text</p></body></html>");
  const int32_t Id = AddBookmark(PageUrl("edited.html"));
  Engine.QueueBookmark(Id, bc_Explore, 1);  // starts at once; the results wait for this thread
  {
    std::unique_ptr<TBookmark> B = Read(Id);
    // Makes sure the run has begun before the edit is saved; otherwise the run would start from
    // the edited bookmark and the test would show nothing about merging.
    ASSERT_EQ(B->WebInfo().State(), bs_Exploring);
    B->SetName("Mine");
    B->SetKeywords("kept");
    B->Save(false, true);
  }
  RunUntilIdle();
  std::unique_ptr<TBookmark> B = Read(Id);
  EXPECT_EQ(B->Name(), "Mine");
  EXPECT_EQ(B->Keywords(), "kept");
  EXPECT_EQ(B->Description(), "From the page");
  EXPECT_EQ(B->WebInfo().State(), bs_NotChanged);
  EXPECT_TRUE(B->WebInfo().Status().starts_with("First Explored: ")) << B->WebInfo().Status();

  // Untouched during the next run, the bookmark keeps all of it.
  Explore({Id});
  B = Read(Id);
  EXPECT_EQ(B->Name(), "Mine");
  EXPECT_EQ(B->Keywords(), "kept");
  EXPECT_TRUE(B->WebInfo().Status().starts_with("No Changes Found")) << B->WebInfo().Status();
}

TEST_F(ExploreTest, AnUnchangedPageWhoseStoredCopyIsGoneIsFetchedAndStoredAgain) {
  WritePage("kept.html", "<html><body><p>Kept story</p></body></html>");
  const int32_t Id = AddBookmark(PageUrl("kept.html"));
  Explore({Id});
  const std::string GUID = Read(Id)->GUID();
  std::unique_ptr<TSnapshot> S = C.SnapMgr()->GetLatestSnapshot(GUID);
  ASSERT_TRUE(S);
  // Removes the content only. The snapshot that pointed to it stays, which is why the count is 2
  // and not 1 after the next run.
  ASSERT_TRUE(C.SnapMgr()->DeleteAllContents(GUID, C.SnapMgr()->GetMainUrl(*S)->ContentHash()));

  // The server answers 304, but the page is not in the collection any more: it is downloaded,
  // counts as changed (nothing to compare with) and is stored again.
  Explore({Id});
  const std::string Log = C.SnapMgr()->ReadBookmarkLog(GUID);
  EXPECT_NE(Log.find("Not modified since the last exploring"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Loading URL content from the database\r\n"), std::string::npos);
  EXPECT_NE(Log.find("] Failed"), std::string::npos) << Log;
  EXPECT_EQ(Read(Id)->WebInfo().State(), bs_Changed);
  EXPECT_EQ(SnapshotCount(Id), 2);
  EXPECT_NE(LatestContent(Id).find("Kept story"), std::string::npos);
}

TEST_F(ExploreTest, AClockAndACounterAreNoChange) {
  const int32_t Id = AddBookmark(Server->Url("/clock.html"));
  Explore({Id});
  // Longer than one second, so a time given in whole seconds differs between the two requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the clock moves on
  Explore({Id});
  std::unique_ptr<TBookmark> B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_NotChanged) << C.SnapMgr()->ReadBookmarkLog(B->GUID());
  EXPECT_EQ(SnapshotCount(Id), 1);
  // Without the filters the same page changes at every run.
  B->SetApplyPreDefinedTextFilters(false);
  B->Save(false, true);
  Explore({Id});
  EXPECT_EQ(Read(Id)->WebInfo().State(), bs_Changed);
}

TEST_F(ExploreTest, WhatAPageChangesByItselfIsLearnedAtItsFirstExploring) {
  // The page shows another tip at every request. The first exploring fetches it twice (the
  // server gives it no Last-Modified) and keeps both tip lines as the page's own changes.
  const int32_t Id = AddBookmark(Server->Url("/rotating.html"));
  Explore({Id});
  const std::string FirstLog = C.SnapMgr()->ReadBookmarkLog(Read(Id)->GUID());
  // Two fetches, each with a different tip, make 2 lines; the list read back from storage has to
  // have the same length.
  EXPECT_NE(FirstLog.find("Lines the page changes by itself: 2"), std::string::npos) << FirstLog;
  EXPECT_EQ(ParseVolatileLines(C.SnapMgr()->ReadVolatileLines(Read(Id)->GUID())).size(), 2u);
  for (int Run = 0; Run < 2; ++Run) {
    Explore({Id});
    EXPECT_EQ(Read(Id)->WebInfo().State(), bs_NotChanged) << C.SnapMgr()->ReadBookmarkLog(Read(Id)->GUID());
  }
  EXPECT_EQ(SnapshotCount(Id), 1);

  // Without the predefined filters nothing is learned, and the next tip is a change.
  const int32_t Plain = AddBookmark(Server->Url("/rotating.html?plain"));
  std::unique_ptr<TBookmark> B = Read(Plain);
  B->SetApplyPreDefinedTextFilters(false);
  B->Save(false, true);
  Explore({Plain});
  EXPECT_TRUE(C.SnapMgr()->ReadVolatileLines(B->GUID()).empty());
  Explore({Plain});
  EXPECT_EQ(Read(Plain)->WebInfo().State(), bs_Changed);

  // A stored file (served with Last-Modified) is fetched once.
  WritePage("still.html", "<html><body><p>still</p></body></html>");
  const int32_t Still = AddBookmark(PageUrl("still.html"));
  Explore({Still});
  EXPECT_EQ(C.SnapMgr()->ReadBookmarkLog(Read(Still)->GUID()).find("Fetching the page again"), std::string::npos);

  // Erasing the bookmark releases what was learned with it.
  const std::string GUID = Read(Id)->GUID();
  Read(Id)->Erase();
  EXPECT_TRUE(C.SnapMgr()->ReadVolatileLines(GUID).empty());
}

TEST_F(ExploreTest, DeadAndUnsupportedPages) {
  // The connection-refused row needs port 1 of the loopback address to have no listener.
  struct TCase {
    std::string Url;
    TBookmarkState State;
    std::string Status;
  } Cases[] = {
      {Server->Url("/status/404"), bs_Unavailable, "ERROR: HTTP/1.1 404 Not Found"},
      {Server->Url("/status/500"), bs_Unavailable, "ERROR: HTTP/1.1 500 Internal Server Error"},
      {"http://127.0.0.1:1/", bs_Unavailable, "ERROR: Connection refused"},
      {"gopher://127.0.0.1/", bs_NotSupported, "Protocol \"gopher\" is not supported"},
  };
  std::vector<int32_t> Ids;
  for (const TCase& Case : Cases) Ids.push_back(AddBookmark(Case.Url));
  Explore(Ids);
  for (size_t I = 0; I < Ids.size(); ++I) {
    std::unique_ptr<TBookmark> B = Read(Ids[I]);
    EXPECT_EQ(B->WebInfo().State(), Cases[I].State) << Cases[I].Url;
    EXPECT_EQ(B->WebInfo().Status(), Cases[I].Status) << Cases[I].Url;
    EXPECT_EQ(SnapshotCount(Ids[I]), 0) << Cases[I].Url;
  }
}

TEST_F(ExploreTest, PassingFailuresAreRetriedAndServerErrorsMayBeIgnored) {
  const int32_t Refused = AddBookmark("http://127.0.0.1:1/");
  Explore({Refused});
  std::unique_ptr<TBookmark> R = Read(Refused);
  EXPECT_EQ(R->WebInfo().State(), bs_Unavailable);
  // A refused connection counts as passing at first: the log must show the retry, and the verdict
  // only after the second failure.
  const std::string Log = C.SnapMgr()->ReadBookmarkLog(R->GUID());
  EXPECT_NE(Log.find("Transient failure, trying again: Connection refused"), std::string::npos);
  EXPECT_NE(Log.find("The page did not answer twice: it counts as dead"), std::string::npos);

  WritePage("flaky.html", "<html><body>up</body></html>");
  const int32_t Tolerant = AddBookmark(PageUrl("flaky.html"));
  // Both bookmarks are served from flaky.html; the query only makes the URLs differ, so one server
  // answer is judged under two settings.
  const int32_t Strict = AddBookmark(PageUrl("flaky.html?strict"));
  std::unique_ptr<TBookmark> T = Read(Tolerant);
  T->SetIgnoreServerError(true);
  T->Save(false, true);
  // The good run comes first: it makes the one snapshot the tolerant bookmark still has after the
  // failing run.
  Explore({Tolerant, Strict});
  // A file named after the page plus .status makes the server answer with the code in it. The
  // temporary stream is closed at the end of this statement, so the file is complete before the
  // runs ask for the page. The folder is shared by the suite, so the file is removed again after
  // the runs.
  std::ofstream(Pages->Path + "/flaky.html.status") << "503";
  Explore({Tolerant, Strict});
  std::remove((Pages->Path + "/flaky.html.status").c_str());
  T = Read(Tolerant);
  EXPECT_EQ(T->WebInfo().State(), bs_NotChanged);
  EXPECT_EQ(T->WebInfo().Status(), "Server error ignored: ERROR: HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(SnapshotCount(Tolerant), 1);
  EXPECT_EQ(Read(Strict)->WebInfo().State(), bs_Unavailable);
}

TEST_F(ExploreTest, NewLinksAndImagesCountOnlyBeyondTheirThresholdsAndActionsRun) {
  // Records the sounds instead of playing them. Engine and C outlive this test's locals, so both
  // are detached from them at the end.
  struct TServices : TExploreServices {
    std::vector<std::string> Sounds;
    void PlaySound(const std::string& File) override { Sounds.push_back(File); }
  } Services;
  Engine.SetServices(&Services);
  int Alerts = 0;
  TEventLink AlertLink;
  AlertLink.SetOnCommonEvent([&Alerts](TEventSender, const TEventData& D) { Alerts += D.EventType == ice_ShowAlert; });
  AlertLink.SetActive(true);
  AlertLink.SetEventManager(&C);

  // The text is the same in all three versions and the added links are empty, so only links and
  // images can mark the page as changed.
  const std::string Text = "<p>same text</p>";
  WritePage("links.html", "<html><body>" + Text + "<a href='a.html'>a</a></body></html>");
  const int32_t Id = AddBookmark(PageUrl("links.html"));
  std::unique_ptr<TBookmark> B = Read(Id);
  B->SetMarkIfNewLinksFound(true);
  // A count has to be exceeded, not reached: with 1, one new link is no change but two are; with
  // 0, the first new image is.
  B->SetMarkNewLinksCount(1);
  B->SetMarkIfNewImagesFound(true);
  B->SetMarkNewImagesCount(0);
  B->Actions().SetShowNotif(true);
  B->Actions().SetPlaySound(true);
  B->Save(false, true);
  Explore({Id});

  // One new link: not beyond the count of 1.
  WritePage("links.html", "<html><body>" + Text + "<a href='a.html'>a</a><a href='b.html'></a></body></html>");
  Explore({Id});
  EXPECT_EQ(Read(Id)->WebInfo().State(), bs_NotChanged);
  EXPECT_EQ(Alerts, 0);
  // Two more links, and an image beyond the count of 0.
  WritePage("links.html", "<html><body>" + Text +
                              "<a href='a.html'>a</a><a href='c.html'></a><a href='d.html'></a><img src='i.gif'></body></html>");
  // c.html and d.html are new against either of the earlier versions, which makes 2 links against
  // a count of 1, and i.gif makes 1 image against 0.
  Explore({Id});
  B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_Changed);
  // Both bits have to be set: the mask is 16 + 32 = 48, and a single one would give 16 or 32.
  EXPECT_EQ(B->WebInfo().ChangeStatus() & (16 | 32), 16 | 32);
  EXPECT_EQ(Alerts, 1);
  EXPECT_EQ(Services.Sounds, std::vector<std::string>{"Notify.wav"});
  AlertLink.SetEventManager(nullptr);
  Engine.SetServices(nullptr);
}

TEST_F(ExploreTest, TheUsersProgramRunsOnAChangeWithoutAShellAndNeverForImportedBookmarks) {
  const std::string Out = Temp.Path + "/program-out", Program = Temp.Path + "/on-change";
  // The script writes its two arguments and then the page file to a temporary name and moves the
  // result to Out at the end, so the loop that waits for Out never meets a half-written file.
  std::ofstream(Program) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$2\" > \"$0-tmp\"\ncat \"$2\" >> \"$0-tmp\"\n"
                            "mv \"$0-tmp\" " << Out << "\n";
  chmod(Program.c_str(), 0700);
  // The program's page files go below this folder, so they land in Temp. The variable belongs to
  // the whole process and is unset again at the end of the test.
  setenv("XDG_CACHE_HOME", (Temp.Path + "/cache").c_str(), 1);
  // The query holds a command substitution: a shell that expanded it would create the file pwned,
  // which the last check looks for.
  const std::string Url = PageUrl("program.html") + "?q=$(touch " + Temp.Path + "/pwned)";
  auto Run = [&](TBookmarkSource Source) {
    // Each call starts again from the first version and a new bookmark, so the second version is a
    // change in both calls.
    WritePage("program.html", "<html><body><p>first</p></body></html>");
    const int32_t Id = AddBookmark(Url);
    std::unique_ptr<TBookmark> B = Read(Id);
    B->SetBookmarkSource(Source);
    B->Actions().SetRunProgram(true);
    B->Actions().SetProgramFile(Program);
    B->Save(false, true);
    Explore({Id});
    WritePage("program.html", "<html><body><p>first</p><p>second</p></body></html>");
    Explore({Id});
    EXPECT_EQ(Read(Id)->WebInfo().State(), bs_Changed);
    return C.SnapMgr()->ReadBookmarkLog(Read(Id)->GUID());
  };

  const std::string ImportedLog = Run(bs_MSIE);
  EXPECT_NE(ImportedLog.find("Program not started: the bookmark was imported"), std::string::npos) << ImportedLog;

  const std::string Log = Run(bs_TWK);
  EXPECT_NE(Log.find("Program started: " + Program), std::string::npos) << Log;
  // The program runs on its own after the exploring, so the test waits for its output, up to 500
  // times 10 ms, which is 5 s.
  for (int I = 0; I < 500 && access(Out.c_str(), F_OK) != 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream In(Out);
  std::string Arg1, Arg2, Page((std::istreambuf_iterator<char>(In)), {});
  std::istringstream Lines(Page);
  std::getline(Lines, Arg1);
  std::getline(Lines, Arg2);
  EXPECT_EQ(Arg1, Url) << "the URL arrives as one argument, untouched";
  EXPECT_EQ(Arg2.rfind(Temp.Path + "/cache/tarnwick/pages/", 0), 0u) << Arg2;
  // The span ends right after the word only in the stored copy; the served page has "second</p>".
  EXPECT_NE(Page.find("second</span>"), std::string::npos) << "the file holds the stored new page: " << Page;
  EXPECT_NE(access((Temp.Path + "/pwned").c_str(), F_OK), 0) << "no shell ever saw the URL";
  unsetenv("XDG_CACHE_HOME");
}

TEST_F(ExploreTest, GoingOfflineDuringARunQueuesItAgain) {
  const int32_t Id = AddBookmark(Server->Url("/stall"));
  Engine.QueueBookmark(Id, bc_Explore, 2);
  // The run is given 300 ms to get under way, so that going offline meets it in the middle of its
  // request.
  Main.ProcessPending(std::chrono::milliseconds(300));
  Engine.SetOnline(false);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the threads alone, not with RunUntilIdle: the bookmark is meant to be left queued.
  while (Engine.HasThreads() && std::chrono::steady_clock::now() < Deadline)
    Main.ProcessPending(std::chrono::milliseconds(20));
  std::unique_ptr<TBookmark> B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_Queued);
  EXPECT_EQ(B->WebInfo().Status(), "Connection cancelled");
  Engine.SetOnline(true);
}

TEST_F(ExploreTest, ANewFrameMarksTheBookmarkChanged) {
  WritePage("frame-a.html", "<html><body>left</body></html>");
  WritePage("frame-b.html", "<html><body>right</body></html>");
  WritePage("set.html", "<html><frameset><frame src='frame-a.html'></frameset></html>");
  const int32_t Id = AddBookmark(PageUrl("set.html"));
  Explore({Id});
  EXPECT_EQ(Read(Id)->WebInfo().State(), bs_NotChanged);
  WritePage("set.html", "<html><frameset><frame src='frame-a.html'><frame src='frame-b.html'></frameset></html>");
  Explore({Id});
  std::unique_ptr<TBookmark> B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_Changed);
  EXPECT_NE(C.SnapMgr()->ReadBookmarkLog(B->GUID()).find("Marking the Bookmark as Changed."), std::string::npos);
}

TEST_F(ExploreTest, TheEngineKeepsToItsLimitAndPriorities) {
  WritePage("p.html", "<html><body>p</body></html>");
  std::vector<int32_t> Ids;
  for (int I = 0; I < 10; ++I) Ids.push_back(AddBookmark(Server->Url("/files/p.html?n=" + std::to_string(I))));
  Engine.SetSimultaneousConnections(5);
  Explore(Ids);
  // Ten bookmarks for five places: the peak has to reach the limit and not pass it.
  EXPECT_EQ(MaxThreads, 5);
  for (const int32_t Id : Ids) EXPECT_EQ(Read(Id)->WebInfo().State(), bs_NotChanged);

  // Queued by hand with priorities 1, 3 and 2; one connection: they start 3, 2, 1.
  Engine.SetSimultaneousConnections(1);
  Started.clear();
  const int32_t Priorities[] = {1, 3, 2};
  for (int I = 0; I < 3; ++I) {
    std::unique_ptr<TBookmark> B = Read(Ids[I]);
    B->SetPriority(Priorities[I]);
    B->WebInfo().SetState(bs_Queued);
    B->Save(false, true);
  }
  Engine.Tick();  // the timer finds what was queued behind the engine's back
  RunUntilIdle();
  // Ids[0], Ids[1] and Ids[2] got priorities 1, 3 and 2, so the highest, 3, is Ids[1], followed by
  // Ids[2] and Ids[0].
  EXPECT_EQ(Started, (std::vector<int32_t>{Ids[1], Ids[2], Ids[0]}));
}

TEST_F(ExploreTest, SitesGetTwoRequestsAtOnceAndSharedResourcesAreFetchedOnce) {
  WritePage("site.css", "body { color: black }");
  WritePage("site.gif", "GIF89a");
  std::vector<int32_t> Ids;
  for (int I = 0; I < 6; ++I) {
    const std::string Name = "site" + std::to_string(I) + ".html";
    WritePage(Name, "<html><head><link rel='stylesheet' href='site.css'></head><body><img src='site.gif'>page " +
                        std::to_string(I) + "</body></html>");
    Ids.push_back(AddBookmark(Server->Url("/slow/" + Name)));
  }
  Engine.SetSimultaneousConnections(6);
  Explore(Ids);
  auto Ask = [](const std::string& Url) {
    THTTPConnection Connection;
    Connection.Get(Url);
    return Connection.Content();
  };
  // Six runs may go on at once, so a peak of exactly 2 comes from the limit for a site, not from
  // the engine's. The counters are asked for after all runs have ended.
  EXPECT_EQ(Ask(Server->Url("/most-in-flight")), "2");
  // All six pages name site.css by a relative link, which resolves below /slow/; one hit means
  // that five of them used what another had fetched.
  EXPECT_EQ(Ask(Server->Url("/hits/slow/site.css")), "1");
  EXPECT_EQ(Ask(Server->Url("/hits/slow/site.gif")), "1");
  for (const int32_t Id : Ids) EXPECT_EQ(Read(Id)->WebInfo().State(), bs_NotChanged);
}

TEST_F(ExploreTest, ResultsWaitWhileAnotherProgramHoldsTheFile) {
  WritePage("held.html", "<html><head><title>Held</title></head><body><p>kept</p></body></html>");
  const int32_t Id = AddBookmark(Server->Url("/slow/held.html"));
  // The main thread gives up on a held lock at once, as the desktop program does; the run, not
  // the main thread, waits for the file.
  C.DM().DB.SetLockRetryMaximum(1);
  TUdbBookmarkCollection Other;
  Other.Open(File);
  // Queued before the file is taken, since starting the run stores bs_Exploring and this thread
  // would not wait for the lock.
  Engine.QueueBookmark(Id, bc_Explore, 1);
  Other.DM().DB.StartTransaction();
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < Until) Main.ProcessPending(std::chrono::milliseconds(20));
  EXPECT_TRUE(Engine.HasThreads()) << "the run waits with its results";
  EXPECT_EQ(Other.GetBookmark(Id)->WebInfo().State(), bs_Exploring) << "nothing stored while the file is held";
  // Gives the file back without changing anything, so what is found later comes from the run.
  Other.DM().DB.Rollback();
  RunUntilIdle();
  const std::unique_ptr<TBookmark> B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_NotChanged);
  EXPECT_EQ(B->Name(), "Held");
  EXPECT_EQ(SnapshotCount(Id), 1);
  const std::string Log = C.SnapMgr()->ReadBookmarkLog(B->GUID());
  const std::string Waiting = "in use by another program: waiting to store the results";
  ASSERT_NE(Log.find(Waiting), std::string::npos) << Log;
  EXPECT_EQ(Log.find(Waiting), Log.rfind(Waiting)) << "said once";
  EXPECT_EQ(Log.find("%%% ERROR"), std::string::npos) << Log;
  Other.Close();
}

TEST_F(ExploreTest, RunsThatFinishTogetherStoreTheirResultsInOneChange) {
  std::vector<int32_t> Ids;
  for (int I = 0; I < 5; ++I) {
    WritePage("together" + std::to_string(I) + ".html", "<html><body><p>page " + std::to_string(I) + "</p></body></html>");
    Ids.push_back(AddBookmark(PageUrl("together" + std::to_string(I) + ".html")));
  }
  Engine.SetSimultaneousConnections(5);
  // All five start inside this call: the count is checked before any hand-over is served.
  Engine.QueueBookmarks(Ids, bc_Explore, 1);
  ASSERT_EQ(Engine.BusyCount(), 5);
  // The main thread looks away until every run has handed its results over (a first run's only
  // hand-over is its results).
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Only sleeps and does not call ProcessPending, which would store early results on their own.
  while (Main.WaitingThreads() < 5 && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A fatal check, as the commit count below means nothing unless all five are waiting.
  ASSERT_EQ(Main.WaitingThreads(), 5u);
  const uint64_t Before = C.DM().DB.CommitCount();
  Main.ProcessPending();
  EXPECT_EQ(C.DM().DB.CommitCount() - Before, 1u) << "one commit for the five results";
  EXPECT_EQ(Engine.BusyCount(), 0);
  RunUntilIdle();
  for (const int32_t Id : Ids) {
    const std::unique_ptr<TBookmark> B = Read(Id);
    EXPECT_EQ(B->WebInfo().State(), bs_NotChanged);
    EXPECT_TRUE(B->WebInfo().Status().starts_with("First Explored: ")) << B->WebInfo().Status();
    EXPECT_EQ(SnapshotCount(Id), 1);
    EXPECT_NE(C.SnapMgr()->ReadBookmarkLog(B->GUID()).find("== Explore Result: Bookmark is not changed"),
              std::string::npos);
  }
}

// A change the program itself left open (an import's batch while its window runs) is waited for
// too: results that joined it went with it when it was rolled back.
TEST_F(ExploreTest, ResultsWaitForAChangeOfThisProgramStillOpen) {
  WritePage("batch.html", "<html><head><title>Batch</title></head><body><p>kept</p></body></html>");
  const int32_t Id = AddBookmark(Server->Url("/slow/batch.html"));
  Engine.QueueBookmark(Id, bc_Explore, 1);
  // Opened on C itself, the collection the results go to, where the lock test above uses a second
  // one on the same file.
  C.DM().DB.StartTransaction();
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < Until) Main.ProcessPending(std::chrono::milliseconds(20));
  EXPECT_TRUE(Engine.HasThreads()) << "the run waits with its results";
  // Results written inside the transaction would vanish here, and the count below would be 0.
  C.DM().DB.Rollback();
  RunUntilIdle();
  const std::unique_ptr<TBookmark> B = Read(Id);
  EXPECT_EQ(B->WebInfo().State(), bs_NotChanged);
  EXPECT_EQ(SnapshotCount(Id), 1);
  const std::string Log = C.SnapMgr()->ReadBookmarkLog(B->GUID());
  EXPECT_NE(Log.find("Another change of the collection is under way: waiting to store the results"), std::string::npos)
      << Log;
}

TEST_F(ExploreTest, AbortingAndClosingRestoreStates) {
  const int32_t Stalled = AddBookmark(Server->Url("/stall"));
  const int32_t Waiting = AddBookmark(Server->Url("/status/404"));
  // With one connection the stalled run holds it, so the second bookmark stays queued and shows
  // what aborting does to it.
  Engine.SetSimultaneousConnections(1);
  Engine.QueueBookmark(Stalled, bc_Explore, 3);
  Engine.QueueBookmark(Waiting, bc_Explore, 1);
  EXPECT_TRUE(Engine.IsExploring(Stalled));
  Engine.QueueBookmark(Stalled, bc_Explore, 3);  // ignored while it runs
  Main.ProcessPending(std::chrono::milliseconds(300));
  Engine.AbortAll(true);
  // Checked without serving Main in between: AbortAll has to return with the threads gone.
  EXPECT_FALSE(Engine.HasThreads());
  EXPECT_EQ(Read(Stalled)->WebInfo().State(), bs_Aborted);
  EXPECT_EQ(Read(Waiting)->WebInfo().State(), bs_NotLoaded);  // back to what it was before the queue

  // Closing while a run is active queues it again for the next open.
  Engine.SetActive(true);
  Engine.QueueBookmark(Stalled, bc_Explore, 3);
  Main.ProcessPending(std::chrono::milliseconds(300));
  // Ends the run as AbortAll did, but the state left behind is bs_Queued, not bs_Aborted. The
  // fixture's destructor calls it again, so it has to bear being called twice.
  Engine.CloseConnections();
  std::unique_ptr<TBookmark> B = Read(Stalled);
  EXPECT_EQ(B->WebInfo().State(), bs_Queued);
  EXPECT_EQ(B->WebInfo().Status(), "Connection cancelled");
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

TEST(DownloadAction, WritesInsideTheChosenFolderAndNeverOverwrites) {
  test::TTempDir Dir;
  const std::string Folder = Dir.Path;
  std::ofstream(Folder + "/page.html") << "older";
  struct TCase {
    std::string Target, Name, Expected;
  } Cases[] = {
      {Folder + "/page.html", "", Folder + "/page (2).html"},
      {Folder + "/page.html", "", Folder + "/page (3).html"},
      {Folder, "News: a/b", Folder + "/News: a_b.html"},  // a folder: the bookmark's name is used
  };
  // The calls depend on each other: this one takes "page (2).html", so the next, with the same
  // target, gets "page (3).html".
  EXPECT_EQ(SaveDownload(Cases[0].Target, "x", "new"), Cases[0].Expected);
  EXPECT_EQ(SaveDownload(Cases[1].Target, "x", "new"), Cases[1].Expected);
  // Of "News: a/b" the slash becomes an underscore, since it would name a subfolder, the colon
  // stays, and .html is added.
  EXPECT_EQ(SaveDownload(Cases[2].Target, Cases[2].Name, "new"), Cases[2].Expected);
  std::ifstream Older(Folder + "/page.html");
  std::string Text;
  std::getline(Older, Text);
  EXPECT_EQ(Text, "older");
  // A missing folder is not created: the call throws.
  EXPECT_THROW(SaveDownload(Folder + "/missing/page.html", "x", "new"), ETwkException);
  // A link in the folder is not followed or replaced.
  ASSERT_EQ(symlink("/etc/passwd", (Folder + "/link.html").c_str()), 0);
  EXPECT_EQ(SaveDownload(Folder + "/link.html", "x", "new"), Folder + "/link (2).html");
}

}  // namespace
}  // namespace twk
