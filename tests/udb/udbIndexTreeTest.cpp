// The index tree against a model: random batches of insertions and deletions, and after every
// batch the whole tree is checked and compared with a std::multimap that orders the same keys by
// a separate, plain implementation of the key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <unordered_map>

#include "udbIndexTestUtil.h"
#include "UdbTestUtil.h"

namespace twk::test {
namespace {

// Drives an index and an ordered in-memory model through the same random operations and compares
// them. TModelRun draws a value, writes it into a record for the index and into a TModelKey for
// the model, and TModelLess orders the model by the options the index was built with. Entries are
// matched by record address, which is the sequence number times 16 and so is never used twice. The
// live addresses, keys, records and model entries must change together, because deletions and
// checks look up one through another.
struct TModelKey {
  bool Present = false;
  int64_t Int = 0;
  double Num = 0;
  std::string Text;
  int64_t Seq = 0;  // part of the key in non-unique indexes only
};

// Int and Small both keep their value in TModelKey::Int, Double uses Num and Text uses Text.
enum class TKind { Int, Small, Double, Text };

struct TModelLess {
  TKind Kind;
  bool Descending;
  bool CaseInsensitive;
  TUdbSortOrder Order;
  bool Unique;

  // Folding ASCII letters is enough for what RandomText produces. The direction matters: '_' (95)
  // sorts after 'Z' (90), but would sort before the letters if they were folded to lower case.
  static std::string Upper(std::string S) {
    for (char& C : S)
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
    return S;
  }
  // Compares in ascending order without the sequence number. Null is below every value, and two
  // nulls are equal.
  int CompareValue(const TModelKey& A, const TModelKey& B) const {
    if (A.Present != B.Present) return A.Present ? 1 : -1;
    if (!A.Present) return 0;
    switch (Kind) {
      case TKind::Int:
      case TKind::Small: return A.Int < B.Int ? -1 : (A.Int > B.Int ? 1 : 0);
      case TKind::Double: return A.Num < B.Num ? -1 : (A.Num > B.Num ? 1 : 0);
      case TKind::Text: {
        // soASCII: bytes; soANSI: letters folded first, bytes only to break ties.
        if (Order == soASCII && !CaseInsensitive) return A.Text.compare(B.Text) < 0 ? -1 : (A.Text == B.Text ? 0 : 1);
        // "a" against "B" is decided here as "A" before "B"; "a" against "A" ties here and then
        // goes to the bytes, where 97 is above 65.
        const int Folded = Upper(A.Text).compare(Upper(B.Text));
        if (Folded != 0 || CaseInsensitive) return Folded < 0 ? -1 : (Folded > 0 ? 1 : 0);
        return A.Text.compare(B.Text) < 0 ? -1 : (A.Text == B.Text ? 0 : 1);
      }
    }
    return 0;
  }
  bool operator()(const TModelKey& A, const TModelKey& B) const {
    int R = CompareValue(A, B);
    if (R == 0 && !Unique) R = A.Seq < B.Seq ? -1 : (A.Seq > B.Seq ? 1 : 0);
    // Both branches are strict, so equal keys give false either way, as std::multimap requires.
    // Descending order also reverses the sequence numbers among equal values.
    return Descending ? R > 0 : R < 0;
  }
};

struct TRandomCase {
  const char* Name;
  const char* Field;
  TKind Kind;
  uint32_t Options;
  TUdbSortOrder Order;
  int Batches;
  int Inserts;  // per batch
  int Deletes;  // per batch
};

class TModelRun {
public:
  // A primary index counts as unique too: for both, the model leaves the sequence number out of
  // the comparison.
  TModelRun(const TRandomCase& Case, TBaseIOInterface& IO, uint32_t Seed)
      : FCase(Case),
        FRandom(Seed),
        FModel(TModelLess{Case.Kind, (Case.Options & ixDescending) != 0, (Case.Options & ixCaseInsensitive) != 0,
                          Case.Order, (Case.Options & (ixUnique | ixPrimary)) != 0}) {
    FIndex = MakeIndex(IO, Case.Field, Case.Options, Case.Order);
    FRoot = FIndex->Root;
  }

  void Run() {
    for (int Batch = 0; Batch < FCase.Batches; ++Batch) {
      for (int I = 0; I < FCase.Inserts; ++I) InsertRandom();
      // Deleting more than was inserted in the last batches empties the tree again.
      const int Deletes = Batch >= FCase.Batches - 2 ? static_cast<int>(FLive.size()) / 2 + 1 : FCase.Deletes;
      // Every third deletion goes through the cursor, the others through the record. In the case
      // with 8 batches, 18000 entries are left after six; the seventh makes 26000 and deletes
      // 13001, the eighth makes 20999 and deletes 10500.
      for (int I = 0; I < Deletes && !FLive.empty(); ++I) DeleteRandom(I % 3 == 0);
      Verify(Batch);
      // A failed ASSERT only leaves the helper it stands in, so the run has to stop here itself.
      if (::testing::Test::HasFailure()) return;
    }
    while (!FLive.empty()) DeleteRandom(false);
    Verify(FCase.Batches);
    EXPECT_EQ(FIndex->Depth, 1);
  }

  uint64_t Inserted() const { return FInserted; }

private:
  using TModel = std::multimap<TModelKey, uint32_t, TModelLess>;

  std::string RandomText() {
    static const char Letters[] = "aAbBcCzZ_09";
    // sizeof counts the terminating zero, so the last of the 11 letters has index sizeof - 2 = 10.
    // Short strings from few letters give many duplicates and pairs that differ only in case.
    std::uniform_int_distribution<int> Len(0, 6), Pick(0, sizeof Letters - 2);
    std::string S;
    for (int I = Len(FRandom); I > 0; --I) S += Letters[Pick(FRandom)];
    return S;
  }

  // Gives the index and the model the same new entry, or checks that both refuse it. A refused
  // entry still uses up its sequence number.
  void InsertRandom() {
    const uint32_t Seq = ++FSequence;
    const uint32_t Address = Seq * 16;
    std::vector<uint8_t> Rec = NewRecord(Seq);
    TModelKey Key;
    Key.Seq = Seq;
    std::uniform_int_distribution<int> Percent(0, 99);
    Key.Present = Percent(FRandom) >= 3;
    if (Key.Present) {
      switch (FCase.Kind) {
        case TKind::Int: {
          const int P = Percent(FRandom);
          // P of 0 and 1 gives the two lowest 32-bit values, 98 and 99 the two highest. The rest
          // fall among 10001 values, few enough to repeat often.
          Key.Int = P < 2 ? INT32_MIN + P : P > 97 ? INT32_MAX - (99 - P)
                                                   : std::uniform_int_distribution<int32_t>(-5000, 5000)(FRandom);
          SetInt(Rec, kfNum, static_cast<int32_t>(Key.Int));
          break;
        }
        case TKind::Small:
          Key.Int = std::uniform_int_distribution<int>(-32768, 32767)(FRandom);
          SetSmall(Rec, kfSmall, static_cast<int16_t>(Key.Int));
          break;
        case TKind::Double:
          // Multiples of 1/64 in this range are exact in a double: 0.3 would become 19/64 =
          // 0.296875.
          Key.Num = std::round(std::uniform_real_distribution<double>(-1e6, 1e6)(FRandom) * 64) / 64;
          SetDouble(Rec, kfWhen, Key.Num);
          break;
        case TKind::Text:
          Key.Text = RandomText();
          SetText(Rec, kfName, Key.Text);
          break;
      }
    }
    // std::multimap takes duplicates, so the refusal has to be worked out before anything is
    // added. Nulls compare equal, so a unique index is expected to refuse a second null.
    const bool Refused = FModel.key_comp().Unique && FModel.count(Key) != 0;
    const bool Added = FIndex->AddKey(Rec.data(), Address);
    ASSERT_EQ(Added, !Refused);
    if (!Added) return;
    ASSERT_EQ(FIndex->RecordAddress(), Address) << "the cursor ends on the new entry";
    FModel.emplace(Key, Address);
    FKeys.emplace(Address, Key);
    FRecords.emplace(Address, std::move(Rec));
    FLive.push_back(Address);
    ++FInserted;
  }

  void DeleteRandom(bool ThroughCursor) {
    std::uniform_int_distribution<size_t> Pick(0, FLive.size() - 1);
    const size_t At = Pick(FRandom);
    const uint32_t Address = FLive[At];
    if (ThroughCursor) {
      const std::vector<uint8_t> Key = FIndex->KeyFromRecord(FRecords.at(Address).data(), Address);
      // kAllKeyFields makes the hidden sequence number count, so the seek reaches this very entry
      // and not the first of its duplicates.
      ASSERT_EQ(FIndex->Seek(Key, stEqual, kAllKeyFields), 0);
      ASSERT_EQ(FIndex->RecordAddress(), Address);
      FIndex->DeleteCurrentKey();
    } else {
      FIndex->DeleteKey(FRecords.at(Address).data(), Address);
    }
    // The range holds a single entry: the sequence number separates duplicates in a non-unique
    // index, and a unique one never admits them.
    auto Range = FModel.equal_range(FKeys.at(Address));
    auto It = std::find_if(Range.first, Range.second, [&](const auto& E) { return E.second == Address; });
    ASSERT_NE(It, Range.second);
    FModel.erase(It);
    FKeys.erase(Address);
    FRecords.erase(Address);
    // The order of FLive has no meaning, so the last address fills the gap instead of shifting the
    // rest.
    FLive[At] = FLive.back();
    FLive.pop_back();
  }

  void Verify(int Batch) {
    SCOPED_TRACE("batch " + std::to_string(Batch));
    std::vector<uint32_t> Expected;
    for (const auto& E : FModel) Expected.push_back(E.second);
    const TTreeCheck Check = FIndex->Tree().CheckTree();
    ASSERT_EQ(Check.Records, Expected.size());
    ASSERT_EQ(Check.Depth, FIndex->Depth);
    ASSERT_EQ(FIndex->Root, FRoot) << "the root block never moves";
    ASSERT_EQ(FIndex->RecordCount(), Expected.size());

    std::vector<uint32_t> Forward;
    for (bool Ok = FIndex->First(); Ok; Ok = FIndex->Next()) {
      Forward.push_back(FIndex->RecordAddress());
      // Checks record numbers 1, 98, 195 and so on. The scan continues afterwards, so asking for
      // the number must not move the cursor.
      if (Forward.size() % 97 == 1) {
        ASSERT_EQ(FIndex->CurrentRecNo(), Forward.size());
      }
    }
    ASSERT_EQ(Forward, Expected);
    std::vector<uint32_t> Backward = ScanBackward(*FIndex);
    std::reverse(Backward.begin(), Backward.end());
    ASSERT_EQ(Backward, Expected);

    // An empty tree has no ordinal to draw and nothing to seek.
    if (Expected.empty()) return;
    std::uniform_int_distribution<uint32_t> Ordinal(1, static_cast<uint32_t>(Expected.size()));
    for (uint32_t R : {1u, static_cast<uint32_t>(Expected.size()), Ordinal(FRandom), Ordinal(FRandom), Ordinal(FRandom)}) {
      // Ordinals count from 1 and Expected from 0. The call also moves the cursor, as the next
      // check shows.
      ASSERT_EQ(FIndex->RecordAddressAt(R), Expected[R - 1]) << "ordinal " << R;
      ASSERT_EQ(FIndex->CurrentRecNo(), R);
    }
    // Past the end the result is 0, which no entry can have, as the lowest address is 16.
    EXPECT_EQ(FIndex->RecordAddressAt(static_cast<uint32_t>(Expected.size()) + 1), 0u);

    // A seek for a stored key lands on the first entry with that value.
    const uint32_t Probe = Expected[Ordinal(FRandom) - 1];
    const std::vector<uint8_t> Key = FIndex->KeyFromRecord(FRecords.at(Probe).data(), Probe);
    ASSERT_EQ(FIndex->Seek(Key, stEqual), 0);
    const auto First = FModel.lower_bound(FKeys.at(Probe));
    TModelKey Visible = FKeys.at(Probe);
    // An extreme sequence number puts the probe before every entry with its value. For sequence
    // numbers 1, 2 and 3 in descending order the first entry is 3, so the probe needs the largest
    // number there and the smallest in ascending order.
    Visible.Seq = FModel.key_comp().Descending ? INT64_MAX : INT64_MIN;
    auto FirstEqual = FModel.key_comp().Unique ? First : FModel.lower_bound(Visible);
    ASSERT_EQ(FIndex->RecordAddress(), FirstEqual->second);
  }

  // Only a reference, so the case must outlive the run.
  const TRandomCase& FCase;
  std::mt19937 FRandom;
  TModel FModel;
  std::unique_ptr<TIndexItem> FIndex;
  uint32_t FRoot = 0;
  uint32_t FSequence = 0;
  uint64_t FInserted = 0;
  std::unordered_map<uint32_t, TModelKey> FKeys;
  std::unordered_map<uint32_t, std::vector<uint8_t>> FRecords;
  std::vector<uint32_t> FLive;
};

// About 250,000 insertions in all, with deletions mixed in; the last batches shrink the tree and
// the run ends by deleting every key.
const TRandomCase kRandomCases[] = {
    {"IntegerDuplicates", "Num", TKind::Int, 0, soANSI, 8, 8000, 5000},
    {"IntegerDescending", "Num", TKind::Int, ixDescending, soANSI, 5, 8000, 5000},
    {"TextAsciiDescending", "Name", TKind::Text, ixDescending, soASCII, 5, 8000, 5000},
    {"TextAnsiCaseInsensitive", "Name", TKind::Text, ixCaseInsensitive, soANSI, 5, 8000, 5000},
    {"DateTimeUnique", "When", TKind::Double, ixUnique, soANSI, 5, 8000, 5000},
    {"SmallintPrimaryDescending", "Small", TKind::Small, ixPrimary | ixDescending, soANSI, 5, 5000, 3000},
};

class udbIndexRandomTest : public ::testing::TestWithParam<TRandomCase> {};

TEST_P(udbIndexRandomTest, AgreesWithModelAfterEveryBatch) {
  auto IO = MemoryIndexInterface();
  // The fixed seed lets a failing run be repeated.
  TModelRun Run(GetParam(), *IO, 20261215);
  Run.Run();
  EXPECT_EQ(IO->BlockCount(), 1u) << "every node but the root was released";
}

INSTANTIATE_TEST_SUITE_P(udbIndexRandom, udbIndexRandomTest, ::testing::ValuesIn(kRandomCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The same run against the database file: nodes are pages of the index's table.
TEST(udbIndexRandomFileTest, AgreesWithModelInDatabaseFile) {
  TTempDir Dir;
  TTestDb Db(Dir.File("tree.udb"));
  auto IO = Db.TableInterface(1, puIndex, static_cast<int32_t>(kIndexPageSize));
  IO->SetGlobalItemOffset(ghIndexFreeHead);
  const TRandomCase Case{"File", "Name", TKind::Text, 0, soANSI, 3, 2500, 1500};
  TModelRun Run(Case, *IO, 7);
  Run.Run();
  EXPECT_EQ(IO->ListAllBlocks().size(), 1u);
}

}  // namespace
}  // namespace twk::test
