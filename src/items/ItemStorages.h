// The road from items to storage: TItemFilter (a selection both the engine, as a filter
// expression, and memory understand), TDataDriver (an abstract row cursor over one table with
// named columns, the XML content column and a per-ID lock table) and TItemCollection (reads,
// appends, updates, moves, deletes and locks items over a driver, keeps the fixed in-memory
// items and raises the item events).
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "items/EventManagers.h"
#include "items/Items.h"
#include "items/XmlContainers.h"

namespace twk {

enum TShowDeletedMode : int32_t {
  sdm_ShowAllItems = 0,
  sdm_HideDeletedItems = 1,
  sdm_ShowDeletedItemsOnly = 2,
};

class TItemFilter : public TItem {
public:
  const char* ClassName() const override { return "TItemFilter"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();

  void Clear() override;

  // Builds the engine filter expression of this filter: each condition in parentheses,
  // joined by " AND "; empty when nothing is selected.
  std::string BuildFilterText();
  const std::string& FilterText() const { return FFilterText; }
  virtual bool Accepts(const TItem& Item) const;
  // Takes from Other each selection still at its neutral value.
  void MergeDefaults(const TItemFilter* Other);

  const std::string& FilterItemClass() const { return FFilterItemClass; }
  void SetFilterItemClass(const std::string& Value) { AssignModified(FFilterItemClass, Value); }
  int32_t FilterItemKind() const { return FFilterItemKind; }
  void SetFilterItemKind(int32_t Value) { AssignModified(FFilterItemKind, Value); }
  int32_t FilterHighItemKind() const { return FFilterHighItemKind; }
  void SetFilterHighItemKind(int32_t Value) { AssignModified(FFilterHighItemKind, Value); }
  int32_t FilterParentId() const { return FFilterParentId; }
  void SetFilterParentId(int32_t Value) { AssignModified(FFilterParentId, Value); }
  bool Recursive() const { return FRecursive; }
  void SetRecursive(bool Value) { AssignModified(FRecursive, Value); }
  bool ShowFixedItems() const { return FShowFixedItems; }
  void SetShowFixedItems(bool Value) { AssignModified(FShowFixedItems, Value); }
  const std::string& SortIndexName() const { return FSortIndexName; }
  void SetSortIndexName(const std::string& Value) { AssignModified(FSortIndexName, Value); }
  TShowDeletedMode ShowDeletedMode() const { return FShowDeletedMode; }
  void SetShowDeletedMode(TShowDeletedMode Value) { AssignModified(FShowDeletedMode, Value); }
  bool AutoShowItem() const { return FAutoShowItem; }
  void SetAutoShowItem(bool Value) { AssignModified(FAutoShowItem, Value); }
  bool AutoHideItem() const { return FAutoHideItem; }
  void SetAutoHideItem(bool Value) { AssignModified(FAutoHideItem, Value); }

protected:
  // Appends the conditions of this class to FilterText; descendants call the inherited one first.
  virtual void AddConditions();
  void AddCondition(const std::string& Condition);
  // "Column Op 'n'", "Column Op 'text'" (quotes in the text doubled), "Column Op True".
  static std::string IntCondition(const std::string& Column, const char* Op, int32_t Value);
  static std::string StrCondition(const std::string& Column, const char* Op, const std::string& Value);
  static std::string BoolCondition(const std::string& Column, const char* Op, bool Value);

private:
  std::string FFilterItemClass;
  int32_t FFilterItemKind = 0;
  int32_t FFilterHighItemKind = 0;
  int32_t FFilterParentId = AnyParent;
  bool FRecursive = false;
  bool FShowFixedItems = true;
  std::string FSortIndexName;
  TShowDeletedMode FShowDeletedMode = sdm_ShowAllItems;
  bool FAutoShowItem = true;
  bool FAutoHideItem = false;
  std::string FFilterText;
};

// A value for a generic column write; monostate is NULL.
using TFieldValue = std::variant<std::monostate, int32_t, double, bool, std::string>;

struct TItemIdRec {
  int32_t ID = -1;
  int32_t ParentId = -1;
};

// An item a listing left out because what is stored for it cannot be read as an item.
struct TSkippedItem {
  int32_t Id = -1;
  std::string Reason;
};

// Counted in-memory locks per item ID. Lock always succeeds and counts; Unlock answers whether
// the ID is still locked afterwards.
class TLockEngine {
public:
  bool Lock(int32_t Id);
  bool Unlock(int32_t Id);
  bool IsLocked(int32_t Id) const;

private:
  struct TLockEntry {
    int32_t Id;
    int32_t Count;
  };
  std::vector<TLockEntry> FEntries;
};

class TDataDriver : public TEventManager {
public:
  explicit TDataDriver(const char* ClassName) : TEventManager(ClassName) {}

  virtual void SetFilter(const std::string& Text) = 0;
  virtual void SetFiltered(bool Value) = 0;
  virtual void SetIndexName(const std::string& Name) = 0;
  virtual std::string GetFilter() = 0;
  virtual bool GetFiltered() = 0;
  virtual std::string GetIndexName() = 0;
  virtual bool LocateId(int32_t Id) = 0;
  // Columns separated by ";", one value each, exact match.
  virtual bool Locate(const std::string& Columns, const std::vector<TFieldValue>& Values) = 0;
  // (ID, ParentId) of every row the filter's expression selects, in index order.
  virtual std::vector<TItemIdRec> GetItemIdList(TItemFilter* Filter) = 0;
  virtual bool Lock(int32_t Id) = 0;
  virtual bool Unlock(int32_t Id) = 0;
  virtual bool IsLocked(int32_t Id) = 0;
  // A container over the current row's content; its text becomes the pending content when it
  // is destroyed, written by the next Post.
  virtual std::unique_ptr<TItemContainer> CreateContainer() = 0;
  virtual void Edit() = 0;
  virtual void Append() = 0;
  // While appending: the new row's ID, drawn now so that the document posted with the row can
  // hold it. A cancelled append may leave the ID unused.
  virtual int32_t DrawId() = 0;
  virtual void Post() = 0;
  virtual void Delete() = 0;
  virtual void Cancel() = 0;
  virtual void SetFieldValue(const std::string& Column, const TFieldValue& Value) = 0;
  virtual std::string GetString(const std::string& Column) = 0;
  virtual void SetString(const std::string& Column, const std::string& Value) = 0;
  virtual int32_t GetInteger(const std::string& Column) = 0;
  virtual void SetInteger(const std::string& Column, int32_t Value) = 0;
  virtual double GetFloat(const std::string& Column) = 0;
  virtual void SetFloat(const std::string& Column, double Value) = 0;
  virtual double GetDateTime(const std::string& Column) = 0;
  virtual void SetDateTime(const std::string& Column, double Value) = 0;
  virtual bool GetBoolean(const std::string& Column) = 0;
  virtual void SetBoolean(const std::string& Column, bool Value) = 0;
  virtual std::string GetBlobText(const std::string& Column) = 0;
  virtual void SetBlobText(const std::string& Column, const std::string& Text) = 0;
  virtual void ReadBlob(const std::string& Column, std::ostream& Stream) = 0;
  virtual void WriteBlob(const std::string& Column, std::istream& Stream) = 0;
  // Transactions of the storage behind the driver: StartTransaction starts one unless one is
  // open already and answers whether it did. A storage without them answers false, and each
  // change then stands on its own.
  virtual bool StartTransaction() { return false; }
  virtual void CommitTransaction() {}
  virtual void RollbackTransaction() {}
  // Keeps the storage as it is across several reads of one item (its row and its document).
  virtual void HoldForRead() {}
  virtual void ReleaseRead() {}
};

// HoldForRead for as long as it lives.
class TDriverReadHold {
public:
  explicit TDriverReadHold(TDataDriver& Driver) : FDriver(Driver) { FDriver.HoldForRead(); }
  ~TDriverReadHold() { FDriver.ReleaseRead(); }
  TDriverReadHold(const TDriverReadHold&) = delete;
  TDriverReadHold& operator=(const TDriverReadHold&) = delete;

private:
  TDataDriver& FDriver;
};

// Makes every change made while it lives one change of the driver's storage: Commit makes it
// last, leaving the scope otherwise rolls it back. Inside another transaction it joins that one
// and leaves the ending to it, so operations nest: moving a folder into the Trash marks its
// whole subtree inside the move, and deleting several items runs every move inside one.
class TStorageTransaction {
public:
  explicit TStorageTransaction(TDataDriver* Driver);
  ~TStorageTransaction();
  TStorageTransaction(const TStorageTransaction&) = delete;
  TStorageTransaction& operator=(const TStorageTransaction&) = delete;
  void Commit();
  // Whether a change was already open when this one began: it then joins that change, and
  // commits and rolls back with it.
  bool Joined() const { return FJoined; }

private:
  TDataDriver* FDriver;
  bool FOwner;
  bool FJoined;
};

class TItemCollection : public TEventManager {
public:
  explicit TItemCollection(TDataDriver* Driver, const char* ClassName = "TItemCollection");
  ~TItemCollection() override;

  virtual void SetDataDriver(TDataDriver* Driver);
  virtual void OnDriverEvent(TEventSender Sender, const TEventData& EventData);
  virtual void SetCurrentId(int32_t Id);
  // Marks (or unmarks) every item below Id as deleted. Returns the IDs that could not be saved;
  // the walk goes on past them.
  virtual std::vector<int32_t> SetDeletedRecursive(int32_t Id, bool Deleted);
  virtual void ClearFixedItems();
  virtual void AddFixedItem(std::unique_ptr<TItem> Item);
  virtual void GetFixedChildren(TItemList& List, int32_t ParentId, const TItemFilter* Filter);
  virtual int FixedChildCount(int32_t ParentId);
  virtual TItemIdRec GetItemRecById(int32_t Id);
  // The item, as far as its stored document can be read (a damaged document is logged).
  virtual std::unique_ptr<TItem> GetItemById(int32_t Id, bool LoadContent);
  // The same, and Problem says why the stored document cannot be read as an item ("its stored
  // document holds no item", ...); empty when it can.
  std::unique_ptr<TItem> ReadItemById(int32_t Id, bool LoadContent, std::string& Problem);
  virtual bool ItemExists(int32_t Id);
  virtual void LoadItemById(TItem& Item, int32_t Id);
  virtual int32_t GetParentId(int32_t Id);
  virtual void AppendItem(TItem& Item);
  virtual void UpdateItem(TItem& Item, bool WriteContent);
  virtual void LoadItem(TItem& Item);
  virtual void MoveItem(int32_t Id, int32_t NewParentId);
  virtual bool DeleteItem(int32_t Id, bool CheckChildren);
  virtual bool Lock(int32_t Id);
  virtual bool Unlock(int32_t Id);
  virtual bool IsLocked(int32_t Id);
  virtual bool IsChildOf(int32_t AncestorId, int32_t Id);
  virtual int ChildCount(int32_t ParentId, const TItemFilter* Filter);
  virtual void SendItemEvent(int32_t EventType, int32_t ItemId, const std::string& Text, int32_t ParentId,
                             int32_t ItemKind);
  virtual void ForwardEvent(const TEventData& EventData);
  // Appends to List (an owning list) the items under ParentId (AnyParent: any) that Filter accepts.
  virtual void GetItemList(TItemList& List, int32_t ParentId, const TItemFilter* Filter, bool LoadContent) = 0;
  virtual int32_t FindItemByName(int32_t ParentId, const std::string& Name, int32_t ItemKind) = 0;
  virtual bool HasChildren(int32_t Id) = 0;

  // "\A\B\" for stored items; with WithFixed the fixed ancestors too, as "\{Bookmarks}\A\".
  std::string GetItemPath(int32_t Id, bool WithFixed);

  // The items listings left out since the last ClearSkippedItems, each once, in the order met.
  const std::vector<TSkippedItem>& SkippedItems() const { return FSkippedItems; }
  void ClearSkippedItems() { FSkippedItems.clear(); }
  // Records (and logs) an item a listing or search leaves out.
  void NoteSkipped(int32_t Id, const std::string& Reason);

  int32_t CurrentId() const { return FCurrentId; }
  TItem* CurrentItem() const { return FCurrentItem.get(); }
  TDataDriver* DataDriver() const { return FDataDriver; }
  const TItemList& FixedItems() const { return FFixedItems; }
  TItem* FindFixedItem(int32_t Id) const { return FFixedItems.FindById(Id); }
  int32_t WalkCount() const { return FWalkCount; }

protected:
  // Writes the item's class, index fields and (with WriteContent) its document into the
  // driver's current row, which is in edit or append state.
  void WriteItemRow(const TItem& Item, bool WriteContent);

private:
  int32_t FCurrentId = -1;
  std::unique_ptr<TItem> FCurrentItem;
  TDataDriver* FDataDriver = nullptr;
  TEventLink FDriverLink;
  TItemList FFixedItems{true};
  int32_t FWalkCount = 0;
  std::vector<TSkippedItem> FSkippedItems;
};

// Holds an item lock for a scope: Lock on entry, Unlock on every exit.
class TItemLockGuard {
public:
  TItemLockGuard(TItemCollection& Collection, int32_t Id) : FCollection(Collection), FId(Id) {
    FCollection.Lock(FId);
  }
  ~TItemLockGuard();
  TItemLockGuard(const TItemLockGuard&) = delete;
  TItemLockGuard& operator=(const TItemLockGuard&) = delete;

private:
  TItemCollection& FCollection;
  int32_t FId;
};

}  // namespace twk
