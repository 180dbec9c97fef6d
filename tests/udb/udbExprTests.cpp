/*
 * Runs filter texts against a small in-memory table and checks which records they select, how much
 * of the answer came from indexes, how the parser rewrites them and how it refuses bad ones.
 * Select prepares the text against the table's fields and passes it to ApplyFilter, which asks the
 * same table for index answers and calls back to evaluate single rows by address. A test sets
 * Indexed before calling Select, and reads Last before the next call overwrites it. The fixture is
 * built anew for each test, so index settings do not carry over.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/DateTimes.h"
#include "udb/udbDataUnit.h"
#include "udb/udbErrors.h"
#include "udb/udbExprEval.h"

namespace twk {
namespace {

// A small table in memory: rows addressed 1..n, optional indexes on fields.
class ExprTable : public TExprIndexSource {
public:
  ExprTable() {
    Fields.AddField("ID", ftInteger);
    Fields.AddField("ParentId", ftInteger);
    Fields.AddField("Name", ftString, 60);
    Fields.AddField("Deleted", ftBoolean);
    Fields.AddField("State", ftInteger);
    Fields.AddField("ItemClass", ftString, 40);
    Fields.AddField("Created", ftDateTime);
    Fields.AddField("Notes", ftMemo);
    Fields.AddField("Data", ftBlob);
  }
  int Field(const char* Name) const { return Fields.FindField(Name)->FieldIndex; }

  // A null pointer, an empty optional or a Created of 0 is stored as an explicit null. Notes still
  // gets its fixed text when Name is null, and Data is left unset.
  void AddRow(int Id, int Parent, const char* Name, std::optional<bool> Deleted, std::optional<int> State,
              const char* Class = "TBookmark", double Created = 0) {
    std::map<int, TExprValue> Row;
    Row[Field("ID")] = TExprValue::Integer(Id);
    Row[Field("ParentId")] = TExprValue::Integer(Parent);
    Row[Field("Name")] = Name ? TExprValue::String(Name) : TExprValue::Null();
    Row[Field("Deleted")] = Deleted ? TExprValue::Boolean(*Deleted) : TExprValue::Null();
    Row[Field("State")] = State ? TExprValue::Integer(*State) : TExprValue::Null();
    Row[Field("ItemClass")] = TExprValue::String(Class);
    Row[Field("Created")] = Created > 0 ? TExprValue::DateTime(Created) : TExprValue::Null();
    Row[Field("Notes")] = TExprValue::String(std::string("notes of ") + (Name ? Name : ""));
    Rows.push_back(Row);
  }

  // Index lookups by scanning: the reference the real indexes must agree with.
  int FindIndex(int32_t FieldIndex, bool CaseInsensitive, bool& CaseMatches) override {
    // The field number doubles as the index number, so the lookups below can use it directly as a
    // key into a row. CaseMatches is true when the index treats case as the filter asks; a
    // case-insensitive index under a case-sensitive filter gives false.
    const auto It = Indexed.find(FieldIndex);
    if (It == Indexed.end()) return -1;
    CaseMatches = It->second == CaseInsensitive;
    return FieldIndex;
  }
  std::vector<uint32_t> Scan(int Index, const std::function<bool(const TExprValue&)>& Keep) {
    std::vector<uint32_t> Out;
    // Addresses start at 1, so Rows[0] has address 1 and Select subtracts 1 again.
    for (size_t I = 0; I < Rows.size(); ++I)
      if (Keep(Rows[I][Index])) Out.push_back(static_cast<uint32_t>(I + 1));
    return Out;
  }
  int Order(int Index, const TExprValue& A, const TExprValue& B) {
    // Two nulls are equal and a null ranks below any value, so a lookup for State < 2 returns row
    // 2, whose State is null, along with rows 7 and 8.
    if (A.IsNull() || B.IsNull()) return A.IsNull() == B.IsNull() ? 0 : (A.IsNull() ? -1 : 1);
    // Indexed[Index] inserts a missing key, which would declare a new index, so Index must be a
    // number that FindIndex returned.
    return CompareExprValues(A, B, {soANSI, Indexed[Index]}, 0);
  }
  std::vector<uint32_t> Compare(int Index, int32_t Op, const TExprValue& Value) override {
    return Scan(Index, [&](const TExprValue& V) {
      const int S = Order(Index, V, Value);
      // Less-or-equal is answered by the default branch, so a further operator would need its own
      // case.
      switch (Op) {
        case eoEQ: return S == 0;
        case eoGT: return S > 0;
        case eoGE: return S >= 0;
        case eoLT: return S < 0;
        default: return S <= 0;
      }
    });
  }
  std::vector<uint32_t> Range(int Index, const TExprValue& Low, const TExprValue& High) override {
    ++RangeScans;
    // Both bounds are inclusive: 10 and 20 belong to ID BETWEEN 10 AND 20. A null ranks below a
    // non-null Low and drops out.
    return Scan(Index, [&](const TExprValue& V) { return Order(Index, V, Low) >= 0 && Order(Index, V, High) <= 0; });
  }
  std::vector<uint32_t> Prefix(int Index, const std::string& P) override {
    // The kind test drops null names before the comparison, which is limited to the length of P.
    // On a case-sensitive index the prefix a keeps ac, abbc, abca and a, but not Ab.
    return Scan(Index, [&](const TExprValue& V) {
      return V.Kind == evString && CompareExprValues(V, TExprValue::String(P), {soANSI, Indexed[Index]},
                                                     static_cast<uint32_t>(P.size())) == 0;
    });
  }
  std::vector<uint32_t> AllRecords() override { return Scan(0, [](const TExprValue&) { return true; }); }

  struct RowData : TUdbExprDataProvider {
    std::map<int, TExprValue>& Row;
    explicit RowData(std::map<int, TExprValue>& R) : Row(R) {}
    // The map's operator[] inserts a default value for a field the row has no entry for, such as
    // Data, which is why the row is held by non-const reference.
    TExprValue FieldValue(int32_t F) override { return Row[F]; }
  };

  // The IDs selected by Text, and how the filter was answered.
  std::vector<int64_t> Select(const std::string& Text, TExprParseOptions Options = {}) {
    Options.TableName = "Bookmarks";
    const auto Expr = PrepareFilter(Text, Fields, Options, soANSI);
    Last = ApplyFilter(*Expr, *this, [&](uint32_t Address) {
      RowData Data(Rows[Address - 1]);
      return Expr->Matches(Data);
    });
    std::vector<int64_t> Ids;
    // Address and ID are not the same number: address 11 holds ID 20. The order of Last.Addresses
    // is kept, so the expected lists check order too.
    for (uint32_t A : Last.Addresses) Ids.push_back(Rows[A - 1][Field("ID")].Int);
    return Ids;
  }

  TInternalFields Fields;
  std::vector<std::map<int, TExprValue>> Rows;
  std::map<int, bool> Indexed;  // field -> case-insensitive index
  TFilterResult Last;
  // Select does not reset this count, so an expected 1 also means that no earlier filter in the
  // same test used Range.
  int RangeScans = 0;
};

using Ids = std::vector<int64_t>;

class udbExprTest : public ::testing::Test {
protected:
  // The rows supply nulls in Deleted and State (row 2), in Name (row 10) and in Created, names
  // that differ by case alone (Ac and ac) and a stored star (Ab*). Changing a value shifts the
  // expected lists of several tests.
  udbExprTest() {
    T.AddRow(1, 5, "Ab", false, 2, "TFolder", EncodeDateTime(2024, 1, 10, 8, 30));
    T.AddRow(2, 5, "Abc", std::nullopt, std::nullopt, "TBookmark", EncodeDateTime(2024, 3, 1));
    T.AddRow(3, 6, "Ac", true, 5);
    T.AddRow(4, 5, "Ab*", false, 4, "TFolder");
    T.AddRow(5, 7, "ac", false, 2);
    T.AddRow(6, 7, "abbc", false, 2);
    T.AddRow(7, 8, "abca", false, 1);
    T.AddRow(8, 8, "a", false, 1);
    T.AddRow(9, 9, "O'Brien", false, 3);
    T.AddRow(10, 12, nullptr, false, 3);
    T.AddRow(20, 12, "z", false, 3);
  }
  ExprTable T;
};

// A null counts as lower than any value in a direct comparison, so both State <> 2 and State < 2
// select row 2. Arithmetic on a null behaves differently: row 2 is in neither State + 1 = 3 nor
// its negation. Division keeps fractions (10 / 4 is 2.5), and CHAR(1) cuts 20 to 2, so ID 20
// matches '2'.
TEST_F(udbExprTest, ComparisonsNullsAndLogic) {
  struct Case {
    const char* Filter;
    Ids Expected;
  } Cases[] = {
      {"(ParentId = '5') AND (Deleted <> True)", {1, 2, 4}},
      {"5 < ParentId", {3, 5, 6, 7, 8, 9, 10, 20}},
      {"ParentId > 5", {3, 5, 6, 7, 8, 9, 10, 20}},
      {"ID BETWEEN 10 AND 20", {10, 20}},
      {"ID NOT BETWEEN 2 AND 20", {1}},
      {"State <> 2", {2, 3, 4, 7, 8, 9, 10, 20}},
      {"State = 2", {1, 5, 6}},
      {"State IS NULL", {2}},
      {"NOT (State IS NOT NULL)", {2}},
      {"State < 2", {2, 7, 8}},
      {"(State + 1 = 3) OR (ID = 2)", {1, 2, 5, 6}},
      {"NOT (State + 1 = 3)", {3, 4, 7, 8, 9, 10, 20}},
      {"ParentId IN (6, '9', 12) AND NOT ID IN (10)", {3, 9, 20}},
      {"ParentId NOT IN (5, 7, 8, 9, 12)", {3}},
      {"Name = 'O''Brien'", {9}},
      {"ItemClass = 'TFolder' AND Deleted = False", {1, 4}},
      {"Created >= '2024-02-01'", {2}},
      {"Created < '2024-01-10 09:00'", {1, 3, 4, 5, 6, 7, 8, 9, 10, 20}},
      {"ID * 2 - 1 = 19", {10}},
      {"ID / 4 = 2.5", {10}},
      {"Name || '!' = 'z!'", {20}},
      {"UPPER(Name) = 'AC'", {3, 5}},
      {"SUBSTRING(Name FROM 2 FOR 2) = 'bc'", {2, 7}},
      {"TRIM(LEADING 'a' FROM Name) = 'bca'", {7}},
      {"EXTRACT(MONTH FROM Created) = 3", {2}},
      {"CAST(ID AS CHAR(1)) = '2'", {2, 20}},
      {"Notes LIKE '%Brien'", {9}},
      {"1 = 1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20}},
      {"1 = 2", {}},
  };
  for (const Case& C : Cases) EXPECT_EQ(T.Select(C.Filter), C.Expected) << C.Filter;
}

TEST_F(udbExprTest, LikeAndPartialStrings) {
  EXPECT_EQ(T.Select("Name LIKE 'a%c'"), (Ids{5, 6}));
  EXPECT_EQ(T.Select("Name LIKE '_b%'"), (Ids{1, 2, 4, 6, 7}));
  // Row 10 is absent although it does not begin with A: its Name is null, and a null does not
  // satisfy NOT LIKE.
  EXPECT_EQ(T.Select("Name NOT LIKE 'A%'"), (Ids{5, 6, 7, 8, 9, 20}));
  EXPECT_EQ(T.Select("Name = 'Ab*'"), (Ids{1, 2, 4})) << "partial: the text before the star";
  TExprParseOptions NoPartial;
  NoPartial.Partial = false;
  EXPECT_EQ(T.Select("Name = 'Ab*'", NoPartial), (Ids{4}));
  TExprParseOptions CaseInsensitive;
  CaseInsensitive.CaseInsensitive = true;
  EXPECT_EQ(T.Select("Name = 'AC'", CaseInsensitive), (Ids{3, 5}));
  EXPECT_EQ(T.Select("Name LIKE 'A%C'", CaseInsensitive), (Ids{2, 3, 5, 6}));
  EXPECT_EQ(T.Select("Bookmarks.Name = 'z'"), (Ids{20}));
}

TEST_F(udbExprTest, IndexesAnswerWhatTheyCan) {
  T.Indexed = {{T.Field("ParentId"), false}, {T.Field("Deleted"), false}, {T.Field("Name"), false},
               {T.Field("ID"), false}};
  EXPECT_EQ(T.Select("(ParentId = '5') AND (Deleted <> True)"), (Ids{1, 2, 4}));
  EXPECT_EQ(T.Last.RootAnswer, iaFull);
  EXPECT_EQ(T.Last.RecordsRead, 3u) << "the three records of parent 5, never the long answer of Deleted";
  EXPECT_EQ(T.Select("(ItemClass = 'TFolder') AND (Deleted <> True) AND (ParentId = '5')"), (Ids{1, 4}));
  EXPECT_EQ(T.Last.RecordsRead, 3u) << "the selective term wherever it stands";

  EXPECT_EQ(T.Select("(ID >= 9) AND (Deleted <> True)"), (Ids{9, 10, 20}));
  EXPECT_EQ(T.Last.RootAnswer, iaFull);
  EXPECT_EQ(T.Last.RecordsRead, 0u) << "no selective equality: the index answers alone";

  EXPECT_EQ(T.Select("(ParentId = '5') AND (ItemClass = 'TFolder')"), (Ids{1, 4}));
  // The index on ParentId offers rows 1, 2 and 4, and reading them drops row 2, whose ItemClass is
  // TBookmark.
  EXPECT_EQ(T.Last.RootAnswer, iaPartial);
  EXPECT_EQ(T.Last.RecordsRead, 3u) << "only the records of parent 5";

  EXPECT_EQ(T.Select("(ParentId = '5') OR (ItemClass = 'TFolder')"), (Ids{1, 2, 4}));
  EXPECT_EQ(T.Last.RecordsRead, T.Rows.size()) << "OR with an unindexed side reads every record";

  EXPECT_EQ(T.Select("Name LIKE 'a%c'"), (Ids{5, 6}));
  // The prefix lookup gives ac, abbc, abca and a; reading them removes the last two, which do not
  // end in c.
  EXPECT_EQ(T.Last.RecordsRead, 4u) << "candidates: the names beginning with a, 'a' itself included";

  // The parser turns BETWEEN into two comparisons joined by AND, so a single range scan shows that
  // the pair was recognised as one interval.
  EXPECT_EQ(T.Select("ID BETWEEN 10 AND 20"), (Ids{10, 20}));
  EXPECT_EQ(T.Last.RootAnswer, iaFull);
  EXPECT_EQ(T.RangeScans, 1) << "one scan from the lower to the upper bound";

  EXPECT_EQ(T.Select("Name = 'Ab*'"), (Ids{1, 2, 4}));
  EXPECT_EQ(T.Last.RootAnswer, iaPartial);
}

TEST_F(udbExprTest, IndexedAndUnindexedFiltersSelectTheSame) {
  const char* Filters[] = {
      "State <> 2",
      "State <= 2",
      "State > 2 AND ParentId < 12",
      "ParentId IN (5, 7) OR State IS NULL",
      "Name >= 'Ab' AND Name < 'abc'",
      "NOT (ParentId = 5) AND Deleted = False",
      "ParentId IN (5, 8) AND Name LIKE 'a%'",
  };
  for (const char* F : Filters) {
    // The previous round leaves its indexes set; without this the reference answer would come from
    // an indexed run as well.
    T.Indexed.clear();
    const Ids Plain = T.Select(F);
    T.Indexed = {{T.Field("ParentId"), false}, {T.Field("State"), false}, {T.Field("Name"), false},
                 {T.Field("Deleted"), false}};
    EXPECT_EQ(T.Select(F), Plain) << F;
  }
  // A case-insensitive index under a case-sensitive filter only narrows IN lists.
  T.Indexed = {{T.Field("Name"), true}};
  // The index ignores case and offers rows 3 and 5 for 'ac'; evaluating the records removes Ac.
  EXPECT_EQ(T.Select("Name IN ('ac', 'z')"), (Ids{5, 20}));
  EXPECT_EQ(T.Last.RootAnswer, iaPartial);
  EXPECT_EQ(T.Select("Name = 'ac'"), (Ids{5}));
  EXPECT_EQ(T.Last.RootAnswer, iaNone);
}

TEST_F(udbExprTest, RewritesWhileParsing) {
  TExprParseOptions O;
  auto Between = ParseFilterExpression("ID BETWEEN 10 AND 20", T.Fields, O);
  // A fatal check, because Left and Right are dereferenced next and another kind of node may not
  // have them.
  ASSERT_EQ(Between->Operator, eoAnd);
  EXPECT_EQ(Between->Left->Operator, eoGE);
  EXPECT_EQ(Between->Right->Operator, eoLE);
  auto NotBetween = ParseFilterExpression("ID NOT BETWEEN 10 AND 20", T.Fields, O);
  ASSERT_EQ(NotBetween->Operator, eoOr);
  EXPECT_EQ(NotBetween->Left->Operator, eoLT);
  EXPECT_EQ(NotBetween->Right->Operator, eoGT);
  // Swapping the sides has to turn the operator too: 5 < ParentId becomes ParentId > 5.
  auto Turned = ParseFilterExpression("5 < ParentId", T.Fields, O);
  EXPECT_EQ(Turned->Operator, eoGT);
  EXPECT_EQ(Turned->Left->Kind, enField);
  EXPECT_EQ(Turned->Right->DataType, ftInteger) << "the constant takes the field's type";
}

TEST_F(udbExprTest, RefusalsNameTheOffendingToken) {
  struct Case {
    const char* Filter;
    // Matched as a prefix of the error context, so an entry may stop before the position.
    // Positions count from 1: in "ParentId = 1 )" the stray parenthesis is character 14, and the
    // ten characters of "ParentId =" report 11, one past the end.
    const char* Message;
  } Cases[] = {
      {"", "Expression is empty"},
      {"ParentId =", "Expression incorrectly terminated Character 11. Token ''"},
      {"ParentId = 1 )", "Expression incorrectly terminated Character 14. Token ')'"},
      {"Nope = 1", "Field not found Character 1. Token 'Nope'"},
      {"Other.ParentId = 1", "Table and/or field not found"},
      {"ParentId IN ()", "IN list is empty"},
      {"ParentId IN (1, 2", "Missing Right Parenthesis or comma"},
      {"ParentId IN 1", "Missing Left Parenthesis"},
      {"ID BETWEEN 1 OR 2", "missing AND operator in between predicate"},
      {"(ParentId = 1", "Missing Right Parenthesis"},
      {"ParentId = :p", "Parameters are not supported"},
      {"ParentId IN (SELECT ID)", "Subqueries are not supported"},
      {"Data = 'x'", "Expression data types do not match"},
      {"Name LIKE ID + 1", "Character value expression return type is invalid"},
      {"CAST(ID AS BLOB) = 1", "Unknown Datatype"},
      {"CAST(ID INTEGER) = 1", "Missing AS operator in Cast expression"},
      {"EXTRACT(YEAR FROM Name) = 1", "Extract value expression result type is invalid for extract field"},
      {"EXTRACT(WEEK FROM Created) = 1", "Invalid extract field in EXTRACT expression"},
      {"SUBSTRING(Name 2) = 'x'", "Missing FROM or COMMA token in SUBSTRING function"},
      {"ParentId = 'abc'", "Cannot convert type"},
      {"Name = 'open", "Invalid token"},
      {"ParentId # 1", "Invalid token"},
  };
  for (const Case& C : Cases) {
    try {
      T.Select(C.Filter);
      ADD_FAILURE() << "accepted: " << C.Filter;
    } catch (const EUdbDatabaseError& E) {
      EXPECT_EQ(E.ErrorCode(), 10051) << C.Filter;
      EXPECT_EQ(E.Context().rfind(C.Message, 0), 0u) << C.Filter << " -> " << E.Context();
      EXPECT_NE(E.Context().find(" Character "), std::string::npos) << C.Filter;
    }
  }
  std::string Deep(5000, '(');
  EXPECT_THROW(T.Select(Deep + "ID = 1"), EUdbDatabaseError) << "deep nesting is refused, not a stack overflow";
}

}  // namespace
}  // namespace twk
