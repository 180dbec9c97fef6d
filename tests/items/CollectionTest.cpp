/*
 * Exercises the item collection against an in-memory driver: storing, reading, locking, moving,
 * trashing, erasing and listing of folders and bookmarks, and finally the item filter alone. The
 * fixture adds two fixed folders, and its helpers append items under them and hand back the stored
 * IDs. Tests then act through the collection or through an item copy read from it, and check three
 * places: the collection's answers, the driver's rows, and the events the collection sends. An
 * event log sees only what happens after it is attached, so a test that checks exact event
 * sequences creates the log after its setup, or clears it before the step that matters.
 */
#include <gtest/gtest.h>

#include "MemoryDriver.h"
#include "TestSupport.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "platform/Crc32.h"
#include "platform/StrUtils.h"

namespace twk {
namespace {

// Keeps the events a manager delivers, in arrival order. The handler captures this, so a log must
// stay where it was constructed and not be copied or moved.
struct EventLog {
  TEventLink Link;
  std::vector<TEventData> Events;
  explicit EventLog(TEventManager& M) {
    // The handler and the active flag are set before the link is attached, so no event can find a
    // link that is only half set up.
    Link.SetOnCommonEvent([this](TEventSender, const TEventData& D) { Events.push_back(D); });
    Link.SetActive(true);
    Link.SetEventManager(&M);
  }
  // Filters by item, so steps on other items in the same test do not disturb an expected sequence.
  std::vector<int32_t> Codes(int32_t ItemId) const {
    std::vector<int32_t> Result;
    for (const auto& E : Events)
      if (E.ItemId == ItemId) Result.push_back(E.EventType);
    return Result;
  }
  int Count(int32_t Code) const {
    int N = 0;
    for (const auto& E : Events) N += E.EventType == Code;
    return N;
  }
};

// Members are constructed in declaration order and destroyed in reverse: Items is given the
// address of Driver, so Driver has to be declared before it. The two folders are fixed items with
// parent -1, which makes them the top level of the tree; they are registered with the collection
// and do not appear among the driver's rows.
class CollectionTest : public ::testing::Test {
protected:
  CollectionTest() : Items(&Driver) {
    auto Root = MakeItem<TFolder>();
    Root->SetID(kRootId);
    Root->SetParentId(-1);
    Root->SetName("Bookmarks");
    Items.AddFixedItem(std::move(Root));
    auto Trash = MakeItem<TFolder>();
    Trash->SetID(kTrashId);
    Trash->SetParentId(-1);
    Trash->SetName("Trash");
    Items.AddFixedItem(std::move(Trash));
  }

  // The ID is read after Append because storing the item assigns it. The object itself is dropped
  // on return, so tests read a fresh copy when they need one.
  int32_t AddFolder(const std::string& Name, int32_t ParentId = kRootId) {
    auto F = MakeItem<TFolder>(&Items);
    F->SetName(Name);
    F->SetParentId(ParentId);
    F->Append();
    return F->ID();
  }
  int32_t AddBookmark(const std::string& Url, int32_t ParentId = kRootId) {
    auto B = MakeItem<TBookmark>(&Items);
    B->SetName(Url);
    B->SetUrl(Url);
    B->SetParentId(ParentId);
    B->Append();
    return B->ID();
  }
  // Reads the flag from a newly fetched item, not from a copy the test still holds. The ID must
  // exist: a missing one throws in GetItemById, and -1 would give a null pointer here.
  bool IsDeleted(int32_t Id) { return Items.GetItemById(Id, true)->Deleted(); }

  test::TempSecretKey Key;
  test::TMemoryDriver Driver;
  test::TMemoryCollection Items;
};

TEST_F(CollectionTest, AppendAssignsTheStoredIdAndWritesItIntoTheDocument) {
  // Attached before both appends, so the log holds events for A as well; Codes(B) picks out those
  // of B.
  EventLog Log(Items);
  const int32_t A = AddFolder("A");
  const int32_t B = AddFolder("B", A);
  EXPECT_GT(A, 0);
  EXPECT_NE(A, B);
  EXPECT_NE(Driver.StoredXml(B).find("<ID TYPE='Integer' VALUE='" + std::to_string(B) + "'/>"), std::string::npos);
  EXPECT_EQ(std::get<std::string>(Driver.Rows()[B]["ItemClass"]), "TFolder");
  EXPECT_EQ(std::get<int32_t>(Driver.Rows()[B]["NameHash"]), Crc32("B"));
  // Exactly one event: writing the assigned ID into the document must not show up as an extra
  // update.
  ASSERT_EQ(Log.Codes(B), (std::vector<int32_t>{ice_ItemAppended}));

  std::unique_ptr<TItem> Read = Items.GetItemById(B, true);
  EXPECT_EQ(Read->Name(), "B");
  EXPECT_EQ(Read->ParentId(), A);
  // The second argument of GetItemById decides whether the document is read as well. With false
  // the item is filled from the index columns only and stays unloaded.
  EXPECT_TRUE(Read->Loaded());
  EXPECT_FALSE(Items.GetItemById(B, false)->Loaded());
}

TEST_F(CollectionTest, AppendWhosePostFailsLeavesNoRow) {
  // The driver is told to fail a post, so Append must throw and also clean up after itself. Rows()
  // can be compared with empty because the fixed folders are not rows.
  Driver.FailPostAfter(1);
  auto F = MakeItem<TFolder>(&Items);
  EXPECT_THROW(F->Append(), EItemCollectionException);
  EXPECT_TRUE(Driver.Rows().empty());
}

TEST_F(CollectionTest, LookupsOfSpecialAndMissingIds) {
  // The ID -1 means no item and gives null, whereas an unknown ID such as 999 throws below.
  EXPECT_EQ(Items.GetItemById(-1, true), nullptr);
  std::unique_ptr<TItem> Trash = Items.GetItemById(kTrashId, true);
  ASSERT_TRUE(Trash);
  EXPECT_NE(Trash.get(), Items.FindFixedItem(kTrashId)) << "a fresh copy";
  try {
    Items.GetItemById(999, false);
    FAIL();
  } catch (const EItemCollectionException& E) {
    EXPECT_STREQ(E.what(), "GetItemById(999): ItemId not found");
  }
  // A missing item yields -1, the same answer as for a top-level item, so the result alone does
  // not prove that the item exists. ItemExists tells the two apart.
  EXPECT_EQ(Items.GetParentId(999), -1);
  EXPECT_TRUE(Items.ItemExists(kRootId));
  EXPECT_FALSE(Items.ItemExists(999));
  EXPECT_THROW(Items.SetCurrentId(999), EItemCollectionException);
}

TEST_F(CollectionTest, CurrentItemFollowsSavesAndAnnouncesChanges) {
  const int32_t A = AddFolder("A");
  EventLog Log(Items);
  Items.SetCurrentId(A);
  ASSERT_TRUE(Items.CurrentItem());
  EXPECT_EQ(Log.Codes(A), (std::vector<int32_t>{ice_CurrentItemChanged}));
  // Copy is a separate object from the current item. Saving it has to refresh the one the
  // collection holds, or the name below would still be "A".
  auto Copy = Items.GetItemById(A, true);
  Copy->SetName("Renamed");
  Copy->Save(false, true);
  EXPECT_EQ(Items.CurrentItem()->Name(), "Renamed");
  // Selecting -1 clears the current item, while an unknown ID is refused with an exception.
  Items.SetCurrentId(-1);
  EXPECT_EQ(Items.CurrentItem(), nullptr);
}

TEST_F(CollectionTest, SavingRefusesWrongClassReadOnlyLockedAndUnloadedItems) {
  const int32_t A = AddFolder("A");
  auto Wrong = MakeItem<TBookmark>(&Items);
  Wrong->SetID(A);
  // Marked as loaded so that the save reaches the class comparison instead of first trying to load
  // a document for the item.
  Wrong->SetLoaded(true);
  try {
    Wrong->Save(false, true);
    FAIL();
  } catch (const EItemCollectionException& E) {
    EXPECT_EQ(std::string(E.what()), Format("SaveItem(%d): ItemClass Error (TBookmark <> TFolder)", A));
  }

  // Taken before the refused saves, to show at the end that neither they nor the permitted save
  // changed the stored text.
  const std::string Before = Driver.StoredXml(A);
  auto Item = Items.GetItemById(A, true);
  Item->SetReadOnly(true);
  EXPECT_THROW(Item->Save(false, true), EItemCollectionException);
  Item->SetReadOnly(false);
  Item->Lock();
  try {
    Item->Save(false, true);
    FAIL();
  } catch (const EItemCollectionException& E) {
    EXPECT_STREQ(E.what(), "Save Error: Item is Locked");
  }
  // With true as the first argument the save goes through despite the lock, where false was
  // refused just above.
  Item->Save(true, true);
  Item->Unlock();
  EXPECT_EQ(Driver.StoredXml(A), Before);

  // An item read from the index columns only is loaded before its document is rewritten.
  auto Partial = Items.GetItemById(A, false);
  ASSERT_FALSE(Partial->Loaded());
  // Stored adds a description after Partial was read. Partial knows nothing of it, so its save has
  // to fetch the current document first; writing from the index columns alone would lose the text.
  auto Stored = Items.GetItemById(A, true);
  ItemAs<TFolder>(Stored.get())->SetDescription("keep me");
  Stored->Save(false, true);
  Partial->Save(false, true);
  EXPECT_EQ(ItemAs<TFolder>(Items.GetItemById(A, true).get())->Description(), "keep me");

  auto Orphan = MakeItem<TFolder>(&Items);
  Orphan->SetID(424242);
  EXPECT_THROW(Orphan->Save(false, true), EItemCollectionException) << "never loadable, never saved";
}

TEST_F(CollectionTest, MovesRespectTheTree) {
  const int32_t A = AddFolder("A");
  const int32_t B = AddFolder("B", A);
  const int32_t C = AddFolder("C", B);
  EventLog Log(Items);
  try {
    // The chain is A, B, C, so putting A under C would make A its own ancestor and cut all three
    // off from the root.
    Items.MoveItem(A, C);
    FAIL();
  } catch (const EItemCollectionException& E) {
    EXPECT_STREQ(E.what(), "Can't move item to it's child");
  }
  EXPECT_THROW(Items.MoveItem(C, 999), EItemCollectionException);
  // Drops whatever the two refused moves sent, so that the sequence below belongs to the
  // successful move alone.
  Log.Events.clear();
  Items.MoveItem(C, kRootId);
  EXPECT_EQ(Items.GetParentId(C), kRootId);
  EXPECT_EQ(Log.Codes(C), (std::vector<int32_t>{ice_ItemLocked, ice_ItemMoved, ice_ItemUnlocked, ice_ItemUnlocked}));
  // The possible ancestor comes first and the item second. An item counts as a child of itself,
  // which is what lets one check also refuse moving an item into itself.
  EXPECT_TRUE(Items.IsChildOf(A, B));
  EXPECT_TRUE(Items.IsChildOf(A, A));
  EXPECT_FALSE(Items.IsChildOf(B, A));
  // The path runs from the top down, includes the item's own name and ends in a backslash. The
  // second argument adds the root folder, set in braces.
  EXPECT_EQ(Items.GetItemPath(B, false), "\\A\\B\\");
  EXPECT_EQ(Items.GetItemPath(B, true), "\\{Bookmarks}\\A\\B\\");
}

TEST_F(CollectionTest, TrashMarksAndUnmarksWholeSubtrees) {
  const int32_t A = AddFolder("A");
  const int32_t B = AddFolder("B", A);
  const int32_t Mark = AddBookmark("http://a/", B);
  const int32_t Other = AddBookmark("http://b/");
  EventLog Log(Items);

  // Delete on an item moves it to the Trash and keeps its row. A gets the Trash as its parent, and
  // the items below it are marked as deleted along with it.
  Items.GetItemById(A, true)->Delete();
  for (int32_t Id : {A, B, Mark}) EXPECT_TRUE(IsDeleted(Id)) << Id;
  EXPECT_FALSE(IsDeleted(Other));
  EXPECT_EQ(Items.GetParentId(A), kTrashId);
  // Locked by the move and again by the save: announced once, every unlock announced.
  EXPECT_EQ(Log.Codes(A), (std::vector<int32_t>{ice_ItemLocked, ice_ItemDeleted, ice_ItemUnlocked, ice_ItemUnlocked}));
  EXPECT_EQ(Log.Count(ice_ItemUpdated), 2) << "the marked descendants are saved in place";

  // Moving under a folder that is in the Trash deletes too; moving back out restores.
  Items.MoveItem(Other, B);
  EXPECT_TRUE(IsDeleted(Other));
  Log.Events.clear();
  Items.MoveItem(A, kRootId);
  for (int32_t Id : {A, B, Mark, Other}) EXPECT_FALSE(IsDeleted(Id)) << Id;
  // Four items lose their mark but one restored event is sent, for the one move.
  EXPECT_EQ(Log.Count(ice_ItemRestored), 1);
}

TEST_F(CollectionTest, TrashWalkHasNoDepthOrCountLimit) {
  int32_t Parent = AddFolder("top");
  const int32_t Top = Parent;
  // Parent is replaced on each pass, so the folders nest instead of lying side by side: top, 200
  // folders and the bookmark make a chain of 202 items.
  for (int I = 0; I < 200; ++I) Parent = AddFolder("f" + std::to_string(I), Parent);
  const int32_t Deepest = AddBookmark("http://deep/", Parent);
  Items.MoveItem(Top, kTrashId);
  EXPECT_TRUE(IsDeleted(Deepest));
  EXPECT_TRUE(Items.IsChildOf(Top, Deepest)) << "ancestry is followed past any fixed number of steps";
}

TEST_F(CollectionTest, TrashWalkReportsItemsItCouldNotMark) {
  const int32_t A = AddFolder("A");
  const int32_t Busy = AddBookmark("http://busy/", A);
  const int32_t Free = AddBookmark("http://free/", A);
  // The lock makes the save of Busy fail during the walk. Busy is appended before Free, so a walk
  // in that order meets the failure first and must still reach Free. The exception comes once the
  // rest has been marked, so a caller that catches it finds the subtree partly in the Trash.
  Items.Lock(Busy);  // being explored
  EXPECT_THROW(Items.MoveItem(A, kTrashId), EItemCollectionException);
  EXPECT_TRUE(IsDeleted(A));
  EXPECT_TRUE(IsDeleted(Free)) << "the walk goes on past a failure";
  EXPECT_FALSE(IsDeleted(Busy));
  Items.Unlock(Busy);
}

TEST_F(CollectionTest, ParentCycleInDamagedDataEndsTheWalks) {
  const int32_t A = AddFolder("A");
  const int32_t B = AddFolder("B", A);
  // Written straight into the row, since MoveItem refuses to build such a cycle. Going up from A
  // gives B, then A again, and never the root: IsChildOf has to notice the repetition and answer
  // false, and the path must end with what it has. A walk without that check would hang here.
  Driver.Rows()[A]["ParentId"] = B;  // damaged: A and B are each other's parent
  EXPECT_FALSE(Items.IsChildOf(kRootId, A));
  EXPECT_FALSE(Items.GetItemPath(A, true).empty());
}

TEST_F(CollectionTest, DeleteAndEraseRules) {
  const int32_t A = AddFolder("A");
  const int32_t B = AddBookmark("http://x/", A);
  EventLog Log(Items);
  try {
    // Refused because B still lies in A. The same call succeeds at the end of the test, once B is
    // erased.
    Items.DeleteItem(A, true);
    FAIL();
  } catch (const EItemCollectionException& E) {
    EXPECT_STREQ(E.what(), "Cannot delete Item that has SubItems");
  }
  // A missing ID is answered with false, not with an exception, and sends no delete event.
  EXPECT_FALSE(Items.DeleteItem(999, true));
  EXPECT_EQ(Log.Count(ice_ItemDeleted), 0);

  auto Bookmark = Items.GetItemById(B, true);
  const std::string Guid = ItemAs<TBookmark>(Bookmark.get())->GUID();
  Bookmark->Erase();
  EXPECT_FALSE(Items.ItemExists(B));
  // The bookmark's own contents go with it: its log (111) and its volatile lines (112).
  std::vector<int32_t> Released;
  for (const auto& E : Log.Events)
    if (E.EventType == ice_ContentReleased) {
      // In a release event ItemId is the erased item, Text its GUID, and ParentId carries the
      // number of the content instead of a parent.
      EXPECT_EQ(E.ItemId, B);
      EXPECT_EQ(E.Text, Guid);
      Released.push_back(E.ParentId);
    }
  EXPECT_EQ(Released, (std::vector<int32_t>{111, 112}));
  EXPECT_TRUE(Items.DeleteItem(A, true));
}

TEST_F(CollectionTest, LockCountingAndItsEvents) {
  const int32_t A = AddFolder("A");
  EventLog Log(Items);
  // The count runs 1, 2, 1, 0. Only the step from 0 to 1 announces a lock, while both steps down
  // announce an unlock. Unlock returns whether the item is still locked; the third call finds
  // nothing to release, returns false and sends nothing.
  EXPECT_TRUE(Items.Lock(A));
  EXPECT_TRUE(Items.Lock(A));
  EXPECT_TRUE(Items.Unlock(A)) << "still locked after one of two unlocks";
  EXPECT_TRUE(Items.IsLocked(A));
  EXPECT_FALSE(Items.Unlock(A));
  EXPECT_FALSE(Items.IsLocked(A));
  EXPECT_FALSE(Items.Unlock(A));
  EXPECT_EQ(Log.Codes(A), (std::vector<int32_t>{ice_ItemLocked, ice_ItemUnlocked, ice_ItemUnlocked}));
}

TEST_F(CollectionTest, ContainersAcceptOnlyWhatCanLegallyMove) {
  const int32_t A = AddFolder("A");
  const int32_t B = AddFolder("B", A);
  const int32_t Bm = AddBookmark("http://x/", B);
  auto FolderA = Items.GetItemById(A, true);
  auto FolderB = Items.GetItemById(B, true);
  auto Bookmark = Items.GetItemById(Bm, true);
  EXPECT_FALSE(FolderA->CanAccept(kItemCmdMove, *FolderA)) << "itself";
  EXPECT_FALSE(FolderB->CanAccept(kItemCmdMove, *FolderA)) << "an ancestor";
  EXPECT_TRUE(FolderA->CanAccept(kItemCmdMove, *Bookmark));
  EXPECT_FALSE(Bookmark->CanAccept(kItemCmdMove, *FolderB)) << "a bookmark is no container";
  // Set on this copy only and not saved, so the refusal below comes from the flag of the object
  // that is asked.
  FolderA->SetDeleted(true);
  EXPECT_FALSE(FolderA->CanAccept(kItemCmdCopy, *Bookmark));
  // The command applies the same rule as CanAccept and throws, so a caller that skipped the
  // question cannot move a folder into its own subtree.
  EXPECT_THROW(FolderB->DoItemCommand(kItemCmdMove, *FolderA), EItemCollectionException);

  // A copy leaves the original in place: B already holds the bookmark, so afterwards it has two
  // children, with different IDs.
  FolderB->DoItemCommand(kItemCmdCopy, *Bookmark);
  TItemList Children(true);
  Items.GetItemList(Children, B, nullptr, true);
  ASSERT_EQ(Children.Count(), 2);
  EXPECT_NE(Children.Items(0)->ID(), Children.Items(1)->ID());
}

TEST_F(CollectionTest, ListingFiltersByKindClassParentAndDeletion) {
  const int32_t A = AddFolder("A");
  AddBookmark("http://1/", A);
  const int32_t Gone = AddBookmark("http://2/", A);
  AddFolder("Sub", A);
  Items.MoveItem(Gone, kTrashId);

  auto Filter = MakeItem<TItemFilter>();
  Filter->SetFilterItemKind(ik_Bookmark);
  Filter->SetShowDeletedMode(sdm_HideDeletedItems);
  EXPECT_EQ(Items.ChildCount(A, Filter.get()), 1);
  Filter->SetShowDeletedMode(sdm_ShowDeletedItemsOnly);
  // The deleted bookmark now lies under the Trash, so it is found only when the parent is left
  // open.
  EXPECT_EQ(Items.ChildCount(AnyParent, Filter.get()), 1);
  Filter->SetShowDeletedMode(sdm_ShowAllItems);
  // Kind 0 switches the kind condition off, leaving the class name to decide: of the items left in
  // A only "Sub" is a folder.
  Filter->SetFilterItemKind(0);
  Filter->SetFilterItemClass("TFolder");
  EXPECT_EQ(Items.ChildCount(A, Filter.get()), 1);
  EXPECT_EQ(Items.ChildCount(-1, nullptr), 2) << "the fixed top-level folders";
  EXPECT_EQ(Items.FixedChildCount(-1), 2);
}

TEST(ItemFilter, KindRangesAndFilterTexts) {
  auto F = MakeItem<TItemFilter>();
  auto Folder = MakeItem<TFolder>();
  auto Bookmark = MakeItem<TBookmark>();
  // A kind without a high kind must match exactly. With a high kind it becomes the lower end of a
  // range that includes both ends: 100 to 999 leaves out a bookmark, whose kind is 1000, and 100
  // to 1000 takes it in.
  F->SetFilterItemKind(100);
  EXPECT_TRUE(F->Accepts(*Folder));
  EXPECT_FALSE(F->Accepts(*Bookmark));
  F->SetFilterHighItemKind(999);
  EXPECT_TRUE(F->Accepts(*Folder));
  EXPECT_FALSE(F->Accepts(*Bookmark));
  F->SetFilterHighItemKind(1000);
  EXPECT_TRUE(F->Accepts(*Bookmark));
  EXPECT_EQ(F->BuildFilterText(), "(ItemKind >= '100') AND (ItemKind <= '1000')");

  auto G = MakeItem<TItemFilter>();
  // No condition gives an empty text, not a condition that is true for any row.
  EXPECT_EQ(G->BuildFilterText(), "");
  G->SetFilterParentId(5);
  G->SetFilterItemKind(1000);
  G->SetShowDeletedMode(sdm_HideDeletedItems);
  EXPECT_EQ(G->BuildFilterText(), "(ParentId = '5') AND (ItemKind = '1000') AND (Deleted <> True)");
  G->SetFilterItemClass("T'); DROP");
  EXPECT_NE(G->BuildFilterText().find("(ItemClass = 'T''); DROP')"), std::string::npos)
      << "a quote in a value is doubled";

  G->SetShowFixedItems(false);
  Folder->SetID(-20);
  Folder->SetParentId(5);
  EXPECT_FALSE(G->Accepts(*Folder));

  auto Defaults = MakeItem<TItemFilter>();
  Defaults->SetFilterItemKind(100);
  Defaults->SetFilterParentId(7);
  Defaults->SetFilterItemClass("TFolder");
  auto Target = MakeItem<TItemFilter>();
  Target->SetFilterParentId(3);
  // Merging fills only what the target has not set: the kind and the class come from the defaults,
  // the target's own parent 3 stays and the default 7 is ignored. Merging null is allowed.
  Target->MergeDefaults(Defaults.get());
  EXPECT_EQ(Target->FilterItemKind(), 100);
  EXPECT_EQ(Target->FilterParentId(), 3);
  EXPECT_EQ(Target->FilterItemClass(), "TFolder");
  Target->MergeDefaults(nullptr);
}

}  // namespace
}  // namespace twk
