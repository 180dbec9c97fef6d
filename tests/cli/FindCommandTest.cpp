// tarnwick-cli find over a collection filled in this process: the listing and JSON forms, the
// switches, snapshot texts, and what the command refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "collection/UdbBookmarkCollections.h"
#include "items/UrlItems.h"
#include "platform/Crc32.h"
#include "platform/FileUtils.h"
#include "support/CollectionDamage.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

// Builds one small collection for each test and compares what find prints with lines put together
// from the item IDs the fixture kept. The constructor sets the environment, creates the file
// through the command line, fills it in this process and closes it, so a test body starts with a
// finished file. The items differ in where the word news occurs: in a name, in a description, or
// just in a stored page. Run hands back the raw result for refusals and failures, while Ok also
// demands status 0 and a silent error stream.
class FindCommandTest : public ::testing::Test {
protected:
  FindCommandTest() : File(Home + "/Test.twk") {
    // The command line keeps its find index below this folder.
    setenv("XDG_CACHE_HOME", (Home + "/cache").c_str(), 1);
    setenv("TARNWICK_SECRET_KEY", (Home + "/secret.key").c_str(), 1);
    // The environment has to be in place before this first run. EXPECT is used because gtest's
    // ASSERT macros return from the function and cannot be used in a constructor.
    EXPECT_EQ(test::RunCli(Home, {"-c", File, "new"}).Status, 0);
    TUdbBookmarkCollection C;
    C.Open(File);
    News = C.FindFolderByPath("\\News", true);
    Local = C.FindFolderByPath("\\News\\Local", true);
    auto F = C.GetFolder(Local);
    // The name Local holds neither news nor town, so a search for either word can reach this
    // folder through its description alone.
    F->SetDescription("Town news");
    F->Save(false, true);
    // The tab in the name tests the escaping, since the listing separates its columns with tabs.
    // The word news stands in the description, not in the name or the address.
    Paper = Add(C, "Evening\tPaper", "http://paper.example/", Local, "daily news");
    Radio = Add(C, "Radio", "http://radio.example/", kRootId, "");
    Old = Add(C, "Old news", "http://old.example/", News, "");
    C.MoveItems({Old}, kTrashId);
    // The radio's page speaks of news; its own texts do not.
    TSnapshotManager& M = *C.SnapMgr();
    auto B = C.GetBookmark(Radio);
    auto S = M.NewSnapshot(*B, 0);
    S->SetState(ss_Loaded);
    S->Append();
    const std::string Text = "Hourly news and weather\r\n";
    auto U = TURL::Create(B->Url());
    U->SetState(us_Loaded);
    // The text hash must be set on the URL item before AddUrl stores it; without it the item would
    // not lead to the saved text.
    U->SetTextHash(M.SaveContentText(B->GUID(), Crc32(Text), "TEXT", Text));
    M.AddUrl(*S, *U);
    C.Close();
  }
  ~FindCommandTest() override { unsetenv("XDG_CACHE_HOME"); }

  static int32_t Add(TBookmarkCollection& C, const std::string& Name, const std::string& Url, int32_t Folder,
                     const std::string& Description) {
    auto B = MakeItem<TBookmark>();
    B->SetName(Name);
    B->SetUrl(Url);
    B->SetDescription(Description);
    C.AppendBookmark(*B, Folder);
    return B->ID();
  }
  test::TCliResult Run(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"-c", File});
    return test::RunCli(Home, Args);
  }
  // EXPECT lets the function go on to return the output; ASSERT would not compile here, as it
  // needs a function returning void.
  std::string Ok(const std::vector<std::string>& Args) {
    const test::TCliResult R = Run(Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    return R.Out;
  }
  static std::string Id(int32_t Value) { return std::to_string(Value); }

  test::TTempDir Temp;
  // Declaration order matters: Home copies Temp.Path, and File is built from Home in the
  // constructor.
  std::string Home = Temp.Path, File;
  int32_t News = 0, Local = 0, Paper = 0, Radio = 0, Old = 0;
};

TEST_F(FindCommandTest, ListsTheItemsFoundWithWhereTheyLie) {
  const std::string Before = ReadFileToString(File);
  // Upper case finds lower case. Paper matches by description and Old by name, even from the
  // Trash; the matching folders are left out because --folders was not given.
  EXPECT_EQ(Ok({"find", "NEWS"}),
            Id(Paper) + "\tbookmark\tEvening\\tPaper\thttp://paper.example/\tNot Explored\t/News/Local\n" + Id(Old) +
                "\tbookmark\tOld news\thttp://old.example/\tNot Explored\t{Trash}\n");
  // A folder row keeps the six columns but leaves address and state empty, hence the three tabs
  // after the name.
  EXPECT_EQ(Ok({"find", "news", "--folders"}),
            Id(News) + "\tfolder\tNews\t\t\t/\n" + Id(Local) + "\tfolder\tLocal\t\t\t/News\n" + Id(Paper) +
                "\tbookmark\tEvening\\tPaper\thttp://paper.example/\tNot Explored\t/News/Local\n" + Id(Old) +
                "\tbookmark\tOld news\thttp://old.example/\tNot Explored\t{Trash}\n");
  EXPECT_EQ(Ok({"find", "town", "--folders", "--no-bookmarks"}), Id(Local) + "\tfolder\tLocal\t\t\t/News\n");
  // One argument with two words equals two arguments, in either order. Without --any all the words
  // must occur in one item, so radio with paper finds nothing.
  EXPECT_EQ(Ok({"find", "news daily"}), Ok({"find", "daily", "news"}));
  EXPECT_EQ(Ok({"find", "radio", "paper"}), "");
  EXPECT_EQ(Ok({"find", "radio", "paper", "--any"}),
            Id(Paper) + "\tbookmark\tEvening\\tPaper\thttp://paper.example/\tNot Explored\t/News/Local\n" + Id(Radio) +
                "\tbookmark\tRadio\thttp://radio.example/\tNot Explored\t/\n");
  EXPECT_EQ(ReadFileToString(File), Before) << "a search leaves the file as it was";
}

TEST_F(FindCommandTest, SnapshotTextsOnlyWhenAsked) {
  EXPECT_EQ(Ok({"find", "hourly"}), "");
  const std::string Line = Id(Radio) + "\tbookmark\tRadio\thttp://radio.example/\tNot Explored\t/\n";
  EXPECT_EQ(Ok({"find", "hourly", "weather", "--in-snapshots"}), Line);
  EXPECT_EQ(Ok({"find", "hourly", "--in-snapshots"}), Line) << "again, from the index made by the first";
  // The index lies below the XDG_CACHE_HOME set by the fixture, not in the cache of the user
  // running the tests.
  EXPECT_TRUE(std::filesystem::exists(Home + "/cache/tarnwick"));
}

TEST_F(FindCommandTest, JsonArrayOfTheItems) {
  const auto Json = nlohmann::json::parse(Ok({"find", "news", "--folders", "--in-snapshots", "--json"}));
  // Five means News, Local, Paper, Radio and Old; Radio joins through its snapshot text. ASSERT
  // stops the test here, before a short array is indexed.
  ASSERT_EQ(Json.size(), 5u);
  EXPECT_EQ(Json[0]["kind"], "folder");
  EXPECT_EQ(Json[0]["folder"], "/");
  const auto& P = Json[2];
  EXPECT_EQ(P["id"], Paper);
  EXPECT_EQ(P["parentId"], Local);
  EXPECT_EQ(P["kind"], "bookmark");
  EXPECT_EQ(P["name"], "Evening\tPaper");
  EXPECT_EQ(P["url"], "http://paper.example/");
  EXPECT_EQ(P["folder"], "/News/Local");
  EXPECT_EQ(P["deleted"], false);
  EXPECT_EQ(Json[3]["id"], Radio);
  EXPECT_EQ(Json[4]["deleted"], true);
  EXPECT_EQ(Json[4]["folder"], "{Trash}");
  // No match still prints a valid empty array, whereas the listing form prints nothing at all.
  EXPECT_EQ(Ok({"find", "nothing-like-it", "--json"}), "[]\n");
}

TEST_F(FindCommandTest, RefusesWhatCannotBeSearched) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Message;
  };
  // A lone E9 byte is Latin-1, not UTF-8, and the message shows it as the replacement character EF
  // BF BD. The cases share status 2, the code for a wrong command line.
  const TCase kCases[] = {
      {{"find", "  "}, "find needs a word"},
      {{"find", "news", "--no-bookmarks"}, "--no-bookmarks leaves nothing to find without --folders"},
      {{"find", "news", "--folders", "--no-bookmarks", "--in-snapshots"}, "--in-snapshots looks at bookmarks"},
      {{"find", "caf\xE9"}, "The word is not valid UTF-8: caf\xEF\xBF\xBD"},
  };
  const std::string Before = ReadFileToString(File);
  for (const TCase& Case : kCases) {
    const test::TCliResult R = Run(Case.Args);
    EXPECT_EQ(R.Status, 2) << Case.Message;
    EXPECT_NE(R.Err.find(Case.Message), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  EXPECT_EQ(Run({"find"}).Status, 2);
  EXPECT_EQ(ReadFileToString(File), Before);
}

TEST_F(FindCommandTest, AnUnreadableItemThatMightMatchFailsTheCommandAfterTheRest) {
  // The damage is done after the fixture closed the file. Paper must still be printed, with status
  // 1 and a message carrying Radio's ID.
  test::BreakDocumentText(File, "Radio");
  const test::TCliResult R = Run({"find", "radio", "paper", "--any"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, Id(Paper) + "\tbookmark\tEvening\\tPaper\thttp://paper.example/\tNot Explored\t/News/Local\n");
  EXPECT_NE(R.Err.find("Skipped item " + Id(Radio) + ": "), std::string::npos) << R.Err;
  // An item that cannot hold the words is not read, so its damage does not matter here.
  EXPECT_EQ(Run({"find", "paper"}).Status, 0);
}

}  // namespace
}  // namespace twk
