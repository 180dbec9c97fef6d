// The merge into the open collection: target folders, the duplicate rules, what an imported
// bookmark keeps, cancelling, dry runs; the per-source settings; and a collection written as a
// bookmark file and read back.
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "collection/UdbBookmarkCollections.h"
#include "import/NetscapeExport.h"
#include "items/Bookmarks.h"
#include "platform/FileUtils.h"

namespace twk {
namespace {

using test::TreeText;

// Stops the engine after a number of bookmarks were shown, as a Cancel press would.
class TCancelAfter : public TSyncProgress {
public:
  TSyncEngine* Engine = nullptr;
  int Left = 1 << 30;
  void SetCurrentBookmark(const std::string& Name) override {
    if (!Name.empty() && --Left == 0) Engine->Cancel();
  }
};

class SyncEngineTest : public ::testing::Test, public test::TImportFixture {
protected:
  SyncEngineTest() {
    C.CreateNew(Temp.Path + "/Bookmarks.twk");
    C.Open(Temp.Path + "/Bookmarks.twk");
  }
  ~SyncEngineTest() override { C.Close(); }

  // Fills the scratch collection: a bookmark at its root and one in \Links\Tools.
  void FillScratch(TMemoryBookmarkCollection& M) {
    M.Open();
    Add(M, "Root page", "http://root.example/", kRootId);
    Add(M, "Tool", "http://tool.example/", M.FindFolderByPath("\\Links\\Tools", true));
    M.FindFolderByPath("\\Links\\Empty", true);
  }
  int32_t Add(TBookmarkCollection& To, const std::string& Name, const std::string& Url, int32_t Folder) {
    auto B = MakeItem<TBookmark>();
    B->SetName(Name);
    B->SetUrl(Url);
    To.AppendBookmark(*B, Folder);
    return B->ID();
  }

  test::TempSecretKey Key;
  TUdbBookmarkCollection C;
};

TEST_F(SyncEngineTest, TargetFoldersAndTheDuplicateRules) {
  auto S = Settings(ss_Msie, "");
  EXPECT_EQ(S->BookmarkFolder(), "\\Internet Explorer");
  FillScratch(Engine.ScratchCollection());
  Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *S);
  EXPECT_EQ(TreeText(C),
            "\\Internet Explorer\\\n"
            "\\Internet Explorer\\ Root page <http://root.example/>\n"
            "\\Internet Explorer\\Links\\\n"
            "\\Internet Explorer\\Links\\Tools\\\n"
            "\\Internet Explorer\\Links\\Tools\\ Tool <http://tool.example/>\n");  // no empty folder
  EXPECT_EQ(Engine.Summary().Added, 2);
  EXPECT_EQ(Engine.Summary().FoldersFound, 3);

  // Again: everything sits in its folder already.
  const std::string Before = TreeText(C);
  Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *S);
  EXPECT_EQ(TreeText(C), Before);
  EXPECT_EQ(Engine.Summary().AlreadyInFolder, 2);

  // Into the root: the tool is in the collection elsewhere, so it is a duplicate unless allowed.
  S->SetBookmarkFolder("\\");
  Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *S);
  EXPECT_EQ(Engine.Summary().Duplicates, 2);
  EXPECT_EQ(TreeText(C), Before);
  S->SetSupressDuplicates(false);
  Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *S);
  EXPECT_NE(TreeText(C).find("\\Links\\Tools\\ Tool <http://tool.example/>"), std::string::npos);
  EXPECT_NE(TreeText(C).find("\\ Root page <http://root.example/>\n\\Internet"), std::string::npos);

  // A bookmark in the Trash is no duplicate.
  C.MoveItems({C.FindBookmarkByUrl("http://root.example/", kRootId)}, kTrashId);
  S->SetSupressDuplicates(true);
  S->SetBookmarkFolder("\\Elsewhere");
  Engine.ScratchCollection().Open();
  Add(Engine.ScratchCollection(), "Root page", "http://root.example/", kRootId);
  Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *S);
  EXPECT_EQ(Engine.Summary().Duplicates, 1);  // still in \Internet Explorer
}

TEST_F(SyncEngineTest, ImportedBookmarksArriveWithoutLiveActions) {
  auto S = Settings(ss_Dorvish, Fixture("dorvish"));
  EXPECT_EQ(S->BookmarkFolder(), "\\Dorvish");
  ASSERT_TRUE(Engine.LoadDorvishBookmarks(*S));
  Engine.MergeIntoCollection(C, Engine.ScratchCollection(), *S);
  const int32_t Folder = C.FindFolderByPath("\\Dorvish\\News\\Daily", false);
  ASSERT_NE(Folder, -1);
  const int32_t Id = C.FindBookmarkByUrl("http://news.example/daily", Folder);
  ASSERT_NE(Id, -1);
  const auto B = C.GetBookmark(Id);
  EXPECT_EQ(B->Name(), "Daily News");
  EXPECT_EQ(B->Description(), "The daily paper");
  EXPECT_EQ(B->BookmarkSource(), bs_QZR);
  EXPECT_GT(B->CreationTime(), 0);
  EXPECT_TRUE(B->AutoCheck());
  EXPECT_EQ(B->Schedule().Interval(), 3);
  EXPECT_TRUE(B->Actions().DoIfDead());
  EXPECT_FALSE(B->Actions().ShowNotif());
  EXPECT_EQ(B->Actions().EmailAddresses(), "me@example.org");
  EXPECT_FALSE(B->Actions().SendEmail());
  EXPECT_FALSE(B->Actions().Download());
  EXPECT_FALSE(B->Actions().StartBrowser());
  EXPECT_FALSE(B->Actions().RunProgram());
  EXPECT_EQ(B->Actions().Filename(), "");
  EXPECT_EQ(B->WebInfo().LastCheck(), 0);
  // An imported schedule of one second would hammer the site.
  const auto Fast = C.GetBookmark(C.FindBookmarkByUrl("http://fast.example/", -1));
  EXPECT_EQ(Fast->Schedule().TimeUnit(), tuMinutes);
  EXPECT_EQ(Fast->Schedule().Interval(), 15);
  // A bookmark with no folder key lands directly in the target folder.
  EXPECT_NE(C.FindBookmarkByUrl("http://plain.example/", C.FindFolderByPath("\\Dorvish", false)), -1);
}

TEST_F(SyncEngineTest, CancelAndDryRun) {
  TCancelAfter Cancel;
  TSyncEngine Engine2(&Cancel);
  Cancel.Engine = &Engine2;
  auto S = Settings(ss_Netscape, Fixture("bookmarks.html"));
  S->SetBookmarkFolder("\\");

  // A dry run counts what a real run adds, and writes nothing.
  ASSERT_TRUE(Engine2.LoadBookmarks(ss_Netscape, *S));
  const std::string Empty = TreeText(C);
  Engine2.MergeIntoCollection(C, Engine2.ScratchCollection(), *S, true);
  EXPECT_EQ(TreeText(C), Empty);
  const int WouldAdd = Engine2.Summary().Added;
  EXPECT_EQ(WouldAdd, 5);

  // Cancel pressed while the third bookmark is being added: those three stay.
  Cancel.Left = 3;
  Engine2.MergeIntoCollection(C, Engine2.ScratchCollection(), *S);
  EXPECT_TRUE(Engine2.Summary().Cancelled);
  EXPECT_EQ(Engine2.Summary().Added, 3);
  TItemList All(true);
  C.GetBookmarksDeep(All, kRootId, false, nullptr);
  EXPECT_EQ(All.Count(), 3);

  // Cancelled during the load: no merge follows.
  Cancel.Left = 2;
  EXPECT_FALSE(Engine2.LoadBookmarks(ss_Netscape, *S));
}

TEST_F(SyncEngineTest, SettingsPerSourceWithPresetsAndStoredValues) {
  {
    auto S = Settings(ss_Msie, "");
    EXPECT_EQ(S->IgnoreFolders(), "\"BACK-UP FOLDER\"");
    EXPECT_TRUE(S->UseTimeStamp());
    EXPECT_TRUE(S->SupressDuplicates());
    EXPECT_TRUE(S->UseSeparateFolder());  // a first import goes below the store's own folder
    S->SetBookmarkFolder("\\");
    S->SetIgnoreFolders("");
    S->Save();
  }
  auto Again = TSyncSettings::ForSource(ss_Msie, false, &Store);
  EXPECT_EQ(Again->BookmarkFolder(), "\\");  // a stored value overrides the preset
  EXPECT_EQ(Again->IgnoreFolders(), "");
  EXPECT_FALSE(Again->SourcePath().empty());  // blank: the default path
  auto Dorvish = TSyncSettings::ForSource(ss_Dorvish, false, &Store);
  EXPECT_EQ(Dorvish->BookmarkFolder(), "\\Dorvish");
  EXPECT_EQ(Dorvish->SourcePath(), "");  // no Dorvish program registered on this machine

  EXPECT_EQ(SplitCommaText("a, \"b c\",\"d \"\"e\"\"\",,f"), (std::vector<std::string>{"a", "b c", "d \"e\"", "f"}));
  EXPECT_EQ(JoinCommaText({"a", "b c", "d \"e\""}), "a,\"b c\",\"d \"\"e\"\"\"");
}

TEST_F(SyncEngineTest, ExportThenImportGivesTheSameTree) {
  const int32_t News = C.FindFolderByPath("\\News & <Views>\\Daily", true);
  const int32_t B = Add(C, "Caf\xC3\xA9 \"quoted\" <b>", "https://example.org/?a=1&b=\"2\"", News);
  {
    auto Item = C.GetBookmark(B);
    Item->SetDescription("two\nlines & <more>");
    Item->SetCreationTime(EncodeDateTime(2020, 5, 6, 7, 8, 9));
    Item->Save(false, true);
  }
  Add(C, "Top", "http://top.example/", kRootId);
  C.FindFolderByPath("\\Unused", true);
  const std::string File = Temp.Path + "/out.html";
  const TExportCounts Counts = ExportNetscapeBookmarks(C, kRootId, File);
  EXPECT_EQ(Counts.Bookmarks, 2);
  EXPECT_EQ(Counts.Folders, 3);

  TUdbBookmarkCollection Other;
  Other.CreateNew(Temp.Path + "/Other.twk");
  Other.Open(Temp.Path + "/Other.twk");
  auto S = Settings(ss_Netscape, File);
  S->SetBookmarkFolder("\\");
  ASSERT_TRUE(Engine.LoadBookmarks(ss_Netscape, *S));
  Engine.MergeIntoCollection(Other, Engine.ScratchCollection(), *S);
  // Folders that hold no bookmark are not made by an import.
  std::string Expected = TreeText(C);
  Expected.erase(Expected.find("\\Unused\\\n"), 9);
  EXPECT_EQ(TreeText(Other), Expected);
  const auto Back = Other.GetBookmark(Other.FindBookmarkByUrl("https://example.org/?a=1&b=\"2\"", -1));
  EXPECT_EQ(Back->Description(), "two\nlines & <more>");
  EXPECT_NEAR(Back->CreationTime(), EncodeDateTime(2020, 5, 6, 7, 8, 9), 1.0 / 86400);
  Other.Close();

  // One folder alone.
  const std::string Part = NetscapeBookmarksText(C, News);
  EXPECT_NE(Part.find("<H1>Daily</H1>"), std::string::npos);
  EXPECT_EQ(Part.find("Top"), std::string::npos);
}

}  // namespace
}  // namespace twk
