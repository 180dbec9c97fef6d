// FindItems over a real collection file: which items are searched, what their texts are, the
// snapshot texts with and without the find index, stopping, progress, and damage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CollectionDamage.h"
#include "TestSupport.h"
#include "collection/UdbBookmarkCollections.h"
#include "items/UrlItems.h"
#include "platform/Crc32.h"
#include "platform/FileUtils.h"
#include "search/FindIndex.h"
#include "search/Search.h"

namespace twk {
namespace {

using namespace std::string_literals;

class FindItemsTest : public ::testing::Test {
protected:
  FindItemsTest() {
    setenv("XDG_CACHE_HOME", Cache.c_str(), 1);
    C.CreateNew(File);
    C.Open(File);
  }
  ~FindItemsTest() override {
    if (C.IsOpen()) C.Close();
    unsetenv("XDG_CACHE_HOME");
  }

  int32_t Folder(const std::string& Path, const std::string& Description = "") {
    const int32_t Id = C.FindFolderByPath(Path, true);
    if (!Description.empty()) {
      auto F = C.GetFolder(Id);
      F->SetDescription(Description);
      F->Save(false, true);
    }
    return Id;
  }
  int32_t Bookmark(const std::string& Name, int32_t FolderId = kRootId, const std::string& Description = "") {
    auto B = MakeItem<TBookmark>();
    B->SetName(Name);
    B->SetUrl("http://example.com/" + std::to_string(++FCount));
    B->SetDescription(Description);
    C.AppendBookmark(*B, FolderId);
    return B->ID();
  }
  // A snapshot as exploring stores it: one URL item per text, each text as TEXT content.
  int32_t Snapshot(int32_t BookmarkId, const std::vector<std::string>& Texts, TSnapshotState State = ss_Loaded,
                   const std::string& Name = "") {
    TSnapshotManager& M = *C.SnapMgr();
    auto B = C.GetBookmark(BookmarkId);
    std::unique_ptr<TSnapshot> S = M.NewSnapshot(*B, 0);
    S->SetState(State);
    if (!Name.empty()) S->SetName(Name);
    S->Append();
    for (size_t I = 0; I < Texts.size(); ++I) {
      std::unique_ptr<TURL> U = TURL::Create(B->Url() + "/part" + std::to_string(I));
      U->SetState(us_Loaded);
      U->SetTextHash(M.SaveContentText(B->GUID(), Crc32(Texts[I]), "TEXT", Texts[I]));
      M.AddUrl(*S, *U);
    }
    return S->ID();
  }

  struct TRun {
    std::vector<int32_t> Ids;
    int Count = 0;
    std::vector<std::pair<int, int>> Progress;
  };
  TRun Find(const TFindOptions& Options, std::function<bool()> Stopped = {}) {
    TRun Run;
    TFindCallbacks Callbacks;
    Callbacks.Progress = [&](int Index, int Count) { Run.Progress.emplace_back(Index, Count); };
    Callbacks.Found = [&](std::unique_ptr<TItem> Item) { Run.Ids.push_back(Item->ID()); };
    Callbacks.Stopped = std::move(Stopped);
    Run.Count = FindItems(C, Options, Callbacks);
    EXPECT_EQ(Run.Count, static_cast<int>(Run.Ids.size()));
    return Run;
  }
  std::vector<int32_t> Found(const std::string& Words, bool InSnapshots = false, bool UseIndex = true,
                             bool MatchAny = false) {
    TFindOptions Options;
    Options.Words = Words;
    Options.InSnapshots = InSnapshots;
    Options.UseIndex = UseIndex;
    Options.MatchAny = MatchAny;
    return Find(Options).Ids;
  }
  // Searches the snapshot texts with the index and by reading the texts; both must agree.
  std::vector<int32_t> FoundInSnapshots(const std::string& Words, bool MatchAny = false) {
    const std::vector<int32_t> Indexed = Found(Words, true, true, MatchAny);
    EXPECT_EQ(Indexed, Found(Words, true, false, MatchAny)) << "'" << Words << "', any: " << MatchAny;
    return Indexed;
  }
  std::string IndexFile() { return TFindIndex::IndexFileFor(File); }
  int IndexedTexts() {
    return TFindIndex(IndexFile(), C.DM().DB.FullPath(), C.DM().DB.Header().CreationTime).DocumentCount();
  }

  test::TempSecretKey Key;
  test::TTempDir Temp;
  std::string File = Temp.Path + "/Find.twk";
  std::string Cache = Temp.Path + "/cache";
  TUdbBookmarkCollection C;
  int FCount = 0;
};

using Ids = std::vector<int32_t>;

TEST_F(FindItemsTest, FoldersAndBookmarksByTheirSwitchesEverywhereTrashIncluded) {
  const int32_t Archive = Folder("\\Archive", "old news");
  const int32_t Nested = Folder("\\Archive\\Deep");
  const int32_t Top = Bookmark("News of the day");
  const int32_t Inner = Bookmark("Sports", Nested, "the news in sport");
  const int32_t Binned = Bookmark("Yesterday's news", Archive);
  C.MoveItems({Binned}, kTrashId);
  Bookmark("Weather");

  struct TCase {
    bool Bookmarks, Folders;
    Ids Expected;
  };
  for (const TCase& Case : {TCase{true, false, {Top, Inner, Binned}}, TCase{false, true, {Archive}},
                            TCase{true, true, {Archive, Top, Inner, Binned}}, TCase{false, false, {}}}) {
    TFindOptions Options;
    Options.Words = "NEWS";
    Options.Bookmarks = Case.Bookmarks;
    Options.Folders = Case.Folders;
    EXPECT_EQ(Find(Options).Ids, Case.Expected) << Case.Bookmarks << Case.Folders;
  }

  // What is handed over is the whole item, as stored: the one in the Trash says so.
  TFindOptions Options;
  Options.Words = "yesterday";
  TFindCallbacks Callbacks;
  std::unique_ptr<TItem> Item;
  Callbacks.Found = [&](std::unique_ptr<TItem> Found) { Item = std::move(Found); };
  ASSERT_EQ(FindItems(C, Options, Callbacks), 1);
  ASSERT_NE(ItemAs<TBookmark>(Item.get()), nullptr);
  EXPECT_TRUE(Item->Deleted());
  EXPECT_EQ(ItemAs<TBookmark>(Item.get())->Url(), "http://example.com/3");
}

TEST_F(FindItemsTest, EveryWordOrAnyWordInOneItemsText) {
  const int32_t Both = Bookmark("News", kRootId, "Daily edition");
  const int32_t NewsOnly = Bookmark("News digest");
  const int32_t Long = Bookmark(std::string(40, 'x') + " the words past the stored name column");
  EXPECT_EQ(Found("news daily"), (Ids{Both}));
  EXPECT_EQ(Found("news daily", false, true, true), (Ids{Both, NewsOnly}));
  EXPECT_EQ(Found("port"), Ids{});
  EXPECT_EQ(Found("column"), (Ids{Long}));
  EXPECT_EQ(Found("example.com/2"), (Ids{NewsOnly}));
  EXPECT_EQ(Found("   "), Ids{});
}

TEST_F(FindItemsTest, WordsWithCharactersTheStoredDocumentEscapes) {
  const int32_t Quoted = Bookmark("Tom & Jerry's <best> \"episodes\"");
  EXPECT_EQ(Found("&"), (Ids{Quoted}));
  EXPECT_EQ(Found("jerry's <best>"), (Ids{Quoted}));
  EXPECT_EQ(Found("\"episodes\""), (Ids{Quoted}));
  EXPECT_EQ(Found("&amp;"), Ids{});
}

TEST_F(FindItemsTest, SnapshotTextOnlyWithInSnapshotsAndOnlyTheLatestLoaded) {
  const int32_t Page = Bookmark("Plain name");
  Snapshot(Page, {"Line one about gardens\r\n", "and flowers in spring\r\n"});
  const int32_t Split = Bookmark("gardens");
  Snapshot(Split, {"flowers\r\n"});
  const int32_t Folder = this->Folder("\\Gardens and flowers");
  (void)Folder;

  EXPECT_EQ(Found("gardens flowers"), Ids{});
  // Both words in the snapshot's texts (over two of its URL items); not split between the
  // bookmark's own text and its snapshot's.
  EXPECT_EQ(FoundInSnapshots("gardens flowers"), (Ids{Page}));
  EXPECT_EQ(FoundInSnapshots("gardens flowers", true), (Ids{Page, Split}));
  // A bookmark without a GUID has no snapshots (a blank GUID does not stand for every one).
  auto Blank = C.GetBookmark(Bookmark("No GUID"));
  Blank->SetGUID("");
  Blank->Save(false, true);
  EXPECT_EQ(FoundInSnapshots("gardens flowers"), (Ids{Page}));

  // A newer loaded snapshot replaces the older text; one that failed or is deleted does not.
  const int32_t Newer = Snapshot(Page, {"winter\r\n"});
  EXPECT_EQ(FoundInSnapshots("gardens"), (Ids{Split}));
  EXPECT_EQ(FoundInSnapshots("winter"), (Ids{Page}));
  Snapshot(Page, {"summer\r\n"}, ss_Error);
  EXPECT_EQ(FoundInSnapshots("summer"), Ids{});
  EXPECT_EQ(FoundInSnapshots("winter"), (Ids{Page}));
  C.SnapMgr()->GetSnapshot(Newer)->Erase();
  EXPECT_EQ(FoundInSnapshots("winter"), Ids{});
  EXPECT_EQ(FoundInSnapshots("gardens flowers"), (Ids{Page}));
}

// The index against reading every text, over texts and words that test its edges: short words
// (below the three characters of a trigram), letters outside ASCII and their other case, bytes
// that are not UTF-8 and the replacement character, control characters, quotes and FTS5's own
// query syntax, the sharp s that grows to two letters. Then the index is made stale.
TEST_F(FindItemsTest, IndexFindsWhatReadingTheTextsFinds) {
  const std::vector<std::string> Texts = {
      "Kein Ärger in der Hauptstraße\r\n",           "ab cd ef\r\nx\r\n",
      "broken \xC3 bytes and \xEF\xBF\xBD here\r\n", "tab\tseparated\0nul\r\n"s,
      "quote \"this\" OR NOT that* NEAR(a b)\r\n",   "ΣΟΦΊΑ и ПРИВЕТ\r\n",
  };
  std::vector<int32_t> Marks;
  for (size_t I = 0; I < Texts.size(); ++I) {
    Marks.push_back(Bookmark("Bookmark " + std::to_string(I)));
    Snapshot(Marks.back(), {Texts[I]});
  }
  Bookmark("No snapshot");
  const char* kWords[] = {"ärger",    "STRASSE", "straße hauptstr", "ab",       "b c",
                          "x",        "ef ab",   "c\xC3",           "\xC3",     "\xEF\xBF\xBD",
                          "bytes",    "tab",     "separated nul",   "\"this\"", "OR",
                          "that*",    "NEAR(a",  "σοφία привет",    "и",        "zz",
                          "gardens x"};
  for (const char* Words : kWords)
    for (const bool Any : {false, true}) FoundInSnapshots(Words, Any);
  EXPECT_EQ(FoundInSnapshots("strasse"), (Ids{Marks[0]}));
  EXPECT_EQ(FoundInSnapshots("ab ef"), (Ids{Marks[1]}));
  EXPECT_EQ(FoundInSnapshots("zz cd", true), (Ids{Marks[1]}));
  EXPECT_EQ(FoundInSnapshots("\"this\""), (Ids{Marks[4]}));
  EXPECT_EQ(IndexedTexts(), static_cast<int>(Texts.size()));

  // Stale: a new snapshot of one bookmark, another's only snapshot gone, a third bookmark erased.
  Snapshot(Marks[0], {"Neuer Text ohne das Wort\r\n"});
  C.SnapMgr()->GetSnapshot(C.SnapMgr()->GetLatestSnapshotOf(*C.GetBookmark(Marks[1]))->ID())->Erase();
  C.EraseItem(Marks[5]);
  EXPECT_EQ(FoundInSnapshots("ärger"), Ids{});
  EXPECT_EQ(FoundInSnapshots("neuer wort"), (Ids{Marks[0]}));
  EXPECT_EQ(FoundInSnapshots("cd"), Ids{});
  EXPECT_EQ(FoundInSnapshots("σοφία"), Ids{});
  for (const char* Words : kWords) FoundInSnapshots(Words);
  EXPECT_EQ(IndexedTexts(), static_cast<int>(Texts.size()) - 2);
}

TEST_F(FindItemsTest, IndexIsStartedAgainWhenDamagedOrForAnotherFile) {
  const int32_t Page = Bookmark("Page");
  Snapshot(Page, {"lighthouse keeper\r\n"});
  EXPECT_EQ(FoundInSnapshots("lighthouse"), (Ids{Page}));
  struct stat St;
  ASSERT_EQ(stat(IndexFile().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "it holds page texts";

  // Not a database at all.
  C.Close();
  for (const char* Suffix : {"-wal", "-shm"}) std::filesystem::remove(IndexFile() + Suffix);
  WriteStringToFile(IndexFile(), std::string(8192, 'x'));
  C.Open(File);
  EXPECT_EQ(FoundInSnapshots("keeper"), (Ids{Page}));
  EXPECT_EQ(IndexedTexts(), 1);

  // A database whose pages past the first are overwritten: the damage shows only when they are read.
  C.Close();
  std::string Bytes = ReadFileToString(IndexFile());
  ASSERT_GT(Bytes.size(), 4096u);
  std::fill(Bytes.begin() + 4096, Bytes.end(), '\x5A');
  WriteStringToFile(IndexFile(), Bytes);
  C.Open(File);
  EXPECT_EQ(FoundInSnapshots("lighthouse"), (Ids{Page}));
  EXPECT_EQ(FoundInSnapshots("keeper"), (Ids{Page}));
  EXPECT_EQ(IndexedTexts(), 1);

  // Another collection file at the same path: its snapshot IDs mean other snapshots.
  C.Close();
  std::filesystem::remove(File);
  C.CreateNew(File);
  C.Open(File);
  const int32_t Other = Bookmark("Other");
  Snapshot(Other, {"lamp oil\r\n"});
  EXPECT_EQ(FoundInSnapshots("lighthouse"), Ids{});
  EXPECT_EQ(FoundInSnapshots("lamp"), (Ids{Other}));
}

TEST_F(FindItemsTest, IndexNoticesASnapshotIdGivenAgainAfterTheFileWasPutBack) {
  const int32_t Page = Bookmark("Page");
  C.Close();
  const std::string Copy = ReadFileToString(File);
  C.Open(File);
  const int32_t Lost = Snapshot(Page, {"alpha\r\n"}, ss_Loaded, "Snapshot: March 2, 11:30");
  EXPECT_EQ(FoundInSnapshots("alpha"), (Ids{Page}));
  C.Close();
  WriteStringToFile(File, Copy);
  C.Open(File);
  EXPECT_EQ(Snapshot(Page, {"beta\r\n"}, ss_Loaded, "Snapshot: March 9, 17:05"), Lost);
  EXPECT_EQ(FoundInSnapshots("alpha"), Ids{});
  EXPECT_EQ(FoundInSnapshots("beta"), (Ids{Page}));
}

TEST_F(FindItemsTest, WithoutAUsableIndexTheTextsAreRead) {
  const int32_t Page = Bookmark("Page");
  Snapshot(Page, {"lighthouse keeper\r\n"});
  // The cache folder cannot be made: a file stands in its place.
  WriteStringToFile(Cache, "not a folder");
  EXPECT_EQ(Found("lighthouse", true, true), (Ids{Page}));
  EXPECT_FALSE(std::filesystem::exists(IndexFile()));
}

TEST_F(FindItemsTest, StoppedEndsTheSearchKeepingWhatWasFound) {
  for (int I = 0; I < 10; ++I) Bookmark("match " + std::to_string(I));
  TFindOptions Options;
  Options.Words = "match";
  int Asked = 0;
  const TRun Run = Find(Options, [&] { return ++Asked > 4; });
  EXPECT_EQ(Run.Count, 4);
  EXPECT_EQ(Run.Progress.size(), 5u) << "the fifth item's progress came before the stop";

  // Stopped while the index takes in the texts: nothing is searched, what was indexed stays.
  for (int I = 0; I < 3; ++I) Snapshot(Bookmark("page " + std::to_string(I)), {"harbour\r\n"});
  Options.Words = "harbour";
  Options.InSnapshots = true;
  TFindCallbacks Callbacks;
  int Indexing = 0, Found = 0;
  Callbacks.Indexing = [&](int, int Count) {
    EXPECT_EQ(Count, 3);
    ++Indexing;
  };
  Callbacks.Stopped = [&] { return Indexing == 3; };
  Callbacks.Found = [&](std::unique_ptr<TItem>) { ++Found; };
  EXPECT_EQ(FindItems(C, Options, Callbacks), 0);
  EXPECT_EQ(Found, 0);
  EXPECT_EQ(IndexedTexts(), 2);
  EXPECT_EQ(this->Find(Options).Count, 3);
}

TEST_F(FindItemsTest, ProgressCountsEveryItemSearched) {
  const int32_t A = Folder("\\A");
  Folder("\\A\\B");
  for (int I = 0; I < 70; ++I) Bookmark("item " + std::to_string(I), I % 2 ? A : kRootId);
  TFindOptions Options;
  Options.Words = "nothing-matches";
  for (const auto& [Bookmarks, Folders, Count] :
       {std::tuple{true, false, 70}, std::tuple{false, true, 2}, std::tuple{true, true, 72}}) {
    Options.Bookmarks = Bookmarks;
    Options.Folders = Folders;
    const TRun Run = Find(Options);
    ASSERT_EQ(Run.Progress.size(), static_cast<size_t>(Count));
    for (int I = 0; I < Count; ++I) EXPECT_EQ(Run.Progress[static_cast<size_t>(I)], std::make_pair(I + 1, Count));
  }
}

TEST_F(FindItemsTest, ClosingTheCollectionDuringProgressEndsTheSearch) {
  for (int I = 0; I < 5; ++I) Bookmark("match " + std::to_string(I));
  TFindOptions Options;
  Options.Words = "match";
  TFindCallbacks Callbacks;
  int Found = 0;
  Callbacks.Progress = [&](int Index, int) {
    if (Index == 3) C.Close();
  };
  Callbacks.Found = [&](std::unique_ptr<TItem>) { ++Found; };
  EXPECT_EQ(FindItems(C, Options, Callbacks), 2);
  EXPECT_EQ(Found, 2);
  EXPECT_THROW(FindItems(C, Options, Callbacks), EBookmarkCollectionException);
}

TEST_F(FindItemsTest, AnItemWhoseDocumentCannotBeReadIsNotedNotFound) {
  const int32_t Good = Bookmark("Harbour map");
  const int32_t Bad = Bookmark("Harbour plan");
  Bookmark("Unrelated");
  C.Close();
  test::BreakDocumentText(File, "Harbour plan");
  C.Open(File);
  EXPECT_EQ(Found("harbour"), (Ids{Good}));
  ASSERT_EQ(C.Storage()->SkippedItems().size(), 1u);
  EXPECT_EQ(C.Storage()->SkippedItems()[0].Id, Bad);
}

}  // namespace
}  // namespace twk
