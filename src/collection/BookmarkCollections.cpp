/*
 * Runs a tree of folders and bookmarks on top of an item storage that SetStorage hands in. Calls
 * read and write items through that storage, while its events come back through OnStorageEvent,
 * which keeps the current folder and bookmark in step and then passes each event on to listeners.
 * Listings build a filter, taken from the folder itself when it is an auto folder, and append to
 * the caller's list. Bulk changes run in a storage transaction, and the deleting ones also hold
 * FBusy so that a second bulk delete is refused meanwhile. Methods that need the storage throw
 * until one is set.
 */
#include "collection/BookmarkCollections.h"

#include <algorithm>
#include <unordered_set>

#include "collection/ColumnFilters.h"
#include "items/UrlItems.h"
#include "items/XmlContainers.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/Guids.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

// Restores a flag on every exit.
class TFlagGuard {
public:
  // Guards may nest: DeleteItems sets FBusy, and the guard in EraseItem then saves true and puts
  // true back, so the flag stays set until the outer guard ends.
  TFlagGuard(bool& Flag, bool Value) : FFlag(Flag), FOld(Flag) { FFlag = Value; }
  ~TFlagGuard() { FFlag = FOld; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
  bool& FFlag;
  bool FOld;
};

// Narrows an owned item to T. A null item passes through as null, while an item of another type
// throws with Message and is destroyed with the parameter.
template <class T>
std::unique_ptr<T> TakeAs(std::unique_ptr<TItem> Item, const std::string& Message) {
  if (!Item) return nullptr;
  T* Typed = dynamic_cast<T*>(Item.get());
  if (!Typed) throw EBookmarkCollectionException(Message);
  // Ownership is let go after the cast has succeeded, so the throw above cannot leak the item.
  Item.release();
  return std::unique_ptr<T>(Typed);
}

// The serialized form serves as a snapshot of the settings: two states count as equal when their
// texts match, so no field needs a comparison of its own.
std::string SettingsText(const TBCSettings& Settings) {
  TXmlContainer Container;
  Container.WriteItem(Settings, "Item");
  return Container.SaveToText();
}

// Gives the filter a listing of Folder starts from: a copy of the auto folder's own filter, or
// Default for other folders and for null.
std::unique_ptr<TItemFilter> ListingFilterOf(TItem* Folder, std::unique_ptr<TItemFilter> Default) {
  if (auto* Auto = ItemAs<TAutoFolder>(Folder)) {
    // Callers read the folder without its content, so the filter has to be loaded before it is
    // used.
    Auto->CheckLoaded();
    // The callers go on to change the filter they get; the clone keeps those changes out of the
    // folder's own filter.
    std::unique_ptr<TItem> Copy = CloneItem(&Auto->AutoFilter());
    return std::unique_ptr<TItemFilter>(static_cast<TItemFilter*>(Copy.release()));
  }
  return Default;
}

}  // namespace

// The link is wired and active before any storage exists, so SetStorage only has to point it at a
// collection for events to flow.
TBookmarkCollection::TBookmarkCollection(const char* ClassName)
    : TEventManager(ClassName), FBCSettings(MakeItem<TBCSettings>()) {
  FStorageLink.SetOnCommonEvent([this](TEventSender Sender, const TEventData& D) { OnStorageEvent(Sender, D); });
  FStorageLink.SetActive(true);
}

TBookmarkCollection::~TBookmarkCollection() { FStorageLink.SetEventManager(nullptr); }

void TBookmarkCollection::CheckOpen() const {
  if (!FStorage) throw EBookmarkCollectionException("ERROR: Open Bookmark Collection first!");
}

// The pointer and the event link change together, so events come from the same collection the
// methods work on. With null, CheckOpen throws from then on.
void TBookmarkCollection::SetStorage(TItemCollection* Collection) {
  FStorage = Collection;
  FStorageLink.SetEventManager(Collection);
}

// The collection updates its own state first and forwards the event last, so a listener that asks
// for the current folder or bookmark sees the new value.
void TBookmarkCollection::OnStorageEvent(TEventSender Sender, const TEventData& D) {
  switch (D.EventType) {
    case ice_CurrentItemChanged:
      if (D.ItemKind == ik_Folder) SetCurrentFolder(D.ItemId);
      if (D.ItemKind == ik_Bookmark) SetCurrentBookmark(D.ItemId);
      break;
    case ice_ItemUpdated:
      if (D.ItemKind == ik_Bookmark) NotifyFolderChanged(D.ParentId);
      break;
    case ice_ItemDeleted:
      // When the current item goes away, the matching current id falls back to -1. Kinds other
      // than folder and bookmark have no id here, so the storage's own current id is reset
      // instead.
      if (D.ItemKind == ik_Folder && D.ItemId == FCurrentFolderId)
        SetCurrentFolder(-1);
      else if (D.ItemKind == ik_Bookmark && D.ItemId == FCurrentBookmarkId)
        SetCurrentBookmark(-1);
      else if (D.ItemKind != ik_Folder && D.ItemKind != ik_Bookmark && FStorage && D.ItemId == FStorage->CurrentId())
        FStorage->SetCurrentId(-1);
      break;
    case ice_ContentReleased:
      // Released content is dropped through the snapshot manager, which needs a contents driver
      // for it; without one the event is just passed on.
      if (FSnapMgr && FSnapMgr->ContentsDriver()) FSnapMgr->DeleteContent(D.Text, D.ParentId);
      break;
    default: break;
  }
  DoEvent(Sender, D);
}

// The new id is stored before the storage and the listeners are told. A current-item event that
// comes back through OnStorageEvent for the same id then finds nothing to change, which ends the
// loop. The settings are written even when the id is unchanged.
void TBookmarkCollection::SetCurrentFolder(int32_t Id) {
  if (Id != FCurrentFolderId) {
    FCurrentFolderId = Id;
    if (FStorage) FStorage->SetCurrentId(Id);
    SendEvent(this, ice_CurrentFolderChanged, Id, "", 0, 0);
  }
  FBCSettings->SetCurrentFolderId(FCurrentFolderId);
}

void TBookmarkCollection::SetCurrentBookmark(int32_t Id) {
  if (Id != FCurrentBookmarkId) {
    FCurrentBookmarkId = Id;
    if (FStorage) FStorage->SetCurrentId(Id);
    SendEvent(this, ice_CurrentBookmarkChanged, Id, "", 0, 0);
  }
  FBCSettings->SetCurrentBookmarkId(FCurrentBookmarkId);
}

// A missing settings item leaves FBCSettings as it is, and a failed read is logged rather than
// raised. A closed collection still throws, because CheckOpen stands outside the try.
void TBookmarkCollection::LoadBCSettings() {
  CheckOpen();
  try {
    const int32_t Id = FStorage->FindItemByName(-1, kSettingsName, ik_BCSettings);
    if (Id != -1) FStorage->LoadItemById(*FBCSettings, Id);
  } catch (const std::exception& E) {
    DebugLogFmt("LoadBCSettings: %s", E.what());
  }
}

bool TBookmarkCollection::BCSettingsChanged() const { return SettingsText(*FBCSettings) != FStoredBCSettings; }

void TBookmarkCollection::MarkBCSettingsStored() { FStoredBCSettings = SettingsText(*FBCSettings); }

// One settings item is kept, found by its name under parent -1: the first save appends it, later
// saves update it under the id found.
void TBookmarkCollection::SaveBCSettings() {
  CheckOpen();
  try {
    FBCSettings->SetName(kSettingsName);
    FBCSettings->SetParentId(-1);
    const int32_t Id = FStorage->FindItemByName(-1, kSettingsName, ik_BCSettings);
    if (Id == -1) {
      FBCSettings->SetOwner(FStorage);
      FStorage->AppendItem(*FBCSettings);
    } else {
      FBCSettings->SetID(Id);
      FStorage->UpdateItem(*FBCSettings, true);
    }
    // Reached only when the write has succeeded, so after a failed save BCSettingsChanged still
    // compares against the earlier text.
    MarkBCSettingsStored();
  } catch (const std::exception& E) {
    DebugLogFmt("SaveBCSettings: %s", E.what());
  }
}

// Takes a path as well as a plain name, since it ends in FindFolderByPath. A given name that
// already exists yields the id of that folder; only a blank name is made unique.
int32_t TBookmarkCollection::CreateFolder(const std::string& Name) {
  CheckOpen();
  std::string Candidate = TrimBlanks(Name);
  if (Candidate.empty()) {
    Candidate = kNewFolderName;
    // If the default name and its "(2)" form are taken, the loop stops at "(3)". It tries numbers
    // up to 100, and the check after it catches the case where that one is taken too.
    for (int Number = 2; FolderExists(Candidate) && Number <= 100; ++Number)
      Candidate = Format("%s (%d)", kNewFolderName, Number);
    if (FolderExists(Candidate)) throw EBookmarkCollectionException(Format("Folder \"%s\" already exists", Candidate.c_str()));
  }
  return FindFolderByPath(Candidate, true);
}

// A leading backslash starts at kRootId, otherwise the path is relative to the current folder,
// which must exist. A blank path gives -1, and a lone backslash gives kRootId.
int32_t TBookmarkCollection::FindFolderByPath(const std::string& Path, bool Create) {
  CheckOpen();
  std::string Rest = TrimBlanks(Path);
  if (Rest.empty()) return -1;
  int32_t Id;
  if (Rest[0] == '\\') {
    Id = kRootId;
  } else {
    Id = FCurrentFolderId;
    if (!FStorage->ItemExists(Id)) return -1;
  }
  std::vector<std::string> Names;
  // Blank parts are dropped, so doubled or trailing backslashes do not matter.
  while (!Rest.empty())
    if (std::string Name = TrimBlanks(CutToken(Rest, "\\")); !Name.empty()) Names.push_back(std::move(Name));
  // Walks down as far as folders exist. For \A\B\C with only \A present, Found ends at 1 and Id at
  // folder A, so two levels are still to be made and the depth checked is FolderDepth(A) + 2.
  size_t Found = 0;
  for (; Found < Names.size(); ++Found) {
    const int32_t Sub = FindSubfolder(Names[Found], Id, false);
    if (Sub == -1) break;
    Id = Sub;
  }
  if (Found == Names.size()) return Id;
  if (!Create) return -1;
  // The whole path is checked before the first folder is made, so a refused path leaves nothing.
  const size_t Depth = static_cast<size_t>(FolderDepth(Id)) + (Names.size() - Found);
  if (Depth > static_cast<size_t>(kMaxFolderDepth))
    throw EBookmarkCollectionException(
        Format("Folders nest at most %d levels deep; this path would reach %zu", kMaxFolderDepth, Depth));
  for (; Found < Names.size() && Id != -1; ++Found) Id = FindSubfolder(Names[Found], Id, true);
  return Id;
}

bool TBookmarkCollection::FolderExists(const std::string& Path) { return FindFolderByPath(Path, false) != -1; }

// Returns -1 for a missing folder when Create is false, and also for a blank name, so no nameless
// folder is made.
int32_t TBookmarkCollection::FindSubfolder(const std::string& Name, int32_t ParentId, bool Create) {
  CheckOpen();
  const int32_t Id = FStorage->FindItemByName(ParentId, Name, ik_Folder);
  if (Id != -1 || !Create || IsBlank(Name)) return Id;
  auto Folder = MakeItem<TFolder>(FStorage);
  Folder->SetParentId(ParentId);
  Folder->SetName(Name);
  Folder->Append();
  return Folder->ID();
}

std::unique_ptr<TFolder> TBookmarkCollection::GetFolder(int32_t Id) {
  CheckOpen();
  return TakeAs<TFolder>(FStorage->GetItemById(Id, true), Format("GetFolder(%d): Item is not a folder", Id));
}

int TBookmarkCollection::ChildCount(int32_t Id) {
  CheckOpen();
  return FStorage->ChildCount(Id, nullptr);
}

// Appends to List without clearing it. A recursive listing puts each folder after its parent, with
// the direct sub-folders of one folder side by side; EmptyTrash relies on parents coming first.
void TBookmarkCollection::GetFolders(TItemList& List, int32_t FolderId, bool LoadContent, bool Recursive) {
  CheckOpen();
  const auto AddSubfolders = [&](int32_t ParentId) {
    std::unique_ptr<TItem> Folder = FStorage->GetItemById(ParentId, false);
    std::unique_ptr<TItemFilter> Filter = ListingFilterOf(Folder.get(), MakeItem<TItemFilter>());
    // Kind and parent are set after the filter is chosen, so even an auto folder lists only
    // folders that lie directly in it.
    Filter->SetFilterItemKind(ik_Folder);
    Filter->SetFilterParentId(ParentId);
    FStorage->GetItemList(List, AnyParent, Filter.get(), LoadContent);
  };
  // List may already hold items of the caller; the walk starts at the first one added here.
  const int First = List.Count();
  AddSubfolders(FolderId);
  if (!Recursive) return;
  // Each pending range of List still has its folders' sub-folders to list; taking the newest
  // range first gives the depth-first order of a recursive walk without its stack depth.
  struct TRange {
    int Next, End;
  };
  // Example: folder 10 holds 11 and 12, and 11 holds 13. The first range covers 11 and 12; taking
  // 11 appends 13 and pushes its range, so 13 is visited before 12, though List reads 11, 12, 13.
  std::vector<TRange> Pending{{First, List.Count()}};
  std::unordered_set<int32_t> Entered{FolderId};
  while (!Pending.empty()) {
    if (Pending.back().Next == Pending.back().End) {
      Pending.pop_back();
      continue;
    }
    const int32_t Id = List.Items(Pending.back().Next++)->ID();
    // The starting folder is in Entered from the beginning, so a loop back to it is caught too,
    // before its children would be listed again without end.
    if (!Entered.insert(Id).second)
      throw EBookmarkCollectionException(Format("The folder tree is damaged: folder %d lies below itself", Id));
    const int Before = List.Count();
    AddSubfolders(Id);
    Pending.push_back({Before, List.Count()});
  }
}

// Answers from a count of the fixed children and a single row lookup, without building a list of
// folders.
bool TBookmarkCollection::HasSubfolders(int32_t Id) {
  CheckOpen();
  return FStorage->FixedChildCount(Id) > 0 || FStorage->DataDriver()->Locate("ParentId;ItemKind", {Id, ik_Folder});
}

// The chain runs from the nearest parent upwards, leaves out Id itself and ends before -1. Seen
// begins with Id, so an endless chain in damaged data throws.
std::vector<int32_t> TBookmarkCollection::GetAncestors(int32_t Id) {
  CheckOpen();
  std::vector<int32_t> Chain;
  std::unordered_set<int32_t> Seen{Id};
  while ((Id = FStorage->GetParentId(Id)) != -1) {
    if (!Seen.insert(Id).second)
      throw EBookmarkCollectionException(Format("The folder tree is damaged: item %d lies below itself", Id));
    Chain.push_back(Id);
  }
  return Chain;
}

// A folder does not count as lying below itself; callers that care, such as CopyItems, compare the
// ids separately.
bool TBookmarkCollection::IsSubfolderOf(int32_t Id, int32_t AncestorId) {
  const std::vector<int32_t> Chain = GetAncestors(Id);
  return std::find(Chain.begin(), Chain.end(), AncestorId) != Chain.end();
}

// Only ids from 1 up count as levels. With the chain 7, 3, 0, folder 7 has depth 2: one for 3 and
// one for itself.
int TBookmarkCollection::FolderDepth(int32_t Id) {
  const std::vector<int32_t> Chain = GetAncestors(Id);
  return static_cast<int>(std::count_if(Chain.begin(), Chain.end(), [](int32_t A) { return A >= 1; })) + (Id >= 1);
}

int32_t TBookmarkCollection::GetParentId(int32_t Id) {
  CheckOpen();
  return FStorage->GetParentId(Id);
}

std::string TBookmarkCollection::GetAbsFolderName(int32_t Id, bool WithFixed) {
  // The item path stops quietly where a parent chain turns back on itself; a folder name made
  // from such a chain would be wrong, so the cycle is an error here.
  GetAncestors(Id);
  const std::string Path = FStorage->GetItemPath(Id, WithFixed);
  DebugLogFmt("GetAbsFolderName(%d) = %s", Id, Path.c_str());
  return Path;
}

// The bookmarks of FolderId come first, then those of each folder below in GetFolders order. The
// folder tree is listed whole beforehand, so a damaged tree throws before any bookmark is added.
void TBookmarkCollection::GetBookmarksDeep(TItemList& List, int32_t FolderId, bool LoadContent,
                                           const TItemFilter* Filter) {
  CheckOpen();
  TItemList Folders(true);
  GetFolders(Folders, FolderId, false, true);
  GetBookmarks(List, FolderId, LoadContent, Filter);
  for (int I = 0; I < Folders.Count(); ++I) GetBookmarks(List, Folders.Items(I)->ID(), LoadContent, Filter);
}

// Erases an item with all that lies below it, in one transaction that an exception leaves
// uncommitted. Example: folder 5 holds bookmark 6 and folder 7, which holds 8. Order becomes 5, 7,
// 8, 6 and is erased as 6, 8, 7, 5.
void TBookmarkCollection::EraseItem(int32_t Id) {
  CheckOpen();
  TFlagGuard BusyGuard(FBusy, true);
  TStorageTransaction Transaction(FStorage->DataDriver());
  // The subtree, each item after its folder; the visited set ends the walk on a cycle in damaged
  // data. Erasing runs backwards, so children go before their folder.
  struct TEntry {
    int32_t Id;
    int32_t ParentId;
  };
  std::vector<TEntry> Order;
  std::unordered_set<int32_t> Visited{Id};
  std::vector<TEntry> Pending{{Id, 0}};
  while (!Pending.empty()) {
    const TEntry Entry = Pending.back();
    Pending.pop_back();
    Order.push_back(Entry);
    std::unique_ptr<TItem> Item = FStorage->GetItemById(Entry.Id, false);
    // Only folders have children to gather. An entry whose item is missing stays in Order, where
    // EraseOne treats it as done.
    if (!Item || !ItemAs<TFolder>(Item.get())) continue;
    TItemList Children(true);
    FStorage->GetItemList(Children, Entry.Id, nullptr, false);
    for (int I = 0; I < Children.Count(); ++I)
      if (Visited.insert(Children.Items(I)->ID()).second) Pending.push_back({Children.Items(I)->ID(), Entry.Id});
  }
  // An item that must stay keeps its folders too, so nothing is orphaned.
  std::unordered_set<int32_t> Kept;
  // Keeping spreads upwards: if 8 in folder 7 in folder 5 must stay, 7 and then 5 are marked
  // before their turn comes, while their other children are still erased. The parent of the
  // starting item is outside this walk and is not marked.
  for (auto It = Order.rbegin(); It != Order.rend(); ++It) {
    if (Kept.count(It->Id) || !EraseOne(It->Id)) {
      Kept.insert(It->Id);
      if (It->Id != Id) Kept.insert(It->ParentId);
    }
  }
  Transaction.Commit();
}

// Returns false when the item has to stay; an item that is already gone counts as erased.
// EraseItem supplies the transaction and the order, so call it from there.
bool TBookmarkCollection::EraseOne(int32_t Id) {
  std::unique_ptr<TItem> Item = FStorage->GetItemById(Id, false);
  if (!Item) return true;
  if (auto* Bookmark = ItemAs<TBasicBookmark>(Item.get())) {
    if (FSnapMgr) {
      // A bookmark whose snapshots cannot be reached stays, so no snapshot is orphaned.
      if (!FSnapMgr->Storage()) return false;
      // Snapshots are found by the bookmark's GUID, and the item was read without content, so it
      // is loaded first.
      Bookmark->CheckLoaded();
      TItemList Snapshots(true);
      FSnapMgr->GetSnapshots(Bookmark->GUID(), Snapshots, false, 0);
      for (int I = 0; I < Snapshots.Count(); ++I) Snapshots.Items(I)->Erase();
    }
  }
  Item->Erase();
  return true;
}

void TBookmarkCollection::EraseItemById(int32_t Id) { EraseItem(Id); }

void TBookmarkCollection::DeleteItems(const TItemList& List) {
  CheckOpen();
  // Progress events go out while the flag is set, so a handler that starts another delete is
  // turned away here.
  if (FBusy) throw EBookmarkCollectionException("Can not delete items now - Bookmark Collection is busy. Please, try later.");
  TFlagGuard BusyGuard(FBusy, true);
  // All of them or none.
  TStorageTransaction Transaction(FStorage->DataDriver());
  const int Total = List.Count();
  for (int I = 0; I < Total && IsOpen(); ++I) {
    TItem* Item = List.Items(I);
    // Deleting has two stages: a live item is marked through Delete, and one already marked
    // deleted is erased for good with its subtree and snapshots.
    if (Item->Deleted())
      EraseItemById(Item->ID());
    else
      Item->Delete();
    SendEvent(this, ice_Progress, -1, Format("Deleting items (%d of %d)", I + 1, Total), I + 1, Total);
  }
  Transaction.Commit();
  SendEvent(this, ice_Progress, -1, Format("%d Items deleted", Total), 0, 0);
}

// Every item is checked before the transaction opens, so a refused item means that none has moved.
void TBookmarkCollection::MoveItems(const std::vector<int32_t>& Ids, int32_t FolderId) {
  CheckOpen();
  std::unique_ptr<TItem> Folder = FStorage->GetItemById(FolderId, false);
  if (!Folder) throw EBookmarkCollectionException("MoveItems Error: Folder not found: " + std::to_string(FolderId));
  std::vector<std::unique_ptr<TItem>> Items;
  for (const int32_t Id : Ids) {
    std::unique_ptr<TItem> Item = FStorage->GetItemById(Id, false);
    if (!Item) throw EBookmarkCollectionException("MoveItems Error: Item not found: " + std::to_string(Id));
    if (!Folder->CanAccept(kItemCmdMove, *Item))
      throw EBookmarkCollectionException("Folder " + Folder->Name() + " cannot take item " + std::to_string(Id));
    if (ItemAs<TFolder>(Item.get())) {
      // The moved tree may not reach deeper than folders may nest.
      int Levels = 0;
      std::unordered_set<int32_t> Seen{Id};
      // Counts the folder levels of the moved tree, itself included: a folder with one layer of
      // sub-folders gives 2, and moved into a folder of depth 4 it reaches 6. Counting stops one
      // past the limit, which is enough to refuse, and Seen keeps a cycle from adding levels.
      for (std::vector<int32_t> Level{Id}; !Level.empty() && Levels <= kMaxFolderDepth; ++Levels) {
        std::vector<int32_t> Next;
        for (const int32_t Parent : Level) {
          TItemList Children(true);
          GetFolders(Children, Parent, false, false);
          for (int I = 0; I < Children.Count(); ++I)
            if (Children.Items(I)->ParentId() == Parent && Seen.insert(Children.Items(I)->ID()).second)
              Next.push_back(Children.Items(I)->ID());
        }
        Level = std::move(Next);
      }
      if (FolderDepth(FolderId) + Levels > kMaxFolderDepth)
        throw EBookmarkCollectionException(Format("Folders nest at most %d levels deep; moving folder %d into %d would pass that",
                                                  kMaxFolderDepth, Id, FolderId));
    }
    Items.push_back(std::move(Item));
  }
  TStorageTransaction Transaction(FStorage->DataDriver());
  for (const auto& Item : Items) FStorage->MoveItem(Item->ID(), FolderId);
  Transaction.Commit();
}

// Returns the ids of the top-level copies in the order of Ids; copies further down are not listed.
// All checks come before the first write.
std::vector<int32_t> TBookmarkCollection::CopyItems(const std::vector<int32_t>& Ids, int32_t FolderId) {
  CheckOpen();
  std::unique_ptr<TItem> Folder = FStorage->GetItemById(FolderId, false);
  if (!Folder) throw EBookmarkCollectionException("CopyItems Error: Folder not found: " + std::to_string(FolderId));
  if (FStorage->IsChildOf(kTrashId, FolderId)) throw EBookmarkCollectionException("Items cannot be copied into the Trash");
  // The source trees are read whole before anything is written, so the copies never meet
  // themselves: each entry is an item read with its content and the index of its parent entry.
  struct TSource {
    std::unique_ptr<TItem> Item;
    int Parent;  // -1: a top-level item, copied into FolderId
    int Depth;   // folder levels below the top-level item
  };
  std::vector<TSource> Sources;
  int Levels = 0;  // folder levels the copies add below FolderId
  for (const int32_t Id : Ids) {
    std::unique_ptr<TItem> Item = FStorage->GetItemById(Id, true);
    if (!Item) throw EBookmarkCollectionException("CopyItems Error: Item not found: " + std::to_string(Id));
    if (!Folder->CanAccept(kItemCmdCopy, *Item))
      throw EBookmarkCollectionException("Folder " + Folder->Name() + " cannot take item " + std::to_string(Id));
    if (Id == FolderId || (ItemAs<TFolder>(Item.get()) && IsSubfolderOf(FolderId, Id)))
      throw EBookmarkCollectionException("A folder cannot be copied into itself: " + std::to_string(Id));
    // The top-level folder is itself one level below the target; a sub-folder directly in it has
    // Depth 1 and raises Levels to 2.
    if (ItemAs<TFolder>(Item.get())) Levels = std::max(Levels, 1);
    Sources.push_back({std::move(Item), -1, 0});
    std::unordered_set<int32_t> Seen{Id};
    // Breadth first below this item: its folders, then its bookmarks, level by level.
    for (size_t Next = Sources.size() - 1; Next < Sources.size(); ++Next) {
      if (!ItemAs<TFolder>(Sources[Next].Item.get())) continue;
      const int32_t Parent = Sources[Next].Item->ID();
      const int Depth = Sources[Next].Depth + 1;
      TItemList Children(true);
      GetFolders(Children, Parent, false, false);
      GetBookmarks(Children, Parent, true, nullptr);
      for (std::unique_ptr<TItem>& Child : Children.ExtractAll()) {
        // An auto folder lists what its filter matches, which may be kept elsewhere; the parent
        // test leaves such bookmarks out of the copy. Items marked deleted are left out as well.
        if (Child->ParentId() != Parent || Child->Deleted() || !Seen.insert(Child->ID()).second) continue;
        if (ItemAs<TFolder>(Child.get())) Levels = std::max(Levels, Depth + 1);
        Sources.push_back({std::move(Child), static_cast<int>(Next), Depth});
      }
    }
  }
  if (FolderDepth(FolderId) + Levels > kMaxFolderDepth)
    throw EBookmarkCollectionException(
        Format("Folders nest at most %d levels deep; copying into folder %d would pass that", kMaxFolderDepth, FolderId));

  // NewIds runs parallel to Sources. A parent always has the lower index, so its new id is known
  // when a child needs it: if entry 0 is stored as 40, an entry with Parent 0 gets parent id 40.
  std::vector<int32_t> NewIds(Sources.size(), -1), TopLevel;
  TStorageTransaction Transaction(FStorage->DataDriver());
  for (size_t I = 0; I < Sources.size(); ++I) {
    const TItem& Source = *Sources[I].Item;
    std::unique_ptr<TItem> Copy = CreateItemByClassName(Source.ClassName(), FStorage);
    if (!Copy) throw EBookmarkCollectionException(std::string("CopyItems Error: unknown class ") + Source.ClassName());
    CopyItem(Source, *Copy);
    Copy->SetID(0);
    Copy->SetReadOnly(false);
    Copy->SetDeleted(false);  // a copy taken out of the Trash is a live item
    Copy->SetParentId(Sources[I].Parent < 0 ? FolderId : NewIds[static_cast<size_t>(Sources[I].Parent)]);
    if (auto* B = ItemAs<TBookmark>(Copy.get())) {
      // Snapshots belong to a GUID. If the copy kept that of its source, erasing the copy through
      // EraseOne would take the snapshots of the source with it.
      B->SetGUID(NewGuidString());
      B->WebInfo().Clear();
      B->SetCreationTime(Now());
    }
    FStorage->AppendItem(*Copy);
    NewIds[I] = Copy->ID();
    if (Sources[I].Parent < 0) TopLevel.push_back(Copy->ID());
  }
  Transaction.Commit();
  return TopLevel;
}

// The contents are listed in full before anything is erased, since erasing while listing would
// change the result. The Trash folder itself is not in either list and stays.
void TBookmarkCollection::EmptyTrash() {
  CheckOpen();
  if (FBusy) throw EBookmarkCollectionException("Can not empty trash now - Bookmark Collection is busy. Please, try later.");
  TFlagGuard BusyGuard(FBusy, true);
  TStorageTransaction Transaction(FStorage->DataDriver());
  TItemList Folders(true);
  GetFolders(Folders, kTrashId, false, true);
  TItemList Bookmarks(true);
  GetBookmarks(Bookmarks, kTrashId, false, nullptr);
  for (int I = 0; I < Folders.Count(); ++I) GetBookmarks(Bookmarks, Folders.Items(I)->ID(), false, nullptr);

  const int BookmarkCount = Bookmarks.Count();
  for (int I = 0; I < BookmarkCount && IsOpen(); ++I) {
    EraseItemById(Bookmarks.Items(I)->ID());
    SendEvent(this, ice_Progress, -1, Format("Deleting Bookmarks (%d of %d)", I + 1, BookmarkCount), I + 1,
              BookmarkCount);
  }
  const int FolderCount = Folders.Count();
  // GetFolders puts parents before their sub-folders, so going backwards erases sub-folders first:
  // 11, 12, 13 goes as 13, 12, 11. Position counts upwards only for the progress text.
  for (int I = FolderCount - 1, Position = 1; I >= 0 && IsOpen(); --I, ++Position) {
    EraseItemById(Folders.Items(I)->ID());
    SendEvent(this, ice_Progress, -1, Format("Deleting Folders (%d of %d)", Position, FolderCount), Position,
              FolderCount);
  }
  Transaction.Commit();
}

// Returns null when the folder is missing or is no folder; the reason goes to the log. The
// bookmark is not stored until it is appended.
std::unique_ptr<TBookmark> TBookmarkCollection::NewBookmark(int32_t FolderId) {
  CheckOpen();
  std::unique_ptr<TFolder> Folder;
  try {
    Folder = GetFolder(FolderId);
  } catch (const std::exception& E) {
    DebugLogFmt("NewBookmark(%d): %s", FolderId, E.what());
    return nullptr;
  }
  if (!Folder) return nullptr;
  return NewBookmarkIn(*Folder);
}

std::unique_ptr<TBookmark> TBookmarkCollection::NewBookmarkIn(const TFolder& Folder) {
  auto Bookmark = MakeItem<TBookmark>(FStorage);
  // When the folder cannot hold it, the bookmark is still returned, but without this folder as its
  // parent.
  if (Folder.CanHoldBookmark(Bookmark.get())) Bookmark->SetParentId(Folder.ID());
  return Bookmark;
}

// The folder is set first because both setters also move the storage's current item; in this order
// it ends on the bookmark.
void TBookmarkCollection::SelectBookmark(int32_t Id) {
  CheckOpen();
  if (std::unique_ptr<TItem> Item = FStorage->GetItemById(Id, false); Item && Item->ItemKind() == ik_Bookmark)
    SetCurrentFolder(Item->ParentId());
  SetCurrentBookmark(Id);
}

std::unique_ptr<TBookmark> TBookmarkCollection::GetBookmark(int32_t Id) {
  CheckOpen();
  return TakeAs<TBookmark>(FStorage->GetItemById(Id, true), Format("GetBookmark(%d): Item is not a bookmark", Id));
}

// Filter may be null. An auto folder's own filter decides what is listed and is not tied to
// FolderId; for other folders the default filter names FolderId as parent.
void TBookmarkCollection::GetBookmarks(TItemList& List, int32_t FolderId, bool LoadContent, const TItemFilter* Filter) {
  CheckOpen();
  std::unique_ptr<TItem> Folder = FStorage->GetItemById(FolderId, false);
  auto Default = MakeItem<TBookmarkFilter>();
  Default->SetFilterParentId(FolderId);
  std::unique_ptr<TItemFilter> Listing = ListingFilterOf(Folder.get(), std::move(Default));
  Listing->MergeDefaults(Filter);
  // Set after the merge, so neither the folder's filter nor the caller's can bring in other kinds
  // of item.
  Listing->SetFilterItemKind(ik_Bookmark);
  FStorage->GetItemList(List, AnyParent, Listing.get(), LoadContent);
}

// ParentId -1 searches the whole collection and skips bookmarks marked deleted; a search in one
// folder puts no condition on that mark. The first match wins, and -1 means none.
int32_t TBookmarkCollection::FindBookmarkByUrl(const std::string& Url, int32_t ParentId) {
  CheckOpen();
  if (ParentId == -1) {
    const std::vector<int32_t> Ids = FindBookmarksByUrl(Url);
    return Ids.empty() ? -1 : Ids.front();
  }
  const std::string Normal = NormalizeUrl(Url);
  TColumnMatchFilter Filter;
  Filter.Equals("ParentId", ParentId).Equals("UrlHash", UrlHashOf(Url));
  // Rows with the same hash may hold other URLs: the normal forms decide.
  for (const int32_t Id : SelectIds(*FStorage->DataDriver(), Filter))
    if (const std::unique_ptr<TBasicBookmark> B = ReadCandidate(Id); B && NormalizeUrl(B->Url()) == Normal) return Id;
  return -1;
}

std::vector<int32_t> TBookmarkCollection::FindBookmarksByUrl(const std::string& Url) {
  CheckOpen();
  const std::string Normal = NormalizeUrl(Url);
  TColumnMatchFilter Filter;
  Filter.Equals("UrlHash", UrlHashOf(Url)).EqualsBool("Deleted", false);
  std::vector<int32_t> Ids;
  for (const int32_t Id : SelectIds(*FStorage->DataDriver(), Filter))
    if (const std::unique_ptr<TBasicBookmark> B = ReadCandidate(Id); B && NormalizeUrl(B->Url()) == Normal) Ids.push_back(Id);
  return Ids;
}

// Returns null for a row that is no bookmark or cannot be read, so one damaged document does not
// end a URL search; the damaged one is noted with the storage.
std::unique_ptr<TBasicBookmark> TBookmarkCollection::ReadCandidate(int32_t Id) {
  // A bookmark whose document cannot be read has no URL to compare: it is named, not passed over.
  std::string Problem;
  std::unique_ptr<TItem> Item = FStorage->ReadItemById(Id, true, Problem);
  if (!Problem.empty()) {
    FStorage->NoteSkipped(Id, Problem);
    return nullptr;
  }
  if (!ItemAs<TBasicBookmark>(Item.get())) return nullptr;
  return std::unique_ptr<TBasicBookmark>(static_cast<TBasicBookmark*>(Item.release()));
}

bool TBookmarkCollection::LocateBookmarkByUrl(const std::string& Url) {
  CheckOpen();
  int32_t Id = -1;
  // The current folder is preferred over the rest of the collection. With current id -1 nothing is
  // searched, and with a lower id the search stays in that folder.
  if (FCurrentFolderId != -1) Id = FindBookmarkByUrl(Url, FCurrentFolderId);
  if (Id == -1 && FCurrentFolderId >= 0) Id = FindBookmarkByUrl(Url, -1);
  if (Id == -1) return false;
  SelectBookmark(Id);
  return true;
}

// Priority -1 means any priority. Returns the first id that the driver's selection yields, or -1
// when nothing is queued.
int32_t TBookmarkCollection::FindQueued(int32_t Priority) {
  CheckOpen();
  TColumnMatchFilter Filter;
  Filter.Equals("State", bs_Queued);
  if (Priority != -1) Filter.Equals("Priority", Priority);
  Filter.EqualsBool("Deleted", false);
  const std::vector<int32_t> Ids = SelectIds(*FStorage->DataDriver(), Filter);
  return Ids.empty() ? -1 : Ids.front();
}

void TBookmarkCollection::AppendBookmark(TBookmark& Bookmark, int32_t FolderId) {
  CheckOpen();
  // -1 stands for the current folder, or the root when the current id is negative.
  if (FolderId == -1) FolderId = FCurrentFolderId >= 0 ? FCurrentFolderId : kRootId;
  std::unique_ptr<TItem> Folder;
  // A storage error on reading the folder ends in the same "Folder not found" message as a missing
  // one.
  try {
    Folder = FStorage->GetItemById(FolderId, false);
  } catch (const EItemCollectionException&) {
  }
  if (!Folder) throw EBookmarkCollectionException("AppendBookmark Error: Folder not found: " + std::to_string(FolderId));
  auto* AsFolder = ItemAs<TFolder>(Folder.get());
  if (!AsFolder) throw EBookmarkCollectionException("AppendBookmark Error: Invalid Folder ID: " + std::to_string(FolderId));
  AppendBookmarkTo(Bookmark, *AsFolder);
}

// The check comes before the bookmark is touched, so a refused bookmark keeps its owner and
// parent.
void TBookmarkCollection::AppendBookmarkTo(TBookmark& Bookmark, const TFolder& Folder) {
  CheckOpen();
  if (!Folder.CanHoldBookmark(&Bookmark))
    throw EBookmarkCollectionException("AppendBookmark Error: Invalid Folder ID: " + std::to_string(Folder.ID()));
  Bookmark.SetOwner(FStorage);
  Bookmark.SetParentId(Folder.ID());
  FStorage->AppendItem(Bookmark);
}

// Counts ids straight from the driver, so no bookmark is read. Only direct children count, and the
// filter of an auto folder is not consulted.
int TBookmarkCollection::GetChangedChildsCount(int32_t FolderId) {
  CheckOpen();
  DebugLogFmt("GetChangedChildsCount(%d)", FolderId);
  auto Filter = MakeItem<TBookmarkFilter>();
  Filter->SetFilterParentId(FolderId);
  Filter->SetFilterItemKind(ik_Bookmark);
  Filter->SetFilterByBookmarkState(true);
  Filter->SetBookmarkState(bs_Changed);
  const int Result = static_cast<int>(FStorage->DataDriver()->GetItemIdList(Filter.get()).size());
  DebugLogFmt("Result = %d", Result);
  return Result;
}

void TBookmarkCollection::NotifyFolderChanged(int32_t FolderId) {
  SendEvent(this, ice_FolderContentChanged, FolderId, "", 0, 0);
}

}  // namespace twk
