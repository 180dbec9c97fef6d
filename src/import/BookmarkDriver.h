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
