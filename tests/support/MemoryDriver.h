// A data driver over an in-memory table, for testing the item and bookmark collections without
// the database files: rows of the schema's columns kept in ID order, an autoincrement ID,
// string columns cut to their byte limits, filter texts evaluated by the engine's expression
// evaluator, index order by a filter's SortIndexName, the XmlObject content column with the
// pending-content hand-over of containers, and counted locks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collection/CollectionSchema.h"
#include "collection/DbItemCollections.h"
#include "items/ItemStorages.h"

namespace twk::test {

class TMemoryDriver : public TDataDriver {
public:
  using TRow = std::map<std::string, TFieldValue>;

  explicit TMemoryDriver(const TTableSchema& Schema = BookmarksTableSchema());

  void SetFilter(const std::string& Text) override { FFilter = Text; }
  void SetFiltered(bool Value) override { FFiltered = Value; }
  void SetIndexName(const std::string& Name) override { FIndexName = Name; }
  std::string GetFilter() override { return FFilter; }
  bool GetFiltered() override { return FFiltered; }
  std::string GetIndexName() override { return FIndexName; }
  bool LocateId(int32_t Id) override;
  bool Locate(const std::string& Columns, const std::vector<TFieldValue>& Values) override;
  std::vector<TItemIdRec> GetItemIdList(TItemFilter* Filter) override;
  bool Lock(int32_t Id) override { return FLocks.Lock(Id); }
  bool Unlock(int32_t Id) override { return FLocks.Unlock(Id); }
  bool IsLocked(int32_t Id) override { return FLocks.IsLocked(Id); }
  std::unique_ptr<TItemContainer> CreateContainer() override;
  void Edit() override;
  void Append() override;
  int32_t DrawId() override;
  void Post() override;
  void Delete() override;
  void Cancel() override;
  void SetFieldValue(const std::string& Column, const TFieldValue& Value) override;
  std::string GetString(const std::string& Column) override;
  void SetString(const std::string& Column, const std::string& Value) override { SetFieldValue(Column, Value); }
  int32_t GetInteger(const std::string& Column) override;
  void SetInteger(const std::string& Column, int32_t Value) override { SetFieldValue(Column, Value); }
  double GetFloat(const std::string& Column) override;
  void SetFloat(const std::string& Column, double Value) override { SetFieldValue(Column, Value); }
  double GetDateTime(const std::string& Column) override { return GetFloat(Column); }
  void SetDateTime(const std::string& Column, double Value) override { SetFieldValue(Column, Value); }
  bool GetBoolean(const std::string& Column) override;
  void SetBoolean(const std::string& Column, bool Value) override { SetFieldValue(Column, Value); }
  std::string GetBlobText(const std::string& Column) override { return GetString(Column); }
  void SetBlobText(const std::string& Column, const std::string& Text) override { SetFieldValue(Column, Text); }
  void ReadBlob(const std::string& Column, std::ostream& Stream) override { Stream << GetString(Column); }
  void WriteBlob(const std::string& Column, std::istream& Stream) override;

  // Content hand-over from containers.
  std::string CurrentContent();
  void SetPendingContent(const std::string& Text) {
    FPending = Text;
    FPendingDirty = true;
  }

  // Test access.
  std::map<int32_t, TRow>& Rows() { return FRows; }
  std::string StoredXml(int32_t Id) { return std::get<std::string>(FRows.at(Id)["XmlObject"]); }
  // How many rows GetItemIdList has visited (the engine's filter reads).
  size_t RowsScanned = 0;
  // Makes the Nth Post from now (1 = the next one) fail.
  void FailPostAfter(int N) { FFailPostIn = N; }

private:
  const TRow* CurrentRow() const;
  const TTableSchema& FSchema;
  TInternalFields FFields;
  std::map<int32_t, TRow> FRows;
  int32_t FCursor = -1;
  enum { dsBrowse, dsEdit, dsInsert } FState = dsBrowse;
  TRow FBuffer;
  int32_t FNextId = 1;
  std::string FPending;
  bool FPendingDirty = false;
  std::string FFilter, FIndexName;
  bool FFiltered = false;
  TLockEngine FLocks;
  int FFailPostIn = 0;
};

// The database item collection over a TMemoryDriver.
class TMemoryCollection : public TDbItemCollection {
public:
  explicit TMemoryCollection(TMemoryDriver* Driver) : TDbItemCollection(Driver, "TMemoryCollection") {}
  TMemoryDriver& Driver() { return *static_cast<TMemoryDriver*>(DataDriver()); }
};

}  // namespace twk::test
