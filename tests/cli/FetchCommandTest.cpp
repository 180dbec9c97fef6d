// "tarnwick-cli fetch" against the loopback test server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "support/TestHttpServer.h"

namespace twk {
namespace {

// Runs "fetch" as a separate process and compares its exit status, standard output and standard
// error with what the test server's pages should give. The server is started once for the suite,
// and each test gets a fresh temporary folder as the program's home. No collection is involved:
// every run depends on its arguments alone.
class FetchCommandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = new test::TTestHttpServer(); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  test::TCliResult Run(const std::vector<std::string>& Args) { return test::RunCli(Temp.Path, Args); }
  static test::TTestHttpServer* Server;
  test::TTempDir Temp;
};

test::TTestHttpServer* FetchCommandTest::Server = nullptr;

TEST_F(FetchCommandTest, PrintsTheReplyAndWhatThePageHolds) {
  const test::TCliResult R = Run({"fetch", Server->Url("/redirect/1")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  const std::string Base = Server->Url("/");
  // The request was for /redirect/1, so the URL line must show the page finally reached. The time
  // is cut from the output itself, 19 characters after the 15 of "Last-Modified: ", so its place
  // and length are checked but not its value.
  EXPECT_EQ(R.Out,
            "Status: 200 HTTP/1.1 200 OK\n"
            "URL: " + Base + "page.html\n"
            "Content-Type: text/html; charset=utf-8\n"
            "Content-Length: 290\n"
            "Size: 290 bytes\n"
            "Last-Modified: " + R.Out.substr(R.Out.find("Last-Modified: ") + 15, 19) + "\n"
            "Title: A &amp; B\n"
            "Charset: utf-8\n"
            "Description: A test page\n"
            "Keywords: test, page\n"
            "Frames: 0\n"
            "Style sheets: 1\n  " + Base + "style.css\n"
            "Images: 1\n  " + Base + "img.gif\n"
            "Links: 1\n  " + Base + "second.html\n"
            "Text lines: 3\n  Hello\n  First paragraph.\n  next\n");
  EXPECT_TRUE(R.Err.empty()) << R.Err;

  const test::TCliResult Info = Run({"fetch", "--info", Server->Url("/page.html")});
  ASSERT_EQ(Info.Status, 0) << Info.Err;
  EXPECT_NE(Info.Out.find("Title: A &amp; B\n"), std::string::npos);
  // With --info the facts about the page stay, but its text is left out.
  EXPECT_EQ(Info.Out.find("Text lines"), std::string::npos);
}

TEST_F(FetchCommandTest, JsonHoldsFramesAndDecodedText) {
  const test::TCliResult R = Run({"fetch", "--json", Server->Url("/frames.html")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  const auto J = nlohmann::json::parse(R.Out);
  // Array comparison depends on order, so the frames must come in this sequence, as absolute URLs.
  EXPECT_EQ(J["frames"], nlohmann::json::array({Server->Url("/latin1.html"), Server->Url("/page.html"),
                                                 Server->Url("/plain.txt")}));
  const auto Latin = nlohmann::json::parse(Run({"fetch", "--json", Server->Url("/latin1.html")}).Out);
  // The output is UTF-8 whatever the page uses: an e-acute, the single byte E9 in iso-8859-1, must
  // arrive as C3 A9. The charset field still names the page's own encoding.
  EXPECT_EQ(Latin["title"], "Caf\xC3\xA9 cr\xC3\xA8me");
  EXPECT_EQ(Latin["text"], nlohmann::json::array({"D\xC3\xA9j\xC3\xA0 vu"}));
  EXPECT_EQ(Latin["charset"], "iso-8859-1");
}

TEST_F(FetchCommandTest, FailuresPrintTheirTextAndExitOne) {
  // Each pair is a URL and the whole of standard error expected for it, line end included. An HTTP
  // error status counts as a failure just as a refused connection does, and nothing may reach
  // standard output.
  const std::pair<std::string, std::string> Cases[] = {
      {Server->Url("/status/404"), "HTTP/1.1 404 Not Found\n"},
      {Server->Url("/loop"), "Maximum (20) redirects followed\n"},
      {"ftp://127.0.0.1/x", "Protocol \"ftp\" is not supported\n"},
      {"http://127.0.0.1:1/", "Connection refused\n"},
  };
  for (const auto& [Url, Err] : Cases) {
    const test::TCliResult R = Run({"fetch", Url});
    EXPECT_EQ(R.Status, 1) << Url;
    EXPECT_EQ(R.Err, Err) << Url;
    EXPECT_TRUE(R.Out.empty()) << Url;
  }
}

// Both runs ask for the same page and differ only in --ca-file, so the failure of the second comes
// from the certificate and not from the server.
TEST_F(FetchCommandTest, HttpsTrustsOnlyWhatItIsTold) {
  const test::TCliResult Trusted = Run({"fetch", "--ca-file", Server->CertFile(), Server->SecureUrl("/page.html")});
  ASSERT_EQ(Trusted.Status, 0) << Trusted.Err;
  EXPECT_NE(Trusted.Out.find("URL: " + Server->SecureUrl("/page.html") + "\n"), std::string::npos);
  const test::TCliResult Untrusted = Run({"fetch", Server->SecureUrl("/page.html")});
  EXPECT_EQ(Untrusted.Status, 1);
  EXPECT_NE(Untrusted.Err.find("SSL certificate problem"), std::string::npos) << Untrusted.Err;
}

}  // namespace
}  // namespace twk
