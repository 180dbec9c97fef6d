// URL connections against the loopback test server (tests/explore/test_http_server.py), files
// and the compiled-in pages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>

#include "TestHttpServer.h"
#include "explore/HttpConnections.h"
#include "explore/UrlConnections.h"
#include "platform/StrUtils.h"

namespace twk {
namespace {

using test::TTestHttpServer;

// These tests drive URL connections end to end: HTTP against a loopback server, then local files,
// compiled-in pages, the factory that picks a connection by scheme, and the text helpers beneath
// them. The fixture's HTTP tests share one server for the whole suite and make their connections
// through a helper that sends log lines into a list in the fixture. Because gtest builds a new
// fixture object for each test, that list starts empty every time, but it mixes the lines of all
// connections made within one test. A mutex guards it, since some tests run a transfer on another
// thread. Results are read from the connection after Get returns or throws, or after its
// completion callback has run.
class UrlConnections : public ::testing::Test {
protected:
  // Runs once before the suite's first test, so the tests share whatever the server remembers
  // between requests.
  static void SetUpTestSuite() { Server = new TTestHttpServer(); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  // A connection that records its log.
  std::unique_ptr<THTTPConnection> Connection() {
    auto C = std::make_unique<THTTPConnection>();
    // The callback keeps a pointer to the fixture, so a connection must not outlive its test. It
    // can be called from a transfer's own thread while the test reads the list, hence the lock.
    C->OnLog = [this](const std::string& Text) {
      std::lock_guard<std::mutex> Guard(LogLock);
      LogLines.push_back(Text);
    };
    return C;
  }
  // Matches part of a line and looks through the lines of every connection the test has made so
  // far, not just the latest one.
  bool Logged(const std::string& Text) {
    std::lock_guard<std::mutex> Guard(LogLock);
    for (const std::string& L : LogLines)
      if (L.find(Text) != std::string::npos) return true;
    return false;
  }
  // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
  int CountLogged(const std::string& Text) {
    std::lock_guard<std::mutex> Guard(LogLock);
    int N = 0;
    for (const std::string& L : LogLines) N += L.find(Text) != std::string::npos;
    return N;
  }
  // The message Get fails with, or "" when it succeeds.
  static std::string GetFailure(TURLConnection& C, const std::string& Url) {
    // Only EUrlConnectionError becomes a text; another exception type passes through and fails the
    // test. The connection stays with the caller, who can still read its status and content after
    // the failure.
    try {
      C.Get(Url);
    } catch (const EUrlConnectionError& E) {
      return E.what();
    }
    return "";
  }

  static TTestHttpServer* Server;
  std::mutex LogLock;
  std::vector<std::string> LogLines;
};

TTestHttpServer* UrlConnections::Server = nullptr;

// Gives the expected value in the machine's own time zone, so the check holds wherever it runs.
// tm_year counts from 1900 and tm_mon from 0: October 2015 arrives as 115 and 9 and becomes 2015
// and 10.
TDateTime LocalTimeOf(time_t Seconds) {
  struct tm Local;
  localtime_r(&Seconds, &Local);
  return EncodeDateTime(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min,
                        Local.tm_sec);
}

TEST_F(UrlConnections, GetFillsTheUrlInfoFromTheReply) {
  auto C = Connection();
  const std::string Url = Server->Url("/page.html");
  C->Get(Url);
  EXPECT_TRUE(C->UrlInfo.Valid);
  EXPECT_EQ(C->UrlInfo.ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(C->UrlInfo.ContentLength, static_cast<int32_t>(C->Content().size()));
  // LastModified is held in local time although the reply's date is GMT, so the expectation goes
  // through the same conversion.
  EXPECT_EQ(C->UrlInfo.LastModified, LocalTimeOf(1445412480));  // Wed, 21 Oct 2015 07:28:00 GMT
  EXPECT_EQ(C->UrlInfo.Title, "A &amp; B");
  EXPECT_EQ(C->UrlInfo.RealLocation, Url);
  EXPECT_NE(C->Content().find("<h1>Hello</h1>"), std::string::npos);
  EXPECT_EQ(C->StatusCode(), 200);
  EXPECT_EQ(C->StatusText(), "HTTP/1.1 200 OK");
  EXPECT_EQ(C->ContentKind(), ck_Page);
  EXPECT_EQ(C->ConnectionState(), 1);
  EXPECT_EQ(C->BytesTransferred(), static_cast<int64_t>(C->Content().size()));
  EXPECT_TRUE(Logged("HTTP GET: " + Url));
  EXPECT_TRUE(Logged("Downloading URL: " + Url));
  // The byte counts in the log are built from the content actually received, so the page can
  // change its length without breaking these checks.
  EXPECT_TRUE(Logged(Format("Content-Length = %zu bytes", C->Content().size())));
  EXPECT_TRUE(Logged("End of download"));
  EXPECT_TRUE(Logged(Format("DONE. %zu bytes transferred.", C->Content().size())));
}

TEST_F(UrlConnections, ContentKindTitleAndCharsetFollowTheReply) {
  // The expected titles are UTF-8 whatever the page's own encoding: the single byte E9 in
  // latin1.html becomes C3 A9 in the title, while the content still holds E9, as checked below the
  // loop. /no-type shows that ck_Page is also the fallback kind.
  struct TCase {
    const char* Path;
    TContentKind Kind;
    const char* Title;
  } Cases[] = {
      {"/plain.txt", ck_PlainText, ""},
      {"/img.gif", ck_Image, ""},
      {"/no-type", ck_Page, ""},
      {"/latin1.html", ck_Page, "Caf\xC3\xA9 cr\xC3\xA8me"},
      {"/meta-charset.html", ck_Page, "\xC3\x89t\xC3\xA9"},
      {"/late-title.html", ck_Page, ""},  // the title starts after byte 2048
      {"/gzip.html", ck_Page, "A &amp; B"},
  };
  for (const TCase& Case : Cases) {
    // A new connection for each case keeps the title and kind of one reply from passing for those
    // of the next.
    auto C = Connection();
    C->Get(Server->Url(Case.Path));
    EXPECT_EQ(C->ContentKind(), Case.Kind) << Case.Path;
    EXPECT_EQ(C->UrlInfo.Title, Case.Title) << Case.Path;
  }
  // Bytes are kept as received; a compressed reply arrives unpacked.
  auto Latin = Connection();
  Latin->Get(Server->Url("/latin1.html"));
  EXPECT_NE(Latin->Content().find("Caf\xE9"), std::string::npos);
  auto Packed = Connection();
  Packed->Get(Server->Url("/gzip.html"));
  EXPECT_NE(Packed->Content().find("<h1>Hello</h1>"), std::string::npos);
}

TEST_F(UrlConnections, RequestsCarryTheBrowserHeadersAndNoReferer) {
  auto C = Connection();
  // This page answers with the request headers it got, so what was sent can be checked through the
  // reply's content.
  C->Get(Server->Url("/echo-headers"));
  EXPECT_NE(C->Content().find("User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)"), std::string::npos);
  EXPECT_NE(C->Content().find("Accept: text/html, */*"), std::string::npos);
  EXPECT_EQ(C->Content().find("Referer"), std::string::npos);
}

TEST_F(UrlConnections, RedirectsAreFollowedAndLogged) {
  auto C = Connection();
  std::vector<std::string> Hops;
  C->OnRedirect = [&Hops](const std::string& Url) { Hops.push_back(Url); };
  C->Get(Server->Url("/redirect/3"));
  EXPECT_EQ(C->UrlInfo.RealLocation, Server->Url("/page.html"));
  EXPECT_EQ(C->UrlInfo.Title, "A &amp; B");
  // An ASSERT, because Hops.back() on an empty vector is undefined. /redirect/3 takes four hops,
  // the last one landing on /page.html, and both the callback and the log must report each of
  // them.
  ASSERT_EQ(Hops.size(), 4u);
  EXPECT_EQ(Hops.back(), Server->Url("/page.html"));
  EXPECT_EQ(CountLogged("REDIRECT TO "), 4);
}

TEST_F(UrlConnections, FailuresCarryTheTextsUsersSee) {
  // StatusCode is that of the last reply received, not of the error. Giving up on /loop or
  // refusing the ftp target therefore leaves 302, and a refused connection, which never had a
  // reply, leaves 0. Port 1 on loopback is expected to have no listener.
  struct TCase {
    std::string Url;
    std::string Message;
    int StatusCode;
  } Cases[] = {
      {Server->Url("/status/404"), "HTTP/1.1 404 Not Found", 404},
      {Server->Url("/status/410"), "HTTP/1.1 410 Gone", 410},
      {Server->Url("/status/500"), "HTTP/1.1 500 Internal Server Error", 500},
      {Server->Url("/auth"), "HTTP/1.1 401 Unauthorized", 401},
      {Server->Url("/loop"), "Maximum (20) redirects followed", 302},
      {Server->Url("/redirect-ftp"), "Redirect to an address that is not http or https: ftp://127.0.0.1/file", 302},
      {"http://127.0.0.1:1/", "Connection refused", 0},
  };
  for (const TCase& Case : Cases) {
    auto C = Connection();
    EXPECT_EQ(GetFailure(*C, Case.Url), Case.Message) << Case.Url;
    EXPECT_EQ(C->StatusCode(), Case.StatusCode) << Case.Url;
    // The messages in the table all differ, so a line left by an earlier case cannot satisfy a
    // later one.
    EXPECT_TRUE(Logged("ERROR: " + Case.Message)) << Case.Url;
  }
  // The reply of a failed request is still there to read.
  auto C = Connection();
  // The returned text is ignored here; the call only keeps the exception from ending the test
  // before the reply is read.
  GetFailure(*C, Server->Url("/status/404"));
  EXPECT_TRUE(C->UrlInfo.Valid);
  EXPECT_EQ(C->Content(), "<html>status page</html>");
}

TEST_F(UrlConnections, BasicAuthenticationIsAnsweredThroughTheCallback) {
  auto C = Connection();
  C->BasicAuthentication = true;
  std::string Realm;
  // The callback receives the realm, writes the credentials into the same object, and returns true
  // to have the request answered with them.
  C->OnAuthorization = [&Realm](TAuthentication& A) {
    Realm = A.Realm;
    A.Username = "user";
    A.Password = "secret";
    return true;
  };
  C->Get(Server->Url("/auth"));
  EXPECT_EQ(C->UrlInfo.Title, "Inside");
  EXPECT_EQ(Realm, "Tarnwick test");

  auto Wrong = Connection();
  Wrong->BasicAuthentication = true;
  int Asked = 0;
  Wrong->OnAuthorization = [&Asked](TAuthentication& A) {
    ++Asked;
    A.Username = "user";
    A.Password = "guess";
    return true;
  };
  EXPECT_EQ(GetFailure(*Wrong, Server->Url("/auth")), "HTTP/1.1 401 Unauthorized");
  // A rejected answer must not lead to a second question: this callback gives the same wrong
  // password each time, so asking until it succeeds would never end.
  EXPECT_EQ(Asked, 1);
}

TEST_F(UrlConnections, CredentialsStayWithTheOriginAskedFor) {
  auto Same = Connection();
  Same->Username = "user";
  Same->Password = "secret";
  // The redirect target travels as the query of /redirect-absolute. It stays on the same origin
  // here, so the credentials are sent on, and /echo-auth returns the header it saw.
  Same->Get(Server->Url("/redirect-absolute?" + Server->Url("/echo-auth")));
  EXPECT_EQ(Same->Content(), "Basic dXNlcjpzZWNyZXQ=");

  auto Other = Connection();
  Other->Username = "user";
  Other->Password = "secret";
  Other->BasicAuthentication = true;
  bool Asked = false;
  // The assignment is also the return value, so the callback would agree to answer if it were ever
  // called. That makes the check on Asked below a real one.
  Other->OnAuthorization = [&Asked](TAuthentication&) { return Asked = true; };
  // The same redirect, but to another origin: /echo-auth now reports that no credentials came with
  // the request.
  Other->Get(Server->Url("/redirect-absolute?" + Server->OtherOriginUrl("/echo-auth")));
  EXPECT_EQ(Other->Content(), "none");
  EXPECT_EQ(GetFailure(*Other, Server->Url("/redirect-absolute?" + Server->OtherOriginUrl("/auth"))),
            "HTTP/1.1 401 Unauthorized");
  // Checked after both requests, because the second one ends in a 401 from the other origin, and
  // even that challenge must not reach the callback.
  EXPECT_FALSE(Asked);
  // Covers the log lines of Same as well as Other, since both write to the fixture's list.
  EXPECT_FALSE(Logged("secret"));
}

TEST_F(UrlConnections, CookiesFollowRedirectsAndASharedStore) {
  auto C = Connection();
  C->Get(Server->Url("/set-cookie"));
  EXPECT_EQ(C->Content(), "flavour=oat");

  // Both connections hold the same store, so the cookie First receives goes out with Second's
  // request. Alone has no store set and must send nothing, which shows that cookies are not shared
  // across the whole process.
  auto Store = std::make_shared<TCookieManager>();
  auto First = Connection();
  First->CookieManager = Store;
  First->Get(Server->Url("/set-cookie"));
  auto Second = Connection();
  Second->CookieManager = Store;
  Second->Get(Server->Url("/echo-cookie"));
  EXPECT_EQ(Second->Content(), "flavour=oat");
  auto Alone = Connection();
  Alone->Get(Server->Url("/echo-cookie"));
  EXPECT_EQ(Alone->Content(), "none");
}

TEST_F(UrlConnections, TheProxyGetsTheRequestAndOnlyItsOwnCredentials) {
  auto C = Connection();
  C->ProxyServer = "127.0.0.1";
  C->ProxyPort = std::to_string(Server->Port());
  C->ProxyUsername = "proxyuser";
  C->ProxyPassword = "proxypw";
  // Names under .example are reserved and belong to no real host, so this content can only have
  // come from the proxy. It repeats the full address that was asked for and the credentials the
  // proxy was given.
  C->Get("http://far.example/x.html");
  EXPECT_EQ(C->Content(), "proxied http://far.example/x.html Basic cHJveHl1c2VyOnByb3h5cHc=");
  EXPECT_FALSE(Logged("proxypw"));

  // Without a proxy server the request goes direct, whatever the environment names.
  setenv("http_proxy", "http://127.0.0.1:1/", 1);
  // The variable points at loopback port 1, the address that refuses connections in the failure
  // table, so a Get that obeyed it would throw.
  auto Direct = Connection();
  Direct->Get(Server->Url("/plain.txt"));
  // The environment belongs to the whole process, so the variable is taken out again before later
  // tests run.
  unsetenv("http_proxy");
  EXPECT_EQ(Direct->Content(), "just text\n");
}

TEST_F(UrlConnections, SizeLimitsEndTransfersAsTruncatedSuccess) {
  // Size is the exact content size expected, and 0 marks a reply that must arrive whole. For
  // /gzip-bomb the limit applies to the unpacked bytes, since Content holds those.
  struct TCase {
    const char* Path;
    bool Info;
    size_t Size;
  } Cases[] = {
      {"/big", false, DownloadLimit},
      {"/endless", false, DownloadLimit},
      {"/gzip-bomb", false, DownloadLimit},
      {"/big", true, InfoLimit},
      {"/page.html", true, 0},  // under the limit: whole
  };
  for (const TCase& Case : Cases) {
    auto C = Connection();
    if (Case.Info)
      C->GetInfo(Server->Url(Case.Path));
    else
      C->Get(Server->Url(Case.Path));
    if (Case.Size > 0) {
      // Equality, not an upper bound: data that crosses the limit is cut at it, so the content
      // ends exactly there.
      EXPECT_EQ(C->Content().size(), Case.Size) << Case.Path;
      EXPECT_TRUE(C->Truncated()) << Case.Path;
      EXPECT_TRUE(Logged(Format("Size limit of %zu bytes reached", Case.Size))) << Case.Path;
    } else {
      EXPECT_FALSE(C->Truncated());
      EXPECT_EQ(C->UrlInfo.Title, "A &amp; B");
    }
    // Reaching a limit is not a failure: Get returns without throwing and the reply's details
    // still count as valid.
    EXPECT_TRUE(C->UrlInfo.Valid) << Case.Path;
    // Reads as "if Info, then logged": for the plain Get cases the second half is already true.
    EXPECT_TRUE(Logged("HTTP GetInfo: ") || !Case.Info);
  }
}

TEST_F(UrlConnections, StalledRepliesEndWithATimeOut) {
  // One address stalls after part of the body, the other before the headers are complete; both
  // must end with the same message.
  for (const char* Path : {"/stall", "/stall-headers"}) {
    auto C = Connection();
    C->Timeouts.LowSpeedSeconds = 1;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetFailure(*C, Server->Url(Path)), "Connection timed out") << Path;
    // The bound is far above the one second set, to leave room for a slow machine, yet it still
    // catches a transfer that ignores the setting.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20)) << Path;
  }
  // Only the total time is limited here, so this covers the second setting on its own; the message
  // does not tell which of the two ended the transfer.
  auto Capped = Connection();
  Capped->Timeouts.TotalSeconds = 1;
  EXPECT_EQ(GetFailure(*Capped, Server->Url("/stall")), "Connection timed out");
}

TEST_F(UrlConnections, AbortFromAnotherThreadEndsTheTransferAtOnce) {
  auto C = Connection();
  std::promise<void> Started;
  // Signals that the transfer has begun. A promise can be set only once, so this handler must be
  // gone before the connection is used for another request.
  C->OnWorkBegin = [&Started](TURLConnection&) { Started.set_value(); };
  // launch::async forces a thread of its own; with the default policy the call might be put off
  // until Running.get(), and Started would never be set. GetFailure turns the exception into a
  // text the future can return.
  auto Running = std::async(std::launch::async, [&] { return GetFailure(*C, Server->Url("/stall")); });
  ASSERT_EQ(Started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Work can begin before any content is in, so this pause gives the first bytes time to arrive;
  // the check on the kept content further down depends on them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Taken before Abort so that the printed time includes the call itself. The real limit is the
  // five second wait below.
  const auto Aborted = std::chrono::steady_clock::now();
  C->Abort();
  ASSERT_EQ(Running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Aborted);
  std::printf("abort took %lld ms\n", static_cast<long long>(Took.count()));
  EXPECT_EQ(Running.get(), "Connection aborted");
  EXPECT_TRUE(Logged("ABORTING HTTP CONNECTION"));
  EXPECT_EQ(C->Content(), "<html><body>start");  // what arrived stays
  // The next request on the same connection runs normally.
  C->OnWorkBegin = nullptr;
  // Works only because the handler was cleared just before: a second set_value on the same promise
  // would throw. It also shows that an abort does not stick to the connection.
  C->Get(Server->Url("/plain.txt"));
  EXPECT_EQ(C->Content(), "just text\n");
}

TEST_F(UrlConnections, HttpsNeedsATrustedCertificate) {
  ASSERT_TRUE(SslAvailable());
  auto Trusted = Connection();
  // The server's own certificate serves as the trusted authority, which is what lets this
  // connection accept it.
  Trusted->CaFile = Server->CertFile();
  Trusted->Get(Server->SecureUrl("/page.html"));
  EXPECT_EQ(Trusted->UrlInfo.RealLocation, Server->SecureUrl("/page.html"));
  EXPECT_EQ(Trusted->UrlInfo.Title, "A &amp; B");
  EXPECT_TRUE(Logged("Initializing Secure Socket Layer"));

  auto Untrusted = Connection();
  // /dev/null is not a folder, so nothing can exist below it and the authority file cannot be
  // read. The test asks only for some failure, not for a certain text.
  Untrusted->CaFile = "/dev/null/none.pem";
  const std::string Failure = GetFailure(*Untrusted, Server->SecureUrl("/page.html"));
  EXPECT_FALSE(Failure.empty());
  // No CaFile is set, so the defaults decide, and they do not know the test server's certificate.
  auto System = Connection();
  EXPECT_NE(GetFailure(*System, Server->SecureUrl("/page.html")).find("SSL certificate problem"), std::string::npos);
}

TEST_F(UrlConnections, PostSendsItsDataAndType) {
  auto C = Connection();
  // Type and data are set on the connection before Post, which takes only the address; the reply
  // repeats both.
  C->PostContentType = "text/plain";
  C->PostData = "hello";
  C->Post(Server->Url("/post"));
  EXPECT_EQ(C->Content(), "posted text/plain: hello");
  EXPECT_TRUE(Logged("HTTP POST: "));
}

// A main-thread queue as the desktop program's event loop would be.
struct TMainQueue {
  // Guards Jobs, which worker threads fill while the test's thread empties it.
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<std::function<void()>> Jobs;
  void Post(std::function<void()> Job) {
    std::lock_guard<std::mutex> Guard(Lock);
    Jobs.push_back(std::move(Job));
    Ready.notify_one();
  }
  // Runs at most one job, on the calling thread, and returns false if none came in time. The
  // condition is tested before waiting, so a job posted earlier is not missed, and a wait of zero
  // simply asks whether the queue holds anything.
  bool RunOne(std::chrono::seconds Wait) {
    std::unique_lock<std::mutex> Guard(Lock);
    if (!Ready.wait_for(Guard, Wait, [this] { return !Jobs.empty(); })) return false;
    auto Job = std::move(Jobs.front());
    Jobs.pop_front();
    // Released before the job runs, because a job that posts another one would otherwise lock the
    // same mutex twice, and other threads could not post meanwhile.
    Guard.unlock();
    Job();
    return true;
  }
};

TEST_F(UrlConnections, AsynchronousGetCompletesOnTheMainThread) {
  // Declared before the connections because their callbacks hold a reference to it.
  TMainQueue Main;
  struct TCase {
    const char* Path;
    int Code;
  } Cases[] = {{"/page.html", 0}, {"/status/404", 404}};
  for (const TCase& Case : Cases) {
    auto C = Connection();
    C->PostToMainThread = [&Main](std::function<void()> Job) { Main.Post(std::move(Job)); };
    C->Tag = 7;
    int DoneTag = -1, DoneCode = -1;
    const std::thread::id MainThread = std::this_thread::get_id();
    bool OnMain = false;
    // Code is 0 for success and the HTTP status for a failed reply, so /status/404 reports 404.
    // The thread is noted inside the callback, since the point is where it runs.
    C->OnDone = [&](int Tag, bool, int Code) {
      DoneTag = Tag;
      DoneCode = Code;
      OnMain = std::this_thread::get_id() == MainThread;
    };
    C->GetAsync(Server->Url(Case.Path));
    // The completion waits in the queue until this call runs it, so the values read below are set
    // by the time RunOne returns.
    ASSERT_TRUE(Main.RunOne(std::chrono::seconds(20))) << Case.Path;
    EXPECT_EQ(DoneTag, 7);
    EXPECT_EQ(DoneCode, Case.Code) << Case.Path;
    EXPECT_TRUE(OnMain);
    EXPECT_EQ(C->ConnectionState(), 1);
    if (Case.Code == 0) {
      EXPECT_NE(C->Content().find("<h1>Hello</h1>"), std::string::npos);
    }
  }
  // Freeing the connection while its get stalls stops the get and drops the completion.
  const auto Start = std::chrono::steady_clock::now();
  {
    auto C = Connection();
    C->PostToMainThread = [&Main](std::function<void()> Job) { Main.Post(std::move(Job)); };
    C->OnDone = [](int, bool, int) { ADD_FAILURE() << "completion after the connection went"; };
    C->GetAsync(Server->Url("/stall"));
    // Gives the get time to reach the stall, so that the end of the block destroys a connection
    // with a transfer in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
  // No waiting is needed: the connection is already gone, and a completion it had left behind
  // would be in the queue now.
  EXPECT_FALSE(Main.RunOne(std::chrono::seconds(0)));
}

// ---------------------------------------------------------------------------------------------

TEST(FileConnections, ReadLocalFilesAsPages) {
  test::TTempDir Dir;
  const std::string Page = Dir.Path + "/my page.htm";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // a connection reads it.
  std::ofstream(Page) << "<html><title>Local</title>x</html>";
  std::ofstream(Dir.Path + "/pic.GIF") << "GIF89a";
  std::ofstream(Dir.Path + "/notes.txt") << "notes";
  // Between them the cases need %20 turned back into a blank, the query left out of the file name,
  // and the extension matched without regard to case.
  struct TCase {
    std::string Url;
    TContentKind Kind;
  } Cases[] = {
      {"file://" + ReplaceAll(Page, " ", "%20"), ck_Page},
      {"file://" + Dir.Path + "/pic.GIF?x=1", ck_Image},
      {"file://" + Dir.Path + "/notes.txt", ck_PlainText},
  };
  for (const TCase& Case : Cases) {
    auto C = CreateURLConnection(Case.Url);
    ASSERT_TRUE(dynamic_cast<TFileConnection*>(C.get())) << Case.Url;
    int DoneCode = -1;
    C->OnDone = [&DoneCode](int, bool, int Code) { DoneCode = Code; };
    // 404 is also the status before anything has been read; only a successful Get turns it into
    // 200.
    EXPECT_EQ(C->StatusCode(), 404);
    C->Get(Case.Url);
    // Without a main-thread queue, OnDone has already run by the time Get returns.
    EXPECT_EQ(DoneCode, 0);
    EXPECT_EQ(C->StatusCode(), 200);
    EXPECT_EQ(C->ContentKind(), Case.Kind) << Case.Url;
    EXPECT_EQ(C->UrlInfo.ContentType, "text/html");  // whatever the file holds
    EXPECT_EQ(C->UrlInfo.ContentLength, static_cast<int32_t>(C->Content().size()));
    EXPECT_TRUE(C->UrlInfo.Valid);
  }
  auto C = CreateURLConnection("file://" + Page);
  C->Get("file://" + ReplaceAll(Page, " ", "%20"));
  // The location is the plain path, with the scheme removed and the blank decoded, not the address
  // passed to Get.
  EXPECT_EQ(C->UrlInfo.RealLocation, Page);
  EXPECT_EQ(C->Content(), "<html><title>Local</title>x</html>");
}

TEST(FileConnections, MissingFilesFoldersAndDevicesFail) {
  test::TTempDir Dir;
  // A folder and a device both exist, so being able to find the path is not enough. /dev/zero
  // never comes to an end, so it has to be refused rather than read.
  const std::pair<std::string, std::string> Cases[] = {
      {"file://" + Dir.Path + "/none.htm", "No such file or directory"},
      {"file://" + Dir.Path, "Not a regular file"},
      {"file:///dev/zero", "Not a regular file"},
  };
  for (const auto& [Url, Text] : Cases) {
    TFileConnection C;
    int DoneCode = -1;
    C.OnDone = [&DoneCode](int, bool, int Code) { DoneCode = Code; };
    try {
      C.Get(Url);
      // Reached only if Get returns normally, which is the failure here.
      ADD_FAILURE() << Url;
    } catch (const EUrlConnectionError& E) {
      EXPECT_NE(std::string(E.what()).find(Text), std::string::npos) << E.what();
    }
    // The completion callback runs with 1 even though Get also throws, so a caller may see the
    // same failure twice.
    EXPECT_EQ(DoneCode, 1);
    EXPECT_EQ(C.StatusCode(), 404);
  }
}

TEST(ResourceConnections, ServeTheCompiledInPages) {
  // Scheme and page name match in either case, two or three slashes are accepted, and a query is
  // ignored.
  for (const char* Url : {"res:///welcome.htm", "RES://welcome.htm?x", "res:///STYLE.CSS"}) {
    auto C = CreateURLConnection(Url);
    ASSERT_TRUE(dynamic_cast<TResourceConnection*>(C.get())) << Url;
    C->Get(Url);
    EXPECT_FALSE(C->Content().empty()) << Url;
    EXPECT_EQ(C->StatusCode(), 200);
  }
  TResourceConnection Missing;
  try {
    Missing.Get("res:///missing.htm");
    ADD_FAILURE();
  } catch (const EUrlConnectionError& E) {
    EXPECT_STREQ(E.what(), "Can't find resource: missing.htm");
  }
}

TEST(UrlConnectionFactory, ChoosesByScheme) {
  // The connection is a temporary that lives until the end of the statement, so the raw pointer is
  // valid for the cast and the check, and no longer.
  EXPECT_TRUE(dynamic_cast<THTTPConnection*>(CreateURLConnection("http://h/").get()));
  EXPECT_TRUE(dynamic_cast<THTTPConnection*>(CreateURLConnection("HTTPS://h/").get()));
  EXPECT_TRUE(dynamic_cast<TFileConnection*>(CreateURLConnection("file:///tmp/x").get()));
  EXPECT_TRUE(dynamic_cast<TResourceConnection*>(CreateURLConnection("res:///welcome.htm").get()));
  // An unsupported scheme, a missing one and an empty address give a null pointer rather than an
  // exception, so callers have to test the result.
  for (const char* Url : {"ftp://h/f", "mailto:a@b", "h/page.html", ""}) EXPECT_EQ(CreateURLConnection(Url), nullptr) << Url;
  EXPECT_EQ(THTTPConnection().UserAgent, "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)");
}

TEST(UrlConnectionTexts, UriTextsAndSocketErrors) {
  // The port is written only when it differs from the scheme's default: 443 is dropped for HTTPS
  // but kept for http. The scheme is compared without regard to case yet keeps its spelling, and a
  // port that is not a positive number, such as x or -5, is left out.
  EXPECT_EQ(BuildUriText("http", "h", "80", "/p?q"), "http://h/p?q");
  EXPECT_EQ(BuildUriText("HTTPS", "h", "443", "/"), "HTTPS://h/");
  EXPECT_EQ(BuildUriText("http", "h", "443", "/"), "http://h:443/");
  EXPECT_EQ(BuildUriText("ftp", "h", "21", "/f"), "ftp://h/f");
  EXPECT_EQ(BuildUriText("http", "h", "x", "/"), "http://h/");
  EXPECT_EQ(BuildUriText("http", "h", "-5", "/"), "http://h/");
  EXPECT_EQ(WinSockErrorText(10061), "Connection refused");
  EXPECT_EQ(WinSockErrorText(11001), "Host not found");
  EXPECT_EQ(WinSockErrorText(0), "No Error");
  EXPECT_EQ(WinSockErrorText(12345), "Not a WinSock error");
  EXPECT_EQ(SocketErrorOfErrno(ECONNRESET), 10054);
  EXPECT_EQ(SocketErrorOfErrno(EHOSTUNREACH), 10065);
  // An errno that has nothing to do with sockets maps to 0, for which WinSockErrorText gives "No
  // Error".
  EXPECT_EQ(SocketErrorOfErrno(ENOENT), 0);
  // The tags match in any case, the blanks at both ends go, and references are decoded.
  EXPECT_EQ(ExtractTitle("<html><TiTlE>  x &lt; y  </tItLe>", ""), "x < y");
  // A closing tag ahead of the opening one must not be taken as the end of the title.
  EXPECT_EQ(ExtractTitle("</title><title>", ""), "");
}

}  // namespace
}  // namespace twk
