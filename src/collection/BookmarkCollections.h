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
  // Folders are created at most this many levels below the top (a folder in the root is at 1).
  static constexpr int kMaxFolderDepth = 256;

  explicit TBookmarkCollection(const char* ClassName = "TBookmarkCollection");
  ~TBookmarkCollection() override;

  virtual void EraseItem(int32_t Id);
  virtual bool IsOpen() const = 0;
  // How many other connections (other programs) have the collection open now.
  virtual int OtherConnections() { return 0; }
  virtual void LoadBCSettings();
  virtual void SaveBCSettings();
  virtual int32_t CreateFolder(const std::string& Name);
  // "\A\B" from the root, "A\B" from the current folder; -1 when not found (or not created).
  // With Create, a path whose new folders would lie deeper than kMaxFolderDepth is refused with
  // EBookmarkCollectionException before any folder is made.
  virtual int32_t FindFolderByPath(const std::string& Path, bool Create);
  virtual bool FolderExists(const std::string& Path);
  virtual int32_t FindSubfolder(const std::string& Name, int32_t ParentId, bool Create);
  virtual std::unique_ptr<TFolder> GetFolder(int32_t Id);
  virtual int ChildCount(int32_t Id);
  // The sub-folders of FolderId; Recursive: each listed folder followed by its own sub-folders'
  // list, depth first. A folder met twice (a parent cycle in damaged data) raises
  // EBookmarkCollectionException.
  virtual void GetFolders(TItemList& List, int32_t FolderId, bool LoadContent, bool Recursive);
  virtual bool HasSubfolders(int32_t Id);
  // Whether AncestorId lies on Id's parent chain; a cycle in the chain raises
  // EBookmarkCollectionException.
  virtual bool IsSubfolderOf(int32_t Id, int32_t AncestorId);
  // The parents of Id up to the top, nearest first (the fixed ones included); a cycle raises
  // EBookmarkCollectionException.
  std::vector<int32_t> GetAncestors(int32_t Id);
  // How many stored folders lead from the top down to Id, Id included: 1 for a folder in the
  // root or in the Trash, 0 for the special folders.
  int FolderDepth(int32_t Id);
  virtual int32_t GetParentId(int32_t Id);
  // The folder's path ("\A\B\"); a cycle in its parent chain raises EBookmarkCollectionException.
  virtual std::string GetAbsFolderName(int32_t Id, bool WithFixed);
  virtual void GetBookmarksDeep(TItemList& List, int32_t FolderId, bool LoadContent, const TItemFilter* Filter);
  virtual void EraseItemById(int32_t Id);
  // Items already in the Trash are erased for good, the others moved into it.
  virtual void DeleteItems(const TItemList& List);
  virtual void EmptyTrash();
  // Moves the items into the folder as one change (into the Trash deletes them, out of it
  // restores them); every item is checked before anything moves.
  void MoveItems(const std::vector<int32_t>& Ids, int32_t FolderId);
  // Copies the items into the folder as one change, folders with everything below them, and
  // answers the IDs of the top-level copies. A copied bookmark is a new bookmark: a GUID of its
  // own, no snapshots, never explored, created now; everything the user set is kept. A folder
  // is never copied into itself or below itself, and the copies nest no deeper than folders may.
  std::vector<int32_t> CopyItems(const std::vector<int32_t>& Ids, int32_t FolderId);
  virtual std::unique_ptr<TBookmark> NewBookmark(int32_t FolderId);
  // As NewBookmark and AppendBookmark with the folder read already, so that adding many bookmarks
  // to one folder reads it once.
  std::unique_ptr<TBookmark> NewBookmarkIn(const TFolder& Folder);
  void AppendBookmarkTo(TBookmark& Bookmark, const TFolder& Folder);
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
  // Whether the settings item differs from what was last marked as stored.
  bool BCSettingsChanged() const;

  int32_t CurrentFolderId() const { return FCurrentFolderId; }
  int32_t CurrentBookmarkId() const { return FCurrentBookmarkId; }
  TItemCollection* Storage() const { return FStorage; }
  TSnapshotManager* SnapMgr() const { return FSnapMgr; }
  TBCSettings& BCSettings() const { return *FBCSettings; }
  bool Busy() const { return FBusy; }

protected:
  void CheckOpen() const;
  // The bookmark with that ID read for a URL search; null when it is no bookmark, or when its
  // document cannot be read (then noted as skipped).
  std::unique_ptr<TBasicBookmark> ReadCandidate(int32_t Id);
  // Erases one item (a bookmark with its snapshots); false when it must stay.
  bool EraseOne(int32_t Id);
  // Takes the settings item as it is now for what the file holds.
  void MarkBCSettingsStored();
  virtual void OnStorageEvent(TEventSender Sender, const TEventData& EventData);

private:
  int32_t FCurrentFolderId = 0;
  int32_t FCurrentBookmarkId = 0;
  TItemCollection* FStorage = nullptr;
  TSnapshotManager* FSnapMgr = nullptr;
  TEventLink FStorageLink;
  bool FBusy = false;
  std::unique_ptr<TBCSettings> FBCSettings;
  std::string FStoredBCSettings;  // the settings item's XML form as loaded or last saved
};

}  // namespace twk
