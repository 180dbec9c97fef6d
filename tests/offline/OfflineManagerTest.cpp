// The offline manager over snapshots that exploring stored from the loopback test server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "TestHttpServer.h"
#include "collection/UdbBookmarkCollections.h"
#include "explore/CheckEngine.h"
#include "offline/OfflineManager.h"
#include "platform/Exceptions.h"

namespace twk {
namespace {

// The exact tag expected in served pages, built from the same constant as the policy itself so
// that the two cannot drift apart.
const std::string kPolicyMeta =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kOfflineContentPolicy) + "\">";
// Stands in the stored markup at the place of the highlight style. Snapshot mode leaves it there,
// and highlight mode puts the style in its place.
const std::string kMarker = "<!-- TWK_HILIGHT_STYLE -->";
const std::string kStyle = "body { color: black }";
constexpr char kGifBytes[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff;";
// The length is passed because the data holds NUL bytes: built from the pointer alone, the string
// would end after 7 bytes. The 1 taken off is the terminator that the compiler adds to the array.
const std::string kGif(kGifBytes, sizeof kGifBytes - 1);  // with its NUL bytes

// Two versions of the page differ in the story alone, so that is the change a second exploring
// finds. The style sheet and the image are linked relative to the page.
std::string NewsPage(const std::string& Story) {
  return "<!DOCTYPE html>\n<html><head><title>News</title><link rel=\"stylesheet\" href=\"style.css\"></head>"
         "<body><p>" +
         Story + "</p><img src=\"logo.gif\"></body></html>";
}

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Shares one server and its folder of pages among the tests, while each test gets its own
// collection file, main thread queue and engine. Members are destroyed in reverse order, so Engine
// goes before the Main it was built with and before the collection.
class OfflineManagerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The folder comes first because the server is given its path, and it is deleted last for the
    // same reason.
    Pages = new test::TTempDir();
    Server = new test::TTestHttpServer(Pages->Path);
  }
  static void TearDownTestSuite() {
    delete Server;
    delete Pages;
  }

  OfflineManagerTest() {
    File = Temp.Path + "/Bookmarks.twk";
    C.CreateNew(File);
    C.Open(File);
    Engine.SetCollection(&C);
    Engine.SetTimeouts({5, 5, 20});
  }
  ~OfflineManagerTest() override {
    // Shuts down from the outside in: the engine's connections first, then the queue to the main
    // thread, and the collection last, so that no late request meets a closed collection.
    Engine.CloseConnections();
    Main.SetAccepting(false);
    C.Close();
  }

  // A page of the server's folder, with its modification time set apart from every earlier one.
  static void WritePage(const std::string& Name, const std::string& Body) { test::WriteServedFile(Pages->Path, Name, Body); }
  static std::string PageUrl(const std::string& Name) { return Server->Url("/files/" + Name); }

  // Explores Url (a new bookmark the first time) and answers the ID of its latest snapshot.
  int32_t Explore(const std::string& Url) {
    // The bookmark is made on the first call, and its ID is read after it was appended. Later
    // calls in the same test explore that bookmark again and do not look at Url.
    if (Bookmark == 0) {
      auto B = MakeItem<TBookmark>();
      B->SetUrl(Url);
      C.AppendBookmark(*B, kRootId);
      Bookmark = B->ID();
    }
    Engine.QueueBookmark(Bookmark, bc_Explore, 1);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The queue is processed when no thread is running, and exploring is over when it then answers
    // 0. ProcessPending has to run in between, because this thread is the main thread and work
    // handed to it would otherwise wait.
    while (Engine.HasThreads() || Engine.ProcessQueue() != 0) {
      if (std::chrono::steady_clock::now() > Deadline) {
        ADD_FAILURE() << "exploring did not end";
        // The same 0 is returned when the bookmark has no snapshot.
        return 0;
      }
      Main.ProcessPending(std::chrono::milliseconds(20));
    }
    const std::unique_ptr<TSnapshot> Latest = C.SnapMgr()->GetLatestSnapshot(C.GetBookmark(Bookmark)->GUID());
    return Latest ? Latest->ID() : 0;
  }
  // The news page explored twice: its latest snapshot holds "Fresh story" in highlight markup.
  int32_t ExploreChangedNews() {
    WritePage("style.css", kStyle);
    WritePage("logo.gif", kGif);
    WritePage("news.html", NewsPage("Old story"));
    // The first exploring stores the old story. Without it the second would have nothing to
    // compare the fresh story with, and nothing would be highlighted.
    Explore(PageUrl("news.html"));
    WritePage("news.html", NewsPage("Fresh story"));
    return Explore(PageUrl("news.html"));
  }
  static std::string Command(const char* Word, int32_t Snapshot, const std::string& Target) {
    return "http://[" + std::string(Word) + ":" + std::to_string(Snapshot) + "]" + Target;
  }

  static test::TTempDir* Pages;
  static test::TTestHttpServer* Server;
  test::TempSecretKey Key;
  test::TTempDir Temp;
  std::string File;
  TUdbBookmarkCollection C;
  TMainThread Main;
  TCheckEngine Engine{Main, nullptr};
  int32_t Bookmark = 0;
};

test::TTempDir* OfflineManagerTest::Pages = nullptr;
test::TTestHttpServer* OfflineManagerTest::Server = nullptr;

TEST_F(OfflineManagerTest, SnapshotModeServesTheMarkupWithoutTheStyleAndHighlightModeWithIt) {
  const int32_t Snap = ExploreChangedNews();
  TOfflineManager M(*C.SnapMgr(), Main);
  M.SetSnapshot(Snap);
  M.SetMode(om_Snapshot);
  TOfflineAnswer A = M.Answer(PageUrl("news.html"), false);
  ASSERT_EQ(A.Kind, oa_Content) << A.Data;
  EXPECT_EQ(A.ContentType, "text/html");
  // The policy tag belongs directly behind the doctype, ahead of the line break and the html tag,
  // so it comes before anything the page could load.
  EXPECT_TRUE(A.Data.starts_with("<!DOCTYPE html>" + kPolicyMeta + "\n<html>")) << A.Data;
  EXPECT_TRUE(Has(A.Data, "<span class=\"TWK\">Fresh story</span>")) << A.Data;
  EXPECT_TRUE(Has(A.Data, kMarker));
  EXPECT_FALSE(Has(A.Data, "span.twk"));

  M.SetMode(om_Highlight);
  A = M.Answer(PageUrl("news.html"), false);
  ASSERT_EQ(A.Kind, oa_Content);
  // The style block replaces the marker, so the marker must be gone. The spans around the changed
  // text are the same in both modes.
  EXPECT_TRUE(Has(A.Data, std::string(HighlightStyleBlock()) + "\r\n<style>span.TWK")) << A.Data;
  EXPECT_FALSE(Has(A.Data, kMarker));
  EXPECT_TRUE(Has(A.Data, "<span class=\"TWK\">Fresh story</span>"));

  // The page's resources come back byte for byte under their stored types.
  A = M.Answer(PageUrl("style.css"), false);
  EXPECT_EQ(A.Kind, oa_Content);
  EXPECT_EQ(A.ContentType, "text/css");
  EXPECT_EQ(A.Data, kStyle);
  // The same resource asked for in the program's own scheme gives the same bytes, including the
  // NUL bytes of the image.
  A = M.Answer(OfflineUrlOf(PageUrl("logo.gif")), false);
  EXPECT_EQ(A.Kind, oa_Content);
  EXPECT_EQ(A.ContentType, "image/gif");
  EXPECT_EQ(A.Data, kGif);
}

TEST_F(OfflineManagerTest, CommandUrlsAreObeyedOnlyForTheProgramsOwnNavigations) {
  const int32_t Snap = ExploreChangedNews();
  const std::string Page = PageUrl("news.html");
  TOfflineManager M(*C.SnapMgr(), Main);
  // Neither SetSnapshot nor SetMode was called on this manager: the command itself sets both, and
  // its answer sends the browser on to the page.
  TOfflineAnswer A = M.Answer(Command("hl", Snap, Page), true);
  EXPECT_EQ(A.Kind, oa_Redirect);
  EXPECT_EQ(A.Location, Page);
  EXPECT_EQ(A.Data, RedirectPage(Page));
  EXPECT_EQ(M.SnapshotId(), Snap);
  EXPECT_EQ(M.Mode(), om_Highlight);
  EXPECT_EQ(M.RequestUri(), Page);
  // The request after the redirect is a plain one and is answered from the state that the command
  // left behind.
  A = M.Answer(Page, false);
  EXPECT_EQ(A.Kind, oa_Content);
  EXPECT_TRUE(Has(A.Data, std::string(HighlightStyleBlock())));

  // From a page it is an ordinary URL, which this snapshot does not hold.
  EXPECT_EQ(M.Answer(Command("on", 1, Page), false).Kind, oa_NotFound);
  EXPECT_EQ(M.Mode(), om_Highlight);
  EXPECT_EQ(M.SnapshotId(), Snap);

  // Only web targets; a refused command changes nothing.
  for (const char* Target :
       {"javascript:alert(1)", "file:///etc/passwd", "/etc/passwd", "data:text/html,<b>x</b>", ""}) {
    // The mode and the snapshot in this command both differ from the current ones, so obeying even
    // half of it would show in the next two checks.
    EXPECT_EQ(M.Answer(Command("on", 999, Target), true).Kind, oa_NotFound) << Target;
    EXPECT_EQ(M.Mode(), om_Highlight);
    EXPECT_EQ(M.SnapshotId(), Snap);
  }

  // A hostile target is escaped in the redirect page.
  A = M.Answer(Command("sn", Snap, "http://h/\"><script>alert(1)</script>"), true);
  EXPECT_EQ(A.Kind, oa_Redirect);
  EXPECT_EQ(M.Mode(), om_Snapshot);
  EXPECT_FALSE(Has(A.Data, "<script")) << A.Data;

  // A command in the own scheme redirects into it.
  A = M.Answer(OfflineUrlOf(Command("hl", Snap, Page)), true);
  // The redirect has to stay in the scheme the command came in, and the address it gives must
  // itself be answered with the page.
  EXPECT_EQ(A.Location, OfflineUrlOf(Page));
  EXPECT_EQ(M.Answer(A.Location, false).Kind, oa_Content);
}

TEST_F(OfflineManagerTest, ARedirectedPageAnswersTheRedirectThenItsRealLocation) {
  WritePage("target.html", "<html><head><title>T</title></head><body><p>Arrived</p></body></html>");
  const std::string Asked = Server->Url("/redirect-absolute?/files/target.html");
  const int32_t Snap = Explore(Asked);
  TOfflineManager M(*C.SnapMgr(), Main);
  M.SetSnapshot(Snap);
  M.SetMode(om_Snapshot);
  TOfflineAnswer A = M.Answer(Asked, false);
  // The snapshot keeps the redirect as an entry of its own, so reaching the page takes two
  // requests: the asked URL answers with the location, and the location answers with the content.
  ASSERT_EQ(A.Kind, oa_Redirect) << A.Data;
  EXPECT_EQ(A.Location, PageUrl("target.html"));
  EXPECT_EQ(A.Data, RedirectPage(PageUrl("target.html")));
  A = M.Answer(A.Location, false);
  EXPECT_EQ(A.Kind, oa_Content);
  EXPECT_TRUE(Has(A.Data, "<p>Arrived</p>"));
  // In the own scheme the redirect stays there.
  EXPECT_EQ(M.Answer(OfflineUrlOf(Asked), false).Location, OfflineUrlOf(PageUrl("target.html")));
}

TEST_F(OfflineManagerTest, APageWithoutDoctypeStartsAtAnAddedHtmlTag) {
  WritePage("plain.html", "<p>no html tag</p>");
  TOfflineManager M(*C.SnapMgr(), Main);
  M.SetSnapshot(Explore(PageUrl("plain.html")));
  M.SetMode(om_Snapshot);
  const TOfflineAnswer A = M.Answer(PageUrl("plain.html"), false);
  EXPECT_EQ(A.Kind, oa_Content);
  // With no doctype to stand behind, the policy tag goes to the very front, followed by the added
  // tag and the unchanged page.
  EXPECT_EQ(A.Data, kPolicyMeta + "<HTML><p>no html tag</p>");
}

TEST_F(OfflineManagerTest, OfflineMeansOffline) {
  const int32_t Snap = ExploreChangedNews();
  const std::string Page = PageUrl("news.html");
  TOfflineManager M(*C.SnapMgr(), Main);
  M.SetSnapshot(Snap);
  for (const TOfflineMode Mode : {om_Snapshot, om_Highlight}) {
    M.SetMode(Mode);
    EXPECT_EQ(M.Answer(PageUrl("unknown.html"), false).Kind, oa_NotFound);
    EXPECT_EQ(M.Answer("https://elsewhere.example/", false).Kind, oa_NotFound);
  }
  // Two modes with two requests each make 4 requests, and each logs 3 lines, 12 in all. Index 1
  // below is therefore the middle line of the first request.
  EXPECT_EQ(M.Log().Lines().size(), 4u * 3u) << "each request: in, not found, out";
  EXPECT_EQ(M.Log().Lines()[1],
            "[URL NOT FOUND] SnapshotId=" + std::to_string(Snap) + ", RequestURI=" + PageUrl("unknown.html"));
  M.Log().Clear();
  EXPECT_TRUE(M.Log().Lines().empty());

  M.SetMode(om_Online);
  EXPECT_EQ(M.Answer(Page, false).Kind, oa_PassThrough) << "online, even a stored page goes to the network";
  EXPECT_EQ(M.Answer(PageUrl("unknown.html"), false).Kind, oa_PassThrough);

  // Both values stand for no snapshot chosen. A page is then simply not found, unlike the ID of a
  // snapshot that does not exist, which fails in the next test.
  for (const int32_t None : {-1, 0}) {
    M.SetSnapshot(None);
    for (const TOfflineMode Mode : {om_Snapshot, om_Highlight}) {
      M.SetMode(Mode);
      EXPECT_EQ(M.Answer(Page, false).Kind, oa_NotFound) << None;
    }
  }
}

TEST_F(OfflineManagerTest, UnreadableContentsAnswerFailed) {
  const int32_t Snap = ExploreChangedNews();
  TOfflineManager M(*C.SnapMgr(), Main);
  M.SetMode(om_Snapshot);
  // The collection is new for this test, so no snapshot has an ID this high. The answer is a
  // failure with a fixed text, while the cause goes to the log.
  M.SetSnapshot(Snap + 1000);
  TOfflineAnswer A = M.Answer(PageUrl("news.html"), false);
  EXPECT_EQ(A.Kind, oa_Failed);
  EXPECT_EQ(A.Data, kGetDataFailed);
  EXPECT_TRUE(M.Log().Lines()[1].starts_with("[**ERROR**] ")) << M.Log().Lines()[1];

  M.SetSnapshot(Snap);
  TItemList Urls(true);
  C.SnapMgr()->GetSnapshotUrls(Snap, Urls);
  for (int I = 0; I < Urls.Count(); ++I) {
    const auto* U = ItemAs<TURL>(Urls.Items(I));
    // Removes the stored contents of the style sheet but not its entry in the snapshot. The URL is
    // still known, so the answer has to be a failure and not "not found". The null check passes
    // over list items that are not a TURL.
    if (U && U->URI() == PageUrl("style.css")) C.SnapMgr()->DeleteAllContents(U->GUID(), U->ContentHash());
  }
  // Emptied so that index 1 is again the middle line of the request that follows.
  M.Log().Clear();
  A = M.Answer(PageUrl("style.css"), false);
  EXPECT_EQ(A.Kind, oa_Failed);
  EXPECT_EQ(A.Data, kGetDataFailed);
  EXPECT_TRUE(M.Log().Lines()[1].starts_with("[CONTENT NOT FOUND] GUID=")) << M.Log().Lines()[1];
  EXPECT_EQ(M.Answer(PageUrl("news.html"), false).Kind, oa_Content) << "the rest is still served";
}

TEST_F(OfflineManagerTest, OtherThreadsAreAnsweredOnTheMainThread) {
  const int32_t Snap = ExploreChangedNews();
  const std::string Page = PageUrl("news.html");
  TOfflineManager M(*C.SnapMgr(), Main);
  M.SetSnapshot(Snap);
  M.SetMode(om_Snapshot);

  std::vector<TOfflineAnswer> Answers(4);
  std::atomic<bool> Done{false};
  // GetData on another thread waits until the main thread has worked out the answer. This thread
  // must therefore keep calling ProcessPending until Done; joining straight away would leave both
  // waiting for each other. The answers are read after the join, when the other thread no longer
  // writes them.
  std::thread Browser([&] {
    Answers[0] = M.GetData(Page, false);
    Answers[1] = M.GetData(PageUrl("style.css"), false);
    Answers[2] = M.GetData(Command("hl", Snap, Page), true);
    Answers[3] = M.GetData(Page, false);
    Done = true;
  });
  while (!Done) Main.ProcessPending(std::chrono::milliseconds(20));
  Browser.join();
  EXPECT_EQ(Answers[0].Kind, oa_Content);
  EXPECT_TRUE(Has(Answers[0].Data, kMarker));
  EXPECT_EQ(Answers[1].Data, kStyle);
  EXPECT_EQ(Answers[2].Kind, oa_Redirect);
  EXPECT_EQ(M.Mode(), om_Highlight);
  EXPECT_TRUE(Has(Answers[3].Data, std::string(HighlightStyleBlock())));
  EXPECT_EQ(M.GetData(Page, false).Kind, oa_Content) << "on the main thread it runs at once";

  // The main thread no longer takes requests (the collection is closing).
  Main.SetAccepting(false);
  // Nothing calls ProcessPending while this thread runs, so the join returns just because the
  // request is refused at once instead of being queued.
  std::thread Late([&] { Answers[0] = M.GetData(Page, false); });
  Late.join();
  EXPECT_EQ(Answers[0].Kind, oa_Failed);
  EXPECT_EQ(Answers[0].Data, kGetDataFailed);
  Main.SetAccepting(true);
}

TEST_F(OfflineManagerTest, OneManagerAtATimeAndARequestQueuedWhenItGoesFails) {
  auto M = std::make_unique<TOfflineManager>(*C.SnapMgr(), Main);
  try {
    TOfflineManager Second(*C.SnapMgr(), Main);
    ADD_FAILURE() << "a second manager was made";
  } catch (const EProgramError& E) {
    EXPECT_STREQ(E.what(), "PROGRAM ERROR: NSHandler already installed");
  }

  std::atomic<bool> Queued{false};
  // Tells this thread that the request has reached the queue, so that the manager goes away while
  // the request is waiting and not before. The callback refers to a local variable, and Main lives
  // longer than this test body, so it is taken out again below.
  Main.SetWakeUp([&] { Queued = true; });
  TOfflineAnswer A;
  // The other thread gets a plain pointer, taken before it starts, because M itself is reset on
  // this thread in the meantime.
  TOfflineManager* Raw = M.get();
  std::thread Browser([&] { A = Raw->GetData(PageUrl("news.html"), false); });
  while (!Queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  M.reset();
  // The queued request comes up after its manager is gone. It must be answered as failed without
  // touching the manager, and it must be answered at all, or the join below would never return.
  Main.ProcessPending();
  Browser.join();
  Main.SetWakeUp(nullptr);
  EXPECT_EQ(A.Kind, oa_Failed);

  TOfflineManager Next(*C.SnapMgr(), Main);  // the place is free again
  // A new manager with neither mode nor snapshot set lets requests through to the network, as in
  // online mode.
  EXPECT_EQ(Next.Answer("http://x/", false).Kind, oa_PassThrough);
}

}  // namespace
}  // namespace twk
