// TBookmarkCollection: one open collection seen as a tree of folders and bookmarks over an item
// collection (its storage) and a snapshot manager. Subclasses provide the storage and the
// open/close life cycle (a collection file, or a table in memory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "collection/ContentManagers.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/ItemStorages.h"
#include "items/Snapshots.h"

namespace twk {

class EBookmarkCollectionException : public EItemCollectionException {
public:
  using EItemCollectionException::EItemCollectionException;
};

class TBookmarkCollection : public TEventManager {
public:
  static constexpr const char* kSettingsName = "BCSettings";
  static constexpr const char* kNewFolderName = "New Folder";

  explicit TBookmarkCollection(const char* ClassName = "TBookmarkCollection");
  ~TBookmarkCollection() override;

  virtual void EraseItem(int32_t Id);
  virtual bool IsOpen() const = 0;
  virtual void LoadBCSettings();
  virtual void SaveBCSettings();
  virtual int32_t CreateFolder(const std::string& Name);
  // "\A\B" from the root, "A\B" from the current folder; -1 when not found (or not created).
  virtual int32_t FindFolderByPath(const std::string& Path, bool Create);
  virtual bool FolderExists(const std::string& Path);
  virtual int32_t FindSubfolder(const std::string& Name, int32_t ParentId, bool Create);
  virtual std::unique_ptr<TFolder> GetFolder(int32_t Id);
  virtual int ChildCount(int32_t Id);
  virtual void GetFolders(TItemList& List, int32_t FolderId, bool LoadContent, bool Recursive);
  virtual bool HasSubfolders(int32_t Id);
  virtual bool IsSubfolderOf(int32_t Id, int32_t AncestorId);
  virtual int32_t GetParentId(int32_t Id);
  virtual std::string GetAbsFolderName(int32_t Id, bool WithFixed);
  virtual void GetBookmarksDeep(TItemList& List, int32_t FolderId, bool LoadContent, const TItemFilter* Filter);
  virtual void EraseItemById(int32_t Id);
  // Items already in the Trash are erased for good, the others moved into it.
  virtual void DeleteItems(const TItemList& List);
  virtual void EmptyTrash();
  virtual std::unique_ptr<TBookmark> NewBookmark(int32_t FolderId);
  virtual void SelectBookmark(int32_t Id);
  virtual std::unique_ptr<TBookmark> GetBookmark(int32_t Id);
  // The bookmarks of a folder, or what a virtual folder's filter selects.
  virtual void GetBookmarks(TItemList& List, int32_t FolderId, bool LoadContent, const TItemFilter* Filter);
  // The bookmark with that URL (normal forms compared), not deleted (ParentId -1) or in the
  // folder ParentId; -1 when there is none.
  virtual int32_t FindBookmarkByUrl(const std::string& Url, int32_t ParentId);
  virtual bool LocateBookmarkByUrl(const std::string& Url);
  // Every bookmark outside the Trash with that URL (normal forms compared), in index order.
  std::vector<int32_t> FindBookmarksByUrl(const std::string& Url);
  // The first queued bookmark (of that priority unless -1) that is not in the Trash; -1 when none.
  virtual int32_t FindQueued(int32_t Priority);

  void SetCurrentFolder(int32_t Id);
  void SetCurrentBookmark(int32_t Id);
  void AppendBookmark(TBookmark& Bookmark, int32_t FolderId);
  int GetChangedChildsCount(int32_t FolderId);
  void NotifyFolderChanged(int32_t FolderId);
  void SetStorage(TItemCollection* Collection);
  void SetSnapMgr(TSnapshotManager* Manager) { FSnapMgr = Manager; }

  int32_t CurrentFolderId() const { return FCurrentFolderId; }
  int32_t CurrentBookmarkId() const { return FCurrentBookmarkId; }
  TItemCollection* Storage() const { return FStorage; }
  TSnapshotManager* SnapMgr() const { return FSnapMgr; }
  TBCSettings& BCSettings() const { return *FBCSettings; }
  bool Busy() const { return FBusy; }

protected:
  void CheckOpen() const;
  virtual void OnStorageEvent(TEventSender Sender, const TEventData& EventData);

private:
  int32_t FCurrentFolderId = 0;
  int32_t FCurrentBookmarkId = 0;
  TItemCollection* FStorage = nullptr;
  TSnapshotManager* FSnapMgr = nullptr;
  TEventLink FStorageLink;
  int32_t FEraseDepth = 0;
  bool FBusy = false;
  std::unique_ptr<TBCSettings> FBCSettings;
};

}  // namespace twk
