// The table that the multi-process tests share, and the way every process appends to and reads it:
// under the table's write or read lock, with the table header read afresh first, as the table
// layer does. Each row names its writer and its number, and its text and body follow from those,
// so a reader recognises a row that is torn or mixed with another.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "UdbTestUtil.h"
#include "platform/StrUtils.h"
#include "udb/UdbDatabase.h"
#include "udb/udbDataSet.h"

namespace twk::test {

inline std::string SharedRowText(int Writer, int Seq) { return Format("writer %d row %d", Writer, Seq); }

// 150 to 549 bytes: several blob blocks, of a length that differs from row to row.
inline std::string SharedRowBody(int Writer, int Seq) {
  std::string Body;
  const size_t Length = 150 + static_cast<size_t>((Writer * 131 + Seq * 37) % 400);
  while (Body.size() < Length) Body += Format("<%d:%d>", Writer, Seq);
  Body.resize(Length);
  return Body;
}

struct TSharedRow {
  int Writer = 0;
  int Seq = 0;
};

class TSharedTable {
public:
  static constexpr uint32_t kBlobBlockSize = 64;
  enum : int32_t { fWriter = 0, fSeq = 1, fText = 2, fBody = 3 };

  static std::unique_ptr<TInternalFields> MakeFields() {
    auto F = std::make_unique<TInternalFields>();
    F->AddField("Writer", ftInteger);
    F->AddField("Seq", ftInteger);
    F->AddField("Text", ftString, 40);
    F->AddField("Body", ftMemo);
    F->SetDefaultOffsets();
    return F;
  }

  TSharedTable(TTestDb& Db, uint32_t TableId)
      : FDb(Db), FTableId(TableId), FFields(MakeFields()), FTable(Db, *FFields, TableId, kBlobBlockSize) {}

  TTestTable& Table() { return FTable; }

  void Append(int Writer, int Seq) {
    std::vector<uint8_t> Rec(FFields->RecordSize(), 0);
    FFields->SetFieldData(Rec.data(), fWriter, &Writer, -1);
    FFields->SetFieldData(Rec.data(), fSeq, &Seq, -1);
    const std::string Text = SharedRowText(Writer, Seq);
    FFields->SetFieldData(Rec.data(), fText, Text.data(), static_cast<int32_t>(Text.size()));
    FTable.Records.BlobMgr().Reset(*FFields);
    FTable.Records.SetBlob(Rec.data(), fBody, SharedRowBody(Writer, Seq));
    FDb.Disk.TableLockMgr().WriteLock(FTableId);
    try {
      FTable.Insert(Rec);
    } catch (...) {
      FDb.Disk.TableLockMgr().Unlock(FTableId);
      throw;
    }
    FDb.Disk.TableLockMgr().Unlock(FTableId);
  }

  // Every live row, read under the table read lock. A row whose parts do not belong together is a
  // std::runtime_error naming it.
  std::vector<TSharedRow> ReadAll() {
    FDb.Disk.TableLockMgr().ReadLock(FTableId);
    std::vector<TSharedRow> Rows;
    try {
      FTable.Header->ReadHeader();
      std::vector<uint8_t> Rec(FFields->RecordSize());
      for (uint32_t Address : FTable.RecordIO->ListAllBlocks()) {
        FTable.Records.ReadRecord(Address, Rec.data(), true);
        if (!FTable.Records.IsLiveRecord(Rec.data())) continue;
        TSharedRow Row;
        char Text[64] = {};
        if (!FFields->GetFieldData(Rec.data(), fWriter, &Row.Writer) ||
            !FFields->GetFieldData(Rec.data(), fSeq, &Row.Seq) || !FFields->GetFieldData(Rec.data(), fText, Text))
          throw std::runtime_error(Format("the row at %u has a null field", Address));
        if (Text != SharedRowText(Row.Writer, Row.Seq))
          throw std::runtime_error(Format("the row at %u is torn: text \"%s\" for writer %d row %d", Address, Text,
                                          Row.Writer, Row.Seq));
        if (FTable.Records.GetBlob(Rec.data(), fBody) != SharedRowBody(Row.Writer, Row.Seq))
          throw std::runtime_error(Format("the row at %u is torn: its body is not writer %d row %d's", Address,
                                          Row.Writer, Row.Seq));
        Rows.push_back(Row);
      }
    } catch (...) {
      FDb.Disk.TableLockMgr().Unlock(FTableId);
      throw;
    }
    FDb.Disk.TableLockMgr().Unlock(FTableId);
    return Rows;
  }

private:
  TTestDb& FDb;
  uint32_t FTableId;
  std::unique_ptr<TInternalFields> FFields;
  TTestTable FTable;
};

// The same rows through the table datasets, which take the locks themselves: a table "Shared" with
// an auto-increment key.
inline void DefineSharedDataset(TUdbTable& T) {
  T.ClearDefs();
  T.SetTableName("Shared");
  T.AddFieldDef("ID", ftAutoInc);
  T.AddFieldDef("Writer", ftInteger);
  T.AddFieldDef("Seq", ftInteger);
  T.AddFieldDef("Text", ftString, 40);
  T.AddFieldDef("Body", ftMemo);
  T.AddIndexDef("ID", "ID");
  T.AddIndexDef("WriterSeq", "Writer;Seq", false, true);
}

inline void CreateSharedDatabase(const std::string& Path) {
  TUdbDataBase Db;
  Db.SetDataBaseName(Path);
  Db.CreateDatabase();
  Db.Open();
  TUdbTable T(&Db);
  DefineSharedDataset(T);
  T.CreateTable();
  Db.Close();
}

inline void PostSharedRow(TUdbTable& T, int Writer, int Seq) {
  T.Append();
  T.SetInteger("Writer", Writer);
  T.SetInteger("Seq", Seq);
  T.SetString("Text", SharedRowText(Writer, Seq));
  T.WriteBlob("Body", SharedRowBody(Writer, Seq));
  T.Post();
}

inline std::vector<TSharedRow> ReadSharedDataset(TUdbTable& T) {
  std::vector<TSharedRow> Rows;
  for (T.First(); !T.Eof(); T.Next()) {
    const TSharedRow Row{T.GetInteger("Writer"), T.GetInteger("Seq")};
    if (T.GetString("Text") != SharedRowText(Row.Writer, Row.Seq) ||
        T.ReadBlob("Body") != SharedRowBody(Row.Writer, Row.Seq))
      throw std::runtime_error(Format("row %d is torn (writer %d row %d)", T.GetInteger("ID"), Row.Writer, Row.Seq));
    Rows.push_back(Row);
  }
  return Rows;
}

}  // namespace twk::test
