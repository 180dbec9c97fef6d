// A bookmark driver reads one kind of external bookmark store into the import engine's scratch
// collection, rebuilding the store's folder tree there. Drivers only read: nothing is ever
// written back to a store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

class TBookmarkCollection;
class TSyncEngine;
class TSyncSettings;
enum TBookmarkSource : int32_t;

// Limits on what a store may make us build: folder trees nest at most this deep and a store holds
// at most this many entries; deeper folders and further entries are skipped with a reason.
constexpr int kMaxImportDepth = 64;
constexpr int kMaxImportEntries = 1000000;

class TBookmarkDriver {
public:
  explicit TBookmarkDriver(TSyncEngine& Engine) : FEngine(Engine) {}
  virtual ~TBookmarkDriver() = default;
  TBookmarkDriver(const TBookmarkDriver&) = delete;
  TBookmarkDriver& operator=(const TBookmarkDriver&) = delete;

  // Reads the store into Collection (the scratch collection, open and empty). True when the
  // import ran to its end without cancellation. A store that cannot be read at all throws with
  // a message naming the file (and line, where the format has lines); an entry that cannot be
  // read is reported to the engine and skipped.
  virtual bool ImportBookmarks(TBookmarkCollection& Collection, TSyncSettings& Settings) = 0;
  // No driver writes to its store.
  virtual bool ExportBookmarks() { return false; }

  // The ignore list from the settings' comma text: upper-cased, each item ending in a backslash.
  void PrepareIgnoreList(const TSyncSettings& Settings);
  // Path (relative to the store's root, levels separated by "\") starts with an ignored folder.
  bool IsIgnoredFolder(const std::string& Path) const;
  const std::vector<std::string>& IgnoreList() const { return FIgnoreList; }

protected:
  TSyncEngine& Engine() const { return FEngine; }

private:
  TSyncEngine& FEngine;
  std::vector<std::string> FIgnoreList;
};

// What the readers of tree-shaped stores (a Chromium bookmarks file, a Firefox places database)
// do with the entries they meet, whatever the store's form. Folders are made in the scratch
// collection down to the depth limit; a deeper one is skipped with a reason, its entries go into
// the deepest folder made and it does not lengthen the path. Bookmarks are taken when they are
// web addresses and, with a time stamp, newer than it.
class TTreeImport {
public:
  TTreeImport(TSyncEngine& Engine, TBookmarkCollection& Collection, const std::string& File, TBookmarkSource Source,
              double NewSince);
  // The folder into which the entries of Folder's sub-folder Sub go; Folder lies at depth Depth
  // and Path ("A\B\") is its path, which becomes that of the sub-folder's entries.
  int32_t EnterFolder(int32_t Folder, const std::string& Sub, int Depth, std::string& Path);
  // Appends the bookmark Name (blank: named after its address) of Url to Folder, whose path is Path.
  void AddBookmark(int32_t Folder, const std::string& Path, const std::string& Name, const std::string& Url,
                   double Added);

private:
  TSyncEngine& FEngine;
  TBookmarkCollection& FCollection;
  const std::string& FFile;
  TBookmarkSource FSource;
  double FNewSince;
};

// Logs a load's last line however the load ends: "CANCELLED BY USER", or "Found N new <Store>
// bookmarks in M folders" with the engine's counters.
class TImportSummaryLog {
public:
  TImportSummaryLog(TSyncEngine& Engine, const char* Store) : FEngine(Engine), FStore(Store) {}
  ~TImportSummaryLog();
  TImportSummaryLog(const TImportSummaryLog&) = delete;
  TImportSummaryLog& operator=(const TImportSummaryLog&) = delete;

private:
  TSyncEngine& FEngine;
  const char* FStore;
};

}  // namespace twk
