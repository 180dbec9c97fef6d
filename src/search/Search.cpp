#include "search/Search.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "collection/UdbBookmarkCollections.h"
#include "platform/DebugLog.h"
#include "platform/Exceptions.h"
#include "platform/Guids.h"
#include "search/FindIndex.h"
#include "search/TextCase.h"

namespace twk {

// ---------------------------------------------------------------------------------------------
// TKeySearcher

namespace {

// A guess of how often a byte occurs in upper-cased text and in stored documents: lower is
// rarer. Blanks and the marks of the document format are the most common, then letters by their
// frequency in English, then digits; bytes of multi-byte characters are the rarest.
int ByteCommonness(unsigned char C) {
  static constexpr std::string_view kLetters = "ZQXJKVBPYGWFMCULDRHSNIOATE";  // rarest first
  if (C >= 0x80) return 0;
  if (C >= 'a' && C <= 'z') C = static_cast<unsigned char>(C - ('a' - 'A'));
  if (const size_t At = kLetters.find(static_cast<char>(C)); At != std::string_view::npos)
    return 10 + static_cast<int>(At);
  if (C >= '0' && C <= '9') return 5;
  if (C == ' ' || C == '<' || C == '>' || C == '=' || C == '\'' || C == '/' || C == '.') return 40;
  return 8;
}

}  // namespace

TKeySearcher::TKeySearcher(std::string Key) : FKey(std::move(Key)) {
  for (size_t I = 1; I < FKey.size(); ++I)
    if (ByteCommonness(static_cast<unsigned char>(FKey[I])) < ByteCommonness(static_cast<unsigned char>(FKey[FRare])))
      FRare = I;
}

bool TKeySearcher::FoundIn(std::string_view Text) const {
  const size_t Length = FKey.size();
  if (Length == 0) return true;
  if (Text.size() < Length) return false;
  const char* Start = Text.data();
  // The rare byte of a match lies between these, inclusive.
  const char* Scan = Start + FRare;
  const char* Last = Start + (Text.size() - Length) + FRare;
  const char Rare = FKey[FRare];
  while (Scan <= Last) {
    const auto* Hit = static_cast<const char*>(std::memchr(Scan, Rare, static_cast<size_t>(Last - Scan) + 1));
    if (!Hit) return false;
    if (std::memcmp(Hit - FRare, FKey.data(), Length) == 0) return true;
    Scan = Hit + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// TSearch

void TSearch::SetWords(const std::string& Text) {
  FWords.clear();
  size_t I = 0;
  while (I < Text.size()) {
    while (I < Text.size() && static_cast<unsigned char>(Text[I]) <= 32) ++I;
    const size_t Start = I;
    while (I < Text.size() && static_cast<unsigned char>(Text[I]) > 32) ++I;
    if (I > Start) FWords.push_back(Text.substr(Start, I - Start));
  }
  PrepareKeys();
}

void TSearch::SetIgnoreCase(bool Value) {
  FIgnoreCase = Value;
  PrepareKeys();
}

void TSearch::PrepareKeys() {
  FKeys.clear();
  FSearchers.clear();
  for (const std::string& Word : FWords) {
    FKeys.push_back(FIgnoreCase ? UpperCaseUtf8(Word) : Word);
    FSearchers.emplace_back(FKeys.back());
  }
}

void TSearch::Append(std::string_view Text) const {
  if (FIgnoreCase)
    AppendUpperCase(Text, FBuffer);
  else
    FBuffer.append(Text);
}

void TSearch::Prepare(std::string_view Text) const {
  FBuffer.clear();
  Append(Text);
}

bool TSearch::WordInPrepared(size_t Index, std::string_view Text) const { return FSearchers[Index].FoundIn(Text); }

bool TSearch::MatchesPrepared(std::string_view Text) const {
  if (FKeys.empty()) return false;
  // Stops at the first word whose outcome decides: a missing one when all are needed, a found
  // one when any will do.
  for (size_t I = 0; I < FKeys.size(); ++I) {
    const bool Found = WordInPrepared(I, Text);
    if (Found == FMatchAny) return Found;
  }
  return !FMatchAny;
}

bool TSearch::Matches(const std::string& Text) const {
  if (FKeys.empty()) return false;
  if (!FIgnoreCase) return MatchesPrepared(Text);
  Prepare(Text);
  return MatchesPrepared(FBuffer);
}

bool TSearch::MatchesBookmark(const TBasicBookmark& Bookmark) const {
  if (FKeys.empty()) return false;
  FBuffer.clear();
  Append(Bookmark.Name());
  FBuffer += "\r\n";
  Append(Bookmark.Url());
  FBuffer += "\r\n";
  Append(Bookmark.Description());
  FBuffer += "\r\n";
  Append(Bookmark.Keywords());
  return MatchesPrepared(FBuffer);
}

bool TSearch::MatchesFolder(const TFolder& Folder) const {
  if (FKeys.empty()) return false;
  FBuffer.clear();
  Append(Folder.Name());
  FBuffer += "\r\n";
  Append(Folder.Description());
  FBuffer += "\r\n";
  Append(Folder.Keywords());
  return MatchesPrepared(FBuffer);
}

// ---------------------------------------------------------------------------------------------
// FindItems

namespace {

// Items are read in batches under one read hold of the table, so that the table's lock and
// header are checked once per batch instead of once per item; the callbacks run between reads,
// never while the hold is kept, since the desktop program runs its events (and the user's
// commands) there.
constexpr size_t kReadBatch = 64;

// The IDs of the stored items of the kinds searched, in ID order: folders (kind 100), bookmarks
// (kind 1000) or both (100 to 1000). The fixed special folders are not stored and never listed.
std::vector<int32_t> CandidateIds(TDataDriver& Driver, const TFindOptions& Options) {
  auto Filter = MakeItem<TBookmarkFilter>();
  Filter->SetFilterItemKind(Options.Folders ? ik_Folder : ik_Bookmark);
  if (Options.Folders && Options.Bookmarks) Filter->SetFilterHighItemKind(ik_Bookmark);
  Filter->SetSortIndexName("ID");
  TDriverReadHold Hold(Driver);
  std::vector<int32_t> Ids;
  for (const TItemIdRec& Rec : Driver.GetItemIdList(Filter.get())) Ids.push_back(Rec.ID);
  return Ids;
}

// What the batch read learned of one item.
struct TReadItem {
  int32_t Id = 0;
  bool Gone = false;        // erased since it was listed
  bool IsBookmark = false;  // stored with kind 1000
  bool TextMatch = false;   // its own text holds the words (Item is set)
  std::string GUID;         // of a bookmark, for its snapshots
  std::string Problem;      // why its document cannot be read (Item is then null)
  std::unique_ptr<TItem> Item;
};

// Whether the stored row may hold the words at all: they are looked for in the row's whole
// stored document (and its Name column), upper-cased. The item's own text is part of that
// document with the same bytes, except that the document writes & < > " ' as entities: a word
// with one of those characters is taken as present. So a row that fails here cannot match, and
// only the rows that pass are read as items.
class TRowScreen {
public:
  explicit TRowScreen(const TSearch& Search) : FSearch(Search) {
    for (const std::string& Key : Search.Keys()) FEscaped.push_back(Key.find_first_of("&<>\"'") != std::string::npos);
  }
  bool MayMatch(std::string_view Name, std::string_view Document) {
    FText.clear();
    AppendUpperCase(Name, FText);
    FText += '\n';
    AppendUpperCase(Document, FText);
    for (size_t I = 0; I < FEscaped.size(); ++I) {
      const bool Found = FEscaped[I] || FSearch.WordInPrepared(I, FText);
      if (Found == FSearch.MatchAny()) return Found;
    }
    return !FSearch.MatchAny();
  }

private:
  const TSearch& FSearch;
  std::vector<bool> FEscaped;
  std::string FText;
};

std::unique_ptr<TItem> ReadWholeItem(TItemCollection& Storage, int32_t Id, std::string& Problem, bool& Gone) {
  try {
    return Storage.ReadItemById(Id, true, Problem);
  } catch (const EClassNotFound& E) {
    Problem = std::string("its stored class is unknown: ") + E.what();
  } catch (const EItemCollectionException& E) {
    DebugLogFmt("Find: item %d is gone: %s", Id, E.what());
    Gone = true;
  }
  return nullptr;
}

// Whether the stored text of the latest snapshot of the bookmark with that GUID holds the
// words; errors are no match. A GUID that is not one (blank, from a damaged or foreign row) has
// no snapshots: a blank one would select those of every bookmark.
bool SnapshotTextMatches(TSnapshotManager& Snapshots, int32_t BookmarkId, const std::string& GUID,
                         const TSearch& Search) {
  if (!IsGuidString(GUID)) return false;
  try {
    std::unique_ptr<TSnapshot> Latest = Snapshots.GetLatestSnapshot(GUID);
    return Latest && Search.Matches(Snapshots.GetSnapshotText(Latest->ID()));
  } catch (const std::exception& E) {
    DebugLogFmt("Find: the snapshot text of bookmark %d cannot be read: %s", BookmarkId, E.what());
    return false;
  }
}

// The GUIDs of the bookmarks whose latest snapshot's text holds the words, from the find index
// of the collection file; nullopt when the index cannot answer (the texts are then read from the
// collection). Sets Stopped when the caller stopped the search while the index was brought up to
// date.
std::optional<std::unordered_set<std::string>> IndexedMatches(TBookmarkCollection& Collection,
                                                              TSnapshotManager& Snapshots, const TSearch& Search,
                                                              const TFindCallbacks& Callbacks, bool& Stopped) {
  auto* File = dynamic_cast<TUdbBookmarkCollection*>(&Collection);
  if (!File || !TFindIndex::CanAnswer(Search)) return std::nullopt;
  const TUdbDataBase& Db = File->DM().DB;
  // The texts of an encrypted file stay in it.
  if (Db.IsMemory() || Db.UseEncryption() || Db.Header().ProtectionLevel != plPlain) return std::nullopt;
  try {
    TFindIndex Index(TFindIndex::IndexFileFor(Db.FullPath()), Db.FullPath(), Db.Header().CreationTime);
    const auto Stop = [&] { return (Callbacks.Stopped && Callbacks.Stopped()) || !Collection.IsOpen(); };
    if (!Index.Update(Snapshots, Callbacks.Indexing, Stop)) {
      Stopped = true;
      return std::nullopt;
    }
    return Index.Find(Search);
  } catch (const std::exception& E) {
    // The texts are still in the collection: reading them there gives the same result, slower.
    DebugLog(std::string("Find: the find index is not used: ") + E.what());
    return std::nullopt;
  }
}

}  // namespace

int FindItems(TBookmarkCollection& Collection, const TFindOptions& Options, const TFindCallbacks& Callbacks) {
  if (!Collection.IsOpen() || !Collection.Storage())
    throw EBookmarkCollectionException("ERROR: Open Bookmark Collection first!");
  TSearch Search;
  Search.SetWords(Options.Words);
  Search.SetMatchAny(Options.MatchAny);
  if (Search.Words().empty() || (!Options.Bookmarks && !Options.Folders)) return 0;

  TSnapshotManager* Snapshots = Options.Bookmarks && Options.InSnapshots ? Collection.SnapMgr() : nullptr;
  if (Snapshots && !Snapshots->Storage()) Snapshots = nullptr;

  std::optional<std::unordered_set<std::string>> SnapshotMatches;
  if (Snapshots && Options.UseIndex) {
    bool Stopped = false;
    SnapshotMatches = IndexedMatches(Collection, *Snapshots, Search, Callbacks, Stopped);
    if (Stopped || !Collection.IsOpen() || !Collection.Storage()) return 0;
  }

  const std::vector<int32_t> Ids = CandidateIds(*Collection.Storage()->DataDriver(), Options);
  const size_t Count = Ids.size();
  TRowScreen Screen(Search);
  std::vector<TReadItem> Batch;
  int Found = 0;
  for (size_t First = 0; First < Count; First += kReadBatch) {
    if (!Collection.IsOpen() || !Collection.Storage()) break;  // closed while its events ran
    TItemCollection& Storage = *Collection.Storage();
    TDataDriver& Driver = *Storage.DataDriver();
    Batch.clear();
    {
      TDriverReadHold Hold(Driver);
      for (size_t I = First; I < std::min(Count, First + kReadBatch); ++I) {
        TReadItem& R = Batch.emplace_back();
        R.Id = Ids[I];
        if (!Driver.LocateId(R.Id)) {
          R.Gone = true;
          continue;
        }
        R.IsBookmark = Driver.GetInteger("ItemKind") == ik_Bookmark;
        if (R.IsBookmark && Snapshots) R.GUID = Driver.GetString("GUID");
        if (!Screen.MayMatch(Driver.GetString("Name"), Driver.GetBlobText("XmlObject"))) continue;
        R.Item = ReadWholeItem(Storage, R.Id, R.Problem, R.Gone);
        if (const auto* Bookmark = ItemAs<TBasicBookmark>(R.Item.get()))
          R.TextMatch = Options.Bookmarks && Search.MatchesBookmark(*Bookmark);
        else if (const auto* Folder = ItemAs<TFolder>(R.Item.get()))
          R.TextMatch = Options.Folders && Search.MatchesFolder(*Folder);
      }
    }
    for (size_t I = 0; I < Batch.size(); ++I) {
      if (Callbacks.Progress) Callbacks.Progress(static_cast<int>(First + I + 1), static_cast<int>(Count));
      if (Callbacks.Stopped && Callbacks.Stopped()) return Found;
      if (!Collection.IsOpen() || !Collection.Storage()) return Found;
      TReadItem& R = Batch[I];
      if (R.Gone) continue;
      if (!R.Problem.empty()) {
        Collection.Storage()->NoteSkipped(R.Id, R.Problem);
        continue;
      }
      bool Matched = R.TextMatch;
      if (!Matched && R.IsBookmark && Snapshots) {
        Matched = SnapshotMatches ? SnapshotMatches->count(R.GUID) > 0
                                  : SnapshotTextMatches(*Snapshots, R.Id, R.GUID, Search);
        if (Matched && !R.Item) {
          R.Item = ReadWholeItem(*Collection.Storage(), R.Id, R.Problem, R.Gone);
          if (R.Gone) continue;
          if (!R.Problem.empty()) {
            Collection.Storage()->NoteSkipped(R.Id, R.Problem);
            continue;
          }
        }
        // A bookmark is matched by its snapshot only when it is one (not some other item of
        // kind 1000).
        Matched = Matched && ItemAs<TBasicBookmark>(R.Item.get());
      }
      if (!Matched) continue;
      ++Found;
      if (Callbacks.Found) Callbacks.Found(std::move(R.Item));
    }
  }
  return Found;
}

}  // namespace twk
