// Compacting a database file and measuring how it uses its pages: the compacted file holds the
// same database (every table, definition, row, blob, index order and counter, compared as dumps),
// is smaller, has no free pages and is sound; the old file stays exactly as it was whenever the
// compaction is refused or fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>

#include "UdbTestUtil.h"
#include "udb/UdbDatabase.h"
#include "udb/udbCheck.h"
#include "udb/udbCompact.h"
#include "udb/udbDataSet.h"
#include "udb/udbJournal.h"
#include "udb/udbLockMgrUnit.h"
#include "udb/udbSpace.h"
#include "udbDumpUtil.h"

namespace twk::test {
namespace {

bool Exists(const std::string& Path) { return access(Path.c_str(), F_OK) == 0; }

// How a test database is protected.
struct TProtection {
  std::string MasterKey;
  bool Secured = false;
  std::string UserName, Password;
};

void Connect(TUdbDataBase& Db, const std::string& Path, const TProtection& P = {}) {
  Db.SetDataBaseName(Path);
  Db.SetMasterKey(P.MasterKey);
  Db.SetUserName(P.UserName);
  Db.SetPassword(P.Password);
  Db.Open();
}

TUdbCompactOptions OptionsFor(const TProtection& P) {
  TUdbCompactOptions Options;
  Options.MasterKey = P.MasterKey;
  Options.UserName = P.UserName;
  Options.Password = P.Password;
  return Options;
}

TDumpOptions DumpFor(const TProtection& P) {
  TDumpOptions Options;
  Options.MasterKey = P.MasterKey;
  Options.UserName = P.UserName;
  Options.Password = P.Password;
  return Options;
}

std::string RandomBytes(std::mt19937& Random, size_t Size) {
  std::string Bytes(Size, '\0');
  for (char& C : Bytes) C = static_cast<char>(Random() & 0xFF);
  return Bytes;
}

// Rows go in in batches, each one change of the file.
template <typename TWork>
void InBatches(TUdbDataBase& Db, int Count, TWork&& Work) {
  for (int I = 0; I < Count;) {
    Db.StartTransaction();
    for (int End = std::min(Count, I + 100); I < End; ++I) Work(I);
    Db.Commit();
  }
}

// A database with the shapes a collection file has and then some: auto-increment IDs, every
// stored field type with nulls, case-insensitive, descending and two-field indexes, keys many rows
// share (their order comes from the record sequence numbers), memos and blobs of one block and of
// many, a table without indexes; rows deleted and changed, and a table dropped, so the file holds
// free pages and free blocks.
class CompactTest : public ::testing::Test {
protected:
  std::string Path() const { return Dir.File("data.twk"); }

  void Build(const std::string& File, const TProtection& P = {}, int Rows = 700) {
    TUdbDataBase Db;
    Db.SetDataBaseName(File);
    Db.SetMasterKey(P.MasterKey);
    Db.SetUseEncryption(!P.MasterKey.empty());
    Db.SetSecured(P.Secured);
    Db.SetPassword(P.Password);
    Db.SetCreatorName("compact test");
    Db.CreateDatabase();
    Connect(Db, File, P);
    Db.SetDurability(dbJournalOnly);
    std::mt19937 Random(4711);

    TUdbTable Items(&Db);
    Items.SetTableName("Items");
    Items.AddFieldDef("ID", ftAutoInc);
    Items.AddFieldDef("ParentId", ftInteger);
    Items.AddFieldDef("Name", ftString, 24);
    Items.AddFieldDef("Deleted", ftBoolean);
    Items.AddFieldDef("Created", ftDateTime);
    Items.AddFieldDef("Price", ftCurrency);
    Items.AddFieldDef("Ratio", ftFloat);
    Items.AddFieldDef("Small", ftSmallint);
    Items.AddFieldDef("Count", ftWord);
    Items.AddFieldDef("Doc", ftMemo);
    Items.AddFieldDef("Data", ftBlob);
    Items.AddIndexDef("ID", "ID", false, true);
    Items.AddIndexDef("ParentId", "ParentId");
    Items.AddIndexDef("Name", "Name", false, false, true);
    Items.AddIndexDef("CreatedDesc", "Created", true);
    Items.AddIndexDef("ParentName", "ParentId;Name");
    Items.CreateTable();
    TUdbTable Contents(&Db);
    Contents.SetTableName("Contents");
    Contents.AddFieldDef("ID", ftAutoInc);
    Contents.AddFieldDef("Hash", ftInteger);
    Contents.AddFieldDef("Kind", ftString, 8);
    Contents.AddFieldDef("Content", ftBlob);
    Contents.AddIndexDef("ID", "ID", false, true);
    Contents.AddIndexDef("Hash", "Hash");
    // Page-sized blob blocks: a deleted row's blob pages go back to the map as free pages.
    Contents.SetDefaultBlobSize(4096);
    Contents.CreateTable();
    TUdbTable Log(&Db);
    Log.SetTableName("Log");
    Log.AddFieldDef("Line", ftString, 60);
    Log.AddFieldDef("Time", ftDateTime);
    Log.CreateTable();
    TUdbTable Scratch(&Db);
    Scratch.SetTableName("Scratch");
    Scratch.AddFieldDef("Data", ftBlob);
    Scratch.CreateTable();

    Items.Open();
    InBatches(Db, Rows, [&](int I) {
      Items.Append();
      Items.SetInteger("ParentId", I % 7 == 0 ? 0 : static_cast<int32_t>(Random() % 20));
      if (I % 11 != 0) Items.SetString("Name", (I % 3 ? "Item " : "item ") + std::to_string(Random() % 200) + "\xE9");
      Items.SetBoolean("Deleted", I % 4 == 0);
      if (I % 13 != 0) Items.SetDateTime("Created", 45000 + static_cast<double>(Random() % 100000) / 7.0);
      Items.SetFloat("Price", static_cast<double>(Random() % 100000) / 100);
      Items.SetFloat("Ratio", I % 17 == 0 ? -0.0 : 1.0 / (I + 1));
      Items.SetInteger("Small", static_cast<int32_t>(Random() % 60000) - 30000);
      Items.SetInteger("Count", static_cast<int32_t>(Random() % 65536));
      if (I % 5 != 0) Items.WriteBlob("Doc", "<doc n=\"" + std::to_string(I) + "\">" + std::string(Random() % 900, 'x') + "</doc>");
      if (I % 9 == 0) Items.WriteBlob("Data", RandomBytes(Random, 1 + Random() % 9000));
      Items.Post();
    });
    Contents.Open();
    InBatches(Db, Rows / 3, [&](int I) {
      Contents.Append();
      Contents.SetInteger("Hash", static_cast<int32_t>(Random() % 50));
      Contents.SetString("Kind", I % 2 ? "CONTENT" : "TEXT");
      Contents.WriteBlob("Content", RandomBytes(Random, 100 + Random() % 20000));
      Contents.Post();
    });
    Log.Open();
    InBatches(Db, Rows / 4, [&](int I) {
      Log.Append();
      Log.SetString("Line", "line " + std::to_string(I));
      Log.SetDateTime("Time", 45000.5 + I);
      Log.Post();
    });
    Scratch.Open();
    InBatches(Db, 40, [&](int) {
      Scratch.Append();
      Scratch.WriteBlob("Data", RandomBytes(Random, 30000));
      Scratch.Post();
    });
    Scratch.Close();
    Db.DeleteTable("Scratch");

    // Deletions (the last rows among them, so the counters lie beyond every row left) and edits.
    Db.StartTransaction();
    for (Items.First(); !Items.Eof();) {
      const int32_t Id = Items.GetInteger("ID");
      if (Id % 3 == 0 || Id > Rows - 5) {
        Items.Delete();
        continue;
      }
      if (Id % 10 == 1) {
        Items.Edit();
        Items.SetString("Name", "Changed " + std::to_string(Id));
        Items.WriteBlob("Doc", std::string());
        Items.Post();
      }
      Items.Next();
    }
    for (Contents.First(); !Contents.Eof();) {
      if (Contents.GetInteger("ID") % 2 == 0)
        Contents.Delete();
      else
        Contents.Next();
    }
    Db.Commit();
    Db.GetGeneratorValue("Tickets");
    Db.GetGeneratorValue("Tickets");
  }

  // The same append to every user table with an auto-increment field.
  static void AppendOneRow(const std::string& File, const TProtection& P = {}) {
    TUdbDataBase Db;
    Connect(Db, File, P);
    for (const char* Name : {"Items", "Contents"}) {
      TUdbTable T(&Db);
      T.SetTableName(Name);
      T.Open();
      T.Append();
      T.Post();
    }
  }

  void ExpectNoLeftovers(const std::string& File, bool BackupKept = false) {
    for (const std::string& Left : {CompactNewName(File), File + ".compact-link", File + ".compact-old",
                                    UdbLockFileName(CompactNewName(File)), TUdbJournal::FileNameFor(CompactNewName(File))})
      EXPECT_FALSE(Exists(Left)) << Left;
    EXPECT_EQ(Exists(CompactBackupName(File)), BackupKept);
  }

  static TUdbCheckReport Check(const std::string& File, const TProtection& P = {}) {
    TUdbDataBase Db;
    Db.SetReadOnly(true);
    Connect(Db, File, P);
    return CheckDatabase(Db);
  }

  static std::string Problems(const TUdbCheckReport& Report) {
    std::string Text;
    for (const TUdbCheckProblem& Problem : Report.Problems) Text += Problem.Where + ": " + Problem.What + "\n";
    return Text;
  }

  TTempDir Dir;
};

TEST_F(CompactTest, KeepsEveryTableRowBlobIndexOrderAndCounter) {
  Build(Path());
  const std::string Before = DumpDatabase(Path());
  const std::vector<uint8_t> Original = ReadFileBytes(Path());
  WriteFileBytes(Dir.File("copy.twk"), Original);
  TUdbSpaceReport OldSpace;
  {
    TUdbDataBase Db;
    Connect(Db, Path());
    OldSpace = MeasureSpace(Db);
  }
  ASSERT_GT(OldSpace.FreePages, 20u) << "the dropped table and the deleted blobs left free pages";

  uint64_t LastDone = 0, LastTotal = 0;
  TUdbCompactOptions Options;
  Options.Progress = [&](TUdbCompactStage Stage, uint64_t Done, uint64_t Total) {
    if (Stage != csCopying) return;
    EXPECT_GE(Done, LastDone);
    LastDone = Done, LastTotal = Total;
  };
  const TUdbCompactResult Result = CompactDatabase(Path(), Options);

  EXPECT_EQ(DumpDatabase(Path()), Before);
  EXPECT_EQ(Result.OldSize, Original.size());
  EXPECT_EQ(Result.NewSize, ReadFileBytes(Path()).size());
  EXPECT_LT(Result.NewSize + uint64_t{OldSpace.FreePages} * 4096 / 2, Result.OldSize);
  EXPECT_EQ(Result.OldFreePages, OldSpace.FreePages);
  EXPECT_EQ(LastDone, LastTotal);
  EXPECT_EQ(Result.Rows, LastTotal);
  const TUdbCheckReport Report = Check(Path());
  EXPECT_TRUE(Report.Sound()) << Problems(Report);
  ExpectNoLeftovers(Path());
  {
    TUdbDataBase Db;
    Connect(Db, Path());
    const TUdbSpaceReport Space = MeasureSpace(Db);
    EXPECT_EQ(Space.FreePages, 0u);
    for (const char* Name : {"Items", "Contents", "Log"}) {
      ASSERT_NE(Space.Find(Name), nullptr) << Name;
      EXPECT_EQ(Space.Find(Name)->Rows, OldSpace.Find(Name)->Rows) << Name;
      EXPECT_EQ(Space.Find(Name)->BlobBytes, OldSpace.Find(Name)->BlobBytes) << Name;
      // What is left free is the unused end of the last run of blocks the copy cut.
      const TUdbTableSpace& T = *Space.Find(Name);
      EXPECT_LE(T.FreeBlockBytes(), TDiskMgr::GetBestPageRequestSize(T.RecordBlockSize, 4096) +
                                        (T.BlobBlockSize ? TDiskMgr::GetBestPageRequestSize(T.BlobBlockSize, 4096) : 0))
          << Name;
    }
  }

  // The next rows get the IDs and sequence numbers they would have got in the old file.
  AppendOneRow(Path());
  AppendOneRow(Dir.File("copy.twk"));
  EXPECT_EQ(DumpDatabase(Path()), DumpDatabase(Dir.File("copy.twk")));
}

TEST_F(CompactTest, MeasuresEveryPageOnce) {
  Build(Path());
  TUdbDataBase Db;
  Connect(Db, Path());
  const TUdbSpaceReport Space = MeasureSpace(Db);
  EXPECT_EQ(Space.FileSize, ReadFileBytes(Path()).size());
  EXPECT_EQ(uint64_t{Space.PageCount} * Space.PageSize, Space.FileSize);
  uint32_t Pages = Space.FreePages + Space.SystemPages + Space.MapPages + Space.OtherPages;
  for (const TUdbTableSpace& T : Space.Tables) Pages += T.Pages();
  EXPECT_EQ(Pages, Space.PageCount);
  EXPECT_EQ(Space.OtherPages, 0u);
  EXPECT_GE(Space.SystemPages, 5u + 1u) << "the reserved pages and pages of table headers";
  EXPECT_GE(Space.MapPages, 1u);
  // Rows and blob bytes as a dataset reads them.
  for (const char* Name : {"Items", "Contents", "Log"}) {
    TUdbTable T(&Db);
    T.SetTableName(Name);
    T.Open();
    uint64_t Rows = 0, BlobBytes = 0;
    for (T.First(); !T.Eof(); T.Next(), ++Rows)
      for (const TUdbFieldInfo& F : T.Fields())
        if (IsBlobFieldType(F.DataType)) BlobBytes += T.ReadBlob(F.Name).size();
    const TUdbTableSpace* S = Space.Find(Name);
    ASSERT_NE(S, nullptr) << Name;
    EXPECT_FALSE(S->System);
    EXPECT_EQ(S->Rows, Rows) << Name;
    EXPECT_EQ(S->BlobBytes, BlobBytes) << Name;
    EXPECT_GT(S->RecordPages, 0u) << Name;
    EXPECT_GT(S->IndexPages, 0u) << Name;
  }
  EXPECT_EQ(Space.Find("Log")->BlobPages, 0u);
  EXPECT_GT(Space.Find("Items")->FreeBlockBytes(), 0u) << "deleted rows left free record and blob blocks";
  EXPECT_NE(Space.Find(kMasterUserTable), nullptr);
  EXPECT_TRUE(Space.Find("$SYSTBL_OBJECTIDREF")->System);
}

TEST_F(CompactTest, KeepsTheOldFileAsBackupOnlyWhenAsked) {
  Build(Path(), {}, 200);
  const std::vector<uint8_t> Original = ReadFileBytes(Path());
  TUdbCompactOptions Keep;
  Keep.KeepBackup = true;
  const TUdbCompactResult Kept = CompactDatabase(Path(), Keep);
  EXPECT_EQ(Kept.BackupPath, CompactBackupName(Path()));
  EXPECT_EQ(ReadFileBytes(CompactBackupName(Path())), Original) << "the backup is the old file byte for byte";
  ExpectNoLeftovers(Path(), true);
  // A compaction without the backup leaves the one kept before alone; one with it replaces it.
  const std::vector<uint8_t> Compacted = ReadFileBytes(Path());
  EXPECT_EQ(CompactDatabase(Path()).BackupPath, "");
  EXPECT_EQ(ReadFileBytes(CompactBackupName(Path())), Original);
  CompactDatabase(Path(), Keep);
  EXPECT_EQ(ReadFileBytes(CompactBackupName(Path())).size(), Compacted.size());
}

TEST_F(CompactTest, ProtectedFilesKeepTheirHeadersKeysAndUsers) {
  const struct {
    const char* Name;
    TProtection Protection;
  } Cases[] = {
      {"encrypted", {"the master key", false, "", ""}},
      {"secured", {"the master key", true, "administrator", "admin's secret"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string File = Dir.File(std::string(Case.Name) + ".twk");
    const TProtection& P = Case.Protection;
    Build(File, P, 150);
    if (P.Secured) {
      TUdbDataBase Db;
      Connect(Db, File, P);
      Db.AddUser("reader", "pass word");
    }
    const std::string Before = DumpDatabase(File, DumpFor(P));
    const std::vector<uint8_t> Original = ReadFileBytes(File);

    // Without the key nothing can be read, and nothing is changed.
    EXPECT_THROW(CompactDatabase(File), EUdbDatabaseError);
    EXPECT_EQ(ReadFileBytes(File), Original);
    ExpectNoLeftovers(File);

    CompactDatabase(File, OptionsFor(P));
    EXPECT_EQ(DumpDatabase(File, DumpFor(P)), Before);
    const std::vector<uint8_t> Now = ReadFileBytes(File);
    EXPECT_TRUE(std::equal(Now.begin(), Now.begin() + kDatabaseHeaderSize, Original.begin())) << "database header";
    EXPECT_TRUE(std::equal(Now.begin() + kSecurityHeaderPos, Now.begin() + kSecurityHeaderPos + kSecurityHeaderSize,
                           Original.begin() + kSecurityHeaderPos))
        << "security header";
    EXPECT_LT(Now.size(), Original.size());
    const TUdbCheckReport Report = Check(File, P);
    EXPECT_TRUE(Report.Sound()) << Problems(Report);
    if (P.Secured) {
      // The users are the old file's, with their passwords.
      TUdbDataBase Db;
      Connect(Db, File, {P.MasterKey, true, "reader", "pass word"});
      EXPECT_EQ(Db.LoggedOnUser(), "reader");
    }
  }
}

// Table ids are the engine's numbers for the pages of a table: a file where a table was dropped
// from the middle gets them without the gap, every name, object id and row staying.
TEST_F(CompactTest, TableIdsCloseTheirGapsAndObjectIdsStay) {
  {
    TUdbDataBase Db;
    Db.SetDataBaseName(Path());
    Db.CreateDatabase();
    Connect(Db, Path());
    for (const char* Name : {"A", "B", "C", "D"}) {
      TUdbTable T(&Db);
      T.SetTableName(Name);
      T.AddFieldDef("ID", ftAutoInc);
      T.AddFieldDef("Text", ftMemo);
      T.AddIndexDef("ID", "ID", false, true);
      T.CreateTable();
      T.Open();
      for (int I = 0; I < 30; ++I) {
        T.Append();
        T.WriteBlob("Text", std::string(Name) + std::string(static_cast<size_t>(I) * 40, '.'));
        T.Post();
      }
    }
    Db.DeleteTable("B");
  }
  TDumpOptions WithoutIds;
  WithoutIds.WithTableIds = false;
  const std::string Before = DumpDatabase(Path(), WithoutIds);
  CompactDatabase(Path());
  EXPECT_EQ(DumpDatabase(Path(), WithoutIds), Before);
  TUdbDataBase Db;
  Connect(Db, Path());
  EXPECT_EQ(Db.ReadTableDef("A")->TableID, 1);
  EXPECT_EQ(Db.ReadTableDef("C")->TableID, 2);
  EXPECT_EQ(Db.ReadTableDef("D")->TableID, 3);
  EXPECT_EQ(Db.ObjectIdOf("C"), 3);
  EXPECT_EQ(Db.ObjectIdOf("D"), 4);
  EXPECT_EQ(Db.GetGeneratorValue(kObjectIdGenerator), 5) << "the next table's object id is still new";
}

// While another connection has the file open (in this process or another: locks belong to one
// opening of the lock file) the compaction is refused and nothing is written.
TEST_F(CompactTest, RefusesWhileAnotherConnectionHasTheFileOpen) {
  Build(Path(), {}, 100);
  const std::vector<uint8_t> Original = ReadFileBytes(Path());
  const struct {
    const char* Name;
    std::function<void(TUdbDataBase&, TUdbTable&)> Hold;
  } Cases[] = {
      {"open", [](TUdbDataBase&, TUdbTable&) {}},
      {"open for reading", [](TUdbDataBase&, TUdbTable&) {}},
      {"reading a table", [](TUdbDataBase&, TUdbTable& T) { T.HoldForRead(); }},
      {"in a transaction", [](TUdbDataBase& Db, TUdbTable&) { Db.StartTransaction(); }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TUdbDataBase Other;
    Other.SetReadOnly(std::string(Case.Name) == "open for reading");
    Connect(Other, Path());
    TUdbTable Table(&Other);
    Table.SetTableName("Items");
    Table.Open();
    Case.Hold(Other, Table);
    TUdbCompactOptions Options;
    Options.LockRetryMaximum = 2;
    Options.LockRetryInterval = 10;
    try {
      CompactDatabase(Path(), Options);
      ADD_FAILURE() << "compacted a file in use";
    } catch (const EUdbDatabaseInUse& E) {
      EXPECT_EQ(E.Path(), Path());
      EXPECT_NE(std::string(E.what()).find("in use by another connection"), std::string::npos) << E.what();
    }
    EXPECT_EQ(ReadFileBytes(Path()), Original);
    ExpectNoLeftovers(Path());
  }
  const std::string Before = DumpDatabase(Path());
  CompactDatabase(Path());
  EXPECT_EQ(DumpDatabase(Path()), Before) << "once the others are gone it works";
}

// What a killed run leaves beside the file never stops the next one, and goes.
TEST_F(CompactTest, LeftoversOfAKilledRunDoNotStopTheNext) {
  Build(Path(), {}, 100);
  const std::string Before = DumpDatabase(Path());
  WriteFileBytes(CompactNewName(Path()), std::vector<uint8_t>(3 * 4096, 7));
  WriteFileBytes(UdbLockFileName(CompactNewName(Path())), std::vector<uint8_t>(4096, 0));
  WriteFileBytes(TUdbJournal::FileNameFor(CompactNewName(Path())), std::vector<uint8_t>(100, 1));
  WriteFileBytes(Path() + ".compact-old", ReadFileBytes(Path()));
  ASSERT_EQ(link(Path().c_str(), (Path() + ".compact-link").c_str()), 0);
  CompactDatabase(Path());
  EXPECT_EQ(DumpDatabase(Path()), Before);
  ExpectNoLeftovers(Path());
}

// A file the engine finds damaged while copying is refused and left as it was; so is a file
// that is not a database, a missing one, and a database whose key is wrong.
TEST_F(CompactTest, BadFilesAreRefusedAndLeftAsTheyWere) {
  Build(Path(), {}, 60);
  uint32_t Blob = 0;
  {
    TUdbDataBase Db;
    Connect(Db, Path());
    TUdbTable T(&Db);
    T.SetTableName("Contents");
    T.Open();
    T.Last();
    std::vector<uint8_t> Raw(static_cast<size_t>(T.TableDef().RecordSize));
    T.TableDef().RecordIO()->ReadBlock(T.RecordAddress(), static_cast<uint32_t>(Raw.size()), Raw.data());
    uint32_t Length = 0;
    const TInternalFieldItem* Content = T.TableDef().InternalFields.FindField("Content");
    T.TableDef().InternalFields.GetBlobRef(Raw.data(), Content->FieldIndex, Blob, Length);
  }
  ASSERT_NE(Blob, 0u);
  PokeLE32(Path(), Blob + 4, 0);  // the first block of a blob claims no bytes
  WriteFileBytes(Dir.File("foreign.twk"), std::vector<uint8_t>(8 * 4096, 'x'));
  for (const std::string& File : {Path(), Dir.File("foreign.twk")}) {
    SCOPED_TRACE(File);
    const std::vector<uint8_t> Original = ReadFileBytes(File);
    EXPECT_THROW(CompactDatabase(File), EUdbDatabaseError);
    EXPECT_EQ(ReadFileBytes(File), Original);
    ExpectNoLeftovers(File);
  }
  EXPECT_THROW(CompactDatabase(Dir.File("missing.twk")), EUdbDatabaseError);
  EXPECT_FALSE(Exists(CompactNewName(Dir.File("missing.twk"))));
}

// The new file takes the old one's permission bits; a symbolic link to the file stays a link.
TEST_F(CompactTest, KeepsPermissionsAndSymbolicLinks) {
  Build(Path(), {}, 60);
  ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
  const std::string Link = Dir.File("link.twk");
  ASSERT_EQ(symlink(Path().c_str(), Link.c_str()), 0);
  const std::string Before = DumpDatabase(Path());
  const TUdbCompactResult Result = CompactDatabase(Link);
  EXPECT_EQ(Result.Path, Path());
  struct stat Status {};
  ASSERT_EQ(lstat(Link.c_str(), &Status), 0);
  EXPECT_TRUE(S_ISLNK(Status.st_mode));
  ASSERT_EQ(stat(Path().c_str(), &Status), 0);
  EXPECT_EQ(Status.st_mode & 07777, 0640u);
  EXPECT_EQ(DumpDatabase(Path()), Before);
}

}  // namespace
}  // namespace twk::test
