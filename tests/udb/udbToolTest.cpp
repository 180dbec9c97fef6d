// udbtool run as a separate process: a file filled through datasets is read back whole by a new
// process and checked sound; files damaged in the ways the engine tests damage them, and in ways
// that change what a program reads without the engine noticing (master rows, table-header maps and
// headers, records against their indexes), are reported with what is wrong, and never changed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udbDataSetTestUtil.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Builds collection files through the engine, runs the database tool on them as a child process
// and compares its exit status and printed text with what the files hold. The fixture's
// constructor fills one file and keeps the offsets of a row, its blob, an index root and the table
// header. The damage cases patch a copy of the file's bytes at those offsets, write it back to the
// same path and run the check, starting from the same good bytes each time. Exit status 0 stands
// for success, 1 for damage or a file that does not open, 2 for a wrong command or table name.
struct TRun {
  // Stays -1 when the tool could not be started, a value no test expects, so such a run cannot
  // pass for a verdict.
  int Status = -1;
  std::string Out;
};

// Arguments goes to the shell as it is, so callers must quote values holding spaces or characters
// such as < and >. Standard error is merged into Out, which lets the tests look for error messages
// in the same text as normal output.
TRun RunTool(const std::string& Arguments) {
  TRun Run;
  const std::string Command = std::string(TWK_UDBTOOL) + " " + Arguments + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Run;
  char Buffer[4096];
  // The output is read to its end before pclose: closing the pipe early could end the tool with
  // SIGPIPE while it is still printing, and its exit status would be lost.
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Run.Out.append(Buffer, Got);
  // pclose returns a wait status, not an exit code. WEXITSTATUS holds a meaningful value only
  // after a normal exit, hence the test for WIFEXITED.
  const int Status = pclose(Pipe);
  Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Run;
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class udbToolTest : public ::testing::Test {
protected:
  // googletest makes a new fixture for each TEST_F, so every test gets a newly filled file. Db and
  // T are locals and are gone when the constructor ends, before a test body starts the tool or
  // reads the file's bytes.
  udbToolTest() {
    CreateCollectionFile(Path());
    TUdbDataBase Db;
    Db.SetDataBaseName(Path());
    Db.Open();
    TUdbTable T(&Db);
    T.SetTableName("Bookmarks");
    T.Open();
    for (int I = 0; I < 300; ++I) {
      T.Append();
      T.SetInteger("ParentId", I % 4);
      T.SetString("Name", "item " + std::to_string(I));
      T.SetInteger("ItemKind", 1000 + I % 2);
      T.SetBoolean("Deleted", I % 10 == 0);
      T.WriteBlob("XmlObject", std::string(600 + I, 'x'));
      T.Post();
    }
    // Some rows go and their space is used again.
    for (int32_t Id = 5; Id <= 300; Id += 7) {
      // Throws because googletest's ASSERT macros cannot be used in a constructor; the exception
      // also stops the test before it works with a half-built file.
      if (!T.Locate("ID", {Id})) throw std::runtime_error("row " + std::to_string(Id) + " missing");
      // Removes IDs 5, 12, 19 and so on up to 299, which is 43 rows. ID 1, whose offsets are kept
      // below, and IDs 2 and 6, which the filter test expects, are not among them.
      T.Delete();
    }
    // Ten new rows are fewer than the 43 removed, so free record blocks remain for the case that
    // damages one. ParentId 9 is above the 0 to 3 used before, which puts these rows last in the
    // ParentId index.
    for (int I = 0; I < 10; ++I) {
      T.Append();
      T.SetInteger("ParentId", 9);
      T.WriteBlob("XmlObject", std::string(2000, 'y'));
      T.Post();
    }
    T.Locate("ID", {int32_t{1}});
    RecordAddress = T.RecordAddress();
    const TInternalFields& Fields = T.TableDef().InternalFields;
    // 5 is the zero-based position of XmlObject, the sixth column of a dumped row. The reference
    // is taken from the raw record, so BlobAddress is where the blob's first block lies in the
    // file.
    Fields.GetBlobRef(ReadRecord(T, RecordAddress).data(), 5, BlobAddress, BlobLength);
    IndexRoot = T.TableDef().Header()->IndexRoot(1);
    HeaderAddress = T.TableDef().Header()->Address();
    RecordFreeHead = T.TableDef().Header()->RecordFreeHead();
    // A field's offset counts from the start of its record block, so adding the record's address
    // gives a position that can index the file's bytes directly.
    ParentIdAt = RecordAddress + Fields.FindField("ParentId")->DataOffset;
    NameMarkerAt = RecordAddress + Fields.FindField("Name")->SizeMarkerOffset;
    MarkedFlagAt = RecordAddress + Fields.FindField("Marked")->NullFlagOffset;
    // The length sits four bytes into the field's data; the case that raises the blob length by
    // one writes there.
    XmlLengthAt = RecordAddress + Fields.FindField("XmlObject")->DataOffset + 4;
  }
  // Returns the stored bytes of one record block, unconverted. Address must be the start of a
  // block, and the table must be open because its own record reader is used.
  static std::vector<uint8_t> ReadRecord(TUdbTable& T, uint32_t Address) {
    std::vector<uint8_t> Rec(static_cast<size_t>(T.TableDef().RecordSize));
    T.TableDef().RecordIO()->ReadBlock(Address, static_cast<uint32_t>(Rec.size()), Rec.data());
    return Rec;
  }
  std::string Path() const { return Dir.File("tool.twk"); }
  TTempDir Dir;
  uint32_t RecordAddress = 0;  // the row with ID 1
  uint32_t BlobAddress = 0;    // its memo's first block
  uint32_t BlobLength = 0;
  uint32_t IndexRoot = 0;      // of the ParentId index
  uint32_t HeaderAddress = 0;  // Bookmarks' table header
  uint32_t RecordFreeHead = 0;
  uint32_t ParentIdAt = 0;     // file offsets of fields of the row with ID 1
  uint32_t NameMarkerAt = 0;
  uint32_t MarkedFlagAt = 0;
  uint32_t XmlLengthAt = 0;
};

// The pages whose map entry holds Code; the files here are small enough for the first map page.
std::vector<uint32_t> PagesWithCode(const std::vector<uint8_t>& F, uint16_t Code) {
  std::vector<uint32_t> Pages;
  // Page is a page number; multiplied by P it gives the page's offset in the file, as the callers
  // do with the result.
  for (uint32_t Page = 0; Page < F.size() / P; ++Page)
    if (FileLE16(F, MapEntryPos(Page)) == Code) Pages.push_back(Page);
  return Pages;
}

// The offset of Text in F, from From on; fails the test when it is not there.
size_t FindText(const std::vector<uint8_t>& F, const std::string& Text, size_t From = 0) {
  const auto It = std::search(F.begin() + static_cast<std::ptrdiff_t>(From), F.end(), Text.begin(), Text.end());
  EXPECT_NE(It, F.end()) << Text;
  // A missing text gives offset 0 and a non-fatal failure, so the caller goes on and patches near
  // the start of the file, but the test is already marked as failed.
  return It == F.end() ? 0 : static_cast<size_t>(It - F.begin());
}

// Overwrites in place from the first match, for the length of By. Text and By must be equally
// long, or bytes after the match are changed or part of the old text stays.
void ReplaceText(std::vector<uint8_t>& F, const std::string& Text, const std::string& By) {
  std::copy(By.begin(), By.end(), F.begin() + static_cast<std::ptrdiff_t>(FindText(F, Text)));
}

const uint16_t kMasterUserRecords = AllocationCode(kSystemTableIdBase, puRecord);

TEST_F(udbToolTest, ANewProcessReadsEveryRowAndFindsTheFileSound) {
  const TRun Check = RunTool("check " + Path());
  EXPECT_EQ(Check.Status, 0) << Check.Out;
  EXPECT_EQ(Check.Out, "sound: 7 tables\n");

  const TRun Dump = RunTool("dump " + Path() + " Bookmarks --index ParentId");
  ASSERT_EQ(Dump.Status, 0) << Dump.Out;
  std::vector<std::string> Lines;
  for (size_t Start = 0; Start < Dump.Out.size();) {
    const size_t End = Dump.Out.find('\n', Start);
    Lines.push_back(Dump.Out.substr(Start, End - Start));
    Start = End + 1;
  }
  // One heading line and 300 - 43 + 10 = 267 rows, 268 lines in all.
  ASSERT_EQ(Lines.size(), 1u + 300 - 43 + 10);
  // 26 characters cover just the first four column names with their tabs: 2 + 1 + 8 + 1 + 4 + 1 +
  // 9.
  EXPECT_EQ(Lines[0].substr(0, 26), "ID\tParentId\tName\tItemClass");
  // The dump follows the ParentId index, so the first row is one with the lowest value, 0, and
  // among those ID 1 comes first.
  EXPECT_EQ(Lines[1], "1\t0\titem 0\t\t1000\t<600 bytes>\t\tTrue\t\t\t\t\t\t\t\t\t");
  EXPECT_TRUE(Contains(Lines.back(), "\t9\t\t\t\t<2000 bytes>")) << Lines.back();

  // ParentId 1 belongs to the rows with I = 1, 5, 9 and so on, thus IDs 2, 6 and 10; the limit
  // keeps the first two. The inner double quotes keep the shell from taking <> as redirection.
  const TRun Filtered =
      RunTool("dump " + Path() + " Bookmarks --filter \"(ParentId = '1') AND (Deleted <> True)\" --limit 2");
  EXPECT_EQ(Filtered.Status, 0);
  EXPECT_TRUE(Contains(Filtered.Out, "\n2\t1\titem 1\t")) << Filtered.Out;
  EXPECT_TRUE(Contains(Filtered.Out, "\n6\t1\titem 5\t")) << Filtered.Out;

  const TRun Tables = RunTool("tables " + Path());
  EXPECT_EQ(Tables.Out, "Bookmarks\nContents\nSnapshots\n");
  const TRun Schema = RunTool("schema " + Path() + " Contents");
  EXPECT_TRUE(Contains(Schema.Out, "TableName = 'Contents'")) << Schema.Out;
  const TRun Info = RunTool("info " + Path());
  EXPECT_TRUE(Contains(Info.Out, "version\t1.41.02\n")) << Info.Out;
  EXPECT_TRUE(Contains(Info.Out, "user table\tSnapshots\tid 2\tobject id 2\n")) << Info.Out;

  EXPECT_EQ(RunTool("dump " + Path() + " Nothing").Status, 2);
  EXPECT_EQ(RunTool("frobnicate " + Path()).Status, 2);
  EXPECT_EQ(RunTool("--help").Status, 0);
}

TEST_F(udbToolTest, DamageIsReportedAndNothingIsWritten) {
  const std::vector<uint8_t> Good = ReadFileBytes(Path());
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    std::vector<std::string> Expected;  // lines, or parts of lines, the check must print
  };
  const std::string Record = std::to_string(RecordAddress);
  const std::string Header = std::to_string(HeaderAddress);
  const std::vector<TCase> Cases = {
      // The engine itself refuses to pass over an index entry whose record is not the table's.
      {"record signature", [&](std::vector<uint8_t>& F) { F[RecordAddress + 2] ^= 0x20; },
       {"Bookmarks: an index entry names the block at " + std::to_string(RecordAddress) +
        ", which holds no record of the table"}},
      {"blob chain link", [&](std::vector<uint8_t>& F) { PutLE32(F.data() + BlobAddress, 7); }, {"blob XmlObject"}},
      {"index leaf entry",
       [&](std::vector<uint8_t>& F) {
         // The root of the ParentId index is an inner node; its first child is the first leaf.
         const uint32_t Leaf = FileLE32(F, IndexRoot + 16 + 6);
         // 22 bytes into a node lies the address of its first entry: a child node in an inner
         // node, a record in a leaf. One byte past the record's start is no valid record address.
         PutLE32(F.data() + Leaf + 16 + 6, RecordAddress + 1);
       },
       {"index ParentId"}},
      {"index node kind", [&](std::vector<uint8_t>& F) { PutLE32(F.data() + IndexRoot, 7); }, {"index ParentId"}},
      {"map page", [&](std::vector<uint8_t>& F) { std::fill_n(F.data() + 5 * 4096, 64, 0xEE); }, {"Map page at 20480"}},
      {"database header", [&](std::vector<uint8_t>& F) { F[140] ^= 1; }, {"cannot open: error 8961"}},
      // The master tables against the table-header maps and the table headers.
      {"zeroed master-table page",
       [&](std::vector<uint8_t>& F) {
         // A failed ASSERT leaves only this lambda. The bytes then stay undamaged, and the
         // expectations in the loop below fail as well.
         const std::vector<uint32_t> Pages = PagesWithCode(F, kMasterUserRecords);
         ASSERT_EQ(Pages.size(), 1u);
         std::fill_n(F.data() + Pages[0] * P, P, 0);
       },
       // Listing the user tables meets index entries without records: the file does not open.
       {"cannot open: error 8451", "$MSTRTBLUSER: an index entry names the block at "}},
      {"table id of a table-header map pair flipped", [](std::vector<uint8_t>& F) { F[kUserHdrMapAddress] ^= 4; },
       {"user table-header map: the header of table 5 at " + Header + ": it names table 1",
        "$MSTRTBLUSER: row 'Bookmarks': its table id 1 has no entry in the user table-header map",
        "user table-header map: table 5 (header at " + Header + ") is named in no master table",
        "(table 1, usage 9), which belongs to no table of the table-header maps"}},
      {"table-header map pair removed",
       [](std::vector<uint8_t>& F) { std::fill_n(F.data() + kUserHdrMapAddress + 16, 8, 0); },
       {"$MSTRTBLUSER: row 'Contents': its table id 3 has no entry in the user table-header map",
        "(table 3, usage 8), which belongs to no table of the table-header maps", "Contents: error 8581"}},
      {"table header's id changed", [&](std::vector<uint8_t>& F) { PutLE32(F.data() + HeaderAddress, 3); },
       {"user table-header map: the header of table 1 at " + Header + ": it names table 3"}},
      {"table header's index count raised", [&](std::vector<uint8_t>& F) { PutLE32(F.data() + HeaderAddress + 0x24, 14); },
       {"$MSTRTBLUSER: row 'Bookmarks': its table header at " + Header + " gives 14 indexes, its definition 13"}},
      {"table header in a page of records",
       [&](std::vector<uint8_t>& F) { PutLE16(F.data() + MapEntryPos(HeaderAddress / P), AllocationCode(1, puRecord)); },
       {"user table-header map: the header of table 1 at " + Header + ": error 8451",
        "which belongs to code 25, not to 1"}},
      {"master row naming a missing table",
       [](std::vector<uint8_t>& F) { ReplaceText(F, "TableID = 2\r\n  OwnerFlag = 32", "TableID = 5\r\n  OwnerFlag = 80"); },
       {"$MSTRTBLUSER: row 'Snapshots': its table id 5 has no entry in the user table-header map",
        "user table-header map: table 2 (header at "}},
      {"case of a master row's name flipped",
       [](std::vector<uint8_t>& F) {
         const std::vector<uint32_t> Pages = PagesWithCode(F, kMasterUserRecords);
         ASSERT_EQ(Pages.size(), 1u);
         // Flipping 0x20 turns 'B' (0x42) into 'b' (0x62). The search starts at the master table's
         // record page so that an earlier "Bookmarks" elsewhere in the file is not hit; the index
         // keeps the old key and no longer agrees with the row.
         F[FindText(F, "Bookmarks", Pages[0] * P)] ^= 0x20;
       },
       {"$MSTRTBLUSER: index (primary): the key of the record at "}},
      {"definition byte outside its written form",
       [](std::vector<uint8_t>& F) { F[FindText(F, "CreatedBy = 'twk'") + 13] = 0xE9; },
       {": definition: its text is not the one the engine writes for it"}},
      {"key field renamed in a definition",
       // Priority is a field of Bookmarks only, with an index of its own.
       [](std::vector<uint8_t>& F) { F[FindText(F, "FieldName = 'Priority'") + 20] = 'z'; },
       {"$MSTRTBLUSER: row 'Bookmarks': definition: key field 0 of index Priority (",
        ") does not agree with field 13 ("}},
      // Records against their fields and every index.
      {"key byte of an indexed field", [&](std::vector<uint8_t>& F) { F[ParentIdAt] ^= 0x10; },
       {"Bookmarks: index ParentId: the key of the record at " + Record + " differs from its entry"}},
      {"string length marker beyond its field",
       [&](std::vector<uint8_t>& F) { PutLE16(F.data() + NameMarkerAt, 200); },
       {"Bookmarks: record at " + Record + ": the length marker of field Name (200) is not below its size 25",
        "Bookmarks: read as the program reads it: error 8451"}},
      {"null flag neither 0 nor 1", [&](std::vector<uint8_t>& F) { F[MarkedFlagAt] = 2; },
       {"Bookmarks: record at " + Record + ": the null flag of field Marked is 2"}},
      {"blob length in the record",
       [&](std::vector<uint8_t>& F) { PutLE32(F.data() + XmlLengthAt, BlobLength + 1); },
       {"Bookmarks: record at " + Record + ", blob XmlObject: error 8451"}},
      {"index entry for a block of blob pages",
       [&](std::vector<uint8_t>& F) {
         const uint32_t Leaf = FileLE32(F, IndexRoot + 16 + 6);
         // Unlike the leaf case above, this address is the start of a real block, but one that
         // holds blob data, so the check must notice which kind of page the entry leads to.
         PutLE32(F.data() + Leaf + 16 + 6, BlobAddress);
       },
       {"Bookmarks: index ParentId: entry for " + std::to_string(BlobAddress) +
        ", which lies outside the table's record blocks"}},
      {"free record block holds data", [&](std::vector<uint8_t>& F) { F[RecordFreeHead + 20] ^= 1; },
       {"Bookmarks: record blocks: the free-block chain leads to " + std::to_string(RecordFreeHead) +
        ", which is not a free block"}},
      // Bytes the format keeps zero.
      {"index node beyond its entries", [&](std::vector<uint8_t>& F) { F[IndexRoot + P - 1] = 1; },
       {"Bookmarks: index pages: the page at " + std::to_string(IndexRoot) + " holds bytes beyond its entries"}},
      {"blob's last block beyond its data",
       [&](std::vector<uint8_t>& F) {
         // 600 bytes in 512-byte blocks: 504 in the first, 96 in the last.
         const uint32_t Last = FileLE32(F, BlobAddress);
         // The block's head takes 8 bytes (512 - 504) and the data 96, so the data ends at offset
         // 104. Offset 114 is inside the block but past the data.
         F[Last + 8 + 96 + 10] = 1;
       },
       {"Bookmarks: record at " + Record + ", blob XmlObject: its last block at ",
        " holds bytes after its 96 data bytes"}},
      {"unused tail of a record page",
       // 181-byte records: 22 to a page, 114 bytes left over at its end.
       [&](std::vector<uint8_t>& F) { F[RecordAddress / P * P + P - 1] = 1; },
       {"Bookmarks: record blocks: the page run at " + std::to_string(RecordAddress / P * P) +
        " holds bytes in its unused tail"}},
  };
  // Uses EXPECT throughout, so one failing case does not hide the others; the trace names the case
  // in each message.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Damaged = Good;
    C.Damage(Damaged);
    WriteFileBytes(Path(), Damaged);
    const TRun Check = RunTool("check " + Path());
    EXPECT_EQ(Check.Status, 1) << Check.Out;
    for (const std::string& Expected : C.Expected) EXPECT_TRUE(Contains(Check.Out, Expected)) << Check.Out;
    EXPECT_TRUE(Contains(Check.Out, "found\n")) << Check.Out;
    // Compared with the damaged bytes, not the good ones: a check that repaired the file would
    // fail here too.
    EXPECT_EQ(ReadFileBytes(Path()), Damaged) << "the check wrote nothing";
  }
}

// Random single-byte damage of a small file's stored bytes: the check always ends with a verdict
// (exit 0 or 1 and its last line) and no sanitizer report, writes nothing, and a file it calls
// sound is one the program reads: every user table dumps.
TEST(udbToolRandomDamageTest, EveryFlipEndsInAVerdict) {
  TTempDir Dir;
  const std::string Path = Dir.File("small.twk");
  CreateCollectionFile(Path);
  {
    // The inner block ends the table and database objects before the file's bytes are read below.
    TUdbDataBase Db;
    Db.SetDataBaseName(Path);
    Db.Open();
    TUdbTable T(&Db);
    T.SetTableName("Bookmarks");
    T.Open();
    for (int I = 0; I < 12; ++I) {
      T.Append();
      T.SetInteger("ParentId", I % 3);
      T.SetString("Name", "row " + std::to_string(I));
      T.WriteBlob("XmlObject", std::string(700, static_cast<char>('a' + I)));
      T.Post();
    }
    // Deleting one row leaves freed space in the file, so the flips can also hit what a deletion
    // leaves behind.
    T.Locate("ID", {int32_t{4}});
    T.Delete();
  }
  const std::vector<uint8_t> Good = ReadFileBytes(Path);
  std::vector<size_t> Stored;  // the bytes that are not zero: headers, maps, records, nodes, texts
  for (size_t I = 0; I < Good.size(); ++I)
    if (Good[I] != 0) Stored.push_back(I);
  // The seed is fixed and the numbers are reduced with % instead of a library distribution, whose
  // results may differ between implementations. The same file bytes thus get the same flips on
  // every run.
  std::mt19937 Gen(20260115);
  int Sound = 0;
  for (int Round = 0; Round < 20; ++Round) {
    std::vector<uint8_t> Damaged = Good;
    const size_t Offset = Stored[Gen() % Stored.size()];
    // Changes exactly one bit, for example 1 << 5 = 0x20, so the byte always differs from the good
    // one.
    Damaged[Offset] ^= static_cast<uint8_t>(1u << (Gen() % 8));
    WriteFileBytes(Path, Damaged);
    SCOPED_TRACE("byte " + std::to_string(Offset));
    const TRun Check = RunTool("check " + Path);
    // Any other status, such as a crash or a usage error, ends the test at once, since the later
    // steps need a verdict.
    ASSERT_TRUE(Check.Status == 0 || Check.Status == 1) << Check.Out;
    EXPECT_FALSE(Contains(Check.Out, "Sanitizer") || Contains(Check.Out, "runtime error")) << Check.Out;
    EXPECT_TRUE(Contains(Check.Out, Check.Status == 0 ? "sound: 7 tables\n" : " found\n")) << Check.Out;
    EXPECT_EQ(ReadFileBytes(Path), Damaged);
    // A file reported as damaged need not be readable, so only those called sound go on to the
    // dumps.
    if (Check.Status != 0) continue;
    ++Sound;
    for (const char* Table : {"Bookmarks", "Snapshots", "Contents"}) {
      const TRun Dump = RunTool("dump " + Path + " " + Table);
      EXPECT_EQ(Dump.Status, 0) << Table << " is called sound but does not dump:\n" << Dump.Out;
    }
  }
  // Single flips may go unreported, but if all 20 rounds were called sound, the check would be
  // detecting nothing.
  EXPECT_LT(Sound, 20) << "no flip was found";
}

TEST(udbToolSecuredTest, ASecuredFileOpensWithItsKeyAndUser) {
  TTempDir Dir;
  const std::string Path = Dir.File("secured.twk");
  // Db is still in scope while the tool runs, unlike in the tests above. Key and password are set
  // before CreateDatabase, which makes the file with them.
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.SetSecured(true);
  Db.SetMasterKey("the key");
  Db.SetPassword("pw");
  Db.CreateDatabase();
  // The key holds a space, so it needs the single quotes to reach the tool as one argument.
  const TRun Good = RunTool("check " + Path + " --key 'the key' --user administrator --password pw");
  EXPECT_EQ(Good.Status, 0) << Good.Out;
  // One table more than the 7 counted in the unsecured files.
  EXPECT_EQ(Good.Out, "sound: 8 tables\n");
  // Only the password differs from the run above, so the error comes from it and not from the key
  // or the user name.
  const TRun Bad = RunTool("check " + Path + " --key 'the key' --user administrator --password wrong");
  EXPECT_EQ(Bad.Status, 1) << Bad.Out;
  EXPECT_TRUE(Contains(Bad.Out, "error 10036")) << Bad.Out;
}

}  // namespace
}  // namespace twk::test
