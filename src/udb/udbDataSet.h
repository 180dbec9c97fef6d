// Table datasets: a cursor over one table of an open database, with a current record, an edit
// buffer and typed field access by name.
//
// A dataset is closed, browsing, editing the current record or inserting a new one. Navigation
// follows the current index. Every operation that reads the table takes the table's read lock
// for its duration (unless the dataset already holds a table lock), every change the write lock;
// taking a lock reads the table header again and, when its write counter moved since this
// dataset last looked, reloads index roots and chain heads and applies the filter again, so
// datasets in other processes see each other's changes. Editing holds the record lock of the
// record being edited until Post or Cancel.
//
// Blob and memo values are kept in the edit buffer until Post writes their chains.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/DateTimes.h"
#include "udb/udbDataUnit.h"
#include "udb/udbExprValues.h"
#include "udb/udbIndexUnit.h"
#include "udb/udbTableMgrUnit.h"

namespace twk {

class TUdbDataBase;
class TUdbExpr;
class TUdbFilterMgr;

// A value to locate: null, integer, floating point, Boolean or text.
using TUdbValue = std::variant<std::monostate, int32_t, double, bool, std::string>;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Locate options.
enum : int { loCaseInsensitive = 1, loPartialKey = 2 };

// Filter options.
enum : int { foCaseInsensitive = 1, foNoPartialCompare = 2 };

// A field as the dataset shows it.
struct TUdbFieldInfo {
  std::string Name;
  TFieldType DataType = ftUnknown;
  uint32_t Size = 0;  // declared size of strings, 0 otherwise
  bool Required = false;
  int32_t FieldIndex = 0;
};

// An index as the dataset shows it.
struct TUdbIndexInfo {
  std::string Name;
  std::string Fields;  // visible key fields, ";"-separated
  bool Unique = false;
  bool Primary = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TUdbTable {
public:
  explicit TUdbTable(TUdbDataBase* DataBase = nullptr);
  ~TUdbTable();
  TUdbTable(const TUdbTable&) = delete;
  TUdbTable& operator=(const TUdbTable&) = delete;

  // Settings; the database and the table name only while closed.
  void SetDataBase(TUdbDataBase* Value);
  TUdbDataBase* DataBase() const { return FDataBase; }
  void SetTableName(const std::string& Value);
  const std::string& TableName() const { return FTableName; }
  void SetMemory(bool Value);
  bool Memory() const { return FMemory; }
  // A dataset set read-only refuses every change; a read-only database makes it so too.
  void SetReadOnly(bool Value);
  bool ReadOnly() const;
  void SetDefaultBlobSize(int32_t Value);

  // Definitions for CreateTable.
  void ClearDefs();
  void AddFieldDef(const std::string& Name, TFieldType Type, uint32_t Size = 0, bool Required = false);
  void AddIndexDef(const std::string& Name, const std::string& Fields, bool Descending = false, bool Unique = false,
                   bool CaseInsensitive = false);
  // Creates the table from the definitions; the dataset must be closed.
  void CreateTable();

  void Open();
  void Close();
  void SetActive(bool Value);
  bool Active() const { return FState != dsInactive; }
  TDataSetState State() const { return FState; }

  // Index names compare without regard to case. An empty name selects the first index; the name
  // reads as empty while the hidden index of a table without declared indexes is current.
  void SetIndexName(const std::string& Value);
  std::string IndexName() const;

  // Navigation over the current index (and the filter when it is on).
  void First();
  void Next();
  void Last();
  void Prior();
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  uint32_t RecordCount();
  // The current record's block address (0 when there is none).
  uint32_t RecordAddress() const { return FCurrentAddress; }

  // Editing.
  void Append();
  void Insert() { Append(); }
  // Draws the auto-increment value of the record being appended now rather than when it is
  // posted, and returns it, so that the record's other fields can name it (an item's document
  // holds its own ID). Within a transaction a rollback returns the value; otherwise a cancelled
  // append leaves it unused. Error 8577 outside an append or without an auto-increment field.
  int32_t DrawAutoInc();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // Fields of the current record, or of the edit buffer while editing or inserting.
  bool IsNull(const std::string& Field) const;
  void SetNull(const std::string& Field);
  std::string GetString(const std::string& Field) const;
  void SetString(const std::string& Field, const std::string& Value);
  int32_t GetInteger(const std::string& Field) const;
  void SetInteger(const std::string& Field, int32_t Value);
  double GetFloat(const std::string& Field) const;
  void SetFloat(const std::string& Field, double Value);
  TDateTime GetDateTime(const std::string& Field) const;
  void SetDateTime(const std::string& Field, TDateTime Value);
  bool GetBoolean(const std::string& Field) const;
  void SetBoolean(const std::string& Field, bool Value);
  // Blob and memo fields. Reading sees a value written but not yet posted; writing an empty
  // value makes the field null.
  std::string ReadBlob(const std::string& Field);
  void WriteBlob(const std::string& Field, const std::string& Bytes);
  // Any field as a value (blobs excluded), for tools.
  TUdbValue GetValue(const std::string& Field) const;

  // Moves to the first record, in the order of the index chosen for the fields, whose fields
  // ("A;B;C") equal the values; false, without moving, when there is none.
  bool Locate(const std::string& Fields, const std::vector<TUdbValue>& Values, int Options = 0);

  void SetFilter(const std::string& Value);
  const std::string& Filter() const { return FFilterText; }
  void SetFiltered(bool Value);
  bool Filtered() const { return FFiltered; }
  void SetFilterOptions(int Value);
  int FilterOptions() const { return FFilterOptions; }

  // Counters only: nothing is shown.
  void DisableControls() { ++FDisableCount; }
  void EnableControls() {
    if (FDisableCount > 0) --FDisableCount;
  }
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // The open table's fields and indexes (visible ones only).
  std::vector<TUdbFieldInfo> Fields() const;
  std::vector<TUdbIndexInfo> Indexes() const;
  std::vector<std::string> IndexNames() const;
  // The open table's definition.
  const TTableDef& TableDef() const;

  // Records the last filter application read one by one (the rest came from indexes).
  size_t FilterRecordsRead() const;

  // For the database's own tables: opens over a definition the engine builds itself.
  void OpenInternal(std::unique_ptr<TTableDef> Def);

  // Holds the table's write lock, without the database header lock, until ReleaseHold; the
  // dataset's operations in between take no locks of their own. A change that spans several
  // tables holds each of them first and takes the header lock last: every connection takes table
  // locks before the header lock, so no two wait for each other in a circle.
  void HoldForChange() { LockTable(true, false); }
  // Holds the table's read lock until ReleaseHold: several reads (a locate and the blob of the row
  // it found) see one state of the table, which is checked once.
  void HoldForRead() { LockTable(false); }
  void ReleaseHold() { UnlockTable(); }

private:
  friend class TUdbFilterMgr;
  class TLockScope;

  void CheckActive(TUdbCaller Caller = TUdbCaller::current()) const;
  // Posts a pending edit or insert first, as every browsing operation does.
  void CheckBrowse(TUdbCaller Caller = TUdbCaller::current());
  void CheckEditing() const;
  void CheckWritable(TUdbCaller Caller = TUdbCaller::current()) const;
  const TInternalFieldItem& FieldByName(const std::string& Field) const;
  const uint8_t* ActiveBuffer() const;
  uint8_t* EditBuffer();
  TExprValue ValueFromBuffer(const uint8_t* RecBuf, const TInternalFieldItem& F) const;
  void StoreValue(const TInternalFieldItem& F, const TUdbValue& Value);
  bool ValueMatches(const uint8_t* RecBuf, const TInternalFieldItem& F, const TUdbValue& Value, int Options) const;
  // How Locate searches: the index and key it seeks (Index >= 0), or else the index whose order
  // every record is tested in (ScanIndex, or the current index when that is -1 too).
  struct TLocatePlan {
    int Index = -1;
    size_t Covered = 0;
    std::vector<uint8_t> Key;
    int ScanIndex = -1;
  };
  // The located fields, checked: error 10000 for an unknown, hidden or blob field or a count that
  // differs from the values'.
  std::vector<const TInternalFieldItem*> LocateFields(const std::string& FieldList, size_t ValueCount) const;
  // Chooses the index for Locate under the table's read lock; false when no record can match.
  bool PlanLocate(const std::vector<const TInternalFieldItem*>& Fields, const std::vector<TUdbValue>& Values,
                  int Options, TLocatePlan& Plan);
  // Whether a record's located fields that the index's first Covered key fields hold match.
  bool KeyFieldsMatch(const TIndexItem& Item, size_t Covered, const std::vector<const TInternalFieldItem*>& Fields,
                      const std::vector<TUdbValue>& Values, const uint8_t* RecBuf, int Options) const;
  void DoOpen(std::unique_ptr<TTableDef> Def);
  void DoClose();
  // Table locks: depth-counted; the outermost one reads the table header again.
  // WithHeader false leaves the database header lock to the caller (HoldForChange).
  void LockTable(bool Write, bool WithHeader = true);
  void UnlockTable();
  void Resync();
  // Starts a read on kept state when the table's write counter is as last seen (the table lock is
  // held); false when the header lock is needed.
  bool TryKeptRead();
  void StoreHeader();
  // Reads a record into FRecord; false when it is not a live record of this table.
  bool ReadCurrent(uint32_t Address);
  // Error 8451 unless Record (read from Address; null: not live) is a live record of the table.
  void RequireLive(uint32_t Address, const uint8_t* Record);
  void ClearCurrent();
  // The record under the current index cursor (false: no cursor).
  bool LoadFromIndex();
  bool StepIndex(bool Forward);
  // Next and Prior: one record on in the filter or the current index.
  void Step(bool Forward, TUdbCaller Caller = TUdbCaller::current());
  void EnsureFilter();
  bool LoadFromFilter(size_t Position);
  size_t FilterPosition();
  void RefreshFilter();
  void CheckUniqueKeys(const uint8_t* RecBuf, uint32_t OwnAddress, TUdbCaller Caller = TUdbCaller::current());
  void PostInsert();
  void PostEdit();
  void ReleaseRecordLock();

  TUdbDataBase* FDataBase = nullptr;
  std::string FTableName;
  bool FMemory = false;
  bool FReadOnlySet = false;
  int32_t FDefaultBlobSize = kDefaultBlobSize;
  TDataSetState FState = dsInactive;

  // Definitions for CreateTable.
  struct TFieldDefItem {
    std::string Name;
    TFieldType Type;
    uint32_t Size;
    bool Required;
  };
  struct TIndexDefItem {
    std::string Name;
    std::string Fields;
    bool Descending;
    bool Unique;
    bool CaseInsensitive;
  };
  std::vector<TFieldDefItem> FFieldDefs;
  std::vector<TIndexDefItem> FIndexDefs;

  // Open state.
  std::unique_ptr<TTableDef> FDef;
  TTableDef* FShared = nullptr;
  bool FInternal = false;
  std::unique_ptr<TRecordMgr> FRecords;
  std::unique_ptr<TIndexManager> FIndexes;
  std::string FIndexNameSet;
  bool FReadOnlyOpen = false;
  int FLockDepth = 0;
  bool FLockWrite = false;
  bool FUpgraded = false;
  bool FHeaderLockTaken = false;
  // The operation reads on the connection's kept map pages, without the header lock.
  bool FKeptRead = false;
  // The current index's cursor stands on the current record.
  bool FCursorSynced = false;
  uint32_t FSeenWriteCounter = 0;
  // The database's rollback count when the table was last seen (TDiskMgr::RollbackGeneration): a
  // rolled-back change may leave the write counter as it was while the roots are not.
  uint64_t FSeenGeneration = 0;
  uint64_t FRecordGeneration = 0;
  bool FSeenValid = false;

  std::vector<uint8_t> FRecord;      // current record
  std::vector<uint8_t> FEditRecord;  // edit or insert buffer
  bool FAutoIncDrawn = false;        // the insert buffer's auto-increment value is drawn already
  uint32_t FCurrentAddress = 0;
  // The table's write counter when the current record was read.
  uint32_t FRecordWriteCounter = 0;
  uint32_t FRecordLock = 0;
  uint32_t FEditSequence = 0;
  uint32_t FEditUpdateCount = 0;
  bool FEof = true;
  bool FBof = true;

  std::string FFilterText;
  bool FFiltered = false;
  int FFilterOptions = 0;
  std::unique_ptr<TUdbFilterMgr> FFilter;
  size_t FFilterPos = 0;
  int FDisableCount = 0;
};

// The read lock of a table for as long as it lives (TUdbTable::HoldForRead).
class TTableReadHold {
public:
  explicit TTableReadHold(TUdbTable& Table) : FTable(Table) { FTable.HoldForRead(); }
  ~TTableReadHold() {
    try {
      FTable.ReleaseHold();
    } catch (...) {
      // Ending a read cannot fail the read.
    }
  }
  TTableReadHold(const TTableReadHold&) = delete;
  TTableReadHold& operator=(const TTableReadHold&) = delete;

private:
  TUdbTable& FTable;
};

}  // namespace twk
