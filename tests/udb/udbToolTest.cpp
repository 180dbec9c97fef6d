// udbtool run as a separate process: a file filled through datasets is read back whole by a new
// process and checked sound; files damaged in the ways the engine tests damage them are reported
// with what is wrong, and never changed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"
#include "udbDataSetTestUtil.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

struct TRun {
  int Status = -1;
  std::string Out;
};

TRun RunTool(const std::string& Arguments) {
  TRun Run;
  const std::string Command = std::string(TWK_UDBTOOL) + " " + Arguments + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Run;
  char Buffer[4096];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Run.Out.append(Buffer, Got);
  const int Status = pclose(Pipe);
  Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Run;
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class udbToolTest : public ::testing::Test {
protected:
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
      if (!T.Locate("ID", {Id})) throw std::runtime_error("row " + std::to_string(Id) + " missing");
      T.Delete();
    }
    for (int I = 0; I < 10; ++I) {
      T.Append();
      T.SetInteger("ParentId", 9);
      T.WriteBlob("XmlObject", std::string(2000, 'y'));
      T.Post();
    }
    T.Locate("ID", {int32_t{1}});
    RecordAddress = T.RecordAddress();
    uint32_t Length = 0;
    T.TableDef().InternalFields.GetBlobRef(ReadRecord(T, RecordAddress).data(), 5, BlobAddress, Length);
    IndexRoot = T.TableDef().Header()->IndexRoot(1);
  }
  static std::vector<uint8_t> ReadRecord(TUdbTable& T, uint32_t Address) {
    std::vector<uint8_t> Rec(static_cast<size_t>(T.TableDef().RecordSize));
    T.TableDef().RecordIO()->ReadBlock(Address, static_cast<uint32_t>(Rec.size()), Rec.data());
    return Rec;
  }
  std::string Path() const { return Dir.File("tool.twk"); }
  TTempDir Dir;
  uint32_t RecordAddress = 0;
  uint32_t BlobAddress = 0;
  uint32_t IndexRoot = 0;
};

TEST_F(udbToolTest, ANewProcessReadsEveryRowAndFindsTheFileSound) {
  const TRun Check = RunTool("check " + Path());
  EXPECT_EQ(Check.Status, 0) << Check.Out;
  EXPECT_EQ(Check.Out, "sound: 5 tables\n");

  const TRun Dump = RunTool("dump " + Path() + " Bookmarks --index ParentId");
  ASSERT_EQ(Dump.Status, 0) << Dump.Out;
  std::vector<std::string> Lines;
  for (size_t Start = 0; Start < Dump.Out.size();) {
    const size_t End = Dump.Out.find('\n', Start);
    Lines.push_back(Dump.Out.substr(Start, End - Start));
    Start = End + 1;
  }
  ASSERT_EQ(Lines.size(), 1u + 300 - 43 + 10);
  EXPECT_EQ(Lines[0].substr(0, 26), "ID\tParentId\tName\tItemClass");
  EXPECT_EQ(Lines[1], "1\t0\titem 0\t\t1000\t<600 bytes>\t\tTrue\t\t\t\t\t\t\t\t\t");
  EXPECT_TRUE(Contains(Lines.back(), "\t9\t\t\t\t<2000 bytes>")) << Lines.back();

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
    const char* Expected;
  };
  const std::vector<TCase> Cases = {
      {"record signature", [&](std::vector<uint8_t>& F) { F[RecordAddress + 2] ^= 0x20; }, "is not this table's"},
      {"blob chain link", [&](std::vector<uint8_t>& F) { PutLE32(F.data() + BlobAddress, 7); }, "blob XmlObject"},
      {"index leaf entry",
       [&](std::vector<uint8_t>& F) {
         // The root of the ParentId index is an inner node; its first child is the first leaf.
         const uint32_t Leaf = FileLE32(F, IndexRoot + 16 + 6);
         PutLE32(F.data() + Leaf + 16 + 6, RecordAddress + 1);
       },
       "index ParentId"},
      {"index node kind", [&](std::vector<uint8_t>& F) { PutLE32(F.data() + IndexRoot, 7); }, "index ParentId"},
      {"map page", [&](std::vector<uint8_t>& F) { std::fill_n(F.data() + 5 * 4096, 64, 0xEE); }, "Map page at 20480"},
      {"database header", [&](std::vector<uint8_t>& F) { F[140] ^= 1; }, "cannot open: error 8961"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Damaged = Good;
    C.Damage(Damaged);
    WriteFileBytes(Path(), Damaged);
    const TRun Check = RunTool("check " + Path());
    EXPECT_EQ(Check.Status, 1) << Check.Out;
    EXPECT_TRUE(Contains(Check.Out, C.Expected)) << Check.Out;
    EXPECT_TRUE(Contains(Check.Out, "found\n")) << Check.Out;
    EXPECT_EQ(ReadFileBytes(Path()), Damaged) << "the check wrote nothing";
  }
}

TEST(udbToolSecuredTest, ASecuredFileOpensWithItsKeyAndUser) {
  TTempDir Dir;
  const std::string Path = Dir.File("secured.twk");
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.SetSecured(true);
  Db.SetMasterKey("the key");
  Db.SetPassword("pw");
  Db.CreateDatabase();
  const TRun Good = RunTool("check " + Path + " --key 'the key' --user administrator --password pw");
  EXPECT_EQ(Good.Status, 0) << Good.Out;
  EXPECT_EQ(Good.Out, "sound: 6 tables\n");
  const TRun Bad = RunTool("check " + Path + " --key 'the key' --user administrator --password wrong");
  EXPECT_EQ(Bad.Status, 1) << Bad.Out;
  EXPECT_TRUE(Contains(Bad.Out, "error 10036")) << Bad.Out;
}

}  // namespace
}  // namespace twk::test
