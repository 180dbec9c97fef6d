// TItem, the base of everything a collection stores (bookmarks, folders, virtual folders,
// snapshots, URL items, collection settings, filters), the item class registry, and TItemList.
//
// Items are plain in-memory objects: a collection hands out fresh copies that the caller owns;
// changes reach storage only through Save, Append, Delete and Erase, which go through the
// owning collection. Create items with MakeItem<T>(), which runs InitItem and Clear as a new
// item needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "items/Published.h"
#include "platform/Exceptions.h"

namespace twk {

class TItemCollection;
class TItemContainer;
class TDataDriver;

class EItemCollectionException : public ETwkException {
public:
  using ETwkException::ETwkException;
};

// Special item IDs.
constexpr int32_t kNoItemId = -1;     // no item; parent of top-level fixed items
constexpr int32_t kCurrentRowId = -2; // the data driver's current row
constexpr int32_t AnyParent = -3;     // any parent, in parent arguments and filters
constexpr int32_t kTrashId = -100;
constexpr int32_t kRootId = 0;

// Item kinds.
constexpr int32_t ik_Plain = 0;
constexpr int32_t ik_Folder = 100;
constexpr int32_t ik_Bookmark = 1000;
constexpr int32_t ik_Snapshot = 3000;
constexpr int32_t ik_Url = 4000;
constexpr int32_t ik_BCSettings = -10;

// Item commands of CanAccept/DoItemCommand.
constexpr int32_t kItemCmdMove = 0;
constexpr int32_t kItemCmdCopy = 1;

// How a list view draws an item; colours are 0xRRGGBB.
struct TItemFont {
  uint32_t Color = 0x000000;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
};

class TItem : public TPersistent {
public:
  TItem();
  TItem(const TItem&) = delete;
  TItem& operator=(const TItem&) = delete;
  ~TItem() override;

  // The run-time class name, the key of the class registry and of the stored "ItemClass".
  virtual const char* ClassName() const { return "TItem"; }

  virtual void CheckOwner() const;
  virtual void InitItem() {}
  virtual std::string GetFieldText(std::string_view FieldName) const;
  std::string GetBaseFieldText(std::string_view FieldName) const;
  virtual void Clear();
  virtual void CheckLoaded();
  virtual void ApplyFontColor(TItemFont& Font) const;
  virtual void ApplyFontStyle(TItemFont& Font) const;
  virtual int32_t GetImageIndex(bool Expanded) const;
  virtual void WriteIndexFields(TDataDriver& Driver) const;
  virtual void ReadIndexFields(TDataDriver& Driver);
  virtual void SaveToContainer(TItemContainer& Container) const;
  virtual void LoadFromContainer(TItemContainer& Container);
  virtual void Reload();
  virtual void Save(bool IgnoreLock, bool WriteContent);
  virtual void Append();
  virtual void Delete();
  virtual void Erase();
  virtual bool Lock();
  virtual bool Unlock();
  virtual bool IsLocked();
  virtual bool CanAccept(int32_t Command, const TItem& Item) const;
  virtual void DoItemCommand(int32_t Command, TItem& Item);
  virtual void SetModified(bool Value) { FModified = Value; }
  // Called by the collection just before the item's row is appended through Driver.
  virtual void BeforeAppend(TDataDriver& Driver) { (void)Driver; }

  int32_t ID() const { return FID; }
  void SetID(int32_t Value);
  int32_t ParentId() const { return FParentId; }
  void SetParentId(int32_t Value);
  const std::string& Name() const { return FName; }
  // Stores the value without blanks and control characters at either end.
  void SetName(const std::string& Value);
  int32_t ItemKind() const { return FItemKind; }
  void SetItemKind(int32_t Value);
  bool Deleted() const { return FDeleted; }
  void SetDeleted(bool Value) { FDeleted = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  TItemCollection* Owner() const { return FOwner; }
  void SetOwner(TItemCollection* Value) { FOwner = Value; }

  // Runtime attributes: never stored, copied by CopyItem.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool IsContainer() const { return FIsContainer; }
  void SetIsContainer(bool Value) { FIsContainer = Value; }
  bool IsMovable() const { return FIsMovable; }
  void SetIsMovable(bool Value) { FIsMovable = Value; }
  int32_t Tag1() const { return FTag1; }
  void SetTag1(int32_t Value) { FTag1 = Value; }
  int32_t Tag2() const { return FTag2; }
  void SetTag2(int32_t Value) { FTag2 = Value; }
  int32_t SortGroup() const { return FSortGroup; }
  void SetSortGroup(int32_t Value) { FSortGroup = Value; }
  bool Expanded() const { return FExpanded; }
  void SetExpanded(bool Value) { FExpanded = Value; }

  bool Modified() const { return FModified; }
  bool Loaded() const { return FLoaded; }
  void SetLoaded(bool Value) { FLoaded = Value; }

  // Called once by MakeItem after construction: InitItem, Clear, live-object count.
  void Construct();

protected:
  // Assigns Field and marks the item modified (the common setter rule).
  template <class T>
  void AssignModified(T& Field, const T& Value) {
    Field = Value;
    SetModified(true);
  }
  // Assigns Field and marks the item modified only when the value changes.
  template <class T>
  void AssignIfChanged(T& Field, const T& Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }

private:
  int32_t FParentId = 0;
  int32_t FID = -1;
  std::string FName;
  bool FDeleted = false;
  TItemCollection* FOwner = nullptr;
  bool FHidden = false;
  int32_t FItemKind = 0;
  bool FReadOnly = false;
  bool FIsContainer = true;
  bool FIsMovable = true;
  int32_t FTag1 = 0;
  int32_t FTag2 = 0;
  int32_t FSortGroup = 0;
  bool FExpanded = false;
  bool FModified = false;
  bool FLoaded = false;
  const char* FCountedClass = nullptr;
};

// Creates a new item of class T: constructed, InitItem, Clear, counted, owned by Owner.
template <class T>
std::unique_ptr<T> MakeItem(TItemCollection* Owner = nullptr) {
  std::unique_ptr<T> Item(new T());
  Item->Construct();
  Item->SetOwner(Owner);
  return Item;
}

// Copies the complete state of Source into Dest through a temporary XML document, then the
// runtime attributes and the owner. Dest must read what Source writes (the same class).
void CopyItem(const TItem& Source, TItem& Dest);
// A new item of Item's class with a copy of its state (and its Loaded flag); null for null.
std::unique_ptr<TItem> CloneItem(const TItem* Item);

// The class registry: item classes by exact class name.
using TItemFactory = std::unique_ptr<TItem> (*)();
void RegisterItemClass(const std::string& ClassName, TItemFactory Factory);
// Throws EClassNotFound "Class <name> not found".
TItemFactory FindItemClass(const std::string& ClassName);
std::unique_ptr<TItem> CreateItemByClassName(const std::string& ClassName, TItemCollection* Owner = nullptr);

template <class T>
std::unique_ptr<TItem> ItemFactory() {
  return MakeItem<T>();
}

// Typed downcast of an item pointer; null when the item is of another class.
template <class T>
T* ItemAs(TItem* Item) {
  return dynamic_cast<T*>(Item);
}
template <class T>
const T* ItemAs(const TItem* Item) {
  return dynamic_cast<const T*>(Item);
}

// The key under which an item stands in a TItemList: SortGroup as eight upper-case hex
// digits (two's complement), "_", Name.
std::string ItemListKey(const TItem& Item);

// A list of (key, item) pairs, unsorted, duplicates of key allowed; one entry per item ID
// (other than -1). An owning list frees its items when entries go; a non-owning one never does.
class TItemList {
public:
  explicit TItemList(bool OwnsObjects);
  TItemList(const TItemList&) = delete;
  TItemList& operator=(const TItemList&) = delete;
  ~TItemList();

  bool OwnsObjects() const { return FOwnsObjects; }

  // Owning lists: takes Item; when an entry with the same ID (other than -1) exists, Item is
  // freed and the existing index returned.
  int Add(std::unique_ptr<TItem> Item);
  // Non-owning lists: refers to Item; the same ID rule, nothing is freed.
  int AddRef(TItem* Item);

  int Count() const { return static_cast<int>(FEntries.size()); }
  TItem* Items(int Index) const;
  const std::string& Keys(int Index) const;
  TItem* FindById(int32_t Id) const;
  int IndexOfId(int32_t Id) const;
  // A non-owning list of the entries with that parent (AnyParent: all), in list order.
  std::unique_ptr<TItemList> ChildrenOf(int32_t ParentId) const;
  bool HasChildOf(int32_t ParentId) const;
  // Removes the entry, freeing its item when the list owns it.
  void Delete(int Index);
  // Removes the entry and hands its item to the caller (owning lists only).
  std::unique_ptr<TItem> Extract(int Index);
  // Hands every item to the caller in list order and leaves the list empty (owning lists only).
  std::vector<std::unique_ptr<TItem>> ExtractAll();
  void Clear();

private:
  struct TEntry {
    std::string Key;
    TItem* Item;
    std::unique_ptr<TItem> Owned;  // set when the list owns Item
    int32_t AddedId;               // Item's ID when it was added
  };
  int AddEntry(TItem* Item, std::unique_ptr<TItem> Owned);
  void Forget(const TEntry& Entry);
  bool FOwnsObjects;
  std::vector<TEntry> FEntries;
  // The IDs the entries had when they were added (-1 excepted), so that adding does not search
  // the whole list. Items get their ID when they are stored; an entry added without one (there
  // are FWithoutId of them) may have one now, so while there are any, adding searches the list.
  // An item stored anew as a copy while in a list keeps its old ID here: adding another item with
  // the copy's new ID to that list is not caught (no caller does that).
  std::unordered_set<int32_t> FAddedIds;
  int FWithoutId = 0;
};

}  // namespace twk
