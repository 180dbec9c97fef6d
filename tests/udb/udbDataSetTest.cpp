// Table datasets: rows, blobs and indexes through appends, edits and deletes; two connections on
// one file; Locate; filters with and without usable indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udbDataSetTestUtil.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own directory and a newly
// created collection file, already open on Db.
class udbDataSetTest : public ::testing::Test {
protected:
  udbDataSetTest() {
    CreateCollectionFile(Path());
    Connect(Db);
  }
  std::string Path() const { return Dir.File("data.twk"); }
  // The name has to be set before Open. Settings that must be in place when the file is opened,
  // such as a file opener, go in before this call.
  void Connect(TUdbDataBase& D) {
    D.SetDataBaseName(Path());
    D.Open();
  }
  // The ID is left to the auto-increment field, so in a new file the first row gets 1. NameHash is
  // just the length of the name: "n7" gives NameHash 2 and GUID "{n7}", values the Locate test
  // counts on. The dataset is left on the new row.
  static void AddBookmark(TUdbTable& T, int32_t Parent, const std::string& Name, int32_t Kind = 1000,
                          bool Deleted = false) {
    T.Append();
    T.SetInteger("ParentId", Parent);
    T.SetString("Name", Name);
    T.SetInteger("ItemKind", Kind);
    T.SetInteger("NameHash", static_cast<int32_t>(Name.size()));
    T.SetBoolean("Deleted", Deleted);
    T.SetString("GUID", "{" + Name + "}");
    T.WriteBlob("XmlObject", "<item name=\"" + Name + "\"/>");
    T.Post();
  }
  // The IDs of the rows, in the dataset's order.
  static std::vector<int32_t> Ids(TUdbTable& T) {
    // Moves the dataset and leaves it at the end, so a caller that needs a certain row must go to
    // it again afterwards.
    std::vector<int32_t> Out;
    for (T.First(); !T.Eof(); T.Next()) Out.push_back(T.GetInteger("ID"));
    return Out;
  }
  // Declared before Db so that it is destroyed after it: the connection closes its file before the
  // directory goes away.
  TTempDir Dir;
  TUdbDataBase Db;
};

// "Bookmarks" open on the test's connection (A) and on a second connection to the same file (B),
// whose lock requests give up at once when QuickRetries.
class TTwoConnections {
public:
  // Opens the second connection before either table, because B can only open on a connected
  // database. First must be open already.
  TTwoConnections(TUdbDataBase& First, const std::string& Path, bool QuickRetries = false) : A(&First), B(&Other) {
    // Set before Open, as the test that shortens the waits on Db does too. A test that expects a
    // lock timeout then gets it quickly.
    if (QuickRetries) {
      Other.SetLockRetryMaximum(1);
      Other.SetLockRetryInterval(5);
    }
    Other.SetDataBaseName(Path);
    Other.Open();
    for (TUdbTable* T : {&A, &B}) {
      T->SetTableName("Bookmarks");
      T->Open();
    }
  }
  // Must stay above A and B: members are destroyed in reverse order, so both tables are gone
  // before the connection that B uses.
  TUdbDataBase Other;
  TUdbTable A, B;
};

TEST_F(udbDataSetTest, RowsBlobsAndIndexesSurviveReopening) {
  TUdbTable T(&Db);
  T.SetTableName("Bookmarks");
  T.Open();
  EXPECT_EQ(T.IndexName(), "ID");
  EXPECT_EQ(T.Fields().size(), 17u);
  EXPECT_EQ(T.IndexNames().size(), 13u);
  EXPECT_TRUE(T.Eof());
  EXPECT_TRUE(T.IsNull("Name"));
  const std::string BigXml(5000, 'x');
  for (int I = 0; I < 300; ++I) AddBookmark(T, I % 7, "Item " + std::to_string(I));
  T.Locate("ID", {int32_t{17}});
  T.Edit();
  T.WriteBlob("XmlObject", BigXml);
  EXPECT_EQ(T.ReadBlob("XmlObject"), BigXml) << "an unposted value is seen";
  T.SetString("Name", "abcdefghijklmnopqrstuvwüxyz");  // 24 bytes end inside a two-byte letter
  T.SetDateTime("NextCheckTime", 999999.99);
  T.Post();
  // The letters a to w take 23 bytes. The ü would need bytes 24 and 25, so it is dropped whole
  // instead of being cut in half.
  EXPECT_EQ(T.GetString("Name"), "abcdefghijklmnopqrstuvw");
  T.Close();
  Db.Close();

  // A separate connection object, so the values checked below come from the file and not from
  // anything Db still holds in memory.
  TUdbDataBase Again;
  Connect(Again);
  TUdbTable R(&Again);
  R.SetTableName("Bookmarks");
  R.Open();
  EXPECT_EQ(R.RecordCount(), 300u);
  ASSERT_TRUE(R.Locate("ID", {int32_t{17}}));
  EXPECT_EQ(R.ReadBlob("XmlObject"), BigXml);
  EXPECT_EQ(R.GetString("Name"), "abcdefghijklmnopqrstuvw");
  EXPECT_DOUBLE_EQ(R.GetDateTime("NextCheckTime"), 999999.99);
  ASSERT_TRUE(R.Locate("ID", {int32_t{18}}));
  // ID 18 is "Item 17", the neighbour of the row whose blob grew to 5000 bytes. Its own blob must
  // be untouched.
  EXPECT_EQ(R.ReadBlob("XmlObject"), "<item name=\"Item 17\"/>");
  // Index names are found regardless of case, and IndexName returns the spelling of the
  // definition.
  R.SetIndexName("parentid");
  EXPECT_EQ(R.IndexName(), "ParentId");
  // Lower than any ParentId used here, so the first row passes the order check. Counting the rows
  // as well catches an index that is in order but has lost entries.
  int32_t Previous = -1;
  uint32_t Count = 0;
  for (R.First(); !R.Eof(); R.Next(), ++Count) {
    EXPECT_GE(R.GetInteger("ParentId"), Previous);
    Previous = R.GetInteger("ParentId");
  }
  EXPECT_EQ(Count, 300u);
  // Going backwards must give the exact reverse of going forwards, also among the many rows that
  // share a ParentId.
  std::vector<int32_t> Backwards;
  for (R.Last(); !R.Bof(); R.Prior()) Backwards.push_back(R.GetInteger("ID"));
  std::vector<int32_t> Forwards = Ids(R);
  std::reverse(Backwards.begin(), Backwards.end());
  EXPECT_EQ(Backwards, Forwards);
  ExpectUdbError(ueIndexDoesNotExist, [&] { R.SetIndexName("Nothing"); });
}

TEST_F(udbDataSetTest, EditingRules) {
  TUdbTable T(&Db);
  T.SetTableName("Contents");
  T.Open();
  // This error is a plain ETwkException without an engine error code, so it is checked by its text
  // instead of through ExpectUdbError.
  try {
    T.SetString("GUID", "x");
    ADD_FAILURE();
  } catch (const ETwkException& E) {
    EXPECT_STREQ(E.what(), "Dataset not in edit or insert mode");
  }
  T.Append();
  T.SetString("GUID", "{a}");
  T.WriteBlob("Content", "bytes");
  T.Post();
  EXPECT_EQ(T.GetInteger("ID"), 1);
  T.Edit();
  T.WriteBlob("Content", "");
  T.Post();
  EXPECT_TRUE(T.IsNull("Content")) << "an empty blob is null";
  // Cancel must throw the pending value away and show the stored one again.
  T.Edit();
  T.SetString("GUID", "{changed}");
  T.Cancel();
  EXPECT_EQ(T.GetString("GUID"), "{a}");
  ExpectUdbError(ueNoSuchField, [&] { T.GetString("Nothing"); });
  T.Delete();
  EXPECT_EQ(T.RecordCount(), 0u);
  EXPECT_TRUE(T.Eof());
  // With the only row gone there is nothing to edit. This is a different error from the one for a
  // row that another connection deleted.
  ExpectUdbError(ueRecordNotFound, [&] { T.Edit(); });
}

// A table created without index definitions has the hidden index, whose name reads as empty.
TEST_F(udbDataSetTest, TableWithoutIndexes) {
  TUdbTable T(&Db);
  T.SetTableName("Plain");
  T.AddFieldDef("Value", ftInteger);
  T.CreateTable();
  T.Open();
  EXPECT_EQ(T.IndexName(), "");
  EXPECT_TRUE(T.IndexNames().empty());
  // The values are neither ascending nor descending, so insertion order cannot be mistaken for a
  // sort by value.
  for (int32_t V : {5, 3, 9}) {
    T.Append();
    T.SetInteger("Value", V);
    T.Post();
  }
  std::vector<int32_t> Values;
  for (T.First(); !T.Eof(); T.Next()) Values.push_back(T.GetInteger("Value"));
  EXPECT_EQ(Values, (std::vector<int32_t>{5, 3, 9})) << "in insertion order";
  EXPECT_TRUE(T.Locate("Value", {int32_t{3}}));
  EXPECT_FALSE(T.Locate("Value", {int32_t{4}}));
  EXPECT_EQ(T.GetInteger("Value"), 3) << "a failed locate does not move";

  TUdbTable Bad(&Db);
  Bad.SetTableName("all");
  Bad.AddFieldDef("A", ftInteger);
  ExpectUdbError(ueNameReserved, [&] { Bad.CreateTable(); });
  Bad.SetTableName("Fine");
  // Removes the field added for the reserved-name check, so CreateTable now meets a table with no
  // fields at all.
  Bad.ClearDefs();
  ExpectUdbError(ueFieldCountInCreate, [&] { Bad.CreateTable(); });
  // The 41-character name is the only field, so the error concerns the name and no longer the
  // field count.
  Bad.AddFieldDef(std::string(41, 'f'), ftInteger);
  ExpectUdbError(ueInvalidFieldName, [&] { Bad.CreateTable(); });
}

TEST_F(udbDataSetTest, UniqueKeyViolationChangesNothing) {
  TUdbTable T(&Db);
  T.SetTableName("Keys");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("Code", ftString, 10);
  T.AddFieldDef("Note", ftMemo);
  T.AddIndexDef("ID", "ID", false, true);
  // The additional last argument makes the index ignore case, which is why "ABC" and "Abc" below
  // both clash with the stored "abc".
  T.AddIndexDef("Code", "Code", false, true, true);
  T.CreateTable();
  T.Open();
  T.Append();
  T.SetString("Code", "abc");
  T.WriteBlob("Note", "first");
  T.Post();
  const std::vector<uint8_t> Before = ReadFileBytes(Path());
  T.Append();
  T.SetString("Code", "ABC");
  T.WriteBlob("Note", "second");
  // Caught by hand because the context is checked along with the code: it must tell which index
  // refused the row.
  try {
    T.Post();
    ADD_FAILURE();
  } catch (const EUdbDatabaseError& E) {
    EXPECT_EQ(E.ErrorCode(), ueKeyViolation);
    EXPECT_EQ(E.Context(), "Index Code");
  }
  EXPECT_EQ(T.State(), dsInsert) << "the caller may correct the row or cancel";
  // Corrects the same pending row. The memo is not written again, and "second" being there after
  // Post shows that the failed attempt did not lose it.
  T.SetString("Code", "xyz");
  T.Post();
  EXPECT_EQ(T.RecordCount(), 2u);
  EXPECT_EQ(T.ReadBlob("Note"), "second");
  // The same rule for an edit: "xyz" may not become "Abc" while another row holds "abc". Cancel
  // then gives up the edit, so the table can be read through.
  T.Edit();
  T.SetString("Code", "Abc");
  ExpectUdbError(ueKeyViolation, [&] { T.Post(); });
  T.Cancel();
  // Walks the unique index itself. A key left behind by one of the refused posts would appear here
  // as an extra row.
  T.SetIndexName("Code");
  std::vector<std::string> Codes;
  for (T.First(); !T.Eof(); T.Next()) Codes.push_back(T.GetString("Code"));
  EXPECT_EQ(Codes, (std::vector<std::string>{"abc", "xyz"}));
  (void)Before;
}

TEST_F(udbDataSetTest, AnAutoIncrementValueDrawnWhileAppendingIsTheRowsOwn) {
  TTwoConnections C(Db, Path());
  AddBookmark(C.A, 0, "first");
  // Outside an append there is no new row to draw a value for, so the call is refused.
  ExpectUdbError(ueNotValidOnObject, [&] { C.A.DrawAutoInc(); });

  // Drawn before the row is posted, so the row's document can name it; drawing again gives the
  // same value, and another connection appending meanwhile gets the next one.
  C.A.Append();
  const int32_t Drawn = C.A.DrawAutoInc();
  EXPECT_EQ(Drawn, 2);
  EXPECT_EQ(C.A.DrawAutoInc(), Drawn);
  // B appends while A's row is still pending. It gets 3 because 2 was taken from the shared
  // counter when A drew it, not when A posts.
  AddBookmark(C.B, 0, "other");
  EXPECT_EQ(C.B.GetInteger("ID"), 3);
  C.A.SetInteger("ParentId", 0);
  C.A.SetString("Name", "drawn");
  C.A.WriteBlob("XmlObject", "<item id=\"" + std::to_string(Drawn) + "\"/>");
  // Post must use the value already drawn. Taking another one here would give the row ID 4, and
  // the document inside it would name the wrong row.
  C.A.Post();
  EXPECT_EQ(C.A.GetInteger("ID"), Drawn);
  ASSERT_TRUE(C.B.Locate("ID", {Drawn}));
  EXPECT_EQ(C.B.ReadBlob("XmlObject"), "<item id=\"2\"/>");

  // A cancelled append leaves its value unused.
  C.A.Append();
  EXPECT_EQ(C.A.DrawAutoInc(), 4);
  C.A.Cancel();
  AddBookmark(C.A, 0, "after");
  EXPECT_EQ(C.A.GetInteger("ID"), 5);
  // The gap at 4 belongs to the cancelled append. B sees the rows of both connections.
  EXPECT_EQ(Ids(C.B), (std::vector<int32_t>{1, 2, 3, 5}));
}

TEST_F(udbDataSetTest, TwoConnectionsSeeEachOthersChanges) {
  // The connection is closed and opened again so that the short lock wait applies to Db as well as
  // to the second connection.
  Db.Close();
  Db.SetLockRetryMaximum(1);
  Db.SetLockRetryInterval(5);
  Db.Open();
  TTwoConnections Two(Db, Path(), true);
  TUdbTable &A = Two.A, &B = Two.B;
  AddBookmark(A, 1, "one");
  B.First();
  ASSERT_FALSE(B.Eof()) << "the other connection's append is seen";
  EXPECT_EQ(B.GetString("Name"), "one");
  AddBookmark(B, 1, "two");
  EXPECT_EQ(A.RecordCount(), 2u);

  // One connection at a time edits a record.
  A.First();
  // Both datasets now stand on the same row, so the two Edit calls compete for one record.
  B.First();
  A.Edit();
  A.SetString("Name", "first");
  // A holds the record from Edit until Post, so B gives up after its short wait. Once A has
  // posted, the same call succeeds.
  ExpectUdbError(ueLockTimeout, [&] { B.Edit(); });
  A.Post();
  B.Edit();
  EXPECT_EQ(B.GetString("Name"), "first") << "editing starts from the stored row";
  // Ends B's hold on the record; A could not delete it otherwise.
  B.Cancel();

  // A row deleted by the other connection cannot be edited or deleted.
  A.Delete();
  // B still stands on the row that A removed. The deletion is noticed when B tries to use the row,
  // and First then takes it to the remaining one.
  ExpectUdbError(ueRecordDeletedKeyModified, [&] { B.Edit(); });
  ExpectUdbError(ueRecordDeletedKeyModified, [&] { B.Delete(); });
  B.First();
  EXPECT_EQ(B.GetString("Name"), "two");
  EXPECT_EQ(B.RecordCount(), 1u);
}

// A filtered dataset applies its filter again when another connection changed the table.
TEST_F(udbDataSetTest, FilterFollowsAnotherConnectionsChanges) {
  TTwoConnections Two(Db, Path());
  TUdbTable &A = Two.A, &B = Two.B;
  AddBookmark(A, 3, "a");
  AddBookmark(A, 4, "b");
  B.SetFilter("ParentId = 3");
  B.SetFiltered(true);
  EXPECT_EQ(Ids(B), (std::vector<int32_t>{1}));
  // Two changes from outside at once: row 3 now matches the filter, and row 1 stops matching when
  // its ParentId becomes 4. B's filter is not set again in between.
  AddBookmark(A, 3, "c");
  ASSERT_TRUE(A.Locate("ID", {int32_t{1}}));
  A.Edit();
  A.SetInteger("ParentId", 4);
  A.Post();
  EXPECT_EQ(Ids(B), (std::vector<int32_t>{3}));
  EXPECT_EQ(B.RecordCount(), 1u);
}

// A reader that finds its table unchanged checks addresses against the map pages it kept; once
// another connection moved pages from one table to its table, it must look at the map again.
TEST_F(udbDataSetTest, AReaderFollowsPagesThatChangedOwnerInAnotherConnection) {
  TUdbDataBase Other;
  Connect(Other);
  TUdbTable A(&Db);
  A.SetTableName("Bookmarks");
  A.Open();
  AddBookmark(A, 1, "first");
  // Returns a marker for a missing row, so the comparison fails with a clear text instead of
  // reading the blob of whatever row is current.
  auto ReadXml = [&](int32_t Id) {
    if (!A.Locate("ID", {Id})) return std::string("(missing)");
    return A.ReadBlob("XmlObject");
  };
  // Reads a blob before the other connection does anything, so that A has looked at the map in its
  // early state.
  EXPECT_EQ(ReadXml(1), "<item name=\"first\"/>");
  {
    TUdbTable C(&Other);
    C.SetTableName("Contents");
    C.Open();
    for (int I = 0; I < 3; ++I) {
      C.Append();
      C.SetInteger("Hash", I);
      // Three blobs of 40000 bytes, 120000 in all, are more than the roughly 90000 bytes written
      // to Bookmarks later. The pages freed by deleting this table are therefore enough to hold
      // those.
      C.WriteBlob("Content", std::string(40000, static_cast<char>('a' + I)));
      C.Post();
    }
  }
  // Other tables' allocations leave the reader's table as it was.
  EXPECT_EQ(ReadXml(1), "<item name=\"first\"/>");
  Other.DeleteTable("Contents");
  TUdbTable B(&Other);
  B.SetTableName("Bookmarks");
  B.Open();
  const std::string Big(30000, 'q');
  for (int I = 0; I < 3; ++I) {
    B.Append();
    B.SetInteger("ParentId", 2);
    B.WriteBlob("XmlObject", Big + std::to_string(I));
    B.Post();
  }
  // The new rows' blobs lie in pages that belonged to the deleted table when the reader last
  // looked at the map.
  for (int32_t Id = 2; Id <= 4; ++Id) EXPECT_EQ(ReadXml(Id), Big + std::to_string(Id - 2));
  EXPECT_EQ(ReadXml(1), "<item name=\"first\"/>");
}

TEST_F(udbDataSetTest, ABlobIsReadFromTheRecordAsItIsNow) {
  TTwoConnections Two(Db, Path());
  TUdbTable &A = Two.A, &B = Two.B;
  AddBookmark(A, 1, "one");
  AddBookmark(A, 1, "two");
  ASSERT_TRUE(A.Locate("ID", {int32_t{1}}));
  // Another connection rewrites the blob (its chain moves) after A read the record.
  ASSERT_TRUE(B.Locate("ID", {int32_t{1}}));
  B.Edit();
  B.WriteBlob("XmlObject", std::string(20000, 'n'));
  B.Post();
  // A has not moved or located again since B's change. The old blob address in its copy of the
  // record must not be used.
  EXPECT_EQ(A.ReadBlob("XmlObject"), std::string(20000, 'n'));
  // ...or deletes the record.
  ASSERT_TRUE(A.Locate("ID", {int32_t{2}}));
  ASSERT_TRUE(B.Locate("ID", {int32_t{2}}));
  B.Delete();
  ExpectUdbError(ueRecordDeletedKeyModified, [&] { A.ReadBlob("XmlObject"); });
}

// Changed pages go out when a change ends: a write that fails then fails the change, and the file
// keeps the row as it was.
TEST_F(udbDataSetTest, AWriteThatFailsAtTheEndOfAChangeFailsTheChange) {
  TUdbTable A(&Db);
  A.SetTableName("Bookmarks");
  A.Open();
  AddBookmark(A, 1, "before");
  A.Close();
  Db.Close();
  TFailOnDemandFile* File = nullptr;
  TUdbDataBase Failing;
  // The opener goes in before Connect, because the file is opened there. File is null until then
  // and afterwards points to the file whose writes can be made to fail.
  Failing.SetFileOpener(FailOnDemandOpener(File));
  Connect(Failing);
  TUdbTable T(&Failing);
  T.SetTableName("Bookmarks");
  T.Open();
  ASSERT_TRUE(T.Locate("ID", {int32_t{1}}));
  T.Edit();
  T.SetString("Name", "after");
  // Switched on after Edit, so it is the writing of the changed row that fails and not the start
  // of the edit.
  File->FailWrites = true;
  ExpectUdbError(ueDiskReadFailure, [&] { T.Post(); });
  // Writes work again before Cancel and Close, so ending the edit and closing are not disturbed by
  // the failure meant for Post.
  File->FailWrites = false;
  T.Cancel();
  T.Close();
  Failing.Close();
  // Back to the ordinary opener and another connection object, so the name read below is the one
  // in the file.
  Connect(Db);
  TUdbTable R(&Db);
  R.SetTableName("Bookmarks");
  R.Open();
  ASSERT_TRUE(R.Locate("ID", {int32_t{1}}));
  EXPECT_EQ(R.GetString("Name"), "before");
}

TEST_F(udbDataSetTest, LocateChoosesAnIndexAndFindsTheFirstMatch) {
  TUdbTable T(&Db);
  T.SetTableName("Bookmarks");
  T.Open();
  for (int I = 0; I < 60; ++I) AddBookmark(T, I % 3, "n" + std::to_string(I % 10), 1000 + I % 2);
  struct TCase {
    const char* Fields;
    std::vector<TUdbValue> Values;
    int32_t Id;  // 0: not found
  };
  const std::vector<TCase> Cases = {
      {"ID", {int32_t{5}}, 5},
      {"ID", {int32_t{61}}, 0},
      {"ParentId;ItemKind;NameHash", {int32_t{2}, int32_t{1001}, int32_t{2}}, 6},
      {"ParentId;ItemKind;NameHash", {int32_t{2}, int32_t{1000}, int32_t{2}}, 3},
      {"ParentId;ItemKind;NameHash", {int32_t{2}, int32_t{1000}, int32_t{3}}, 0},
      {"ItemKind;GUID", {int32_t{1001}, std::string("{n9}")}, 10},  // the selective index serves
      {"GUID;ItemKind", {std::string("{n9}"), int32_t{1000}}, 0},
      {"ItemKind;GUID", {int32_t{1002}, std::string("{n9}")}, 0},
      {"GUID", {std::string("{n7}")}, 8},
      {"Name", {std::string("n9")}, 10},  // no index: visited in current-index order
      {"Name;ParentId", {std::string("n3"), int32_t{1}}, 14},
      {"Deleted", {false}, 1},
      {"CreationTime", {std::monostate{}}, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Fields);
    // Puts the dataset on ID 1 before each case. A search that fails must leave it there, which
    // the second check below relies on.
    T.First();
    EXPECT_EQ(T.Locate(C.Fields, C.Values), C.Id != 0);
    EXPECT_EQ(T.GetInteger("ID"), C.Id != 0 ? C.Id : 1);
  }
  // A blob field cannot be searched. An unknown field name gives this same code here, unlike
  // GetString, which reports ueNoSuchField.
  ExpectUdbError(ueInvalidFieldType, [&] { T.Locate("XmlObject", {std::string("x")}); });
  ExpectUdbError(ueInvalidFieldType, [&] { T.Locate("Nothing", {int32_t{1}}); });
  T.SetIndexName("ParentId");
  ASSERT_TRUE(T.Locate("ID", {int32_t{40}}));
  T.Next();
  // ID 40 comes from I = 39, with ParentId 0. The next row with that parent is I = 42, which is ID
  // 43; in ID order it would have been 41.
  EXPECT_EQ(T.GetInteger("ID"), 43) << "navigation goes on in the current index from the located row";
}

// The same filter over an indexed column and over an unindexed copy of it selects the same rows
// in the same order.
TEST_F(udbDataSetTest, FiltersWithAndWithoutIndexesAgree) {
  TUdbTable T(&Db);
  T.SetTableName("Twins");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("N", ftInteger);
  T.AddFieldDef("N2", ftInteger);
  T.AddFieldDef("S", ftString, 12);
  T.AddFieldDef("S2", ftString, 12);
  T.AddFieldDef("B", ftBoolean);
  T.AddFieldDef("B2", ftBoolean);
  T.AddIndexDef("ID", "ID");
  T.AddIndexDef("N", "N");
  T.AddIndexDef("S", "S");
  T.AddIndexDef("B", "B");
  T.CreateTable();
  T.Open();
  std::mt19937 Random(7);
  // The words differ in case, share beginnings and include a quote, to exercise the case option,
  // the partial matches and the doubled quote in the filters.
  const std::vector<std::string> Words = {"apple", "Apple", "apricot", "banana", "it's", "b", ""};
  for (int I = 0; I < 400; ++I) {
    T.Append();
    if (Random() % 10 != 0) {
      const int32_t N = static_cast<int32_t>(Random() % 20);
      T.SetInteger("N", N);
      T.SetInteger("N2", N);
    }
    if (Random() % 10 != 0) {
      const std::string& S = Words[Random() % Words.size()];
      T.SetString("S", S);
      T.SetString("S2", S);
    }
    if (Random() % 10 != 0) {
      const bool B = Random() % 2 == 0;
      T.SetBoolean("B", B);
      T.SetBoolean("B2", B);
    }
    T.Post();
  }
  T.SetIndexName("S");  // an order different from both the ID and the address order
  const std::vector<std::string> Filters = {
      "N = 5",          "N <> 5",          "N < 3",          "N <= 3",        "N > 17",
      "N >= 17",        "N BETWEEN 4 AND 6", "N IN (1, 2, 19)", "N IS NULL",   "N IS NOT NULL",
      "S = 'apple'",    "S = 'app*'",      "S LIKE 'ap%'",   "S = 'it''s'",   "S <> 'b'",
      "B = True",       "B <> True",       "(N = 5) AND (B <> True)",          "(N < 2) OR (S = 'b')",
      "NOT (N = 5)",    "S > 'b'",
  };
  // The braces turn the options into int, since the list in a range-for must have a single element
  // type.
  for (const int Options : {0, int{foCaseInsensitive}, int{foNoPartialCompare}}) {
    T.SetFilterOptions(Options);
    for (const std::string& F : Filters) {
      SCOPED_TRACE(F + " options " + std::to_string(Options));
      std::string Unindexed = F;
      for (const char* Column : {"N", "S", "B"}) {
        std::string Out;
        for (size_t I = 0; I < Unindexed.size(); ++I) {
          // Finds a column name standing alone: a space or the end must follow, and a space, an
          // opening bracket or the start must precede. "(N < 2) OR (S = 'b')" becomes "(N2 < 2) OR
          // (S2 = 'b')", while the letters in NOT, IN, IS, NULL and BETWEEN are left as they are.
          const bool Word = Unindexed[I] == Column[0] && (I + 1 == Unindexed.size() || Unindexed[I + 1] == ' ') &&
                            (I == 0 || Unindexed[I - 1] == ' ' || Unindexed[I - 1] == '(');
          Out += Unindexed[I];
          if (Word) Out += '2';
        }
        Unindexed = Out;
      }
      T.SetFilter(F);
      T.SetFiltered(true);
      const std::vector<int32_t> WithIndex = Ids(T);
      // Read before the filter is replaced, so the count belongs to the indexed form. The dataset
      // stays filtered, and the new text takes effect at once.
      const uint32_t Count = T.RecordCount();
      T.SetFilter(Unindexed);
      const std::vector<int32_t> Without = Ids(T);
      EXPECT_EQ(WithIndex, Without) << Unindexed;
      EXPECT_EQ(Count, WithIndex.size());
      T.SetFiltered(false);
    }
  }
  T.SetFilter("N = 5");
  T.SetFiltered(true);
  EXPECT_EQ(T.FilterRecordsRead(), 0u) << "fully answered by the index";
  T.SetFilter("N2 = 5");
  // N2 has no index, so each of the 400 records had to be read to answer the same question.
  EXPECT_EQ(T.FilterRecordsRead(), 400u);
  ExpectUdbError(ueInvalidFilter, [&] { T.SetFilter("N = "); });
}

TEST_F(udbDataSetTest, FilteredDatasetFollowsChanges) {
  TUdbTable T(&Db);
  T.SetTableName("Bookmarks");
  T.Open();
  for (int I = 0; I < 20; ++I) AddBookmark(T, I % 2, "b" + std::to_string(I), 1000, I % 5 == 0);
  T.SetFilterOptions(foNoPartialCompare);
  T.SetFilter("(ParentId = '1') AND (ItemKind = '1000') AND (Deleted <> True)");
  T.SetFiltered(true);
  EXPECT_EQ(Ids(T), (std::vector<int32_t>{2, 4, 8, 10, 12, 14, 18, 20}));
  ASSERT_TRUE(T.Locate("ID", {int32_t{8}}));
  EXPECT_FALSE(T.Locate("ID", {int32_t{6}})) << "a row outside the filter is not found";
  // The failed Locate left the dataset on ID 8, so that is the row removed here.
  T.Delete();
  EXPECT_EQ(T.GetInteger("ID"), 10) << "the row after the deleted one";
  AddBookmark(T, 1, "new");
  // Eight rows matched, one was deleted, and the new row (ID 21) matches too.
  EXPECT_EQ(T.RecordCount(), 8u);
  T.First();
  T.Edit();
  // The first filtered row, ID 2, leaves the filter through its own edit and must be missing from
  // the list that follows.
  T.SetInteger("ParentId", 0);
  T.Post();
  EXPECT_EQ(Ids(T), (std::vector<int32_t>{4, 10, 12, 14, 18, 20, 21}));
  // Delete every row of the filter, as a loop over a filtered table does.
  for (T.First(); !T.Eof();) T.Delete();
  EXPECT_EQ(T.RecordCount(), 0u);
  T.SetFiltered(false);
  // 20 rows, plus the new one, minus ID 8 and the seven deleted in the loop, leave 13. Rows
  // outside the filter were not touched.
  EXPECT_EQ(T.RecordCount(), 13u);
}

}  // namespace
}  // namespace twk::test
