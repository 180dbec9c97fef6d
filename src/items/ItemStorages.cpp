/*
 * Moves items between memory and the rows of a data driver, and lets a filter work both as query
 * text and as an in-memory test. Lookups by ID try the fixed items first and then the driver,
 * whose cursor LocateId moves, so a row must be located again after other lookups before it is
 * read or edited. Appends and updates run in a transaction, write the index columns and the stored
 * document, post the row and raise an event. With a driver set, that event leaves through the
 * driver and returns over FDriverLink, which is how collections on one driver hear of each other's
 * changes.
 */
#include "items/ItemStorages.h"

#include <algorithm>
#include <unordered_set>

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

// ---------------------------------------------------------------------------------------------
// TItemFilter

const TPropTable& TItemFilter::ClassProps() {
  using C = TItemFilter;
  static const TPropTable Table(
      nullptr,
      {
          StringProp<C>("FilterItemClass", &C::FilterItemClass, &C::SetFilterItemClass),
          IntegerProp<C>("FilterItemKind", &C::FilterItemKind, &C::SetFilterItemKind),
          IntegerProp<C>("FilterHighItemKind", &C::FilterHighItemKind, &C::SetFilterHighItemKind),
          IntegerProp<C>("FilterParentId", &C::FilterParentId, &C::SetFilterParentId),
          BooleanProp<C>("Recursive", &C::Recursive, &C::SetRecursive),
          BooleanProp<C>("ShowFixedItems", &C::ShowFixedItems, &C::SetShowFixedItems),
          StringProp<C>("SortIndexName", &C::SortIndexName, &C::SetSortIndexName),
          EnumProp<C, TShowDeletedMode>("ShowDeletedMode", &C::ShowDeletedMode, &C::SetShowDeletedMode,
                                        {"sdm_ShowAllItems", "sdm_HideDeletedItems", "sdm_ShowDeletedItemsOnly"}),
          BooleanProp<C>("AutoShowItem", &C::AutoShowItem, &C::SetAutoShowItem),
          BooleanProp<C>("AutoHideItem", &C::AutoHideItem, &C::SetAutoHideItem),
      });
  return Table;
}

const TPropTable& TItemFilter::Published() const { return ClassProps(); }

void TItemFilter::Clear() {
  TItem::Clear();
  FFilterItemClass.clear();
  FFilterItemKind = 0;
  FFilterHighItemKind = 0;
  FFilterParentId = AnyParent;
  FShowFixedItems = true;
  FShowDeletedMode = sdm_ShowAllItems;
  FAutoShowItem = true;
  FAutoHideItem = false;
}

// Starts from empty text on each call, so repeated calls don't pile up conditions. With parent 5,
// hidden deleted items and nothing else set, the result is (ParentId = '5') AND (Deleted <> True).
// A filter without restrictions gives an empty string.
std::string TItemFilter::BuildFilterText() {
  FFilterText.clear();
  AddConditions();
  return FFilterText;
}

// The parentheses keep a condition that itself contains OR together once it is joined to the
// others by AND.
void TItemFilter::AddCondition(const std::string& Condition) {
  if (!FFilterText.empty()) FFilterText += " AND ";
  FFilterText += "(" + Condition + ")";
}

std::string TItemFilter::IntCondition(const std::string& Column, const char* Op, int32_t Value) {
  return Column + " " + Op + " '" + std::to_string(Value) + "'";
}

std::string TItemFilter::StrCondition(const std::string& Column, const char* Op, const std::string& Value) {
  // A quote inside the value is doubled, so the value cannot end the literal early.
  return Column + " " + Op + " '" + ReplaceAll(Value, "'", "''") + "'";
}

std::string TItemFilter::BoolCondition(const std::string& Column, const char* Op, bool Value) {
  return Column + " " + Op + " " + (Value ? "True" : "False");
}

// A high kind other than 0 turns the kind test into a range: kind 10 and high 20 give ItemKind >=
// '10' and ItemKind <= '20', while kind 10 and high 0 give ItemKind = '10'. A high kind alone sets
// just the upper bound. Accepts makes the same tests in memory, so a change here needs its twin
// there.
void TItemFilter::AddConditions() {
  if (FFilterParentId != AnyParent) AddCondition(IntCondition("ParentId", "=", FFilterParentId));
  if (FFilterHighItemKind != 0) {
    if (FFilterItemKind != 0) AddCondition(IntCondition("ItemKind", ">=", FFilterItemKind));
    AddCondition(IntCondition("ItemKind", "<=", FFilterHighItemKind));
  } else if (FFilterItemKind != 0) {
    AddCondition(IntCondition("ItemKind", "=", FFilterItemKind));
  }
  if (!FFilterItemClass.empty()) AddCondition(StrCondition("ItemClass", "=", FFilterItemClass));
  if (FShowDeletedMode == sdm_HideDeletedItems)
    AddCondition(BoolCondition("Deleted", "<>", true));
  else if (FShowDeletedMode == sdm_ShowDeletedItemsOnly)
    AddCondition(BoolCondition("Deleted", "=", true));
}

// Used for the fixed items, which the driver's query can't select. It mirrors AddConditions and
// adds the ShowFixedItems test, which has no counterpart in the query text.
bool TItemFilter::Accepts(const TItem& Item) const {
  if (!FShowFixedItems && Item.ID() < 0) return false;
  if (FFilterHighItemKind != 0) {
    if (Item.ItemKind() > FFilterHighItemKind) return false;
    if (FFilterItemKind != 0 && Item.ItemKind() < FFilterItemKind) return false;
  } else if (FFilterItemKind != 0 && Item.ItemKind() != FFilterItemKind) {
    return false;
  }
  if (FShowDeletedMode == sdm_HideDeletedItems && Item.Deleted()) return false;
  if (FShowDeletedMode == sdm_ShowDeletedItemsOnly && !Item.Deleted()) return false;
  if (!FFilterItemClass.empty() && FFilterItemClass != Item.ClassName()) return false;
  return FFilterParentId == AnyParent || FFilterParentId == Item.ParentId();
}

// Fills in only the fields still at their neutral value, each by itself, so settings can combine:
// an own kind of 10 with no high kind, merged with a high kind of 20, becomes the range 10 to 20.
// The flags and the deleted mode are not merged.
void TItemFilter::MergeDefaults(const TItemFilter* Other) {
  if (!Other) return;
  if (FFilterItemClass.empty()) SetFilterItemClass(Other->FilterItemClass());
  if (FFilterItemKind == 0) SetFilterItemKind(Other->FilterItemKind());
  if (FFilterHighItemKind == 0) SetFilterHighItemKind(Other->FilterHighItemKind());
  if (FFilterParentId == AnyParent) SetFilterParentId(Other->FilterParentId());
}

// ---------------------------------------------------------------------------------------------
// TLockEngine

bool TLockEngine::Lock(int32_t Id) {
  // Locks are counted per ID, so nested holders each add one and must each call Unlock once.
  for (TLockEntry& E : FEntries)
    if (E.Id == Id) {
      ++E.Count;
      return true;
    }
  FEntries.push_back(TLockEntry{Id, 1});
  return true;
}

// The result tells whether the ID is still locked. After two Lock calls the first Unlock lowers
// the count to 1 and returns true, and the second erases the entry and returns false. An unknown
// ID also returns false.
bool TLockEngine::Unlock(int32_t Id) {
  for (auto It = FEntries.begin(); It != FEntries.end(); ++It)
    if (It->Id == Id) {
      if (--It->Count > 0) return true;
      FEntries.erase(It);
      return false;
    }
  return false;
}

bool TLockEngine::IsLocked(int32_t Id) const {
  // Presence alone means locked, since Unlock erases an entry as soon as its count reaches 0.
  return std::any_of(FEntries.begin(), FEntries.end(), [Id](const TLockEntry& E) { return E.Id == Id; });
}

// ---------------------------------------------------------------------------------------------
// TItemCollection

TItemCollection::TItemCollection(TDataDriver* Driver, const char* ClassName) : TEventManager(ClassName) {
  FDriverLink.SetOnCommonEvent(
      [this](TEventSender Sender, const TEventData& EventData) { OnDriverEvent(Sender, EventData); });
  SetDataDriver(Driver);
}

// Unlinked before the members are destroyed, because the handler captures this and the driver
// could otherwise call into a collection that is being taken apart.
TItemCollection::~TItemCollection() { FDriverLink.SetEventManager(nullptr); }

// A StartTransaction that returns false is taken as joining a transaction already open. Only the
// object that started one commits it or rolls it back. FJoined reads FOwner, so FOwner must be
// declared first in the class.
TStorageTransaction::TStorageTransaction(TDataDriver* Driver)
    : FDriver(Driver), FOwner(Driver != nullptr && Driver->StartTransaction()), FJoined(Driver != nullptr && !FOwner) {}

// Rolls back unless Commit was called, so leaving a scope by exception undoes the work. A failed
// rollback is logged and not thrown, since an exception leaving a destructor would end the
// program.
TStorageTransaction::~TStorageTransaction() {
  if (!FOwner) return;
  try {
    FDriver->RollbackTransaction();
  } catch (const std::exception& E) {
    DebugLogFmt("TStorageTransaction: the rollback failed: %s", E.what());
  }
}

void TStorageTransaction::Commit() {
  if (!FOwner) return;
  // Cleared before the commit, so the destructor doesn't attempt a rollback after
  // CommitTransaction has thrown.
  FOwner = false;
  FDriver->CommitTransaction();
}

// Moving the link also detaches it from the former driver. Null leaves the collection unlinked,
// and SendItemEvent then delivers straight to its own links.
void TItemCollection::SetDataDriver(TDataDriver* Driver) {
  FDataDriver = Driver;
  FDriverLink.SetEventManager(Driver);
  FDriverLink.SetActive(Driver != nullptr);
}

// Last leg of the route begun in SendItemEvent: the driver's event is passed to this collection's
// links with its original sender.
void TItemCollection::OnDriverEvent(TEventSender Sender, const TEventData& EventData) { DoEvent(Sender, EventData); }

// The existence test comes first, so an unknown ID throws before the current item is touched. An
// ID of -1 means no current item: GetItemById returns null for it, and the event carries -1 with
// an empty text.
void TItemCollection::SetCurrentId(int32_t Id) {
  if (Id == FCurrentId) return;
  if (Id != -1 && !ItemExists(Id))
    throw EItemCollectionException(Format("TItemCollection.SetCurrentId(%d): ItemID not found", Id));
  FCurrentItem.reset();
  FCurrentItem = GetItemById(Id, true);
  FCurrentId = Id;
  if (FCurrentItem)
    SendEvent(this, ice_CurrentItemChanged, FCurrentItem->ID(), FCurrentItem->Name(), FCurrentItem->ParentId(),
              FCurrentItem->ItemKind());
  else
    SendEvent(this, ice_CurrentItemChanged, Id, "", 0, 0);
}

std::vector<int32_t> TItemCollection::SetDeletedRecursive(int32_t Id, bool Deleted) {
  // Breadth-first over the whole subtree; the visited set ends the walk on a cycle in damaged data.
  std::vector<int32_t> Failed;
  std::unordered_set<int32_t> Visited{Id};
  std::vector<int32_t> Pending{Id};
  FWalkCount = 0;
  while (!Pending.empty()) {
    // Taken from the end, so the branch added last is followed down first. The order doesn't
    // affect which items are reached.
    const int32_t ParentId = Pending.back();
    Pending.pop_back();
    ++FWalkCount;
    TItemList Children(true);
    // No filter is given, so children are listed whatever their deleted state; otherwise a restore
    // could miss them.
    GetItemList(Children, ParentId, nullptr, false);
    for (int I = 0; I < Children.Count(); ++I) {
      TItem* Child = Children.Items(I);
      // Fixed items (ID < 1) are left alone, and an ID seen before is not walked again. The
      // starting item is in the visited set from the outset and is not changed here; UpdateItem
      // has already written it.
      if (Child->ID() < 1 || !Visited.insert(Child->ID()).second) continue;
      if (Child->Deleted() != Deleted) {
        try {
          Child->CheckLoaded();
          Child->SetDeleted(Deleted);
          Child->Save(false, true);
        } catch (const std::exception& E) {
          DebugLogFmt("SetDeletedRecursive(%d): %s", Child->ID(), E.what());
          Failed.push_back(Child->ID());
        }
      }
      // Reached for failed and already matching children too, because the items below them may
      // still need the change.
      Pending.push_back(Child->ID());
    }
  }
  return Failed;
}

void TItemCollection::ClearFixedItems() { FFixedItems.Clear(); }

void TItemCollection::AddFixedItem(std::unique_ptr<TItem> Item) {
  Item->SetOwner(this);
  // A fixed item lives in memory and has no row to be loaded from, so it counts as loaded at once.
  Item->SetLoaded(true);
  FFixedItems.Add(std::move(Item));
}

// Hands out clones, so callers can change or free what they get without touching the fixed items.
// AnyParent lists them under whatever parent, subject to the filter.
void TItemCollection::GetFixedChildren(TItemList& List, int32_t ParentId, const TItemFilter* Filter) {
  for (int I = 0; I < FFixedItems.Count(); ++I) {
    const TItem* Fixed = FFixedItems.Items(I);
    if (ParentId != AnyParent && Fixed->ParentId() != ParentId) continue;
    if (Filter && !Filter->Accepts(*Fixed)) continue;
    List.Add(CloneItem(Fixed));
  }
}

int TItemCollection::FixedChildCount(int32_t ParentId) {
  int Count = 0;
  for (int I = 0; I < FFixedItems.Count(); ++I)
    if (FFixedItems.Items(I)->ParentId() == ParentId) ++Count;
  return Count;
}

// kCurrentRowId skips both the fixed items and LocateId and reads the row the cursor stands on.
// Other IDs throw when neither source knows them.
TItemIdRec TItemCollection::GetItemRecById(int32_t Id) {
  if (Id != kCurrentRowId)
    if (const TItem* Fixed = FindFixedItem(Id)) return TItemIdRec{Fixed->ID(), Fixed->ParentId()};
  if (Id != kCurrentRowId && !FDataDriver->LocateId(Id))
    throw EItemCollectionException(Format("GetItemRecById(%d): ItemId not found", Id));
  return TItemIdRec{FDataDriver->GetInteger("ID"), FDataDriver->GetInteger("ParentId")};
}

// A damaged document is only logged here, and the caller still gets the item with whatever could
// be read. A missing row throws instead, and -1 gives null.
std::unique_ptr<TItem> TItemCollection::GetItemById(int32_t Id, bool LoadContent) {
  std::string Problem;
  std::unique_ptr<TItem> Item = ReadItemById(Id, LoadContent, Problem);
  if (!Problem.empty()) DebugLogFmt("GetItemById(%d): %s", Id, Problem.c_str());
  return Item;
}

std::unique_ptr<TItem> TItemCollection::ReadItemById(int32_t Id, bool LoadContent, std::string& Problem) {
  Problem.clear();
  if (Id == -1) return nullptr;
  if (Id != kCurrentRowId)
    if (const TItem* Fixed = FindFixedItem(Id)) return CloneItem(Fixed);
  TDriverReadHold Hold(*FDataDriver);
  if (Id != kCurrentRowId) {
    if (!FDataDriver->LocateId(Id)) throw EItemCollectionException(Format("GetItemById(%d): ItemId not found", Id));
  }
  std::unique_ptr<TItem> Item = CreateItemByClassName(FDataDriver->GetString("ItemClass"), this);
  Item->SetName(FDataDriver->GetString("Name"));
  if (LoadContent) {
    // The item takes whatever part of a damaged document could be read.
    std::unique_ptr<TItemContainer> Container = FDataDriver->CreateContainer();
    if (!Container->OpenObject("Item", false)) {
      Problem = "its stored document holds no item";
    } else {
      try {
        Item->LoadFromContainer(*Container);
      } catch (const std::exception& E) {
        Problem = std::string("its stored document cannot be read: ") + E.what();
      }
    }
    // Checked only when nothing else went wrong, so the first problem found is the one reported.
    if (Problem.empty() && !Container->ReadError().empty())
      Problem = "its stored document is damaged: " + Container->ReadError();
  }
  // Runs after the document has been loaded, so where both set a field, the value from the row's
  // columns stands. It also gives an item with an unreadable document its indexed fields.
  Item->ReadIndexFields(*FDataDriver);
  return Item;
}

// For an item that isn't fixed, this moves the driver's cursor as a side effect.
bool TItemCollection::ItemExists(int32_t Id) { return FindFixedItem(Id) != nullptr || FDataDriver->LocateId(Id); }

// Fills an item the caller already has, so it is stricter than ReadItemById: a missing document or
// a different stored class throws, and both are checked before the item is changed.
void TItemCollection::LoadItemById(TItem& Item, int32_t Id) {
  DebugLogFmt("LoadItemById(%d);", Id);
  if (Id != -1)
    if (const TItem* Fixed = FindFixedItem(Id)) {
      CopyItem(*Fixed, Item);
      return;
    }
  if (Id != kCurrentRowId && !FDataDriver->LocateId(Id))
    throw EItemCollectionException(Format("LoadItem(%d): ItemId not found", Id));
  std::unique_ptr<TItemContainer> Container = FDataDriver->CreateContainer();
  if (!Container->OpenObject("Item", false))
    throw EItemCollectionException(Format("LoadItemById(%d): Invalid item in database", Id));
  const std::string StoredClass = FDataDriver->GetString("ItemClass");
  if (StoredClass != Item.ClassName())
    throw EItemCollectionException(
        Format("LoadItemById(%d): ItemClass Error (%s <> %s)", Id, Item.ClassName(), StoredClass.c_str()));
  Item.SetOwner(this);
  Item.LoadFromContainer(*Container);
  Container.reset();
  Item.ReadIndexFields(*FDataDriver);
}

// An unknown ID yields -1 instead of an exception, which lets the walk in IsChildOf end quietly at
// a broken parent link.
int32_t TItemCollection::GetParentId(int32_t Id) {
  try {
    return GetItemRecById(Id).ParentId;
  } catch (const EItemCollectionException&) {
    return -1;
  }
}

// The caller must have put the driver into Append or Edit first and must Post afterwards. With
// WriteContent false, only the columns are written and the stored document stays as it was.
void TItemCollection::WriteItemRow(const TItem& Item, bool WriteContent) {
  FDataDriver->SetString("ItemClass", Item.ClassName());
  Item.WriteIndexFields(*FDataDriver);
  if (WriteContent) {
    std::unique_ptr<TItemContainer> Container = FDataDriver->CreateContainer();
    Container->OpenObject("Item", true);
    Container->WriteClassName(Item.ClassName());
    Item.SaveToContainer(*Container);
  }  // the container hands its text to the driver here
}

void TItemCollection::AppendItem(TItem& Item) {
  DebugLogFmt("[AppendItem] Class: %s  Name: %s", Item.ClassName(), Item.Name().c_str());
  TStorageTransaction Transaction(FDataDriver);
  Item.BeforeAppend(*FDataDriver);
  FDataDriver->Append();
  // The ID is drawn before the row is posted, so the row goes out once with the document that
  // names it.
  const int32_t FormerId = Item.ID();
  try {
    const int32_t Id = FDataDriver->DrawId();
    if (Id <= 0)
      throw EItemCollectionException(
          Format("AppendItem Error (Id<=0): Item.Id=%d, Item.Name=%s", Id, Item.Name().c_str()));
    Item.SetID(Id);
    WriteItemRow(Item, true);
    FDataDriver->Post();
  } catch (...) {
    // The item gets its former ID back, so it doesn't claim a row that was not stored. A failing
    // Cancel is only logged, so that the rethrow passes on the original error.
    Item.SetID(FormerId);
    try {
      FDataDriver->Cancel();
    } catch (const std::exception& E) {
      DebugLogFmt("AppendItem: the append could not be cancelled: %s", E.what());
    }
    throw;
  }
  // The event follows the commit, so listeners are not told of a row whose commit has just failed.
  Transaction.Commit();
  SendItemEvent(ice_ItemAppended, Item.ID(), Item.Name(), Item.ParentId(), Item.ItemKind());
}

void TItemCollection::UpdateItem(TItem& Item, bool WriteContent) {
  DebugLogFmt("TItemCollection.UpdateItem(%d)", Item.ID());
  std::vector<int32_t> Failed;
  bool IntoTrash = false, TrashInvolved = false;
  // The row and, for a move into or out of the Trash, its whole subtree change together.
  TStorageTransaction Transaction(FDataDriver);
  {
    TItemLockGuard Guard(*this, Item.ID());
    if (!FDataDriver->LocateId(Item.ID()))
      throw EItemCollectionException(Format("SaveItem(%d): ItemId not found", Item.ID()));
    const std::string StoredClass = FDataDriver->GetString("ItemClass");
    if (StoredClass != Item.ClassName())
      throw EItemCollectionException(
          Format("SaveItem(%d): ItemClass Error (%s <> %s)", Item.ID(), Item.ClassName(), StoredClass.c_str()));
    const int32_t OldParent = FDataDriver->GetInteger("ParentId");
    const bool ParentChanged = Item.ParentId() != OldParent;
    if (ParentChanged) {
      // Walks up from the new parent: moving item 5 under 9, whose parent is 5, meets 5 and is
      // refused. Choosing the item itself as its parent is refused too, as IsChildOf counts an
      // item as its own child.
      if (IsChildOf(Item.ID(), Item.ParentId())) throw EItemCollectionException("Can't move item to it's child");
      IntoTrash = IsChildOf(kTrashId, Item.ParentId());
      TrashInvolved = IntoTrash || IsChildOf(kTrashId, OldParent);
      // The flag follows the new place on every change of parent, so it can't disagree with
      // whether the item lies in the Trash.
      Item.SetDeleted(IntoTrash);
      // The parent walks above move the cursor, so the row is located again; without this, Edit
      // could change another item's row.
      if (!FDataDriver->LocateId(Item.ID()))
        throw EItemCollectionException(Format("SaveItem(%d): ItemId not found", Item.ID()));
    }
    FDataDriver->Edit();
    try {
      WriteItemRow(Item, WriteContent);
      FDataDriver->Post();
    } catch (...) {
      FDataDriver->Cancel();
      throw;
    }
    // The collection keeps its own copy of the current item, which would otherwise still show the
    // values from before the update.
    if (Item.ID() == FCurrentId && FCurrentItem) FCurrentItem->Reload();
    // The Trash outranks a plain move: a move into it, or from one place inside it to another, is
    // reported as deleted, and a move out of it as restored. With the Trash not involved, a new
    // parent gives moved and an unchanged one gives updated.
    int32_t Event = ice_ItemUpdated;
    if (TrashInvolved)
      Event = IntoTrash ? ice_ItemDeleted : ice_ItemRestored;
    else if (ParentChanged)
      Event = ice_ItemMoved;
    SendItemEvent(Event, Item.ID(), Item.Name(), Item.ParentId(), Item.ItemKind());
    if (TrashInvolved) Failed = SetDeletedRecursive(Item.ID(), IntoTrash);
  }
  // Thrown before Commit, so a transaction started here is rolled back and the moved row returns
  // to its old place together with the part of the subtree already changed. In a joined
  // transaction that is left to its owner.
  if (!Failed.empty())
    throw EItemCollectionException(Format("SaveItem(%d): %d item(s) below it could not be %s", Item.ID(),
                                          static_cast<int>(Failed.size()), IntoTrash ? "marked deleted" : "restored"));
  Transaction.Commit();
}

void TItemCollection::LoadItem(TItem& Item) { LoadItemById(Item, Item.ID()); }

// The lock is held until the item has been saved. A move onto itself is ignored, and a destination
// that doesn't exist throws before anything is read or changed.
void TItemCollection::MoveItem(int32_t Id, int32_t NewParentId) {
  TItemLockGuard Guard(*this, Id);
  if (Id == NewParentId) return;
  if (!ItemExists(NewParentId))
    throw EItemCollectionException(Format("Error moving item (%d): destination is not exists (%d)", Id, NewParentId));
  std::unique_ptr<TItem> Item = GetItemById(Id, true);
  if (!Item) return;
  Item->SetParentId(NewParentId);
  Item->Save(true, true);
}

// Returns false when the driver has no row for the ID, and throws if children were to be checked
// and exist. With CheckChildren false, the children's rows are not looked at.
bool TItemCollection::DeleteItem(int32_t Id, bool CheckChildren) {
  TItemLockGuard Guard(*this, Id);
  if (!FDataDriver->LocateId(Id)) return false;
  if (CheckChildren && HasChildren(Id)) throw EItemCollectionException("Cannot delete Item that has SubItems");
  if (!FDataDriver->LocateId(Id)) return false;  // HasChildren may have moved the cursor
  // Read before the delete, because the event needs these values and the row is gone afterwards.
  const std::string Name = FDataDriver->GetString("Name");
  const int32_t ParentId = FDataDriver->GetInteger("ParentId");
  const int32_t ItemKind = FDataDriver->GetInteger("ItemKind");
  FDataDriver->Delete();
  SendItemEvent(ice_ItemDeleted, Id, Name, ParentId, ItemKind);
  return true;
}

bool TItemCollection::Lock(int32_t Id) {
  // Asked before locking, since afterwards the answer no longer tells a first lock from a nested
  // one; nested locks raise no event.
  const bool WasLocked = FDataDriver->IsLocked(Id);
  const bool Result = FDataDriver->Lock(Id);
  if (!WasLocked) SendItemEvent(ice_ItemLocked, Id, "", 0, 0);
  return Result;
}

bool TItemCollection::Unlock(int32_t Id) {
  const bool WasLocked = FDataDriver->IsLocked(Id);
  const bool Result = FDataDriver->Unlock(Id);
  if (WasLocked) SendItemEvent(ice_ItemUnlocked, Id, "", 0, 0);
  return Result;
}

bool TItemCollection::IsLocked(int32_t Id) { return FDataDriver->IsLocked(Id); }

bool TItemCollection::IsChildOf(int32_t AncestorId, int32_t Id) {
  // Follows the parent chain up; stops at a fixed item (ID < 1) or on a cycle in damaged data.
  std::unordered_set<int32_t> Visited;
  while (true) {
    // Tested before the stop below, so an ancestor that is itself a fixed item can still be
    // matched. An item also counts as its own child here.
    if (Id == AncestorId) return true;
    if (Id < 1 || !Visited.insert(Id).second) return false;
    Id = GetParentId(Id);
  }
}

// Builds the complete list just to count it, so the cost grows with the number of children.
int TItemCollection::ChildCount(int32_t ParentId, const TItemFilter* Filter) {
  TItemList List(true);
  GetItemList(List, ParentId, Filter, false);
  return List.Count();
}

// Going through the driver lets the other collections linked to it hear the event, and this one
// receives it back in OnDriverEvent. Sending to the own links as well would deliver it twice.
void TItemCollection::SendItemEvent(int32_t EventType, int32_t ItemId, const std::string& Text, int32_t ParentId,
                                    int32_t ItemKind) {
  if (FDataDriver)
    FDataDriver->SendEvent(this, EventType, ItemId, Text, ParentId, ItemKind);
  else
    SendEvent(this, EventType, ItemId, Text, ParentId, ItemKind);
}

void TItemCollection::ForwardEvent(const TEventData& EventData) {
  if (FDataDriver)
    FDataDriver->DoEvent(this, EventData);
  else
    DoEvent(this, EventData);
}

// Each call is logged, but the list keeps one entry per ID, with the first reason given.
void TItemCollection::NoteSkipped(int32_t Id, const std::string& Reason) {
  DebugLogFmt("Item %d skipped: %s", Id, Reason.c_str());
  for (const TSkippedItem& S : FSkippedItems)
    if (S.Id == Id) return;
  FSkippedItems.push_back({Id, Reason});
}

std::string TItemCollection::GetItemPath(int32_t Id, bool WithFixed) {
  std::string Path = "\\";
  std::unordered_set<int32_t> Visited;
  while (Id != -1 && (WithFixed || Id >= 1) && Visited.insert(Id).second) {
    std::unique_ptr<TItem> Item;
    try {
      Item = GetItemById(Id, false);
    } catch (const EItemCollectionException&) {
      break;
    }
    if (!Item) break;
    Path = (Id >= 1 ? "\\" + Item->Name() : "\\{" + Item->Name() + "}") + Path;
    Id = Item->ParentId();
  }
  // The walk has moved the cursor, so it is put back on the row of the current item if that is a
  // stored one.
  if (FCurrentId > 0) FDataDriver->LocateId(FCurrentId);
  return Path;
}

// May run while another exception is unwinding the stack, where a second one would end the
// program, so a failed unlock is only logged.
TItemLockGuard::~TItemLockGuard() {
  try {
    FCollection.Unlock(FId);
  } catch (const std::exception& E) {
    DebugLogFmt("Unlock(%d): %s", FId, E.what());
  }
}

}  // namespace twk
