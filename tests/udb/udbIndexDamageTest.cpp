// Damaged index nodes in real database files. Each case damages one node of a stored tree and
// runs the operation that meets it: the operation ends in EUdbDatabaseError 8581 (never a crash,
// a hang or a sanitizer report) and the file keeps every byte it had after the damage.
#include <gtest/gtest.h>

#include <functional>

#include "platform/StrUtils.h"
#include "udbIndexTestUtil.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// The zero padding makes text order equal numeric order up to 99999, so keys added by rising
// number arrive in ascending index order.
std::string KeyName(int I) { return Format("key%05d", I); }

// A database with one user table whose only index is over the Long field (273-byte slots, 14 to
// a node, so small files hold deep trees), opened the way a table opens its index.
class TIndexFile {
public:
  TIndexFile(const std::string& Path, bool Create) : Db(Path, Create) {
    if (Create) {
      const uint32_t Id = Db.UserTables.AddTable(1);
      // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor.
      EXPECT_EQ(Id, 1u);
    }
    Header = Db.UserTables.OpenTable(1);
    IO = Db.TableInterface(1, puIndex, static_cast<int32_t>(kIndexPageSize));
    IO->SetGlobalItemOffset(ghIndexFreeHead);
    // A new file gets an empty root, which is a tree of depth 1. An existing file keeps the root
    // and depth stored in its header, so damage to those two values reaches the index.
    if (Create) {
      Header->SetIndexRoot(0, TBTree::CreateEmptyRoot(*IO));
      Header->SetIndexDepth(0, 1);
      Header->WriteHeader();
    }
    TInternalIndexDef Def;
    std::vector<TKeyFieldItem> Keys;
    BuildIndexDef(IndexTestFields(), {"ByLong", "Long", 0, "", ""}, 0, Def, Keys);
    Indexes.AddIndex(Def);
    Indexes.AssignKeyFields(Keys);
    Indexes.SetSortOrder(soANSI);
    Indexes.SetTableHeader(Header);
    Indexes.Open(IO.get(), IndexTestFields().RecordSize());
  }
  // The roots go into the header first, since that may make it dirty, and a header that is not
  // dirty is not written. Closing is thus a possible write, and tests that compare the file's
  // bytes have to allow for it.
  ~TIndexFile() {
    Indexes.StoreRoots();
    if (Header->Dirty()) Header->WriteHeader();
    Db.UserTables.CloseTable(Header);
  }

  TIndexItem& Index() { return Indexes.Item(0); }
  static std::vector<uint8_t> Record(int I) {
    std::vector<uint8_t> Rec = NewRecord(static_cast<uint32_t>(I + 1));
    SetText(Rec, kfLong, KeyName(I));
    return Rec;
  }
  static uint32_t Address(int I) { return static_cast<uint32_t>(I + 1) * 16; }
  void AddRange(int From, int To) {
    for (int I = From; I < To; ++I) ASSERT_TRUE(Index().AddKey(Record(I).data(), Address(I)));
  }

  // Indexes is opened on the raw pointer held by IO, and members are destroyed in reverse order,
  // so Indexes has to stay declared after IO, and IO after Db.
  TTestDb Db;
  TTableHeader* Header = nullptr;
  std::unique_ptr<TDiskIOInterface> IO;
  TIndexManager Indexes;
};

constexpr uint32_t M = 273;
uint32_t NodeUsedPos(uint32_t Node) { return Node + 4; }
// Entries follow a 16-byte node header: entry 3 starts at 16 + 3 * 273 = 835 bytes into the node.
uint32_t EntryPos(uint32_t Node, uint32_t Entry) { return Node + 16 + Entry * M; }
// The child address sits behind the entry's 2-byte length and 4-byte record count, hence the 6. It
// is meaningful in inner nodes.
uint32_t Child(const std::vector<uint8_t>& File, uint32_t Node, uint32_t Entry) {
  return FileLE32(File, EntryPos(Node, Entry) + 6);
}
// The node must not be empty: 7 entries use 1911 bytes and give 6, but 0 bytes would wrap around
// to a huge number.
uint32_t LastEntry(const std::vector<uint8_t>& File, uint32_t Node) { return FileLE32(File, NodeUsedPos(Node)) / M - 1; }

// The nodes the cases damage, found in the file's bytes.
struct TNodes {
  uint32_t Header = 0;  // the table header that holds the root and depth
  uint32_t Root = 0, Inner = 0, FirstLeaf = 0, SecondLeaf = 0, LastLeaf = 0;
};

class udbIndexDamageTest : public ::testing::Test {
protected:
  // 200 ascending keys leave half-full leaves of 7 entries under a tree of depth 3.
  static void SetUpTestSuite() {
    // The template is built once per suite and the damage cases work on copies. The derived
    // parameterized suite inherits this function, so it builds its own template, after the earlier
    // suite has released the static pointer.
    Template = std::make_unique<TTempDir>();
    TIndexFile File(Template->File("index.udb"), true);
    File.AddRange(0, 200);
    // FindNodes relies on this depth: it goes down exactly two levels from the root and takes what
    // it finds there for leaves.
    ASSERT_EQ(File.Index().Depth, 3);
    RootAddress = File.Index().Root;
    HeaderAddress = File.Header->Address();
  }
  static void TearDownTestSuite() { Template.reset(); }

  // Follows first entries down the left edge and last entries down the right edge. Bytes must
  // still be undamaged, because the child addresses are used unchecked.
  TNodes FindNodes(const std::vector<uint8_t>& Bytes) {
    TNodes N;
    N.Header = HeaderAddress;
    N.Root = RootAddress;
    N.Inner = Child(Bytes, N.Root, 0);
    N.FirstLeaf = Child(Bytes, N.Inner, 0);
    N.SecondLeaf = Child(Bytes, N.Inner, 1);
    const uint32_t LastInner = Child(Bytes, N.Root, LastEntry(Bytes, N.Root));
    N.LastLeaf = Child(Bytes, LastInner, LastEntry(Bytes, LastInner));
    return N;
  }

  static std::unique_ptr<TTempDir> Template;
  static uint32_t RootAddress;
  static uint32_t HeaderAddress;
  TTempDir Dir;
};

std::unique_ptr<TTempDir> udbIndexDamageTest::Template;
uint32_t udbIndexDamageTest::RootAddress = 0;
uint32_t udbIndexDamageTest::HeaderAddress = 0;

struct TDamageCase {
  const char* Name;
  std::function<void(std::vector<uint8_t>&, const TNodes&)> Damage;
  std::function<void(TIndexFile&)> Operation;
  const char* Message;
};

void ScanForwardAll(TIndexFile& F) { ScanForward(F.Index()); }

// Each operation has to reach the node its case damages: First goes down the left edge, Last the
// right edge, and a Seek needs a key below the changed entry. A node holds 14 * 273 = 3822 bytes
// of entries, so a used size of 4096 is overfull, while 7 * 273 + 1 = 1912 fits but is no whole
// number of entries.
const TDamageCase kDamageCases[] = {
    {"DepthBeyondTheLimit", [](auto& B, const TNodes& N) { PutLE16(&B[N.Header + 0x34], 40); },
     [](TIndexFile& F) { F.Index().RecordCount(); }, "depth 40 is out of range"},
    {"DepthShorterThanTheTree", [](auto& B, const TNodes& N) { PutLE16(&B[N.Header + 0x34], 2); },
     [](TIndexFile& F) { F.Index().First(); }, "level flag 0"},
    {"RootInATableHeaderPage", [](auto& B, const TNodes& N) { PutLE32(&B[N.Header + 0x30], N.Header); },
     [](TIndexFile& F) { F.Index().RecordCount(); }, "is not a node of this index"},
    {"EntryCountBeyondTheNode", [](auto& B, const TNodes& N) { PutLE32(&B[NodeUsedPos(N.FirstLeaf)], 4096); },
     [](TIndexFile& F) { F.Index().First(); }, "Node is overfull"},
    {"EntryCountNotWholeEntries",
     [](auto& B, const TNodes& N) { PutLE32(&B[NodeUsedPos(N.FirstLeaf)], FileLE32(B, NodeUsedPos(N.FirstLeaf)) + 1); },
     [](TIndexFile& F) { F.Index().First(); }, "not a whole number"},
    {"EmptyLeafBelowTheRoot", [](auto& B, const TNodes& N) { PutLE32(&B[NodeUsedPos(N.SecondLeaf)], 0); },
     ScanForwardAll, "Node is empty"},
    {"LeafMarkedInner", [](auto& B, const TNodes& N) { PutLE32(&B[N.FirstLeaf], 0); },
     [](TIndexFile& F) { F.Index().First(); }, "level flag 0"},
    {"ImpossibleLevelFlag", [](auto& B, const TNodes& N) { PutLE32(&B[N.Inner], 7); },
     [](TIndexFile& F) { F.Index().Seek(F.Index().KeyFromValues({KeyName(3)}), stEqual); }, "level flag 7"},
    {"EntryOfWrongLength", [](auto& B, const TNodes& N) { PutLE16(&B[EntryPos(N.FirstLeaf, 3)], 57); },
     [](TIndexFile& F) { F.Index().RecordAddressAt(2); }, "Invalid key size: 57"},
    {"ChildOutsideTheFile",
     [](auto& B, const TNodes& N) {
       PutLE32(&B[EntryPos(N.Root, LastEntry(B, N.Root)) + 6], static_cast<uint32_t>(B.size() + 40 * P));
     },
     [](TIndexFile& F) { F.Index().Last(); }, "is not a node of this index"},
    {"ChildInAMapPage", [](auto& B, const TNodes& N) { PutLE32(&B[EntryPos(N.Root, 1) + 6], 5 * P); },
     [](TIndexFile& F) { F.Index().Seek(F.Index().KeyFromValues({KeyName(60)}), stEqual); },
     "is not a node of this index"},
    {"ChildIsTheRoot", [](auto& B, const TNodes& N) { PutLE32(&B[EntryPos(N.Root, 0) + 6], N.Root); },
     [](TIndexFile& F) { F.Index().First(); }, "its own descendant"},
    {"LeafIsItsOwnParent", [](auto& B, const TNodes& N) { PutLE32(&B[EntryPos(N.Inner, 0) + 6], N.Inner); },
     [](TIndexFile& F) { F.Index().First(); }, "its own descendant"},
    {"CountDisagreesWithChild",
     [](auto& B, const TNodes& N) { PutLE32(&B[EntryPos(N.Root, 0) + 2], FileLE32(B, EntryPos(N.Root, 0) + 2) + 5); },
     [](TIndexFile& F) { F.Index().RecordAddressAt(1); }, "does not match its entry"},
    {"LeafChainLoops",
     [](auto& B, const TNodes& N) {
       // Both directions of the false link are set, so the two leaves agree with each other and a
       // check for links in both directions cannot catch the loop.
       PutLE32(&B[N.LastLeaf + 8], N.FirstLeaf);
       PutLE32(&B[N.FirstLeaf + 12], N.LastLeaf);
     },
     [](TIndexFile& F) {
       F.Index().Last();
       F.Index().Next();
     },
     "does not follow leaf"},
    {"LeafLinkedOneWay", [](auto& B, const TNodes& N) { PutLE32(&B[N.SecondLeaf + 12], N.LastLeaf); },
     ScanForwardAll, "not linked both ways"},
    {"InsertIntoDamagedLeaf", [](auto& B, const TNodes& N) { PutLE32(&B[NodeUsedPos(N.FirstLeaf)], 4095); },
     [](TIndexFile& F) {
       // The key sorts between key00000 and key00001, which leads the insert to the first leaf.
       // The used size of 4095 is exactly 15 entries, one more than a node holds.
       std::vector<uint8_t> Rec = NewRecord(9000);
       SetText(Rec, kfLong, "key00000a");
       F.Index().AddKey(Rec.data(), 9000 * 16);
     },
     "Node is overfull"},
    {"DeleteFromDamagedLeaf", [](auto& B, const TNodes& N) { PutLE32(&B[N.FirstLeaf], 3); },
     [](TIndexFile& F) { F.Index().DeleteKey(TIndexFile::Record(1).data(), TIndexFile::Address(1)); }, "level flag 3"},
    {"EntriesOutOfOrder",
     [](auto& B, const TNodes& N) {
       // Whole slots are swapped, and neither is the first or last of the leaf's 7 entries, so
       // sizes, counts and links stay right and key order alone is wrong.
       std::swap_ranges(B.begin() + EntryPos(N.SecondLeaf, 1), B.begin() + EntryPos(N.SecondLeaf, 2),
                        B.begin() + EntryPos(N.SecondLeaf, 2));
     },
     [](TIndexFile& F) { F.Index().Tree().CheckTree(); }, "out of order"},
};

class udbIndexDamageCaseTest : public udbIndexDamageTest, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(udbIndexDamageCaseTest, EndsInAnErrorAndWritesNothing) {
  const TDamageCase& C = GetParam();
  const std::string Path = Dir.File("damaged.udb");
  std::vector<uint8_t> Bytes = ReadFileBytes(Template->File("index.udb"));
  C.Damage(Bytes, FindNodes(Bytes));
  WriteFileBytes(Path, Bytes);
  {
    // The inner block destroys File before the final comparison, so a write made while closing
    // would show up as well.
    TIndexFile File(Path, false);
    try {
      C.Operation(File);
      ADD_FAILURE() << "no error";
    } catch (const EUdbDatabaseError& E) {
      EXPECT_EQ(E.ErrorCode(), ueInternal) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
  EXPECT_EQ(ReadFileBytes(Path), Bytes);
}

INSTANTIATE_TEST_SUITE_P(udbIndexDamage, udbIndexDamageCaseTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The control for the damage cases: the same template passes the full check and yields all 200
// records, so their errors come from the damage.
TEST_F(udbIndexDamageTest, SoundTreeIsReadWhole) {
  TIndexFile File(Template->File("index.udb"), false);
  const TTreeCheck Check = File.Index().Tree().CheckTree();
  EXPECT_EQ(Check.Records, 200u);
  EXPECT_EQ(Check.Depth, 3);
  EXPECT_EQ(ScanForward(File.Index()).size(), 200u);
}

// A change that must read a damaged neighbour writes nothing, even though the node it started
// from was already changed in memory. 14 ascending keys leave two leaves of 7.
class udbIndexDamageNeighbourTest : public ::testing::Test {
protected:
  void SetUp() override {
    Path = Dir.File("two.udb");
    {
      // The file is closed at the end of this block, which stores the root before the bytes are
      // read back and edited.
      TIndexFile File(Path, true);
      File.AddRange(0, 14);
      ASSERT_EQ(File.Index().Depth, 2);
      Root = File.Index().Root;
    }
    std::vector<uint8_t> Bytes = ReadFileBytes(Path);
    SecondLeaf = Child(Bytes, Root, 1);
    PutLE32(&Bytes[NodeUsedPos(SecondLeaf)], 4001);
    WriteFileBytes(Path, Bytes);
  }
  TTempDir Dir;
  std::string Path;
  uint32_t Root = 0, SecondLeaf = 0;
};

TEST_F(udbIndexDamageNeighbourTest, MergeWithDamagedSibling) {
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  {
    TIndexFile File(Path, false);
    ExpectUdbError(ueInternal, [&] { File.Index().DeleteKey(TIndexFile::Record(0).data(), TIndexFile::Address(0)); });
    // Compared once while the file is open and again after closing, because the destructor may
    // write the header.
    EXPECT_EQ(ReadFileBytes(Path), Before);
  }
  EXPECT_EQ(ReadFileBytes(Path), Before);
}

TEST_F(udbIndexDamageNeighbourTest, SplitBesideDamagedLeaf) {
  TIndexFile File(Path, false);
  auto Between = [](int I) {
    std::vector<uint8_t> Rec = NewRecord(static_cast<uint32_t>(1000 + I));
    SetText(Rec, kfLong, KeyName(I) + "a");
    return Rec;
  };
  // The new keys fall between those of the first leaf and raise it from 7 entries to 13. These
  // inserts succeed and may change the file, so Before is taken after them.
  for (int I = 0; I < 6; ++I) ASSERT_TRUE(File.Index().AddKey(Between(I).data(), static_cast<uint32_t>(1000 + I) * 16));
  const std::vector<uint8_t> Before = ReadFileBytes(Path);
  // The seventh insert brings the leaf to 14 entries, the number at which SetUp's leaf split. The
  // split has to touch the neighbouring second leaf, whose used size is damaged.
  ExpectUdbError(ueInternal, [&] { File.Index().AddKey(Between(6).data(), 1006 * 16); });
  EXPECT_EQ(ReadFileBytes(Path), Before);
}

}  // namespace
}  // namespace twk::test
