#include "collection/DbXmlDrivers.h"

#include <iterator>

#include "platform/DebugLog.h"
#include "udb/Udb.h"

namespace twk {

// ---------------------------------------------------------------------------------------------
// TDbXmlContainer: an XML container filled from the driver's current row; on destruction its
// text becomes the driver's pending content, written by the next Post.

namespace {

class TDbXmlContainer : public TXmlContainer {
public:
  // A document the parser cannot read in full leaves ReadError set; an engine error reading the
  // row (a damaged record or blob chain) goes to the caller, so nothing built on this container
  // passes a damaged file off as an empty document.
  explicit TDbXmlContainer(TDbXmlDataDriver& Driver)
      : TXmlContainer("TDbXmlContainer"), FDriver(Driver), FText(Driver.GetContentText()) {
    if (std::unique_ptr<TXmlNode> Parsed = Driver.TakeParsed(FText))
      AdoptDocument(std::move(Parsed));
    else
      LoadFromText(FText);
  }
  // A written document goes back to the driver as the row's new text, and its tree is kept for
  // the next container of that text when parsing the text would give the same tree; one only
  // read (and read whole) is kept parsed for the write that usually follows.
  ~TDbXmlContainer() override {
    if (Changed()) {
      InitRoot();
      std::string Text = SaveToText();
      FDriver.SetPendingContent(Text);
      std::unique_ptr<TXmlNode> Written = ReleaseDocument();
      if (ReparsesToItself(*Written)) FDriver.KeepParsed(std::move(Text), std::move(Written));
    } else if (ParseError().empty()) {
      FDriver.KeepParsed(std::move(FText), ReleaseDocument());
    }
  }

private:
  TDbXmlDataDriver& FDriver;
  std::string FText;  // the text the document was read from
};

TUdbValue ToUdbValue(const TFieldValue& V) {
  return std::visit(
      [](const auto& X) -> TUdbValue {
        using T = std::decay_t<decltype(X)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return std::monostate{};
        else
          return X;
      },
      V);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDbXmlDataDriver

TDbXmlDataDriver::TDbXmlDataDriver(TUdbTable& DataSet) : TDataDriver("TDbXmlDataDriver"), FDataSet(DataSet) {}

void TDbXmlDataDriver::ResetCache() {
  FCachedId = -1;
  FContentText.clear();
  FContentDirty = false;
}

void TDbXmlDataDriver::HoldForRead() { FDataSet.HoldForRead(); }

void TDbXmlDataDriver::ReleaseRead() {
  try {
    FDataSet.ReleaseHold();
  } catch (const std::exception& E) {
    DebugLogFmt("TDbXmlDataDriver.ReleaseRead: %s", E.what());
  }
}

// The transactions of the database the table lives in; a table of the in-memory database gets
// its bracket but nothing to roll back.
bool TDbXmlDataDriver::StartTransaction() {
  TUdbDataBase& Db = *FDataSet.DataBase();
  if (Db.InTransaction()) return false;
  Db.StartTransaction();
  return true;
}

void TDbXmlDataDriver::CommitTransaction() { FDataSet.DataBase()->Commit(); }

void TDbXmlDataDriver::RollbackTransaction() {
  ResetCache();
  if (FDataSet.State() != dsBrowse && FDataSet.Active()) FDataSet.Cancel();
  FDataSet.DataBase()->Rollback();
}

void TDbXmlDataDriver::SetFilter(const std::string& Text) { FDataSet.SetFilter(Text); }
void TDbXmlDataDriver::SetFiltered(bool Value) { FDataSet.SetFiltered(Value); }
void TDbXmlDataDriver::SetIndexName(const std::string& Name) { FDataSet.SetIndexName(Name); }
std::string TDbXmlDataDriver::GetFilter() { return FDataSet.Filter(); }
bool TDbXmlDataDriver::GetFiltered() { return FDataSet.Filtered(); }
std::string TDbXmlDataDriver::GetIndexName() { return FDataSet.IndexName(); }

bool TDbXmlDataDriver::LocateId(int32_t Id) {
  const bool Found = FDataSet.Locate("ID", {Id});
  ResetCache();
  return Found;
}

bool TDbXmlDataDriver::Locate(const std::string& Columns, const std::vector<TFieldValue>& Values) {
  std::vector<TUdbValue> Converted;
  for (const TFieldValue& V : Values) Converted.push_back(ToUdbValue(V));
  const bool Found = FDataSet.Locate(Columns, Converted);
  ResetCache();
  return Found;
}

std::vector<TItemIdRec> TDbXmlDataDriver::GetItemIdList(TItemFilter* Filter) {
  // The dataset's filter, filter switch and index are put back on every exit.
  class TRestore {
  public:
    explicit TRestore(TUdbTable& D)
        : FDataSet(D), FFilter(D.Filter()), FFiltered(D.Filtered()), FIndex(D.IndexName()) {
      FDataSet.DisableControls();
    }
    ~TRestore() {
      try {
        FDataSet.SetFiltered(false);
        FDataSet.SetFilter(FFilter);
        FDataSet.SetFiltered(FFiltered);
        if (IndexChanged) FDataSet.SetIndexName(FIndex);
      } catch (const std::exception& E) {
        DebugLogFmt("GetItemIdList: the dataset's filter could not be restored: %s", E.what());
      }
      FDataSet.EnableControls();
    }
    bool IndexChanged = false;

  private:
    TUdbTable& FDataSet;
    std::string FFilter;
    bool FFiltered;
    std::string FIndex;
  };

  std::vector<TItemIdRec> Result;
  Result.reserve(128);
  {
    TRestore Restore(FDataSet);
    const std::string Text = Filter ? Filter->BuildFilterText() : std::string();
    if (Filter && !Filter->SortIndexName().empty()) {
      Restore.IndexChanged = true;
      FDataSet.SetIndexName(Filter->SortIndexName());
    }
    FDataSet.SetFilter(Text);
    FDataSet.SetFiltered(!Text.empty());
    for (FDataSet.First(); !FDataSet.Eof(); FDataSet.Next())
      Result.push_back({FDataSet.GetInteger("ID"), FDataSet.GetInteger("ParentId")});
  }
  ResetCache();
  return Result;
}

std::unique_ptr<TItemContainer> TDbXmlDataDriver::CreateContainer() { return std::make_unique<TDbXmlContainer>(*this); }

std::string TDbXmlDataDriver::GetContentText() {
  if (FContentDirty) return FContentText;
  const int32_t Id = FDataSet.IsNull("ID") ? -1 : FDataSet.GetInteger("ID");
  // A rolled-back change may have taken the cached document with it.
  const uint64_t Generation = FDataSet.DataBase()->RollbackGeneration();
  if (Id != FCachedId || Id == -1 || Generation != FCachedGeneration) {
    ResetCache();
    FCachedId = Id;
    FCachedGeneration = Generation;
    FContentText = FDataSet.ReadBlob("XmlObject");
  }
  return FContentText;
}

// A few dozen trees cover the rows in flight (a bookmark's start and its results are some
// moments apart, with the other runs' rows between) at a few hundred KiB.
constexpr size_t kKeptTrees = 32;

void TDbXmlDataDriver::KeepParsed(std::string Text, std::unique_ptr<TXmlNode> Document) {
  if (!Document) return;
  FKeptTrees.push_front({std::move(Text), std::move(Document)});
  if (FKeptTrees.size() > kKeptTrees) FKeptTrees.pop_back();
}

std::unique_ptr<TXmlNode> TDbXmlDataDriver::TakeParsed(const std::string& Text) {
  for (auto It = FKeptTrees.begin(); It != FKeptTrees.end(); ++It)
    if (It->Text == Text) {
      std::unique_ptr<TXmlNode> Document = std::move(It->Document);
      FKeptTrees.erase(It);
      return Document;
    }
  return nullptr;
}

void TDbXmlDataDriver::SetPendingContent(const std::string& Text) {
  FContentText = Text;
  FContentDirty = true;
}

void TDbXmlDataDriver::Edit() { FDataSet.Edit(); }

void TDbXmlDataDriver::Append() {
  FDataSet.Append();
  ResetCache();
}

int32_t TDbXmlDataDriver::DrawId() { return FDataSet.DrawAutoInc(); }

void TDbXmlDataDriver::Post() {
  if (FContentDirty) {
    FDataSet.WriteBlob("XmlObject", FContentText);
    FContentDirty = false;
  }
  FDataSet.Post();
  FCachedId = -1;  // the row's stored document may differ from what was cached
}

void TDbXmlDataDriver::Delete() {
  FDataSet.Delete();
  ResetCache();
}

void TDbXmlDataDriver::Cancel() {
  FDataSet.Cancel();
  ResetCache();
}

void TDbXmlDataDriver::SetFieldValue(const std::string& Column, const TFieldValue& Value) {
  std::visit(
      [&](const auto& X) {
        using T = std::decay_t<decltype(X)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          FDataSet.SetNull(Column);
        else if constexpr (std::is_same_v<T, int32_t>)
          FDataSet.SetInteger(Column, X);
        else if constexpr (std::is_same_v<T, double>)
          FDataSet.SetFloat(Column, X);
        else if constexpr (std::is_same_v<T, bool>)
          FDataSet.SetBoolean(Column, X);
        else
          FDataSet.SetString(Column, X);
      },
      Value);
}

std::string TDbXmlDataDriver::GetString(const std::string& Column) { return FDataSet.GetString(Column); }
void TDbXmlDataDriver::SetString(const std::string& Column, const std::string& Value) { FDataSet.SetString(Column, Value); }
int32_t TDbXmlDataDriver::GetInteger(const std::string& Column) { return FDataSet.GetInteger(Column); }
void TDbXmlDataDriver::SetInteger(const std::string& Column, int32_t Value) { FDataSet.SetInteger(Column, Value); }
double TDbXmlDataDriver::GetFloat(const std::string& Column) { return FDataSet.GetFloat(Column); }
void TDbXmlDataDriver::SetFloat(const std::string& Column, double Value) { FDataSet.SetFloat(Column, Value); }
double TDbXmlDataDriver::GetDateTime(const std::string& Column) { return FDataSet.GetDateTime(Column); }
void TDbXmlDataDriver::SetDateTime(const std::string& Column, double Value) { FDataSet.SetDateTime(Column, Value); }
bool TDbXmlDataDriver::GetBoolean(const std::string& Column) { return FDataSet.GetBoolean(Column); }
void TDbXmlDataDriver::SetBoolean(const std::string& Column, bool Value) { FDataSet.SetBoolean(Column, Value); }
std::string TDbXmlDataDriver::GetBlobText(const std::string& Column) { return FDataSet.ReadBlob(Column); }
void TDbXmlDataDriver::SetBlobText(const std::string& Column, const std::string& Text) { FDataSet.WriteBlob(Column, Text); }
void TDbXmlDataDriver::ReadBlob(const std::string& Column, std::ostream& Stream) { Stream << FDataSet.ReadBlob(Column); }
void TDbXmlDataDriver::WriteBlob(const std::string& Column, std::istream& Stream) {
  FDataSet.WriteBlob(Column, std::string(std::istreambuf_iterator<char>(Stream), {}));
}

}  // namespace twk
