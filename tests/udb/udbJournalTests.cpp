// All-or-nothing changes: the rollback journal, transactions, and what a failed write, a killed
// writer or a rollback leaves behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "UdbTestUtil.h"
#include "platform/Crc32.h"
#include "udbDataSetTestUtil.h"
#include "udb/UdbDatabase.h"
#include "udb/udbCryptUnit.h"
#include "udb/udbDataSet.h"

namespace twk::test {
namespace {

// Which operation of which file fails.
enum class TFault { Write, Sync, Truncate };

// Fails the n-th call of one kind (counting from 1) and only that one; Calls counts them all.
class TFaultFile final : public TPassThroughFile {
public:
  TFaultFile(std::unique_ptr<TRandomAccessFile> Inner, TFault Kind, int FailAt, int& Calls)
      : TPassThroughFile(std::move(Inner)), FKind(Kind), FFailAt(FailAt), FCalls(Calls) {}
  void WriteAt(uint64_t Offset, const void* Buffer, size_t Count) override {
    // A failing write may leave part of its bytes behind, as a full disk does.
    if (Hit(TFault::Write)) {
      Inner().WriteAt(Offset, Buffer, Count / 2);
      throw EFileError("write", Path(), ENOSPC);
    }
    Inner().WriteAt(Offset, Buffer, Count);
  }
  void Sync() override {
    if (Hit(TFault::Sync)) throw EFileError("fsync", Path(), EIO);
    Inner().Sync();
  }
  void Truncate(uint64_t NewSize) override {
    if (Hit(TFault::Truncate)) throw EFileError("truncate", Path(), EIO);
    Inner().Truncate(NewSize);
  }

private:
  bool Hit(TFault Kind) { return Kind == FKind && ++FCalls == FFailAt; }
  TFault FKind;
  int FFailAt;
  int& FCalls;
};

std::unique_ptr<TRandomAccessFile> PosixFile(const std::string& Name, bool ReadWrite) {
  return TPosixFile::Open(Name, ReadWrite ? TFileAccess::faReadWrite : TFileAccess::faReadOnly);
}

// A table of names and memos, indexed on the ID and the name.
void DefineNotes(TUdbTable& T) {
  T.ClearDefs();
  T.SetTableName("Notes");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("Name", ftString, 24);
  T.AddFieldDef("Body", ftMemo);
  T.AddIndexDef("ID", "ID");
  T.AddIndexDef("Name", "Name");
}

void CreateNotesFile(const std::string& Path, int Rows) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.CreateDatabase();
  Db.Open();
  TUdbTable T(&Db);
  DefineNotes(T);
  T.CreateTable();
  T.Open();
  for (int I = 0; I < Rows; ++I) {
    T.Append();
    T.SetString("Name", "note" + std::to_string(I));
    T.WriteBlob("Body", std::string(300 + 37 * I, static_cast<char>('a' + I % 26)));
    T.Post();
  }
}

// Every row of the table in the current index's order: name -> length and CRC of the body.
std::map<std::string, std::string> Rows(TUdbTable& T) {
  std::map<std::string, std::string> Out;
  for (T.First(); !T.Eof(); T.Next()) {
    const std::string Body = T.ReadBlob("Body");
    Out[T.GetString("Name")] = std::to_string(Body.size()) + "/" + std::to_string(Crc32(Body));
  }
  return Out;
}

// Opens the file's Notes table; the caller may set Db up (openers, durability) before.
void OpenNotes(TUdbDataBase& Db, TUdbTable& T, const std::string& Path) {
  Db.SetDataBaseName(Path);
  Db.Open();
  T.SetTableName("Notes");
  T.Open();
}

std::map<std::string, std::string> RowsOfFile(const std::string& Path) {
  TUdbDataBase Db;
  TUdbTable T(&Db);
  OpenNotes(Db, T, Path);
  auto Out = Rows(T);
  // The second index holds the same rows.
  T.SetIndexName("Name");
  EXPECT_EQ(Rows(T), Out);
  return Out;
}

// One change that touches many pages: new rows with blobs that take new pages, deleted rows,
// edited rows whose keys and blobs change.
void ManyRowChange(TUdbTable& T) {
  for (int I = 0; I < 25; ++I) {
    T.Append();
    T.SetString("Name", "new" + std::to_string(I));
    T.WriteBlob("Body", std::string(2000 + I, 'n'));
    T.Post();
  }
  for (int I = 0; I < 6; ++I) {
    ASSERT_TRUE(T.Locate("Name", {std::string("note" + std::to_string(I))}, 0));
    T.Delete();
  }
  for (int I = 10; I < 14; ++I) {
    ASSERT_TRUE(T.Locate("Name", {std::string("note" + std::to_string(I))}, 0));
    T.Edit();
    T.SetString("Name", "edited" + std::to_string(I));
    T.WriteBlob("Body", std::string(5000, 'e'));
    T.Post();
  }
}

struct TFaultCase {
  const char* Name;
  bool InJournal;  // the fault hits the journal file, else the database file
  TFault Kind;
  bool Transaction;  // one transaction, else one dataset operation (a post) per change
};

class udbJournalFaults : public ::testing::TestWithParam<TFaultCase> {};

// Fails each write (or sync) of a change in turn: whatever fails, the file afterwards is
// byte for byte the file before the change, and it opens with every row as it was.
TEST_P(udbJournalFaults, AFailureAtAnyStepLeavesTheFileAsBeforeTheChange) {
  const TFaultCase& Case = GetParam();
  TTempDir Dir;
  const std::string Path = Dir.File("faults.udb");
  CreateNotesFile(Path, 40);
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  const auto RowsBefore = RowsOfFile(Path);
  bool Succeeded = false;
  for (int FailAt = 1; !Succeeded && FailAt < 400; ++FailAt) {
    SCOPED_TRACE("failing call " + std::to_string(FailAt));
    WriteFileBytes(Path, Before);
    int Calls = 0;
    {
      TUdbDataBase Db;
      TUdbTable T(&Db);
      auto Wrap = [&](std::unique_ptr<TRandomAccessFile> File) -> std::unique_ptr<TRandomAccessFile> {
        return std::make_unique<TFaultFile>(std::move(File), Case.Kind, FailAt, Calls);
      };
      if (Case.InJournal) {
        Db.SetJournalWrapper(Wrap);
      } else {
        Db.SetFileOpener([&](const std::string& Name, bool ReadWrite) {
          return Wrap(PosixFile(Name, ReadWrite));
        });
      }
      OpenNotes(Db, T, Path);
      Calls = 0;
      try {
        if (Case.Transaction) {
          Db.StartTransaction();
          ManyRowChange(T);
          Db.Commit();
        } else {
          T.Append();
          T.SetString("Name", "single");
          T.WriteBlob("Body", std::string(9000, 's'));
          T.Post();
        }
        Succeeded = true;
      } catch (const EUdbDatabaseError&) {
        if (Db.InTransaction()) Db.Rollback();
        if (T.State() != dsBrowse) T.Cancel();
        // The connection goes on working on the file as it was.
        EXPECT_EQ(Rows(T), RowsBefore);
      }
    }
    if (Succeeded) break;
    EXPECT_EQ(ReadFileBytes(Path), Before);
    EXPECT_EQ(RowsOfFile(Path), RowsBefore);
    EXPECT_FALSE(TUdbJournal::PendingAt(TUdbJournal::FileNameFor(Path)));
  }
  EXPECT_TRUE(Succeeded) << "the change never got through";
  const auto After = RowsOfFile(Path);
  EXPECT_NE(After, RowsBefore);
  EXPECT_EQ(After.size(), Case.Transaction ? RowsBefore.size() + 25 - 6 : RowsBefore.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Each, udbJournalFaults,
    ::testing::Values(TFaultCase{"DatabaseWrite", false, TFault::Write, true},
                      TFaultCase{"DatabaseSync", false, TFault::Sync, true},
                      TFaultCase{"JournalWrite", true, TFault::Write, true},
                      TFaultCase{"JournalSync", true, TFault::Sync, true},
                      TFaultCase{"DatabaseWriteOnePost", false, TFault::Write, false},
                      TFaultCase{"JournalWriteOnePost", true, TFault::Write, false}),
    [](const ::testing::TestParamInfo<TFaultCase>& Info) { return std::string(Info.param.Name); });

// A writer process killed after its n-th write to the database file, for every n: the next
// connection finds the journal, rolls it back before it reads anything, and sees the file as it
// was before the change. With a small spill limit the change also writes pages early.
TEST(udbJournal, AWriterKilledAtAnyWriteIsRolledBackByTheNextConnection) {
  TTempDir Dir;
  const std::string Path = Dir.File("killed.udb");
  CreateNotesFile(Path, 40);
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  const auto RowsBefore = RowsOfFile(Path);
  for (const size_t Spill : {size_t{TUdbChange::kDefaultSpillPages}, size_t{6}}) {
    bool Completed = false;
    for (int DieAt = 1; !Completed && DieAt < 400; ++DieAt) {
      SCOPED_TRACE("spill " + std::to_string(Spill) + ", killed at write " + std::to_string(DieAt));
      WriteFileBytes(Path, Before);
      // A connection that was open before the writer died, and keeps what it read.
      TUdbDataBase Reader;
      TUdbTable R(&Reader);
      OpenNotes(Reader, R, Path);
      ASSERT_EQ(Rows(R), RowsBefore);

      const pid_t Child = fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        int Writes = 0;
        // Dies in the middle of the n-th write, half of it done.
        class TDyingFile final : public TPassThroughFile {
        public:
          TDyingFile(std::unique_ptr<TRandomAccessFile> Inner, int& Writes, int DieAt)
              : TPassThroughFile(std::move(Inner)), FWrites(Writes), FDieAt(DieAt) {}
          void WriteAt(uint64_t Offset, const void* Buffer, size_t Count) override {
            if (++FWrites == FDieAt) {
              Inner().WriteAt(Offset, Buffer, Count / 2);
              _exit(0);
            }
            Inner().WriteAt(Offset, Buffer, Count);
          }

        private:
          int& FWrites;
          int FDieAt;
        };
        TUdbDataBase Db;
        TUdbTable T(&Db);
        Db.SetFileOpener([&](const std::string& Name, bool ReadWrite) -> std::unique_ptr<TRandomAccessFile> {
          return std::make_unique<TDyingFile>(
              PosixFile(Name, ReadWrite), Writes, DieAt);
        });
        OpenNotes(Db, T, Path);
        Db.Disk().UdbFile().SetSpillPages(Spill);
        Writes = 0;
        Db.StartTransaction();
        ManyRowChange(T);
        Db.Commit();
        _exit(Writes > 0 ? 3 : 4);
      }
      int Status = 0;
      ASSERT_EQ(waitpid(Child, &Status, 0), Child);
      ASSERT_TRUE(WIFEXITED(Status));
      Completed = WEXITSTATUS(Status) == 3;
      ASSERT_NE(WEXITSTATUS(Status), 4);
      if (Completed) {
        EXPECT_EQ(RowsOfFile(Path).size(), RowsBefore.size() + 25 - 6);
        break;
      }
      // A connection that cannot write refuses the file rather than read half a change.
      {
        TUdbDataBase ReadOnly;
        ReadOnly.SetDataBaseName(Path);
        ReadOnly.SetReadOnly(true);
        try {
          ReadOnly.Open();
          ADD_FAILURE() << "a read-only connection opened a file with an unfinished change";
        } catch (const EUdbDatabaseError& E) {
          EXPECT_EQ(E.ErrorCode(), ueDataCorruption);
        }
      }
      // The connection that stayed open reads the old rows (rolling the change back first, unless
      // the writer died before it wrote anything of the table), and so does the next one.
      EXPECT_EQ(Rows(R), RowsBefore);
      R.Close();
      Reader.Close();
      EXPECT_EQ(RowsOfFile(Path), RowsBefore);
      EXPECT_EQ(ReadFileBytes(Path), Before);
      EXPECT_FALSE(TUdbJournal::PendingAt(TUdbJournal::FileNameFor(Path)));
    }
    EXPECT_TRUE(Completed);
  }
}

TEST(udbJournal, TransactionsCommitTogetherAndRollBackEverything) {
  TTempDir Dir;
  const std::string Path = Dir.File("tx.udb");
  CreateNotesFile(Path, 20);
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  const auto RowsBefore = RowsOfFile(Path);

  TUdbDataBase Db;
  TUdbTable T(&Db);
  OpenNotes(Db, T, Path);
  ExpectUdbError(ueNoActiveTransaction, [&] { Db.Commit(); });
  ExpectUdbError(ueNoActiveTransaction, [&] { Db.Rollback(); });

  // Rolled back: the file, this dataset and a second dataset are as before; with a spill limit
  // of a few pages, part of the change had reached the file already.
  Db.Disk().UdbFile().SetSpillPages(4);
  TUdbTable Other(&Db);
  Other.SetTableName("Notes");
  Other.Open();
  Db.StartTransaction();
  ExpectUdbError(ueTransactionAlreadyActive, [&] { Db.StartTransaction(); });
  TUdbTable Def(&Db);
  DefineNotes(Def);
  Def.SetTableName("More");
  ExpectUdbError(ueTransactionActive, [&] { Def.CreateTable(); });
  ManyRowChange(T);
  EXPECT_EQ(Rows(Other).size(), RowsBefore.size() + 25 - 6);
  Db.Rollback();
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_EQ(ReadFileBytes(Path), Before);
  EXPECT_EQ(Rows(T), RowsBefore);
  EXPECT_EQ(Rows(Other), RowsBefore);

  // Committed: a second connection sees nothing before the commit and everything after it.
  Db.Disk().UdbFile().SetSpillPages(TUdbChange::kDefaultSpillPages);
  Db.StartTransaction();
  ManyRowChange(T);
  {
    TUdbDataBase Second;
    Second.SetDataBaseName(Path);
    Second.SetLockRetryMaximum(1);
    Second.SetLockRetryInterval(1);
    // The transaction holds the header lock: another connection waits (here: gives up at once).
    try {
      Second.Open();
      TUdbTable S(&Second);
      S.SetTableName("Notes");
      S.Open();
      EXPECT_EQ(Rows(S), RowsBefore);
    } catch (const EUdbDatabaseError& E) {
      EXPECT_EQ(E.ErrorCode(), ueLockTimeout);
    }
  }
  Db.Commit();
  T.Close();
  Other.Close();
  Db.Close();
  EXPECT_EQ(RowsOfFile(Path).size(), RowsBefore.size() + 25 - 6);

  // Closing with a transaction open rolls it back.
  const std::vector<uint8_t> Committed = ReadFileBytes(Path);
  {
    TUdbDataBase Db2;
    TUdbTable T2(&Db2);
    OpenNotes(Db2, T2, Path);
    Db2.StartTransaction();
    T2.First();
    T2.Delete();
  }
  EXPECT_EQ(ReadFileBytes(Path), Committed);
}

// Counts syncs: a commit syncs the journal and the file once each, however many pages it wrote;
// journal-only durability syncs neither.
TEST(udbJournal, DurabilitySyncsOncePerFileAndCommit) {
  TTempDir Dir;
  const std::string Path = Dir.File("sync.udb");
  CreateNotesFile(Path, 20);
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  for (const TUdbDurability Durability : {dbFull, dbJournalOnly}) {
    WriteFileBytes(Path, Before);
    int DatabaseSyncs = 0, JournalSyncs = 0;
    class TSyncCounter final : public TPassThroughFile {
    public:
      TSyncCounter(std::unique_ptr<TRandomAccessFile> Inner, int& Count) : TPassThroughFile(std::move(Inner)), FCount(Count) {}
      void Sync() override {
        ++FCount;
        Inner().Sync();
      }

    private:
      int& FCount;
    };
    TUdbDataBase Db;
    TUdbTable T(&Db);
    Db.SetDurability(Durability);
    Db.SetFileOpener([&](const std::string& Name, bool ReadWrite) -> std::unique_ptr<TRandomAccessFile> {
      return std::make_unique<TSyncCounter>(
          PosixFile(Name, ReadWrite), DatabaseSyncs);
    });
    Db.SetJournalWrapper([&](std::unique_ptr<TRandomAccessFile> File) -> std::unique_ptr<TRandomAccessFile> {
      return std::make_unique<TSyncCounter>(std::move(File), JournalSyncs);
    });
    OpenNotes(Db, T, Path);
    DatabaseSyncs = JournalSyncs = 0;
    Db.StartTransaction();
    ManyRowChange(T);
    Db.Commit();
    EXPECT_EQ(DatabaseSyncs, Durability == dbFull ? 1 : 0);
    EXPECT_EQ(JournalSyncs, Durability == dbFull ? 1 : 0);
    // A lock that changed nothing writes nothing at all.
    DatabaseSyncs = JournalSyncs = 0;
    Db.Disk().LockHeaderForWrite();
    Db.Disk().UnlockHeader();
    EXPECT_EQ(DatabaseSyncs + JournalSyncs, 0);
    EXPECT_FALSE(TUdbJournal::PendingAt(TUdbJournal::FileNameFor(Path)));
  }
}

// The journal of a dead writer is taken only as far as it is whole: a record whose checksum or
// salt does not match ends it, and a header that does not check out means nothing was written.
TEST(udbJournal, OnlyWholeRecordsAreRolledBack) {
  TTempDir Dir;
  const std::string Path = Dir.File("records.udb");
  { TTestDb Create(Path); }
  const std::vector<uint8_t> Original = ReadFileBytes(Path);
  auto Journal = [&] {
    return TUdbJournal(TPosixFile::CreateWithPermissions(Path + ".jnl", true, 0644));
  };
  std::vector<uint8_t> Changed = Original;
  for (size_t I = 5 * P; I < 6 * P; ++I) Changed[I] ^= 0x5A;
  Changed.resize(Changed.size() + P, 0x33);

  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    bool Restores;
  };
  const TCase Cases[] = {
      {"whole", [](std::vector<uint8_t>&) {}, true},
      {"record checksum", [](std::vector<uint8_t>& J) { J[kJournalHeaderSize + 8] ^= 1; }, false},
      {"record cut short", [](std::vector<uint8_t>& J) { J.resize(J.size() - 1); }, false},
      {"header checksum", [](std::vector<uint8_t>& J) { J[16] ^= 1; }, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    {
      TUdbJournal J = Journal();
      J.Begin(P, Original.size());
      J.AddPage(5 * P, Original.data() + 5 * P);
      J.WriteBuffered(true);
    }
    std::vector<uint8_t> Bytes = ReadFileBytes(Path + ".jnl");
    Case.Damage(Bytes);
    WriteFileBytes(Path + ".jnl", Bytes);
    WriteFileBytes(Path, Changed);
    TUdbJournal J(TPosixFile::Open(Path + ".jnl", TFileAccess::faReadWrite));
    auto Db = TPosixFile::Open(Path, TFileAccess::faReadWrite);
    const TUdbJournal::TRollbackResult Result = J.RollBack(*Db, P);
    EXPECT_FALSE(J.Pending());
    const std::vector<uint8_t> After = ReadFileBytes(Path);
    const bool HeaderValid = std::string(Case.Name) != "header checksum";
    EXPECT_EQ(Result.Found, HeaderValid);
    EXPECT_EQ(Result.PagesRestored, Case.Restores ? 1u : 0u);
    // A valid header always cuts the file back to its old length.
    EXPECT_EQ(After.size(), HeaderValid ? Original.size() : Changed.size());
    EXPECT_EQ(std::equal(Original.begin() + 5 * P, Original.begin() + 6 * P, After.begin() + 5 * P), Case.Restores);
  }
}

// A writer killed while it extended the file can leave a length that is no whole number of
// pages: the next opener rolls the journal back before it judges the file's shape.
TEST(udbJournal, AFileCutInTheMiddleOfAPageOpensOnceItsJournalIsRolledBack) {
  TTempDir Dir;
  const std::string Path = Dir.File("torn.udb");
  CreateNotesFile(Path, 10);
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  const auto RowsBefore = RowsOfFile(Path);
  {
    TUdbJournal J(TPosixFile::Open(TUdbJournal::FileNameFor(Path), TFileAccess::faReadWrite));
    J.Begin(P, Before.size());
    J.WriteBuffered(true);
  }
  std::vector<uint8_t> Torn = Before;
  Torn.resize(Before.size() + P / 2, 0x44);
  WriteFileBytes(Path, Torn);
  EXPECT_EQ(RowsOfFile(Path), RowsBefore);
  EXPECT_EQ(ReadFileBytes(Path), Before);
}

TEST(udbJournal, TablesCarryTheirNameAgain) {
  TTempDir Dir;
  for (const bool Encrypted : {false, true}) {
    const std::string Path = Dir.File(Encrypted ? "alt-enc.udb" : "alt.udb");
    TUdbDataBase Db;
    Db.SetDataBaseName(Path);
    if (Encrypted) {
      Db.SetUseEncryption(true);
      Db.SetMasterKey("secret key");
    }
    Db.CreateDatabase();
    Db.Open();
    TUdbTable T(&Db);
    DefineNotes(T);
    T.CreateTable();
    // Tables are created plain unless asked; the system tables of an encrypted file are not.
    EXPECT_EQ(Db.ReadTableDef("Notes")->AltName, "Notes");
    for (const char* Name : {"$SYSTBL_OBJECTIDREF", "$SYSTBL_INTGENERATOR"})
      EXPECT_EQ(Db.ReadTableDef(Name)->AltName, Encrypted ? UdbScrambleName(Name) : std::string(Name)) << Name;
    T.Open();
    T.Close();
  }
}

}  // namespace
}  // namespace twk::test
