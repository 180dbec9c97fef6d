// Table definitions: building them, their stored text, and the managers that create, open,
// share, close and delete tables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "udb/udbTableMgrUnit.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Checks table definitions from the building of one, through its text form, to the managers that
// create and open real tables from it. BookmarksDef supplies one definition with fixed values,
// which is compared with a stored text, read back, damaged piece by piece and finally used to
// create tables. The manager tests share a fixture that opens a disk manager over a temporary
// database. There a definition is created first and then connected, and the connection gives
// access to the header, the IO interfaces and the index managers. A connected table must be
// released before it can be deleted.
std::string FixturePath(const std::string& Name) {
  std::string Here = __FILE__;
  return Here.substr(0, Here.rfind('/')) + "/fixtures/" + Name;
}

// Binary mode keeps the CR LF line ends, which belong to the text being compared. A file that
// cannot be opened yields an empty string, so the comparison fails instead of passing unnoticed.
std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// A table shaped like the collection's bookmark table, with fixed values where a new definition
// would take the clock or a random number.
std::unique_ptr<TTableDef> BookmarksDef() {
  auto D = std::make_unique<TTableDef>();
  TInternalFields& F = D->InternalFields;
  AddBookmarkFields(F);
  // The ids run from 1000 to 1016, one for each of the 17 fields, so the text comes out the same
  // on each run.
  for (size_t I = 0; I < F.Count(); ++I) F.Item(I).FieldGeneratorId = 1000 + static_cast<int32_t>(I);
  // The order fixes the index numbers used further down: ID is 0, ParentId 1 and GUID 11. None is
  // unique, so each gets two key fields, its own and the hidden sequence number, which makes 26 in
  // all.
  for (const char* Name : {"ID", "ParentId", "ItemKind", "NameHash", "Deleted", "Marked", "UrlHash", "State",
                           "Priority", "ChangeStatus", "NextCheckTime", "GUID", "AutoCheck"})
    D->AddIndex({Name, Name, 0, "", ""});
  D->Finish();
  D->TableID = 1;
  D->OwnerFlag = 16;
  D->TableName = "Bookmarks";
  D->AltName = "Bookmarks";
  D->OS = "Linux 6.1";
  D->CreationDate = 46371.5;
  D->LastModDate = 46371.5;
  D->CreatedBy = "twk";
  return D;
}

TEST(udbTableDefTest, BookmarksTableHasTheFixedTextForm) {
  auto D = BookmarksDef();
  EXPECT_EQ(D->RecordSize, 181);
  EXPECT_TRUE(D->UsesBlobs);
  // The whole text is compared, property order and line ends included, so a change to the bookmark
  // fields, the index list or the writer needs a matching change to the fixture.
  EXPECT_EQ(D->ToText(), ReadText(FixturePath("BookmarksTableDef.txt")));
}

TEST(udbTableDefTest, TextReadBackIsEqual) {
  auto D = BookmarksDef();
  auto Back = TTableDef::FromText(D->ToText());
  EXPECT_TRUE(Back->SameAs(*D));
  EXPECT_EQ(Back->InternalFields.RecordSize(), 181u);
  // Comparing the texts as well would reveal a property that SameAs does not look at.
  EXPECT_EQ(Back->ToText(), D->ToText());
}

// Values that exercise every rule of the text: quotes, bytes outside printable ASCII, long
// strings split over lines, non-default attributes, options of key fields.
TEST(udbTableDefTest, UnusualValuesSurviveTheText) {
  TTableDef D;
  // The attribute mixes plain text with a tab, a line break and UTF-8 bytes. Bytes outside
  // printable ASCII are written by decimal code outside the quotes: 0xC3 0xA9 becomes #195#169.
  D.InternalFields.AddField("Text'Field", ftString, 255).TextAttribute = std::string("tab\there\r\n") + "\xC3\xA9t\xC3\xA9";
  D.InternalFields.AddField("Amount", ftCurrency).Decimals = 2;
  D.InternalFields.AddField("Small", ftSmallint).Required = true;
  D.InternalFields.AddField("Blob", ftBlob).Hidden = true;
  // The fourth value names the fields that descend. It lists just Small, so the ixDescending
  // option must not reach the first key field, which is checked after reading back.
  D.AddIndex({"ByText", "Text'Field;Small", ixDescending | ixCaseInsensitive, "Small", ""});
  D.AddIndex({"Amount", "Amount", ixUnique, "", ""});
  D.Finish();
  D.TableName = "T";
  D.AltName = std::string(150, 'x') + "''" + std::string(64, '#');
  // The value looks like a character code but is three ordinary characters, and has to come back
  // as such, not as a carriage return.
  D.Password = "#13";
  // One third has no finite decimal or binary form, so SameAs holds only if the text carries
  // enough digits to restore the same double.
  D.CreationDate = 1.0 / 3.0;
  D.LastModDate = -12345.000001;
  D.Encrypted = true;
  D.EncryptionLevel = encStrong;
  D.SortOrder = soASCII;
  D.DefaultBlobSize = 4096;
  D.InternalTable = true;
  const std::string Text = D.ToText();
  EXPECT_NE(Text.find("' +\r\n"), std::string::npos) << "long strings are split";
  EXPECT_NE(Text.find("'tab'#9'here'#13#10#195#169't'#195#169"), std::string::npos) << Text;
  auto Back = TTableDef::FromText(Text);
  EXPECT_TRUE(Back->SameAs(D));
  EXPECT_EQ(Back->KeyFields[1].DataType, ftSmallint);
  EXPECT_TRUE(Back->KeyFields[1].Descending);
  EXPECT_FALSE(Back->KeyFields[0].Descending);
  // Lines ending in LF alone read the same.
  std::string Unix = Text;
  for (size_t P; (P = Unix.find('\r')) != std::string::npos;) Unix.erase(P, 1);
  auto FromUnix = TTableDef::FromText(std::string(Unix));
  EXPECT_TRUE(FromUnix->SameAs(D)) << "the CR of the text attribute is written as #13";
}

TEST(udbTableDefTest, IndexDefinitionsFollowTheirFields) {
  TTableDef D;
  D.InternalFields.AddField("ID", ftAutoInc);
  D.InternalFields.AddField("GUID", ftString, 40);
  D.AddIndex({"ID", "ID", 0, "", ""});
  D.AddIndex({"GUID", "GUID", 0, "", ""});
  D.AddIndex({"PK", "ID", ixPrimary, "", ""});
  D.Finish();
  ASSERT_EQ(D.InternalIndexDefs.size(), 3u);
  // A non-unique index gets the hidden sequence number: two fields, a one-byte bitmap.
  EXPECT_EQ(D.InternalIndexDefs[0].MaximumKeySize, 19);
  EXPECT_EQ(D.InternalIndexDefs[0].KeyDataOffset, 1);
  EXPECT_EQ(D.InternalIndexDefs[1].MaximumKeySize, 58);
  EXPECT_EQ(D.InternalIndexDefs[2].MaximumKeySize, 15);
  // Key fields of all indexes stand in one list, in index order: ID and its sequence number, GUID
  // and its sequence number, then the single ID of the primary index at 4.
  ASSERT_EQ(D.KeyFields.size(), 5u);
  EXPECT_TRUE(D.KeyFields[1].Hidden);
  // The hidden key is not a declared field but is taken from the start of the record: the sequence
  // number at offset 6, with byte 0 in the place of a null flag.
  EXPECT_EQ(D.KeyFields[1].RecBufOffset, 6);
  EXPECT_EQ(D.KeyFields[1].NullFlagOffset, 0);
  EXPECT_EQ(D.KeyFields[4].IndexName, "PK");

  // A table without any index of its own gets a hidden one from Finish, so there is at least one
  // index to walk the records by.
  TTableDef Plain;
  Plain.InternalFields.AddField("Value", ftInteger);
  Plain.Finish();
  ASSERT_EQ(Plain.InternalIndexDefs.size(), 1u);
  EXPECT_EQ(Plain.InternalIndexDefs[0].IndexName, "_LogicalRecNo");
  EXPECT_TRUE(Plain.InternalIndexDefs[0].Hidden);
  ASSERT_EQ(Plain.KeyFields.size(), 1u);
  EXPECT_TRUE(Plain.KeyFields[0].Hidden);
}

TEST(udbTableDefTest, IndexDefinitionErrors) {
  struct TCase {
    const char* Fields;
    int Code;
  };
  // The errors come from AddIndex itself, not from a later Finish. Two strings of 255 characters
  // exceed the key size, while one of them together with a smallint is accepted in the test above.
  for (const TCase& C : {TCase{"Missing", ueNoSuchField}, TCase{"Memo", ueFieldTypeNotIndexable},
                         TCase{"A;B", ueKeySizeTooLarge}}) {
    SCOPED_TRACE(C.Fields);
    TTableDef D;
    D.InternalFields.AddField("A", ftString, 255);
    D.InternalFields.AddField("B", ftString, 255);
    D.InternalFields.AddField("Memo", ftMemo);
    ExpectUdbError(C.Code, [&] { D.AddIndex({"I", C.Fields, 0, "", ""}); });
  }
}

// Damaged texts: each is the bookmark table's text with one change.
TEST(udbTableDefTest, DamagedTextsAreRefused) {
  const std::string Good = BookmarksDef()->ToText();
  // Changes the first occurrence only. EXPECT is used because ASSERT returns without a value and
  // does not compile in a function that returns one. If the search text is gone, the failure names
  // it and the unchanged text is returned.
  auto Replace = [&](const std::string& From, const std::string& To) {
    std::string T = Good;
    const size_t P = T.find(From);
    EXPECT_NE(P, std::string::npos) << From;
    if (P != std::string::npos) T.replace(P, From.size(), To);
    return T;
  };
  struct TCase {
    const char* Name;
    std::string Text;
    int Code;
    const char* Message;
  };
  // Each case breaks one rule and names the code and a part of the message it must lead to. The
  // numbers contradict the rest of the text: 180 against a layout of 181 bytes, or offset 4100 for
  // Name, which lies at 41. The "no end" case cuts off the last five bytes, the closing "end" with
  // its CR LF.
  const TCase Cases[] = {
      {"unknown property", Replace("  UsesBlobs = True\r\n", "  UsesBlobs = True\r\n  Colour = 5\r\n"), ueInternal,
       "unknown or misplaced property \"Colour\""},
      {"misplaced property", Replace("  TableID = 1\r\n  OwnerFlag = 16\r\n", "  OwnerFlag = 16\r\n  TableID = 1\r\n"),
       ueInternal, "unknown or misplaced property"},
      {"unknown item property", Replace("      KeyIndex = 0\r\n", "      KeyIndex = 0\r\n      Extra = 1\r\n"),
       ueInternal, "\"Extra\""},
      {"empty text", "", ueInternal, "Internal error - the table definition could not be read"},
      {"not an object", Replace("object TTableDef", "object TOther"), ueInternal, "object TTableDef"},
      {"no end", Good.substr(0, Good.size() - 5), ueInternal, "missing \"end\""},
      {"unknown enumeration", Replace("ftAutoInc", "ftNothing"), ueInternal, "unknown value"},
      {"bad integer", Replace("RecordSize = 181", "RecordSize = 18x1"), ueInternal, "not a valid integer"},
      {"huge integer", Replace("RecordSize = 181", "RecordSize = 99999999999"), ueInternal, "not a valid integer"},
      {"unterminated string", Replace("TableName = 'Bookmarks'", "TableName = 'Bookmarks"), ueInternal,
       "unterminated string"},
      {"record size", Replace("RecordSize = 181", "RecordSize = 180"), ueInternal, "record size"},
      {"field offset", Replace("DataOffset = 41", "DataOffset = 4100"), ueInternal, "layout of field Name"},
      {"key outside record", Replace("RecBufOffset = 35", "RecBufOffset = 4000"), ueInternal, "lies outside the record"},
      {"key of unknown index", Replace("IndexName = 'GUID'\r\n      Hidden", "IndexName = 'Nothing'\r\n      Hidden"),
       ueIndexDoesNotExist, "Nothing"},
      {"bad field type", Replace("DataType = ftMemo", "DataType = ftVariant"), ueInvalidFieldType, "ftVariant"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      TTableDef::FromText(C.Text);
      // Reached only when FromText did not throw. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EUdbDatabaseError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Managers

class udbTableDefMgrTest : public ::testing::Test {
protected:
  // Members are built in the order they are declared, so the directory exists before the database
  // file, and the disk manager before the table manager that refers to it; they go away in
  // reverse. The header interface and the map address are set before Open.
  udbTableDefMgrTest() : Db(Dir.File("tables.udb")), Mgr(Db.Disk, false) {
    Mgr.SetHeaderInterface(&Db.UserHdrIO);
    Mgr.SetMapAddress(kUserHdrMapAddress);
    Mgr.Open();
  }
  TTempDir Dir;
  TTestDb Db;
  TDiskTableDefMgr Mgr;
};

TEST_F(udbTableDefMgrTest, CreatingATableMakesAnEmptyRootPerIndex) {
  auto D = BookmarksDef();
  // Cleared so that the values 1 and 16 seen after creation must come from the manager and not
  // from BookmarksDef.
  D->TableID = 0;
  D->OwnerFlag = 0;
  // Keeps ID, ParentId and ItemKind. The key fields have to be cut to match, two for each index,
  // or the rest would name indexes that are gone.
  D->InternalIndexDefs.resize(3);
  D->KeyFields.resize(6);
  Mgr.CreateTableDef("Bookmarks", *D);
  EXPECT_EQ(D->TableID, 1);
  EXPECT_EQ(D->OwnerFlag, 16u);
  TTableHeader* H = Mgr.HeaderMgr().OpenTable(1);
  ASSERT_EQ(H->IndexCount(), 3u);
  const std::vector<uint8_t> File = ReadFileBytes(Dir.File("tables.udb"));
  for (uint32_t I = 0; I < 3; ++I) {
    EXPECT_EQ(H->IndexDepth(I), 1);
    const uint32_t Root = H->IndexRoot(I);
    // The whole root page must lie within the file, so the pages have to be on disk already while
    // the table is in use.
    ASSERT_LT(Root + P, File.size() + 1);
    EXPECT_EQ(Root % P, 0u);
    EXPECT_EQ(FileLE32(File, Root), 1u) << "an empty leaf";
    EXPECT_TRUE(std::all_of(File.begin() + Root + 4, File.begin() + Root + P, [](uint8_t B) { return B == 0; }));
    EXPECT_EQ(Db.Disk.GetPageMapEntry(Root / P), AllocationCode(1, puIndex));
  }
  Mgr.HeaderMgr().CloseTable(H);
  Mgr.OpenTableDefConnection("Bookmarks", *D);
  // The definition is connected at this point, so it cannot create a second table, even under a
  // free name. A definition that is not connected gets past that check but is refused for the name
  // already taken.
  ExpectUdbError(ueNotValidOnObject, [&] { Mgr.CreateTableDef("Other", *D); });
  ExpectUdbError(ueObjectExists, [&] { Mgr.CreateTableDef("Bookmarks", *BookmarksDef()); });
}

TEST_F(udbTableDefMgrTest, ConnectionsShareOneDefinition) {
  auto D = BookmarksDef();
  Mgr.CreateTableDef("Bookmarks", *D);
  // Two separate definitions read from one text stand for two users of the table. Connecting them
  // must lead both to the same shared definition, header and IO objects.
  auto First = TTableDef::FromText(D->ToText());
  auto Second = TTableDef::FromText(D->ToText());
  TTableDef& Shared = Mgr.OpenTableDefConnection("Bookmarks", *First);
  EXPECT_EQ(&Mgr.OpenTableDefConnection("Bookmarks", *Second), &Shared);
  EXPECT_EQ(Shared.Connections(), 2);
  EXPECT_EQ(First->RecordIO(), Second->RecordIO());
  EXPECT_EQ(First->Header(), Shared.Header());
  EXPECT_EQ(Shared.RecordIO()->BlockSize(), 181);
  EXPECT_EQ(Shared.BlobIO()->BlockSize(), 512);
  EXPECT_EQ(Shared.IndexIO()->BlockSize(), 4096);
  EXPECT_EQ(Shared.RecordIO()->AllocCode(), AllocationCode(1, puRecord));
  EXPECT_EQ(Shared.RecordIO()->IOFlags(), 1u);

  ExpectUdbError(ueNotValidOnObject, [&] { Mgr.RestructureTableDef(*First); });
  ExpectUdbError(ueObjectInUse, [&] { Mgr.DeleteTableDef(*First); });
  EXPECT_EQ(Mgr.OpenCount(), 1u) << "the refused delete still ended one connection";
  // Second held the remaining connection. Once it is closed the table counts as not open, a
  // further close finds nothing, and the delete that was refused above goes through with the same
  // First.
  Mgr.CloseTableDefConnection(*Second);
  EXPECT_EQ(Mgr.OpenCount(), 0u);
  EXPECT_FALSE(Second->Opened());
  ExpectUdbError(ueObjectNotFound, [&] { Mgr.CloseTableDefConnection(1); });

  Mgr.DeleteTableDef(*First);
  EXPECT_EQ(First->TableID, 0);
  EXPECT_TRUE(Mgr.HeaderMgr().Map().empty());
}

TEST_F(udbTableDefMgrTest, RecordsAndKeysThroughAnOpenTable) {
  auto D = BookmarksDef();
  D->InternalIndexDefs[11].Unique = true;  // GUID
  // Each index has two key fields, so those of index 11 are 22 and 23. A unique index carries no
  // hidden sequence number: entry 23 goes, and the key size drops by its four bytes. The three
  // changes belong together.
  D->KeyFields.erase(D->KeyFields.begin() + 23);
  D->InternalIndexDefs[11].MaximumKeySize -= 4;
  Mgr.CreateTableDef("Bookmarks", *D);
  TTableDef& T = Mgr.OpenTableDefConnection("Bookmarks", *D);
  auto Indexes = T.CreateIndexManager();
  TRecordMgr Records(T.InternalFields);
  Records.Open(T.RecordIO(), T.Blob());
  const TInternalFields& F = T.InternalFields;
  auto Record = [&](int32_t Parent, const std::string& Guid) {
    std::vector<uint8_t> Rec(F.RecordSize(), 0);
    F.SetFieldData(Rec.data(), 1, &Parent, -1);
    F.SetFieldData(Rec.data(), 15, Guid.data(), static_cast<int32_t>(Guid.size()));
    return Rec;
  };
  // The order matters: the header is read afresh and the chain heads loaded before a block is
  // taken, and the keys need the address and the numbers that InsertRecord puts into Rec. When
  // InsertKeys throws, the last two steps are skipped and the header is not written.
  auto Insert = [&](std::vector<uint8_t>& Rec) {
    T.Header()->ReadHeader();
    Records.LoadChainHeads(*T.Header());
    const uint32_t Address = Records.InsertRecord(Rec.data(), *T.Header());
    Indexes->InsertKeys(Rec.data(), Address);
    Records.StoreChainHeads(*T.Header());
    T.Header()->WriteHeader();
    return Address;
  };
  std::vector<uint8_t> A = Record(5, "{A}"), B = Record(5, "{B}"), C = Record(7, "{A}");
  const uint32_t AddrA = Insert(A);
  const uint32_t AddrB = Insert(B);
  ExpectUdbError(ueKeyViolation, [&] { Insert(C); });
  // The third record repeats the GUID of the first, and eleven indexes stand before GUID. All must
  // still count two entries, so keys entered before the violation have been taken out again.
  for (size_t I = 0; I < Indexes->Count(); ++I) EXPECT_EQ(Indexes->Item(I).RecordCount(), 2u) << I;

  // A failed key update puts the old keys back in every index.
  std::vector<uint8_t> Changed = B;
  const int32_t Parent = 9;
  F.SetFieldData(Changed.data(), 1, &Parent, -1);
  F.SetFieldData(Changed.data(), 15, "{A}", 3);
  ExpectUdbError(ueKeyViolation, [&] { Indexes->UpdateKeys(B.data(), Changed.data(), AddrB); });
  TIndexItem& ByParent = *Indexes->Find("ParentId");
  // Seek returns 0 for a match and 1 for none. Both records have parent 5, so the hidden sequence
  // number orders them and the one inserted first is found first. Parent 9 must not be found,
  // since the failed update was undone.
  EXPECT_EQ(ByParent.Seek(ByParent.KeyFromValues({int64_t{5}}), stEqual), 0);
  EXPECT_EQ(ByParent.RecordAddress(), AddrA);
  ASSERT_TRUE(ByParent.Next());
  EXPECT_EQ(ByParent.RecordAddress(), AddrB);
  EXPECT_EQ(ByParent.Seek(ByParent.KeyFromValues({int64_t{9}}), stEqual), 1);

  Indexes->DeleteKeys(A.data(), AddrA);
  for (size_t I = 0; I < Indexes->Count(); ++I) EXPECT_EQ(Indexes->Item(I).RecordCount(), 1u) << I;
  Mgr.CloseTableDefConnection(1);
}

// Two datasets on one table each keep their own index managers; after the header is read again
// (as it is when a lock is taken) the second sees what the first changed, roots and depth included.
TEST_F(udbTableDefMgrTest, SecondIndexManagerSeesChangesAfterReload) {
  TTableDef D;
  D.InternalFields.AddField("Value", ftInteger);
  D.AddIndex({"Value", "Value", ixUnique, "", ""});
  D.Finish();
  Mgr.CreateTableDef("Numbers", D);
  TTableDef& T = Mgr.OpenTableDefConnection("Numbers", D);
  auto Writer = T.CreateIndexManager();
  auto Reader = T.CreateIndexManager();
  // The reader has now loaded the state of the empty tree, so the later counts depend on its
  // reloading the roots.
  EXPECT_EQ(Reader->Item(0).RecordCount(), 0u);
  std::vector<uint8_t> Rec(T.InternalFields.RecordSize(), 0);
  for (int32_t V = 1; V <= 600; ++V) {
    T.InternalFields.SetFieldData(Rec.data(), 0, &V, -1);
    // The addresses are made up, as just the index is tested; no records are stored.
    ASSERT_TRUE(Writer->Item(0).AddKey(Rec.data(), static_cast<uint32_t>(V) * 16));
  }
  // The order carries the change across: the writer's roots go into the header, the header to disk
  // and back, and only then does the reader take its roots from it.
  Writer->StoreRoots();
  T.Header()->WriteHeader();
  T.Header()->ReadHeader();
  Reader->ReloadRoots();
  // An empty tree has depth 1; 600 keys do not fit one leaf, so the root has split and moved. A
  // reader still using the old root would miss keys.
  EXPECT_EQ(Reader->Item(0).Depth, 2);
  EXPECT_EQ(Reader->Item(0).RecordCount(), 600u);
  // Positions count from 1, so the last of the 600 keys is at 600 and holds the address 600 * 16 =
  // 9600.
  EXPECT_EQ(Reader->Item(0).RecordAddressAt(600), 600u * 16);
  Mgr.CloseTableDefConnection(D);
}

TEST(udbMemoryTableDefMgrTest, InMemoryTablesWorkAndCannotBeRestructured) {
  TMemoryTableDefMgr Mgr;
  Mgr.Open();
  TTableDef D;
  D.InternalFields.AddField("Value", ftInteger);
  D.Finish();
  Mgr.CreateTableDef("Numbers", D);
  EXPECT_TRUE(D.Memory);
  TTableDef& T = Mgr.OpenTableDefConnection("Numbers", D);
  auto Indexes = T.CreateIndexManager();
  TIndexItem& Index = Indexes->Item(0);
  for (uint32_t I = 1; I <= 500; ++I) {
    std::vector<uint8_t> Rec(T.InternalFields.RecordSize(), 0);
    // The table has just the hidden index, whose key comes from byte 0 and the sequence number at
    // offset 6. Both are set by hand, in place of an insert through a record manager.
    Rec[0] = 1;
    PutLE32(Rec.data() + 6, I);
    ASSERT_TRUE(Index.AddKey(Rec.data(), I * 8));
  }
  EXPECT_EQ(Index.RecordCount(), 500u);
  EXPECT_EQ(Index.Depth, 2);
  // No StoreRoots call comes before this check, unlike in the disk test above.
  EXPECT_EQ(T.Header()->IndexDepth(0), 2) << "the depth reaches the header";
  ExpectUdbError(ueWrongTableType, [&] { Mgr.RestructureTableDef(D); });
  Mgr.CloseTableDefConnection(static_cast<uint32_t>(D.TableID));
  Mgr.DeleteTableDef(D);
  EXPECT_EQ(D.TableID, 0);

  // A manager that goes away with a table still open closes it first.
  auto Other = std::make_unique<TMemoryTableDefMgr>();
  Other->Open();
  TTableDef E;
  E.InternalFields.AddField("Value", ftInteger);
  E.Finish();
  Other->CreateTableDef("Open", E);
  Other->OpenTableDefConnection("Open", E);
  // Done explicitly while E still exists: at the end of the scope E would be destroyed before
  // Other, as it was declared later.
  Other.reset();
}

}  // namespace
}  // namespace twk::test
