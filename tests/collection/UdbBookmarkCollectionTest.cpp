#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

#include "CollectionDamage.h"
#include "TestSupport.h"
#include "collection/SpecialFolders.h"
#include "collection/UdbBookmarkCollections.h"
#include "platform/FileUtils.h"
#include "udb/udbErrors.h"
#include "udb/udbLockMgrUnit.h"

namespace twk {
namespace {

class UdbBookmarkCollectionTest : public ::testing::Test {
protected:
  UdbBookmarkCollectionTest() {
    File = Dir + "/Bookmarks.twk";
  }
  int32_t AddBookmark(TBookmarkCollection& C, const std::string& Url, int32_t Folder) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName(Url);
    C.AppendBookmark(*B, Folder);
    return B->ID();
  }
  test::TempSecretKey Key;
  test::TTempDir Temp;
  std::string Dir = Temp.Path, File;
};

TEST_F(UdbBookmarkCollectionTest, CreateOpenAndSettingsAcrossOpens) {
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  ASSERT_TRUE(C.IsOpen());
  EXPECT_EQ(C.Storage()->FixedChildCount(-1), 4);
  EXPECT_EQ(C.Storage()->FixedChildCount(kAutoSelectId), 6);
  const int32_t Folder = C.FindFolderByPath("\\A\\B", true);
  const int32_t Bm = AddBookmark(C, "http://example.com/", Folder);
  C.SelectBookmark(Bm);
  C.Close();
  EXPECT_FALSE(C.IsOpen());

  TUdbBookmarkCollection Again;
  Again.Open(File);
  EXPECT_EQ(Again.CurrentFolderId(), Folder) << "restored from the settings item";
  EXPECT_EQ(Again.CurrentBookmarkId(), Bm);
  EXPECT_EQ(Again.GetBookmark(Bm)->Url(), "http://example.com/");
  EXPECT_EQ(Again.FindBookmarkByUrl("http://example.com", -1), Bm);
  // The remembered folder and bookmark are gone by the next open: root and none.
  Again.GetBookmark(Bm)->Delete();
  Again.EmptyTrash();
  Again.Storage()->DeleteItem(Folder, true);
  Again.SaveBCSettings();
  Again.Close();
  TUdbBookmarkCollection Third;
  Third.Open(File);
  EXPECT_EQ(Third.CurrentFolderId(), kRootId);
  EXPECT_EQ(Third.CurrentBookmarkId(), -1);
}

// Exploring waits while another user's program has the file open; programs of this computer and
// user share one entry in the lock file and are not counted.
TEST_F(UdbBookmarkCollectionTest, OtherConnectionsCountsOtherUsersOfTheFile) {
  TUdbBookmarkCollection C;
  EXPECT_EQ(C.OtherConnections(), 0) << "closed";
  C.CreateNew(File);
  C.Open(File);
  EXPECT_EQ(C.OtherConnections(), 0);
  {
    TUdbBookmarkCollection Same;
    Same.Open(File);
    EXPECT_EQ(C.OtherConnections(), 0);
    TDBUserMonitor Other(Dir + "/Bookmarks_twk.lck", nullptr);
    Other.Open("desk two", "ann");
    EXPECT_EQ(C.OtherConnections(), 1);
    EXPECT_EQ(Same.OtherConnections(), 1);
    Other.Close();
  }
  EXPECT_EQ(C.OtherConnections(), 0);
  C.Close();
  EXPECT_EQ(C.OtherConnections(), 0);
}

TEST_F(UdbBookmarkCollectionTest, FailedOpensLeaveItClosedAndTheFileAlone) {
  test::CapturedLog Log;
  TUdbBookmarkCollection C;
  try {
    C.Open(Dir + "/missing.twk");
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_EQ(std::string(E.what()), "File not found: " + Dir + "/missing.twk");
  }
  EXPECT_FALSE(C.IsOpen());
  EXPECT_TRUE(Log.Contains("Open BC ERROR: File not found"));

  WriteStringToFile(File, std::string(12288, '\x5a'));
  try {
    C.Open(File);
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Error opening Bookmark Collection. Invalid file format.\r\n", 0), 0u);
  }
  EXPECT_EQ(ReadFileToString(File), std::string(12288, '\x5a'));

  Log.Lines.clear();
  C.Close();
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"********* TUdbBookmarkCollection.Close ***********",
                                                 "######### TUdbBookmarkCollection.Close ###########"}));
}

TEST_F(UdbBookmarkCollectionTest, TheSettingsItemIsWrittenOnlyWhenItChanged) {
  int32_t Folder = 0, Empty = 0;
  {
    TUdbBookmarkCollection C;
    C.CreateNew(File);
    C.Open(File);
    Folder = C.FindFolderByPath("\\A", true);
    Empty = C.FindFolderByPath("\\Empty", true);
    AddBookmark(C, "http://example.com/", Folder);
    C.Close();
  }
  const std::string Created = ReadFileToString(File);
  // Reading, and a current folder set to what it already is, leave every byte.
  const std::function<void(TUdbBookmarkCollection&)> Readers[] = {
      [](TUdbBookmarkCollection& C) {
        TItemList L(true);
        C.GetBookmarksDeep(L, 0, true, nullptr);
      },
      [](TUdbBookmarkCollection& C) { C.SetCurrentFolder(C.CurrentFolderId()); },
      [](TUdbBookmarkCollection& C) { (void)C.GetAbsFolderName(C.FindFolderByPath("\\A", false), true); },
  };
  for (const auto& Read : Readers) {
    TUdbBookmarkCollection C;
    C.Open(File);
    Read(C);
    C.Close();
    EXPECT_TRUE(ReadFileToString(File) == Created);
  }
  {
    TUdbBookmarkCollection C;
    C.Open(File);
    C.SetCurrentFolder(Folder);
    C.Close();
  }
  EXPECT_FALSE(ReadFileToString(File) == Created) << "a changed current folder is saved";
  {
    TUdbBookmarkCollection C;
    C.Open(File);
    EXPECT_EQ(C.CurrentFolderId(), Folder);
    EXPECT_FALSE(C.BCSettingsChanged());
    C.SetCurrentFolder(Empty);
    C.Close();
    C.Open(File);
    // Gone behind the collection's back, as another program might do it.
    ASSERT_TRUE(C.DM().tbl_Items.Locate("ID", {Empty}));
    C.DM().tbl_Items.Delete();
    C.Close();
  }
  const std::string Gone = ReadFileToString(File);
  TUdbBookmarkCollection C;
  C.Open(File);
  EXPECT_EQ(C.CurrentFolderId(), kRootId);
  C.Close();
  EXPECT_TRUE(ReadFileToString(File) == Gone) << "a correction made while opening alone is not written";
}

// An item is mostly read just before it is written, so the tree of a document only read is kept
// for the write that follows. It must never stand in for a document that changed meanwhile, and
// what the stored document holds beyond the item's properties must survive the write.
TEST_F(UdbBookmarkCollectionTest, WritesAfterReadsKeepWhatTheDocumentHoldsAndSeeOtherWriters) {
  TUdbBookmarkCollection A, B;
  A.CreateNew(File);
  A.Open(File);
  const int32_t Id = AddBookmark(A, "http://example.com/", 0);
  {
    // A value that a later version of the program may write: this one has no property for it.
    ASSERT_TRUE(A.DM().tbl_Items.Locate("ID", {Id}));
    std::string Doc = A.DM().tbl_Items.ReadBlob("XmlObject");
    const size_t At = Doc.find("<Deleted ");
    ASSERT_NE(At, std::string::npos);
    Doc.insert(At, "<FutureValue TYPE='String'>kept\n    </FutureValue>\n    ");
    A.DM().tbl_Items.Edit();
    A.DM().tbl_Items.WriteBlob("XmlObject", Doc);
    A.DM().tbl_Items.Post();
  }
  B.Open(File);
  std::unique_ptr<TBookmark> Read = A.GetBookmark(Id);
  ASSERT_TRUE(Read);
  EXPECT_EQ(Read->Name(), "http://example.com/");
  // Another connection renames it after A has read it: A reads the new name, not its kept tree.
  std::unique_ptr<TBookmark> Other = B.GetBookmark(Id);
  Other->SetName("renamed elsewhere");
  Other->Save(false, true);
  EXPECT_EQ(A.GetBookmark(Id)->Name(), "renamed elsewhere");
  // A write right after a read keeps the unknown value and writes the new one.
  std::unique_ptr<TBookmark> Again = A.GetBookmark(Id);
  Again->SetDescription("written by A");
  Again->Save(false, true);
  EXPECT_EQ(B.GetBookmark(Id)->Description(), "written by A");
  EXPECT_EQ(B.GetBookmark(Id)->Name(), "renamed elsewhere");
  ASSERT_TRUE(B.DM().tbl_Items.Locate("ID", {Id}));
  EXPECT_NE(B.DM().tbl_Items.ReadBlob("XmlObject").find("<FutureValue TYPE='String'>kept"), std::string::npos);
  // A document written just before is read as its text reads, whatever tree the write built:
  // the blanks at a value's ends do not survive the text.
  Again = A.GetBookmark(Id);
  Again->SetDescription("  padded  ");
  Again->Save(false, true);
  EXPECT_EQ(A.GetBookmark(Id)->Description(), "padded");
  EXPECT_EQ(B.GetBookmark(Id)->Description(), "padded");
  Again = A.GetBookmark(Id);
  Again->SetKeywords("plain");
  Again->Save(false, true);
  EXPECT_EQ(A.GetBookmark(Id)->Keywords(), "plain");
  EXPECT_EQ(A.GetBookmark(Id)->Description(), "padded");
}

TEST_F(UdbBookmarkCollectionTest, OpenRefusesWhatIsNotARegularFile) {
  const std::string Fifo = Dir + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> Cases[] = {
      {Dir, "Not a regular file: " + Dir + " is a directory"},
      {Fifo, "Not a regular file: " + Fifo + " is a FIFO"},
      {"/dev/null", "Not a regular file: /dev/null is a character device"},
      {Dir + "/missing.twk/x", "File not found: " + Dir + "/missing.twk/x"},
  };
  for (const auto& [Path, Message] : Cases) {
    TUdbBookmarkCollection C;
    try {
      C.Open(Path);
      ADD_FAILURE() << Path;
    } catch (const EFOpenError& E) {
      EXPECT_EQ(std::string(E.what()), Message);
    }
    EXPECT_FALSE(C.IsOpen());
  }
}

TEST_F(UdbBookmarkCollectionTest, EngineErrorsWhileListingAreRaised) {
  {
    TUdbBookmarkCollection C;
    C.CreateNew(File);
    C.Open(File);
    auto B = MakeItem<TBookmark>();
    B->SetUrl("http://x/");
    B->SetName("Unreadable");
    C.AppendBookmark(*B, 0);
    AddBookmark(C, "http://y/", 0);
    C.Close();
  }
  test::BreakDocumentChain(File, "Unreadable");
  TUdbBookmarkCollection C;
  C.Open(File);
  TItemList List(true);
  EXPECT_THROW(C.GetBookmarks(List, 0, true, nullptr), EUdbDatabaseError);
  EXPECT_TRUE(C.Storage()->SkippedItems().empty()) << "an engine error is no skipped item";
  TItemList Headers(true);
  C.GetBookmarks(Headers, 0, false, nullptr);
  EXPECT_EQ(Headers.Count(), 2) << "the record itself still reads";
}

// A command over several items is one change: when an item in the middle fails, the items
// before it are not left moved.
TEST_F(UdbBookmarkCollectionTest, AFailurePartWayUndoesTheWholeCommand) {
  std::vector<int32_t> Ids;
  {
    TUdbBookmarkCollection C;
    C.CreateNew(File);
    C.Open(File);
    for (const char* Url : {"http://a/", "http://b/"}) Ids.push_back(AddBookmark(C, Url, 0));
    auto B = MakeItem<TBookmark>();
    B->SetUrl("http://x/");
    B->SetName("Unreadable");
    C.AppendBookmark(*B, 0);
    Ids.push_back(B->ID());
    Ids.push_back(AddBookmark(C, "http://c/", 0));
    C.Close();
  }
  test::BreakDocumentChain(File, "Unreadable");
  {
    TUdbBookmarkCollection C;
    C.Open(File);
    TItemList List(true);
    for (const int32_t Id : Ids) List.Add(C.Storage()->GetItemById(Id, false));
    EXPECT_ANY_THROW(C.DeleteItems(List));
    for (const int32_t Id : Ids) EXPECT_EQ(C.GetParentId(Id), kRootId) << Id;
    // The same collection goes on working: the readable items move together.
    const std::vector<int32_t> Readable = {Ids[0], Ids[1], Ids[3]};
    C.MoveItems(Readable, kTrashId);
    for (const int32_t Id : Readable) EXPECT_EQ(C.GetParentId(Id), kTrashId) << Id;
    C.MoveItems(Readable, kRootId);
    C.Close();
  }
  TUdbBookmarkCollection C;
  C.Open(File);
  for (const int32_t Id : Ids) EXPECT_EQ(C.GetParentId(Id), kRootId) << Id;
}

TEST_F(UdbBookmarkCollectionTest, ContentsAreSharedAndGoWithTheLastSnapshot) {
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  const int32_t Bm = AddBookmark(C, "http://page/", 0);
  auto B = C.GetBookmark(Bm);
  TSnapshotManager& M = *C.SnapMgr();
  auto S = M.NewSnapshot(*B, 0);
  S->SetState(ss_Loaded);
  S->Append();
  for (const char* Url : {"http://page/", "http://page/frame"}) {
    auto U = TURL::Create(Url);
    U->SetContentHash(M.SaveContentStream(B->GUID(), "identical bytes", "CONTENT"));
    M.AddUrl(*S, *U);
  }
  EXPECT_EQ(C.DM().tbl_Contents.RecordCount(), 1u);
  ASSERT_TRUE(C.DM().tbl_Contents.Locate("GUID", {B->GUID()}));
  EXPECT_EQ(C.DM().tbl_Contents.GetInteger("LinkCount"), 2);
  EXPECT_EQ(M.GetLatestSnapshot(B->GUID())->ID(), S->ID());

  C.GetBookmark(Bm)->Delete();
  C.EmptyTrash();
  for (int I = 0; I < 10 && M.NeedCleanUp(); ++I) M.CleanUp_Snapshots();
  EXPECT_EQ(C.DM().tbl_Snapshots.RecordCount(), 0u) << "snapshot and URL items gone";
  EXPECT_EQ(C.DM().tbl_Contents.RecordCount(), 0u) << "content rows gone";
}

TEST_F(UdbBookmarkCollectionTest, RepairSetsTheKindOfUrlRows) {
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  TUdbTable& T = C.DM().tbl_Snapshots;
  auto U = TURL::Create("http://x/");
  U->SetOwner(C.SnapMgr()->Storage());
  U->Append();
  ASSERT_TRUE(T.Locate("ID", {U->ID()}));
  T.Edit();
  T.SetInteger("ItemKind", 77);
  T.Post();
  const TUdbBookmarkCollection::TRepairResult First = C.Repair();
  EXPECT_EQ(First.UrlKindsSet, 1);
  EXPECT_EQ(First.RowsWithoutDocument, 0);
  ASSERT_TRUE(T.Locate("ID", {U->ID()}));
  EXPECT_EQ(T.GetInteger("ItemKind"), 4000);
  EXPECT_EQ(C.Repair().UrlKindsSet, 0) << "nothing left to fix";
}

TEST(MemoryBookmarkCollection, StartsEmptyOnEveryOpen) {
  TMemoryBookmarkCollection C;
  int Closes = 0;
  TEventLink Link;
  Link.SetOnCommonEvent([&](TEventSender, const TEventData& D) { Closes += D.EventType == ice_BeforeCloseCollection; });
  Link.SetActive(true);
  Link.SetEventManager(&C);
  C.Open();
  auto B = MakeItem<TBookmark>();
  B->SetUrl("http://m/");
  C.AppendBookmark(*B, 0);
  EXPECT_EQ(C.ChildCount(0), 1);
  C.Open();
  EXPECT_EQ(C.ChildCount(0), 0) << "a second open starts empty";
  TItemList Top(true);
  C.Storage()->GetFixedChildren(Top, -1, nullptr);
  ASSERT_EQ(Top.Count(), 2);
  EXPECT_EQ(Top.Items(0)->Name(), "Bookmarks");
  EXPECT_EQ(Top.Items(1)->Name(), "Trash");
  Closes = 0;
  C.Close();
  C.Close();
  EXPECT_EQ(Closes, 1);
}

}  // namespace
}  // namespace twk
