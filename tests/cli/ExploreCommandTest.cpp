// "tarnwick-cli explore" against the loopback test server, and killed while it saves.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "support/TestHttpServer.h"

namespace twk {
namespace {

// Runs the command-line program as a process of its own and checks its exit status, its printed
// text and the file it leaves. One server and the page folder it serves are shared by the suite,
// while each test has its own temporary folder and collection. A test first creates the collection
// with "new", then adds bookmarks and passes the printed IDs on to later commands.
class ExploreCommandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Pages = new test::TTempDir();
    Server = new test::TTestHttpServer(Pages->Path);
  }
  // The server goes first, because it serves from the folder that Pages owns.
  static void TearDownTestSuite() {
    delete Server;
    delete Pages;
  }
  test::TCliResult Cli(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-c", File});
    return test::RunCli(Temp.Path, Args);
  }
  // Returns what "add" prints, less its line end, for use as the ID argument of later commands.
  // EXPECT is used because ASSERT cannot leave a function that returns a value.
  std::string Add(const std::string& Url) {
    const test::TCliResult R = Cli({"add", Url});
    EXPECT_EQ(R.Status, 0) << R.Err;
    return TrimNewline(R.Out);
  }
  static std::string TrimNewline(std::string S) {
    while (!S.empty() && S.back() == '\n') S.pop_back();
    return S;
  }

  static test::TTempDir* Pages;
  static test::TTestHttpServer* Server;
  test::TTempDir Temp;
  // Built from Temp.Path, so it must stay declared after Temp.
  std::string File = Temp.Path + "/b.twk";
};

test::TTempDir* ExploreCommandTest::Pages = nullptr;
test::TTestHttpServer* ExploreCommandTest::Server = nullptr;

TEST_F(ExploreCommandTest, ExploresPrintsResultsAndSaysWhenSomethingIsDead) {
  ASSERT_EQ(Cli({"new"}).Status, 0);
  const std::string Page = Add(Server->Url("/page.html"));
  const std::string Dead = Add(Server->Url("/status/404"));
  const std::string Gopher = Add("gopher://127.0.0.1/");

  test::TCliResult R = Cli({"explore", "--all"});
  EXPECT_EQ(R.Status, 3) << R.Err;
  EXPECT_NE(R.Out.find(Page + "\tNot Changed\tA &amp; B\t" + Server->Url("/page.html") + "\tFirst Explored: "),
            std::string::npos)
      << R.Out;
  // The 404 bookmark shows the state "Error", yet the summary below counts it as dead, not among
  // the errors; the one error there is the gopher bookmark.
  EXPECT_NE(R.Out.find(Dead + "\tError\t"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("\tProtocol \"gopher\" is not supported\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("Explored 3: 0 changed, 1 unchanged, 1 dead, 1 errors\n"), std::string::npos) << R.Out;

  R = Cli({"explore", Page, "--json"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  const auto J = nlohmann::json::parse(R.Out);
  ASSERT_EQ(J.size(), 1u);
  EXPECT_EQ(J[0]["state"], "Not Changed");
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
  // time open.
  EXPECT_EQ(J[0]["status"].get<std::string>().rfind("No Changes Found, Last Explored: ", 0), 0u);

  const test::TCliResult Log = Cli({"log", Page});
  EXPECT_NE(Log.Out.find("== Explore Result: Bookmark is not changed\n"), std::string::npos) << Log.Out;

  // Naming no bookmark and naming an unknown ID both give 2, distinct from the 3 of a run that met
  // dead or failing bookmarks.
  EXPECT_EQ(Cli({"explore"}).Status, 2);
  EXPECT_EQ(Cli({"explore", "999"}).Status, 2);
}

TEST_F(ExploreCommandTest, KilledWhileExploringLeavesASoundFileThatExploresAgain) {
  ASSERT_EQ(Cli({"new"}).Status, 0);
  std::vector<std::string> Ids;
  for (int I = 0; I < 12; ++I) {
    // The temporary stream closes at the end of the statement, so the page is complete before its
    // bookmark is added.
    std::ofstream(Pages->Path + "/k" + std::to_string(I) + ".html")
        << "<html><head><title>K" << I << "</title></head><body>"
        << std::string(20000, 'x') << "<p>text " << I << "</p></body></html>";
    Ids.push_back(Add(Server->Url("/files/k" + std::to_string(I) + ".html")));
  }
  // All four kills hit the same file, so each run starts from what the one before left.
  for (const long Delay : {150000L, 300000L, 500000L, 800000L}) {
    test::RunCliKilled(Temp.Path, {"-c", File, "explore", "--all"}, Delay);
    // The file opens (rolling back a change the kill cut short), and then the checker calls it sound.
    const test::TCliResult Opened = Cli({"ls"});
    EXPECT_EQ(Opened.Status, 0) << "killed after " << Delay << " us: " << Opened.Err;
    const test::TCliResult Check = test::RunProgram(TWK_UDBTOOL, Temp.Path, {"check", File});
    EXPECT_EQ(Check.Status, 0) << "killed after " << Delay << " us: " << Check.Out << Check.Err;
  }
  // Runs a killed program left half done are queued again and explored.
  const test::TCliResult Again = Cli({"explore", "--all"});
  EXPECT_EQ(Again.Status, 0) << Again.Err;
  // The pages never change, so all 12 count as unchanged, however many were stored before a kill.
  EXPECT_NE(Again.Out.find("Explored 12: 0 changed, 12 unchanged, 0 dead, 0 errors\n"), std::string::npos) << Again.Out;
  const test::TCliResult List = Cli({"ls"});
  EXPECT_EQ(List.Out.find("Exploring"), std::string::npos) << List.Out;
}

}  // namespace
}  // namespace twk
