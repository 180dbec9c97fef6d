/*
 * Drives a bookmark collection through the command line, one process per command, so whatever a
 * later command sees has come from the file on disk. Ok takes the commands that must succeed and
 * has the file checked after each one; Run hands back the bare result for those expected to fail.
 * IDs printed by mkdir and add are passed to later commands, so the order of steps within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "support/TestSupport.h"
#include "platform/FileUtils.h"
#include "platform/PosixFile.h"

namespace twk {
namespace {

class CollectionCommandsTest : public ::testing::Test {
protected:
  CollectionCommandsTest() {
    File = Home + "/Test.twk";
  }
  // Runs a command against the test collection, expects it to succeed and the engine's checker
  // to find the file sound afterwards.
  std::string Ok(std::vector<std::string> Args) {
    // With "-c" and the path put in front, the command name sits at index 2, which is why the
    // messages below print Args[2].
    Args.insert(Args.begin(), {"-c", File});
    const test::TCliResult R = test::RunCli(Home, Args);
    EXPECT_EQ(R.Status, 0) << Args[2] << ": " << R.Err;
    EXPECT_TRUE(R.Err.empty()) << R.Err;
    const test::TCliResult Check = test::RunProgram(TWK_UDBTOOL, Home, {"check", File});
    EXPECT_EQ(Check.Status, 0) << "after " << Args[2] << ": " << Check.Out << Check.Err;
    return R.Out;
  }
  test::TCliResult Run(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-c", File});
    return test::RunCli(Home, Args);
  }
  // Output without a line end comes back whole, since substr accepts npos as its length.
  static std::string Line(const std::string& Out) { return Out.substr(0, Out.find('\n')); }
  test::TTempDir Temp;
  // Temp has to be declared before Home, because members are initialized in declaration order and
  // Home copies its path.
  std::string Home = Temp.Path, File;
};

TEST_F(CollectionCommandsTest, FoldersBookmarksAndTheTrashAcrossProcesses) {
  Ok({"new"});
  EXPECT_EQ(Run({"new"}).Status, 1) << "the file exists";
  const std::string News = Line(Ok({"mkdir", "/Reading/News"}));
  EXPECT_EQ(Line(Ok({"mkdir", "/Reading/News"})), News) << "an existing path is found, not made again";
  const std::string Bm = Line(Ok({"add", "http://example.com", "--folder", "/Reading/News", "--name", "Example",
                                  "--auto-check", "--every", "3", "days"}));
  const std::string Other = Line(Ok({"add", "example.org/a b", "--folder", News}));

  const std::string Listing = Ok({"ls", "/Reading/News"});
  EXPECT_NE(Listing.find(Bm + "\tbookmark\tExample\thttp://example.com\tNot Explored\n"), std::string::npos) << Listing;
  const auto Json = nlohmann::json::parse(Ok({"ls", "/Reading", "--json"}));
  // Stops the test here on an empty listing, because Json is const and indexing past its end is
  // undefined.
  ASSERT_EQ(Json.size(), 1u);
  EXPECT_EQ(Json[0]["kind"], "folder");
  EXPECT_EQ(Json[0]["name"], "News");

  const std::string Xml = Ok({"show", Bm, "--xml"});
  EXPECT_EQ(Xml.rfind("<XMLCONTAINER VERSION='1.0'>\r\n", 0), 0u);
  // 17 is the line end (2) plus the closing tag (15). The size test comes first so that the
  // subtraction cannot wrap around.
  EXPECT_TRUE(Xml.size() > 17 && Xml.substr(Xml.size() - 17) == "\r\n</XMLCONTAINER>") << "no line end after the last line";
  EXPECT_NE(Xml.find("<Name TYPE='String'>Every 3 days"), std::string::npos);
  const auto Shown = nlohmann::json::parse(Ok({"show", Bm, "--json"}));
  EXPECT_EQ(Shown["properties"]["AutoCheck"], true);
  EXPECT_EQ(Shown["properties"]["Password"], "");
  const std::string Text = Ok({"show", Bm});
  EXPECT_NE(Text.find("Name: Example\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Url: http://example.com\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Schedule.TimeUnit: tuDays\nSchedule.Interval: 3\n"), std::string::npos) << Text;

  EXPECT_EQ(Ok({"find-url", "http://example.com/"}), Bm + "\n") << "compared in normal form";
  EXPECT_EQ(Ok({"find-url", "http://example.org/a%20b"}), Other + "\n");

  Ok({"mv", Bm, "{Trash}"});
  // A bookmark in the trash is no longer found by its URL, yet the command still exits with 0, as
  // Ok demands.
  EXPECT_EQ(Ok({"find-url", "http://example.com"}), "");
  EXPECT_NE(Ok({"ls", "{Trash}"}).find(Bm + "\tbookmark"), std::string::npos);
  Ok({"mv", Bm, "/"});
  EXPECT_NE(Ok({"ls"}).find(Bm + "\tbookmark"), std::string::npos) << "restored into the root";
  Ok({"rm", Bm, Other});
  EXPECT_EQ(Line(Ok({"ls", "{Trash}"})).empty(), false);
  // Removing an item that the previous rm already put in the trash must succeed too.
  Ok({"rm", Bm});
  Ok({"empty-trash"});
  EXPECT_EQ(Ok({"ls", "{Trash}"}), "");
  EXPECT_EQ(Run({"show", Other}).Status, 2) << "erased for good";

  const std::string Tree = Ok({"tree"});
  // Each search text spans a line end and the next line's indent, so it pins order and nesting as
  // well as the IDs.
  EXPECT_NE(Tree.find("Bookmarks\t0\n  Reading\t"), std::string::npos) << Tree;
  EXPECT_NE(Tree.find("Auto-Select\t-22\n  Changed\t-30\n"), std::string::npos) << Tree;
  EXPECT_NE(Tree.find("Exploring Now\t-80\n  Queued\t-70\n"), std::string::npos) << Tree;
}

TEST_F(CollectionCommandsTest, UsageErrorsAndForeignFiles) {
  Ok({"new"});
  // Err needs to be only a part of the message. Status is 2 for arguments that are malformed or
  // name nothing usable, and 1 where adding to {Changed} (ID -30) fails.
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Err;
  } Cases[] = {
      {{"ls", "/No/Such"}, 2, "No folder /No/Such"},
      {{"ls", "{Nowhere}"}, 2, "No special folder {Nowhere}"},
      {{"add", "http://x/", "--folder", "{Changed}"}, 1, "AppendBookmark Error: Invalid Folder ID: -30"},
      {{"add", "http://x/", "--every", "2", "fortnights"}, 2, "is not a time unit"},
      {{"show", "999"}, 2, "No item with ID 999"},
      {{"show", "abc"}, 2, "is not an item ID"},
      {{"rm", "0"}, 2, "Special folders cannot be deleted"},
      {{"mkdir", "/"}, 2, "mkdir needs a folder name"},
  };
  for (const Case& C : Cases) {
    // Run takes its arguments by value, so C.Args[0] is still the command name in the message
    // below.
    const test::TCliResult R = Run(C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Args[0] << ": " << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
  }

  const std::string Foreign = Home + "/foreign.twk";
  WriteStringToFile(Foreign, std::string(8192, 'x'));
  // Calls RunCli directly, as Run would put the test collection's path in front.
  const test::TCliResult R = test::RunCli(Home, {"-c", Foreign, "ls"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err.find("Error opening Bookmark Collection. Invalid file format."), 0u) << R.Err;
  EXPECT_EQ(ReadFileToString(Foreign), std::string(8192, 'x')) << "the file is unchanged";
  const test::TCliResult Missing = test::RunCli(Home, {"-c", Home + "/missing.twk", "ls"});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_NE(Missing.Err.find("File not found: " + Home + "/missing.twk"), std::string::npos);
}

// On a fresh account the data folder does not exist yet: "new" without -c makes it for the
// default collection, as the desktop program's first start does.
TEST(CollectionCommandsDefaultTest, NewMakesTheDefaultCollectionsFolder) {
  test::TTempDir Temp;
  // Without -c the program picks the path itself; RunCli's environment places the data folder
  // inside the temporary home.
  const test::TCliResult R = test::RunCli(Temp.Path, {"new"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(FileExists(Temp.Path + "/data/tarnwick/Bookmarks.twk")) << R.Err;
}

}  // namespace
}  // namespace twk
