/*
 * Tests the base that the item classes share: names and field texts, the class registry, cloning,
 * counting of live objects, the item list, and the event manager. The item part works on objects
 * in memory, without any collection or driver. List tests use the live object counts to prove who
 * frees an item, comparing with a count taken earlier in the same test. The event tests attach
 * links whose handlers record what arrives, and then change the set of links or throw while an
 * event is still being delivered.
 */
#include <gtest/gtest.h>

#include "items/Bookmarks.h"
#include "items/EventManagers.h"
#include "items/Folders.h"
#include "items/ObjectCounts.h"
#include "items/Snapshots.h"
#include "platform/Crc32.h"
#include "TestSupport.h"

namespace twk {
namespace {

TEST(Item, NewItemDefaultsAndNameRules) {
  auto Item = MakeItem<TItem>();
  EXPECT_EQ(Item->ID(), -1);
  EXPECT_EQ(Item->ParentId(), 0);
  EXPECT_EQ(Item->Name(), "New Item");
  EXPECT_EQ(Item->SortGroup(), Item->ItemKind());
  EXPECT_TRUE(Item->IsContainer());
  EXPECT_TRUE(Item->IsMovable());
  EXPECT_FALSE(Item->Modified());
  EXPECT_FALSE(Item->Loaded());

  // Blanks, tabs and line breaks around a name are removed when it is set, so the stored name and
  // any hash over it do not depend on them.
  Item->SetName("  Foo  \t\r\n");
  EXPECT_EQ(Item->Name(), "Foo");
  EXPECT_TRUE(Item->Modified());
  EXPECT_EQ(Crc32("Foo"), Crc32(Item->Name()));
  EXPECT_EQ(Crc32(""), 0);
  // Crc32 returns a signed number, which is negative here, so it is cast before the comparison.
  // 0xCBF43926 is the usual check value of CRC-32 for these nine digits.
  EXPECT_EQ(static_cast<uint32_t>(Crc32("123456789")), 0xCBF43926u);
}

TEST(Item, FieldTextsAreCaseInsensitive) {
  auto Item = MakeItem<TItem>();
  Item->SetName("Alpha");
  Item->SetID(7);
  EXPECT_EQ(Item->GetFieldText("name"), "Alpha");
  EXPECT_EQ(Item->GetFieldText("NAME"), Item->GetFieldText("Name"));
  EXPECT_EQ(Item->GetFieldText("id"), "7");
  EXPECT_EQ(Item->GetFieldText("Deleted"), "False");
  // An unknown field gives a visible text and does not throw.
  EXPECT_EQ(Item->GetFieldText("Bogus"), "???");
}

TEST(Item, KindsOfTheClasses) {
  EXPECT_EQ(MakeItem<TItemFilter>()->ItemKind(), 0);
  EXPECT_EQ(MakeItem<TFolder>()->ItemKind(), 100);
  EXPECT_EQ(MakeItem<TAutoFolder>()->ItemKind(), 100);
  EXPECT_EQ(MakeItem<TBasicBookmark>()->ItemKind(), 1000);
  EXPECT_EQ(MakeItem<TBookmark>()->ItemKind(), 1000);
  EXPECT_EQ(MakeItem<TSnapshot>()->ItemKind(), 3000);
  EXPECT_EQ(MakeItem<TBCSettings>()->ItemKind(), -10);
  EXPECT_EQ(MakeItem<TBookmark>()->SortGroup(), 1000);
}

TEST(Item, CloneCopiesStateRuntimeAttributesAndClass) {
  auto Folder = MakeItem<TAutoFolder>();
  Folder->SetName("Changed");
  Folder->SetID(-20);
  // A new item's sort group equals its kind, which is 100 for this class, so 20 shows that the
  // clone carries the assigned value. Expanded, Tag2 and Loaded must come across in the same way.
  Folder->SetSortGroup(20);
  Folder->SetExpanded(true);
  Folder->SetTag2(9);
  Folder->SetLoaded(true);
  auto Filter = MakeItem<TBookmarkFilter>();
  Filter->SetFilterByBookmarkState(true);
  Filter->SetBookmarkState(bs_Changed);
  // The folder takes over the filter, and the local pointer is null from here on.
  Folder->SetAutoFilter(std::move(Filter));

  std::unique_ptr<TItem> Clone = CloneItem(Folder.get());
  auto* Copy = ItemAs<TAutoFolder>(Clone.get());
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->Name(), "Changed");
  EXPECT_EQ(Copy->ID(), -20);
  EXPECT_EQ(Copy->SortGroup(), 20);
  EXPECT_TRUE(Copy->Expanded());
  EXPECT_EQ(Copy->Tag2(), 9);
  EXPECT_TRUE(Copy->Loaded());
  // The clone must hold a filter of the same class. Falling back to a plain TItemFilter would lose
  // the bookmark conditions.
  auto* CopiedFilter = ItemAs<TBookmarkFilter>(&Copy->AutoFilter());
  ASSERT_NE(CopiedFilter, nullptr);
  EXPECT_TRUE(CopiedFilter->FilterByBookmarkState());
  EXPECT_EQ(CopiedFilter->BookmarkState(), bs_Changed);
  EXPECT_EQ(CloneItem(nullptr), nullptr);
}

TEST(Item, RegistryKnowsTheStandardClassesOnly) {
  // FindItemClass returns a function that makes a new object, so the extra call creates one and
  // its own class name is compared with the name looked up.
  for (const char* Name : {"TItem", "TItemFilter", "TFolder", "TAutoFolder", "TBasicBookmark", "TBookmark",
                           "TBookmarkFilter", "TWebInfo", "TURL", "TSnapshot", "TBCSettings"})
    EXPECT_STREQ(FindItemClass(Name)()->ClassName(), Name);
  try {
    FindItemClass("TNoSuchItem");
    FAIL();
  } catch (const EClassNotFound& E) {
    EXPECT_STREQ(E.what(), "Class TNoSuchItem not found");
  }
  // Unlike field names, class names are compared with their case.
  EXPECT_THROW(FindItemClass("tfolder"), EClassNotFound) << "names are exact";
}

TEST(Item, LiveObjectsAreCountedPerClass) {
  // The counts are shared by the whole process, so the test compares with a starting value instead
  // of expecting zero. Clones have to be counted like other objects, or the count would go wrong
  // when they are destroyed.
  const int Before = AllocatedObjectCount("TSnapshot");
  {
    auto A = MakeItem<TSnapshot>();
    auto B = CloneItem(A.get());
    EXPECT_EQ(AllocatedObjectCount("TSnapshot"), Before + 2);
  }
  EXPECT_EQ(AllocatedObjectCount("TSnapshot"), Before);
  const int Managers = AllocatedObjectCount("TEventManager");
  {
    TEventManager M;
    EXPECT_EQ(AllocatedObjectCount("TEventManager"), Managers + 1);
  }
  EXPECT_EQ(AllocatedObjectCount("TEventManager"), Managers);
}

TEST(Item, AllocationReportsGoToTheDebugLog) {
  test::CapturedLog Log;
  // Kept alive so that the report has at least one class to list. The smallest report is then four
  // lines: heading, one class, rule and total.
  auto Keep = MakeItem<TFolder>();
  ReportAllocatedObjects("OPEN BC");
  ReportTotalAllocated("OPEN BC");
  ASSERT_GE(Log.Lines.size(), 4u);
  EXPECT_EQ(Log.Lines.front(), "--- OPEN BC Allocated Objects: ---");
  EXPECT_TRUE(Log.Contains("TFolder (" + std::to_string(AllocatedObjectCount("TFolder")) + ")"));
  EXPECT_EQ(Log.Lines[Log.Lines.size() - 2], "------------------------");
  EXPECT_EQ(Log.Lines.back().rfind("OPEN BC TotalAllocated = ", 0), 0u);
}

// Builds an item with chosen ID, parent, name and sort group, which are what the lists use for
// their keys and lookups.
std::unique_ptr<TItem> Named(int32_t Id, int32_t ParentId, const std::string& Name, int32_t SortGroup = 0) {
  auto Item = MakeItem<TItem>();
  Item->SetID(Id);
  Item->SetParentId(ParentId);
  Item->SetName(Name);
  Item->SetSortGroup(SortGroup);
  return Item;
}

TEST(ItemList, KeysAndTheOneEntryPerIdRule) {
  TItemList List(true);
  EXPECT_EQ(List.Add(Named(1, 0, "Changed", 30)), 0);
  // The key is the sort group as eight hexadecimal digits, an underscore and the name: 30 gives
  // 0000001E. A negative group shows its two's complement, so -10 gives FFFFFFF6.
  EXPECT_EQ(List.Keys(0), "0000001E_Changed");
  EXPECT_EQ(List.Add(Named(2, 0, "Settings", -10)), 1);
  EXPECT_EQ(List.Keys(1), "FFFFFFF6_Settings");

  const int Live = AllocatedObjectCount("TItem");
  // Add takes ownership even when it refuses the item: it returns the index of the existing entry
  // and frees the newcomer, which is why the live count does not move. The parent 5 of the refused
  // item is therefore not found below.
  EXPECT_EQ(List.Add(Named(1, 5, "Duplicate")), 0) << "the first entry with the ID wins";
  EXPECT_EQ(AllocatedObjectCount("TItem"), Live) << "the second object is freed";
  EXPECT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Add(Named(-1, 0, "Unsaved")), 2);
  EXPECT_EQ(List.Add(Named(-1, 0, "Unsaved too")), 3) << "unsaved items (ID -1) never collide";

  EXPECT_EQ(List.IndexOfId(2), 1);
  EXPECT_EQ(List.FindById(99), nullptr);
  EXPECT_TRUE(List.HasChildOf(0));
  EXPECT_FALSE(List.HasChildOf(5));

  // An unsaved entry that was stored since holds its new ID; a removed entry's ID is free again.
  List.Items(2)->SetID(40);
  // The lookup must use the ID the entry has now, not the -1 it was added with, so the result is
  // the existing index 2.
  EXPECT_EQ(List.Add(Named(40, 0, "Stored elsewhere")), 2);
  // The later entries move down by one, leaving three, so the item added next gets index 3
  // although its ID was used before.
  List.Delete(0);
  EXPECT_EQ(List.Add(Named(1, 0, "Back")), 3);
  std::vector<std::unique_ptr<TItem>> All = List.ExtractAll();
  ASSERT_EQ(All.size(), 4u);
  EXPECT_EQ(All[3]->Name(), "Back");
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(List.Add(Named(2, 0, "Again")), 0) << "an emptied list forgets its IDs";
}

TEST(ItemList, NonOwningListsNeverFreeTheirItems) {
  TItemList Owner(true);
  Owner.Add(Named(1, 7, "a"));
  Owner.Add(Named(2, 8, "b"));
  Owner.Add(Named(3, 7, "c"));
  const int Live = AllocatedObjectCount("TItem");
  {
    // The returned list only borrows the items, so it must not be used after Owner has freed them.
    std::unique_ptr<TItemList> Children = Owner.ChildrenOf(7);
    ASSERT_EQ(Children->Count(), 2);
    EXPECT_EQ(Children->Items(1)->Name(), "c");
    EXPECT_EQ(Owner.ChildrenOf(AnyParent)->Count(), 3);
    Children->AddRef(Owner.Items(0));  // the same ID: refused, nothing freed
    Children->Delete(0);
  }
  EXPECT_EQ(AllocatedObjectCount("TItem"), Live);
  // The same call on the owning list does free the item. The others move down, which puts "b" at
  // index 0 for the next line.
  Owner.Delete(0);
  EXPECT_EQ(AllocatedObjectCount("TItem"), Live - 1);
  // Extract removes the entry and hands ownership to the caller, so the list will not free this
  // item.
  std::unique_ptr<TItem> Taken = Owner.Extract(0);
  EXPECT_EQ(Taken->Name(), "b");
  EXPECT_EQ(Owner.Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Events

struct Recorder {
  TEventLink Link;
  std::vector<int32_t> Codes;
  // Attaches last, once handler and flag are set. Passing null leaves the link detached, for tests
  // that attach it later.
  explicit Recorder(TEventManager* M, bool Active = true) {
    Link.SetOnCommonEvent([this](TEventSender, const TEventData& D) { Codes.push_back(D.EventType); });
    Link.SetActive(Active);
    Link.SetEventManager(M);
  }
};

TEST(EventManager, LinkListErrors) {
  TEventManager M;
  TEventLink Link;
  M.AddLink(&Link);
  try {
    // A link may be in the list only once; a second entry would deliver each event to it twice.
    // Removing one that is not there is an error as well.
    M.AddLink(&Link);
    FAIL();
  } catch (const TEventManagerException& E) {
    EXPECT_STREQ(E.what(), "TEventManager.AddLink: Link already exists.");
  }
  M.RemoveLink(&Link);
  try {
    M.RemoveLink(&Link);
    FAIL();
  } catch (const TEventManagerException& E) {
    EXPECT_STREQ(E.what(), "TEventManager.RemoveLink: Link not found.");
  }
}

TEST(EventManager, DisablingStopsSendEventButNotTheFirstDelivery) {
  TEventManager M;
  Recorder A(&M), B(&M);
  // An extra enable does not take the count below zero. Otherwise it would cancel out the
  // DisableEvents that follows, and the second event would get through.
  M.EnableEvents();
  EXPECT_EQ(M.DisableCount(), 0);
  M.SendEvent(nullptr, ice_ItemUpdated, 1, "", 0, 0);
  M.DisableEvents();
  M.SendEvent(nullptr, ice_ItemUpdated, 1, "", 0, 0);
  // DoEvent does not look at the count before it starts, only after a link has been served. A was
  // attached first and receives the event; B does not.
  M.DoEvent(nullptr, TEventData{ice_ItemMoved, 1, "", 0, 0});
  EXPECT_EQ(A.Codes, (std::vector<int32_t>{ice_ItemUpdated, ice_ItemMoved}));
  EXPECT_EQ(B.Codes, (std::vector<int32_t>{ice_ItemUpdated})) << "delivery stops after the first link";
}

TEST(EventManager, InactiveLinksAreSkippedNotRemoved) {
  TEventManager M;
  Recorder Inactive(&M, false), Active(&M);
  // Active but without a handler. Delivery has to pass over it, because calling an empty
  // std::function throws.
  TEventLink NoHandler;
  NoHandler.SetActive(true);
  NoHandler.SetEventManager(&M);
  M.SendEvent(nullptr, ice_RefreshAll, 0, "", 0, 0);
  EXPECT_TRUE(Inactive.Codes.empty());
  EXPECT_EQ(Active.Codes.size(), 1u);
  EXPECT_EQ(M.LinkCount(), 3u);
}

TEST(EventManager, HandlersMayThrowAndAddLinksDuringDelivery) {
  TEventManager M;
  Recorder Late(nullptr);
  TEventLink Adder;
  Adder.SetActive(true);
  Adder.SetOnCommonEvent([&](TEventSender, const TEventData& D) {
    // Attaches a further link while the event is under way. The delivery loop therefore cannot
    // rely on a link count or an iterator taken at its start.
    if (D.EventType == ice_ItemAppended) Late.Link.SetEventManager(&M);
    if (D.EventType == ice_ItemDeleted) {
      EXPECT_TRUE(M.IsBusy());
      throw ETwkException("handler failed");
    }
  });
  Adder.SetEventManager(&M);
  M.SendEvent(nullptr, ice_ItemAppended, 1, "", 0, 0);
  EXPECT_EQ(Late.Codes, (std::vector<int32_t>{ice_ItemAppended})) << "a link added during delivery is reached";
  // The exception reaches the sender, and the busy state must be undone on that way out too. Late
  // stands after Adder in the list, so it does not see this event.
  EXPECT_THROW(M.SendEvent(nullptr, ice_ItemDeleted, 1, "", 0, 0), ETwkException);
  EXPECT_FALSE(M.IsBusy());
  EXPECT_EQ(Late.Codes.size(), 1u);
}

TEST(EventManager, LinksRemovedDuringDeliveryAreSkippedAndNoOtherIs) {
  // A removes itself, and B on the first event: C must still get both events, B neither.
  TEventManager M;
  std::vector<std::string> Calls;
  auto A = std::make_unique<TEventLink>();
  auto B = std::make_unique<TEventLink>();
  TEventLink C;
  A->SetActive(true);
  B->SetActive(true);
  C.SetActive(true);
  // Destroying B takes it out of the list although its turn was still to come, and A then detaches
  // itself from inside its own handler. If removal shifted the positions, the loop could skip C or
  // touch the freed B. The first event gives A and C, the second only C.
  A->SetOnCommonEvent([&](TEventSender, const TEventData&) {
    Calls.push_back("A");
    B.reset();
    A->SetEventManager(nullptr);
  });
  B->SetOnCommonEvent([&](TEventSender, const TEventData&) { Calls.push_back("B"); });
  C.SetOnCommonEvent([&](TEventSender, const TEventData&) { Calls.push_back("C"); });
  A->SetEventManager(&M);
  B->SetEventManager(&M);
  C.SetEventManager(&M);
  M.SendEvent(nullptr, ice_ItemUpdated, 1, "", 0, 0);
  M.SendEvent(nullptr, ice_ItemUpdated, 1, "", 0, 0);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A", "C", "C"}));
}

TEST(EventManager, DestroyingTheManagerDetachesEveryLink) {
  // The links are declared outside the block so that they outlive the manager. It has to clear
  // their pointers when it goes, or their own destruction would reach back to an object that no
  // longer exists.
  Recorder A(nullptr), B(nullptr);
  {
    TEventManager M;
    A.Link.SetEventManager(&M);
    B.Link.SetEventManager(&M);
  }
  EXPECT_EQ(A.Link.EventManager(), nullptr);
  EXPECT_EQ(B.Link.EventManager(), nullptr);
}

}  // namespace
}  // namespace twk
