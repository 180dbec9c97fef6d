// udb_vs_sqlite: the same workload on our database engine and on SQLite, in one run.
//
//   udb_vs_sqlite [--rows N] [--synced-rows M] [--dir FOLDER] [--ours-only] [--cache-stats]
//
// The table is shaped like the collection's Bookmarks table (17 columns, 13 single-column
// indexes) with about 1.2 KB of XML text per row. Steps: (1) append N rows, (2) locate N random
// IDs and read the XML, (3) locate N random ParentId;ItemKind;NameHash triples, (4) filtered
// scans "(ParentId = k) AND (ItemKind = 1000) AND (Deleted <> True)" over every parent, (5) update
// one integer column of every row, (6) delete half the rows; then (7) append N rows to a new file
// in one transaction, and (8) append M rows (default 200) each committed and synced.
//
// Like with like: steps 1-6 run one change per row, both sides crash-safe but not syncing each
// commit: SQLite in WAL mode with synchronous=NORMAL, ours with its journal and journal-only
// durability. Step 7 is one transaction on each side (ours with full durability). Step 8 syncs
// every commit: ours with full durability (the journal, then the file) beside SQLite with the same
// design, a rollback journal kept between commits (journal_mode=PERSIST, synchronous=FULL); the
// line after the table gives SQLite's WAL with synchronous=FULL (one sync per commit) too. Each side runs in a child process of its own, so
// that its peak memory is its own. SQLite is used by this program only.
#include <sqlite3.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "collection/CollectionSchema.h"
#include "udb/UdbDatabase.h"
#include "udb/udbCacheUnit.h"
#include "udb/udbDataSet.h"

using namespace twk;

namespace {

constexpr int kSteps = 9;  // eight steps and SQLite's synced appends in WAL mode
const char* const kStepNames[kSteps] = {"append rows",       "locate ID, read XML",       "locate triple",
                                        "filtered scans",    "update a column",           "delete half",
                                        "append in one transaction", "synced appends", "synced appends (WAL)"};
int SyncedRows = 200;

struct TRow {
  int32_t ParentId;
  int32_t ItemKind;
  int32_t NameHash;
  bool Deleted;
  std::string Name;
  std::string Guid;
  std::string Xml;
};

int Parents(int Rows) { return Rows / 50 + 1; }

std::vector<TRow> MakeRows(int Rows) {
  std::mt19937 Random(12345);
  std::vector<TRow> Out;
  Out.reserve(static_cast<size_t>(Rows));
  const std::string Filler(1100, 'x');
  for (int I = 0; I < Rows; ++I) {
    TRow R;
    R.ParentId = static_cast<int32_t>(Random() % static_cast<uint32_t>(Parents(Rows)));
    R.ItemKind = Random() % 4 == 0 ? 1001 : 1000;
    R.NameHash = static_cast<int32_t>(Random());
    R.Deleted = Random() % 10 == 0;
    R.Name = "Bookmark " + std::to_string(I);
    R.Guid = "{" + std::to_string(Random()) + "-" + std::to_string(I) + "}";
    R.Xml = "<?xml version=\"1.0\"?><TBookmark Name=\"" + R.Name + "\" Url=\"https://example.org/" +
            std::to_string(I) + "\">" + Filler + "</TBookmark>";
    Out.push_back(std::move(R));
  }
  return Out;
}

using TClock = std::chrono::steady_clock;
double Since(TClock::time_point Start) {
  return std::chrono::duration<double>(TClock::now() - Start).count();
}

// ---------------------------------------------------------------------------------------------
// Our engine

void CreateUdbFile(const std::string& Path) {
  std::remove(Path.c_str());
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.CreateDatabase();
  Db.Open();
  TUdbTable T(&Db);
  const TTableSchema& Schema = BookmarksTableSchema();
  T.SetTableName(Schema.Name);
  for (const TColumnDef& C : Schema.Columns) T.AddFieldDef(C.Name, C.Type, C.Size);
  for (const TIndexSpec& I : Schema.Indexes) T.AddIndexDef(I.Name, I.Fields, I.Descending);
  T.CreateTable();
}

void UdbAppend(TUdbTable& T, const std::vector<TRow>& Rows, size_t Count) {
  for (size_t I = 0; I < Count; ++I) {
    const TRow& R = Rows[I];
    T.Append();
    T.SetInteger("ParentId", R.ParentId);
    T.SetString("Name", R.Name);
    T.SetString("ItemClass", "TBookmark");
    T.SetInteger("ItemKind", R.ItemKind);
    T.WriteBlob("XmlObject", R.Xml);
    T.SetInteger("NameHash", R.NameHash);
    T.SetBoolean("Deleted", R.Deleted);
    T.SetBoolean("Marked", false);
    T.SetInteger("UrlHash", R.NameHash ^ 0x5555);
    T.SetInteger("State", 0);
    T.SetInteger("Priority", 0);
    T.SetInteger("ChangeStatus", 0);
    T.SetDateTime("NextCheckTime", 999999.99);
    T.SetString("GUID", R.Guid);
    T.SetBoolean("AutoCheck", true);
    T.Post();
  }
}

// Appends to a new file, in one transaction or each row committed on its own.
double UdbAppendToNewFile(const std::string& Path, const std::vector<TRow>& Rows, size_t Count, bool OneTransaction) {
  CreateUdbFile(Path);
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.SetDurability(dbFull);
  Db.Open();
  TUdbTable T(&Db);
  T.SetTableName("Bookmarks");
  T.Open();
  const auto Start = TClock::now();
  if (OneTransaction) Db.StartTransaction();
  UdbAppend(T, Rows, Count);
  if (OneTransaction) Db.Commit();
  return Since(Start);
}

// --cache-stats: our page cache's reads from the file per row of each step, printed by the child.
bool CacheStats = false;

void RunUdb(const std::string& Path, const std::vector<TRow>& Rows, double* Times) {
  const int N = static_cast<int>(Rows.size());
  CreateUdbFile(Path);
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.SetDurability(dbJournalOnly);
  Db.Open();
  TUdbTable T(&Db);
  T.SetTableName("Bookmarks");
  T.Open();
  std::mt19937 Random(777);
  uint64_t MissesBefore = 0;
  auto ReportMisses = [&](const char* Step) {
    const uint64_t Misses = Db.Disk().UdbFile().Cache().Misses();
    if (CacheStats)
      std::fprintf(stderr, "cache: %-24s %.2f page reads per row\n", Step,
                   static_cast<double>(Misses - MissesBefore) / N);
    MissesBefore = Misses;
  };

  auto Start = TClock::now();
  UdbAppend(T, Rows, Rows.size());
  Times[0] = Since(Start);
  ReportMisses("append rows");

  size_t Bytes = 0;
  Start = TClock::now();
  for (int I = 0; I < N; ++I) {
    const int32_t Id = static_cast<int32_t>(Random() % static_cast<uint32_t>(N)) + 1;
    // As the collection reads an item: the row and its document under one read lock.
    TTableReadHold Hold(T);
    if (!T.Locate("ID", {Id})) throw std::runtime_error("ID not found");
    Bytes += T.ReadBlob("XmlObject").size();
  }
  Times[1] = Since(Start);
  ReportMisses("locate ID, read XML");

  Start = TClock::now();
  for (int I = 0; I < N; ++I) {
    const TRow& R = Rows[Random() % Rows.size()];
    if (!T.Locate("ParentId;ItemKind;NameHash", {R.ParentId, R.ItemKind, R.NameHash}))
      throw std::runtime_error("triple not found");
  }
  Times[2] = Since(Start);
  ReportMisses("locate triple");

  Start = TClock::now();
  T.SetFilterOptions(foNoPartialCompare);
  size_t Seen = 0;
  for (int K = 0; K < Parents(N); ++K) {
    T.SetFilter("(ParentId = '" + std::to_string(K) + "') AND (ItemKind = '1000') AND (Deleted <> True)");
    T.SetFiltered(true);
    for (T.First(); !T.Eof(); T.Next()) Seen += static_cast<size_t>(T.GetInteger("ID") > 0);
  }
  T.SetFiltered(false);
  Times[3] = Since(Start);
  ReportMisses("filtered scans");

  Start = TClock::now();
  for (T.First(); !T.Eof(); T.Next()) {
    T.Edit();
    T.SetInteger("State", T.GetInteger("ID") % 7);
    T.Post();
  }
  Times[4] = Since(Start);
  ReportMisses("update a column");

  Start = TClock::now();
  for (int32_t Id = 2; Id <= N; Id += 2) {
    if (!T.Locate("ID", {Id})) throw std::runtime_error("ID to delete not found");
    T.Delete();
  }
  Times[5] = Since(Start);
  ReportMisses("delete half");
  T.Close();
  Db.Close();
  Times[6] = UdbAppendToNewFile(Path, Rows, Rows.size(), true);
  Times[7] = UdbAppendToNewFile(Path, Rows, std::min(Rows.size(), static_cast<size_t>(SyncedRows)), false);
  if (Bytes == 0 || Seen == 0) throw std::runtime_error("nothing read");
}

// ---------------------------------------------------------------------------------------------
// SQLite

void Exec(sqlite3* Db, const std::string& Sql) {
  char* Error = nullptr;
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
    const std::string Message = Error ? Error : "unknown";
    sqlite3_free(Error);
    throw std::runtime_error("sqlite: " + Message);
  }
}

class TStmt {
public:
  TStmt(sqlite3* Db, const char* Sql) {
    if (sqlite3_prepare_v2(Db, Sql, -1, &FStmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
  }
  ~TStmt() { sqlite3_finalize(FStmt); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  sqlite3_stmt* operator*() const { return FStmt; }
  void Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }

private:
  sqlite3_stmt* FStmt = nullptr;
};

sqlite3* OpenSqlite(const std::string& Path, const char* Synchronous = "NORMAL", const char* Journal = "WAL") {
  for (const char* Suffix : {"", "-wal", "-shm", "-journal"}) std::remove((Path + Suffix).c_str());
  sqlite3* Db = nullptr;
  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open " + Path);
  Exec(Db, std::string("PRAGMA journal_mode=") + Journal + "; PRAGMA synchronous=" + Synchronous + ";");
  Exec(Db,
       "CREATE TABLE Bookmarks (ID INTEGER PRIMARY KEY AUTOINCREMENT, ParentId INTEGER, Name VARCHAR(24), "
       "ItemClass VARCHAR(18), ItemKind INTEGER, XmlObject TEXT, NameHash INTEGER, Deleted BOOLEAN, Marked BOOLEAN, "
       "CreationTime REAL, UrlHash INTEGER, State INTEGER, Priority INTEGER, ChangeStatus INTEGER, NextCheckTime "
       "REAL, GUID VARCHAR(40), AutoCheck BOOLEAN)");
  for (const char* Name : {"ParentId", "ItemKind", "NameHash", "Deleted", "Marked", "UrlHash", "State", "Priority",
                           "ChangeStatus", "NextCheckTime", "GUID", "AutoCheck"})
    Exec(Db, std::string("CREATE INDEX ix") + Name + " ON Bookmarks(" + Name + ")");
  return Db;
}

void SqliteAppend(sqlite3* Db, const std::vector<TRow>& Rows, size_t Count) {
  TStmt Insert(Db,
               "INSERT INTO Bookmarks (ParentId, Name, ItemClass, ItemKind, XmlObject, NameHash, Deleted, Marked, "
               "UrlHash, State, Priority, ChangeStatus, NextCheckTime, GUID, AutoCheck) "
               "VALUES (?, ?, 'TBookmark', ?, ?, ?, ?, 0, ?, 0, 0, 0, 999999.99, ?, 1)");
  for (size_t I = 0; I < Count; ++I) {
    const TRow& R = Rows[I];
    sqlite3_bind_int(*Insert, 1, R.ParentId);
    sqlite3_bind_text(*Insert, 2, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(*Insert, 3, R.ItemKind);
    sqlite3_bind_text(*Insert, 4, R.Xml.c_str(), static_cast<int>(R.Xml.size()), SQLITE_STATIC);
    sqlite3_bind_int(*Insert, 5, R.NameHash);
    sqlite3_bind_int(*Insert, 6, R.Deleted ? 1 : 0);
    sqlite3_bind_int(*Insert, 7, R.NameHash ^ 0x5555);
    sqlite3_bind_text(*Insert, 8, R.Guid.c_str(), static_cast<int>(R.Guid.size()), SQLITE_STATIC);
    if (sqlite3_step(*Insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
    Insert.Reset();
  }
}

void RunSqlite(const std::string& Path, const std::vector<TRow>& Rows, double* Times) {
  const int N = static_cast<int>(Rows.size());
  sqlite3* Db = OpenSqlite(Path);
  std::mt19937 Random(777);

  auto Start = TClock::now();
  SqliteAppend(Db, Rows, Rows.size());
  Times[0] = Since(Start);

  size_t Bytes = 0;
  {
    TStmt Select(Db, "SELECT XmlObject FROM Bookmarks WHERE ID = ?");
    Start = TClock::now();
    for (int I = 0; I < N; ++I) {
      sqlite3_bind_int(*Select, 1, static_cast<int>(Random() % static_cast<uint32_t>(N)) + 1);
      if (sqlite3_step(*Select) != SQLITE_ROW) throw std::runtime_error("ID not found");
      Bytes += static_cast<size_t>(sqlite3_column_bytes(*Select, 0));
      Select.Reset();
    }
    Times[1] = Since(Start);
  }
  {
    TStmt Select(Db,
                 "SELECT ID FROM Bookmarks WHERE ParentId = ? AND ItemKind = ? AND NameHash = ? ORDER BY ID LIMIT 1");
    Start = TClock::now();
    for (int I = 0; I < N; ++I) {
      const TRow& R = Rows[Random() % Rows.size()];
      sqlite3_bind_int(*Select, 1, R.ParentId);
      sqlite3_bind_int(*Select, 2, R.ItemKind);
      sqlite3_bind_int(*Select, 3, R.NameHash);
      if (sqlite3_step(*Select) != SQLITE_ROW) throw std::runtime_error("triple not found");
      Select.Reset();
    }
    Times[2] = Since(Start);
  }
  size_t Seen = 0;
  {
    TStmt Select(Db, "SELECT ID FROM Bookmarks WHERE ParentId = ? AND ItemKind = 1000 AND Deleted <> 1 ORDER BY ID");
    Start = TClock::now();
    for (int K = 0; K < Parents(N); ++K) {
      sqlite3_bind_int(*Select, 1, K);
      while (sqlite3_step(*Select) == SQLITE_ROW) Seen += sqlite3_column_int(*Select, 0) > 0;
      Select.Reset();
    }
    Times[3] = Since(Start);
  }
  {
    TStmt Ids(Db, "SELECT ID FROM Bookmarks ORDER BY ID");
    TStmt Update(Db, "UPDATE Bookmarks SET State = ? WHERE ID = ?");
    std::vector<int> All;
    Start = TClock::now();
    while (sqlite3_step(*Ids) == SQLITE_ROW) All.push_back(sqlite3_column_int(*Ids, 0));
    for (const int Id : All) {
      sqlite3_bind_int(*Update, 1, Id % 7);
      sqlite3_bind_int(*Update, 2, Id);
      if (sqlite3_step(*Update) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
      Update.Reset();
    }
    Times[4] = Since(Start);
  }
  {
    TStmt Delete(Db, "DELETE FROM Bookmarks WHERE ID = ?");
    Start = TClock::now();
    for (int Id = 2; Id <= N; Id += 2) {
      sqlite3_bind_int(*Delete, 1, Id);
      if (sqlite3_step(*Delete) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
      Delete.Reset();
    }
    Times[5] = Since(Start);
  }
  sqlite3_close(Db);

  Db = OpenSqlite(Path);
  Start = TClock::now();
  Exec(Db, "BEGIN");
  SqliteAppend(Db, Rows, Rows.size());
  Exec(Db, "COMMIT");
  Times[6] = Since(Start);
  sqlite3_close(Db);

  for (const int Step : {7, 8}) {
    Db = OpenSqlite(Path, "FULL", Step == 7 ? "PERSIST" : "WAL");
    Start = TClock::now();
    SqliteAppend(Db, Rows, std::min(Rows.size(), static_cast<size_t>(SyncedRows)));
    Times[Step] = Since(Start);
    sqlite3_close(Db);
  }
  if (Bytes == 0 || Seen == 0) throw std::runtime_error("nothing read");
}

// Runs one side in a child process; its step times come back through a pipe, its peak memory
// from the child's resource usage.
// A process's anonymous resident memory (RssAnon of /proc/PID/status), 0 when unknown.
long AnonymousKiB(pid_t Process) {
  std::FILE* Status = std::fopen(("/proc/" + std::to_string(Process) + "/status").c_str(), "r");
  if (!Status) return 0;
  long KiB = 0;
  char Line[256];
  while (std::fgets(Line, sizeof Line, Status))
    if (std::sscanf(Line, "RssAnon: %ld", &KiB) == 1) break;
  std::fclose(Status);
  return KiB;
}

bool RunSide(void (*Side)(const std::string&, const std::vector<TRow>&, double*), const std::string& Path,
             const std::vector<TRow>& Rows, double* Times, long& PeakKiB, long& AnonPeakKiB) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return false;
  const pid_t Child = fork();
  if (Child < 0) return false;
  if (Child == 0) {
    close(Pipe[0]);
    double Out[kSteps] = {};
    int Status = 0;
    try {
      Side(Path, Rows, Out);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "udb_vs_sqlite: %s\n", E.what());
      Status = 1;
    }
    if (write(Pipe[1], Out, sizeof Out) != static_cast<ssize_t>(sizeof Out)) Status = 1;
    close(Pipe[1]);
    _exit(Status);
  }
  close(Pipe[1]);
  // While the child works, its anonymous memory is sampled every 10 ms: the peak resident set
  // also counts the file pages our engine maps to read the database.
  AnonPeakKiB = 0;
  pollfd Wait{Pipe[0], POLLIN, 0};
  while (poll(&Wait, 1, 10) == 0) AnonPeakKiB = std::max(AnonPeakKiB, AnonymousKiB(Child));
  const ssize_t Got = read(Pipe[0], Times, sizeof(double) * kSteps);
  close(Pipe[0]);
  int Status = 0;
  struct rusage Usage {};
  wait4(Child, &Status, 0, &Usage);
  PeakKiB = Usage.ru_maxrss;
  return Got == static_cast<ssize_t>(sizeof(double) * kSteps) && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int Rows = 20000;
  std::string Dir = "/tmp";
  bool OursOnly = false;  // for profiling our side alone
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--ours-only") == 0) {
      OursOnly = true;
    } else if (std::strcmp(argv[I], "--cache-stats") == 0) {
      CacheStats = true;
    } else if (std::strcmp(argv[I], "--rows") == 0 && I + 1 < argc) {
      Rows = std::atoi(argv[++I]);
    } else if (std::strcmp(argv[I], "--synced-rows") == 0 && I + 1 < argc) {
      SyncedRows = std::max(1, std::atoi(argv[++I]));
    } else if (std::strcmp(argv[I], "--dir") == 0 && I + 1 < argc) {
      Dir = argv[++I];
    } else {
      std::fprintf(stderr, "Usage: udb_vs_sqlite [--rows N] [--synced-rows M] [--dir FOLDER] [--ours-only] [--cache-stats]\n");
      return 2;
    }
  }
  if (Rows < 2) Rows = 2;
  const std::vector<TRow> Data = MakeRows(Rows);
  const std::string Tag = std::to_string(getpid());
  const std::string UdbPath = Dir + "/udb_vs_sqlite_" + Tag + ".twk";
  const std::string SqlitePath = Dir + "/udb_vs_sqlite_" + Tag + ".sqlite";
  double Ours[kSteps] = {}, Theirs[kSteps] = {};
  long OurPeak = 0, TheirPeak = 0, OurAnonPeak = 0, TheirAnonPeak = 0;
  const bool OursOk = RunSide(RunUdb, UdbPath, Data, Ours, OurPeak, OurAnonPeak);
  const bool TheirsOk = OursOnly || RunSide(RunSqlite, SqlitePath, Data, Theirs, TheirPeak, TheirAnonPeak);
  for (const std::string& Left : {UdbPath, Dir + "/udb_vs_sqlite_" + Tag + "_twk.lck",
                                   Dir + "/udb_vs_sqlite_" + Tag + "_twk.jnl", SqlitePath, SqlitePath + "-wal",
                                   SqlitePath + "-shm", SqlitePath + "-journal"})
    std::remove(Left.c_str());
  if (!OursOk || !TheirsOk) return 1;

  std::printf("udb_vs_sqlite: %d rows (%d synced), SQLite %s\n", Rows, std::min(Rows, SyncedRows),
              sqlite3_libversion());
  std::printf("%-28s %12s %12s %8s\n", "step", "ours (s)", "SQLite (s)", "ratio");
  for (int S = 0; S < kSteps - 1; ++S)
    std::printf("%-28s %12.3f %12.3f %8.2f\n", kStepNames[S], Ours[S], Theirs[S],
                Theirs[S] > 0 ? Ours[S] / Theirs[S] : 0.0);
  std::printf("%-28s %12s %12.3f %8s\n", kStepNames[kSteps - 1], "", Theirs[kSteps - 1], "");
  auto PrintMemory = [](const char* Name, long OursKiB, long TheirsKiB) {
    std::printf("%-28s %12ld %12ld %8.2f\n", Name, OursKiB, TheirsKiB,
                TheirsKiB > 0 ? static_cast<double>(OursKiB) / static_cast<double>(TheirsKiB) : 0.0);
  };
  PrintMemory("peak memory (KiB)", OurPeak, TheirPeak);
  PrintMemory("peak anonymous memory (KiB)", OurAnonPeak, TheirAnonPeak);
  return 0;
}
