// The engine's filter expressions: parsing and preparing a filter text against a table's fields,
// evaluating it on a few rows, and applying it with and without indexes.
//
// A text that is no filter must give EUdbDatabaseError (10051 with position and token), nothing
// else. Beyond "no crash, no sanitizer report" this checks the promise the index planner makes:
// a filter answered partly or wholly by indexes selects exactly the rows that evaluating it on
// every row selects. The indexes here are scans of the rows with the engine's own value order,
// the reference the real indexes are tested against.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "udb/udbDataUnit.h"
#include "udb/udbErrors.h"
#include "udb/udbExprEval.h"

using namespace twk;

namespace {

class TRows : public TExprIndexSource {
public:
  TRows() {
    for (const auto& [Name, Type, Size] : std::vector<std::tuple<const char*, int32_t, uint32_t>>{
             {"ID", ftInteger, 0}, {"ParentId", ftInteger, 0}, {"Name", ftString, 60}, {"Deleted", ftBoolean, 0},
             {"State", ftSmallint, 0}, {"ItemClass", ftString, 40}, {"Created", ftDateTime, 0},
             {"Rating", ftFloat, 0}, {"Day", ftDate, 0}, {"Notes", ftMemo, 0}, {"Data", ftBlob, 0}})
      Fields.AddField(Name, Type, Size);
    Add(1, 5, "Ab", false, 2, "TFolder", 45301.35, 1.5, 45301, "first");
    Add(2, 5, "abc", std::nullopt, std::nullopt, "TBookmark", 45352, -0.25, 45352, "");
    Add(3, 6, "Ac*", true, 5, "TBookmark", 0, 0, 0, "O'Brien");
    Add(4, 7, "", false, -3, "TAutoFolder", 1, 1e300, 2, "x");
    Add(5, 7, nullptr, false, 32767, "", -2, -1e-300, -700000, nullptr);
    Add(6, 2147483647, "z\xC3\xA9", true, 0, "TFolder", 2958465.99999, 3, 2958465, "%_\\");
  }

  std::map<int, bool> Indexed;  // field -> case-insensitive index
  TInternalFields Fields;
  std::vector<std::map<int, TExprValue>> Rows;

  int Field(const char* Name) const { return Fields.FindField(Name)->FieldIndex; }

  int FindIndex(int32_t FieldIndex, bool CaseInsensitive, bool& CaseMatches) override {
    const auto It = Indexed.find(FieldIndex);
    if (It == Indexed.end()) return -1;
    CaseMatches = It->second == CaseInsensitive;
    return FieldIndex;
  }
  std::vector<uint32_t> Compare(int Index, int32_t Op, const TExprValue& Value) override {
    return Scan(Index, [&](const TExprValue& V) {
      const int S = Order(Index, V, Value);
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
    return Scan(Index, [&](const TExprValue& V) { return Order(Index, V, Low) >= 0 && Order(Index, V, High) <= 0; });
  }
  std::vector<uint32_t> Prefix(int Index, const std::string& P) override {
    return Scan(Index, [&](const TExprValue& V) {
      return V.Kind == evString &&
             CompareExprValues(V, TExprValue::String(P), {soANSI, Indexed[Index]}, static_cast<uint32_t>(P.size())) == 0;
    });
  }
  std::vector<uint32_t> AllRecords() override { return Scan(0, [](const TExprValue&) { return true; }); }

  struct TRowData : TUdbExprDataProvider {
    std::map<int, TExprValue>& Row;
    explicit TRowData(std::map<int, TExprValue>& R) : Row(R) {}
    TExprValue FieldValue(int32_t F) override { return Row[F]; }
  };

  std::vector<uint32_t> Select(const TUdbExpr& Expr) {
    return ApplyFilter(Expr, *this, [&](uint32_t Address) {
             TRowData Data(Rows.at(Address - 1));
             return Expr.Matches(Data);
           })
        .Addresses;
  }

private:
  void Add(int Id, int Parent, const char* Name, std::optional<bool> Deleted, std::optional<int> State,
           const char* Class, double Created, double Rating, double Day, const char* Notes) {
    std::map<int, TExprValue> Row;
    Row[Field("ID")] = TExprValue::Integer(Id);
    Row[Field("ParentId")] = TExprValue::Integer(Parent);
    Row[Field("Name")] = Name ? TExprValue::String(Name) : TExprValue::Null();
    Row[Field("Deleted")] = Deleted ? TExprValue::Boolean(*Deleted) : TExprValue::Null();
    Row[Field("State")] = State ? TExprValue::Integer(*State) : TExprValue::Null();
    Row[Field("ItemClass")] = TExprValue::String(Class);
    Row[Field("Created")] = Created != 0 ? TExprValue::DateTime(Created) : TExprValue::Null();
    Row[Field("Rating")] = TExprValue::Real(Rating);
    Row[Field("Day")] = Day != 0 ? TExprValue::DateTime(Day) : TExprValue::Null();
    Row[Field("Notes")] = Notes ? TExprValue::String(Notes) : TExprValue::Null();
    Rows.push_back(std::move(Row));
  }
  std::vector<uint32_t> Scan(int Index, const std::function<bool(const TExprValue&)>& Keep) {
    std::vector<uint32_t> Out;
    for (size_t I = 0; I < Rows.size(); ++I)
      if (Keep(Rows[I][Index])) Out.push_back(static_cast<uint32_t>(I + 1));
    return Out;
  }
  // Null keys sort before every value, as in the real indexes.
  int Order(int Index, const TExprValue& A, const TExprValue& B) {
    if (A.IsNull() || B.IsNull()) return A.IsNull() == B.IsNull() ? 0 : (A.IsNull() ? -1 : 1);
    return CompareExprValues(A, B, {soANSI, Indexed[Index]}, 0);
  }
};

std::string Listed(const std::vector<uint32_t>& Addresses) {
  std::string Out;
  for (uint32_t A : Addresses) Out += std::to_string(A) + " ";
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 4096) return 0;  // filter texts are short; longer ones only slow the search down
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  static TRows Rows;

  TExprParseOptions Plain;
  Plain.TableName = "Bookmarks";
  TExprParseOptions Loose = Plain;
  Loose.CaseInsensitive = true;
  Loose.Partial = false;
  Loose.AllowArithmetic = false;
  for (const TExprParseOptions& Options : {Plain, Loose}) {
    std::unique_ptr<TUdbExpr> Expr;
    try {
      Expr = PrepareFilter(Text, Rows.Fields, Options, soANSI);
    } catch (const EUdbDatabaseError& E) {
      TWK_FUZZ_CHECK(E.ErrorCode() == 10051, E.what());
      continue;
    }
    try {
      Rows.Indexed.clear();
      const std::vector<uint32_t> Scanned = Rows.Select(*Expr);
      Rows.Indexed = {{Rows.Field("ID"), false},    {Rows.Field("ParentId"), false}, {Rows.Field("Name"), false},
                      {Rows.Field("State"), false}, {Rows.Field("Deleted"), false},  {Rows.Field("Created"), false},
                      {Rows.Field("Rating"), false}, {Rows.Field("Day"), false}};
      const std::vector<uint32_t> Indexed = Rows.Select(*Expr);
      TWK_FUZZ_CHECK(Indexed == Scanned, Text + "\nscanned: " + Listed(Scanned) + "\nindexed: " + Listed(Indexed));
      Rows.Indexed = {{Rows.Field("Name"), true}, {Rows.Field("ItemClass"), true}};
      const std::vector<uint32_t> Folded = Rows.Select(*Expr);
      TWK_FUZZ_CHECK(Folded == Scanned, Text + "\nscanned: " + Listed(Scanned) + "\nfolded index: " + Listed(Folded));
    } catch (const EUdbDatabaseError&) {
      // A value that cannot be converted while evaluating (a text that is no date, ...).
    }
  }
  return 0;
}
