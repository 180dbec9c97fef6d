/*
 * Keeps table rows in a map by ID and moves changes through a single edit buffer. Reads go through
 * CurrentRow, which picks the stored row under the cursor while browsing and the buffer otherwise.
 * Edit or Append fills the buffer, SetFieldValue changes it, and Post stores it whole. Document
 * text takes a side path: a container loads it from CurrentContent, its destructor hands it back
 * as pending content, and the next Post puts it into XmlObject, so a container has to be gone
 * before the Post meant to store its changes.
 */
#include "MemoryDriver.h"

#include "collection/ColumnFilters.h"

#include <iterator>
#include <sstream>

#include "platform/StrUtils.h"
#include "udb/udbExprEval.h"
#include <algorithm>

namespace twk::test {

namespace {

class TMemoryContainer : public TXmlContainer {
public:
  explicit TMemoryContainer(TMemoryDriver& Driver) : TXmlContainer("TMemoryContainer"), FDriver(Driver) {
    LoadFromText(Driver.CurrentContent());
  }
  // Destruction is the moment of the hand-over, so the driver must outlive its containers. The
  // text is handed back even if nothing was changed.
  ~TMemoryContainer() override {
    InitRoot();
    FDriver.SetPendingContent(SaveToText());
  }

private:
  TMemoryDriver& FDriver;
};

// Integer 1 matches Boolean true, but neither the string "1" nor the double 1.0 matches integer 1,
// because AsInt accepts only the two integral kinds. X and Y are read only after both conversions
// succeeded.
bool SameValue(const TFieldValue& A, const TFieldValue& B) {
  if (A == B) return true;
  // Integers and Booleans compare by value, as a dataset's locate converts them.
  auto AsInt = [](const TFieldValue& V, int64_t& Out) {
    if (auto* I = std::get_if<int32_t>(&V)) return Out = *I, true;
    if (auto* Bo = std::get_if<bool>(&V)) return Out = *Bo, true;
    return false;
  };
  int64_t X, Y;
  return AsInt(A, X) && AsInt(B, Y) && X == Y;
}

}  // namespace

// The schema is held by reference and must outlive the driver. Fields are added in column order
// because GetItemIdList uses a field index as a position in Schema.Columns.
TMemoryDriver::TMemoryDriver(const TTableSchema& Schema) : TDataDriver("TMemoryDriver"), FSchema(Schema) {
  for (const TColumnDef& C : Schema.Columns) FFields.AddField(C.Name, C.Type, C.Size);
}

const TMemoryDriver::TRow* TMemoryDriver::CurrentRow() const {
  if (FState != dsBrowse) return &FBuffer;
  const auto It = FRows.find(FCursor);
  return It == FRows.end() ? nullptr : &It->second;
}

// Unposted changes and pending content are dropped even when the ID is not found; the cursor then
// stays where it was.
bool TMemoryDriver::LocateId(int32_t Id) {
  FPendingDirty = false;
  FState = dsBrowse;
  if (!FRows.count(Id)) return false;
  FCursor = Id;
  return true;
}

bool TMemoryDriver::Locate(const std::string& Columns, const std::vector<TFieldValue>& Values) {
  FPendingDirty = false;
  FState = dsBrowse;
  const std::vector<std::string> Names = SplitString(Columns, ';');
  for (auto& [Id, Row] : FRows) {
    bool Match = true;
    for (size_t I = 0; I < Names.size() && Match; ++I) {
      const auto It = Row.find(Names[I]);
      // A column the row has no value for, or a name without a counterpart in Values, counts as a
      // mismatch. With several matching rows the lowest ID wins, since the map is walked in ID
      // order.
      Match = It != Row.end() && I < Values.size() && SameValue(It->second, Values[I]);
    }
    if (Match) {
      FCursor = Id;
      return true;
    }
  }
  return false;
}

namespace {
TExprValue ToExprValue(const TFieldValue& V, TFieldType Type) {
  if (auto* I = std::get_if<int32_t>(&V)) return TExprValue::Integer(*I);
  if (auto* B = std::get_if<bool>(&V)) return TExprValue::Boolean(*B);
  // The column type matters only here: dates and plain numbers are both stored as double.
  if (auto* D = std::get_if<double>(&V)) return IsDateFieldType(Type) ? TExprValue::DateTime(*D) : TExprValue::Real(*D);
  if (auto* S = std::get_if<std::string>(&V)) return TExprValue::String(*S);
  return TExprValue::Null();
}
}  // namespace

// Only the Filter argument counts here, not the text given to SetFilter. A null Filter or an empty
// filter text lets every row through, in ID order.
std::vector<TItemIdRec> TMemoryDriver::GetItemIdList(TItemFilter* Filter) {
  std::unique_ptr<TUdbExpr> Expr;
  std::string Order;
  if (Filter) {
    const std::string Text = Filter->BuildFilterText();
    TExprParseOptions Options;
    Options.Partial = false;
    if (!Text.empty()) Expr = PrepareFilter(Text, FFields, Options, soANSI);
    Order = Filter->SortIndexName();
  }
  struct TRowData : TUdbExprDataProvider {
    const TTableSchema& Schema;
    TRow& Row;
    TRowData(const TTableSchema& S, TRow& R) : Schema(S), Row(R) {}
    TExprValue FieldValue(int32_t FieldIndex) override {
      const TColumnDef& C = Schema.Columns.at(static_cast<size_t>(FieldIndex));
      const auto It = Row.find(C.Name);
      return It == Row.end() ? TExprValue::Null() : ToExprValue(It->second, C.Type);
    }
  };
  std::vector<TItemIdRec> Result;
  for (auto& [Id, Row] : FRows) {
    ++RowsScanned;
    TRowData Data(FSchema, Row);
    if (Expr && !Expr->Matches(Data)) continue;
    const auto P = Row.find("ParentId");
    Result.push_back({Id, P == Row.end() ? 0 : std::get<int32_t>(P->second)});
  }
  if (!Order.empty()) {
    const TIndexSpec* Index = nullptr;
    for (const TIndexSpec& I : FSchema.Indexes)
      if (SameText(I.Name, Order)) Index = &I;
    if (!Index) throw EItemCollectionException("Index " + Order + " not found");
    // The map walk has already put the rows in ID order.
    if (!SameText(Index->Fields, "ID")) {
      std::stable_sort(Result.begin(), Result.end(), [&](const TItemIdRec& A, const TItemIdRec& B) {
        return FRows[A.ID][Index->Fields] < FRows[B.ID][Index->Fields];
      });
    }
    // Reversing also turns round rows with equal keys: if 1 and 2 share a key and 3 has a higher
    // one, the sort gives 1, 2, 3 and this gives 3, 2, 1.
    if (Index->Descending) std::reverse(Result.begin(), Result.end());
  }
  return Result;
}

std::string TMemoryDriver::CurrentContent() {
  // Pending text wins over the stored row, so a container opened before the Post sees what the
  // previous one handed over.
  if (FPendingDirty) return FPending;
  const TRow* Row = CurrentRow();
  if (!Row) return {};
  const auto It = Row->find("XmlObject");
  return It == Row->end() ? std::string() : std::get<std::string>(It->second);
}

std::unique_ptr<TItemContainer> TMemoryDriver::CreateContainer() { return std::make_unique<TMemoryContainer>(*this); }

// Copies the whole row, since Post replaces the stored row as a whole. Pending content is kept, so
// text handed over before Edit is still posted.
void TMemoryDriver::Edit() {
  const TRow* Row = CurrentRow();
  if (!Row) throw EItemCollectionException("Edit: no current row");
  FBuffer = *Row;
  FState = dsEdit;
}

// The cursor is left alone, so Cancel returns to the row that was current before.
void TMemoryDriver::Append() {
  FBuffer.clear();
  FState = dsInsert;
  FPendingDirty = false;
}

void TMemoryDriver::Post() {
  if (FState == dsBrowse) return;
  // With FailPostAfter(2) the first Post counts down to 1 and succeeds, the second reaches 0 and
  // throws. Nothing has been changed by then, so buffer and pending text survive for another Post,
  // and the counter at 0 injects no more failures.
  if (FFailPostIn > 0 && --FFailPostIn == 0) throw EItemCollectionException("Post failed (injected)");
  if (FPendingDirty) {
    FBuffer["XmlObject"] = FPending;
    FPendingDirty = false;
  }
  // Must come before the state changes, because DrawId throws outside insert mode.
  if (FState == dsInsert) FCursor = DrawId();
  FRows[FCursor] = FBuffer;
  FState = dsBrowse;
}

// Repeated calls for one appended row give the same ID. A drawn number is not returned on Cancel:
// if 5 was drawn and cancelled, the next row gets 6.
int32_t TMemoryDriver::DrawId() {
  if (FState != dsInsert) throw EItemCollectionException("An ID is drawn only while appending");
  if (!FBuffer.count("ID")) FBuffer["ID"] = FNextId++;
  return std::get<int32_t>(FBuffer["ID"]);
}

void TMemoryDriver::Delete() {
  FRows.erase(FCursor);
  FCursor = FRows.empty() ? -1 : FRows.begin()->first;
  FPendingDirty = false;
}

void TMemoryDriver::Cancel() {
  FState = dsBrowse;
  FPendingDirty = false;
}

void TMemoryDriver::SetFieldValue(const std::string& Column, const TFieldValue& Value) {
  if (FState == dsBrowse) throw EItemCollectionException("Dataset not in edit or insert mode");
  const TColumnDef* C = FSchema.FindColumn(Column);
  if (!C) throw EItemCollectionException("Field '" + Column + "' not found");
  const auto* S = std::get_if<std::string>(&Value);
  // Stored under the schema's spelling of the name. A Size of 0 means no length limit.
  FBuffer[C->Name] = S && C->Size > 0 ? TFieldValue(Utf8Truncate(*S, C->Size)) : Value;
}

std::string TMemoryDriver::GetString(const std::string& Column) {
  const TRow* Row = CurrentRow();
  if (!Row) return {};
  const auto It = Row->find(Column);
  if (It == Row->end()) return {};
  if (auto* S = std::get_if<std::string>(&It->second)) return *S;
  if (auto* I = std::get_if<int32_t>(&It->second)) return std::to_string(*I);
  return {};
}

int32_t TMemoryDriver::GetInteger(const std::string& Column) {
  const TRow* Row = CurrentRow();
  if (!Row) return 0;
  const auto It = Row->find(Column);
  if (It == Row->end()) return 0;
  if (auto* I = std::get_if<int32_t>(&It->second)) return *I;
  if (auto* B = std::get_if<bool>(&It->second)) return *B;
  return 0;
}

double TMemoryDriver::GetFloat(const std::string& Column) {
  const TRow* Row = CurrentRow();
  if (!Row) return 0;
  const auto It = Row->find(Column);
  if (It == Row->end()) return 0;
  if (auto* D = std::get_if<double>(&It->second)) return *D;
  // An integer 3 reads as 3.0 and true as 1.0; a string gives 0.
  return GetInteger(Column);
}

bool TMemoryDriver::GetBoolean(const std::string& Column) { return GetInteger(Column) != 0; }

void TMemoryDriver::WriteBlob(const std::string& Column, std::istream& Stream) {
  SetFieldValue(Column, std::string(std::istreambuf_iterator<char>(Stream), {}));
}

}  // namespace twk::test
