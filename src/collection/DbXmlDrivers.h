// The data driver over one of the engine's table datasets: typed columns, positioning, filters,
// the index, a counted lock table, and the item's XML document in the column "XmlObject" with a
// one-row content cache.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "items/ItemStorages.h"
#include "items/XmlContainers.h"

namespace twk {

class TUdbTable;

class TDbXmlDataDriver : public TDataDriver {
public:
  explicit TDbXmlDataDriver(TUdbTable& DataSet);

  void SetFilter(const std::string& Text) override;
  void SetFiltered(bool Value) override;
  void SetIndexName(const std::string& Name) override;
  std::string GetFilter() override;
  bool GetFiltered() override;
  std::string GetIndexName() override;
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
  void SetString(const std::string& Column, const std::string& Value) override;
  int32_t GetInteger(const std::string& Column) override;
  void SetInteger(const std::string& Column, int32_t Value) override;
  double GetFloat(const std::string& Column) override;
  void SetFloat(const std::string& Column, double Value) override;
  double GetDateTime(const std::string& Column) override;
  void SetDateTime(const std::string& Column, double Value) override;
  bool GetBoolean(const std::string& Column) override;
  void SetBoolean(const std::string& Column, bool Value) override;
  std::string GetBlobText(const std::string& Column) override;
  void SetBlobText(const std::string& Column, const std::string& Text) override;
  void ReadBlob(const std::string& Column, std::ostream& Stream) override;
  void WriteBlob(const std::string& Column, std::istream& Stream) override;
  void HoldForRead() override;
  void ReleaseRead() override;
  bool StartTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;

  // The current row's document, read once per row; the container's hand-back.
  std::string GetContentText();
  void SetPendingContent(const std::string& Text);
  // The trees of the last documents containers read or wrote, kept for the next container of
  // the same text: an item is mostly read just before it is written, and a bookmark being
  // explored is written again moments after its start wrote it. A tree is taken only when Text
  // is the very text it was parsed from or written as, so it never stands for a row that
  // changed meanwhile.
  void KeepParsed(std::string Text, std::unique_ptr<TXmlNode> Document);
  std::unique_ptr<TXmlNode> TakeParsed(const std::string& Text);
  TUdbTable& DataSet() const { return FDataSet; }

private:
  void ResetCache();
  TUdbTable& FDataSet;
  int32_t FCachedId = -1;
  uint64_t FCachedGeneration = 0;
  std::string FContentText;
  bool FContentDirty = false;
  struct TKeptTree {
    std::string Text;
    std::unique_ptr<TXmlNode> Document;
  };
  std::deque<TKeptTree> FKeptTrees;  // newest first
  TLockEngine FLocks;
};

}  // namespace twk
