// Helpers for the index tests: a table layout with one field of every indexable kind, record
// buffers with their sequence numbers, and an index opened over a block interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbBytes.h"
#include "udb/udbDataUnit.h"
#include "udb/udbIndexUnit.h"

namespace twk::test {

// Field indexes of IndexTestFields().
enum : int32_t { kfId = 0, kfNum = 1, kfName = 2, kfWhen = 3, kfSmall = 4, kfFlag = 5, kfWord = 6, kfMemo = 7, kfLong = 8 };

inline const TInternalFields& IndexTestFields() {
  static const TInternalFields& Fields = [] () -> const TInternalFields& {
    static TInternalFields F;
    F.AddField("Id", ftAutoInc);
    F.AddField("Num", ftInteger);
    F.AddField("Name", ftString, 40);
    F.AddField("When", ftDateTime);
    F.AddField("Small", ftSmallint);
    F.AddField("Flag", ftBoolean);
    F.AddField("Word", ftWord);
    F.AddField("Memo", ftMemo);
    F.AddField("Long", ftString, 255);
    F.SetDefaultOffsets();
    return F;
  }();
  return Fields;
}

// A live record with the given sequence number and every field null.
inline std::vector<uint8_t> NewRecord(uint32_t Sequence) {
  std::vector<uint8_t> Rec(IndexTestFields().RecordSize(), 0);
  Rec[0] = 1;
  PutLE32(Rec.data() + 6, Sequence);
  return Rec;
}

inline void SetInt(std::vector<uint8_t>& Rec, int32_t Field, int32_t Value) {
  IndexTestFields().SetFieldData(Rec.data(), Field, &Value, -1);
}
inline void SetSmall(std::vector<uint8_t>& Rec, int32_t Field, int16_t Value) {
  IndexTestFields().SetFieldData(Rec.data(), Field, &Value, -1);
}
inline void SetDouble(std::vector<uint8_t>& Rec, int32_t Field, double Value) {
  IndexTestFields().SetFieldData(Rec.data(), Field, &Value, -1);
}
inline void SetText(std::vector<uint8_t>& Rec, int32_t Field, const std::string& Value) {
  IndexTestFields().SetFieldData(Rec.data(), Field, Value.data(), static_cast<int32_t>(Value.size()));
}

inline std::unique_ptr<TMemoryIOInterface> MemoryIndexInterface() {
  auto IO = std::make_unique<TMemoryIOInterface>();
  IO->SetBlockSize(static_cast<int32_t>(kIndexPageSize));
  IO->SetTableId(1);
  IO->SetUsage(8);
  IO->Open();
  return IO;
}

// An index over IndexTestFields() with a new empty root in IO.
inline std::unique_ptr<TIndexItem> MakeIndex(TBaseIOInterface& IO, const std::string& Fields, uint32_t Options = 0,
                                              TUdbSortOrder Order = soANSI, const std::string& CaseInsFields = "") {
  auto Item = std::make_unique<TIndexItem>();
  std::vector<TKeyFieldItem> Keys;
  TIndexDefSource Source;
  Source.Name = "Idx";
  Source.Fields = Fields;
  Source.Options = Options;
  Source.CaseInsFields = CaseInsFields;
  BuildIndexDef(IndexTestFields(), Source, 0, *Item, Keys);
  Item->KeyFields.Items = Keys;
  Item->KeyFields.UpdateKeyDataOffset();
  Item->Root = TBTree::CreateEmptyRoot(IO);
  Item->Depth = 1;
  Item->Open(&IO, Order, IndexTestFields().RecordSize());
  return Item;
}

// Every record address in index order, read forwards.
inline std::vector<uint32_t> ScanForward(TIndexItem& Item) {
  std::vector<uint32_t> Out;
  for (bool Ok = Item.First(); Ok; Ok = Item.Next()) Out.push_back(Item.RecordAddress());
  return Out;
}

inline std::vector<uint32_t> ScanBackward(TIndexItem& Item) {
  std::vector<uint32_t> Out;
  for (bool Ok = Item.Last(); Ok; Ok = Item.Prior()) Out.push_back(Item.RecordAddress());
  return Out;
}

}  // namespace twk::test
