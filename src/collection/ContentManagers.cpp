/*
 * Manages the snapshots of bookmarks, the URL items inside them and the stored contents these
 * refer to. Snapshots and URL items live in the item collection given to SetStorage, while
 * contents are rows of a separate driver, keyed by GUID and hash and counted by LinkCount. Events
 * from the collection drive part of the work: a released content drops one link, and an erased
 * snapshot asks for a clean-up. CleanUp_Snapshots then removes deleted snapshots one per call.
 */
#include "collection/ContentManagers.h"

#include <algorithm>
#include <functional>

#include "collection/ColumnFilters.h"
#include "platform/Crc32.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/Guids.h"
#include "platform/StrUtils.h"

namespace twk {

// ---------------------------------------------------------------------------------------------
// TContentFilter

const TPropTable& TContentFilter::ClassProps() {
  using C = TContentFilter;
  static const TPropTable Table(&TItemFilter::ClassProps(),
                                {
                                    StringProp<C>("GUID", &C::GUID, &C::SetGUID),
                                    StringProp<C>("URI", &C::URI, &C::SetURI),
                                    SetProp<C>("States", &C::States, &C::SetStates),
                                    BooleanProp<C>("ContainText", &C::ContainText, &C::SetContainText),
                                });
  return Table;
}

const TPropTable& TContentFilter::Published() const { return ClassProps(); }

// The hash is kept beside the URI because AddConditions selects by UrlHash; rows of another
// address with the same hash can therefore be selected too.
void TContentFilter::SetURI(const std::string& Value) {
  AssignModified(FURI, Value);
  FUriHash = UrlHashOf(Value);
}

void TContentFilter::AddConditions() {
  TItemFilter::AddConditions();
  // A blank GUID or URI adds no condition. A GUID that is not well formed is refused before it
  // gets into the condition text.
  if (!IsBlank(FGUID)) {
    if (!IsGuidString(FGUID)) throw EItemCollectionException("Invalid GUID in a snapshot filter: " + FGUID);
    AddCondition(StrCondition("GUID", "=", FGUID));
  }
  if (!IsBlank(FURI)) AddCondition(IntCondition("UrlHash", "=", FUriHash));
  if (FContainText) AddCondition(IntCondition("TextHash", "<>", 0));
  std::string States;
  // FStates is a bit mask with bit N standing for state N. If states 1 and 2 are in the loop's
  // range, a mask of 6 gives "State = 1 OR State = 2"; a mask of 0 adds no condition, so snapshots
  // in any state are listed.
  for (int N = ss_NotLoaded; N <= ss_Error; ++N)
    if (FStates & (1 << N)) States += (States.empty() ? "" : " OR ") + Format("State = %d", N);
  if (!States.empty()) AddCondition(States);
}

// ---------------------------------------------------------------------------------------------
// TSnapshotManager

// Listing snapshots copies their filter by class name: the class must be known before any use.
static const bool kContentFilterRegistered = (RegisterItemClass("TContentFilter", ItemFactory<TContentFilter>), true);

TSnapshotManager::TSnapshotManager() : TEventManager("TSnapshotManager") {
  (void)kContentFilterRegistered;
  FStorageLink.SetOnCommonEvent([this](TEventSender Sender, const TEventData& D) { OnStorageEvent(Sender, D); });
}

// Detaches the link first, so that the collection cannot call OnStorageEvent on a manager that is
// being destroyed.
TSnapshotManager::~TSnapshotManager() { FStorageLink.SetEventManager(nullptr); }

// A null Collection detaches the manager. The clean-up starts afresh for the new collection, and
// the failed IDs are dropped because they named snapshots of the previous one.
void TSnapshotManager::SetStorage(TItemCollection* Collection) {
  FStorage = Collection;
  FStorageLink.SetEventManager(Collection);
  FStorageLink.SetActive(Collection != nullptr);
  FNeedCleanUp = true;
  FFailedCleanUps.clear();
}

void TSnapshotManager::CheckStorage() const {
  if (!FStorage) throw TSnapshotManagerException("ERROR: TSnapshotManager.CheckStorage");
}

void TSnapshotManager::CheckContents() const {
  if (!FContentsDriver) throw TSnapshotManagerException("ERROR: TSnapshotManager.CheckContents");
}

// Does not set FCurrentSnapshotId itself: that follows in OnStorageEvent, when the collection
// reports the change and the item is a snapshot.
void TSnapshotManager::SetCurrentSnapshot(int32_t Id) {
  CheckStorage();
  FStorage->SetCurrentId(Id);
}

void TSnapshotManager::OnStorageEvent(TEventSender, const TEventData& D) {
  switch (D.EventType) {
    case ice_CurrentItemChanged:
      if (D.ItemKind == ik_Snapshot) {
        FCurrentSnapshotId = D.ItemId;
        SendEvent(this, ice_CurrentSnapshotChanged, D.ItemId, D.Text, D.ParentId, D.ItemKind);
      }
      break;
    // In this event Text carries the GUID and ParentId carries the content hash, not the ID of a
    // parent.
    case ice_ContentReleased: DeleteContent(D.Text, D.ParentId); break;
    case ice_SnapshotErased: FNeedCleanUp = true; break;
    default: break;
  }
}

template <class T>
static std::unique_ptr<T> Downcast(std::unique_ptr<TItem> Item, const char* Message) {
  // A null Item fails the cast as well and raises the same error. Ownership is released only after
  // the check, so an item of the wrong class is still freed when the exception leaves.
  T* Typed = dynamic_cast<T*>(Item.get());
  if (!Typed) throw TSnapshotManagerException(Message);
  Item.release();
  return std::unique_ptr<T>(Typed);
}

std::unique_ptr<TSnapshot> TSnapshotManager::NewSnapshot(const TBookmark& Bookmark, double Time) {
  CheckStorage();
  auto S = MakeItem<TSnapshot>(FStorage);
  S->SetParentId(Bookmark.ID());
  S->SetParentGUID(Bookmark.GUID());
  S->SetMainURI(Bookmark.Url());
  S->SetCreationTime(Time == 0 ? Now() : Time);
  // The name is made from the creation time, so the time has to be set first.
  S->SetName("Snapshot: " + FormatShortDateTime(S->CreationTime(), false));
  S->SetState(ss_NotLoaded);
  return S;
}

std::unique_ptr<TSnapshot> TSnapshotManager::GetSnapshot(int32_t Id) {
  CheckStorage();
  return Downcast<TSnapshot>(FStorage->GetItemById(Id, true), "Item is not Snapshot!");
}

std::unique_ptr<TSnapshot> TSnapshotManager::GetLatestSnapshotOf(const TBasicBookmark& Bookmark) {
  return GetLatestSnapshot(Bookmark.GUID());
}

std::unique_ptr<TSnapshot> TSnapshotManager::GetLatestSnapshotOf(const TBookmark& Bookmark) {
  // The snapshot that the bookmark names is preferred, but only if it is loaded, not deleted and
  // carries the bookmark's GUID. In any other case, a failed read included, the search by GUID
  // below decides.
  if (const int32_t Id = Bookmark.WebInfo().Snapshot_id(); Id > 0) {
    try {
      std::unique_ptr<TSnapshot> Named = GetSnapshot(Id);
      if (Named && !Named->Deleted() && Named->State() == ss_Loaded && Named->ParentGUID() == Bookmark.GUID())
        return Named;
    } catch (const std::exception& E) {
      DebugLog(std::string("GetLatestSnapshotOf: the named snapshot is not read: ") + E.what());
    }
  }
  return GetLatestSnapshot(Bookmark.GUID());
}

std::unique_ptr<TSnapshot> TSnapshotManager::GetLatestSnapshot(const std::string& GUID) {
  try {
    // The rows narrow the search without reading any item; the newest loaded snapshot is
    // nearly always the first read.
    CheckStorage();
    TColumnMatchFilter Filter;
    Filter.EqualsText("GUID", GUID).Equals("ItemKind", ik_Snapshot).EqualsBool("Deleted", false);
    std::vector<int32_t> Ids = SelectIds(*FStorage->DataDriver(), Filter);
    // IDs stand in for age, the highest being the newest. With 12, 40 and 31 the order of reading
    // is 40, 31, 12, and if 40 is not loaded the answer is 31.
    std::sort(Ids.begin(), Ids.end(), std::greater<int32_t>());
    for (const int32_t Id : Ids) {
      std::unique_ptr<TSnapshot> Snapshot = GetSnapshot(Id);
      if (Snapshot && !Snapshot->Deleted() && Snapshot->State() == ss_Loaded) return Snapshot;
    }
    return nullptr;
  } catch (const std::exception& E) {
    DebugLog(std::string("ERROR: __GetLatestSnapshot() ") + E.what());
    return nullptr;
  }
}

// Snapshots in any state count here, loaded or not, so this can be true while GetLatestSnapshot
// finds nothing. Unlike that method it lets exceptions through.
bool TSnapshotManager::HasSnapshots(const std::string& GUID) {
  CheckStorage();
  TColumnMatchFilter Filter;
  Filter.EqualsText("GUID", GUID).Equals("ItemKind", ik_Snapshot).EqualsBool("Deleted", false);
  return !SelectIds(*FStorage->DataDriver(), Filter).empty();
}

void TSnapshotManager::GetSnapshots(const std::string& GUID, TItemList& List, bool LoadContent,
                                    TSnapshotStates States) {
  CheckStorage();
  auto Filter = MakeItem<TContentFilter>();
  Filter->SetGUID(GUID);
  // The descending ID index puts the newest snapshot first; TrimSnapshots relies on this order.
  Filter->SetSortIndexName("ID_desc");
  Filter->SetFilterItemKind(ik_Snapshot);
  Filter->SetShowDeletedMode(sdm_HideDeletedItems);
  Filter->SetStates(States);
  FStorage->GetItemList(List, AnyParent, Filter.get(), LoadContent);
}

void TSnapshotManager::TrimSnapshots(const std::string& GUID, int32_t Keep) {
  try {
    TItemList List(true);
    GetSnapshots(GUID, List, true, 0);
    std::vector<TSnapshot*> Automatic;
    for (int I = 0; I < List.Count(); ++I)
      if (auto* S = ItemAs<TSnapshot>(List.Items(I)); S && !S->Permanent()) Automatic.push_back(S);
    // At least one automatic snapshot is kept even when Keep is 0 or negative, and permanent ones
    // neither count nor go. With five automatic snapshots and Keep 2, the loop erases indexes 4, 3
    // and 2, oldest first, and leaves the two newest.
    const size_t Kept = static_cast<size_t>(std::max(Keep, 1));
    for (size_t I = Automatic.size(); I > Kept; --I) Automatic[I - 1]->Erase();
  } catch (const std::exception& E) {
    DebugLogFmt("TrimSnapshots(%s): %s", GUID.c_str(), E.what());
  }
}

void TSnapshotManager::GetSnapshotUrls(int32_t SnapshotId, TItemList& List) {
  CheckStorage();
  auto Filter = MakeItem<TItemFilter>();
  // The kind must be given: a snapshot's ParentId is a bookmark ID and a URL's is a snapshot ID,
  // so the same number can select both kinds of row.
  Filter->SetFilterItemKind(ik_Url);
  FStorage->GetItemList(List, SnapshotId, Filter.get(), true);
}

std::string TSnapshotManager::GetSnapshotText(int32_t SnapshotId) {
  CheckStorage();
  auto Filter = MakeItem<TContentFilter>();
  Filter->SetFilterItemKind(ik_Url);
  Filter->SetContainText(true);
  TItemList List(true);
  FStorage->GetItemList(List, SnapshotId, Filter.get(), true);
  std::string Text;
  // Joins the texts in list order with nothing between them; a URL whose content row is not found
  // adds an empty string.
  for (int I = 0; I < List.Count(); ++I)
    if (auto* U = ItemAs<TURL>(List.Items(I))) Text += ReadContentText(U->GUID(), U->TextHash());
  return Text;
}

bool TSnapshotManager::DeleteSnapshot(int32_t Id) {
  CheckStorage();
  std::unique_ptr<TItem> Item = FStorage->GetItemById(Id, true);
  DebugLogFmt("ENTER:__DeleteSnapshot(%d)", Id);
  auto* Snapshot = ItemAs<TSnapshot>(Item.get());
  if (!Snapshot) throw TSnapshotManagerException("Item is not Snapshot!");
  const std::string ParentGUID = Snapshot->ParentGUID();
  // The deleted mark is saved before anything is removed. If the work stops halfway,
  // CleanUp_Snapshots can still select the snapshot by that mark and finish it.
  if (!Snapshot->Deleted()) {
    Snapshot->SetDeleted(true);
    Snapshot->Save(false, true);
  }
  std::string Errors;
  TItemList Children(true);
  FStorage->GetItemList(Children, Id, nullptr, false);
  for (int I = 0; I < Children.Count(); ++I) {
    TItem* Child = Children.Items(I);
    DebugLogFmt("=====> DeleteSnapshotSubItem(%d)", Child->ID());
    if (!FStorage) return false;  // the file was closed meanwhile
    try {
      // Contents are found by GUID and hash, so a URL without a GUID takes the snapshot's before
      // it is erased; otherwise it could not name its content rows.
      if (auto* Url = ItemAs<TURL>(Child); Url && Url->GUID().empty()) Url->SetGUID(ParentGUID);
      // Snapshots in this list are not parts of this one. They belong to a bookmark whose ID
      // happens to equal Id, because snapshots store a bookmark ID in the same ParentId column, so
      // they must stay.
      if (Child->ItemKind() != ik_Snapshot) Child->Erase();
    } catch (const std::exception& E) {
      Errors += std::string(E.what()) + "\r\n";
    }
  }
  bool Result = false;
  if (FStorage) {
    try {
      Result = FStorage->DeleteItem(Id, false);
    } catch (const std::exception& E) {
      Errors += std::string(E.what()) + "\r\n";
    }
  }
  DebugLogFmt("LEAVE:__DeleteSnapshot(%d)", Id);
  // Errors of single items are gathered so that one failure does not stop the rest; they are
  // raised together only after the snapshot's own row has been tried.
  if (!Errors.empty()) throw TSnapshotManagerException("Delete Snapshot Errors:\r\n" + Errors);
  return Result;
}

void TSnapshotManager::CleanUp_Snapshots() {
  // FCleaningUp keeps out a nested call made while a snapshot is being deleted; the guard resets
  // it on every way out, exceptions included.
  if (!FStorage || !FNeedCleanUp || FCleaningUp) return;
  struct TGuard {
    bool& Flag;
    explicit TGuard(bool& F) : Flag(F) { Flag = true; }
    ~TGuard() { Flag = false; }
  } Guard(FCleaningUp);
  DebugLog("TSnapshotManager.CleanUp_Snapshots");
  CheckStorage();
  TColumnMatchFilter Filter;
  Filter.Equals("ItemKind", ik_Snapshot).EqualsBool("Deleted", true);
  for (const int32_t Id : SelectIds(*FStorage->DataDriver(), Filter)) {
    if (FFailedCleanUps.count(Id)) continue;
    try {
      std::unique_ptr<TItem> Item = FStorage->GetItemById(Id, false);
      if (Item && Item->Deleted()) DeleteSnapshot(Id);
    } catch (const std::exception& E) {
      // Retrying it on every idle cycle would fail for ever: note it once and move on.
      FFailedCleanUps.insert(Id);
      DebugLogFmt("CleanUp_Snapshots: snapshot %d cannot be removed: %s", Id, E.what());
    }
    // One snapshot is handled per call, which keeps each call short. With three to remove, three
    // calls take one each, and a later call that finds none left to try clears FNeedCleanUp.
    return;
  }
  FNeedCleanUp = false;
}

int32_t TSnapshotManager::AddUrl(const TSnapshot& Snapshot, TURL& Url) {
  CheckStorage();
  Url.SetOwner(FStorage);
  Url.SetParentId(Snapshot.ID());
  Url.SetGUID(Snapshot.ParentGUID());
  FStorage->AppendItem(Url);
  // The ID is read only after AppendItem, since the ID column is filled by the table when the row
  // is added.
  return Url.ID();
}

std::unique_ptr<TURL> TSnapshotManager::GetUrl(int32_t Id) {
  CheckStorage();
  return Downcast<TURL>(FStorage->GetItemById(Id, true), "Item is not URL!");
}

std::unique_ptr<TURL> TSnapshotManager::GetMainUrl(const TSnapshot& Snapshot) {
  return FindUrl(Snapshot.ID(), Snapshot.MainURI());
}

// The URL item of the snapshot whose URI (Column "UrlHash") or final location (Column
// "RealUrlHash") is Url. The hash only narrows the rows; the normal forms decide. Nearly always
// one row of the snapshot has the hash and it is the one: the index finds it directly (a run
// asks this for every page it checks). Only when that row is another address are all rows of
// the hash listed, in order.
std::unique_ptr<TURL> TSnapshotManager::FindUrlBy(int32_t SnapshotId, const std::string& Column,
                                                  const std::string& Url, bool ReadItem, bool& Found) {
  // The hash is taken from the normal form, so spellings that normalize alike reach the same rows.
  // Without ReadItem the result is null even on a match, and only Found tells the outcome.
  const std::string Normal = NormalizeUrl(Url);
  const int32_t Hash = Crc32(Normal);
  auto Take = [&](int32_t Id) -> std::unique_ptr<TURL> {
    std::unique_ptr<TURL> Item = GetUrl(Id);
    const std::string& Candidate = Column == "UrlHash" ? Item->URI() : Item->RealLocation();
    if (!SameText(NormalizeUrl(Candidate), Normal)) return nullptr;
    Found = true;
    // An item counts as redirected only when it was found by its own URI and its final location
    // differs; found by the final location, it is marked as not redirected.
    Item->SetRedirected(Column == "UrlHash" && !SameText(Item->URI(), Item->RealLocation()));
    return Item;
  };
  TDataDriver& Driver = *FStorage->DataDriver();
  if (!Driver.Locate("ParentId;ItemKind;" + Column, {SnapshotId, int32_t{ik_Url}, Hash})) return nullptr;
  const int32_t First = Driver.GetInteger("ID");
  if (std::unique_ptr<TURL> Item = Take(First)) return ReadItem ? std::move(Item) : nullptr;
  TColumnMatchFilter Filter;
  Filter.Equals("ParentId", SnapshotId).Equals("ItemKind", ik_Url).Equals(Column, Hash);
  for (const int32_t Id : SelectIds(Driver, Filter)) {
    if (Id == First) continue;
    if (std::unique_ptr<TURL> Item = Take(Id)) return ReadItem ? std::move(Item) : nullptr;
  }
  return nullptr;
}

std::unique_ptr<TURL> TSnapshotManager::FindUrl(int32_t SnapshotId, const std::string& Url) {
  CheckStorage();
  bool Found = false;
  // A URL item with this address of its own goes before one that was merely redirected to it.
  if (auto U = FindUrlBy(SnapshotId, "UrlHash", Url, true, Found)) return U;
  return FindUrlBy(SnapshotId, "RealUrlHash", Url, true, Found);
}

bool TSnapshotManager::UrlExists(int32_t SnapshotId, const std::string& Url) {
  CheckStorage();
  bool Found = false;
  FindUrlBy(SnapshotId, "UrlHash", Url, false, Found);
  if (!Found) FindUrlBy(SnapshotId, "RealUrlHash", Url, false, Found);
  return Found;
}

// ---------------------------------------------------------------------------------------------
// Contents

bool TSnapshotManager::LocateContent(const std::string& GUID, int32_t Hash) {
  // Besides answering, this places the driver on the row; the reads, edits and deletions that
  // follow a successful call act on that row.
  return FContentsDriver->Locate("GUID;Hash", {GUID, Hash});
}

bool TSnapshotManager::IsContentExists(const std::string& GUID, int32_t Hash) {
  CheckContents();
  const bool Exists = Hash != 0 && LocateContent(GUID, Hash);
  DebugLogFmt("TSnapshotManager.IsContentExists('%s',%d)=%s", GUID.c_str(), Hash, Exists ? "True" : "False");
  return Exists;
}

int32_t TSnapshotManager::StoredContentSize(const std::string& GUID, int32_t Hash) {
  CheckContents();
  // Hash 0 stands for no content and is never looked up; -1 tells a missing content from an empty
  // one, whose size is 0.
  return Hash != 0 && LocateContent(GUID, Hash) ? FContentsDriver->GetInteger("Size") : -1;
}

bool TSnapshotManager::ReadContent(const std::string& GUID, int32_t Hash, std::string& Bytes) {
  if (!IsContentExists(GUID, Hash)) return false;
  // The content is appended to what Bytes already holds, so a caller who wants it alone must pass
  // an empty string.
  Bytes += FContentsDriver->GetBlobText("Content");
  return true;
}

std::string TSnapshotManager::ReadContentText(const std::string& GUID, int32_t Hash) {
  std::string Text;
  ReadContent(GUID, Hash, Text);
  return Text;
}

int32_t TSnapshotManager::SaveContent(const std::string& GUID, int32_t Hash, const std::string& Kind,
                                      const std::string& Bytes) {
  CheckContents();
  // The caller must keep the returned hash, as it can differ from the one passed in. If 500 holds
  // other bytes and 501 holds these, the LinkCount of 501 goes up by one and 501 is returned.
  if (Hash == 0) return 0;
  // Equal CRCs do not make equal contents: look for the row that really holds these bytes,
  // stepping past rows of other contents to the next free hash (0 and 111 are reserved).
  for (int Attempt = 0; Attempt < 1000; ++Attempt) {
    if (!LocateContent(GUID, Hash)) break;
    // The sizes are compared first, so the blob is read only when they agree.
    if (FContentsDriver->GetInteger("Size") == static_cast<int32_t>(Bytes.size()) &&
        FContentsDriver->GetBlobText("Content") == Bytes) {
      const int32_t Count = FContentsDriver->GetInteger("LinkCount");
      FContentsDriver->Edit();
      FContentsDriver->SetInteger("LinkCount", Count + 1);
      FContentsDriver->Post();
      DebugLogFmt("SaveContent:%s %s (%d) - count incremented: %d", Kind.c_str(), GUID.c_str(), Hash, Count);
      return Hash;
    }
    do {
      // The step is done unsigned because signed overflow is undefined. From 110 it skips the
      // reserved 111 and gives 112; from -1 it skips 0 and gives 1.
      Hash = static_cast<int32_t>(static_cast<uint32_t>(Hash) + 1);
    } while (IsReservedContentHash(Hash));
  }
  // The loop ends either at a free hash or after 1000 tries; this second lookup tells the two
  // apart, so no duplicate key is appended.
  if (LocateContent(GUID, Hash)) throw TSnapshotManagerException("SaveContent: no free content hash");
  FContentsDriver->Append();
  FContentsDriver->SetString("GUID", GUID);
  FContentsDriver->SetInteger("Hash", Hash);
  FContentsDriver->SetString("Kind", Kind);
  FContentsDriver->SetInteger("LinkCount", 1);
  FContentsDriver->SetInteger("Size", static_cast<int32_t>(Bytes.size()));
  FContentsDriver->SetBlobText("Content", Bytes);
  FContentsDriver->Post();
  DebugLogFmt("SaveContent:%s %s (%d) - ADDED", Kind.c_str(), GUID.c_str(), Hash);
  return Hash;
}

int32_t TSnapshotManager::SaveContentStream(const std::string& GUID, const std::string& Bytes,
                                            const std::string& Kind) {
  // The hash comes from the bytes themselves, moved off reserved values; SaveContentText takes the
  // caller's hash instead.
  int32_t Hash = Crc32(Bytes);
  while (IsReservedContentHash(Hash)) Hash = static_cast<int32_t>(static_cast<uint32_t>(Hash) + 1);
  return SaveContent(GUID, Hash, Kind, Bytes);
}

int32_t TSnapshotManager::SaveContentText(const std::string& GUID, int32_t Hash, const std::string& Kind,
                                          const std::string& Text) {
  if (Hash == 0) return 0;
  return SaveContent(GUID, Hash, Kind, Text);
}

bool TSnapshotManager::DeleteContent(const std::string& GUID, int32_t Hash) {
  CheckContents();
  if (!LocateContent(GUID, Hash)) return false;
  const int32_t Count = FContentsDriver->GetInteger("LinkCount");
  // Drops one link: a count of 3 becomes 2, while a count of 1 or less removes the row, as nobody
  // else uses it.
  if (Count < 2) {
    FContentsDriver->Delete();
    DebugLogFmt("DeleteContent %s (%d) - CONTENT DELETED", GUID.c_str(), Hash);
  } else {
    FContentsDriver->Edit();
    FContentsDriver->SetInteger("LinkCount", Count - 1);
    FContentsDriver->Post();
    DebugLogFmt("DeleteContent %s (%d) - count decremented: %d", GUID.c_str(), Hash, Count);
  }
  return true;
}

// Removes the row whatever its LinkCount, unlike DeleteContent.
bool TSnapshotManager::DeleteAllContents(const std::string& GUID, int32_t Hash) {
  CheckContents();
  if (!LocateContent(GUID, Hash)) return false;
  FContentsDriver->Delete();
  DebugLogFmt("DeleteAllContents %s (%d) - CONTENT DELETED", GUID.c_str(), Hash);
  return true;
}

std::string TSnapshotManager::ReadBookmarkLog(const std::string& GUID) {
  return ReadContentText(GUID, kExploreLogContentHash);
}

void TSnapshotManager::ReplaceOwnContent(const std::string& GUID, int32_t Hash, const std::string& Kind,
                                         const std::string& Text) {
  // A bookmark's own content under a reserved hash is replaced, never counted or moved to
  // another hash. The row is rewritten where it stands (a run stores its log every time).
  CheckContents();
  if (LocateContent(GUID, Hash)) {
    FContentsDriver->Edit();
  } else {
    FContentsDriver->Append();
    FContentsDriver->SetString("GUID", GUID);
    FContentsDriver->SetInteger("Hash", Hash);
  }
  FContentsDriver->SetString("Kind", Kind);
  // The count is set to 1 on each save, so a single DeleteContent, as in DeleteBookmarkLog,
  // removes the row however often it was rewritten.
  FContentsDriver->SetInteger("LinkCount", 1);
  FContentsDriver->SetInteger("Size", static_cast<int32_t>(Text.size()));
  FContentsDriver->SetBlobText("Content", Text);
  FContentsDriver->Post();
}

void TSnapshotManager::SaveBookmarkLog(const std::string& GUID, const std::string& Text) {
  ReplaceOwnContent(GUID, kExploreLogContentHash, "", Text);
}

void TSnapshotManager::DeleteBookmarkLog(const std::string& GUID) { DeleteContent(GUID, kExploreLogContentHash); }

std::string TSnapshotManager::ReadVolatileLines(const std::string& GUID) {
  CheckContents();
  return ReadContentText(GUID, kVolatileLinesContentHash);
}

void TSnapshotManager::SaveVolatileLines(const std::string& GUID, const std::string& Text) {
  if (!Text.empty()) {
    ReplaceOwnContent(GUID, kVolatileLinesContentHash, "VOLATILE", Text);
    return;
  }
  CheckContents();
  // Saving an empty text removes the row instead of storing an empty one; reading it afterwards
  // gives an empty string all the same.
  DeleteAllContents(GUID, kVolatileLinesContentHash);
}

}  // namespace twk
