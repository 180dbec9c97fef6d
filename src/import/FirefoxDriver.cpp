/*
 * Copies the bookmark tree of a places.sqlite into the collection in two stages. TPlaces first
 * loads the rows of moz_bookmarks into memory, as lists keyed by their parent's id, and notes the
 * ids of the known roots. ImportBookmarks then walks down from those roots and hands folders and
 * bookmarks to a TTreeImport, so the database is already closed while the collection is filled.
 * The ignore list has to be prepared before the walk, which consults it on the way down.
 */
#include "import/FirefoxDriver.h"

#include <sqlite3.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "import/NetscapeDriver.h"
#include "import/StoreFiles.h"
#include "import/SyncEngine.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

struct TRow {
  int64_t Id = 0;
  int Type = 0;
  std::string Title;
  std::string Url;
  double Added = 0;
};

// The roots Firefox keeps under its invisible root, by GUID, with the names its window shows.
const struct {
  const char* Guid;
  const char* Name;
} kRoots[] = {{"menu________", "Bookmarks Menu"},
              {"toolbar_____", "Bookmarks Toolbar"},
              {"unfiled_____", "Other Bookmarks"},
              {"mobile______", "Mobile Bookmarks"}};

// file: URI of a path, with the characters that URIs reserve escaped.
std::string FileUri(const std::string& Path) {
  // A "?" or "#" in the path would otherwise end the path part of the URI. "/home/My Files"
  // becomes "file:/home/My%20Files?immutable=1".
  std::string Uri = "file:";
  for (const char Ch : Path) {
    const auto U = static_cast<unsigned char>(Ch);
    if (std::isalnum(U) || std::strchr("/-._~", Ch))
      Uri += Ch;
    else
      Uri += Format("%%%02X", U);
  }
  return Uri + "?immutable=1";
}

class TPlaces {
public:
  explicit TPlaces(const std::string& File) : FFile(File) {
    sqlite3* Db = nullptr;
    const int Rc = sqlite3_open_v2(FileUri(File).c_str(), &Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite usually hands out a handle even when opening fails; storing it before the check gets
    // it closed and lets Fail add its error text.
    FDb.reset(Db);
    if (Rc != SQLITE_OK) Fail("cannot open it");
  }

  [[noreturn]] void Fail(const std::string& What) const {
    throw EProgramError(FFile + ": " + What + (FDb ? std::string(": ") + sqlite3_errmsg(FDb.get()) : std::string()));
  }

  // Every bookmark row with its parent, in the order of the parent's list.
  void Read(std::map<int64_t, std::vector<TRow>>& Children, std::map<std::string, int64_t>& RootIds) {
    // The LEFT JOIN keeps folders, which have no address row. The columns are fetched by number,
    // so their order here must match the indexes 0 to 6 below.
    static const char* const kSql =
        "SELECT b.id, b.type, b.parent, IFNULL(b.title, ''), IFNULL(p.url, ''), IFNULL(b.dateAdded, 0), "
        "IFNULL(b.guid, '') FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk ORDER BY b.parent, b.position";
    sqlite3_stmt* Raw = nullptr;
    if (sqlite3_prepare_v2(FDb.get(), kSql, -1, &Raw, nullptr) != SQLITE_OK)
      Fail("not a Firefox bookmark database");
    // Local to Read, so the statement is finalized before the handle is closed; sqlite3_close
    // refuses while a statement is still open.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> Stmt(Raw, sqlite3_finalize);
    int Rc;
    const auto Text = [&](int Col) {
      const auto* P = reinterpret_cast<const char*>(sqlite3_column_text(Raw, Col));
      return P ? std::string(P) : std::string();
    };
    int Count = 0;
    while ((Rc = sqlite3_step(Raw)) == SQLITE_ROW) {
      // Leaving here keeps Rc at SQLITE_ROW, which the check after the loop accepts: an oversized
      // table is cut short, not refused.
      if (++Count > kMaxImportEntries) break;
      TRow Row;
      Row.Id = sqlite3_column_int64(Raw, 0);
      Row.Type = sqlite3_column_int(Raw, 1);
      const int64_t Parent = sqlite3_column_int64(Raw, 2);
      Row.Title = Text(3);
      Row.Url = Text(4);
      const int64_t Micros = sqlite3_column_int64(Raw, 5);
      // 1500000000000000 microseconds give 1500000000 seconds; the fraction of a second is
      // dropped. A missing date gives 0.
      Row.Added = Micros > 0 ? UnixToLocalDateTime(Micros / 1000000) : 0;
      const std::string Guid = Text(6);
      for (const auto& R : kRoots)
        if (Guid == R.Guid) RootIds[Guid] = Row.Id;
      Children[Parent].push_back(std::move(Row));
    }
    if (Rc != SQLITE_ROW && Rc != SQLITE_DONE) Fail("cannot read it");
  }

private:
  std::string FFile;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> FDb{nullptr, sqlite3_close};
};

}  // namespace

bool TFirefoxBookmarkDriver::ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) {
  TSyncEngine& E = Engine();
  std::string File = Settings.SourcePath();
  if (IsDirectoryPath(File)) File += "/places.sqlite";
  DebugLog("FIREFOX IMPORT: " + File);
  TImportSummaryLog Summary(E, "Firefox");
  // Taken before the read, so that a bookmark added while the import runs is newer than the stamp
  // stored at the end.
  const double Start = Now();
  if (!IsRegularFile(File)) throw EProgramError("Cannot find file: \"" + File + "\"");
  std::map<int64_t, std::vector<TRow>> Children;
  std::map<std::string, int64_t> RootIds;
  TPlaces(File).Read(Children, RootIds);
  PrepareIgnoreList(Settings);
  TTreeImport Tree(E, Collection, File, bs_Firefox, Settings.UseTimeStamp() ? Settings.Timestamp() : 0);
  std::unordered_set<int64_t> Seen;  // a parent cycle in a damaged database ends the walk
  // Reads the rows below Parent into the folder FolderId ("A\B\" is its path). The tree is walked
  // with a stack of its own, not by recursion: a database can nest folders far deeper than the
  // stack could follow.
  const auto ReadFolder = [&](int64_t Parent, int32_t FolderId, const std::string& Path) -> bool {
    struct TFrame {
      // Points into Children, which must not change during the walk.
      const std::vector<TRow>* Rows;
      size_t Next;
      int32_t FolderId;
      size_t PathLength;  // of CurrentPath while this folder is read
      int Depth;
    };
    std::string CurrentPath = Path;
    std::vector<TFrame> Stack;
    // Gives no frame to a folder without rows or to one entered before. It stores the present
    // length of CurrentPath, so the path must already be that of the folder being entered.
    const auto Enter = [&](int64_t Id, int32_t Folder, int Depth) {
      const auto It = Children.find(Id);
      if (It != Children.end() && Seen.insert(Id).second)
        Stack.push_back({&It->second, 0, Folder, CurrentPath.size(), Depth});
    };
    Enter(Parent, FolderId, 1);
    while (!Stack.empty()) {
      TFrame& Top = Stack.back();
      if (Top.Next >= Top.Rows->size()) {
        Stack.pop_back();
        continue;
      }
      CurrentPath.resize(Top.PathLength);  // back from a sub-folder read before this row
      const TRow& Row = (*Top.Rows)[Top.Next++];
      // Copied because Enter below may grow Stack, which would leave Top dangling; Row stays valid
      // since it lives in Children.
      const int32_t Folder = Top.FolderId;
      const int Depth = Top.Depth;
      if (E.Cancelled()) return false;
      const std::string Name = SafeItemName(Row.Title);
      if (Row.Type == 2) {
        const std::string Sub = Name.empty() ? "(no name)" : Name;
        if (IsIgnoredFolder(CurrentPath + Sub + "\\")) continue;
        const int32_t SubId = Tree.EnterFolder(Folder, Sub, Depth, CurrentPath);
        // The depth stops rising at kMaxImportDepth, yet the rows of deeper folders are still
        // read.
        Enter(Row.Id, SubId, std::min(Depth + 1, kMaxImportDepth));
      } else if (Row.Type == 1) {
        Tree.AddBookmark(Folder, CurrentPath, Name, Row.Url, Row.Added);
      }
    }
    return true;
  };
  for (const auto& Root : kRoots) {
    const auto Id = RootIds.find(Root.Guid);
    // A root that is absent or has no rows gets no folder in the collection.
    if (Id == RootIds.end() || Children.find(Id->second) == Children.end()) continue;
    if (IsIgnoredFolder(std::string(Root.Name) + "\\")) continue;
    const int32_t Folder = Collection.FindSubfolder(Root.Name, kRootId, true);
    if (!ReadFolder(Id->second, Folder, std::string(Root.Name) + "\\")) return false;
  }
  Collection.SetCurrentFolder(kRootId);
  Settings.SetTimestamp(Start);
  return !E.Cancelled();
}

}  // namespace twk
