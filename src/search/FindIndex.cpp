#include "search/FindIndex.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/Guids.h"
#include "platform/Paths.h"
#include "platform/PosixFile.h"
#include "platform/StrUtils.h"
#include "search/Search.h"
#include "search/TextCase.h"

namespace twk {

namespace {

constexpr int kFormat = 1;
// How long a statement waits for another program that is writing the index.
constexpr int kBusyMilliseconds = 2000;
// Texts are read from the collection in chunks of at most this many (or this many bytes) and
// each chunk is written in one transaction, outside of which nothing of the index is locked.
constexpr size_t kChunkTexts = 256;
constexpr size_t kChunkBytes = 16 << 20;

constexpr const char* kSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE docs(id INTEGER PRIMARY KEY, guid TEXT NOT NULL UNIQUE, snapshot_id INTEGER NOT NULL,"
    " name_hash INTEGER NOT NULL);"
    "CREATE VIRTUAL TABLE texts USING fts5(text, tokenize = 'trigram case_sensitive 1');";

// An error of SQLite with its result code, so that a file that is no database (or a damaged
// one) can be told from one that is only busy.
class ESqliteError : public EFindIndexError {
public:
  ESqliteError(const std::string& Message, int Code) : EFindIndexError(Message), FCode(Code) {}
  bool DamagedFile() const { return FCode == SQLITE_NOTADB || FCode == SQLITE_CORRUPT; }

private:
  int FCode;
};

[[noreturn]] void Fail(sqlite3* Db, const std::string& What) {
  const int Code = Db ? sqlite3_errcode(Db) : SQLITE_CANTOPEN;
  throw ESqliteError("Find index: " + What + ": " + (Db ? sqlite3_errmsg(Db) : "out of memory"), Code);
}

class TStatement {
public:
  TStatement(sqlite3* Db, const std::string& Sql) : FDb(Db) {
    if (sqlite3_prepare_v2(Db, Sql.c_str(), static_cast<int>(Sql.size()), &FStatement, nullptr) != SQLITE_OK)
      Fail(Db, "cannot prepare " + Sql);
  }
  ~TStatement() { sqlite3_finalize(FStatement); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int Index, std::string_view Text) {
    if (sqlite3_bind_text(FStatement, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      Fail(FDb, "cannot bind a value");
    return *this;
  }
  TStatement& Bind(int Index, int64_t Value) {
    if (sqlite3_bind_int64(FStatement, Index, Value) != SQLITE_OK) Fail(FDb, "cannot bind a value");
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int Result = sqlite3_step(FStatement);
    if (Result == SQLITE_ROW) return true;
    if (Result == SQLITE_DONE) return false;
    Fail(FDb, "statement failed");
  }
  void Run() {
    Step();
    Reset();
  }
  void Reset() {
    sqlite3_reset(FStatement);
    sqlite3_clear_bindings(FStatement);
  }
  int64_t Integer(int Column) const { return sqlite3_column_int64(FStatement, Column); }
  std::string Text(int Column) const {
    const auto* Bytes = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, Column));
    return Bytes ? std::string(Bytes, static_cast<size_t>(sqlite3_column_bytes(FStatement, Column))) : std::string();
  }

private:
  sqlite3* FDb;
  sqlite3_stmt* FStatement = nullptr;
};

// A write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting for another program
// that holds it), so that reads inside never have to be upgraded; leaving without Commit rolls
// back.
class TWriteTransaction {
public:
  explicit TWriteTransaction(sqlite3* Db) : FDb(Db) {
    if (sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(Db, "cannot begin");
  }
  ~TWriteTransaction() {
    if (!FDone) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  TWriteTransaction(const TWriteTransaction&) = delete;
  TWriteTransaction& operator=(const TWriteTransaction&) = delete;
  void Commit() {
    if (sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(FDb, "cannot commit");
    FDone = true;
  }

private:
  sqlite3* FDb;
  bool FDone = false;
};

std::string Sha1Hex(std::string_view Bytes) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Length, EVP_sha1(), nullptr) != 1)
    throw EFindIndexError("Find index: SHA-1 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string Hex;
  for (unsigned int I = 0; I < Length; ++I) {
    Hex += kHex[Digest[I] >> 4];
    Hex += kHex[Digest[I] & 15];
  }
  return Hex;
}

// The text as the index keeps it (see the header).
std::string IndexedText(std::string_view Stored) {
  std::string Text = UpperCaseUtf8(Stored);
  if (!IsValidUtf8(Text)) Text = RepairUtf8(Text);
  for (char& C : Text)
    if (static_cast<unsigned char>(C) < 32) C = ' ';
  return Text;
}

size_t CodePointCount(std::string_view Utf8) {
  size_t Count = 0;
  for (const char C : Utf8) Count += (static_cast<unsigned char>(C) & 0xC0) != 0x80;
  return Count;
}

// A word as an FTS5 phrase: in double quotes, inner ones doubled; the trigram tokenizer makes
// a phrase match where the word occurs as a piece of the text.
std::string Phrase(const std::string& Key) {
  std::string Quoted = "\"";
  Quoted += ReplaceAll(Key, "\"", "\"\"");
  Quoted += '"';
  return Quoted;
}

struct TIndexed {
  int64_t DocId;
  int32_t SnapshotId;
  int32_t NameHash;
};

struct TLatest {
  int32_t SnapshotId;
  int32_t NameHash;
};

// The latest loaded snapshot of each bookmark GUID, as GetLatestSnapshot chooses it: the highest
// ID among the undeleted snapshots of that GUID in the loaded state. GUIDs that are not in the
// 38-character form are left out (GetLatestSnapshot finds nothing for them).
std::unordered_map<std::string, TLatest> LatestSnapshots(TSnapshotManager& Snapshots) {
  Snapshots.CheckStorage();
  TDataDriver& Driver = *Snapshots.Storage()->DataDriver();
  auto Filter = MakeItem<TContentFilter>();
  Filter->SetFilterItemKind(ik_Snapshot);
  Filter->SetShowDeletedMode(sdm_HideDeletedItems);
  Filter->SetStates(SnapshotStateBit(ss_Loaded));
  std::unordered_map<std::string, TLatest> Latest;
  TDriverReadHold Hold(Driver);
  for (const TItemIdRec& Row : Driver.GetItemIdList(Filter.get())) {
    if (!Driver.LocateId(Row.ID)) continue;
    std::string GUID = Driver.GetString("GUID");
    if (!IsGuidString(GUID)) continue;
    const TLatest This{Row.ID, Driver.GetInteger("NameHash")};
    auto [Entry, Added] = Latest.try_emplace(std::move(GUID), This);
    if (!Added && Entry->second.SnapshotId < This.SnapshotId) Entry->second = This;
  }
  return Latest;
}

// The collection file's path as the index knows it: absolute, links resolved where they exist.
std::string CanonicalPath(const std::string& Path) {
  std::error_code Error;
  const std::filesystem::path Absolute = std::filesystem::absolute(Path, Error);
  if (Error) return Path;
  const std::filesystem::path Canonical = std::filesystem::weakly_canonical(Absolute, Error);
  return (Error ? Absolute : Canonical).string();
}

}  // namespace

std::string TFindIndex::IndexFileFor(const std::string& CollectionPath) {
  return UserCacheDir() + "/find-" + Sha1Hex(CanonicalPath(CollectionPath)) + ".sqlite";
}

TFindIndex::TFindIndex(const std::string& IndexFile, const std::string& CollectionPath, double CollectionCreated)
    : FFile(IndexFile), FCollectionPath(CanonicalPath(CollectionPath)), FCollectionCreated(CollectionCreated) {
  try {
    try {
      Open(false);
    } catch (const ESqliteError& E) {
      // Not a database, or a damaged one: it is only a cache, so it starts again. A file that is
      // merely busy is left alone (another program may be writing it).
      if (!E.DamagedFile()) throw;
      DebugLogFmt("%s; starting the index again", E.what());
      Close();
      Open(true);
    }
  } catch (...) {
    Close();  // no destructor runs for an object that was never made
    throw;
  }
}

TFindIndex::~TFindIndex() { Close(); }

void TFindIndex::Close() {
  if (FDb) sqlite3_close_v2(FDb);
  FDb = nullptr;
}

void TFindIndex::Execute(const char* Sql) {
  if (sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(FDb, std::string("cannot run ") + Sql);
}

void TFindIndex::Open(bool Fresh) {
  const std::filesystem::path Path(FFile);
  try {
    ForceDirectories(Path.parent_path().string(), 0700);
  } catch (const ETwkException& E) {
    throw EFindIndexError(std::string("Find index: ") + E.what());
  }
  if (Fresh) Discard();
  // The index holds page texts: the file is the user's alone from the start.
  try {
    TPosixFile::CreateWithPermissions(FFile, false, 0600);
  } catch (const EFileError& E) {
    if (E.ErrorNumber() != EEXIST) throw EFindIndexError(std::string("Find index: ") + E.what());
  }
  if (sqlite3_open_v2(FFile.c_str(), &FDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    Fail(FDb, "cannot open " + FFile);
  sqlite3_busy_timeout(FDb, kBusyMilliseconds);
  sqlite3_extended_result_codes(FDb, 0);
  Execute("PRAGMA journal_mode = WAL");
  // A cache: losing the last changes in a power cut is fine, a damaged file is not (WAL keeps it whole).
  Execute("PRAGMA synchronous = NORMAL");

  const auto Matches = [&] {
    TStatement Tables(FDb, "SELECT count(*) FROM sqlite_master WHERE name IN ('meta', 'docs', 'texts')");
    if (!Tables.Step() || Tables.Integer(0) != 3) return false;
    TStatement Meta(FDb,
                    "SELECT (SELECT value FROM meta WHERE key = 'format'), (SELECT value FROM meta WHERE key = "
                    "'created'), (SELECT value FROM meta WHERE key = 'collection')");
    if (!Meta.Step()) return false;
    return Meta.Integer(0) == kFormat && Meta.Text(1) == FloatToStr(FCollectionCreated) &&
           Meta.Text(2) == FCollectionPath;
  };
  if (Matches()) return;
  TWriteTransaction Transaction(FDb);
  if (Matches()) return;
  DebugLogFmt("Find index %s: made anew for %s", FFile.c_str(), FCollectionPath.c_str());
  Execute("DROP TABLE IF EXISTS texts; DROP TABLE IF EXISTS docs; DROP TABLE IF EXISTS meta");
  Execute(kSchema);
  TStatement Meta(FDb, "INSERT INTO meta(key, value) VALUES (?, ?)");
  Meta.Bind(1, "format").Bind(2, int64_t{kFormat}).Run();
  Meta.Bind(1, "created").Bind(2, FloatToStr(FCollectionCreated)).Run();
  Meta.Bind(1, "collection").Bind(2, FCollectionPath).Run();
  Transaction.Commit();
}

void TFindIndex::Discard() {
  Close();
  std::error_code Ignored;
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(FFile + Suffix, Ignored);
}

template <class TWork>
auto TFindIndex::Guarded(TWork Work) -> decltype(Work()) {
  if (!FDb) throw EFindIndexError("Find index: " + FFile + " was discarded");
  try {
    return Work();
  } catch (const ESqliteError& E) {
    // Damage found while reading or writing: the next search starts the index again.
    if (E.DamagedFile()) {
      DebugLogFmt("%s; the index is deleted", E.what());
      Discard();
    }
    throw;
  }
}

bool TFindIndex::Update(TSnapshotManager& Snapshots, const std::function<void(int Done, int Count)>& Progress,
                        const std::function<bool()>& Stopped) {
  return Guarded([&] { return UpdateFrom(Snapshots, Progress, Stopped); });
}

std::unordered_set<std::string> TFindIndex::Find(const TSearch& Search) {
  return Guarded([&] { return FindIn(Search); });
}

bool TFindIndex::UpdateFrom(TSnapshotManager& Snapshots, const std::function<void(int Done, int Count)>& Progress,
                            const std::function<bool()>& Stopped) {
  const std::unordered_map<std::string, TLatest> Latest = LatestSnapshots(Snapshots);

  std::unordered_map<std::string, TIndexed> Indexed;
  {
    TStatement Docs(FDb, "SELECT id, guid, snapshot_id, name_hash FROM docs");
    while (Docs.Step())
      Indexed.emplace(Docs.Text(1), TIndexed{Docs.Integer(0), static_cast<int32_t>(Docs.Integer(2)),
                                             static_cast<int32_t>(Docs.Integer(3))});
  }
  std::vector<int64_t> Stale;
  for (const auto& [GUID, Doc] : Indexed) {
    const auto Now = Latest.find(GUID);
    if (Now == Latest.end() || Now->second.SnapshotId != Doc.SnapshotId || Now->second.NameHash != Doc.NameHash)
      Stale.push_back(Doc.DocId);
  }
  struct TWanted {
    const std::string* GUID;
    TLatest Snapshot;
  };
  std::vector<TWanted> Wanted;
  for (const auto& [GUID, Snapshot] : Latest) {
    const auto Doc = Indexed.find(GUID);
    if (Doc == Indexed.end() || Doc->second.SnapshotId != Snapshot.SnapshotId ||
        Doc->second.NameHash != Snapshot.NameHash)
      Wanted.push_back({&GUID, Snapshot});
  }
  // Oldest snapshots first: the order does not change the result, it keeps the work repeatable.
  std::sort(Wanted.begin(), Wanted.end(),
            [](const TWanted& A, const TWanted& B) { return A.Snapshot.SnapshotId < B.Snapshot.SnapshotId; });

  if (!Stale.empty()) {
    TWriteTransaction Transaction(FDb);
    TStatement DropText(FDb, "DELETE FROM texts WHERE rowid = ?");
    TStatement DropDoc(FDb, "DELETE FROM docs WHERE id = ?");
    for (const int64_t Id : Stale) {
      DropText.Bind(1, Id).Run();
      DropDoc.Bind(1, Id).Run();
    }
    Transaction.Commit();
  }

  struct TPending {
    const TWanted* Wanted;
    std::string Text;
  };
  std::vector<TPending> Chunk;
  const auto WriteChunk = [&] {
    if (Chunk.empty()) return;
    TWriteTransaction Transaction(FDb);
    // Another program may have taken in the same texts meanwhile: its rows give way.
    TStatement OldText(FDb, "DELETE FROM texts WHERE rowid = (SELECT id FROM docs WHERE guid = ?)");
    TStatement OldDoc(FDb, "DELETE FROM docs WHERE guid = ?");
    TStatement AddDoc(FDb, "INSERT INTO docs(guid, snapshot_id, name_hash) VALUES (?, ?, ?)");
    TStatement AddText(FDb, "INSERT INTO texts(rowid, text) VALUES (?, ?)");
    for (const TPending& P : Chunk) {
      const std::string& GUID = *P.Wanted->GUID;
      OldText.Bind(1, GUID).Run();
      OldDoc.Bind(1, GUID).Run();
      AddDoc.Bind(1, GUID)
          .Bind(2, int64_t{P.Wanted->Snapshot.SnapshotId})
          .Bind(3, int64_t{P.Wanted->Snapshot.NameHash});
      AddDoc.Run();
      AddText.Bind(1, sqlite3_last_insert_rowid(FDb)).Bind(2, P.Text).Run();
    }
    Transaction.Commit();
    Chunk.clear();
  };

  const int Count = static_cast<int>(Wanted.size());
  size_t ChunkBytes = 0;
  for (int I = 0; I < Count; ++I) {
    if (Progress) Progress(I, Count);
    if (Stopped && Stopped()) {
      WriteChunk();
      return false;
    }
    const TWanted& W = Wanted[static_cast<size_t>(I)];
    std::string Text;
    try {
      Text = IndexedText(Snapshots.GetSnapshotText(W.Snapshot.SnapshotId));
    } catch (const std::exception& E) {
      DebugLogFmt("Find index: the text of snapshot %d is left out: %s", W.Snapshot.SnapshotId, E.what());
      continue;
    }
    ChunkBytes += Text.size();
    Chunk.push_back({&W, std::move(Text)});
    if (Chunk.size() >= kChunkTexts || ChunkBytes >= kChunkBytes) {
      WriteChunk();
      ChunkBytes = 0;
    }
  }
  WriteChunk();
  return true;
}

bool TFindIndex::CanAnswer(const TSearch& Search) {
  if (!Search.IgnoreCase()) return false;
  for (const std::string& Key : Search.Keys())
    if (!IsValidUtf8(Key) || Key.find("\xEF\xBF\xBD") != std::string::npos) return false;
  return true;
}

std::unordered_set<std::string> TFindIndex::FindIn(const TSearch& Search) {
  std::vector<const std::string*> Long, Short;
  for (const std::string& Key : Search.Keys()) (CodePointCount(Key) >= 3 ? Long : Short).push_back(&Key);
  std::unordered_set<std::string> Found;
  // Long words through the trigram index; short ones by looking through the stored texts (all of
  // them, or only those the long words left).
  const auto Collect = [&](const std::vector<const std::string*>& Matched,
                           const std::vector<const std::string*>& Scanned, const char* Join) {
    std::string Sql = "SELECT docs.guid FROM texts JOIN docs ON docs.id = texts.rowid WHERE ";
    const std::string Separator = std::string(" ") + Join + " ";
    std::string Query, Conditions;
    for (const std::string* Key : Matched) {
      if (!Query.empty()) Query += Separator;
      Query += Phrase(*Key);
    }
    if (!Query.empty()) Conditions = "texts MATCH ?";
    for (size_t I = 0; I < Scanned.size(); ++I) {
      if (!Conditions.empty()) Conditions += Separator;
      Conditions += "instr(texts.text, ?) > 0";
    }
    TStatement Select(FDb, Sql + Conditions);
    int Index = 1;
    if (!Query.empty()) Select.Bind(Index++, Query);
    for (const std::string* Key : Scanned) Select.Bind(Index++, *Key);
    while (Select.Step()) Found.insert(Select.Text(0));
  };
  if (Long.empty() && Short.empty()) return Found;
  if (!Search.MatchAny()) {
    Collect(Long, Short, "AND");
  } else {
    // MATCH cannot stand in an OR with other conditions: the two kinds of words are asked apart.
    if (!Long.empty()) Collect(Long, {}, "OR");
    if (!Short.empty()) Collect({}, Short, "OR");
  }
  return Found;
}

int TFindIndex::DocumentCount() {
  return Guarded([&] {
    TStatement Count(FDb, "SELECT count(*) FROM docs");
    return Count.Step() ? static_cast<int>(Count.Integer(0)) : 0;
  });
}

}  // namespace twk
