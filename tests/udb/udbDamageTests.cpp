// Damaged files. Each case builds a small database, damages one structure on disk, and runs the
// operation that meets the damage. The operation must end in EUdbDatabaseError (never a crash, a
// hang or a sanitizer report) and the file must keep every byte it had after the damage.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "udb/udbDbHeader.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// A table of three fields whose records carry 2000-byte memos (four 512-byte blocks each).
struct TScenarioFields {
  // The order of the AddField calls fixes the field numbers that kNameField and kMemoField use,
  // and the offsets are laid out once all three fields are known. A field added in front of Name
  // or Memo would shift both constants.
  TScenarioFields() {
    F.AddField("Id", ftAutoInc);
    F.AddField("Name", ftString, 20);
    F.AddField("Memo", ftMemo);
    F.SetDefaultOffsets();
  }
  TInternalFields F;
};

// Built on first use and shared by BuildScenario and the operations, so the table is written and
// reopened with one and the same record layout. The reference stays valid for the whole run.
const TInternalFields& ScenarioFields() {
  static const TScenarioFields Fields;
  return Fields.F;
}

// Zero-based positions in the order of the AddField calls above: Id is 0, Name 1, Memo 2.
constexpr int32_t kNameField = 1;
constexpr int32_t kMemoField = 2;

// Apart from Path, the members are byte offsets into the file, noted while it was built. They hold
// for any byte-for-byte copy as well, so a test can copy the scenario and change nothing but Path.
struct TScenario {
  std::string Path;
  std::vector<uint32_t> Records;  // record 1 was deleted
  uint32_t MemoChain = 0;         // first blob block of record 0
  std::vector<uint32_t> MemoBlocks;  // its blocks in chain order
  uint32_t TableHeader = 0;
  uint32_t RecordFreeHead = 0;
  uint32_t BlobFreeHead = 0;
  uint32_t ForeignPage = 0;       // a page of table 5
  uint32_t FreePage = 0;          // the one free page in the map
};

// Db is closed when the function returns, so callers read and damage a finished file that no
// connection holds open.
TScenario BuildScenario(const std::string& Path) {
  TScenario S;
  S.Path = Path;
  TTestDb Db(Path);
  TUdbDatabaseHeader Header;
  Header.DatabaseName = "damage";
  // CheckDatabaseHeader decodes these bytes, and its run on the undamaged file needs a properly
  // encoded header here.
  Db.Disk.WriteDatabaseHeaderBytes(Header.Encode().data());
  const TInternalFields& F = ScenarioFields();
  {
    TTestTable T(Db, F, Db.UserTables.AddTable(1));
    for (int I = 0; I < 4; ++I) {
      std::vector<uint8_t> Rec(F.RecordSize(), 0);
      const std::string Name = "record " + std::to_string(I);
      F.SetFieldData(Rec.data(), kNameField, Name.data(), static_cast<int32_t>(Name.size()));
      T.Records.BlobMgr().MarkAllReread();
      // Each record gets its own letter, 'a' to 'd', so the memos differ in content but not in
      // length.
      T.Records.SetBlob(Rec.data(), kMemoField, std::string(2000, static_cast<char>('a' + I)));
      S.Records.push_back(T.Insert(Rec));
    }
    uint32_t Length = 0;
    // Fills MemoChain and Length from the reference stored in record 0. Length comes out as the
    // 2000 bytes written above, and CollectChain needs both to walk the blocks.
    F.GetBlobRef(T.Read(S.Records[0]).data(), kMemoField, S.MemoChain, Length);
    for (const auto& Block : T.Blob.CollectChain(S.MemoChain, Length)) S.MemoBlocks.push_back(Block.Address);
    // Deleting record 1 puts its record block and memo blocks on the table's free chains. The two
    // chain heads are read after this, so that they describe the chains as they stand in the
    // finished file.
    T.Delete(S.Records[1]);
    S.TableHeader = T.Header->Address();
    S.RecordFreeHead = T.Header->RecordFreeHead();
    S.BlobFreeHead = T.Header->BlobFreeHead();
  }
  // Three pages are allocated for table 5 and the middle one is released. The first remains as a
  // page in use by another table, and the last is allocated before the release so that it cannot
  // simply take the freed page again.
  std::vector<uint8_t> Page(P, 0x55);
  S.ForeignPage = Db.Disk.AllocatePages(5, puRecord, Page.data(), 1);
  S.FreePage = Db.Disk.AllocatePages(5, puRecord, Page.data(), 1);
  Db.Disk.AllocatePages(5, puRecord, Page.data(), 1);
  Db.Disk.ReleasePages(S.FreePage, 1);
  return S;
}

using TDamage = std::function<void(const TScenario&)>;
using TOperation = std::function<void(const TScenario&)>;

// Damage runs while the file is closed. Operation then opens the file itself through S.Path, so it
// sees the damage as a newly started program would.
struct TDamageCase {
  const char* Name;
  TDamage Damage;
  TOperation Operation;
};

// Operations that meet the damage.
void OpenDatabase(const TScenario& S) { TTestDb Db(S.Path, false); }

// Asking for one page makes the engine search the map for a free one, which leads it through the
// header's map fields, the map pages and the free chain. Table 6 owns nothing in the scenario.
void AllocatePage(const TScenario& S) {
  TTestDb Db(S.Path, false);
  std::vector<uint8_t> Page(P, 1);
  Db.Disk.AllocatePages(6, puBlob, Page.data(), 1);
}

// The memo is stored before the record, so the free blob chain is met first. 3000 bytes need at
// least six 512-byte blocks, more than the four that deleting record 1 gave back.
void InsertRecord(const TScenario& S) {
  TTestDb Db(S.Path, false);
  TTestTable T(Db, ScenarioFields(), 1);
  std::vector<uint8_t> Rec(ScenarioFields().RecordSize(), 0);
  T.Records.SetBlob(Rec.data(), kMemoField, std::string(3000, 'z'));
  T.Insert(Rec);
}

// The record stays all zero, memo reference included, and SetBlob is not called. That leaves the
// record free chain as the structure under test.
void InsertRecordWithoutBlob(const TScenario& S) {
  TTestDb Db(S.Path, false);
  TTestTable T(Db, ScenarioFields(), 1);
  std::vector<uint8_t> Rec(ScenarioFields().RecordSize(), 0);
  T.Insert(Rec);
}

// The record is read first because it holds the memo's address and length; GetBlob follows the
// chain from there.
void ReadMemo(const TScenario& S) {
  TTestDb Db(S.Path, false);
  TTestTable T(Db, ScenarioFields(), 1);
  std::vector<uint8_t> Rec = T.Read(S.Records[0]);
  T.Records.GetBlob(Rec.data(), kMemoField);
}

// Replaces the 2000-byte memo with 5000 bytes, so the old chain of four blocks has to be dealt
// with as well as new blocks found. The record is then stored again with its new reference.
void RewriteMemo(const TScenario& S) {
  TTestDb Db(S.Path, false);
  TTestTable T(Db, ScenarioFields(), 1);
  std::vector<uint8_t> Rec = T.Read(S.Records[0]);
  T.Records.SetBlob(Rec.data(), kMemoField, std::string(5000, 'r'));
  T.Update(S.Records[0], Rec);
}

// Deleting a record also gives up its memo, so a damaged blob chain is met here without any blob
// being read.
void DeleteFirstRecord(const TScenario& S) {
  TTestDb Db(S.Path, false);
  TTestTable T(Db, ScenarioFields(), 1);
  T.Delete(S.Records[0]);
}

// Value holds exactly FieldSize bytes. A stored length that was believed without a check would
// make the copy run past its end, which a sanitizer would report.
void ReadName(const TScenario& S) {
  TTestDb Db(S.Path, false);
  TTestTable T(Db, ScenarioFields(), 1);
  std::vector<uint8_t> Rec = T.Read(S.Records[0]);
  std::vector<uint8_t> Value(ScenarioFields().GetField(kNameField).FieldSize);
  ScenarioFields().GetFieldData(Rec.data(), kNameField, Value.data());
}

void OpenTableOne(const TScenario& S) {
  TTestDb Db(S.Path, false);
  TTestTable T(Db, ScenarioFields(), 1);
}

// Table 1 exists already, yet on an undamaged file this call must succeed. A new table needs a
// header block, which is how the damaged header-block chain is met.
void AddTable(const TScenario& S) {
  TTestDb Db(S.Path, false);
  Db.UserTables.AddTable(1);
}

void DeleteTableOne(const TScenario& S) {
  TTestDb Db(S.Path, false);
  Db.UserTables.DeleteTable(1);
}

// Reads the raw header and decodes it here, so the two header cases do not depend on what opening
// the database looks at.
void CheckDatabaseHeader(const TScenario& S) {
  TTestDb Db(S.Path, false);
  uint8_t Bytes[kDatabaseHeaderSize];
  Db.Disk.ReadDatabaseHeaderBytes(Bytes);
  TUdbDatabaseHeader::Decode(Bytes, true);
}

// Size must not exceed the file's length, because resize would then pad the file with zeros
// instead of cutting it.
void Truncate(const std::string& Path, size_t Size) {
  std::vector<uint8_t> Bytes = ReadFileBytes(Path);
  Bytes.resize(Size);
  WriteFileBytes(Path, Bytes);
}

// XOR with 0x40 inverts one bit, so the byte differs from before whatever it held. Offset is not
// checked against the file's length.
void FlipByte(const std::string& Path, size_t Offset) {
  std::vector<uint8_t> Bytes = ReadFileBytes(Path);
  Bytes[Offset] ^= 0x40;
  WriteFileBytes(Path, Bytes);
}

// Offset of the memo reference inside a record. The address comes first and the length four bytes
// later, which is why the case for a too long blob writes 2001 at this offset + 4.
uint32_t MemoRefOffset() { return ScenarioFields().GetField(kMemoField).DataOffset; }
// A multiple of the page size and far beyond the small test file, so that the address is wrong for
// its range and not for its alignment.
uint32_t OutsideTheFile() { return 1000 * P; }
// Offset of a page's 16-bit entry within the first map page, the form in which the free chain
// stores its links. Page 2000 gives 20 + 2 * 2000 = 4020. Results are even, so the case that
// writes 33 cannot name an entry.
uint16_t EntryOffsetOf(uint32_t PageNo) { return static_cast<uint16_t>(20 + 2 * PageNo); }

// The position in this list is the test parameter. The list is a function-local static because the
// suite's instantiation asks for its size during static initialization, when a plain global might
// not be built yet. Each entry should spoil one structure and name an operation that reaches it.
const std::vector<TDamageCase>& DamageCases() {
  static const std::vector<TDamageCase> Cases = {
      // The file as a whole.
      {"empty file", [](const TScenario& S) { Truncate(S.Path, 0); }, OpenDatabase},
      {"cut to three pages", [](const TScenario& S) { Truncate(S.Path, 3 * P); }, OpenDatabase},
      {"cut inside a page", [](const TScenario& S) { Truncate(S.Path, ReadFileBytes(S.Path).size() - 100); },
       OpenDatabase},
      {"cut before the last blob page",
       [](const TScenario& S) { Truncate(S.Path, (S.MemoChain / P) * P); }, ReadMemo},
      {"database header byte flipped", [](const TScenario& S) { FlipByte(S.Path, 4); }, CheckDatabaseHeader},
      {"database header check value flipped", [](const TScenario& S) { FlipByte(S.Path, 251); },
       CheckDatabaseHeader},
      // The global header.
      {"first map page outside the file",
       [](const TScenario& S) { PokeLE32(S.Path, 1024 + ghFirstMapPage, OutsideTheFile()); }, OpenDatabase},
      {"first map page not page-aligned",
       [](const TScenario& S) { PokeLE32(S.Path, 1024 + ghFirstMapPage, kFirstMap + 10); }, OpenDatabase},
      {"map page count 0", [](const TScenario& S) { PokeLE32(S.Path, 1024 + ghMapPageCount, 0); }, OpenDatabase},
      {"map page count beyond the chain", [](const TScenario& S) { PokeLE32(S.Path, 1024 + ghMapPageCount, 2); },
       AllocatePage},
      {"free map page hint at a data page",
       [](const TScenario& S) { PokeLE32(S.Path, 1024 + ghFirstFreeMapPage, S.ForeignPage); }, AllocatePage},
      {"header-block chain head outside the file",
       [](const TScenario& S) { PokeLE32(S.Path, 1024 + ghUserHdrFreeHead, OutsideTheFile()); }, OpenDatabase},
      {"header-block chain head at a live table header",
       [](const TScenario& S) { PokeLE32(S.Path, 1024 + ghUserHdrFreeHead, S.TableHeader); }, AddTable},
      // Map pages.
      {"map page points at itself",
       [](const TScenario& S) {
         // The page's link to the next map page now leads back to itself. The count is raised to 2
         // as well, so that the header promises a second page and the engine has reason to follow
         // the link.
         PokeLE32(S.Path, kFirstMap + 4, kFirstMap);
         PokeLE32(S.Path, 1024 + ghMapPageCount, 2);
       },
       AllocatePage},
      {"map page sequence number wrong", [](const TScenario& S) { PokeLE32(S.Path, kFirstMap, 7); }, AllocatePage},
      {"free map entry outside the file",
       [](const TScenario& S) {
         // The entry for page 2000 is first marked free with no successor, then made the head of
         // the free chain. The chain itself looks sound this way, and only the page it offers lies
         // outside the file.
         PokeLE16(S.Path, MapEntryPos(2000), 0x8000);
         PokeLE16(S.Path, kFirstMap + 8, EntryOffsetOf(2000));
       },
       AllocatePage},
      {"free chain entry points at itself",
       [](const TScenario& S) {
         // The free mark 0x8000 is kept and the link in the low bits is set to the entry's own
         // offset, so following the chain returns to the same page for ever.
         PokeLE16(S.Path, MapEntryPos(S.FreePage / P), static_cast<uint16_t>(0x8000 | EntryOffsetOf(S.FreePage / P)));
       },
       AllocatePage},
      {"free chain links a page in use",
       [](const TScenario& S) { PokeLE16(S.Path, kFirstMap + 8, EntryOffsetOf(S.ForeignPage / P)); }, AllocatePage},
      {"free chain offset odd", [](const TScenario& S) { PokeLE16(S.Path, kFirstMap + 8, 33); }, AllocatePage},
      {"map entry of a freed page cleared",
       [](const TScenario& S) { PokeLE16(S.Path, MapEntryPos(S.FreePage / P), 0); }, AllocatePage},
      // Free-block chains of a table.
      {"record chain head outside the file",
       [](const TScenario& S) { PokeLE32(S.Path, S.TableHeader + 0x0C, OutsideTheFile()); }, InsertRecordWithoutBlob},
      {"record chain head at a live record",
       [](const TScenario& S) { PokeLE32(S.Path, S.TableHeader + 0x0C, S.Records[2]); }, InsertRecordWithoutBlob},
      {"record chain head inside a record",
       [](const TScenario& S) { PokeLE32(S.Path, S.TableHeader + 0x0C, S.RecordFreeHead + 3); },
       InsertRecordWithoutBlob},
      {"record chain head in another table's page",
       [](const TScenario& S) { PokeLE32(S.Path, S.TableHeader + 0x0C, S.ForeignPage); }, InsertRecordWithoutBlob},
      {"free record points at itself",
       [](const TScenario& S) { PokeLE32(S.Path, S.RecordFreeHead + 8, S.RecordFreeHead); }, InsertRecordWithoutBlob},
      {"free record claims a run past its pages",
       [](const TScenario& S) { PokeLE32(S.Path, S.RecordFreeHead + 12, 5000); }, InsertRecordWithoutBlob},
      {"free blob block points at itself",
       [](const TScenario& S) { PokeLE32(S.Path, S.BlobFreeHead + 8, S.BlobFreeHead); }, InsertRecord},
      {"blob chain head in the reserved pages",
       [](const TScenario& S) { PokeLE32(S.Path, S.TableHeader + 0x18, 1024); }, InsertRecord},
      // Blob chains of a record.
      {"blob chain points at itself", [](const TScenario& S) { PokeLE32(S.Path, S.MemoChain, S.MemoChain); },
       ReadMemo},
      {"blob chain leaves the file", [](const TScenario& S) { PokeLE32(S.Path, S.MemoChain, OutsideTheFile()); },
       ReadMemo},
      {"blob chain runs into a record page", [](const TScenario& S) { PokeLE32(S.Path, S.MemoChain, S.Records[0]); },
       ReadMemo},
      {"blob block claims no bytes", [](const TScenario& S) { PokeLE32(S.Path, S.MemoChain + 4, 0); }, ReadMemo},
      {"blob block claims more than a block", [](const TScenario& S) { PokeLE32(S.Path, S.MemoChain + 4, 600); },
       ReadMemo},
      {"record gives a longer blob than its chain",
       [](const TScenario& S) { PokeLE32(S.Path, S.Records[0] + MemoRefOffset() + 4, 2001); }, ReadMemo},
      {"record's blob address at the record itself",
       [](const TScenario& S) { PokeLE32(S.Path, S.Records[0] + MemoRefOffset(), S.Records[0]); }, ReadMemo},
      {"looping blob chain is rewritten", [](const TScenario& S) { PokeLE32(S.Path, S.MemoChain, S.MemoChain); },
       RewriteMemo},
      {"looping blob chain of a deleted record",
       [](const TScenario& S) { PokeLE32(S.Path, S.MemoBlocks[2], S.MemoChain); }, DeleteFirstRecord},
      // Records.
      {"record of another table is updated",
       [](const TScenario& S) { PokeLE32(S.Path, S.Records[0] + 2, 2 * 16 + 9); }, RewriteMemo},
      {"record of another table is deleted",
       [](const TScenario& S) { PokeLE32(S.Path, S.Records[0] + 2, 2 * 16 + 9); }, DeleteFirstRecord},
      {"string length beyond its field",
       [](const TScenario& S) {
         // 500 is far more than the 20 characters the Name field was declared with.
         PokeLE16(S.Path, S.Records[0] + ScenarioFields().GetField(kNameField).SizeMarkerOffset, 500);
       },
       ReadName},
      // Table headers and maps.
      {"table header outside the file", [](const TScenario& S) { PokeLE32(S.Path, 12288 + 4, OutsideTheFile()); },
       OpenDatabase},
      {"table id beyond the map's range", [](const TScenario& S) { PokeLE32(S.Path, 12288, 1500); }, OpenDatabase},
      {"table-header map with a hole",
       [](const TScenario& S) {
         // The map holds pairs of table id and header address, eight bytes each. The second pair
         // is filled in with a usable header address before the id of the first is cleared, which
         // leaves an empty entry in front of a used one.
         PokeLE32(S.Path, 12288 + 8, 2);
         PokeLE32(S.Path, 12288 + 12, S.TableHeader);
         PokeLE32(S.Path, 12288, 0);
       },
       OpenDatabase},
      {"table header size changed", [](const TScenario& S) { PokeLE32(S.Path, S.TableHeader + 8, 512); },
       OpenTableOne},
      {"table header names another table", [](const TScenario& S) { PokeLE32(S.Path, S.TableHeader, 7); },
       DeleteTableOne},
      {"table header at a record block",
       [](const TScenario& S) { PokeLE32(S.Path, 12288 + 4, (S.Records[0] / 256) * 256); }, OpenTableOne},
  };
  return Cases;
}

// The parameter is an index into DamageCases rather than the case itself, because a case holds
// function objects that would print as nothing useful.
class udbDamagedFile : public ::testing::TestWithParam<size_t> {};

// Runs the operation twice: on an undamaged copy, where it must succeed, and on the damaged file,
// where it must fail. Without the first run a case could pass because its operation fails for some
// other reason.
TEST_P(udbDamagedFile, EndsInAnEngineErrorAndChangesNothing) {
  const TDamageCase& Case = DamageCases()[GetParam()];
  SCOPED_TRACE(Case.Name);
  TTempDir Dir;
  const TScenario S = BuildScenario(Dir.File("damaged.udb"));
  // The undamaged file passes the same operation.
  {
    // The copy is needed because several operations write. S.Path itself must still be as built
    // when the damage is applied.
    TTempDir Copy;
    TScenario Clean = S;
    Clean.Path = Copy.File("clean.udb");
    WriteFileBytes(Clean.Path, ReadFileBytes(S.Path));
    EXPECT_NO_THROW(Case.Operation(Clean)) << "the undamaged file fails too";
  }
  Case.Damage(S);
  // Taken after the damage, so the comparison below shows only what the operation wrote.
  const std::vector<uint8_t> Damaged = ReadFileBytes(S.Path);
  // The cases end in different error codes, so no particular one is named here.
  ExpectUdbError(0, [&] { Case.Operation(S); });
  // By now the operation's connection has been destroyed by the exception, so anything written
  // while closing counts too.
  EXPECT_TRUE(ReadFileBytes(S.Path) == Damaged) << "the damaged file was written";
}

INSTANTIATE_TEST_SUITE_P(Cases, udbDamagedFile, ::testing::Range(size_t{0}, DamageCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& Info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique. "map page count 0" becomes
                           // map_page_count_0, so two cases must not differ in punctuation alone.
                           std::string Name = DamageCases()[Info.param].Name;
                           for (char& C : Name)
                             if (!isalnum(static_cast<unsigned char>(C))) C = '_';
                           return Name;
                         });


// Random damage: a few bytes flipped anywhere in the file's structures. Every operation must
// either work or end in EUdbDatabaseError; anything else (another exception, a sanitizer report,
// a hang) is a fault. An operation that works may write (a flipped data byte is no damage the
// engine can see); one that fails must not have written anything.
TEST(udbDamagedFile, RandomFlipsEndInEngineErrorsOnly) {
  TTempDir Dir;
  const TScenario Clean = BuildScenario(Dir.File("clean.udb"));
  const std::vector<uint8_t> Original = ReadFileBytes(Clean.Path);
  // CheckDatabaseHeader is left out because the areas below start at 1024, behind the header it
  // decodes.
  const std::vector<TOperation> Operations = {OpenDatabase, AllocatePage,  InsertRecord,   InsertRecordWithoutBlob,
                                              ReadMemo,     RewriteMemo,   DeleteFirstRecord, ReadName,
                                              OpenTableOne, AddTable,      DeleteTableOne};
  // Where the structures are: page 0's headers, the user map, the first map page, and the pages
  // of header blocks, blobs and records.
  const std::vector<std::pair<uint32_t, uint32_t>> Areas = {
      {1024, 1024 + 0x28}, {12288, 12288 + 16}, {kFirstMap, kFirstMap + 64}, {6 * P, 10 * P}};
  // A fixed seed makes every run flip the same bits, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 Gen(20261215);
  int Errors = 0;
  for (int Round = 0; Round < 150; ++Round) {
    // The addresses noted for the clean file are kept even where a flip has made them stale; the
    // operations must cope with that too.
    TScenario S = Clean;
    S.Path = Dir.File("round.udb");
    std::vector<uint8_t> Bytes = Original;
    // One to four flips. Two of them may hit the same bit and cancel out, which does no harm
    // because an operation is allowed to succeed.
    const int Flips = 1 + static_cast<int>(Gen() % 4);
    for (int I = 0; I < Flips; ++I) {
      const auto& Area = Areas[Gen() % Areas.size()];
      // The end of an area is exclusive: {12288, 12304} yields offsets 12288 to 12303.
      const uint32_t Offset = Area.first + Gen() % (Area.second - Area.first);
      Bytes[Offset] ^= static_cast<uint8_t>(1u << (Gen() % 8));
    }
    for (const TOperation& Operation : Operations) {
      // Written afresh for each operation, since one that succeeds may have changed the file and
      // the next must start from the same damage.
      WriteFileBytes(S.Path, Bytes);
      try {
        Operation(S);
      } catch (const EUdbDatabaseError& E) {
        ++Errors;
        EXPECT_TRUE(ReadFileBytes(S.Path) == Bytes) << "round " << Round << " wrote before: " << E.what();
      } catch (const std::exception& E) {
        ADD_FAILURE() << "round " << Round << ": " << E.what();
      }
    }
  }
  // Guards the test itself: if no flip ever led to an error, the 150 rounds would have shown
  // nothing.
  EXPECT_GT(Errors, 0);
}

}  // namespace
}  // namespace twk::test
