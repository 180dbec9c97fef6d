// The snapshot manager and its content store.
//
// Snapshots and their URL items live in the Snapshots table (through an item collection);
// downloaded bytes and extracted texts live in the Contents table, one row per (bookmark GUID,
// hash) with a link count: every URL item that refers to a content holds one link, and the
// row goes with the last link. The hash is the CRC-32 of the bytes; when two different
// contents of one bookmark share a CRC, the second is stored under the next free hash (never
// 0, never 111) and that hash is what the URL item records. Hash 111 holds the log of the
// bookmark's last exploring run. Snapshots are removed in two stages: erasing marks them
// deleted, and CleanUp_Snapshots removes one marked snapshot per call on idle time.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "items/Bookmarks.h"
#include "items/ItemStorages.h"
#include "items/Snapshots.h"
#include "items/UrlItems.h"

namespace twk {

class TSnapshotManagerException : public EItemCollectionException {
public:
  using EItemCollectionException::EItemCollectionException;
};

class TContentFilter : public TItemFilter {
public:
  const char* ClassName() const override { return "TContentFilter"; }
  const TPropTable& Published() const override;
  static const TPropTable& ClassProps();

  const std::string& GUID() const { return FGUID; }
  void SetGUID(const std::string& Value) { AssignModified(FGUID, Value); }
  const std::string& URI() const { return FURI; }
  // Also keeps the CRC-32 of the URI's normal form, the value the filter selects on.
  void SetURI(const std::string& Value);
  TSnapshotStates States() const { return FStates; }
  void SetStates(TSnapshotStates Value) { AssignModified(FStates, Value); }
  bool ContainText() const { return FContainText; }
  void SetContainText(bool Value) { AssignModified(FContainText, Value); }

protected:
  // A GUID that is not in the 38-character form is refused (EItemCollectionException).
  void AddConditions() override;

private:
  std::string FGUID;
  std::string FURI;
  int32_t FUriHash = 0;
  TSnapshotStates FStates = 0;
  bool FContainText = false;
};

class TSnapshotManager : public TEventManager {
public:
  TSnapshotManager();
  ~TSnapshotManager() override;

  std::unique_ptr<TSnapshot> NewSnapshot(const TBookmark& Bookmark, double Time);
  std::unique_ptr<TSnapshot> GetSnapshot(int32_t Id);
  std::unique_ptr<TSnapshot> GetLatestSnapshotOf(const TBasicBookmark& Bookmark);
  // The same, asking first for the snapshot the bookmark's web info names: a new snapshot and
  // that name are stored by one change, so it is the newest unless it was deleted since.
  std::unique_ptr<TSnapshot> GetLatestSnapshotOf(const TBookmark& Bookmark);
  // The newest loaded, undeleted snapshot of the bookmark, fully read; null when there is none.
  std::unique_ptr<TSnapshot> GetLatestSnapshot(const std::string& GUID);
  bool HasSnapshots(const std::string& GUID);
  bool DeleteSnapshot(int32_t Id);
  std::string GetSnapshotText(int32_t SnapshotId);
  // Removes at most one snapshot marked deleted. A snapshot that cannot be removed is reported
  // once and skipped for the rest of the run.
  void CleanUp_Snapshots();
  int32_t AddUrl(const TSnapshot& Snapshot, TURL& Url);
  std::unique_ptr<TURL> GetMainUrl(const TSnapshot& Snapshot);
  std::unique_ptr<TURL> GetUrl(int32_t Id);
  std::unique_ptr<TURL> FindUrl(int32_t SnapshotId, const std::string& Url);
  bool UrlExists(int32_t SnapshotId, const std::string& Url);

  std::string ReadBookmarkLog(const std::string& GUID);
  void SaveBookmarkLog(const std::string& GUID, const std::string& Text);
  void DeleteBookmarkLog(const std::string& GUID);
  // The lines the bookmark's page changes by itself, as kept by SaveVolatileLines (empty: none).
  std::string ReadVolatileLines(const std::string& GUID);
  void SaveVolatileLines(const std::string& GUID, const std::string& Text);

  bool IsContentExists(const std::string& GUID, int32_t Hash);
  // The size of the stored content GUID/Hash (read from its row, not its data); -1 when none.
  int32_t StoredContentSize(const std::string& GUID, int32_t Hash);
  bool ReadContent(const std::string& GUID, int32_t Hash, std::string& Bytes);
  std::string ReadContentText(const std::string& GUID, int32_t Hash);
  // Stores Bytes under (GUID, Hash) or adds a link to the equal content already there; a
  // different content under that hash goes to the next free hash. Answers the hash the
  // content is stored under (record it in the URL item), 0 when nothing was stored (Hash 0).
  int32_t SaveContent(const std::string& GUID, int32_t Hash, const std::string& Kind, const std::string& Bytes);
  // SaveContent under the CRC-32 of Bytes.
  int32_t SaveContentStream(const std::string& GUID, const std::string& Bytes, const std::string& Kind);
  int32_t SaveContentText(const std::string& GUID, int32_t Hash, const std::string& Kind, const std::string& Text);
  // Drops one link; the row goes with the last one.
  bool DeleteContent(const std::string& GUID, int32_t Hash);
  bool DeleteAllContents(const std::string& GUID, int32_t Hash);

  // The undeleted snapshots of the bookmark, newest first; States 0 means any state.
  void GetSnapshots(const std::string& GUID, TItemList& List, bool LoadContent, TSnapshotStates States);
  // Keeps the newest Keep snapshots that are not permanent (at least one); marks the older ones
  // deleted. Permanent snapshots are never trimmed and do not count.
  void TrimSnapshots(const std::string& GUID, int32_t Keep);
  void GetSnapshotUrls(int32_t SnapshotId, TItemList& List);

  void SetStorage(TItemCollection* Collection);
  TItemCollection* Storage() const { return FStorage; }
  void SetContentsDriver(TDataDriver* Driver) { FContentsDriver = Driver; }
  TDataDriver* ContentsDriver() const { return FContentsDriver; }
  void CheckStorage() const;
  void CheckContents() const;
  void SetCurrentSnapshot(int32_t Id);
  int32_t CurrentSnapshotId() const { return FCurrentSnapshotId; }
  bool NeedCleanUp() const { return FNeedCleanUp; }

private:
  // Replaces the bookmark's content under a reserved hash (the log, the volatile lines).
  void ReplaceOwnContent(const std::string& GUID, int32_t Hash, const std::string& Kind, const std::string& Text);
  void OnStorageEvent(TEventSender Sender, const TEventData& EventData);
  bool LocateContent(const std::string& GUID, int32_t Hash);
  std::unique_ptr<TURL> FindUrlBy(int32_t SnapshotId, const std::string& Column, const std::string& Url,
                                  bool ReadItem, bool& Found);

  TItemCollection* FStorage = nullptr;
  TDataDriver* FContentsDriver = nullptr;
  TEventLink FStorageLink;
  bool FNeedCleanUp = false;
  bool FCleaningUp = false;
  int32_t FCurrentSnapshotId = -1;
  std::set<int32_t> FFailedCleanUps;
};

}  // namespace twk
