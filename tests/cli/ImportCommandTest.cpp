// tarnwick-cli import and export: the summary in both forms, a second run, a dry run, stores
// that cannot be read (the collection file stays byte for byte), and the way out as a
// bookmark file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "platform/FileUtils.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

// Runs import and export against fixture files and checks the printed summary, the exit status and
// the resulting collection. Every test starts from an empty collection made by the constructor, so
// the counts depend on nothing but the commands in that test. The collection is looked at through
// ls, tree and export, or by comparing the bytes of its file. Cli returns the result unchecked,
// which lets the same helper serve both successful and refused commands.
class ImportCommandTest : public ::testing::Test {
protected:
  ImportCommandTest() : File(Home + "/Test.twk") { EXPECT_EQ(Cli({"new"}).Status, 0); }
  test::TCliResult Cli(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-c", File});
    return test::RunCli(Home, Args);
  }
  static std::string Fixture(const std::string& Name) { return std::string(TWK_FIXTURES_DIR) + "/import/" + Name; }

  test::TTempDir Temp;
  std::string Home = Temp.Path, File;
};

TEST_F(ImportCommandTest, ImportTwiceAndDryRun) {
  // Without --folder the target is a folder named Bookmark File in the root. The empty ls
  // afterwards shows that the dry run did not create even that folder.
  const test::TCliResult Dry = Cli({"import", "netscape", Fixture("bookmarks.html"), "--dry-run"});
  ASSERT_EQ(Dry.Status, 0) << Dry.Err;
  EXPECT_NE(Dry.Out.find("Read 5 bookmarks in 3 folders from "), std::string::npos) << Dry.Out;
  EXPECT_NE(Dry.Out.find("Would add 5 to /Bookmark File;"), std::string::npos) << Dry.Out;
  EXPECT_EQ(Cli({"ls", "/"}).Out, "");

  const test::TCliResult First = Cli({"import", "netscape", Fixture("bookmarks.html"), "--folder", "/From/Browser"});
  ASSERT_EQ(First.Status, 0) << First.Err;
  EXPECT_NE(First.Out.find("Added 5 to /From/Browser; already present 0"), std::string::npos) << First.Out;
  // A skipped entry is reported with its source file, the number 14, its name and the reason, so
  // that it can be found again in the source.
  EXPECT_NE(First.Out.find("skipped\t" + Fixture("bookmarks.html") + ":14 \"Share\"\tnot a web address: javascript:"),
            std::string::npos)
      << First.Out;
  EXPECT_NE(Cli({"ls", "/From/Browser/Bookmarks Toolbar"}).Out.find("News & Views"), std::string::npos);

  // The same source into the same folder must add nothing: 5 found, 5 already present, 0 added.
  // Skipped entries are reported again on a repeated run.
  const test::TCliResult Second =
      Cli({"import", "netscape", Fixture("bookmarks.html"), "--folder", "/From/Browser", "--json"});
  ASSERT_EQ(Second.Status, 0) << Second.Err;
  const auto J = nlohmann::json::parse(Second.Out);
  EXPECT_EQ(J["added"], 0);
  EXPECT_EQ(J["already_present"], 5);
  EXPECT_EQ(J["already_in_folder"], 5);
  EXPECT_EQ(J["bookmarks_found"], 5);
  EXPECT_EQ(J["folder"], "/From/Browser");
  EXPECT_EQ(J["skipped"].size(), 2u);
}

TEST_F(ImportCommandTest, StoresThatCannotBeReadChangeNothing) {
  // The array opened on the second line is never closed, and the braces on the third line are the
  // first thing a JSON parser cannot accept, so the expected message says 3.
  WriteStringToFile(Home + "/Bookmarks", "{\"roots\": {\n\"other\": {\"children\": [\n}}");
  WriteStringToFile(Home + "/page.html", "<p>not bookmarks</p>");
  const std::string Before = ReadFileToString(File);
  // Status 1 stands for a source that could not be read, status 2 for a source or format name the
  // command does not know. Error is a fragment, because some messages go on after it.
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Error;
  } Cases[] = {
      {{"import", "chromium", Home + "/Bookmarks"}, 1, Home + "/Bookmarks:3: not a bookmarks file"},
      {{"import", "netscape", Home + "/page.html"}, 1, Home + "/page.html: not a bookmark file"},
      {{"import", "favorites", Home + "/nothing"}, 1, "Cannot find folder: \"" + Home + "/nothing/\""},
      {{"import", "firefox", Home + "/page.html"}, 1, Home + "/page.html: "},
      {{"import", "opera"}, 2, "Unknown source opera; one of favorites, dorvish, netscape, chromium, firefox"},
      {{"export", "json", Home + "/x"}, 2, "Unknown export format json"},
  };
  for (const TCase& Case : Cases) {
    const test::TCliResult R = Cli(Case.Args);
    EXPECT_EQ(R.Status, Case.Status) << Case.Args[1];
    EXPECT_NE(R.Err.find(Case.Error), std::string::npos) << R.Err;
  }
  // One comparison after the loop covers all six commands, since a change made by any of them
  // would still show here.
  EXPECT_EQ(ReadFileToString(File), Before);
}

TEST_F(ImportCommandTest, ExportTheWholeCollectionOrOneFolder) {
  ASSERT_EQ(Cli({"import", "chromium", Fixture("chromium/Bookmarks"), "--folder", "/"}).Status, 0);
  const test::TCliResult All = Cli({"export", "netscape", Home + "/all.html"});
  ASSERT_EQ(All.Status, 0) << All.Err;
  EXPECT_EQ(All.Out, "Wrote 3 bookmarks in 3 folders to " + Home + "/all.html\n");
  const std::string Text = ReadFileToString(Home + "/all.html");
  // Calling rfind with position 0 can match at the start alone, so this demands that the file
  // begins with the doctype.
  EXPECT_EQ(Text.rfind("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n", 0), 0u);
  // ADD_DATE counts seconds since 1970; 1655526500 is 2022-06-18 04:28:20 UTC. The slash in the
  // name must stay part of the name and not split it into folders.
  EXPECT_NE(Text.find("<DT><A HREF=\"https://docs.example/\" ADD_DATE=\"1655526500\">Docs / Guides</A>"),
            std::string::npos)
      << Text;

  // Exporting one folder turns its name into the heading of the file, and bookmarks from outside
  // it must not appear.
  ASSERT_EQ(Cli({"export", "netscape", Home + "/work.html", "--folder", "/Bookmarks bar/Work"}).Status, 0);
  const std::string Work = ReadFileToString(Home + "/work.html");
  EXPECT_NE(Work.find("<H1>Work</H1>"), std::string::npos);
  EXPECT_EQ(Work.find("example.org"), std::string::npos);

  // What was written reads back into another collection as the same tree.
  const std::string Other = Home + "/Other.twk";
  ASSERT_EQ(test::RunCli(Home, {"-c", Other, "new"}).Status, 0);
  // Importing into the root matters for the comparison below: the default target would put
  // everything one folder deeper, and the two trees would differ.
  ASSERT_EQ(test::RunCli(Home, {"-c", Other, "import", "netscape", Home + "/all.html", "--folder", "/"}).Status, 0);
  EXPECT_EQ(test::RunCli(Home, {"-c", Other, "tree"}).Out, Cli({"tree"}).Out);
}

}  // namespace
}  // namespace twk
