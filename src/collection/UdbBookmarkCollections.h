// Bookmark collections over the engine's tables: TUdbBookmarkCollection over a collection file
// (the three tables of TMyDataModule), TMemoryBookmarkCollection over one table held in memory
// (the scratch store of imports; no snapshots, no settings item, no virtual folders).
#pragma once

#include <memory>
#include <string>

#include "collection/BookmarkCollections.h"
#include "collection/DbItemCollections.h"
#include "collection/DbXmlDrivers.h"
#include "udb/Udb.h"

namespace twk {

// A collection file that cannot be opened (missing, or not a collection file).
class EFOpenError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

// The database connection and the three tables of a collection file.
class TMyDataModule {
public:
  // The creator text stored in every file the program creates.
  static constexpr const char* kCreatorName = "twk";

  TMyDataModule();
  ~TMyDataModule();

  // Opens an existing file; EFOpenError "File not found: <path>", "Not a regular file: <path>
  // is a directory" (a FIFO, a device, ...) or "Error opening Bookmark Collection. Invalid file
  // format." + CR LF + the engine's message.
  void OpenFile(const std::string& FileName, const std::string& Password);
  // Creates a new file with the three tables and closes it again.
  void CreateFile(const std::string& FileName, const std::string& Password);
  void SetActive(bool Active);

  TUdbDataBase DB;
  TUdbTable tbl_Items;
  TUdbTable tbl_Snapshots;
  TUdbTable tbl_Contents;

private:
  void Prepare(const std::string& FileName, const std::string& Password);
};

class TUdbBookmarkCollection : public TBookmarkCollection {
public:
  TUdbBookmarkCollection();
  ~TUdbBookmarkCollection() override;

  bool IsOpen() const override;
  int OtherConnections() override;
  // Opens the file: storages, special folders, settings item, current folder and bookmark. A
  // failure is logged ("Open BC ERROR: ..."), closes what was opened (without saving the
  // settings item) and is raised again.
  void Open(const std::string& FileName);
  void CreateNew(const std::string& FileName);
  // Every step runs even when an earlier one failed; the first error is raised at the end. The
  // settings item is written only when it changed since the open.
  void Close();
  struct TRepairResult {
    int UrlKindsSet = 0;          // URL rows whose kind was set to 4000
    int RowsWithoutDocument = 0;  // stored rows without a document, logged and left as they are
  };
  // Sets the kind of every URL row to 4000; logs and counts the stored rows without a document
  // (left by an interrupted append in files of earlier versions).
  TRepairResult Repair();

  TMyDataModule& DM() { return FDM; }

private:
  void CloseSteps(bool SaveSettings);
  void FreeItemCollections();

  TMyDataModule FDM;
  TDbXmlDataDriver FItemsDriver;
  TDbXmlDataDriver FSnapshotsDriver;
  TDbXmlDataDriver FContentsDriver;
  TSnapshotManager FSnapshotManager;
  std::unique_ptr<TDbItemCollection> FItems;
  std::unique_ptr<TDbItemCollection> FSnapshots;
};

class TMemoryBookmarkCollection : public TBookmarkCollection {
public:
  TMemoryBookmarkCollection();
  ~TMemoryBookmarkCollection() override;

  bool IsOpen() const override;
  // Every open starts from an empty table with the fixed "Bookmarks" and "Trash" folders.
  void Open();
  void Close();

private:
  TUdbDataBase FDB;
  TUdbTable FTable;
  TDbXmlDataDriver FItemsDriver;
  std::unique_ptr<TDbItemCollection> FItems;
};

}  // namespace twk
