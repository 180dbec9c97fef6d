// Keeping a collection file in shape: the size warning as a function of the size (no test makes a
// 1.5 GiB file), the sizes people read, and what compacting refuses before it writes anything.
#include <gtest/gtest.h>

#include <fstream>

#include "collection/CollectionMaintenance.h"
#include "support/TestSupport.h"
#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"

namespace twk {
namespace {

// Both units are 64 bits wide, because products such as 5000 * GiB do not fit into 32.
constexpr uint64_t GiB = uint64_t{1} << 30;
constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(CollectionSizeTest, WarnsAboveOneAndAHalfGiB) {
  const struct {
    uint64_t Size;
    bool Warn;
  } Cases[] = {
      {0, false},
      {24576, false},
      {GiB, false},
      {GiB + GiB / 2 - 4096, false},
      {GiB + GiB / 2, false},  // the threshold itself is still fine
      {GiB + GiB / 2 + 1, true},
      {GiB + GiB / 2 + 4096, true},
      {2 * GiB - 4096, true},
      {kCollectionSizeLimit, true},
  };
  // The threshold is 1.5 GiB, or 1610612736 bytes, and one byte more brings the warning. The text
  // must be empty exactly when no warning is due, so the two functions cannot drift apart.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Size);
    EXPECT_EQ(CollectionSizeNeedsWarning(Case.Size), Case.Warn);
    const std::string Warning = CollectionSizeWarning("/c/Bookmarks.twk", Case.Size);
    EXPECT_EQ(!Warning.empty(), Case.Warn) << Warning;
    if (Case.Warn) {
      EXPECT_EQ(Warning.rfind("/c/Bookmarks.twk is ", 0), 0u) << Warning;
      EXPECT_NE(Warning.find("2 GiB"), std::string::npos) << Warning;
      EXPECT_EQ(Warning.find('\n'), std::string::npos) << "one line";
    }
  }
  // 600 MiB are about 0.59 GiB, so the sum of 1.59 is shown rounded as 1.6.
  EXPECT_EQ(CollectionSizeWarning("/c/Bookmarks.twk", GiB + 600 * MiB),
            "/c/Bookmarks.twk is 1.6 GiB, near the 2 GiB a collection file can hold");
}

TEST(CollectionSizeTest, SizesForPeople) {
  const struct {
    uint64_t Bytes;
    const char* Text;
  } Cases[] = {
      {0, "0 bytes"},          {1023, "1023 bytes"},     {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},       {MiB, "1.0 MiB"},         {GiB + GiB / 2, "1.5 GiB"},
      {2 * GiB, "2.0 GiB"},    {5000 * GiB, "5000.0 GiB"},
  };
  // Below 1024 the exact number of bytes is shown, above it one decimal. GiB is the largest unit,
  // so 5000 GiB are not turned into a higher one.
  for (const auto& Case : Cases) EXPECT_EQ(CollectionSizeText(Case.Bytes), Case.Text) << Case.Bytes;
}

TEST(CollectionSizeTest, AFileThatIsNotThereHasNoWarning) {
  // This form takes only the path and finds the size itself. When there is no file to measure it
  // returns an empty text instead of throwing.
  EXPECT_EQ(CollectionSizeWarning("/nonexistent/Bookmarks.twk"), "");
  test::TTempDir Temp;
  EXPECT_EQ(CollectionSizeWarning(Temp.Path), "") << "a folder";
}

// Compacting refuses what is not a collection file, with the messages opening one gives, and
// leaves it as it was.
TEST(CompactCollectionTest, RefusesWhatIsNotACollectionFile) {
  test::TTempDir Temp;
  const std::string Database = Temp.Path + "/other.udb";
  {
    // A valid database that has a Bookmarks table but no Snapshots, so it gets past the format
    // check and is refused for its tables. The block ends before compacting, so the database
    // object is gone by then.
    TUdbDataBase Db;
    Db.SetDataBaseName(Database);
    Db.CreateDatabase();
    Db.Open();
    TUdbTable T(&Db);
    T.SetTableName("Bookmarks");
    T.AddFieldDef("ID", ftAutoInc);
    T.CreateTable();
  }
  const std::string Foreign = Temp.Path + "/foreign.twk";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // it is used.
  std::ofstream(Foreign) << "not a collection";
  const struct {
    std::string Path;
    std::string Message;
  } Cases[] = {
      {Temp.Path + "/missing.twk", "File not found: " + Temp.Path + "/missing.twk"},
      {Temp.Path, "Not a regular file: " + Temp.Path + " is a directory"},
      {Foreign, "Error opening Bookmark Collection. Invalid file format.\r\n"},
      {Database, "Error opening Bookmark Collection. Invalid file format.\r\nThe file holds no table Snapshots"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    try {
      CompactCollection(Case.Path);
      ADD_FAILURE() << "compacted";
    } catch (const EFOpenError& E) {
      // Only the beginning is compared, as a message may carry further detail after it.
      EXPECT_EQ(std::string(E.what()).rfind(Case.Message, 0), 0u) << E.what();
    }
    // CompactNewName gives the path of the new file that compacting would write; a refusal must
    // come before it is made.
    EXPECT_FALSE(std::filesystem::exists(CompactNewName(Case.Path)));
  }
}

TEST(CompactCollectionTest, RefusesWhileTheCollectionIsOpen) {
  test::TTempDir Temp;
  test::TempSecretKey Key;
  const std::string File = Temp.Path + "/Bookmarks.twk";
  TUdbBookmarkCollection C;
  C.CreateNew(File);
  C.Open(File);
  try {
    // An open collection in the same process counts as in use too, although the message speaks of
    // another program.
    CompactCollection(File);
    ADD_FAILURE() << "compacted an open collection";
  } catch (const ECollectionInUse& E) {
    EXPECT_EQ(std::string(E.what()), "The collection is in use by another program: " + File);
  }
  C.Close();
  const TUdbCompactResult Result = CompactCollection(File);
  EXPECT_EQ(Result.Path, File);
  // Opening the file again after compacting shows that what now stands under the old name is still
  // a collection.
  C.Open(File);
  EXPECT_TRUE(C.IsOpen());
}

}  // namespace
}  // namespace twk
