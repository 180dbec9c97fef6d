/*
 * Implements bookmark collections kept in a database file and in a memory table. TMyDataModule
 * owns the file's database and its three tables; TUdbBookmarkCollection puts drivers over those
 * tables and builds new item storages on them at each open. TMemoryBookmarkCollection does the
 * same with a single table that it creates at open and deletes at close. In both, storages exist
 * only between Open and Close, and the fixed folders go in before events are enabled.
 */
#include "collection/UdbBookmarkCollections.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "collection/CollectionSchema.h"
#include "collection/SpecialFolders.h"
#include "platform/DebugLog.h"
#include "platform/FileUtils.h"
#include "platform/StrUtils.h"

#include <functional>
#include <tuple>

namespace twk {

namespace {

// When the working directory cannot be read, the name comes back as it was given. Parts such as
// ".." are not resolved.
std::string AbsolutePath(const std::string& FileName) {
  if (!FileName.empty() && FileName[0] == '/') return FileName;
  char Buf[PATH_MAX];
  if (!getcwd(Buf, sizeof Buf)) return FileName;
  return std::string(Buf) + "/" + FileName;
}

// Loads a schema into the table object without creating anything; CreateTable must follow. Old
// definitions are cleared first because a table object may be defined more than once, as the
// memory collection does at each open.
void DefineTable(TUdbTable& Table, const TTableSchema& Schema) {
  Table.ClearDefs();
  Table.SetTableName(Schema.Name);
  for (const TColumnDef& C : Schema.Columns) Table.AddFieldDef(C.Name, C.Type, C.Size);
  for (const TIndexSpec& I : Schema.Indexes) Table.AddIndexDef(I.Name, I.Fields, I.Descending);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TMyDataModule

TMyDataModule::TMyDataModule() {
  DB.SetDefaultSortOrder(soANSI);
  DB.SetLockRetryMaximum(10);
  DB.SetLockRetryInterval(200);
  for (TUdbTable* T : {&tbl_Items, &tbl_Snapshots, &tbl_Contents}) {
    T->SetDataBase(&DB);
    T->SetFilterOptions(foNoPartialCompare);  // a filter value matches a whole column value only
  }
}

// An exception leaving a destructor would end the program, so a failed close is only logged.
TMyDataModule::~TMyDataModule() {
  try {
    SetActive(false);
  } catch (const std::exception& E) {
    DebugLogFmt("TMyDataModule: %s", E.what());
  }
}

// Closes whatever is open before the database is pointed at another file. It opens nothing itself.
void TMyDataModule::Prepare(const std::string& FileName, const std::string& Password) {
  SetActive(false);
  // Collection files are always named by absolute path: a file called MEMORY is a file.
  DB.SetDataBaseName(AbsolutePath(FileName));
  DB.SetCreatorName(kCreatorName);
  DB.SetMasterKey(Password);
  DB.SetUseEncryption(!Password.empty());
}

void TMyDataModule::OpenFile(const std::string& FileName, const std::string& Password) {
  const std::string Path = AbsolutePath(FileName);
  struct stat Status;
  // stat follows symbolic links, so a link to a regular file is accepted. A missing file gets its
  // own message, and other failures carry the system's error text.
  if (stat(Path.c_str(), &Status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFOpenError("File not found: " + Path);
    throw EFOpenError("Cannot open " + Path + ": " + std::strerror(errno));
  }
  // A FIFO would block the open until some writer came along; a directory or device is never
  // a collection file.
  if (!S_ISREG(Status.st_mode)) throw EFOpenError("Not a regular file: " + Path + " is " + FileKindText(Status.st_mode));
  Prepare(Path, Password);
  // A file this process may not write is opened read-only instead of being refused.
  DB.SetReadOnly(access(Path.c_str(), W_OK) != 0);
  try {
    DB.Open();
    tbl_Items.SetTableName("Bookmarks");
    tbl_Snapshots.SetTableName("Snapshots");
    tbl_Contents.SetTableName("Contents");
    for (TUdbTable* T : {&tbl_Items, &tbl_Snapshots, &tbl_Contents}) T->Open();
  } catch (const std::exception& E) {
    // A half-finished open is undone first. An error during that cleanup is dropped so that the
    // original cause reaches the caller, appended to the general message.
    try {
      SetActive(false);
    } catch (const std::exception&) {
    }
    throw EFOpenError(std::string("Error opening Bookmark Collection. Invalid file format.\r\n") + E.what());
  }
}

// Creates the file with its three empty tables and leaves the database closed, whether it succeeds
// or a table fails. Each table's definitions must be loaded before its CreateTable.
void TMyDataModule::CreateFile(const std::string& FileName, const std::string& Password) {
  Prepare(FileName, Password);
  DB.SetReadOnly(false);
  DB.CreateDatabase();
  DB.Open();
  try {
    DefineTable(tbl_Items, BookmarksTableSchema());
    tbl_Items.CreateTable();
    DefineTable(tbl_Snapshots, SnapshotsTableSchema());
    tbl_Snapshots.CreateTable();
    DefineTable(tbl_Contents, ContentsTableSchema());
    tbl_Contents.CreateTable();
  } catch (...) {
    DB.Close();
    throw;
  }
  DB.Close();
}

// The database opens before its tables and closes after them. Closing must also work when nothing
// is open, since Prepare does it before the first open.
void TMyDataModule::SetActive(bool Active) {
  if (Active) {
    DB.Open();
    for (TUdbTable* T : {&tbl_Items, &tbl_Contents, &tbl_Snapshots}) T->Open();
  } else {
    for (TUdbTable* T : {&tbl_Items, &tbl_Contents, &tbl_Snapshots}) T->Close();
    DB.Close();
  }
}

// ---------------------------------------------------------------------------------------------
// TUdbBookmarkCollection

TUdbBookmarkCollection::TUdbBookmarkCollection()
    : TBookmarkCollection("TUdbBookmarkCollection"),
      FItemsDriver(FDM.tbl_Items),
      FSnapshotsDriver(FDM.tbl_Snapshots),
      FContentsDriver(FDM.tbl_Contents) {
  SetSnapMgr(&FSnapshotManager);
  FSnapshotManager.SetContentsDriver(&FContentsDriver);
}

// Close normally detaches both storages already. The two calls after it cover a close that failed,
// so neither the base class nor the snapshot manager keeps a pointer to a storage about to be
// destroyed.
TUdbBookmarkCollection::~TUdbBookmarkCollection() {
  try {
    Close();
  } catch (const std::exception& E) {
    DebugLogFmt("TUdbBookmarkCollection: %s", E.what());
  }
  SetStorage(nullptr);
  FSnapshotManager.SetStorage(nullptr);
}

// The items table alone decides, so this can be true while a failed Open has not yet built its
// storages.
bool TUdbBookmarkCollection::IsOpen() const { return FDM.tbl_Items.Active(); }

// Leaves this connection out of the count: three active users give 2. The test for zero keeps the
// unsigned subtraction from wrapping when the list is empty.
int TUdbBookmarkCollection::OtherConnections() {
  if (!IsOpen()) return 0;
  const size_t Users = FDM.DB.ActiveUsers().size();
  return Users > 0 ? static_cast<int>(Users - 1) : 0;
}

// The order matters: the tables must be open before storages are built on them, and the special
// folders must exist before the current folder is chosen, because the fallback is the root. On
// failure everything is closed again and the original exception is passed on.
void TUdbBookmarkCollection::Open(const std::string& FileName) {
  if (IsOpen()) Close();
  BCSettings().Clear();
  try {
    FDM.OpenFile(FileName, "");
    FItems = std::make_unique<TDbItemCollection>(&FItemsDriver);
    SetStorage(FItems.get());
    FSnapshots = std::make_unique<TDbItemCollection>(&FSnapshotsDriver);
    FSnapshotManager.SetStorage(FSnapshots.get());
    AddSpecialFolders(*FItems);
    FItemsDriver.EnableEvents();
    FItemsDriver.SendEvent(this, ice_AfterOpenCollection, 0, "", 0, 0);
    LoadBCSettings();
    // A folder or bookmark remembered from the last session may be gone since.
    const int32_t Folder = BCSettings().CurrentFolderId();
    const int32_t Bookmark = BCSettings().CurrentBookmarkId();
    // If the remembered folder is gone, the root takes its place. A bookmark of -1 means none and
    // is kept, while a remembered ID that no longer exists becomes -1.
    SetCurrentFolder(FItems->ItemExists(Folder) ? Folder : kRootId);
    SetCurrentBookmark(Bookmark == -1 || FItems->ItemExists(Bookmark) ? Bookmark : -1);
    // What this session changes is saved at close; corrections made while opening alone are not,
    // so a session that only reads leaves the file as it was.
    MarkBCSettingsStored();
  } catch (const std::exception& E) {
    DebugLog(std::string("Open BC ERROR: ") + E.what());
    try {
      // Settings are not saved here, since a failed open may have read them only in part or not at
      // all.
      CloseSteps(false);
    } catch (const std::exception& CloseError) {
      DebugLogFmt("Open BC ERROR while closing: %s", CloseError.what());
    }
    throw;
  }
}

// The new file is created but not opened; call Open to use it.
void TUdbBookmarkCollection::CreateNew(const std::string& FileName) {
  if (IsOpen()) Close();
  BCSettings().Clear();
  FDM.CreateFile(FileName, "");
}

void TUdbBookmarkCollection::Close() { CloseSteps(true); }

// Runs each closing step even if an earlier one threw, then rethrows the first exception. One
// failure, such as settings that cannot be saved, thus still leaves the tables closed and the
// storages freed.
void TUdbBookmarkCollection::CloseSteps(bool SaveSettings) {
  DebugLog("********* TUdbBookmarkCollection.Close ***********");
  std::exception_ptr First;
  auto Step = [&](const char* Line, const std::function<void()>& Action) {
    DebugLog(Line);
    try {
      Action();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  // Either condition alone can hold after a failed Open: the table may be active before a storage
  // is set. When neither holds, closing does nothing but log, so a second Close does no harm.
  if (IsOpen() || Storage()) {
    Step("SendEvent(self, ice_BeforeCloseCollection, 0);",
         [&] { SendEvent(this, ice_BeforeCloseCollection, 0, "", 0, 0); });
    Step("DataDriver.DisableEvents;", [&] { FItemsDriver.DisableEvents(); });
    // Has to come before the flush and the closing of the tables, while the collection can still
    // be written.
    if (SaveSettings && IsOpen() && Storage() && BCSettingsChanged())
      Step("SaveBCSettings;", [&] { SaveBCSettings(); });
    Step("DM.DB.FlushBuffers;", [&] {
      if (FDM.DB.Connected()) FDM.DB.FlushBuffers();
    });
    Step("DM.Active := false;", [&] { FDM.SetActive(false); });
    Step("FreeItemCollections;", [&] { FreeItemCollections(); });
  }
  DebugLog("######### TUdbBookmarkCollection.Close ###########");
  if (First) std::rethrow_exception(First);
}

// Each storage is detached from its user before it is destroyed, so no pointer is left dangling.
// The fixed items are cleared while the storage is still attached.
void TUdbBookmarkCollection::FreeItemCollections() {
  DebugLog("*** TUdbBookmarkCollection.FreeItemCollections; ***");
  if (FItems) {
    DebugLogFmt("Storage.ClearFixedItems; IsBusy=%s", FItems->IsBusy() ? "True" : "False");
    FItems->ClearFixedItems();
    SetStorage(nullptr);
    FItems.reset();
  }
  if (FSnapshotManager.Storage()) {
    DebugLogFmt("SnapMgr.Storage.Free; IsBusy=%s", FSnapshotManager.Storage()->IsBusy() ? "True" : "False");
    FSnapshotManager.SetStorage(nullptr);
    FSnapshots.reset();
  }
  DebugLog("### TUdbBookmarkCollection.FreeItemCollections; ###");
}

// Makes two passes. The first corrects the kind of URL rows in the snapshots table; the second
// only counts and logs rows with an empty document and leaves them as they are. The result holds
// both counts.
TUdbBookmarkCollection::TRepairResult TUdbBookmarkCollection::Repair() {
  CheckOpen();
  TRepairResult Result;
  TUdbTable& Snapshots = FDM.tbl_Snapshots;
  // Must be matched by EnableControls on every way out, which is why the cleanup stands both in
  // the handler and after it.
  Snapshots.DisableControls();
  try {
    // With a filter on, the loop would pass over the rows that the filter hides.
    Snapshots.SetFiltered(false);
    for (Snapshots.First(); !Snapshots.Eof(); Snapshots.Next()) {
      if (TrimBlanks(Snapshots.GetString("ItemClass")) == "TURL" && Snapshots.GetInteger("ItemKind") != ik_Url) {
        Snapshots.Edit();
        Snapshots.SetInteger("ItemKind", ik_Url);
        Snapshots.Post();
        ++Result.UrlKindsSet;
      }
    }
    // Rows whose document was never written (an append interrupted between its two posts).
    for (TUdbTable* Table : {&FDM.tbl_Items, &FDM.tbl_Snapshots}) {
      for (Table->First(); !Table->Eof(); Table->Next())
        if (Table->ReadBlob("XmlObject").empty()) {
          ++Result.RowsWithoutDocument;
          DebugLogFmt("Repair: %s row %d has no document", Table->TableName().c_str(), Table->GetInteger("ID"));
        }
    }
  } catch (...) {
    Snapshots.SetFilter("");
    Snapshots.SetFiltered(false);
    Snapshots.EnableControls();
    throw;
  }
  Snapshots.SetFilter("");
  Snapshots.SetFiltered(false);
  Snapshots.EnableControls();
  return Result;
}

// ---------------------------------------------------------------------------------------------
// TMemoryBookmarkCollection

TMemoryBookmarkCollection::TMemoryBookmarkCollection()
    : TBookmarkCollection("TMemoryBookmarkCollection"), FTable(&FDB), FItemsDriver(FTable) {
  FDB.SetDataBaseName(kMemoryDatabaseName);
  FTable.SetMemory(true);
}

TMemoryBookmarkCollection::~TMemoryBookmarkCollection() {
  try {
    Close();
  } catch (const std::exception& E) {
    DebugLogFmt("TMemoryBookmarkCollection: %s", E.what());
  }
}

// Follows the table and not the database, which stays connected after Close.
bool TMemoryBookmarkCollection::IsOpen() const { return FTable.Active(); }

// Starts from an empty table each time, so nothing from an earlier open survives. The database is
// opened only the first time, as Close leaves it connected.
void TMemoryBookmarkCollection::Open() {
  if (IsOpen()) Close();
  if (!FDB.Connected()) FDB.Open();
  // Shared by all instances, so each open in the process gets its own table name: "Items1", then
  // "Items2".
  static int Generation = 0;
  // Each open makes a fresh, empty table.
  TTableSchema Schema = BookmarksTableSchema();
  Schema.Name = "Items" + std::to_string(++Generation);
  // GUID and NameHash besides the five the views filter on: appending a bookmark looks its GUID
  // up and making a folder looks its name up, and without them a large import read into this
  // table slowed down with every row.
  Schema.Indexes = {{"ID", "ID", false},         {"ParentId", "ParentId", false},
                    {"UrlHash", "UrlHash", false}, {"State", "State", false},
                    {"ChangeStatus", "ChangeStatus", false}, {"GUID", "GUID", false},
                    {"NameHash", "NameHash", false}};
  DefineTable(FTable, Schema);
  FTable.CreateTable();
  FTable.Open();
  FItems = std::make_unique<TDbItemCollection>(&FItemsDriver);
  SetStorage(FItems.get());
  // Only the root and the Trash exist here, with no auto folders. Both are set up like the plain
  // special folders of a file, but with sort groups of their own.
  for (const auto& [Name, Id, SortGroup] : {std::tuple{"Bookmarks", kRootId, 10}, std::tuple{"Trash", kTrashId, 100}}) {
    auto Folder = MakeItem<TFolder>();
    Folder->SetName(Name);
    Folder->SetID(Id);
    Folder->SetParentId(-1);
    Folder->SetReadOnly(true);
    Folder->SetIsMovable(false);
    Folder->SetIsContainer(true);
    Folder->SetSortGroup(SortGroup);
    FItems->AddFixedItem(std::move(Folder));
  }
  FItemsDriver.EnableEvents();
}

// Returns at once when nothing is open, so the destructor can call it after an explicit Close.
// Listeners are told first, while the storage and its rows are still there.
void TMemoryBookmarkCollection::Close() {
  if (!IsOpen()) return;
  SendEvent(this, ice_BeforeCloseCollection, 0, "", 0, 0);
  FItemsDriver.DisableEvents();
  FItems->ClearFixedItems();
  SetStorage(nullptr);
  FItems.reset();
  // Taken before the table closes because the deletion afterwards needs it.
  const std::string Name = FTable.TableName();
  FTable.Close();
  // A table that cannot be deleted is only logged. It does not get in the way of the next Open,
  // which uses a new name.
  try {
    FDB.DeleteTable(Name);
  } catch (const std::exception& E) {
    DebugLogFmt("TMemoryBookmarkCollection.Close: %s", E.what());
  }
}

}  // namespace twk
