// Finding bookmarks and folders by the words of their texts.
//
// TSearch decides whether a text holds the search words: each word is looked for as a piece of
// the text (so "port" is found in "Report"), either every word (the default) or any one of them,
// and without regard to letter case unless told otherwise (see TextCase.h for what equal case
// means). The text of a bookmark is its name, URL, description and keywords, of a folder its
// name, description and keywords, joined by CR LF; words never hold blanks or line breaks, so no
// word is found across two of these fields.
//
// FindItems runs a search over a whole open collection for the find window and for tarnwick-cli.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"

namespace twk {

// Finds one fixed key in texts: memchr for the key's rarest byte (by a fixed guess of how often
// bytes occur in upper-cased text and stored documents), then a comparison of the whole key
// where that byte is found. Texts here are short (a few KB), where this beats setting up a
// general substring search for every text.
class TKeySearcher {
public:
  explicit TKeySearcher(std::string Key);
  bool FoundIn(std::string_view Text) const;
  const std::string& Key() const { return FKey; }

private:
  std::string FKey;
  size_t FRare = 0;  // the position of the byte memchr looks for
};

// One TSearch object serves one thread at a time: matching reuses a buffer of the object, so
// that a search over many items does not allocate for each.
class TSearch {
public:
  // Trims the text and splits it into words at blanks and other characters below 33 (runs of
  // them count as one).
  void SetWords(const std::string& Text);
  const std::vector<std::string>& Words() const { return FWords; }
  void SetMatchAny(bool Value) { FMatchAny = Value; }
  bool MatchAny() const { return FMatchAny; }
  void SetIgnoreCase(bool Value);
  bool IgnoreCase() const { return FIgnoreCase; }

  // Whether the text holds every word (any word with MatchAny); false without words.
  bool Matches(const std::string& Text) const;
  // The same for a text that is already upper-cased as UpperCaseUtf8 does (with IgnoreCase off:
  // any text), such as the texts the find index keeps.
  bool MatchesPrepared(std::string_view Text) const;
  // Whether that one word is found in a prepared text.
  bool WordInPrepared(size_t Index, std::string_view Text) const;
  bool MatchesBookmark(const TBasicBookmark& Bookmark) const;
  bool MatchesFolder(const TFolder& Folder) const;

  // The words as they are looked for: upper-cased with IgnoreCase, else as given.
  const std::vector<std::string>& Keys() const { return FKeys; }

private:
  void PrepareKeys();
  void Prepare(std::string_view Text) const;  // into FBuffer
  void Append(std::string_view Text) const;

  std::vector<std::string> FWords;
  std::vector<std::string> FKeys;
  std::vector<TKeySearcher> FSearchers;
  bool FMatchAny = false;
  bool FIgnoreCase = true;
  mutable std::string FBuffer;
};

struct TFindOptions {
  std::string Words;
  bool Bookmarks = true;
  bool Folders = false;
  // A bookmark whose own text does not match is also matched by the stored text of its latest
  // snapshot.
  bool InSnapshots = false;
  bool MatchAny = false;
  // With InSnapshots: keep the snapshot texts in the full-text index beside the collection (see
  // FindIndex.h). Off, every snapshot text is read from the collection file for each search.
  bool UseIndex = true;
};

struct TFindCallbacks {
  // Before each item: (1, N), (2, N), ... (N, N); may be empty. The desktop program lets its
  // events run here. FindItems leaves a progress display as it is when it returns: the caller
  // sets it back.
  std::function<void(int Index, int Count)> Progress;
  // Each item found, fully read, in the order of the collection (by item ID).
  std::function<void(std::unique_ptr<TItem> Item)> Found;
  // Asked after each Progress and Indexing; true ends the search before that item. May be empty.
  std::function<bool()> Stopped;
  // With InSnapshots, before any item: while the find index takes in snapshot texts that are new
  // since the last search, (done, to do) before each text (not called when nothing is new). The
  // first search of a large collection's texts spends most of its time here. May be empty; the
  // desktop program lets its events run here as in Progress.
  std::function<void(int Done, int Count)> Indexing;
};

// Searches every folder and bookmark of the open collection, wherever it lies: in the folder
// tree or in the Trash (items in the Trash are still the user's until the Trash is emptied, and
// finding a lost bookmark there is one reason to search; the items found say they are deleted).
// Folders only with Options.Folders, bookmarks only with Options.Bookmarks; without words or with
// neither, nothing is searched. Answers the number of items found.
//
// Only the items whose stored bytes hold the words are read in full. One of them whose stored
// document cannot be read is left out and noted in the storage's SkippedItems, as listings do; an
// item erased meanwhile (by another program) is passed over. An error reading a snapshot or its
// text counts as no match for that bookmark; an error of the collection itself (a record or index
// the engine cannot read) is raised. The search also ends when the collection is closed during
// one of the callbacks.
//
// With InSnapshots and UseIndex, the snapshot texts of a collection file are looked up in the find
// index (FindIndex.h), which is first brought up to date; a collection in memory, an encrypted
// collection file (whose texts are not copied out of it), a word holding U+FFFD, or an index that
// cannot be opened or written: the texts are read from the collection instead. The result is the
// same either way.
int FindItems(TBookmarkCollection& Collection, const TFindOptions& Options, const TFindCallbacks& Callbacks);

}  // namespace twk
