// The find index: a full-text index of the bookmarks' snapshot texts, kept beside a collection
// file so that a search of those texts need not read every stored text from the file.
//
// The index is a cache, never the source of truth: it is brought up to date from the collection
// before every search that uses it, and a search that cannot open, check or write it reads the
// snapshot texts from the collection instead. Deleting it at any time is safe.
//
// File: UserCacheDir()/find-<SHA-1 of the collection file's absolute path, 40 hex digits>.sqlite
// ($XDG_CACHE_HOME/tarnwick, else ~/.cache/tarnwick), created with mode 0600 (it holds page
// texts), a SQLite database in WAL mode:
//   meta(key TEXT PRIMARY KEY, value)   "format": 1; "collection": the collection file's
//                                       absolute path, links resolved; "created": the creation
//                                       time in its header (a new file at that path, a new index)
//   docs(id INTEGER PRIMARY KEY, guid TEXT UNIQUE, snapshot_id INTEGER, name_hash INTEGER)
//                                       one row per bookmark GUID: the snapshot whose text is
//                                       held, and the CRC-32 of that snapshot's name, which holds
//                                       the month, day and minute it was made (so a snapshot ID given again to
//                                       another snapshot, as after the file was put back from an
//                                       older copy, shows as a change)
//   texts USING fts5(text, tokenize = 'trigram case_sensitive 1'), rowid = docs.id
//                                       the text held
//
// The text held is the snapshot's stored text (TSnapshotManager::GetSnapshotText) upper-cased as
// TSearch upper-cases it, with bytes that are not UTF-8 as U+FFFD and characters below 32 as
// blanks. A search word (UTF-8, upper-cased, no character below 33) occurs in that text exactly
// when it occurs in the upper-cased stored text, as long as it holds no U+FFFD itself: such
// searches are not answered here. Words of three or more characters are found through the
// trigram index, which finds them as pieces of the text; shorter words are looked for in the
// held texts themselves (those the longer words selected, or all of them).
//
// A bookmark's text is that of its latest loaded snapshot, found by its GUID as
// TSnapshotManager::GetLatestSnapshot finds it. Update re-indexes every GUID whose latest
// snapshot (ID or name hash) differs from the one indexed and drops GUIDs without one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "collection/ContentManagers.h"
#include "platform/Exceptions.h"

struct sqlite3;

namespace twk {

class TSearch;

// The index cannot be used (opened, read or written); the search goes on without it.
class EFindIndexError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

class TFindIndex {
public:
  // The index file of the collection file at CollectionPath (any form of the path: it is made
  // absolute, links resolved).
  static std::string IndexFileFor(const std::string& CollectionPath);

  // Opens the index file, creating it (and its folder) when missing. A file that is not an
  // index of this format, or one made for another collection file (CollectionCreated differs),
  // is replaced by an empty index. EFindIndexError when it cannot be opened or created.
  TFindIndex(const std::string& IndexFile, const std::string& CollectionPath, double CollectionCreated);
  ~TFindIndex();
  TFindIndex(const TFindIndex&) = delete;
  TFindIndex& operator=(const TFindIndex&) = delete;

  // Brings the index up to date with the snapshots of the collection. Progress gets (done, to
  // do) before each text taken in (not called when nothing is new); Stopped, asked then too, ends
  // the update early, keeping what was taken in so far, and makes it answer false. A snapshot
  // whose text cannot be read is left out (its bookmark is found by its own text only) and tried
  // again by the next update. EFindIndexError when the index cannot be read or written (a damaged
  // file is deleted then, for the next search to start anew); errors of the collection are raised
  // as they are.
  bool Update(TSnapshotManager& Snapshots, const std::function<void(int Done, int Count)>& Progress,
              const std::function<bool()>& Stopped);

  // Whether Find can answer the search: case ignored, and no word holding U+FFFD or bytes that
  // are not UTF-8.
  static bool CanAnswer(const TSearch& Search);
  // The GUIDs of the bookmarks whose indexed text matches the search (every word, or any word).
  std::unordered_set<std::string> Find(const TSearch& Search);

  // How many bookmark texts the index holds.
  int DocumentCount();

private:
  void Open(bool Fresh);
  void Close();
  // Closes and deletes the index file.
  void Discard();
  void Execute(const char* Sql);
  // Runs Work; when it finds the file damaged, the file is deleted before the error goes on.
  template <class TWork>
  auto Guarded(TWork Work) -> decltype(Work());
  bool UpdateFrom(TSnapshotManager& Snapshots, const std::function<void(int Done, int Count)>& Progress,
                  const std::function<bool()>& Stopped);
  std::unordered_set<std::string> FindIn(const TSearch& Search);

  std::string FFile;
  std::string FCollectionPath;
  double FCollectionCreated;
  sqlite3* FDb = nullptr;
};

}  // namespace twk
