// The database component: creating and connecting, the database header, master and system
// tables, generators, table definitions, the engine log and in-memory databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udb/udbLogger.h"
#include "udbDataSetTestUtil.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Tests the database component through real files in a temporary folder, and also covers the
// in-memory database and the engine log. Most tests create a file, often with
// CreateCollectionFile, connect to it, and check names, ids, error codes or stored bytes. Several
// connect again with a second object or a reopened one, which shows that the result is in the file
// and not just in memory. The fixture supplies the one path that these steps share.
class udbDatabaseTest : public ::testing::Test {
protected:
  std::string Path() const { return Dir.File("db.twk"); }
  // Opens an existing file only. The caller has to create it first, since Open on a missing path
  // raises ueFileNotFound.
  void Connect(TUdbDataBase& Db) {
    Db.SetDataBaseName(Path());
    Db.Open();
  }
  // Edits the file's bytes directly, so no connection should have it open. With FixCheckValue the
  // check value at offset 250 is made to match the edited header, which lets the edit get past the
  // checksum to the checks behind it.
  void PatchHeader(const std::function<void(std::vector<uint8_t>&)>& Change, bool FixCheckValue) {
    std::vector<uint8_t> File = ReadFileBytes(Path());
    Change(File);
    // Has to follow Change, because the value is computed from the edited bytes.
    if (FixCheckValue) PutLE32(File.data() + 250, TUdbDatabaseHeader::ComputeCheckValue(File.data()));
    WriteFileBytes(Path(), File);
  }
  TTempDir Dir;
};

TEST_F(udbDatabaseTest, CollectionTablesGetTheirIdsObjectIdsAndGenerator) {
  CreateCollectionFile(Path());
  TUdbDataBase Db;
  Connect(Db);
  // The names come back in alphabetical order, while the ids below follow the order of creation:
  // Contents is listed second but has id 3.
  EXPECT_EQ(Db.TableNames(), (std::vector<std::string>{"Bookmarks", "Contents", "Snapshots"}));
  EXPECT_EQ(Db.TableNames(true), (std::vector<std::string>{"$SYSTBL_INTGENERATOR", "$SYSTBL_OBJECTIDREF"}));
  EXPECT_EQ(Db.ReadTableDef("Bookmarks")->TableID, 1);
  // The lower-case spelling shows that table names are found without regard to case.
  EXPECT_EQ(Db.ReadTableDef("snapshots")->TableID, 2);
  EXPECT_EQ(Db.ReadTableDef("Contents")->TableID, 3);
  EXPECT_EQ(Db.ReadTableDef("$SYSTBL_OBJECTIDREF")->TableID, 1026);
  EXPECT_EQ(Db.ReadTableDef("$SYSTBL_INTGENERATOR")->TableID, 1027);
  EXPECT_EQ(Db.ObjectIdOf("Bookmarks"), 1);
  EXPECT_EQ(Db.ObjectIdOf("Snapshots"), 2);
  EXPECT_EQ(Db.ObjectIdOf("Contents"), 3);
  EXPECT_EQ(Db.ObjectIdOf("$SYSTBL_OBJECTIDREF"), 0) << "system tables have no object id";
  // Each call returns the current value and moves the generator on. The three tables took 1 to 3,
  // so the next value is 4.
  EXPECT_EQ(Db.GetGeneratorValue(kObjectIdGenerator), 4);
  EXPECT_EQ(Db.GetGeneratorValue("Fresh"), 1) << "a new generator starts at 1";
  EXPECT_EQ(Db.GetGeneratorValue("FRESH"), 2);
  // With false as the second argument a missing generator is an error instead of being created.
  ExpectUdbError(ueObjectNotFound, [&] { Db.GetGeneratorValue("Missing", false); });

  const TUdbDatabaseHeader& H = Db.Header();
  EXPECT_EQ(H.Version, "1.41.02");
  EXPECT_EQ(H.DatabaseName, "db.twk");
  EXPECT_EQ(H.CreatorName, "twk");
  EXPECT_EQ(H.ProtectionLevel, plPlain);
  EXPECT_EQ(Db.MinorVersion(), 41);
  // The file's own level passes without an exception; one level higher is refused below.
  Db.CheckMinorVersion(41);
  try {
    Db.CheckMinorVersion(42);
    ADD_FAILURE();
  } catch (const EUdbDatabaseError& E) {
    EXPECT_EQ(E.ErrorCode(), ueHigherLevelRequired);
    EXPECT_EQ(E.Context(), "This database version does not support this operation 42");
  }
}

TEST_F(udbDatabaseTest, SettingsAndNamesAreChecked) {
  TUdbDataBase Db;
  // A key that is too short gets the same code as one that is too long: 3 and 101 characters both
  // raise ueKeySizeTooLarge.
  ExpectUdbError(ueKeySizeTooLarge, [&] { Db.SetMasterKey("abc"); });
  ExpectUdbError(ueKeySizeTooLarge, [&] { Db.SetMasterKey(std::string(101, 'k')); });
  Db.SetMasterKey("");
  ExpectUdbError(ueInvalidDatabaseName, [&] { Db.CreateDatabase(); });
  Db.SetDataBaseName(Path());
  EXPECT_EQ(Db.Directory(), Dir.File(""));
  EXPECT_EQ(Db.DataBaseName(), "db.twk");
  ExpectUdbError(ueFileNotFound, [&] { Db.Open(); });
  EXPECT_FALSE(Db.Connected());
  Db.CreateDatabase();
  ExpectUdbError(ueFileExists, [&] { Db.CreateDatabase(); });
  Db.Open();
  ExpectUdbError(ueConnectedDatabase, [&] { Db.SetDataBaseName(Dir.File("other.twk")); });
  ExpectUdbError(ueConnectedDatabase, [&] { Db.SetReadOnly(true); });
  TTableDef Def;
  Def.InternalFields.AddField("A", ftInteger);
  Def.Finish();
  // 41 characters is one too many; the name of 40 characters further down is accepted.
  ExpectUdbError(ueInvalidTableName, [&] { Db.CreateTable(std::string(41, 't'), Def); });
  ExpectUdbError(ueNoSuchTable, [&] { Db.ReadTableDef("Nothing"); });
  Db.CreateTable(std::string(40, 't'), Def);
  TTableDef Again;
  Again.InternalFields.AddField("A", ftInteger);
  Again.Finish();
  // The same 40 letters in capitals collide with the existing table, since names are compared
  // without case.
  ExpectUdbError(ueTableExists, [&] { Db.CreateTable(std::string(40, 'T'), Again); });
  Db.Close();
  EXPECT_FALSE(Db.Connected());
}

// Only the bare name means the in-memory database: a file called MEMORY is a file.
TEST_F(udbDatabaseTest, AFileNamedMemoryIsAFile) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Dir.File("MEMORY"));
  EXPECT_FALSE(Db.IsMemory());
  Db.CreateDatabase();
  Db.Open();
  EXPECT_TRUE(Db.HasDisk());
  Db.Close();

  TUdbDataBase Memory;
  Memory.SetDataBaseName("MEMORY");
  EXPECT_TRUE(Memory.IsMemory());
  // An in-memory database is opened without CreateDatabase, and it has no disk manager to hand
  // out.
  Memory.Open();
  ExpectUdbError(ueInMemoryDatabase, [&] { Memory.Disk(); });
  // T is still open when Memory closes, which is what the last check of this test relies on.
  TUdbTable T(&Memory);
  T.SetTableName("Numbers");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("Value", ftInteger);
  T.AddIndexDef("ID", "ID");
  T.CreateTable();
  T.Open();
  for (int32_t V : {3, 1, 2}) {
    T.Append();
    T.SetInteger("Value", V);
    T.Post();
  }
  EXPECT_EQ(T.RecordCount(), 3u);
  ExpectUdbError(ueWrongTableType, [&] { Memory.RenameTable("Numbers", "Other"); });
  Memory.Close();
  EXPECT_FALSE(T.Active()) << "closing the database closes its datasets";
}

TEST_F(udbDatabaseTest, DamagedOrNewerHeadersAreRefused) {
  CreateCollectionFile(Path());
  const std::vector<uint8_t> Original = ReadFileBytes(Path());
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    // False leaves the old check value in place, so the edit itself must be caught by it. True
    // repairs the value, so that the version check is what refuses the file.
    bool FixCheckValue;
    int Code;
    const char* Context;
  };
  // The version text starts at offset 204 with two bytes for a character. Index 6 of "1.41.02" is
  // therefore at 204 + 12 = 216, and changing it to '3' gives the level 1.41.03.
  const std::vector<TCase> Cases = {
      {"creator byte", [](std::vector<uint8_t>& F) { F[134] ^= 1; }, false, ueCorruptHeader, ""},
      {"reserved byte", [](std::vector<uint8_t>& F) { F[197] = 7; }, false, ueCorruptHeader, ""},
      {"check value", [](std::vector<uint8_t>& F) { F[252] ^= 0x80; }, false, ueCorruptHeader, ""},
      {"format level 3", [](std::vector<uint8_t>& F) { F[204 + 2 * 6] = '3'; }, true, ueHigherLevelRequired,
       "Current database disk format is 1.41.03"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteFileBytes(Path(), Original);
    PatchHeader(C.Change, C.FixCheckValue);
    // Taken after the patch, so the last check compares the file with its damaged state and would
    // notice an attempt by Open to repair it.
    const std::vector<uint8_t> Damaged = ReadFileBytes(Path());
    TUdbDataBase Db;
    try {
      Connect(Db);
      ADD_FAILURE() << "accepted";
    } catch (const EUdbDatabaseError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code) << E.what();
      EXPECT_EQ(E.Context(), C.Context);
    }
    EXPECT_FALSE(Db.Connected());
    EXPECT_EQ(ReadFileBytes(Path()), Damaged) << "nothing was written";
  }
}

// Each block uses its own TUdbDataBase, so no key is carried over from one connection to the next.
TEST_F(udbDatabaseTest, EncryptedDatabaseNeedsItsMasterKey) {
  {
    TUdbDataBase Db;
    Db.SetDataBaseName(Path());
    Db.SetUseEncryption(true);
    // The refused call leaves no file behind; otherwise the second CreateDatabase would raise
    // ueFileExists.
    ExpectUdbError(ueInvalidPassword, [&] { Db.CreateDatabase(); });
    Db.SetMasterKey("secret key");
    Db.CreateDatabase();
    Db.Open();
    EXPECT_EQ(Db.Header().ProtectionLevel, plEncrypted);
    TUdbTable T(&Db);
    DefineContents(T);
    T.CreateTable();
    T.Open();
    T.Append();
    T.SetString("GUID", "{g}");
    T.WriteBlob("Content", "plain words");
    T.Post();
  }
  // Encryption keeps the file a whole number of 4096-byte pages.
  EXPECT_EQ(ReadFileBytes(Path()).size() % 4096, 0u);
  {
    TUdbDataBase Db;
    Db.SetDataBaseName(Path());
    // This key has ten characters like the right one, so it is refused for its content and not for
    // its length.
    Db.SetMasterKey("wrong key!");
    try {
      Db.Open();
      ADD_FAILURE();
    } catch (const EUdbDatabaseError& E) {
      EXPECT_EQ(E.ErrorCode(), ueDataCorruption);
      EXPECT_EQ(E.Context(), "The MasterKey is incorrect");
    }
    EXPECT_FALSE(Db.Connected());
  }
  {
    TUdbDataBase Db;
    Db.SetDataBaseName(Path());
    // A missing key raises ueInvalidPassword, while a wrong one raises ueDataCorruption. The
    // failed attempt leaves the object usable for the next Open.
    ExpectUdbError(ueInvalidPassword, [&] { Db.Open(); }) ;
    // The callback can supply the key at the time of opening by filling its third argument.
    Db.SetBeforeLogin([](std::string&, std::string&, std::string& Key) {
      Key = "secret key";
      return true;
    });
    Db.Open();
    TUdbTable T(&Db);
    T.SetTableName("Contents");
    T.Open();
    EXPECT_EQ(T.ReadBlob("Content"), "plain words");
  }
}

// Secured databases keep users whose passwords are stored only as salted slow hashes.
TEST_F(udbDatabaseTest, SecuredDatabaseLogsOnByNameAndPassword) {
  {
    TUdbDataBase Db;
    Db.SetDataBaseName(Path());
    Db.SetSecured(true);
    Db.SetMasterKey("master key");
    // The password set before creation becomes that of the Administrator, who logs on with it
    // below.
    Db.SetPassword("admin's secret");
    Db.CreateDatabase();
  }
  const std::vector<uint8_t> File = ReadFileBytes(Path());
  const std::string Secret = "admin's secret";
  EXPECT_EQ(std::search(File.begin(), File.end(), Secret.begin(), Secret.end()), File.end()) << "never stored clear";
  // Hides the fixture's Connect and sets the key, name and password before Open, which needs them
  // all.
  auto Connect = [&](const std::string& User, const std::string& Password, TUdbDataBase& Db) {
    Db.SetDataBaseName(Path());
    Db.SetMasterKey("master key");
    Db.SetUserName(User);
    Db.SetPassword(Password);
    Db.Open();
  };
  {
    TUdbDataBase Db;
    Connect("Administrator", "admin's secret", Db);
    EXPECT_EQ(Db.Header().ProtectionLevel, plSecured);
    // The user name is reported in lower case whatever the spelling at logon.
    EXPECT_EQ(Db.LoggedOnUser(), "administrator");
    Db.AddUser("reader", "pass word");
    ExpectUdbError(ueObjectExists, [&] { Db.AddUser("READER", "x"); });
    TUdbTable Users(&Db);
    Users.SetTableName(kSecUsersTable);
    Users.Open();
    ASSERT_TRUE(Users.Locate("UserName", {std::string("reader")}));
    EXPECT_EQ(Users.GetString("Pwd0"), "pbkdf2-sha256");
    // Recomputes the hash from the stored parts: Pwd2 is the salt and Pwd1 the number passed with
    // it, and the result must equal Pwd3.
    EXPECT_EQ(Users.GetString("Pwd3"),
              TUdbDataBase::HashPassword("pass word", Users.GetString("Pwd2"), Users.GetInteger("Pwd1")));
    // Each salt byte takes two characters, hence 32.
    EXPECT_EQ(Users.GetString("Pwd2").size(), 32u) << "16 bytes of salt";
  }
  // A wrong password and an unknown user raise the same code, so the error does not tell which
  // part was wrong.
  for (const auto& [User, Password] : {std::pair<std::string, std::string>{"reader", "pass words"},
                                       {"nobody", "pass word"}, {"system", ""}}) {
    TUdbDataBase Db;
    ExpectUdbError(ueBadUserNameOrPassword, [&] { Connect(User, Password, Db); });
    EXPECT_FALSE(Db.Connected());
  }
  TUdbDataBase Db;
  Connect("reader", "pass word", Db);
  EXPECT_EQ(Db.LoggedOnUser(), "reader");
}

TEST_F(udbDatabaseTest, TablesAreRenamedAndDeleted) {
  CreateCollectionFile(Path());
  TUdbDataBase Db;
  Connect(Db);
  TUdbTable T(&Db);
  T.SetTableName("Contents");
  T.Open();
  T.Append();
  T.WriteBlob("Content", std::string(3000, 'x'));
  T.Post();
  // A table can't be deleted while a dataset has it open, so T is closed before the next steps.
  ExpectUdbError(ueTableIsOpen, [&] { Db.DeleteTable("Contents"); });
  T.Close();
  ExpectUdbError(ueTableExists, [&] { Db.RenameTable("Contents", "bookmarks"); });
  Db.RenameTable("Contents", "Pages");
  // Renaming keeps the object id that the table got when it was created.
  EXPECT_EQ(Db.ObjectIdOf("Pages"), 3);
  EXPECT_FALSE(Db.TableExists("Contents"));
  T.SetTableName("Pages");
  T.Open();
  EXPECT_EQ(T.RecordCount(), 1u);
  T.Close();
  // Counted before the deletion, because deleting gives pages back to the file for reuse and does
  // not cut the file.
  const uint32_t Pages = Db.Disk().PageCount();
  Db.DeleteTable("Pages");
  EXPECT_FALSE(Db.TableExists("Pages"));
  EXPECT_EQ(Db.ObjectIdOf("Pages"), 0);
  EXPECT_EQ(Db.Disk().PageCount(), Pages) << "the file does not shrink";
  ExpectUdbError(ueNoSuchTable, [&] { T.Open(); });
  Db.Close();
  // Connecting again reads the names from the file, so the rename and the deletion must have been
  // stored.
  Connect(Db);
  EXPECT_EQ(Db.TableNames(), (std::vector<std::string>{"Bookmarks", "Snapshots"}));
}

TEST(udbDBLoggerTest, KeepsTheLast500LinesAndErrorsAreLogged) {
  // The log is one instance shared by the whole process. It is cleared first so that lines from
  // other tests can't change the count.
  TDBLogger& Log = TDBLogger::Instance();
  Log.Clear();
  for (int I = 0; I < 510; ++I) Log.Log("Test", "line " + std::to_string(I));
  const std::vector<std::string> Lines = Log.Lines();
  ASSERT_EQ(Lines.size(), 500u);
  EXPECT_NE(Lines.front().find(" : line 10"), std::string::npos) << Lines.front();
  EXPECT_NE(Lines.back().find("Test : line 509"), std::string::npos) << Lines.back();
  try {
    // Raising the error writes the log line by itself, so the handler has nothing to do.
    RaiseUdbError(ueNoSuchTable, "Gone");
  } catch (const EUdbDatabaseError&) {
  }
  EXPECT_NE(Log.Lines().back().find("ErrCode 10024 [ErrContext No such table]. CustomMsg Gone"), std::string::npos)
      << Log.Lines().back();
  Log.IncCounter("ROOTADDRNOTVALID", 2);
  // Without a second argument the counter goes up by one: 2 + 1 = 3.
  Log.IncCounter("ROOTADDRNOTVALID");
  EXPECT_EQ(Log.Counter("ROOTADDRNOTVALID"), 3);
  Log.Clear();
}

}  // namespace
}  // namespace twk::test
