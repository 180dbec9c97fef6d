/*
 * Holds an item's state in memory and hands storage work to its owning collection, supplies the
 * name-to-factory registry that recreates items by class, and keeps the keyed lists items travel
 * in. An item is built in two steps, constructor then Construct, and needs an owner before it can
 * be loaded, saved, moved or locked. Items built from index columns lack their document until
 * CheckLoaded or Reload fetches it through the collection, which the Loaded flag records. Copying
 * runs through the same container methods as storage, so a field left out of them is lost in
 * copies as well.
 */
#include "items/Items.h"

#include <map>
#include <mutex>

#include "items/ItemStorages.h"
#include "items/ObjectCounts.h"
#include "items/XmlContainers.h"
#include "platform/Crc32.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

void RegisterStandardItemClasses();  // ItemClasses.cpp

// ---------------------------------------------------------------------------------------------
// TItem

TItem::TItem() = default;

TItem::~TItem() {
  if (FCountedClass) CountObjectDestroyed(FCountedClass);
}

// Separate from the constructor because InitItem, Clear and ClassName are virtual and would not
// reach the descendant's versions there. InitItem must run before Clear: Clear takes SortGroup
// from the kind set by then and resets the Modified flag that setters raised.
void TItem::Construct() {
  InitItem();
  Clear();
  // Kept for the destructor, where ClassName() would answer for TItem instead of the descendant.
  // Null means Construct never counted the item, so the destructor counts nothing either.
  FCountedClass = ClassName();
  CountObjectCreated(FCountedClass);
}

void TItem::SetID(int32_t Value) { AssignModified(FID, Value); }
void TItem::SetParentId(int32_t Value) { AssignModified(FParentId, Value); }
void TItem::SetItemKind(int32_t Value) { AssignModified(FItemKind, Value); }
void TItem::SetName(const std::string& Value) { AssignModified(FName, TrimBlanks(Value)); }

void TItem::CheckOwner() const {
  if (!FOwner) throw EItemCollectionException("Fatal Error: Item Owner is unassigned");
}

std::string TItem::GetFieldText(std::string_view FieldName) const { return GetBaseFieldText(FieldName); }

std::string TItem::GetBaseFieldText(std::string_view FieldName) const {
  if (SameText(FieldName, "ID")) return std::to_string(FID);
  if (SameText(FieldName, "ParentId")) return std::to_string(FParentId);
  if (SameText(FieldName, "ItemKind")) return std::to_string(FItemKind);
  if (SameText(FieldName, "Name")) return FName;
  if (SameText(FieldName, "Deleted")) return FDeleted ? "True" : "False";
  if (SameText(FieldName, "Hidden")) return FHidden ? "True" : "False";
  return "???";
}

void TItem::Clear() {
  FID = -1;
  FParentId = 0;
  FName = "New Item";
  FReadOnly = false;
  FIsContainer = true;
  FIsMovable = true;
  FTag1 = 0;
  FTag2 = 0;
  FSortGroup = FItemKind;
  FModified = false;
}

// Does nothing when the item is loaded or has no owner, and logs a failed read instead of
// throwing. Callers that depend on the document must test Loaded afterwards, as Save does.
void TItem::CheckLoaded() {
  if (FLoaded || !FOwner) return;
  try {
    Reload();
  } catch (const std::exception& E) {
    DebugLog("Read Item Error: " + std::to_string(FID));
    DebugLog(E.what());
  }
}

void TItem::ApplyFontColor(TItemFont&) const {}
void TItem::ApplyFontStyle(TItemFont&) const {}
int32_t TItem::GetImageIndex(bool) const { return -1; }

void TItem::WriteIndexFields(TDataDriver& Driver) const {
  Driver.SetInteger("ParentId", FParentId);
  Driver.SetString("Name", FName);
  // Computed from the name at each write, so the Name and NameHash columns stay in step.
  Driver.SetInteger("NameHash", Crc32(FName));
  Driver.SetBoolean("Deleted", FDeleted);
  Driver.SetInteger("ItemKind", FItemKind);
}

void TItem::ReadIndexFields(TDataDriver& Driver) {
  FID = Driver.GetInteger("ID");
  FParentId = Driver.GetInteger("ParentId");
  FDeleted = Driver.GetBoolean("Deleted");
  FItemKind = Driver.GetInteger("ItemKind");
}

// Must stay in step with LoadFromContainer: both storage and CopyItem rely on the two using the
// same names.
void TItem::SaveToContainer(TItemContainer& Container) const {
  Container.WriteInteger("ID", FID);
  Container.WriteInteger("ParentId", FParentId);
  Container.WriteString("Name", FName);
  Container.WriteBoolean("Deleted", FDeleted);
  Container.WriteInteger("ItemKind", FItemKind);
  Container.SaveProperties(*this);
}

void TItem::LoadFromContainer(TItemContainer& Container) {
  FID = Container.ReadInteger("ID", FID);
  SetName(Container.ReadString("Name", FName));
  FParentId = Container.ReadInteger("ParentId", FParentId);
  FDeleted = Container.ReadBoolean("Deleted", FDeleted);
  // Without a stored ItemKind the kind becomes 0, whereas the fields above fall back to their
  // present values.
  FItemKind = Container.ReadInteger("ItemKind", 0);
  Container.LoadProperties(*this);
  FLoaded = true;
}

void TItem::Reload() {
  CheckOwner();
  FOwner->LoadItem(*this);
}

void TItem::Save(bool IgnoreLock, bool WriteContent) {
  if (FReadOnly) throw EItemCollectionException("Save Error: Item is read-only");
  CheckOwner();
  // Writing the document of an item that was built from index columns only would replace the
  // stored document by defaults: load it first, and refuse when that is impossible.
  if (WriteContent && !FLoaded) {
    CheckLoaded();
    if (!FLoaded) throw EItemCollectionException("Save Error: item content not loaded");
  }
  FLoaded = true;
  // IsLocked is asked by ID alone and cannot tell whose lock it is, so a caller holding the lock
  // itself has to pass IgnoreLock.
  if (!IgnoreLock && IsLocked()) throw EItemCollectionException("Save Error: Item is Locked");
  FOwner->UpdateItem(*this, WriteContent);
}

void TItem::Append() {
  CheckOwner();
  // A new item has no stored document to fetch; what is in memory is complete, so a later Save
  // must not try to load first.
  FLoaded = true;
  FOwner->AppendItem(*this);
}

// Moves the item under the Trash folder; Erase is the call that removes it from storage.
void TItem::Delete() {
  CheckOwner();
  FOwner->MoveItem(FID, kTrashId);
}

void TItem::Erase() {
  CheckOwner();
  FOwner->DeleteItem(FID, true);
}

bool TItem::Lock() {
  CheckOwner();
  return FOwner->Lock(FID);
}

bool TItem::Unlock() {
  CheckOwner();
  return FOwner->Unlock(FID);
}

bool TItem::IsLocked() {
  CheckOwner();
  return FOwner->IsLocked(FID);
}

// The command plays no part here, so copying obeys the same rules as moving. If folder 5 lies
// below folder 3, offering 3 to 5 asks IsChildOf(3, 5), which is true, and the offer is refused.
bool TItem::CanAccept(int32_t, const TItem& Item) const {
  CheckOwner();
  if (!FIsContainer || !Item.IsMovable() || FDeleted) return false;
  // Refuses Item itself too: IsChildOf counts an ID as its own descendant.
  return !FOwner->IsChildOf(Item.ID(), FID);
}

void TItem::DoItemCommand(int32_t Command, TItem& Item) {
  if (!CanAccept(Command, Item)) throw EItemCollectionException("DoItemCommand: Item is not accepted");
  if (Command == kItemCmdMove) {
    // Loading comes before the new parent is set, because a load made later by Save could put the
    // stored ParentId back over it.
    Item.CheckLoaded();
    Item.SetParentId(FID);
    Item.Save(false, true);
  } else if (Command == kItemCmdCopy) {
    CheckOwner();
    std::unique_ptr<TItem> Clone = CloneItem(&Item);
    // CopyItem gave the clone the source's owner; it now belongs to the collection that appends
    // it.
    Clone->SetOwner(FOwner);
    Clone->SetParentId(FID);
    FOwner->AppendItem(*Clone);
  }
}

// ---------------------------------------------------------------------------------------------
// Copies and the class registry

void CopyItem(const TItem& Source, TItem& Dest) {
  // Dest is overwritten through its own LoadFromContainer, which also marks it loaded. The
  // attributes set afterwards are not part of the document and have to be carried over one by one.
  TXmlContainer Container;
  Container.OpenObject("Item", true);
  Container.WriteClassName(Source.ClassName());
  Source.SaveToContainer(Container);
  Dest.LoadFromContainer(Container);
  Dest.SetReadOnly(Source.ReadOnly());
  Dest.SetIsContainer(Source.IsContainer());
  Dest.SetIsMovable(Source.IsMovable());
  Dest.SetTag1(Source.Tag1());
  Dest.SetTag2(Source.Tag2());
  Dest.SetSortGroup(Source.SortGroup());
  Dest.SetExpanded(Source.Expanded());
  Dest.SetOwner(Source.Owner());
}

std::unique_ptr<TItem> CloneItem(const TItem* Item) {
  if (!Item) return nullptr;
  std::unique_ptr<TItem> Clone = FindItemClass(Item->ClassName())();
  CopyItem(*Item, *Clone);
  // CopyItem left the clone marked as loaded. Restoring the source's flag keeps a clone of an
  // index-only item from passing its defaults off as the stored document.
  Clone->SetLoaded(Item->Loaded());
  return Clone;
}

namespace {
std::mutex RegistryMutex;
std::map<std::string, TItemFactory>& Registry() {
  // A function-local static is built on first use, so registration also works during the static
  // initialisation of other source files.
  static std::map<std::string, TItemFactory> Map;
  return Map;
}
std::once_flag StandardClassesOnce;
}  // namespace

void RegisterItemClass(const std::string& ClassName, TItemFactory Factory) {
  std::lock_guard<std::mutex> Guard(RegistryMutex);
  // Registering a name again replaces its factory.
  Registry()[ClassName] = Factory;
}

TItemFactory FindItemClass(const std::string& ClassName) {
  // Has to come before the guard: RegisterItemClass takes RegistryMutex itself, and that mutex is
  // not recursive, so registering while holding it would deadlock.
  std::call_once(StandardClassesOnce, RegisterStandardItemClasses);
  std::lock_guard<std::mutex> Guard(RegistryMutex);
  const auto It = Registry().find(ClassName);
  if (It == Registry().end()) throw EClassNotFound("Class " + ClassName + " not found");
  return It->second;
}

std::unique_ptr<TItem> CreateItemByClassName(const std::string& ClassName, TItemCollection* Owner) {
  std::unique_ptr<TItem> Item = FindItemClass(ClassName)();
  Item->SetOwner(Owner);
  return Item;
}

// ---------------------------------------------------------------------------------------------
// TItemList

std::string ItemListKey(const TItem& Item) {
  // SortGroup 100 with the name "News" gives "00000064_News"; -10 gives the prefix "FFFFFFF6_", so
  // negative groups come after positive ones in text order.
  return Format("%08X_%s", static_cast<unsigned>(Item.SortGroup()), Item.Name().c_str());
}

TItemList::TItemList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

TItemList::~TItemList() { Clear(); }

// Item must not be null. The key and AddedId are fixed here; renaming the item or giving it an ID
// later does not change them.
int TItemList::AddEntry(TItem* Item, std::unique_ptr<TItem> Owned) {
  const int32_t Id = Item->ID();
  // The full search runs only when a duplicate is possible. Suppose an item was added with ID -1
  // and then stored as 7: FAddedIds lacks 7, but FWithoutId is 1, so the search still finds it
  // when another 7 arrives.
  if (Id != -1 && (FWithoutId > 0 || FAddedIds.count(Id) > 0)) {
    const int Existing = IndexOfId(Id);
    if (Existing >= 0) return Existing;  // Owned (if any) is freed here
  }
  FEntries.push_back(TEntry{ItemListKey(*Item), Item, std::move(Owned), Id});
  if (Id == -1) ++FWithoutId;
  else FAddedIds.insert(Id);
  return Count() - 1;
}

// Goes by AddedId, not the item's present ID, to undo exactly what AddEntry recorded. Call it
// before erasing, since Entry refers into FEntries.
void TItemList::Forget(const TEntry& Entry) {
  if (Entry.AddedId == -1) --FWithoutId;
  else FAddedIds.erase(Entry.AddedId);
}

int TItemList::Add(std::unique_ptr<TItem> Item) {
  if (!FOwnsObjects) throw EItemCollectionException("TItemList.Add: the list does not own its items");
  // Taken before the move, because the evaluation order of function arguments is unspecified and
  // Item could already be empty.
  TItem* Raw = Item.get();
  return AddEntry(Raw, std::move(Item));
}

int TItemList::AddRef(TItem* Item) {
  if (FOwnsObjects) throw EItemCollectionException("TItemList.AddRef: the list owns its items");
  return AddEntry(Item, nullptr);
}

// A negative index becomes a huge size_t, so at() throws for it as for one past the end.
TItem* TItemList::Items(int Index) const { return FEntries.at(static_cast<size_t>(Index)).Item; }

const std::string& TItemList::Keys(int Index) const { return FEntries.at(static_cast<size_t>(Index)).Key; }

TItem* TItemList::FindById(int32_t Id) const {
  const int I = IndexOfId(Id);
  return I >= 0 ? Items(I) : nullptr;
}

// Compares the IDs the items have now, so an item stored after it was added is found under its new
// ID.
int TItemList::IndexOfId(int32_t Id) const {
  for (size_t I = 0; I < FEntries.size(); ++I)
    if (FEntries[I].Item->ID() == Id) return static_cast<int>(I);
  return -1;
}

// The result only points at this list's items and must not be used after they are freed.
std::unique_ptr<TItemList> TItemList::ChildrenOf(int32_t ParentId) const {
  auto Result = std::make_unique<TItemList>(false);
  for (const TEntry& E : FEntries)
    if (ParentId == AnyParent || E.Item->ParentId() == ParentId) Result->AddRef(E.Item);
  return Result;
}

// Unlike ChildrenOf, gives AnyParent no special meaning.
bool TItemList::HasChildOf(int32_t ParentId) const {
  for (const TEntry& E : FEntries)
    if (E.Item->ParentId() == ParentId) return true;
  return false;
}

void TItemList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TItemList.Delete: index out of range");
  Forget(FEntries[static_cast<size_t>(Index)]);
  FEntries.erase(FEntries.begin() + Index);
}

std::unique_ptr<TItem> TItemList::Extract(int Index) {
  if (!FOwnsObjects) throw EItemCollectionException("TItemList.Extract: the list does not own its items");
  // at() checks the index for the unchecked accesses below, and moving the item out first keeps
  // erase from freeing it.
  std::unique_ptr<TItem> Item = std::move(FEntries.at(static_cast<size_t>(Index)).Owned);
  Forget(FEntries[static_cast<size_t>(Index)]);
  FEntries.erase(FEntries.begin() + Index);
  return Item;
}

std::vector<std::unique_ptr<TItem>> TItemList::ExtractAll() {
  if (!FOwnsObjects) throw EItemCollectionException("TItemList.ExtractAll: the list does not own its items");
  std::vector<std::unique_ptr<TItem>> Items;
  Items.reserve(FEntries.size());
  for (TEntry& E : FEntries) Items.push_back(std::move(E.Owned));
  // The owning pointers are empty by now, so this drops the entries and resets the ID records
  // without freeing an item.
  Clear();
  return Items;
}

void TItemList::Clear() {
  FEntries.clear();
  FAddedIds.clear();
  FWithoutId = 0;
}

}  // namespace twk
