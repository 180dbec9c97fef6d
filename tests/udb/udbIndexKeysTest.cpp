// Key order, seeks, node splits and merges of the index tree.
#include <gtest/gtest.h>

#include "udbIndexTestUtil.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Checks how index keys are laid out, ordered, searched and spread over nodes, using an index
// opened on an in-memory block interface. The order cases build two keys from plain values and
// compare them directly, and the slot format test looks at the raw bytes of one key. The other
// tests go through the index itself and then examine the cursor, the depth, the block count or the
// tree check. Their records sit at sequence number times 16, so an address read back tells which
// insertion it belongs to.
struct TOrderCase {
  const char* Name;
  const char* Field;
  uint32_t Options;
  TUdbSortOrder Order;
  // std::monostate stands for a null value; the other alternatives have to suit the type of the
  // field.
  TKeySearchValue A;
  TKeySearchValue B;
  int Expected;  // sign of A compared with B
};

// With soASCII the bytes decide, so "B" (66) comes before "a" (97). With soANSI the letters decide
// first, so "a" comes before "B", and case only separates otherwise equal strings. ixDescending
// turns the result of the comparison itself around, nulls included. 65535 in the Word field would
// sort below 1 if it were read as signed.
const TOrderCase kOrderCases[] = {
    {"AsciiUpperBeforeLower", "Name", 0, soASCII, std::string("B"), std::string("a"), -1},
    {"AnsiCaseInsensitiveEqual", "Name", ixCaseInsensitive, soANSI, std::string("a"), std::string("A"), 0},
    {"AnsiCaseInsensitiveLetters", "Name", ixCaseInsensitive, soANSI, std::string("a"), std::string("B"), -1},
    {"AnsiLettersBeforeCase", "Name", 0, soANSI, std::string("a"), std::string("B"), -1},
    {"AnsiUpperBeforeLowerWhenEqual", "Name", 0, soANSI, std::string("A"), std::string("a"), -1},
    {"AsciiCaseInsensitiveFolds", "Name", ixCaseInsensitive, soASCII, std::string("b"), std::string("B"), 0},
    {"ShorterPrefixFirst", "Name", 0, soANSI, std::string("ab"), std::string("abc"), -1},
    {"EmptyStringBeforeAny", "Name", 0, soASCII, std::string(""), std::string("\x01"), -1},
    {"NullFirstAscending", "Num", 0, soANSI, std::monostate{}, int64_t{INT32_MIN}, -1},
    {"NullLastDescending", "Num", ixDescending, soANSI, std::monostate{}, int64_t{INT32_MIN}, 1},
    {"IntegersAcrossTheSignedRange", "Num", 0, soANSI, int64_t{-2000000000}, int64_t{2000000000}, -1},
    {"DescendingIntegers", "Num", ixDescending, soANSI, int64_t{-1}, int64_t{1}, 1},
    {"SmallintSigned", "Small", 0, soANSI, int64_t{-1}, int64_t{1}, -1},
    {"WordUnsigned", "Word", 0, soANSI, int64_t{65535}, int64_t{1}, 1},
    {"BooleanFalseFirst", "Flag", 0, soANSI, false, true, -1},
    {"DoubleNumeric", "When", 0, soANSI, -0.5, 0.25, -1},
    {"DoubleNegatives", "When", 0, soANSI, -3.0, -2.0, -1},
};

class udbIndexKeyOrderTest : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(udbIndexKeyOrderTest, ComparesAsTheKeyOrderSays) {
  const TOrderCase& C = GetParam();
  auto IO = MemoryIndexInterface();
  auto Index = MakeIndex(*IO, C.Field, C.Options, C.Order);
  const std::vector<uint8_t> A = Index->KeyFromValues({C.A});
  const std::vector<uint8_t> B = Index->KeyFromValues({C.B});
  const uint32_t M = static_cast<uint32_t>(Index->MaximumKeySize);
  // Only the direction of a comparison is pinned down, not its magnitude, so results are reduced
  // to -1, 0 or 1.
  auto Sign = [](int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); };
  EXPECT_EQ(Sign(CompareKeys(Index->KeyFields, C.Order, A.data(), B.data(), M, 1)), C.Expected);
  // Swapping the operands must negate the result; an order that fails this would send searches and
  // insertions down different paths.
  EXPECT_EQ(Sign(CompareKeys(Index->KeyFields, C.Order, B.data(), A.data(), M, 1)), -C.Expected);
}

// gtest builds the test names from Name, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(udbIndexKeyOrder, udbIndexKeyOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(udbIndexKeysTest, SlotFormatOfARecordKey) {
  auto IO = MemoryIndexInterface();
  auto Index = MakeIndex(*IO, "Num;Name");
  std::vector<uint8_t> Rec = NewRecord(77);
  SetText(Rec, kfName, "Hi");
  const std::vector<uint8_t> Key = Index->KeyFromRecord(Rec.data(), 4242);
  // Num is null, Name and the hidden sequence number are present: bitmap 0b0110'0000.
  const std::vector<uint8_t> Expected = {62, 0, 0, 0, 0, 0, 0x92, 0x10, 0, 0, 0x60, 2, 0, 'H', 'i', 77, 0, 0, 0};
  // 10 bytes before the bitmap, 4 for Num, a 2-byte length and 41 bytes for Name, 4 for the
  // sequence number and 1 for the bitmap: 62, which is also the first word of the slot.
  ASSERT_EQ(Index->MaximumKeySize, 10 + 4 + 2 + 41 + 4 + 1);
  // The null Num takes no room: the length of Name follows the bitmap directly. The address 4242
  // is 0x1092, stored low byte first at offset 6.
  EXPECT_EQ(std::vector<uint8_t>(Key.begin(), Key.begin() + 19), Expected);
  EXPECT_TRUE(std::all_of(Key.begin() + 19, Key.end(), [](uint8_t B) { return B == 0; }));
  ExpectUdbError(ueInvalidFieldType, [&] { Index->KeyFromValues({std::string("twelve")}); });
}

// Insertion order is 3, 1, 2, so the scan can only come out sorted if the hidden sequence number
// takes part in the comparison. Descending order reverses it along with the value, giving 48, 32,
// 16.
TEST(udbIndexKeysTest, EqualValuesFollowTheirSequenceNumbers) {
  for (uint32_t Options : {0u, static_cast<uint32_t>(ixDescending)}) {
    auto IO = MemoryIndexInterface();
    auto Index = MakeIndex(*IO, "Num", Options);
    for (uint32_t Seq : {3u, 1u, 2u}) {
      std::vector<uint8_t> Rec = NewRecord(Seq);
      SetInt(Rec, kfNum, 5);
      ASSERT_TRUE(Index->AddKey(Rec.data(), Seq * 16));
    }
    const std::vector<uint32_t> Expected =
        Options == 0 ? std::vector<uint32_t>{16, 32, 48} : std::vector<uint32_t>{48, 32, 16};
    EXPECT_EQ(ScanForward(*Index), Expected);
  }
}

// The two records differ in sequence number, yet the second is refused: a unique index compares
// the value alone, here without regard to case.
TEST(udbIndexKeysTest, UniqueIndexRefusesAnEqualKey) {
  auto IO = MemoryIndexInterface();
  auto Index = MakeIndex(*IO, "Name", ixUnique | ixCaseInsensitive);
  std::vector<uint8_t> A = NewRecord(1), B = NewRecord(2);
  SetText(A, kfName, "Folder");
  SetText(B, kfName, "FOLDER");
  ASSERT_TRUE(Index->AddKey(A.data(), 16));
  EXPECT_FALSE(Index->AddKey(B.data(), 32));
  EXPECT_EQ(Index->RecordCount(), 1u);
}

// Seeks in an index holding 10, then 300 times 20 (spread over several leaves), then 30.
TEST(udbIndexKeysTest, SeekTypes) {
  auto IO = MemoryIndexInterface();
  auto Index = MakeIndex(*IO, "Num");
  uint32_t Seq = 0;
  auto Add = [&](int32_t Value) {
    std::vector<uint8_t> Rec = NewRecord(++Seq);
    SetInt(Rec, kfNum, Value);
    ASSERT_TRUE(Index->AddKey(Rec.data(), Seq * 16));
  };
  Add(10);
  for (int I = 0; I < 300; ++I) Add(20);
  Add(30);
  // Depth 2 shows that the entries no longer fit one node, so the seeks below have to work across
  // leaf boundaries.
  ASSERT_EQ(Index->Depth, 2);
  // The 10 has sequence number 1, the 20s have 2 to 301 and the 30 has 302.
  const uint32_t At10 = 16, First20 = 32, Last20 = 301 * 16, At30 = 302 * 16;
  struct TCase {
    int32_t Key;
    int Type;
    int Result;
    uint32_t Address;  // where the cursor ends when found
  };
  // Result 0 means found and 1 not found. stNearest takes the first entry at or above the key and
  // falls back to the last one below only when there is none: 25 ends on 30, and so does 35.
  const TCase Cases[] = {
      {20, stBelow, 0, At10},      {20, stAtOrBelow, 0, Last20}, {20, stEqual, 0, First20},
      {20, stAtOrAbove, 0, First20}, {20, stAbove, 0, At30},   {20, stNearest, 0, First20},
      {25, stBelow, 0, Last20},    {25, stAtOrBelow, 0, Last20}, {25, stEqual, 1, 0},
      {25, stAtOrAbove, 0, At30},  {25, stAbove, 0, At30},     {25, stNearest, 0, At30},
      {5, stBelow, 1, 0},          {5, stAtOrBelow, 1, 0},      {5, stEqual, 1, 0},
      {5, stAtOrAbove, 0, At10},   {5, stAbove, 0, At10},       {5, stNearest, 0, At10},
      {35, stBelow, 0, At30},      {35, stAtOrBelow, 0, At30},  {35, stEqual, 1, 0},
      {35, stAtOrAbove, 1, 0},     {35, stAbove, 1, 0},         {35, stNearest, 0, At30},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE("key " + std::to_string(C.Key) + " type " + std::to_string(C.Type));
    // The search key holds only the value, so all 300 entries of 20 count as equal and the seek
    // type picks which end of the run is reached.
    EXPECT_EQ(Index->Seek(Index->KeyFromValues({int64_t{C.Key}}), C.Type), C.Result);
    if (C.Result == 0) {
      EXPECT_EQ(Index->RecordAddress(), C.Address);
    }
  }
  EXPECT_EQ(Index->Seek(Index->KeyFromValues({int64_t{20}}), stEqual), 0);
  // Record numbers count from 1, and the only entry before the first 20 is the 10.
  EXPECT_EQ(Index->CurrentRecNo(), 2u);

  auto Empty = MakeIndex(*IO, "Num");
  for (int Type = stBelow; Type <= stNearest; ++Type)
    EXPECT_EQ(Empty->Seek(Empty->KeyFromValues({int64_t{1}}), Type), 1) << Type;
  EXPECT_FALSE(Empty->First());
  EXPECT_EQ(Empty->RecordCount(), 0u);
  // With no current entry there is no address to return, so the call raises an error instead of
  // giving 0.
  ExpectUdbError(ueInternal, [&] { Empty->RecordAddress(); });
}

// An auto-increment index that is neither unique nor primary has 19-byte slots: 214 fit a node,
// and the node splits when the 214th arrives.
TEST(udbIndexKeysTest, LeafSplitsWhenThe214thKeyArrives) {
  auto IO = MemoryIndexInterface();
  auto Index = MakeIndex(*IO, "Id");
  // 10 bytes before the bitmap, 1 for the bitmap, 4 for Id and 4 for the hidden sequence number.
  ASSERT_EQ(Index->MaximumKeySize, 19);
  const uint32_t Root = Index->Root;
  for (uint32_t Seq = 1; Seq <= 214; ++Seq) {
    std::vector<uint8_t> Rec = NewRecord(Seq);
    SetInt(Rec, kfId, static_cast<int32_t>(Seq));
    ASSERT_TRUE(Index->AddKey(Rec.data(), Seq * 16));
    ASSERT_EQ(Index->Depth, Seq < 214 ? 1 : 2) << Seq;
  }
  // The root stays in its block, so the split moves its entries into two new leaves below it: one
  // root and two leaves.
  EXPECT_EQ(IO->BlockCount(), 3u);
  EXPECT_EQ(Index->Root, Root);
  EXPECT_EQ(Index->Tree().CheckTree().Leaves, 2u);
}

// 321 ascending keys leave three leaves of 107 entries. Deleting from the front shares entries
// between the first two leaves until together they fit in 1365 bytes (71 entries); then they
// merge and one block is released. The last merge collapses the tree into its root block.
TEST(udbIndexKeysTest, MergesReleaseBlocksAndTheTreeCollapsesIntoItsRoot) {
  auto IO = MemoryIndexInterface();
  auto Index = MakeIndex(*IO, "Id");
  const uint32_t Root = Index->Root;
  // DeleteKey finds the entry from the record's contents and address, so the records are kept as
  // they were inserted.
  std::vector<std::vector<uint8_t>> Records;
  for (uint32_t Seq = 1; Seq <= 321; ++Seq) {
    Records.push_back(NewRecord(Seq));
    SetInt(Records.back(), kfId, static_cast<int32_t>(Seq));
    ASSERT_TRUE(Index->AddKey(Records.back().data(), Seq * 16));
  }
  ASSERT_EQ(Index->Tree().CheckTree().Leaves, 3u);
  ASSERT_EQ(IO->BlockCount(), 4u);
  for (uint32_t Seq = 1; Seq <= 321; ++Seq) {
    Index->DeleteKey(Records[Seq - 1].data(), Seq * 16);
    const uint32_t Left = 321 - Seq;
    // The third leaf keeps its 107 entries while the first two drain. They merge at 71 entries
    // (1349 bytes; 72 would take 1368), which is at 107 + 71 = 178 left. The last two leaves merge
    // at 71 left, and their contents go into the root, so the count falls from 3 to 1.
    ASSERT_EQ(IO->BlockCount(), Left > 178 ? 4u : Left > 71 ? 3u : 1u) << Left;
    ASSERT_EQ(Index->Depth, Left > 71 ? 2 : 1) << Left;
    ASSERT_EQ(Index->Root, Root);
    ASSERT_EQ(Index->Tree().CheckTree().Records, Left);
  }
}

}  // namespace
}  // namespace twk::test
