/*
 * Tests the bookmark collection, its folders and its snapshot manager over in-memory tables. The
 * fixture builds folders, bookmarks and snapshots through the collection's own calls, and the
 * tests compare the resulting IDs, row counts and messages. Several tests write straight into the
 * driver rows to make states the calls would not produce, such as two addresses with one hash, a
 * folder cycle or a damaged document. Bookmarks lead to their snapshots by GUID and snapshots lead
 * to stored contents by hash, so deleting runs through the Trash, then erasing, then the snapshot
 * clean-up.
 */
#include <gtest/gtest.h>

#include <functional>

#include "MemoryDriver.h"
#include "TestSupport.h"
#include "collection/BookmarkCollections.h"
#include "collection/SpecialFolders.h"
#include "platform/Crc32.h"
#include "platform/Guids.h"

namespace twk {
namespace {

// A bookmark collection over in-memory tables with the special folders, and a snapshot manager
// over Snapshots and Contents.
class TTestBookmarkCollection : public TBookmarkCollection {
public:
  TTestBookmarkCollection()
      : Bookmarks(BookmarksTableSchema()), Snapshots(SnapshotsTableSchema()), Contents(ContentsTableSchema()),
        Items(&Bookmarks), SnapshotItems(&Snapshots) {
    // The special folders are added to the item store before the collection takes it as its
    // storage, so the collection starts out with the Trash and the virtual folders in place.
    AddSpecialFolders(Items);
    SetStorage(&Items);
    SnapMgr.SetStorage(&SnapshotItems);
    SnapMgr.SetContentsDriver(&Contents);
    SetSnapMgr(&SnapMgr);
  }
  // The members are destroyed after this body and before the base class destructor runs. Clearing
  // the storage here keeps the base from holding a pointer to Items when Items is already gone.
  ~TTestBookmarkCollection() override {
    SetStorage(nullptr);
    SnapMgr.SetStorage(nullptr);
  }
  bool IsOpen() const override { return Storage() != nullptr; }

  // Declaration order matters: Items and SnapshotItems take the addresses of the drivers, so the
  // drivers are built first and destroyed last. SnapMgr follows because it points at SnapshotItems
  // and Contents.
  test::TMemoryDriver Bookmarks, Snapshots, Contents;
  test::TMemoryCollection Items, SnapshotItems;
  TSnapshotManager SnapMgr;
};

class BookmarkCollectionTest : public ::testing::Test {
protected:
  // Makes the folders of Path that do not exist yet and returns the ID of the last one. An empty
  // Path gives -1 even though creating is allowed.
  int32_t Folder(const std::string& Path) { return C.FindFolderByPath(Path, true); }
  // The address, name and state are set before AppendBookmark, so the stored row carries them from
  // the start. The ID is read only after the append.
  int32_t Bookmark(const std::string& Url, int32_t FolderId, TBookmarkState State = bs_NotLoaded) {
    auto B = MakeItem<TBookmark>();
    B->SetUrl(Url);
    B->SetName(Url);
    B->WebInfo().SetState(State);
    C.AppendBookmark(*B, FolderId);
    return B->ID();
  }
  // Keeps the order of the list, so a comparison with the result checks the order of a listing as
  // well as its members.
  std::vector<int32_t> Ids(TItemList& List) {
    std::vector<int32_t> R;
    for (int I = 0; I < List.Count(); ++I) R.push_back(List.Items(I)->ID());
    return R;
  }
  // A snapshot of the bookmark with one URL item holding Bytes as content.
  int32_t Snapshot(int32_t BookmarkId, const std::string& Bytes, TSnapshotState State = ss_Loaded) {
    // The snapshot is appended before AddUrl ties the URL item to it. The content is stored under
    // the bookmark's GUID, and the URL item keeps the hash that SaveContentStream returns, which
    // is its link to the content row. Two calls with equal Bytes for one bookmark therefore share
    // a row.
    auto B = C.GetBookmark(BookmarkId);
    auto S = C.SnapMgr.NewSnapshot(*B, 0);
    S->SetState(State);
    S->Append();
    auto U = TURL::Create(B->Url());
    U->SetContentHash(C.SnapMgr.SaveContentStream(B->GUID(), Bytes, "CONTENT"));
    C.SnapMgr.AddUrl(*S, *U);
    return S->ID();
  }
  void CleanUpAll() {
    // One call of CleanUp_Snapshots need not finish the work, so it is repeated while something is
    // left. The limit of 100 turns a clean-up that never ends into a failed expectation instead of
    // a hanging test.
    for (int I = 0; I < 100 && C.SnapMgr.NeedCleanUp(); ++I) C.SnapMgr.CleanUp_Snapshots();
  }

  // Declared before C, so the key exists before the collection is built and until after it is
  // destroyed.
  test::TempSecretKey Key;
  TTestBookmarkCollection C;
};

TEST_F(BookmarkCollectionTest, FoldersByPathAndDefaultNames) {
  // Both levels are made by this one call; the lookups after it pass false and so can only find
  // what is there.
  const int32_t B = Folder("\\A\\B");
  EXPECT_EQ(C.FindFolderByPath("\\A\\B", false), B);
  EXPECT_EQ(C.GetAbsFolderName(B, false), "\\A\\B\\");
  C.SetCurrentFolder(C.FindFolderByPath("\\A", false));
  EXPECT_EQ(C.FindFolderByPath("B", false), B) << "relative to the current folder";
  EXPECT_EQ(C.FindFolderByPath("\\a\\B", false), -1) << "names match with case";
  EXPECT_EQ(C.FindFolderByPath("", true), -1);

  C.SetCurrentFolder(0);
  // An empty name asks for the default one. Each call leaves its folder behind, so the next call
  // has to move on to the next number, and the first number used is 2.
  EXPECT_EQ(C.GetFolder(C.CreateFolder(""))->Name(), "New Folder");
  EXPECT_EQ(C.GetFolder(C.CreateFolder(""))->Name(), "New Folder (2)");
  EXPECT_EQ(C.GetFolder(C.CreateFolder(""))->Name(), "New Folder (3)");
  EXPECT_TRUE(C.HasSubfolders(0));
  EXPECT_FALSE(C.HasSubfolders(B));
  EXPECT_TRUE(C.IsSubfolderOf(B, 0));

  // A current folder that no longer exists makes relative paths unresolvable.
  C.SetCurrentFolder(B);
  C.Storage()->DeleteItem(B, true);
  EXPECT_EQ(C.FindFolderByPath("X", true), -1);
}

TEST_F(BookmarkCollectionTest, LongFolderNamesAndHashCollisionsAreComparedInFull) {
  // The name has 58 bytes, so a 24-byte column can hold only its beginning. Finding the folder
  // again needs the whole name from the stored document.
  const std::string Long = "A folder name much longer than the twenty-four byte column";
  const int32_t Id = Folder("\\" + Long);
  EXPECT_EQ(C.FindFolderByPath("\\" + Long, false), Id);
  EXPECT_EQ(C.GetFolder(Id)->Name(), Long) << "listed with the full name from the document";

  const int32_t A = Bookmark("http://a.example/", 0);
  const int32_t B = Bookmark("http://b.example/", 0);
  // The row of A now carries the hash of B's address, so a search by hash meets both rows. Only a
  // comparison of the addresses themselves can pass over A and return B. The searched text also
  // lacks the final slash, which shows that addresses are normalized before they are compared.
  C.Bookmarks.Rows()[A]["UrlHash"] = UrlHashOf("http://b.example/");  // two URLs, one hash
  EXPECT_EQ(C.FindBookmarkByUrl("http://b.example", -1), B);
  EXPECT_EQ(C.FindBookmarkByUrl("http://b.example", 0), B);
  EXPECT_EQ(C.FindBookmarkByUrl("http://c.example/", -1), -1);
}

TEST_F(BookmarkCollectionTest, AppendingChecksTheFolderAndGivesCopiesTheirOwnGuid) {
  auto B = MakeItem<TBookmark>();
  // Neither the Trash nor a virtual folder takes a new bookmark directly. FAIL leaves the test at
  // once, so an append that does not throw cannot pass for a refused one.
  for (int32_t Bad : {kTrashId, kChangedId}) {
    try {
      C.AppendBookmark(*B, Bad);
      FAIL();
    } catch (const EBookmarkCollectionException& E) {
      EXPECT_EQ(std::string(E.what()), "AppendBookmark Error: Invalid Folder ID: " + std::to_string(Bad));
    }
  }
  EXPECT_THROW(C.AppendBookmark(*B, 999), EBookmarkCollectionException);
  // Unlike an unknown ID such as 999, -1 is accepted as no particular folder. With no current
  // folder set, the bookmark lands in the root.
  C.AppendBookmark(*B, -1);
  EXPECT_EQ(B->ParentId(), 0);

  auto Copy = MakeItem<TBookmark>();
  // Snapshots are looked up by the GUID of their bookmark, so the append has to replace a GUID
  // that is already taken.
  Copy->SetGUID(B->GUID());
  C.AppendBookmark(*Copy, 0);
  EXPECT_NE(Copy->GUID(), B->GUID()) << "a second bookmark with the same GUID would share its snapshots";
  EXPECT_TRUE(IsGuidString(Copy->GUID()));
}

TEST_F(BookmarkCollectionTest, VirtualFoldersAndQueues) {
  const int32_t A = Folder("\\A");
  const int32_t Changed1 = Bookmark("http://1/", 0, bs_Changed);
  const int32_t Changed2 = Bookmark("http://2/", A, bs_Changed);
  const int32_t Gone = Bookmark("http://3/", A, bs_Changed);
  Bookmark("http://4/", A, bs_NotChanged);
  // Delete moves the bookmark to the Trash but leaves its state alone. Gone is thus still marked
  // as changed, and the listing and the count below have to leave it out for being deleted.
  C.GetBookmark(Gone)->Delete();

  TItemList List(true);
  // The virtual folder holds no rows of its own: it gathers bookmarks by state from wherever they
  // are, here one from the root and one from A.
  C.GetBookmarks(List, kChangedId, false, nullptr);
  EXPECT_EQ(Ids(List), (std::vector<int32_t>{Changed1, Changed2}));
  // A was given three bookmarks so far: Changed2 counts, Gone is in the Trash and the last is not
  // changed, which leaves 1.
  EXPECT_EQ(C.GetChangedChildsCount(A), 1);

  const int32_t Queued = Bookmark("http://q/", A, bs_Queued);
  const int32_t QueuedGone = Bookmark("http://qq/", 0, bs_Queued);
  C.GetBookmark(QueuedGone)->Delete();
  EXPECT_EQ(C.FindQueued(-1), Queued);
  EXPECT_EQ(C.FindQueued(7), -1);

  TItemList Deep(true);
  // The four are Changed1 in the root, and Changed2, the unchanged one and Queued in A. Gone and
  // QueuedGone were deleted.
  C.GetBookmarksDeep(Deep, 0, false, nullptr);
  EXPECT_EQ(Deep.Count(), 4) << "the root's and A's, not the Trash's";
}

TEST_F(BookmarkCollectionTest, DeleteItemsUsesTheTrashThenErases) {
  const int32_t Stay = Bookmark("http://stay/", 0);
  const int32_t Old = Bookmark("http://old/", 0);
  // Old is already in the Trash when DeleteItems runs, while Stay is not. One call therefore has
  // to erase the first and only move the second.
  C.GetBookmark(Old)->Delete();
  std::vector<std::string> Progress;
  // Link is declared after Progress, whose address its handler captures, so Link is destroyed
  // first. The link is made active and attached to the collection before DeleteItems, as the first
  // progress text comes from within that call.
  TEventLink Link;
  Link.SetOnCommonEvent([&](TEventSender, const TEventData& D) {
    if (D.EventType == ice_Progress) Progress.push_back(D.Text);
  });
  Link.SetActive(true);
  Link.SetEventManager(&C);
  TItemList List(true);
  List.Add(C.GetBookmark(Old));
  List.Add(C.GetBookmark(Stay));
  C.DeleteItems(List);
  EXPECT_FALSE(C.Storage()->ItemExists(Old));
  EXPECT_EQ(C.GetParentId(Stay), kTrashId);
  EXPECT_EQ(Progress, (std::vector<std::string>{"Deleting items (1 of 2)", "Deleting items (2 of 2)",
                                                "2 Items deleted"}));
}

TEST_F(BookmarkCollectionTest, ErasingABookmarkRemovesItsSnapshotsUrlsAndContents) {
  const int32_t B = Bookmark("http://page/", Folder("\\F"));
  Snapshot(B, "same bytes");
  Snapshot(B, "same bytes");
  const std::string Guid = C.GetBookmark(B)->GUID();
  C.SnapMgr.SaveBookmarkLog(Guid, "run log");
  // The two rows are the shared content and the bookmark's log. The content row was made first, so
  // it is the one that begin() reaches, and its link count of 2 stands for the two snapshots.
  ASSERT_EQ(C.Contents.Rows().size(), 2u) << "equal bytes of one bookmark are one row";
  EXPECT_EQ(std::get<int32_t>(C.Contents.Rows().begin()->second["LinkCount"]), 2);

  // The order is needed: Delete only moves the bookmark to the Trash, EmptyTrash erases it, and
  // the clean-up then takes out the snapshots and releases their contents. Without the last step
  // rows could still be waiting for removal.
  C.GetBookmark(B)->Delete();
  C.EmptyTrash();
  CleanUpAll();
  EXPECT_FALSE(C.Storage()->ItemExists(B));
  EXPECT_TRUE(C.Snapshots.Rows().empty()) << "snapshots and URL items are gone";
  EXPECT_TRUE(C.Contents.Rows().empty()) << "contents and the log are gone";
}

TEST_F(BookmarkCollectionTest, ContentStoreCountsLinksAndNeverMergesDifferentBytes) {
  TSnapshotManager& M = C.SnapMgr;
  const std::string G1 = "{00000000-0000-4000-8000-000000000001}", G2 = "{00000000-0000-4000-8000-000000000002}";
  // Hash 0 comes back unchanged. It marks a missing text, as the filter that asks for items with
  // text does by requiring TextHash <> '0'.
  EXPECT_EQ(M.SaveContentText(G1, 0, "TEXT", "x"), 0);
  // The hash is passed in, so a collision can be forced. The first two calls store equal bytes and
  // share number 5 with two links; the third has other bytes for 5 and moves on to the next free
  // number, 6. Callers must keep the returned number, not the one they passed.
  EXPECT_EQ(M.SaveContent(G1, 5, "CONTENT", "first"), 5);
  EXPECT_EQ(M.SaveContent(G1, 5, "CONTENT", "first"), 5);
  EXPECT_EQ(M.SaveContent(G1, 5, "CONTENT", "other bytes, same hash"), 6);
  EXPECT_EQ(M.SaveContent(G2, 5, "CONTENT", "first"), 5) << "the GUID is part of the key";
  EXPECT_EQ(M.ReadContentText(G1, 6), "other bytes, same hash");
  // Each delete gives back one link. Number 5 has two, so it is still readable after the first
  // delete, gone after the second, and the third finds nothing and returns false.
  EXPECT_TRUE(M.DeleteContent(G1, 5));
  EXPECT_EQ(M.ReadContentText(G1, 5), "first");
  EXPECT_TRUE(M.DeleteContent(G1, 5));
  EXPECT_FALSE(M.IsContentExists(G1, 5));
  EXPECT_FALSE(M.DeleteContent(G1, 5));
  EXPECT_EQ(M.SaveContent(G1, 110, "CONTENT", "a"), 110);
  // Number 110 is held by other bytes, so the search for a free one starts at 111 and has to step
  // over both reserved numbers.
  EXPECT_EQ(M.SaveContent(G1, 110, "CONTENT", "b"), 113) << "111 is the log's, 112 the volatile lines'";

  M.SaveBookmarkLog(G1, "one");
  // Saving a log replaces the one before. It does not add a link either, since a single
  // DeleteBookmarkLog removes it after two saves.
  M.SaveBookmarkLog(G1, "two");
  EXPECT_EQ(M.ReadBookmarkLog(G1), "two");
  EXPECT_TRUE(M.IsContentExists(G1, 111));
  M.DeleteBookmarkLog(G1);
  EXPECT_FALSE(M.IsContentExists(G1, 111));
}

TEST_F(BookmarkCollectionTest, LatestSnapshotsAndTrimming) {
  const int32_t B = Bookmark("http://page/", 0);
  const std::string Guid = C.GetBookmark(B)->GUID();
  const int32_t Keep = Snapshot(B, "1");
  C.SnapMgr.GetSnapshot(Keep)->SetPermanent(true);
  {
    auto S = C.SnapMgr.GetSnapshot(Keep);
    S->SetPermanent(true);
    S->Save(false, true);
  }
  const int32_t S2 = Snapshot(B, "2");
  const int32_t S3 = Snapshot(B, "3");
  // The newest snapshot is one that failed, so picking the latest by age alone would return it
  // instead of S3.
  const int32_t Failed = Snapshot(B, "4", ss_Error);
  EXPECT_EQ(C.SnapMgr.GetLatestSnapshot(Guid)->ID(), S3) << "newest loaded one";
  EXPECT_TRUE(C.SnapMgr.HasSnapshots(Guid));
  // The bookmark's own pointer is taken while it names a loaded snapshot of the bookmark.
  std::unique_ptr<TBookmark> Pointing = C.GetBookmark(B);
  // The pointer is set only on this object and not saved. GetLatestSnapshotOf goes by the bookmark
  // it is handed and falls back to the newest loaded snapshot when the pointer does not fit.
  Pointing->WebInfo().SetSnapshot_id(S3);
  EXPECT_EQ(C.SnapMgr.GetLatestSnapshotOf(*Pointing)->ID(), S3);
  Pointing->WebInfo().SetSnapshot_id(Failed);
  EXPECT_EQ(C.SnapMgr.GetLatestSnapshotOf(*Pointing)->ID(), S3) << "not a loaded one";
  const int32_t Other = Bookmark("http://other/", 0);
  Pointing->WebInfo().SetSnapshot_id(Snapshot(Other, "x"));
  EXPECT_EQ(C.SnapMgr.GetLatestSnapshotOf(*Pointing)->ID(), S3) << "another bookmark's";
  Pointing->WebInfo().SetSnapshot_id(S3);

  // With a limit of 1, Failed is the newest and takes the single place, although it is not a
  // loaded one. S3 and S2 are removed, and Keep stays outside the count. The listing below is
  // newest first.
  C.SnapMgr.TrimSnapshots(Guid, 1);
  TItemList Left(true);
  C.SnapMgr.GetSnapshots(Guid, Left, false, 0);
  EXPECT_EQ(Ids(Left), (std::vector<int32_t>{Failed, Keep})) << "the permanent one stays and does not count";
  (void)S2;
  // Keep is now the only loaded snapshot left, so it becomes the latest in spite of its age.
  EXPECT_EQ(C.SnapMgr.GetLatestSnapshot(Guid)->ID(), Keep);
  EXPECT_EQ(C.SnapMgr.GetLatestSnapshotOf(*Pointing)->ID(), Keep) << "the one it names was trimmed";

  auto Main = C.SnapMgr.GetMainUrl(*C.SnapMgr.GetSnapshot(Keep));
  ASSERT_TRUE(Main);
  EXPECT_EQ(Main->URI(), "http://page/");
  EXPECT_TRUE(C.SnapMgr.UrlExists(Keep, "http://page"));
  EXPECT_FALSE(C.SnapMgr.UrlExists(Keep, "http://elsewhere/"));

  // Two addresses of one hash in one snapshot: each finds its own row, whichever of the two the
  // index meets first.
  const std::string Twins[] = {"http://h/p29685295", "http://h/p32060020"};
  // The lookups below prove something only while the two addresses share a hash. If normalizing
  // changed so that they no longer did, the test stops here instead of passing without a
  // collision.
  ASSERT_EQ(Crc32(NormalizeUrl(Twins[0])), Crc32(NormalizeUrl(Twins[1])));
  {
    auto S = C.SnapMgr.GetSnapshot(Keep);
    for (const std::string& Url : Twins) C.SnapMgr.AddUrl(*S, *TURL::Create(Url));
  }
  for (const std::string& Url : Twins) {
    std::unique_ptr<TURL> Found = C.SnapMgr.FindUrl(Keep, Url);
    ASSERT_TRUE(Found) << Url;
    EXPECT_EQ(Found->URI(), Url);
    EXPECT_TRUE(C.SnapMgr.UrlExists(Keep, Url));
  }
}

TEST_F(BookmarkCollectionTest, CleanUpReportsASnapshotItCannotRemoveOnce) {
  test::CapturedLog Log;
  const int32_t B = Bookmark("http://page/", 0);
  const int32_t S = Snapshot(B, "bytes");
  C.SnapMgr.GetSnapshot(S)->Erase();
  // Without a contents driver the first clean-up fails on the erased snapshot and leaves it
  // waiting. The second run has nothing but that snapshot, so it has to give up on it for
  // NeedCleanUp to become false.
  C.SnapMgr.SetContentsDriver(nullptr);  // its contents cannot be released now
  C.SnapMgr.CleanUp_Snapshots();
  EXPECT_TRUE(C.SnapMgr.NeedCleanUp());
  C.SnapMgr.CleanUp_Snapshots();
  EXPECT_FALSE(C.SnapMgr.NeedCleanUp()) << "the failed one is not retried for ever";
  int Reports = 0;
  // Each comparison adds 0 or 1, so Reports is the number of matching log lines. Two runs over the
  // same snapshot must yield one line.
  for (const auto& L : Log.Lines) Reports += L.find("cannot be removed") != std::string::npos;
  EXPECT_EQ(Reports, 1);
}

TEST_F(BookmarkCollectionTest, RecursiveListingVisitsEachItemOnceDepthFirst) {
  // C is made before D, so AC has been stored before ABD. The expected listing still puts ABD and
  // its leaf ahead of AC, which a listing in order of creation would not do.
  const int32_t A = Folder("\\A"), AB = Folder("\\A\\B"), AC = Folder("\\A\\C"), ABD = Folder("\\A\\B\\D");
  const int32_t Leaf = Bookmark("http://leaf/", ABD);
  auto Filter = MakeItem<TItemFilter>();
  Filter->SetRecursive(true);
  TItemList List(true);
  C.Storage()->GetItemList(List, A, Filter.get(), false);
  EXPECT_EQ(Ids(List), (std::vector<int32_t>{AB, ABD, Leaf, AC}));

  // A now lies below its own descendant ABD. Starting from A the walk meets AB, ABD, Leaf, AC and
  // A itself, each once, which makes 5; A is not entered a second time.
  C.Bookmarks.Rows()[A]["ParentId"] = ABD;  // damaged: a cycle through A
  TItemList Cyclic(true);
  C.Storage()->GetItemList(Cyclic, A, Filter.get(), false);
  EXPECT_EQ(Cyclic.Count(), 5) << "the walk ends instead of going round";
}

TEST_F(BookmarkCollectionTest, FoldersNestAtMost256LevelsCheckedBeforeAnyIsMade) {
  // Repeats one name level by level, so PathOf(3, "D") is \D\D\D. Dropping the first character
  // with substr(1) makes the path relative to the current folder.
  const auto PathOf = [](int Levels, const char* Name) {
    std::string Path;
    for (int I = 0; I < Levels; ++I) Path += std::string("\\") + Name;
    return Path;
  };
  const int32_t Deepest = Folder(PathOf(256, "D"));
  EXPECT_EQ(C.FolderDepth(Deepest), 256);
  EXPECT_EQ(C.FolderDepth(0), 0);
  EXPECT_EQ(C.FolderDepth(C.FindFolderByPath("\\D", false)), 1);
  EXPECT_EQ(C.FindFolderByPath(PathOf(256, "D"), true), Deepest) << "an existing path is found at the limit";
  // Taken after the deepest chain exists; the refused paths below must leave this number as it is.
  const size_t Rows = C.Bookmarks.Rows().size();

  // Each path would end below level 256: 256 + 1, 300 from the root, 100 existing + 157 new, 256 +
  // 1 relative, and 250 + 7 relative. The third is the telling one: 156 folders would fit before
  // the limit is met, so the depth has to be worked out before the first is made.
  struct Case {
    int32_t Current;
    std::string Path;
  } Cases[] = {
      {0, PathOf(256, "D") + "\\Below"},
      {0, PathOf(300, "E")},
      {0, PathOf(100, "D") + PathOf(157, "F")},
      {Deepest, "Relative"},
      {C.FindFolderByPath(PathOf(250, "D"), false), PathOf(7, "G").substr(1)},
  };
  for (const Case& K : Cases) {
    C.SetCurrentFolder(K.Current);
    EXPECT_THROW(C.FindFolderByPath(K.Path, true), EBookmarkCollectionException) << K.Path.size();
    EXPECT_EQ(C.Bookmarks.Rows().size(), Rows) << "nothing made for a path of " << K.Path.size() << " bytes";
  }
  // From level 250 a relative path of 6 levels ends at 256 exactly and is accepted.
  C.SetCurrentFolder(C.FindFolderByPath(PathOf(250, "D"), false));
  EXPECT_EQ(C.FolderDepth(C.FindFolderByPath(PathOf(6, "G").substr(1), true)), 256) << "up to the limit from the current folder";

  // A folder moved below another brings its own levels along.
  C.SetCurrentFolder(0);
  const int32_t Inner = Folder("\\M\\N");
  const int32_t Outer = C.FindFolderByPath("\\M", false);
  // M brings N along, so two levels are moved. Below level 255 M would be at 256 and N at 257,
  // which is refused, and M keeps its parent. Below level 254 they come to 255 and 256.
  EXPECT_THROW(C.MoveItems({Outer}, C.FindFolderByPath(PathOf(255, "D"), false)), EBookmarkCollectionException);
  EXPECT_EQ(C.GetParentId(Outer), kRootId);
  C.MoveItems({Outer}, C.FindFolderByPath(PathOf(254, "D"), false));
  EXPECT_EQ(C.FolderDepth(Inner), 256);
}

TEST_F(BookmarkCollectionTest, CopiesAreNewItemsAndFoldersComeWithEverythingBelowThem) {
  const int32_t A = Folder("\\A"), A1 = Folder("\\A\\A1"), Target = Folder("\\T");
  const int32_t Top = Bookmark("https://example.org/top", A, bs_Changed);
  const int32_t Deep = Bookmark("https://example.org/deep", A1);
  const size_t Rows = C.Bookmarks.Rows().size();

  // Deep is named by itself and also lies below A, so it is copied twice. The result holds one ID
  // for each named item, in the order given: the copy of A first, then the single copy of Deep.
  // What came along inside A is not listed.
  const std::vector<int32_t> Copies = C.CopyItems({A, Deep}, Target);
  ASSERT_EQ(Copies.size(), 2u);
  EXPECT_EQ(C.Bookmarks.Rows().size(), Rows + 5) << "A, A1, both bookmarks below them, and Deep again";
  EXPECT_EQ(C.GetAbsFolderName(C.FindFolderByPath("\\T\\A\\A1", false), false), "\\T\\A\\A1\\");
  TItemList Copied(true);
  C.GetBookmarksDeep(Copied, Copies[0], true, nullptr);
  ASSERT_EQ(Copied.Count(), 2);
  auto Original = C.GetBookmark(Top);
  for (int I = 0; I < Copied.Count(); ++I) {
    auto* B = ItemAs<TBookmark>(Copied.Items(I));
    ASSERT_TRUE(B);
    EXPECT_NE(B->GUID(), Original->GUID());
    // Top was marked as changed, so its copy shows that the state is reset and not carried over.
    EXPECT_EQ(B->WebInfo().State(), bs_NotLoaded) << "a copy is not explored yet";
    EXPECT_FALSE(B->Deleted());
  }
  auto DeepCopy = C.GetBookmark(Copies[1]);
  EXPECT_EQ(DeepCopy->Url(), "https://example.org/deep");
  EXPECT_EQ(DeepCopy->ParentId(), Target);
  EXPECT_EQ(C.GetBookmark(Top)->WebInfo().State(), bs_Changed) << "the original is untouched";

  // A folder never goes into itself or below itself, and nothing is copied into the Trash.
  const size_t After = C.Bookmarks.Rows().size();
  // Copying A into A or A1 would add to the very folder being copied. All three calls throw before
  // a row is written, which the unchanged row count shows.
  EXPECT_THROW(C.CopyItems({A}, A), EBookmarkCollectionException);
  EXPECT_THROW(C.CopyItems({A}, A1), EBookmarkCollectionException);
  EXPECT_THROW(C.CopyItems({Deep}, kTrashId), EBookmarkCollectionException);
  EXPECT_EQ(C.Bookmarks.Rows().size(), After);
}

TEST_F(BookmarkCollectionTest, RecursiveFolderWalksKeepTheirOrderAndEndOnCycles) {
  const int32_t A = Folder("\\A"), B = Folder("\\B"), A1 = Folder("\\A\\A1"), A2 = Folder("\\A\\A2"),
                A11 = Folder("\\A\\A1\\A11"), B1 = Folder("\\B\\B1");
  TItemList All(true);
  C.GetFolders(All, 0, false, true);
  // The root's list A, B comes first, then A1, A2 below A, then A11 below A1, and B1 last. The
  // recursive item listing differs: depth first, it would place A1 directly after A.
  EXPECT_EQ(Ids(All), (std::vector<int32_t>{A, B, A1, A2, A11, B1})) << "each level's list, then below its first";
  EXPECT_TRUE(C.IsSubfolderOf(A11, A));
  EXPECT_TRUE(C.IsSubfolderOf(A11, 0));
  EXPECT_FALSE(C.IsSubfolderOf(A, A11));
  // Ancestors run from the nearest parent up to the root and leave out the folder itself.
  EXPECT_EQ(C.GetAncestors(A11), (std::vector<int32_t>{A1, A, 0}));
  EXPECT_EQ(C.GetAbsFolderName(A11, false), "\\A\\A1\\A11\\");
  // Writing the row directly goes round the checks of MoveItems. The parents now run A11, A1, A
  // and back to A11, so a walk up from any of them never reaches the root.
  C.Bookmarks.Rows()[A]["ParentId"] = A11;  // damaged: A below its own grandchild
  // The last entry has to stay last: the loop expects it alone to succeed, because \B\B1 hangs
  // from the root outside the cycle. The others must throw rather than return a partial result.
  const std::function<void()> Walks[] = {
      [&] {
        TItemList L(true);
        C.GetFolders(L, A, false, true);
      },
      [&] {
        TItemList L(true);
        C.GetBookmarksDeep(L, A1, false, nullptr);
      },
      [&] { C.IsSubfolderOf(A11, 0); },
      [&] { C.FolderDepth(A1); },
      [&] { C.GetAbsFolderName(A11, true); },
      [&] { C.FindFolderByPath("\\B\\B1\\New", true); },
  };
  for (size_t I = 0; I < std::size(Walks); ++I) {
    if (I + 1 == std::size(Walks)) {
      EXPECT_NO_THROW(Walks[I]()) << "a walk that does not meet the cycle is not affected";
      continue;
    }
    EXPECT_THROW(Walks[I](), EItemCollectionException) << "walk " << I;
  }
}

TEST_F(BookmarkCollectionTest, ListingsLeaveOutUnreadableItemsAndSayWhich) {
  test::CapturedLog Log;
  const int32_t Good = Bookmark("http://good/", 0);
  const int32_t Broken = Bookmark("http://broken/", 0);
  const int32_t Empty = Bookmark("http://empty/", 0);
  const int32_t Foreign = Bookmark("http://foreign/", 0);
  std::string& Xml = std::get<std::string>(C.Bookmarks.Rows()[Broken]["XmlObject"]);
  // Takes the quotes from one attribute; 19 is the length of the text being replaced. If the
  // document no longer held that text, replace would throw and the test would fail here.
  Xml.replace(Xml.find("<Url TYPE='String'>"), 19, "<Url TYPE=String>");
  C.Bookmarks.Rows()[Empty]["XmlObject"] = std::string("<XMLCONTAINER VERSION='1.0'/>");
  C.Bookmarks.Rows()[Foreign]["ItemClass"] = std::string("TNoSuchClass");

  TItemList List(true);
  C.GetBookmarks(List, 0, true, nullptr);
  EXPECT_EQ(Ids(List), (std::vector<int32_t>{Good}));
  const std::vector<TSkippedItem>& Skipped = C.Storage()->SkippedItems();
  ASSERT_EQ(Skipped.size(), 3u);
  const std::pair<int32_t, const char*> Expected[] = {
      {Broken, "its stored document is damaged: missing value delimiter when parsing attributes"},
      {Empty, "its stored document holds no item"},
      {Foreign, "its stored class is unknown: "},
  };
  // The entries come in the order of the rows. Searching with rfind from position 0 compares only
  // the beginning, so a reason may go on with further detail.
  for (size_t I = 0; I < Skipped.size(); ++I) {
    EXPECT_EQ(Skipped[I].Id, Expected[I].first);
    EXPECT_EQ(Skipped[I].Reason.rfind(Expected[I].second, 0), 0u) << Skipped[I].Reason;
  }
  TItemList Again(true);
  C.GetBookmarks(Again, 0, true, nullptr);
  EXPECT_EQ(C.Storage()->SkippedItems().size(), 3u) << "each item is named once";
  // Cleared so that the searches below start from an empty list and their own entry can be told
  // apart. The two searches together add one.
  C.Storage()->ClearSkippedItems();

  EXPECT_TRUE(C.FindBookmarksByUrl("http://broken/").empty());
  EXPECT_EQ(C.FindBookmarkByUrl("http://broken/", 0), -1);
  ASSERT_EQ(C.Storage()->SkippedItems().size(), 1u) << "searches name what they could not compare";
  EXPECT_EQ(C.Storage()->SkippedItems()[0].Id, Broken);
  C.Storage()->ClearSkippedItems();

  TItemList Headers(true);
  // Passing false leaves the documents unread, so the damaged and the empty one go unnoticed: 4
  // bookmarks less the one of unknown class are 3.
  C.GetBookmarks(Headers, 0, false, nullptr);
  EXPECT_EQ(Headers.Count(), 3) << "without documents only the unknown class is left out";
  std::string Problem;
  // ReadItemById hands the reason back in Problem along with the partly read item. GetItemById
  // returns an item as well, but puts the reason into the log.
  std::unique_ptr<TItem> Partial = C.Storage()->ReadItemById(Broken, true, Problem);
  EXPECT_EQ(Problem.rfind("its stored document is damaged", 0), 0u);
  EXPECT_EQ(Partial->ID(), Broken) << "what could be read is there";
  EXPECT_TRUE(C.Storage()->GetItemById(Broken, true)) << "single reads stay lenient";
  EXPECT_TRUE(Log.Contains("GetItemById(" + std::to_string(Broken) + "): its stored document is damaged"));
}

TEST_F(BookmarkCollectionTest, SpecialFoldersAreFixedInMemory) {
  TItemList Top(true);
  // The parent -1 asks for the top level. The special folders come from memory, so they can be
  // listed while the bookmark table has no rows.
  C.Storage()->GetFixedChildren(Top, -1, nullptr);
  std::vector<std::string> Names;
  for (int I = 0; I < Top.Count(); ++I) Names.push_back(Top.Items(I)->Name());
  EXPECT_EQ(Names, (std::vector<std::string>{"Bookmarks", "Auto-Select", "Exploring Now", "Trash"}));
  EXPECT_EQ(C.Storage()->FixedChildCount(kAutoSelectId), 6);
  EXPECT_EQ(C.Storage()->FixedChildCount(kExploringNowId), 1);
  EXPECT_TRUE(C.Bookmarks.Rows().empty()) << "none of them is stored";
  auto Dead = C.GetFolder(kDeadLinksId);
  EXPECT_TRUE(Dead->ReadOnly());
  EXPECT_FALSE(Dead->IsMovable());
  EXPECT_EQ(Dead->SortGroup(), 40);
  EXPECT_TRUE(ItemAs<TAutoFolder>(Dead.get())->AutoFilter().AutoHideItem());
  EXPECT_NE(C.GetFolder(kTrashId)->Description().find("\r\n\r\nTo undelete"), std::string::npos);
}

TEST(ContentFilter, FilterTextAndGuidCheck) {
  auto F = MakeItem<TContentFilter>();
  F->SetGUID("{00000000-0000-4000-8000-000000000001}");
  F->SetFilterItemKind(3000);
  F->SetStates(SnapshotStateBit(ss_Loaded) | SnapshotStateBit(ss_Error) | SnapshotStateBit(ss_Aborted));
  F->SetContainText(true);
  EXPECT_EQ(F->BuildFilterText(),
            "(ItemKind = '3000') AND (GUID = '{00000000-0000-4000-8000-000000000001}') AND (TextHash <> '0') AND "
            "(State = 2 OR State = 3)");
  // The GUID is placed between quotes in the filter text, where a quote within it would end the
  // value early. SetGUID takes the text as it is; the form is checked when the filter is built.
  F->SetGUID("x') OR (1 = 1");
  EXPECT_THROW(F->BuildFilterText(), EItemCollectionException);
  // The class is found by its registered name, and the function that comes back makes an item of
  // that class.
  EXPECT_STREQ(FindItemClass("TContentFilter")()->ClassName(), "TContentFilter");
}

}  // namespace
}  // namespace twk
