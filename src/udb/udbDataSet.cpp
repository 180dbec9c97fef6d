/*
 * Presents one table as a cursor over its records, with opening, navigation, editing, typed field
 * access, locating by value and filtering. Work on stored records runs inside a TLockScope: on
 * entry LockTable checks the cached index roots, chain heads and filter against the table header,
 * and leaving the outermost write scope stores the changes. Rows come from addresses, taken from
 * the current index or, with a filter on, from the list TUdbFilterMgr builds in that index's
 * order. Edits are made in a separate buffer that Post writes to the record and its index keys.
 * First, Last, Next, Prior and Locate post a pending edit before they move.
 */
#include "udb/udbDataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"
#include "udb/udbCryptUnit.h"
#include "udb/udbExprEval.h"
#include "udb/udbTableHeaders.h"

namespace twk {

namespace {

constexpr const char* kNotEditing = "Dataset not in edit or insert mode";

// Splits a list at semicolons, trims the parts and drops empty ones, so "Name;;City" gives Name
// and City. The order is kept, because LocateFields pairs the names with values by position.
std::vector<std::string> SplitFields(const std::string& Fields) {
  std::vector<std::string> Out;
  size_t Start = 0;
  // Start may equal the size, as after the last semicolon of "Name;". substr accepts that position
  // and yields an empty part, which is dropped.
  while (Start <= Fields.size()) {
    const size_t End = Fields.find(';', Start);
    const std::string Part = TrimBlanks(Fields.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (!Part.empty()) Out.push_back(Part);
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Out;
}

bool IsStringType(int32_t Type) { return Type == ftString || Type == ftFixedChar || Type == ftWideString; }
bool IsIntegerType(int32_t Type) {
  return Type == ftSmallint || Type == ftInteger || Type == ftWord || Type == ftAutoInc;
}
// Dates and times count as floating types because ValueFromBuffer and StoreValue hold them as
// doubles too.
bool IsFloatType(int32_t Type) {
  return Type == ftFloat || Type == ftCurrency || Type == ftDate || Type == ftTime || Type == ftDateTime;
}

// Cuts a text to at most Limit bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& Text, size_t Limit) {
  if (Text.size() <= Limit) return Text;
  // Text[End] is the first byte that would be cut off. While it is a continuation byte, the cut
  // lies inside a character and moves back. With "abc" plus a two-byte letter and a limit of 4,
  // Text[4] is a continuation byte, so End becomes 3 and the whole letter goes.
  size_t End = Limit;
  while (End > 0 && (static_cast<uint8_t>(Text[End]) & 0xC0) == 0x80) --End;
  return Text.substr(0, End);
}

std::string FloatText(double Value) {
  char Buffer[64];
  // Fifteen significant digits are what a double holds reliably in decimal, so 0.1 prints as 0.1
  // and not with a tail of rounding digits.
  std::snprintf(Buffer, sizeof Buffer, "%.15g", Value);
  return Buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The filter manager: the prepared expression and the matching records in current-index order.

class TUdbFilterMgr final : public TExprIndexSource, public TUdbExprDataProvider {
public:
  explicit TUdbFilterMgr(TUdbTable& Table) : FTable(Table) {}

  // Parses the filter against the table's fields without reading a record. The list stays invalid
  // until Apply runs, which EnsureFilter does under the table lock.
  void Prepare(const std::string& Text, int Options) {
    TExprParseOptions Parse;
    Parse.CaseInsensitive = (Options & foCaseInsensitive) != 0;
    // Partial comparison is the default; the option bit switches it off, hence the reversed test.
    Parse.Partial = (Options & foNoPartialCompare) == 0;
    Parse.TableName = FTable.FTableName;
    FExpr = PrepareFilter(Text, FTable.FDef->InternalFields, Parse, FTable.FDef->SortOrder);
    FValid = false;
  }

  // Applies the filter and orders its records as the current index does.
  void Apply() {
    // ApplyFilter gets this object as its index source and a callback that tests one record. The
    // callback loads the record into FRecord first, because FieldValue reads its fields from there
    // while Matches evaluates the expression.
    const TFilterResult Result = ApplyFilter(*FExpr, *this, [this](uint32_t Address) {
      FRecord.resize(FTable.FRecords->RecordSize());
      FTable.FRecords->ReadRecord(Address, FRecord.data(), false);
      FTable.RequireLive(Address, FRecord.data());
      return FExpr->Matches(*this);
    });
    LastRecordsRead = Result.RecordsRead;
    LastAnswer = Result.RootAnswer;
    OrderAsCurrentIndex(Result.Addresses);
    // Set last, so that an exception while reading or ordering leaves the list invalid and the
    // next EnsureFilter builds it again.
    FValid = true;
  }

  bool Valid() const { return FValid; }
  void Invalidate() { FValid = false; }
  // A linear search, since Addresses is in index order and not in address order. The cost grows
  // with the number of matching records.
  bool Contains(uint32_t Address) const {
    return std::find(Addresses.begin(), Addresses.end(), Address) != Addresses.end();
  }

  // Matching record addresses in current-index order. Navigation steps through them by position,
  // so a change of index or of records must call Invalidate or Apply.
  std::vector<uint32_t> Addresses;
  size_t LastRecordsRead = 0;
  TIndexAnswer LastAnswer = iaNone;

  // TUdbExprDataProvider: fields of the record being evaluated.
  TExprValue FieldValue(int32_t FieldIndex) override {
    const TInternalFields& Fields = FTable.FDef->InternalFields;
    const TInternalFieldItem& F = Fields.GetField(FieldIndex);
    if (Fields.IsFieldNull(FRecord.data(), FieldIndex)) return TExprValue::Null();
    // A record holds just an address and a length for a blob, so its content is fetched here. A
    // length of zero gives an empty string without a read, which is distinct from the null
    // returned above.
    if (F.IsBlob()) {
      uint32_t Address = 0, Length = 0;
      Fields.GetBlobRef(FRecord.data(), FieldIndex, Address, Length);
      std::string Value;
      if (Length != 0) FTable.FRecords->BlobInterface()->ReadBlob(Address, Value, Length);
      return TExprValue::String(std::move(Value));
    }
    return FTable.ValueFromBuffer(FRecord.data(), F);
  }

  // TExprIndexSource over the table's visible indexes whose first key field is ascending.
  int FindIndex(int32_t FieldIndex, bool CaseInsensitive, bool& CaseMatches) override {
    // Takes the first index led by the field whose case handling equals the request, else the
    // first one led by it at all, and reports through CaseMatches which of the two it is. The
    // result is -1 when no index fits.
    int Found = -1;
    CaseMatches = false;
    TIndexManager& M = *FTable.FIndexes;
    for (size_t I = 0; I < M.Count(); ++I) {
      TIndexItem& Item = M.Item(I);
      if (Item.Hidden || Item.KeyFields.Items.empty()) continue;
      const TKeyFieldItem& K = Item.KeyFields.Items[0];
      // Key fields carry a number one higher than the field index, so field index 0 is looked up
      // as number 1. Descending keys are passed over because Compare and Range rely on entries
      // that rise in value.
      if (K.Hidden || K.Descending || K.PhysicalFieldNo != FieldIndex + 1) continue;
      const bool Matches = K.CaseInsensitive == CaseInsensitive;
      if (Found < 0 || (Matches && !CaseMatches)) {
        Found = static_cast<int>(I);
        CaseMatches = Matches;
        if (Matches) break;
      }
    }
    return Found;
  }

  std::vector<uint32_t> Compare(int Index, int32_t Op, const TExprValue& Value) override {
    TIndexItem& Item = FTable.FIndexes->Item(static_cast<size_t>(Index));
    // A comparison with null or unknown selects no record, so no key is built for it.
    if (Value.IsNull() || Value.IsUnknown()) return {};
    // Just the first key field takes part, here and in the comparisons with a count of 1 below. An
    // index over several fields can therefore still answer a question about its leading one.
    const std::vector<uint8_t> Key = KeyFor(Item, Value);
    std::vector<uint32_t> Out;
    // Null keys sort before every value, as the evaluator orders them.
    auto Collect = [&](bool Ok, auto&& Keep) {
      for (; Ok; Ok = Item.Next()) {
        // The sign is that of the key against the entry: positive while the entry is still below
        // the key. For "less than 10" over entries 5, 8 and 10 it is positive twice and then zero,
        // so 5 and 8 are collected.
        const int C = Item.CompareToCurrentKey(Key, 1);  // key against entry
        if (!Keep(C)) break;
        Out.push_back(Item.RecordAddress());
      }
    };
    switch (Op) {
      // Equality starts at the first entry not below the key and ends at the first that differs,
      // so duplicates are all collected. If the key is absent, the first comparison already ends
      // the walk.
      case eoEQ: Collect(Item.Seek(Key, stAtOrAbove, 1) == 0, [](int C) { return C == 0; }); break;
      case eoGE: Collect(Item.Seek(Key, stAtOrAbove, 1) == 0, [](int) { return true; }); break;
      case eoGT: Collect(Item.Seek(Key, stAbove, 1) == 0, [](int) { return true; }); break;
      // Both "less" operators start at the beginning of the index, so entries with a null key are
      // part of the answer.
      case eoLT: Collect(Item.First(), [](int C) { return C > 0; }); break;
      case eoLE: Collect(Item.First(), [](int C) { return C >= 0; }); break;
      default: RaiseUdbError(ueInternal, Format("Unexpected operator %d", Op));
    }
    // The walk yields key order; the answer is handed back in address order, as the other lookups
    // here do.
    std::sort(Out.begin(), Out.end());
    return Out;
  }

  // Like an equality search, but gives up as soon as more than Limit entries match. With a limit
  // of 2, two matches return true and a third returns false. After false, Out holds a partial,
  // unsorted list that must not be taken as the answer.
  bool EqualAtMost(int Index, const TExprValue& Value, size_t Limit, std::vector<uint32_t>& Out) override {
    TIndexItem& Item = FTable.FIndexes->Item(static_cast<size_t>(Index));
    Out.clear();
    if (Value.IsNull() || Value.IsUnknown()) return true;
    const std::vector<uint8_t> Key = KeyFor(Item, Value);
    for (bool Ok = Item.Seek(Key, stAtOrAbove, 1) == 0; Ok; Ok = Item.Next()) {
      if (Item.CompareToCurrentKey(Key, 1) != 0) break;
      if (Out.size() == Limit) return false;
      Out.push_back(Item.RecordAddress());
    }
    std::sort(Out.begin(), Out.end());
    return true;
  }

  // Collects entries from Low to High with both ends included: 3 to 7 over 2, 3, 5, 7, 9 gives 3,
  // 5 and 7. If Low lies above High, the first entry reached is already past HighKey and the
  // result is empty.
  std::vector<uint32_t> Range(int Index, const TExprValue& Low, const TExprValue& High) override {
    TIndexItem& Item = FTable.FIndexes->Item(static_cast<size_t>(Index));
    if (Low.IsNull() || High.IsNull() || Low.IsUnknown() || High.IsUnknown()) return {};
    const std::vector<uint8_t> LowKey = KeyFor(Item, Low), HighKey = KeyFor(Item, High);
    std::vector<uint32_t> Out;
    for (bool Ok = Item.Seek(LowKey, stAtOrAbove, 1) == 0; Ok; Ok = Item.Next()) {
      if (Item.CompareToCurrentKey(HighKey, 1) < 0) break;
      Out.push_back(Item.RecordAddress());
    }
    std::sort(Out.begin(), Out.end());
    return Out;
  }

  std::vector<uint32_t> Prefix(int Index, const std::string& Prefix) override {
    TIndexItem& Item = FTable.FIndexes->Item(static_cast<size_t>(Index));
    const TKeyFieldItem& K = Item.KeyFields.Items[0];
    const std::vector<uint8_t> Key = Item.KeyFromValues({TKeySearchValue{Prefix}});
    std::vector<uint32_t> Out;
    // DecodeKey fills one value per key field, so the array must have room for all of them
    // although just the first is used.
    std::vector<TKeyValue> Values(Item.KeyFields.Count());
    for (bool Ok = Item.Seek(Key, stAtOrAbove, 1) == 0; Ok; Ok = Item.Next()) {
      DecodeKey(Item.KeyFields, Item.CurrentKey(), Item.MaximumKeySize, Values.data());
      // A null key has no text to compare, so it is passed over without ending the walk.
      if (!Values[0].Present) continue;
      const std::string Text(reinterpret_cast<const char*>(Values[0].Data), Values[0].Size);
      // substr shortens to the text that is there, so a key shorter than the prefix gives a
      // shorter head and cannot equal it.
      const std::string Head = Text.substr(0, Prefix.size());
      // Keys with the same prefix up to case are contiguous in both sort orders; among them a
      // case-sensitive prefix picks its own.
      if (!SameText(Head, Prefix)) break;
      if (K.CaseInsensitive || Head == Prefix) Out.push_back(Item.RecordAddress());
    }
    std::sort(Out.begin(), Out.end());
    return Out;
  }

  // Lists the table through the current index, which gives the address of a record per entry
  // without reading the records themselves.
  std::vector<uint32_t> AllRecords() override {
    TIndexItem& Item = FTable.FIndexes->CurrentIndex();
    std::vector<uint32_t> Out;
    for (bool Ok = Item.First(); Ok; Ok = Item.Next()) Out.push_back(Item.RecordAddress());
    std::sort(Out.begin(), Out.end());
    return Out;
  }

private:
  // Fills Addresses with Found in the current index's order. A few records are each found in the
  // index by their key (their place is their position there); many are picked up by walking the
  // index from its start.
  void OrderAsCurrentIndex(const std::vector<uint32_t>& Found) {
    constexpr size_t kFewRecords = 64;
    TIndexItem& Index = FTable.FIndexes->CurrentIndex();
    Addresses.clear();
    Addresses.reserve(Found.size());
    // An empty result also takes this branch: no place is looked up, both sizes are zero and the
    // list stays empty.
    if (Found.size() <= kFewRecords) {
      std::vector<std::pair<uint32_t, uint32_t>> Placed;  // position in the index, address
      for (const uint32_t Address : Found) {
        FRecord.resize(FTable.FRecords->RecordSize());
        FTable.FRecords->ReadRecord(Address, FRecord.data(), false);
        const std::vector<uint8_t> Key = Index.KeyFromRecord(FRecord.data(), Address);
        // The entry found must also carry this record's address. An equal key that belongs to
        // another record would give the wrong place.
        if (Index.Tree().Seek(Key.data(), stEqual, kAllKeyFields) != 0 || Index.RecordAddress() != Address) {
          Placed.clear();  // an index out of step with its records: take the long way
          break;
        }
        // The position comes first in the pair, so the plain sort below orders by place in the
        // index.
        Placed.emplace_back(Index.CurrentRecNo(), Address);
      }
      // The sizes differ only if the loop gave up and cleared Placed; the walk below then builds
      // the list instead.
      if (Placed.size() == Found.size()) {
        std::sort(Placed.begin(), Placed.end());
        for (const auto& P : Placed) Addresses.push_back(P.second);
        return;
      }
    }
    const std::unordered_set<uint32_t> Set(Found.begin(), Found.end());
    // The walk ends once as many addresses are placed as were found, so it reads the whole index
    // only when the last match lies near its end.
    for (bool Ok = Index.First(); Ok && Addresses.size() < Set.size(); Ok = Index.Next())
      if (Set.count(Index.RecordAddress())) Addresses.push_back(Index.RecordAddress());
  }

  // Turns a filter value into a search key in the type of the index's first key field, whatever
  // type the value had in the expression. An integer compared with a text field, for example, is
  // searched as its text form.
  std::vector<uint8_t> KeyFor(TIndexItem& Item, const TExprValue& Value) {
    const int32_t Type = Item.KeyFields.Items[0].DataType;
    TKeySearchValue V;
    if (IsStringType(Type))
      V = Value.Kind == evString ? Value.Str : Value.AsText();
    else if (Type == ftBoolean)
      V = Value.Kind == evBoolean ? Value.Bool : Value.AsDouble() != 0;
    else if (IsIntegerType(Type))
      V = static_cast<int64_t>(Value.Kind == evInteger ? Value.Int : std::llround(Value.AsDouble()));
    else
      V = Value.AsDouble();
    return Item.KeyFromValues({V});
  }

  TUdbTable& FTable;
  std::unique_ptr<TUdbExpr> FExpr;
  std::vector<uint8_t> FRecord;
  bool FValid = false;
};

// ---------------------------------------------------------------------------------------------
// Table locks for the length of one operation.

class TUdbTable::TLockScope {
public:
  // If LockTable throws, the object was never constructed and its destructor does not run.
  // LockTable therefore has to give back by itself whatever it took before failing.
  TLockScope(TUdbTable& Table, bool Write) : FTable(Table) { FTable.LockTable(Write); }
  // Ends a change: failing to write what it changed is the change's failure.
  void Release() {
    // Marked before the unlock, so that an exception from UnlockTable does not make the destructor
    // unlock a second time and lower the depth of an enclosing scope.
    FReleased = true;
    FTable.UnlockTable();
  }
  // Leaving otherwise (a read, or a change that failed already) cannot add an error.
  ~TLockScope() {
    if (FReleased) return;
    try {
      FTable.UnlockTable();
    } catch (...) {
    }
  }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

private:
  TUdbTable& FTable;
  bool FReleased = false;
};

// ---------------------------------------------------------------------------------------------
// TUdbTable

TUdbTable::TUdbTable(TUdbDataBase* DataBase) : FDataBase(DataBase) {}

TUdbTable::~TUdbTable() {
  try {
    // Close may throw when something fails to be written or unlocked, and an exception must not
    // leave a destructor.
    Close();
  } catch (...) {
  }
}

void TUdbTable::SetDataBase(TUdbDataBase* Value) {
  // The database, name and storage kind decide how the table was opened and how DoClose will close
  // it, so they are fixed while it is open.
  if (Active()) RaiseUdbError(ueTableIsOpen, FTableName);
  FDataBase = Value;
}

void TUdbTable::SetTableName(const std::string& Value) {
  if (Active()) RaiseUdbError(ueTableIsOpen, FTableName);
  FTableName = Value;
}

void TUdbTable::SetMemory(bool Value) {
  if (Active()) RaiseUdbError(ueTableIsOpen, FTableName);
  FMemory = Value;
}

void TUdbTable::SetReadOnly(bool Value) {
  if (Active()) RaiseUdbError(ueTableIsOpen, FTableName);
  FReadOnlySet = Value;
}

// Before opening, just the caller's setting counts. While open, the mode worked out by DoOpen
// counts too, which includes a read-only database.
bool TUdbTable::ReadOnly() const { return FReadOnlySet || (Active() && FReadOnlyOpen); }

void TUdbTable::SetDefaultBlobSize(int32_t Value) {
  if (Active()) RaiseUdbError(ueTableIsOpen, FTableName);
  FDefaultBlobSize = Value;
}

// Definitions collected by AddFieldDef and AddIndexDef stay after CreateTable, so they must be
// cleared before describing a different table.
void TUdbTable::ClearDefs() {
  FFieldDefs.clear();
  FIndexDefs.clear();
}

void TUdbTable::AddFieldDef(const std::string& Name, TFieldType Type, uint32_t Size, bool Required) {
  FFieldDefs.push_back({Name, Type, Size, Required});
}

void TUdbTable::AddIndexDef(const std::string& Name, const std::string& Fields, bool Descending, bool Unique,
                            bool CaseInsensitive) {
  FIndexDefs.push_back({Name, Fields, Descending, Unique, CaseInsensitive});
}

// Checks the collected definitions, builds a table definition from them and hands it to the
// database. The table is left closed; Open is a separate step.
void TUdbTable::CreateTable() {
  if (FDataBase == nullptr || !FDataBase->Connected()) RaiseUdbError(ueNoEngineConnection);
  if (Active()) RaiseUdbError(ueTableIsOpen, FTableName);
  if (FTableName.empty() || FTableName.size() > kMaxTableNameLength)
    RaiseUdbError(ueInvalidTableName,
                  Format(UdbText::NotValidLengthFmt, FTableName.c_str(), 1, static_cast<int>(kMaxTableNameLength)));
  // SameText ignores case, so "all" and "All" are refused as well.
  if (SameText(FTableName, "ALL")) RaiseUdbError(ueNameReserved, "Table: " + FTableName);
  if (FFieldDefs.empty() || FFieldDefs.size() > kMaxFields) RaiseUdbError(ueFieldCountInCreate, FTableName);
  if (FIndexDefs.size() > 32) RaiseUdbError(ueTooManyIndexes, Format("Maximum allowed is %d", 32));
  TTableDef Def;
  Def.TableName = FTableName;
  Def.Memory = FMemory;
  Def.SortOrder = FDataBase->DefaultSortOrder();
  Def.DefaultBlobSize = FDefaultBlobSize;
  for (const TFieldDefItem& F : FFieldDefs) {
    if (SameText(F.Name, "ALL")) RaiseUdbError(ueNameReserved, "Field: " + F.Name);
    if (F.Name.empty() || F.Name.size() > 40)
      RaiseUdbError(ueInvalidFieldName, Format(UdbText::NotValidLengthFmt, F.Name.c_str(), 1, 40));
    // The lookup runs before the field is added, so it finds just the fields before it and refuses
    // the second of two equal names.
    if (Def.InternalFields.FindField(F.Name)) RaiseUdbError(ueInvalidFieldName, F.Name);
    Def.InternalFields.AddField(F.Name, F.Type, F.Size, F.Required);
  }
  // Indexes come after the fields, so that the field names they list are already part of the
  // definition.
  for (const TIndexDefItem& I : FIndexDefs) {
    TIndexDefSource Source;
    Source.Name = I.Name;
    Source.Fields = I.Fields;
    Source.Options = (I.Unique ? ixUnique : 0u) | (I.Descending ? ixDescending : 0u) |
                     (I.CaseInsensitive ? ixCaseInsensitive : 0u);
    Def.AddIndex(Source);
  }
  // Called once all fields and indexes are in, and before the definition is handed over.
  Def.Finish();
  FDataBase->CreateTable(FTableName, Def);
}

void TUdbTable::SetActive(bool Value) {
  if (Value)
    Open();
  else
    Close();
}

void TUdbTable::Open() {
  // Opening an open table does nothing, so the cursor stays where it was. OpenInternal raises an
  // error in the same case.
  if (Active()) return;
  if (FDataBase == nullptr || !FDataBase->Connected()) RaiseUdbError(ueNoEngineConnection);
  if (FTableName.empty()) RaiseUdbError(ueNoSuchTable);
  FInternal = false;
  std::unique_ptr<TTableDef> Def = FDataBase->ReadTableDef(FTableName);
  // An encrypted table keeps its name scrambled as well; files written before that keep none.
  if (Def->Encrypted && !Def->AltName.empty() && !SameText(UdbScrambleName(Def->AltName), FTableName))
    RaiseUdbError(ueCorruptHeader, "The encrpytion key is not valid or corrupted");
  DoOpen(std::move(Def));
}

// Opens a table from a definition the caller already has, without reading one from the database.
// The object takes over the definition and its table name.
void TUdbTable::OpenInternal(std::unique_ptr<TTableDef> Def) {
  if (Active()) RaiseUdbError(ueTableIsOpen, FTableName);
  FTableName = Def->TableName;
  FInternal = true;
  DoOpen(std::move(Def));
}

void TUdbTable::DoOpen(std::unique_ptr<TTableDef> Def) {
  // A leading '$' marks a system table. Together with the memory flag it selects the definition
  // manager, and DoClose makes the same test so that the connection is closed with the manager
  // that opened it.
  const bool System = !Def->TableName.empty() && Def->TableName[0] == '$';
  TBaseTableDefMgr& Mgr = FDataBase->TableDefMgr(Def->Memory, System);
  // Moved into the member before anything can fail after it, because the cleanup through DoClose
  // works from FDef.
  FDef = std::move(Def);
  FShared = &Mgr.OpenTableDefConnection(FDef->TableName, *FDef);
  try {
    if (FDef->RecordSize <= static_cast<int32_t>(kRecordHeaderSize))
      RaiseUdbError(ueInternal, Format(UdbText::NotSetOrOutOfRangeFmt, "RecordSize"));
    if (FDef->UsesBlobs && FDef->DefaultBlobSize <= 8)
      RaiseUdbError(ueInternal, Format(UdbText::NotSetOrOutOfRangeFmt, "DefaultBlobSize"));
    FRecords = std::make_unique<TRecordMgr>(FDef->InternalFields);
    FRecords->Open(FDef->RecordIO(), FDef->Blob());
    FIndexes = FDef->CreateIndexManager();
    if (FIndexes->Count() == 0) RaiseUdbError(ueInternal, "No indexes exist");
    // The first index is current by default. A name set before opening replaces it below, and one
    // that does not exist makes the open fail.
    FIndexes->SetCurrentIndex(FIndexes->Item(0).IndexName);
    if (!FIndexNameSet.empty()) {
      if (FIndexes->Find(FIndexNameSet) == nullptr)
        RaiseUdbError(ueIndexDoesNotExist, Format(UdbText::IndexFmt, FIndexNameSet.c_str()));
      FIndexes->SetCurrentIndex(FIndexes->Find(FIndexNameSet)->IndexName);
    }
    // A memory table stays writable in a read-only database, because it is not part of the
    // database on disk. The table's own setting applies to both kinds.
    FReadOnlyOpen = FReadOnlySet || (FDataBase->ReadOnly() && !FDef->Memory);
    // Nothing has been seen of the table yet, so the first lock must run the full Resync and
    // cannot use a kept read.
    FSeenValid = false;
    FLockDepth = 0;
    FFilter.reset();
    // The state must be set before First below, whose CheckBrowse refuses a closed table.
    FState = dsBrowse;
    FDataBase->AttachDataSet(this);
    if (FFiltered && !FFilterText.empty()) {
      // Prepared before First, so that the first row shown already satisfies the filter.
      FFilter = std::make_unique<TUdbFilterMgr>(*this);
      FFilter->Prepare(FFilterText, FFilterOptions);
    }
    First();
  } catch (...) {
    // A failed open is taken apart by the same DoClose as a normal close. Errors from that cleanup
    // are dropped, so the caller sees the reason the open failed.
    FState = dsInactive;
    try {
      DoClose();
    } catch (...) {
    }
    throw;
  }
}

void TUdbTable::Close() {
  // Either sign of an open table is enough to close it; a second Close does nothing. An edit in
  // progress is discarded here and not posted.
  if (!Active() && !FDef) return;
  DoClose();
}

void TUdbTable::DoClose() {
  // The first failure is kept and thrown at the very end, so an error in one step does not leave
  // the later ones undone or the object half open.
  std::exception_ptr Failure;
  try {
    // Comes first because it still needs FDef to tell whether the record lock was taken on disk.
    ReleaseRecordLock();
  } catch (...) {
    Failure = std::current_exception();
  }
  if (FDataBase) FDataBase->DetachDataSet(this);
  // The filter goes before the indexes and records it works on.
  FFilter.reset();
  if (FIndexes) FIndexes->Close();
  FIndexes.reset();
  FRecords.reset();
  // Without a connected database there is no manager to tell, and the members are just cleared.
  if (FDef && FShared && FDataBase && FDataBase->Connected()) {
    try {
      const bool System = !FDef->TableName.empty() && FDef->TableName[0] == '$';
      FDataBase->TableDefMgr(FDef->Memory, System).CloseTableDefConnection(*FDef);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  FShared = nullptr;
  FDef.reset();
  FRecord.clear();
  FEditRecord.clear();
  FCurrentAddress = 0;
  FEof = FBof = true;
  FState = dsInactive;
  FLockDepth = 0;
  if (Failure) std::rethrow_exception(Failure);
}

void TUdbTable::CheckActive(TUdbCaller Caller) const {
  if (!Active()) RaiseUdbError(ueNotValidOnObject, "The dataset is not open: " + FTableName, Caller);
}

void TUdbTable::CheckBrowse(TUdbCaller Caller) {
  CheckActive(Caller);
  // Moving away from a changed record saves it. If Post fails, its exception stops the move and
  // the edit stays open for correction or Cancel.
  if (FState == dsEdit || FState == dsInsert) Post();
}

void TUdbTable::CheckEditing() const {
  if (FState != dsEdit && FState != dsInsert) throw ETwkException(kNotEditing);
}

void TUdbTable::CheckWritable(TUdbCaller Caller) const {
  CheckActive(Caller);
  if (ReadOnly()) RaiseUdbError(ueWrongTableType, "The table is read-only: " + FTableName, Caller);
}

const TTableDef& TUdbTable::TableDef() const {
  if (!FDef) RaiseUdbError(ueNotValidOnObject, "The dataset is not open: " + FTableName);
  return *FDef;
}

// ---------------------------------------------------------------------------------------------
// Locks

void TUdbTable::LockTable(bool Write, bool WithHeader) {
  // Locks nest: the depth is counted and just the outermost call reads the header. The order is
  // fixed as table lock first, then database header lock. Memory tables and databases without a
  // disk take no locks but still count and resync.
  TTableHeader* Header = FDef->Header();
  const uint32_t TableId = static_cast<uint32_t>(FDef->TableID);
  const bool UseLocks = FDataBase->HasDisk() && !FDef->Memory;
  if (FLockDepth > 0) {
    // A write inside a scope that began as a read raises the locks in place. A nested read inside
    // a write needs nothing but the count.
    if (Write && !FLockWrite) {
      if (UseLocks && !FDataBase->Disk().TableLockMgr().WriteLock(TableId))
        RaiseUdbError(ueLockTimeout, "A write lock could not be obtained on the table");
      if (FKeptRead) {
        // A change needs the header lock; nothing of the table changed since the kept read began.
        FKeptRead = false;
        FDataBase->Disk().EndKeptRead();
        // A kept read holds no header lock. Unless the header is locked already, for instance by a
        // transaction, this table takes it now and must note that, so that UnlockTable gives it
        // back.
        if (!FDataBase->Disk().HeaderLocked()) FHeaderLockTaken = true;
      }
      if (FHeaderLockTaken) FDataBase->Disk().LockHeaderForWrite();
      FLockWrite = true;
      FUpgraded = true;
    }
    // Counted after the upgrade succeeded. If a lock could not be had, the depth still matches the
    // scopes that really exist.
    ++FLockDepth;
    return;
  }
  if (UseLocks) {
    TDiskMgr& Disk = FDataBase->Disk();
    TLockMgrInterface& Locks = Disk.TableLockMgr();
    // The table lock must be held before the header is read, in TryKeptRead or Resync, or another
    // writer could change the table between the check and the reading.
    if (!(Write ? Locks.WriteLock(TableId) : Locks.ReadLock(TableId)))
      RaiseUdbError(ueLockTimeout, Write ? "A write lock could not be obtained on the table"
                                         : "A read lock could not be obtained on the table");
    // A read that finds the table as it last saw it checks its addresses against the map pages
    // it kept (TDiskMgr::BeginKeptRead) and needs no header lock.
    if (!Write && !Disk.HeaderLocked() && TryKeptRead()) {
      // TryKeptRead has already compared the header and loaded the chain heads, so this path
      // returns without Resync.
      FLockDepth = 1;
      FLockWrite = false;
      FUpgraded = false;
      return;
    }
    // Otherwise the database header lock is held for the whole operation, so that the checks of
    // every block address inside it need not lock and read the global header again. A change
    // takes the write lock at once: upgrading a read lock could meet another connection doing
    // the same.
    if (WithHeader && !Disk.HeaderLocked()) {
      try {
        if (Write)
          Disk.LockHeaderForWrite();
        else
          Disk.LockHeaderForRead();
      } catch (...) {
        // The depth is still zero at this point, so no later UnlockTable would free the table
        // lock; it has to be given back here.
        Locks.Unlock(TableId);
        throw;
      }
      FHeaderLockTaken = true;
    }
  }
  FLockDepth = 1;
  FLockWrite = Write;
  FUpgraded = false;
  try {
    // Runs with the depth already at 1 and the locks held, so that the cached state is brought up
    // to date before the caller's work begins.
    Resync();
  } catch (...) {
    // The scope object will not exist after the exception, so the depth and both locks are undone
    // here.
    FLockDepth = 0;
    if (UseLocks) {
      if (FHeaderLockTaken) FDataBase->Disk().AbandonHeaderLock();
      FHeaderLockTaken = false;
      FDataBase->Disk().TableLockMgr().Unlock(TableId);
    }
    throw;
  }
  (void)Header;
}

bool TUdbTable::TryKeptRead() {
  TDiskMgr& Disk = FDataBase->Disk();
  // A writer that died half-way through writing this table's pages had written its header first
  // (udbChange.h): the counter check below sends the read to the header lock, which rolls back.
  if (!FSeenValid || !Disk.KeptStateValid() || FSeenGeneration != Disk.RollbackGeneration()) return false;
  TTableHeader* Header = FDef->Header();
  try {
    Header->ReadHeader();
  } catch (...) {
    // LockTable calls this with the table lock held and outside any handler of its own, so a
    // failed header read must free the lock here.
    FDataBase->Disk().TableLockMgr().Unlock(static_cast<uint32_t>(FDef->TableID));
    throw;
  }
  // Another connection has written to the table since it was last seen. False sends LockTable on
  // to the header lock and a full Resync.
  if (Header->WriteCounter() != FSeenWriteCounter) return false;
  FRecords->LoadChainHeads(*Header);
  Disk.BeginKeptRead();
  FKeptRead = true;
  return true;
}

void TUdbTable::Resync() {
  TTableHeader* Header = FDef->Header();
  Header->ReadHeader();
  const uint32_t Counter = Header->WriteCounter();
  const uint64_t Generation = FDataBase->HasDisk() ? FDataBase->Disk().RollbackGeneration() : 0;
  // With the last seen counter at 7 and the header now at 9, other writers were at work: index
  // roots are loaded again, the cursor no longer counts as standing on the current record and the
  // filter list must be rebuilt. With equal counters and generations all three stay valid.
  if (!FSeenValid || Counter != FSeenWriteCounter || Generation != FSeenGeneration) {
    FIndexes->ReloadRoots();
    FCursorSynced = false;
    if (FFilter) FFilter->Invalidate();
  }
  // Loaded on every resync, even when the counter did not move.
  FRecords->LoadChainHeads(*Header);
  FSeenWriteCounter = Counter;
  FSeenGeneration = Generation;
  FSeenValid = true;
}

void TUdbTable::StoreHeader() {
  TTableHeader* Header = FDef->Header();
  // Roots and chain heads are copied into the header before the dirty test, so that a change in
  // them is part of what gets written.
  FIndexes->StoreRoots();
  FRecords->StoreChainHeads(*Header);
  if (Header->Dirty()) Header->WriteHeader();
  // Remembers the counter after this table's own write. Otherwise the next Resync would take that
  // write for another connection's and throw away valid caches.
  FSeenWriteCounter = Header->WriteCounter();
}

void TUdbTable::UnlockTable() {
  // An unlock without a lock is ignored, which keeps the depth from going negative.
  if (FLockDepth <= 0) return;
  // Inner scopes just count down. Pages and header are written once, when the outermost scope
  // ends.
  if (--FLockDepth > 0) return;
  const uint32_t TableId = static_cast<uint32_t>(FDef->TableID);
  const bool UseLocks = FDataBase->HasDisk() && !FDef->Memory;
  std::exception_ptr Failure;
  if (FLockWrite) {
    try {
      // The table's pages go out before the header that tells other connections about them.
      if (UseLocks) FDataBase->Disk().WriteChangedPages();
      StoreHeader();
      if (UseLocks) FDataBase->Disk().EndOfOperation();
    } catch (...) {
      // Kept and thrown at the end, so that a failed write still releases the locks below.
      Failure = std::current_exception();
    }
  }
  if (FKeptRead) {
    FKeptRead = false;
    FDataBase->Disk().EndKeptRead();
  }
  if (UseLocks) {
    TDiskMgr& Disk = FDataBase->Disk();
    bool TableUnlocked = false;
    if (FHeaderLockTaken) {
      // Cleared before the calls that may throw, so the next operation does not believe it still
      // holds the header lock.
      FHeaderLockTaken = false;
      if (Failure) {
        // After a failed write the header lock is abandoned, not released in the ordinary way as
        // after a completed operation.
        Disk.AbandonHeaderLock();
      } else {
        try {
          Disk.UnlockHeaderAndTable(TableId);
          // The ordinary release gives up header and table together. The flag keeps the table from
          // being unlocked a second time below.
          TableUnlocked = true;
        } catch (...) {
          Failure = std::current_exception();
          Disk.AbandonHeaderLock();
        }
      }
    }
    // A transaction keeps every table it used locked until it ends. Holding a read lock longer
    // stops no one it would not stop anyway: another writer waits for the header lock the
    // transaction holds throughout, and readers share the lock.
    if (!TableUnlocked) {
      if (Disk.InTransaction())
        Disk.HoldTableForTransaction(TableId);
      else
        Disk.TableLockMgr().Unlock(TableId);
    }
  }
  // Reset before the exception is thrown on, so the next LockTable starts from a clean state even
  // after a failure.
  FLockWrite = false;
  FUpgraded = false;
  if (Failure) std::rethrow_exception(Failure);
}

void TUdbTable::ReleaseRecordLock() {
  if (FRecordLock == 0) return;
  const uint32_t Address = FRecordLock;
  // Cleared before the unlock, so that a failing unlock is not tried again by a later Cancel or
  // Close.
  FRecordLock = 0;
  if (FDataBase && FDataBase->HasDisk() && FDef && !FDef->Memory)
    FDataBase->Disk().RecordLockMgr().Unlock(Address);
}

// ---------------------------------------------------------------------------------------------
// Records and navigation

bool TUdbTable::ReadCurrent(uint32_t Address) {
  // Reads into a buffer of its own. If the block holds no live record, FRecord and FCurrentAddress
  // keep their old values and the caller decides what that means.
  std::vector<uint8_t> Buffer(FRecords->RecordSize());
  FRecords->ReadRecord(Address, Buffer.data(), true);
  if (!FRecords->IsLiveRecord(Buffer.data())) return false;
  FRecord = std::move(Buffer);
  FCurrentAddress = Address;
  // Notes the table state this copy belongs to. ReadBlob compares it with the current state to see
  // whether the copy's blob addresses may be out of date.
  FRecordWriteCounter = FSeenWriteCounter;
  FRecordGeneration = FSeenGeneration;
  return true;
}

void TUdbTable::ClearCurrent() {
  FRecord.clear();
  // Address 0 stands for "no current record" throughout; Edit, Post and Delete test for it.
  FCurrentAddress = 0;
  if (FRecords) FRecords->BlobMgr().MarkAllReread();
}

// Loads the record under the index cursor.
// Under the table's lock every index entry names a live record of the table; one that does not
// is damage, and a listing must not pass over it as if the row were not there.
void TUdbTable::RequireLive(uint32_t Address, const uint8_t* Record) {
  // A null Record means the caller has already found the block dead, so the error is raised
  // without another test.
  if (Record != nullptr && FRecords->IsLiveRecord(Record)) return;
  RaiseUdbError(ueDataCorruption, Format("%s: an index entry names the block at %u, which holds no record of the table",
                                         FTableName.c_str(), Address));
}

bool TUdbTable::LoadFromIndex() {
  TIndexItem& Index = FIndexes->CurrentIndex();
  // An invalid cursor means there is no entry to load, which callers treat as the end of the
  // index. A valid cursor on a dead record is an error instead.
  if (!Index.Tree().CursorValid()) return false;
  if (!ReadCurrent(Index.RecordAddress())) RequireLive(Index.RecordAddress(), nullptr);
  // Now the index cursor stands on the current record, so the next step can move it directly
  // without searching for the key.
  FCursorSynced = true;
  return true;
}

void TUdbTable::EnsureFilter() {
  if (!FFilter) return;
  if (!FFilter->Valid()) {
    // Building the list may walk or seek in the current index, so the cursor can no longer be
    // taken to stand on the current record.
    FFilter->Apply();
    FCursorSynced = false;
  }
}

bool TUdbTable::LoadFromFilter(size_t Position) {
  const std::vector<uint32_t>& A = FFilter->Addresses;
  if (Position >= A.size()) return false;
  if (!ReadCurrent(A[Position])) RequireLive(A[Position], nullptr);
  FFilterPos = Position;
  return true;
}

void TUdbTable::First() {
  // Runs before the read lock is taken, so a pending edit is posted in a write scope of its own
  // and not by upgrading this one.
  CheckBrowse();
  TLockScope Lock(*this, false);
  EnsureFilter();
  bool Found;
  if (FFilter)
    Found = LoadFromFilter(0);
  else
    Found = FIndexes->CurrentIndex().First() && LoadFromIndex();
  if (!Found) ClearCurrent();
  // The cursor is at the beginning either way. An empty table or filter result sets both flags, so
  // a loop that runs until the end does not start.
  FBof = true;
  FEof = !Found;
}

void TUdbTable::Last() {
  CheckBrowse();
  TLockScope Lock(*this, false);
  EnsureFilter();
  bool Found;
  if (FFilter)
    Found = !FFilter->Addresses.empty() && LoadFromFilter(FFilter->Addresses.size() - 1);
  else
    Found = FIndexes->CurrentIndex().Last() && LoadFromIndex();
  if (!Found) ClearCurrent();
  FEof = true;
  FBof = !Found;
}

// The position of the current record in the filter's list, found again after the list changed.
size_t TUdbTable::FilterPosition() {
  const std::vector<uint32_t>& A = FFilter->Addresses;
  // Usually the remembered position still holds the current address, and the search through the
  // list is saved.
  if (FFilterPos < A.size() && A[FFilterPos] == FCurrentAddress) return FFilterPos;
  const auto It = std::find(A.begin(), A.end(), FCurrentAddress);
  // The list's size stands for "not in the list any more". Step relies on that value being past
  // the last valid position.
  return It == A.end() ? A.size() : static_cast<size_t>(It - A.begin());
}

bool TUdbTable::StepIndex(bool Forward) {
  TIndexItem& Index = FIndexes->CurrentIndex();
  bool Ok;
  // The cursor can be moved directly only if nothing else used the index since the record was
  // loaded. CheckUniqueKeys and Locate, for instance, seek in the same trees and clear the flag
  // for that reason.
  if (FCursorSynced && Index.Tree().CursorValid() && Index.RecordAddress() == FCurrentAddress) {
    Ok = Forward ? Index.Next() : Index.Prior();
  } else {
    // Another operation moved the cursor: find the neighbour of the current record's key.
    const std::vector<uint8_t> Key = Index.KeyFromRecord(FRecord.data(), FCurrentAddress);
    // Searches strictly above or below the key, so the step works from the record's own copy,
    // wherever the cursor was left.
    Ok = Index.Seek(Key, Forward ? stAbove : stBelow, kAllKeyFields) == 0;
  }
  return Ok && LoadFromIndex();
}

void TUdbTable::Next() { Step(true); }

void TUdbTable::Prior() { Step(false); }

void TUdbTable::Step(bool Forward, TUdbCaller Caller) {
  CheckBrowse(Caller);
  // References let one body serve both directions: forward the end flag is FEof, backward it is
  // FBof.
  bool& AtEnd = Forward ? FEof : FBof;
  bool& AtOtherEnd = Forward ? FBof : FEof;
  if (AtEnd) return;
  TLockScope Lock(*this, false);
  bool Found = false;
  // Without a current record there is no place to step from, so the step just reports the end.
  if (FCurrentAddress != 0) {
    if (FFilter) {
      EnsureFilter();
      const size_t P = FilterPosition();
      if (Forward)
        Found = P + 1 < FFilter->Addresses.size() && LoadFromFilter(P + 1);
      else
        Found = P > 0 && P <= FFilter->Addresses.size() && LoadFromFilter(P - 1);
    } else {
      Found = StepIndex(Forward);
    }
  }
  // A failed step sets the end flag but leaves the current record loaded, so the last row is still
  // readable at the end.
  AtEnd = !Found;
  if (Found) AtOtherEnd = false;
}

uint32_t TUdbTable::RecordCount() {
  CheckActive();
  TLockScope Lock(*this, false);
  // With a filter the count needs the whole list, so it may have to be built here. Without one the
  // index supplies its own count.
  if (FFilter) {
    EnsureFilter();
    return static_cast<uint32_t>(FFilter->Addresses.size());
  }
  return FIndexes->CurrentIndex().RecordCount();
}

void TUdbTable::SetIndexName(const std::string& Value) {
  if (!Active()) {
    // While closed the name is just remembered; DoOpen checks that the index exists and selects
    // it.
    FIndexNameSet = Value;
    return;
  }
  CheckBrowse();
  // An empty name means the default order, the first index, which may be a hidden one. IndexName
  // then reports it as empty again.
  const std::string Name = Value.empty() ? FIndexes->Item(0).IndexName : Value;
  TIndexItem* Item = FIndexes->Find(Name);
  // Raised before any member changes, so an unknown name leaves the current order in use.
  if (Item == nullptr) RaiseUdbError(ueIndexDoesNotExist, Format(UdbText::IndexFmt, Value.c_str()));
  FIndexNameSet = Value;
  FIndexes->SetCurrentIndex(Item->IndexName);
  FCursorSynced = false;
  // The same records match, but their list is in the old index's order and has to be arranged
  // again.
  if (FFilter) FFilter->Invalidate();
  First();
}

std::string TUdbTable::IndexName() const {
  if (!Active()) return FIndexNameSet;
  TIndexItem& Current = FIndexes->CurrentIndex();
  return Current.Hidden ? std::string() : Current.IndexName;
}

// ---------------------------------------------------------------------------------------------
// Editing

void TUdbTable::Append() {
  CheckWritable();
  // A record still being edited is posted before its buffer is taken over. The current record is
  // left as it is, so a Cancel of the append returns to it.
  if (FState == dsEdit || FState == dsInsert) Post();
  // A zeroed buffer is the starting record; no space in the table is taken until PostInsert.
  FEditRecord.assign(FRecords->RecordSize(), 0);
  FAutoIncDrawn = false;
  FRecords->BlobMgr().MarkAllReread();
  FState = dsInsert;
}

// Gives the caller the new record's number before it is posted. The value is drawn once per
// append: with 41 as the last one it returns 42, and a second call returns the same 42 from the
// edit buffer. Cancel does not hand the number back, so it can leave a gap.
int32_t TUdbTable::DrawAutoInc() {
  const int32_t Field = FDef ? FDef->InternalFields.AutoIncField() : -1;
  if (FState != dsInsert || Field < 0)
    RaiseUdbError(ueNotValidOnObject, "An auto-increment value is drawn only while appending to a table that has one");
  TLockScope Lock(*this, true);
  TTableHeader& Header = *FDef->Header();
  if (!FAutoIncDrawn) {
    const uint32_t Next = Header.LastAutoInc() + 1;
    const int32_t Value = static_cast<int32_t>(Next);
    FDef->InternalFields.SetFieldData(FEditRecord.data(), Field, &Value, -1);
    Header.SetLastAutoInc(Next);
    // The advanced counter lives in the table header, which StoreHeader writes only when it is
    // dirty. Unmarked, another connection could draw the same number.
    Header.SetDirty(true);
    FAutoIncDrawn = true;
  }
  // Released explicitly, so that a failure to store the counter reaches the caller before the
  // number is returned.
  Lock.Release();
  int32_t Value = 0;
  FDef->InternalFields.GetFieldData(FEditRecord.data(), Field, &Value);
  return Value;
}

void TUdbTable::Edit() {
  CheckWritable();
  if (FState == dsEdit || FState == dsInsert) return;
  if (FCurrentAddress == 0) RaiseUdbError(ueRecordNotFound, FTableName);
  if (FDataBase->HasDisk() && !FDef->Memory) {
    // The record lock is taken before the record is read again below. The other way round, another
    // connection could change the record between the reading and the lock.
    if (!FDataBase->Disk().RecordLockMgr().WriteLock(FCurrentAddress))
      RaiseUdbError(ueLockTimeout, "A lock could not be obtained on the record");
    FRecordLock = FCurrentAddress;
  }
  try {
    // The table is locked just for this reading. During the edit itself only the record lock is
    // held, so others can go on using the table.
    TLockScope Lock(*this, false);
    if (!ReadCurrent(FCurrentAddress)) RaiseUdbError(ueRecordDeletedKeyModified, FTableName);
  } catch (...) {
    ReleaseRecordLock();
    throw;
  }
  FEditRecord = FRecord;
  // Identify the version being edited. PostEdit compares both with the stored record to notice a
  // replacement or a change.
  FEditSequence = RecordSequenceNo(FRecord.data());
  FEditUpdateCount = RecordUpdateCount(FRecord.data());
  FState = dsEdit;
}

void TUdbTable::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  // Does nothing for an append, which holds no record lock. FRecord was not touched by the edit,
  // so the old values show again at once.
  ReleaseRecordLock();
  FEditRecord.clear();
  FRecords->BlobMgr().MarkAllReread();
  FState = dsBrowse;
}

// A unique index that already holds the key of RecBuf for another record: error 9729.
void TUdbTable::CheckUniqueKeys(const uint8_t* RecBuf, uint32_t OwnAddress, TUdbCaller Caller) {
  const int32_t AutoInc = FDef->InternalFields.AutoIncField();
  for (size_t I = 0; I < FIndexes->Count(); ++I) {
    TIndexItem& Item = FIndexes->Item(I);
    if (!Item.Tree().Unique()) continue;
    // A new record's auto-increment value drawn when it is written is always new. One drawn
    // before (DrawAutoInc) is checked: a rollback since may have handed it out again.
    const bool UsesAutoInc = std::any_of(Item.KeyFields.Items.begin(), Item.KeyFields.Items.end(),
                                         [&](const TKeyFieldItem& K) { return K.PhysicalFieldNo == AutoInc + 1; });
    if (OwnAddress == 0 && UsesAutoInc && !FAutoIncDrawn) continue;
    const std::vector<uint8_t> Key = Item.KeyFromRecord(RecBuf, OwnAddress);
    // An entry with the same key is a violation only if it belongs to another record. An edit that
    // leaves the key alone finds itself and passes. New records come with address 0.
    if (Item.Seek(Key, stEqual, kAllKeyFields) == 0 && Item.RecordAddress() != OwnAddress)
      RaiseUdbError(ueKeyViolation, Format(UdbText::IndexFmt, Item.IndexName.c_str()), Caller);
  }
}

void TUdbTable::Post() {
  // The state picks the way to write, and just the two editing states have one.
  if (FState == dsInsert)
    PostInsert();
  else if (FState == dsEdit)
    PostEdit();
  else
    throw ETwkException(kNotEditing);
}

void TUdbTable::PostInsert() {
  {
    TLockScope Lock(*this, true);
    // Cleared before the unique check and the key insertion, both of which move index cursors.
    FCursorSynced = false;
    // Done before anything is written, so an ordinary key violation needs no undoing.
    CheckUniqueKeys(FEditRecord.data(), 0);
    TTableHeader& Header = *FDef->Header();
    // FAutoIncDrawn tells the insertion whether the buffer already carries a number from
    // DrawAutoInc.
    const uint32_t Address = FRecords->InsertRecord(FEditRecord.data(), Header, FAutoIncDrawn);
    if (Address == 0) RaiseUdbError(ueInternal, "Add record. RecAddr = 0");
    try {
      // The record is written first because its address is part of what the index entries store.
      FIndexes->InsertKeys(FEditRecord.data(), Address);
    } catch (...) {
      // The keys already added were taken out again; the record and its chains go too.
      try {
        FRecords->FreeBlobs(FEditRecord.data());
        FRecords->DeleteRecord(Address);
      } catch (...) {
      }
      // The blobs just freed must not stay referenced from the edit buffer, which remains open for
      // another Post.
      for (const TBlob& B : FRecords->BlobMgr().Blobs()) FDef->InternalFields.SetBlobRef(FEditRecord.data(), B.FieldIndex, 0, 0);
      for (TBlob& B : FRecords->BlobMgr().Blobs())
        if (!B.Value.empty()) B.State = bsChanged;
      // Marked on the failure path too, so the header is written when the lock scope ends although
      // the insert was taken back.
      Header.SetDirty(true);
      throw;
    }
    Header.SetDirty(true);
    if (FFilter) FFilter->Invalidate();
    FRecord = FEditRecord;
    FCurrentAddress = Address;
    // Ends the change while failure can still be reported. Just after it succeeds do the lines
    // below leave insert mode, so a failed write does not look like a finished post.
    Lock.Release();
  }
  FEditRecord.clear();
  // Taken after the release, because StoreHeader has updated the seen counter by then. Taken
  // earlier, the record would look outdated to ReadBlob at once.
  FRecordWriteCounter = FSeenWriteCounter;
  FRecordGeneration = FSeenGeneration;
  FRecords->BlobMgr().MarkAllReread();
  FState = dsBrowse;
  FEof = FBof = false;
}

void TUdbTable::PostEdit() {
  {
    TLockScope Lock(*this, true);
    FCursorSynced = false;
    if (FCurrentAddress == 0) RaiseUdbError(ueRecordNotFound, FTableName);
    std::vector<uint8_t> Stored(FRecords->RecordSize());
    // The stored version is read again under the write lock, both to check it against the edit and
    // to supply the old keys below.
    FRecords->ReadRecord(FCurrentAddress, Stored.data(), false);
    // An edit begun at update count 3 goes through only if the stored record still has count 3 and
    // the same sequence number; it is then stored with count 4. A dead record or any other number
    // means someone else got there first.
    if (!FRecords->IsLiveRecord(Stored.data()) || RecordSequenceNo(Stored.data()) != FEditSequence ||
        RecordUpdateCount(Stored.data()) != FEditUpdateCount)
      RaiseUdbError(ueRecordDeletedKeyModified, FTableName);
    CheckUniqueKeys(FEditRecord.data(), FCurrentAddress);
    SetRecordUpdateCount(FEditRecord.data(), FEditUpdateCount + 1);
    FRecords->UpdateRecord(FCurrentAddress, FEditRecord.data());
    // Needs both versions: the stored one gives the keys now in the indexes, the edited one those
    // that replace them.
    FIndexes->UpdateKeys(Stored.data(), FEditRecord.data(), FCurrentAddress);
    FDef->Header()->SetDirty(true);
    if (FFilter) FFilter->Invalidate();
    FRecord = FEditRecord;
    Lock.Release();
  }
  // Released after the table lock scope ended, so the record stays protected until its new content
  // is stored.
  ReleaseRecordLock();
  FEditRecord.clear();
  FRecordWriteCounter = FSeenWriteCounter;
  FRecordGeneration = FSeenGeneration;
  FRecords->BlobMgr().MarkAllReread();
  FState = dsBrowse;
}

void TUdbTable::Delete() {
  CheckWritable();
  // A record being appended is not in the table yet, so deleting it is the same as cancelling.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (FCurrentAddress == 0) RaiseUdbError(ueRecordNotFound, FTableName);
  // A copy, because ClearCurrent empties FRecord below while the key of the deleted record is
  // still needed to find its neighbour.
  const std::vector<uint8_t> Deleted = FRecord;
  const uint32_t DeletedAddress = FCurrentAddress;
  {
    TLockScope Lock(*this, true);
    FCursorSynced = false;
    std::vector<uint8_t> Stored(FRecords->RecordSize());
    FRecords->ReadRecord(DeletedAddress, Stored.data(), false);
    // The sequence number shows whether the block still holds the same record and not a later one
    // that reused the address. During an edit the number noted by Edit counts.
    const uint32_t Expected = FState == dsEdit ? FEditSequence : RecordSequenceNo(Deleted.data());
    if (!FRecords->IsLiveRecord(Stored.data()) || RecordSequenceNo(Stored.data()) != Expected)
      RaiseUdbError(ueRecordDeletedKeyModified, FTableName);
    // Keys and blobs are taken from the stored version, since the copy in memory may be older. The
    // keys are removed while the record they came from still exists.
    FIndexes->DeleteKeys(Stored.data(), DeletedAddress);
    FRecords->FreeBlobs(Stored.data());
    FRecords->DeleteRecord(DeletedAddress);
    FDef->Header()->SetDirty(true);

    // Move to the record that followed the deleted one, else to the one before it.
    size_t FilterPos = 0;
    if (FFilter) {
      // Asked before the filter is applied again, while the deleted record still has a place in
      // the list.
      FilterPos = FilterPosition();
      FFilter->Apply();
    }
    ClearCurrent();
    bool Found;
    if (FFilter) {
      // The place now belongs to the follower: from 10, 20, 30 with 20 deleted at position 1, the
      // new list is 10, 30 and position 1 gives 30. If the last one was deleted the position is
      // past the end, so the new last record is loaded and the end reported.
      Found = FilterPos < FFilter->Addresses.size() && LoadFromFilter(FilterPos);
      if (!Found && !FFilter->Addresses.empty()) {
        LoadFromFilter(FFilter->Addresses.size() - 1);
        FEof = true;
      } else {
        FEof = !Found;
      }
    } else {
      TIndexItem& Index = FIndexes->CurrentIndex();
      const std::vector<uint8_t> Key = Index.KeyFromRecord(Deleted.data(), DeletedAddress);
      // The key is gone from the index, but a search strictly above it still finds the entry that
      // followed it.
      Found = Index.Seek(Key, stAbove, kAllKeyFields) == 0 && LoadFromIndex();
      if (!Found) {
        if (Index.Seek(Key, stBelow, kAllKeyFields) == 0) LoadFromIndex();
        FEof = true;
      } else {
        FEof = false;
      }
    }
    // Reports the beginning only when no record is left to stand on.
    FBof = FCurrentAddress == 0;
    Lock.Release();
  }
  ReleaseRecordLock();
  FEditRecord.clear();
  FState = dsBrowse;
}

// ---------------------------------------------------------------------------------------------
// Fields

const TInternalFieldItem& TUdbTable::FieldByName(const std::string& Field) const {
  if (!FDef) RaiseUdbError(ueNotValidOnObject, "The dataset is not open: " + FTableName);
  const TInternalFieldItem* F = FDef->InternalFields.FindField(Field);
  // A hidden field is treated like one that does not exist, so callers cannot read or set it by
  // name.
  if (F == nullptr || F->Hidden) RaiseUdbError(ueNoSuchField, Field);
  return *F;
}

// Reads see the edit buffer while editing and the stored copy otherwise. Null means there is no
// current record, which the getters turn into a null or empty value.
const uint8_t* TUdbTable::ActiveBuffer() const {
  if (FState == dsEdit || FState == dsInsert) return FEditRecord.data();
  return FRecord.empty() ? nullptr : FRecord.data();
}

// The way to the buffer for writing. It throws outside edit and insert mode, which is what keeps
// the setters from changing a record that is just being viewed.
uint8_t* TUdbTable::EditBuffer() {
  CheckEditing();
  return FEditRecord.data();
}

TExprValue TUdbTable::ValueFromBuffer(const uint8_t* RecBuf, const TInternalFieldItem& F) const {
  const TInternalFields& Fields = FDef->InternalFields;
  if (RecBuf == nullptr || Fields.IsFieldNull(RecBuf, F.FieldIndex)) return TExprValue::Null();
  // The extra 8 bytes guarantee that the copies below, the longest of 8 bytes, stay inside the
  // buffer for a field of any size. memcpy is used because the bytes need not be aligned.
  std::vector<uint8_t> Data(F.FieldSize + 8, 0);
  uint32_t Length = 0;
  Fields.GetFieldData(RecBuf, F.FieldIndex, Data.data(), &Length);
  switch (F.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return TExprValue::String(std::string(reinterpret_cast<const char*>(Data.data()), Length));
    case ftSmallint: {
      int16_t V;
      std::memcpy(&V, Data.data(), 2);
      return TExprValue::Integer(V);
    }
    case ftWord: {
      uint16_t V;
      std::memcpy(&V, Data.data(), 2);
      return TExprValue::Integer(V);
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t V;
      std::memcpy(&V, Data.data(), 4);
      return TExprValue::Integer(V);
    }
    case ftBoolean: return TExprValue::Boolean(Data[0] != 0);
    case ftDate:
    case ftTime:
    case ftDateTime: {
      double V;
      std::memcpy(&V, Data.data(), 8);
      return TExprValue::DateTime(V);
    }
    case ftFloat:
    case ftCurrency: {
      double V;
      std::memcpy(&V, Data.data(), 8);
      return TExprValue::Real(V);
    }
    // Types without a case above, such as blobs, come back as null here; blob content goes through
    // ReadBlob.
    default: return TExprValue::Null();
  }
}

bool TUdbTable::IsNull(const std::string& Field) const {
  const TInternalFieldItem& F = FieldByName(Field);
  const uint8_t* Buf = ActiveBuffer();
  return Buf == nullptr || FDef->InternalFields.IsFieldNull(Buf, F.FieldIndex);
}

void TUdbTable::SetNull(const std::string& Field) {
  const TInternalFieldItem& F = FieldByName(Field);
  if (F.IsBlob()) {
    // A blob is cleared by writing empty content, so that the change passes through the blob
    // handling and not just the null flag.
    WriteBlob(Field, std::string());
    return;
  }
  FDef->InternalFields.SetFieldNull(EditBuffer(), F.FieldIndex);
}

std::string TUdbTable::GetString(const std::string& Field) const {
  const TInternalFieldItem& F = FieldByName(Field);
  // ReadBlob takes a lock and may reload the current record, so it is not const; the cast allows
  // it behind a reading interface.
  if (F.IsBlob()) return const_cast<TUdbTable*>(this)->ReadBlob(Field);
  const TExprValue V = ValueFromBuffer(ActiveBuffer(), F);
  if (V.IsNull()) return std::string();
  if (V.Kind == evString) return V.Str;
  if (V.Kind == evBoolean) return V.Bool ? "True" : "False";
  if (V.Kind == evInteger) return std::to_string(V.Int);
  return FloatText(V.Float);
}

int32_t TUdbTable::GetInteger(const std::string& Field) const {
  const TInternalFieldItem& F = FieldByName(Field);
  const TExprValue V = ValueFromBuffer(ActiveBuffer(), F);
  switch (V.Kind) {
    case evInteger: return static_cast<int32_t>(V.Int);
    case evBoolean: return V.Bool ? 1 : 0;
    case evFloat:
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    case evDateTime: return static_cast<int32_t>(V.Float);
    // Reads the number at the start of the text; a text without one gives 0, the same as a null
    // field.
    case evString: return static_cast<int32_t>(std::strtol(V.Str.c_str(), nullptr, 10));
    default: return 0;
  }
}

double TUdbTable::GetFloat(const std::string& Field) const {
  const TInternalFieldItem& F = FieldByName(Field);
  const TExprValue V = ValueFromBuffer(ActiveBuffer(), F);
  switch (V.Kind) {
    case evInteger: return static_cast<double>(V.Int);
    case evBoolean: return V.Bool ? 1 : 0;
    case evFloat:
    case evDateTime: return V.Float;
    case evString: return std::strtod(V.Str.c_str(), nullptr);
    default: return 0;
  }
}

TDateTime TUdbTable::GetDateTime(const std::string& Field) const { return GetFloat(Field); }

bool TUdbTable::GetBoolean(const std::string& Field) const {
  const TInternalFieldItem& F = FieldByName(Field);
  const TExprValue V = ValueFromBuffer(ActiveBuffer(), F);
  switch (V.Kind) {
    case evBoolean: return V.Bool;
    case evInteger: return V.Int != 0;
    case evFloat:
    case evDateTime: return V.Float != 0;
    // Of the texts just "True", in any case, counts as true; "1" or "yes" give false.
    case evString: return SameText(V.Str, "True");
    default: return false;
  }
}

TUdbValue TUdbTable::GetValue(const std::string& Field) const {
  const TInternalFieldItem& F = FieldByName(Field);
  const TExprValue V = ValueFromBuffer(ActiveBuffer(), F);
  switch (V.Kind) {
    case evString: return V.Str;
    case evInteger: return static_cast<int32_t>(V.Int);
    case evBoolean: return V.Bool;
    case evFloat:
    case evDateTime: return V.Float;
    // Null is returned as the empty alternative, so here, unlike in the typed getters, it can be
    // told apart from 0 or an empty text.
    default: return std::monostate{};
  }
}

// Converts a value of any accepted type to the field's own type and writes it to the edit buffer.
// Text is passed with its length in bytes; fixed-size values are passed with -1 instead.
void TUdbTable::StoreValue(const TInternalFieldItem& F, const TUdbValue& Value) {
  uint8_t* Buf = EditBuffer();
  const TInternalFields& Fields = FDef->InternalFields;
  const int32_t Type = F.DataType();
  if (std::holds_alternative<std::monostate>(Value)) {
    Fields.SetFieldNull(Buf, F.FieldIndex);
    return;
  }
  auto AsDouble = [&]() -> double {
    if (auto* I = std::get_if<int32_t>(&Value)) return *I;
    if (auto* D = std::get_if<double>(&Value)) return *D;
    if (auto* B = std::get_if<bool>(&Value)) return *B ? 1 : 0;
    // Reached when the value is neither a number nor a flag. The null case returned above, so a
    // string is all that is left for std::get.
    return std::strtod(std::get<std::string>(Value).c_str(), nullptr);
  };
  if (IsStringType(Type)) {
    std::string Text;
    if (auto* S = std::get_if<std::string>(&Value))
      Text = *S;
    else if (auto* B = std::get_if<bool>(&Value))
      Text = *B ? "True" : "False";
    else if (auto* I = std::get_if<int32_t>(&Value))
      Text = std::to_string(*I);
    else
      Text = FloatText(AsDouble());
    // One byte of the field is not available for text, so a field size of 21 takes 20 bytes.
    // Longer text is shortened without an error, at a character boundary.
    Text = CutUtf8(Text, F.FieldSize > 0 ? F.FieldSize - 1 : 0);
    Fields.SetFieldData(Buf, F.FieldIndex, Text.data(), static_cast<int32_t>(Text.size()));
  } else if (Type == ftBoolean) {
    bool V;
    if (auto* S = std::get_if<std::string>(&Value))
      V = SameText(*S, "True");
    else
      V = AsDouble() != 0;
    const uint8_t Byte = V ? 1 : 0;
    Fields.SetFieldData(Buf, F.FieldIndex, &Byte, -1);
  } else if (Type == ftSmallint) {
    const int16_t V = static_cast<int16_t>(AsDouble());
    Fields.SetFieldData(Buf, F.FieldIndex, &V, -1);
  } else if (Type == ftWord) {
    const uint16_t V = static_cast<uint16_t>(AsDouble());
    Fields.SetFieldData(Buf, F.FieldIndex, &V, -1);
  } else if (Type == ftInteger || Type == ftAutoInc) {
    // A 32-bit integer is stored directly; other types are converted through double.
    const int32_t V = std::holds_alternative<int32_t>(Value) ? std::get<int32_t>(Value) : static_cast<int32_t>(AsDouble());
    Fields.SetFieldData(Buf, F.FieldIndex, &V, -1);
  } else if (IsFloatType(Type)) {
    const double V = AsDouble();
    Fields.SetFieldData(Buf, F.FieldIndex, &V, -1);
  } else if (F.IsBlob()) {
    WriteBlob(F.FieldName, std::get_if<std::string>(&Value) ? std::get<std::string>(Value) : std::string());
  } else {
    RaiseUdbError(ueInvalidFieldType, F.FieldName);
  }
}

void TUdbTable::SetString(const std::string& Field, const std::string& Value) {
  const TInternalFieldItem& F = FieldByName(Field);
  if (F.IsBlob()) {
    WriteBlob(Field, Value);
    return;
  }
  StoreValue(F, Value);
}

void TUdbTable::SetInteger(const std::string& Field, int32_t Value) { StoreValue(FieldByName(Field), Value); }
void TUdbTable::SetFloat(const std::string& Field, double Value) { StoreValue(FieldByName(Field), Value); }
void TUdbTable::SetDateTime(const std::string& Field, TDateTime Value) { StoreValue(FieldByName(Field), Value); }
void TUdbTable::SetBoolean(const std::string& Field, bool Value) { StoreValue(FieldByName(Field), Value); }

std::string TUdbTable::ReadBlob(const std::string& Field) {
  const TInternalFieldItem& F = FieldByName(Field);
  if (!F.IsBlob()) RaiseUdbError(ueInternal, "Blob field can not be found " + Field);
  if (ActiveBuffer() == nullptr) return std::string();
  // The lock comes before the comparison below, because taking it is what updates the seen counter
  // and generation.
  TLockScope Lock(*this, false);
  // The record was read before another connection changed the table: its blob may have moved.
  if (FState == dsBrowse && FCurrentAddress != 0 &&
      (FRecordWriteCounter != FSeenWriteCounter || FRecordGeneration != FSeenGeneration) &&
      !ReadCurrent(FCurrentAddress))
    RaiseUdbError(ueRecordDeletedKeyModified, FTableName);
  // ActiveBuffer is asked again here, since the reload above may have replaced the record and its
  // blob address.
  return FRecords->GetBlob(ActiveBuffer(), F.FieldIndex);
}

void TUdbTable::WriteBlob(const std::string& Field, const std::string& Bytes) {
  const TInternalFieldItem& F = FieldByName(Field);
  if (!F.IsBlob()) RaiseUdbError(ueInternal, "Blob field can not be found " + Field);
  uint8_t* Buf = EditBuffer();
  FRecords->SetBlob(Buf, F.FieldIndex, Bytes);
}

// ---------------------------------------------------------------------------------------------
// Locate

bool TUdbTable::ValueMatches(const uint8_t* RecBuf, const TInternalFieldItem& F, const TUdbValue& Value,
                             int Options) const {
  const TExprValue Have = ValueFromBuffer(RecBuf, F);
  // An empty search value looks for null fields. The next line makes the rule complete: a null
  // field matches nothing else.
  if (std::holds_alternative<std::monostate>(Value)) return Have.IsNull();
  if (Have.IsNull()) return false;
  if (Have.Kind == evString) {
    std::string Want;
    if (auto* S = std::get_if<std::string>(&Value))
      Want = *S;
    else if (auto* I = std::get_if<int32_t>(&Value))
      Want = std::to_string(*I);
    else
      return false;
    std::string Got = Have.Str;
    // For a partial search the field is cut to the length of the wanted text: "Smithson" against
    // "Smith" becomes "Smith" and matches. An empty text therefore matches any field that is not
    // null.
    if (Options & loPartialKey) Got = Got.substr(0, Want.size());
    return (Options & loCaseInsensitive) ? SameText(Got, Want) : Got == Want;
  }
  double Want;
  if (auto* I = std::get_if<int32_t>(&Value))
    Want = *I;
  else if (auto* D = std::get_if<double>(&Value))
    Want = *D;
  else if (auto* B = std::get_if<bool>(&Value))
    Want = *B ? 1 : 0;
  else {
    char* End = nullptr;
    const std::string& S = std::get<std::string>(Value);
    if (Have.Kind == evBoolean) return SameText(S, Have.Bool ? "True" : "False");
    Want = std::strtod(S.c_str(), &End);
    // strtod did not move, so the text holds no number and cannot equal a numeric field. Without
    // this test it would count as 0.
    if (End == S.c_str()) return false;
  }
  // Numbers, flags and dates are compared as doubles, so an integer field holding 2 matches a
  // wanted 2.0.
  const double Got = Have.Kind == evBoolean ? (Have.Bool ? 1 : 0) : Have.Kind == evInteger ? double(Have.Int) : Have.Float;
  return Got == Want;
}

namespace {

// The key value an index field is searched with for a located value. False when no record can
// match (a fraction against an integer key, a flag against a key that is not one); Scan true when
// the key cannot be built and the records must be tested one by one (a text against a number).
bool KeySearchValueFor(const TKeyFieldItem& KF, const TUdbValue& V, TKeySearchValue& Out, bool& Scan) {
  Scan = false;
  if (auto* I = std::get_if<int32_t>(&V)) {
    if (IsFloatType(KF.DataType))
      Out = double(*I);
    else if (KF.DataType == ftBoolean)
      Out = *I != 0;
    else if (IsStringType(KF.DataType))
      Out = std::to_string(*I);
    else
      Out = int64_t{*I};
  } else if (auto* D = std::get_if<double>(&V)) {
    if (IsIntegerType(KF.DataType)) {
      // 2.5 cannot occur in an integer key, so the search ends with no match, while 2.0 is
      // searched as 2.
      if (*D != std::floor(*D)) return false;
      Out = static_cast<int64_t>(*D);
    } else {
      Out = *D;
    }
  } else if (auto* B = std::get_if<bool>(&V)) {
    if (KF.DataType != ftBoolean) return false;
    Out = *B;
  } else if (auto* Str = std::get_if<std::string>(&V)) {
    if (!IsStringType(KF.DataType)) {
      // The record test reads a number out of the text, which a single key cannot express in the
      // same way, so the caller is told to compare records.
      Scan = true;
      return true;
    }
    Out = *Str;
  } else {
    Out = std::monostate{};
  }
  return true;
}

}  // namespace

std::vector<const TInternalFieldItem*> TUdbTable::LocateFields(const std::string& FieldList, size_t ValueCount) const {
  const std::vector<std::string> Names = SplitFields(FieldList);
  // Values belong to names by position, so the counts must agree. Empty parts were dropped by
  // SplitFields and do not count as names.
  if (Names.empty() || Names.size() != ValueCount)
    RaiseUdbError(ueInvalidFieldType, "Fields and values do not match: " + FieldList);
  std::vector<const TInternalFieldItem*> Fields;
  for (const std::string& N : Names) {
    const TInternalFieldItem* F = FDef->InternalFields.FindField(N);
    if (F == nullptr || F->Hidden || F->IsBlob()) RaiseUdbError(ueInvalidFieldType, N);
    Fields.push_back(F);
  }
  return Fields;
}

// Chooses how Locate searches. False means it is already certain that no record matches. True
// leaves an index and key in Plan, or just an index to scan, or neither, in which case Locate
// walks the current index.
bool TUdbTable::PlanLocate(const std::vector<const TInternalFieldItem*>& Fields, const std::vector<TUdbValue>& Values,
                           int Options, TLocatePlan& Plan) {
  const bool CaseIns = (Options & loCaseInsensitive) != 0;
  const bool Partial = (Options & loPartialKey) != 0;
  // Candidates: every index whose leading key fields are located fields, with its search key.
  struct TCandidate {
    size_t Index;
    size_t Covered;
    std::vector<uint8_t> Key;
    uint64_t Matches;
  };
  std::vector<TCandidate> Candidates;
  for (size_t I = 0; I < FIndexes->Count(); ++I) {
    TIndexItem& Item = FIndexes->Item(I);
    if (Item.Hidden) continue;
    std::vector<TKeySearchValue> KeyValues;
    bool Scan = false;
    for (const TKeyFieldItem& K : Item.KeyFields.Items) {
      if (K.Hidden) break;
      const auto It = std::find_if(Fields.begin(), Fields.end(),
                                       [&](const TInternalFieldItem* F) { return F->FieldNo == K.PhysicalFieldNo; });
      // A key can be searched only by an unbroken run of its leading fields. With an index on A,
      // B, C and a search for A and C, just A is covered and the record test checks C.
      if (It == Fields.end()) break;
      // A case-sensitive key cannot serve a case-insensitive search; the other way round it finds
      // a superset, and the record test decides.
      if (IsStringType(K.DataType) && CaseIns && !K.CaseInsensitive) break;
      TKeySearchValue S;
      if (!KeySearchValueFor(K, Values[static_cast<size_t>(It - Fields.begin())], S, Scan)) return false;
      // Fields before this one stay usable, so the index can still be a candidate with a shorter
      // key.
      if (Scan) break;
      KeyValues.push_back(std::move(S));
    }
    if (KeyValues.empty()) {
      // The first key field is located but cannot be searched: without a better index, every
      // record is tested in this index's order.
      if (Scan && Plan.ScanIndex < 0) Plan.ScanIndex = static_cast<int>(I);
      continue;
    }
    Candidates.push_back({I, KeyValues.size(), Item.KeyFromValues(KeyValues), 0});
    // An index over exactly the located fields wins at once, and so does a unique key over all
    // its fields (at most one entry matches).
    const bool AllKeyFields = !Scan && static_cast<int>(KeyValues.size()) == Item.KeyFields.VisibleCount();
    if (AllKeyFields && (Item.Unique || KeyValues.size() == Fields.size())) {
      // The other candidates are dropped, which also saves the counting below, since that runs for
      // two or more.
      Candidates = {std::move(Candidates.back())};
      break;
    }
  }
  if (Candidates.empty()) return true;

  // With one candidate, or a prefix search, the index covering most fields serves (the first of
  // equals). Otherwise every candidate counts its entries equal to the key, from the entry counts
  // its tree keeps: a few node reads each, where scanning an unselective index reads a record per
  // entry. The fewest entries win, then the most covered fields.
  size_t Best = 0;
  if (Candidates.size() > 1 && !Partial) {
    for (TCandidate& C : Candidates) {
      TIndexItem& Item = FIndexes->Item(C.Index);
      const int Count = static_cast<int>(C.Covered);
      // The seek stops at the first entry not below the key; if that entry is not equal, the
      // values do not occur in this index.
      if (Item.Seek(C.Key, stAtOrAbove, Count) != 0 || Item.CompareToCurrentKey(C.Key, Count) != 0) {
        // No entry holds these values, so no record matches.
        return false;
      }
      const uint64_t First = Item.CurrentRecNo();
      // The number of equal entries is the distance between two positions. If the first match is
      // at 10 and the first entry above the key at 13, three match. With no entry above, the end
      // is one past the last: with 20 entries and the first match at 18, 21 - 18 = 3.
      const uint64_t End = Item.Seek(C.Key, stAbove, Count) == 0 ? Item.CurrentRecNo() : uint64_t{Item.RecordCount()} + 1;
      C.Matches = End > First ? End - First : 0;
    }
    for (size_t I = 1; I < Candidates.size(); ++I) {
      const TCandidate& C = Candidates[I];
      const TCandidate& B = Candidates[Best];
      // The strict comparisons keep the earlier index when both figures are equal.
      if (C.Matches < B.Matches || (C.Matches == B.Matches && C.Covered > B.Covered)) Best = I;
    }
  } else {
    for (size_t I = 1; I < Candidates.size(); ++I)
      if (Candidates[I].Covered > Candidates[Best].Covered) Best = I;
  }
  Plan.Index = static_cast<int>(Candidates[Best].Index);
  Plan.Covered = Candidates[Best].Covered;
  Plan.Key = std::move(Candidates[Best].Key);
  return true;
}

bool TUdbTable::Locate(const std::string& FieldList, const std::vector<TUdbValue>& Values, int Options) {
  CheckBrowse();
  // Checked before locking; a wrong field list raises an error without touching the table.
  const std::vector<const TInternalFieldItem*> Fields = LocateFields(FieldList, Values.size());

  TLockScope Lock(*this, false);
  EnsureFilter();
  // The searches below move index cursors, so even an unsuccessful Locate must make the next step
  // find its place again by key.
  FCursorSynced = false;
  TLocatePlan Plan;
  if (!PlanLocate(Fields, Values, Options, Plan)) return false;

  auto Matches = [&](const uint8_t* Rec) {
    for (size_t I = 0; I < Fields.size(); ++I)
      if (!ValueMatches(Rec, *Fields[I], Values[I], Options)) return false;
    return true;
  };
  std::vector<uint8_t> Rec(FRecords->RecordSize());
  // The key narrows the search; this test decides. It checks all located fields on the record
  // itself, since the key may cover some of them or ignore case, and then asks the filter. Rec
  // keeps the record for the prefix test below.
  auto Visible = [&](uint32_t Address) {
    FRecords->ReadRecord(Address, Rec.data(), false);
    RequireLive(Address, Rec.data());
    if (!Matches(Rec.data())) return false;
    return !FFilter || FFilter->Contains(Address);
  };
  const int ItemIndex = Plan.Index >= 0 ? Plan.Index : Plan.ScanIndex;
  TIndexItem& Item = ItemIndex >= 0 ? FIndexes->Item(static_cast<size_t>(ItemIndex)) : FIndexes->CurrentIndex();
  uint32_t Found = 0;
  // A damaged tree whose leaves loop must not keep the search going for ever.
  const uint64_t Limit = static_cast<uint64_t>(Item.RecordCount()) + 1;
  uint64_t Steps = 0;
  if (Plan.Index >= 0) {
    const int Count = static_cast<int>(Plan.Covered);
    // Starts at the first entry not below the key, so the first hit is the earliest matching
    // record in this index's order, which need not be the current index's.
    for (bool Ok = Item.Seek(Plan.Key, stAtOrAbove, Count) == 0; Ok && Steps++ <= Limit; Ok = Item.Next()) {
      // Stop once the key fields no longer match: exactly, or for a prefix search by the record.
      if (!(Options & loPartialKey) && Item.CompareToCurrentKey(Plan.Key, Count) != 0) break;
      if (Visible(Item.RecordAddress())) {
        Found = Item.RecordAddress();
        break;
      }
      // A prefix search ends at the first record whose key fields no longer match. A record
      // refused for another field or by the filter does not end it, as further matches may follow.
      if ((Options & loPartialKey) && !KeyFieldsMatch(Item, Plan.Covered, Fields, Values, Rec.data(), Options)) break;
    }
  } else {
    for (bool Ok = Item.First(); Ok && Steps++ <= Limit; Ok = Item.Next())
      if (Visible(Item.RecordAddress())) {
        Found = Item.RecordAddress();
        break;
      }
  }
  // The current record and the end flags have not been changed, so after an unsuccessful search
  // the table stays where it was.
  if (Found == 0) return false;
  if (!ReadCurrent(Found)) return false;
  // The cursor stands on the found record just in the index that was searched. If that is not the
  // current one, the next step searches by key.
  FCursorSynced = &Item == &FIndexes->CurrentIndex();
  if (FFilter) FFilterPos = FilterPosition();
  FEof = FBof = false;
  return true;
}

bool TUdbTable::KeyFieldsMatch(const TIndexItem& Item, size_t Covered, const std::vector<const TInternalFieldItem*>& Fields,
                               const std::vector<TUdbValue>& Values, const uint8_t* RecBuf, int Options) const {
  // Checks just the fields that make up the searched part of the key, leaving out the other
  // located fields. Prefix and case rules are those of ValueMatches.
  for (size_t K = 0; K < Covered; ++K) {
    const int32_t FieldNo = Item.KeyFields.Items[K].PhysicalFieldNo;
    for (size_t I = 0; I < Fields.size(); ++I)
      if (Fields[I]->FieldNo == FieldNo && !ValueMatches(RecBuf, *Fields[I], Values[I], Options)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Filters

void TUdbTable::SetFilter(const std::string& Value) {
  // Setting the same text again does nothing, so the cursor does not jump back to the first
  // record.
  if (Value == FFilterText) return;
  FFilterText = Value;
  RefreshFilter();
}

void TUdbTable::SetFiltered(bool Value) {
  if (Value == FFiltered) return;
  FFiltered = Value;
  RefreshFilter();
}

void TUdbTable::SetFilterOptions(int Value) {
  if (Value == FFilterOptions) return;
  FFilterOptions = Value;
  RefreshFilter();
}

void TUdbTable::RefreshFilter() {
  // While closed the settings are just kept; DoOpen builds the filter from them.
  if (!Active()) return;
  CheckBrowse();
  if (FFiltered && !FFilterText.empty()) {
    // Built aside and moved in when it is ready, so an expression that cannot be prepared leaves
    // the filter in use until then untouched.
    auto Filter = std::make_unique<TUdbFilterMgr>(*this);
    Filter->Prepare(FFilterText, FFilterOptions);
    FFilter = std::move(Filter);
  } else {
    FFilter.reset();
  }
  // The old position may not belong to the new set of records, so the cursor starts again at the
  // beginning.
  First();
}

size_t TUdbTable::FilterRecordsRead() const { return FFilter ? FFilter->LastRecordsRead : 0; }

// ---------------------------------------------------------------------------------------------
// Fields and indexes for tools

std::vector<TUdbFieldInfo> TUdbTable::Fields() const {
  std::vector<TUdbFieldInfo> Out;
  const TInternalFields& F = TableDef().InternalFields;
  for (size_t I = 0; I < F.Count(); ++I) {
    const TInternalFieldItem& Item = F.Item(I);
    if (Item.Hidden) continue;
    TUdbFieldInfo Info;
    Info.Name = Item.FieldName;
    Info.DataType = static_cast<TFieldType>(Item.DataType());
    // Reports the bytes available for text, one less than the field size, which is the limit
    // StoreValue cuts at. Other types report 0.
    Info.Size = IsStringType(Item.DataType()) && Item.FieldSize > 0 ? Item.FieldSize - 1 : 0;
    Info.Required = Item.Required;
    Info.FieldIndex = Item.FieldIndex;
    Out.push_back(Info);
  }
  return Out;
}

std::vector<TUdbIndexInfo> TUdbTable::Indexes() const {
  std::vector<TUdbIndexInfo> Out;
  const TTableDef& Def = TableDef();
  for (const TInternalIndexDef& D : Def.InternalIndexDefs) {
    if (D.Hidden) continue;
    TUdbIndexInfo Info;
    Info.Name = D.IndexName;
    Info.Unique = D.Unique;
    Info.Primary = D.Primary;
    // The key fields of all indexes are in one list, so those of this index are picked out by
    // name, in list order.
    for (const TKeyFieldItem& K : Def.KeyFields) {
      if (K.IndexName != D.IndexName || K.Hidden) continue;
      // Joins the names as "Name;City", the form LocateFields accepts as a field list.
      if (!Info.Fields.empty()) Info.Fields += ";";
      Info.Fields += K.FieldName;
      // One descending key field marks the whole index as descending, and case handling is
      // reported in the same way.
      Info.Descending = Info.Descending || K.Descending;
      Info.CaseInsensitive = Info.CaseInsensitive || K.CaseInsensitive;
    }
    Out.push_back(Info);
  }
  return Out;
}

std::vector<std::string> TUdbTable::IndexNames() const {
  std::vector<std::string> Out;
  for (const TUdbIndexInfo& I : Indexes()) Out.push_back(I.Name);
  return Out;
}

}  // namespace twk
