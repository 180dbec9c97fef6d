// Records, their physical field layout and their blobs.
//
// A record is one block of the table's record interface (R bytes):
//   0        u8   status: 1 = live record
//   1        u8   zero
//   2        u32  signature: table id * 16 + 9 (the record usage code of the owning table)
//   6        u32  sequence number, unique within the table, given on insert, never changed
//   10       u32  update counter, 0 on insert, +1 on every update
//   14       n    null flags, one byte per field in field order: 0 = null, 1 = has a value
//   14 + n   ...  field data in field order; a string's u16 length marker sits right before its data
//
// Stored forms: strings are their bytes zero-padded to declared size + 1 (so a full string still
// ends in a zero byte) with the marker giving the byte count; Smallint i16, Integer and AutoInc
// i32, Word u16, Boolean one byte 0/1; Float, Currency, Date, Time and DateTime an IEEE double
// (date-times as days since 1899-12-30); Blob, Memo, Graphic and FmtMemo a reference of u32
// address of the first blob block and u32 length in bytes. All little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbBlockIO.h"

namespace twk {

class TTableHeader;

// The field types a table may use, with the ordinals that are stored in table definitions.
enum TFieldType : int32_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};

std::string FieldTypeName(int32_t Type);
bool IsBlobFieldType(int32_t Type);
// Bytes a field of this type takes in a record (for strings: without the marker, from the
// declared size); 0 for a type the engine does not store.
uint32_t StoredFieldSize(int32_t Type, uint32_t DeclaredSize);

constexpr uint32_t kRecordHeaderSize = 14;
constexpr uint32_t kMaxFields = 255;
constexpr uint8_t kRecordLive = 1;

class TInternalFieldItem {
public:
  TInternalFieldItem();

  int32_t Decimals = 0;
  uint32_t NullFlagOffset = 0;
  uint32_t DataOffset = 0;
  uint32_t FieldSize = 0;  // stored bytes without the marker
  std::string FieldName;
  int32_t FieldNo = 0;
  bool IsVariable = false;
  uint32_t SizeMarkerOffset = 0;  // 0 for fields without a marker
  std::string TextAttribute;      // carried by assignment, not used by the engine
  int32_t FieldIndex = 0;
  bool Required = false;
  int32_t FieldGeneratorId = 0;
  int32_t Spare = 0;
  bool Hidden = false;

  int32_t DataType() const { return FDataType; }
  void SetDataType(int32_t Type);
  // The declared size of a string (1-255 bytes); for other types the stored size follows the type.
  void SetDeclaredSize(uint32_t Size);
  bool IsBlob() const { return IsBlobFieldType(FDataType); }

private:
  int32_t FDataType = ftUnknown;
};

class TInternalFields {
public:
  // Adds a field at the end (its field index is its position) and draws its generator id.
  TInternalFieldItem& AddField(const std::string& Name, int32_t Type, uint32_t DeclaredSize = 0,
                               bool Required = false);
  size_t Count() const { return FItems.size(); }
  TInternalFieldItem& Item(size_t Position) { return *FItems.at(Position); }
  const TInternalFieldItem& Item(size_t Position) const { return *FItems.at(Position); }
  // Lookup by name ignores case; nullptr when there is none.
  const TInternalFieldItem* FindField(const std::string& Name) const;
  const TInternalFieldItem& GetField(int32_t FieldIndex) const;
  void RebuildIndex();
  void SetDefaultOffsets();

  uint32_t RecordSize() const { return FRecordSize; }
  bool HasBlobFields() const { return FHasBlobFields; }
  int32_t AutoIncField() const { return FAutoIncField; }

  // Field values in a record buffer of RecordSize() bytes. Length < 0 means the field's full size.
  void SetFieldData(uint8_t* RecBuf, int32_t FieldIndex, const void* Data, int32_t Length) const;
  void SetFieldNull(uint8_t* RecBuf, int32_t FieldIndex) const;
  // Copies the value into Buffer (at least FieldSize bytes, zero-filled first, so strings arrive
  // zero-terminated) and returns true, or returns false for null. Length receives the byte count.
  bool GetFieldData(const uint8_t* RecBuf, int32_t FieldIndex, void* Buffer, uint32_t* Length = nullptr) const;
  bool IsFieldNull(const uint8_t* RecBuf, int32_t FieldIndex) const;
  // The blob reference of a blob field.
  void GetBlobRef(const uint8_t* RecBuf, int32_t FieldIndex, uint32_t& Address, uint32_t& Length) const;
  void SetBlobRef(uint8_t* RecBuf, int32_t FieldIndex, uint32_t Address, uint32_t Length) const;

private:
  std::vector<std::unique_ptr<TInternalFieldItem>> FItems;
  uint32_t FRecordSize = 0;
  bool FHasBlobFields = false;
  int32_t FAutoIncField = -1;
  std::vector<int16_t> FIndexTable = std::vector<int16_t>(256, -1);
};

// Record header fields.
uint8_t RecordStatus(const uint8_t* RecBuf);
uint32_t RecordSignature(const uint8_t* RecBuf);
uint32_t RecordSequenceNo(const uint8_t* RecBuf);
uint32_t RecordUpdateCount(const uint8_t* RecBuf);
void SetRecordUpdateCount(uint8_t* RecBuf, uint32_t Value);

enum TBlobState : int32_t {
  bsReread = 1,   // must be read from the chain before use
  bsCached = 2,   // the value equals the stored chain
  bsChanged = 3,  // changed; written with the record
};

struct TBlob {
  int32_t FieldIndex = 0;
  TBlobState State = bsReread;
  std::string Value;
};

// The blob values of the open record, one per blob field.
class TBlobMgr {
public:
  void Reset(const TInternalFields& Fields);
  TBlob& Find(const TInternalFields& Fields, int32_t FieldIndex);
  std::vector<TBlob>& Blobs() { return FBlobs; }
  void MarkAllReread();

private:
  std::vector<TBlob> FBlobs;
};

class TRecordMgr {
public:
  // The fields belong to the table definition and must outlive the manager.
  explicit TRecordMgr(const TInternalFields& Fields);

  void SetRecordSize(uint32_t Value);
  uint32_t RecordSize() const { return FRecordSize; }
  void Open(TBaseIOInterface* RecordInterface, TBlobInterface* BlobInterface);
  TBaseIOInterface* RecordInterface() const { return FRecordInterface; }
  TBlobInterface* BlobInterface() const { return FBlobInterface; }

  // The record and blob free chains live in the table header; load them before a change and
  // store them back after it.
  void LoadChainHeads(const TTableHeader& Header);
  void StoreChainHeads(TTableHeader& Header) const;

  uint32_t AddRecord(const uint8_t* Data);
  void ReadRecord(uint32_t Address, uint8_t* Buffer, bool KeepCopy);
  // Writes the changed blobs (updating their references in RecBuf), then the record in place
  // over a live record of this table; the record is checked first.
  void UpdateRecord(uint32_t Address, uint8_t* RecBuf);
  void DeleteRecord(uint32_t Address);
  // True when Buffer holds a live record of this table.
  bool IsLiveRecord(const uint8_t* Buffer) const;
  const std::vector<uint8_t>& LastRecord() const { return FRecordCopy; }

  // Inserts a record: counters, signature and status are set in RecBuf, changed blobs are
  // written, the block is allocated and the header's counters advance. Keys are the caller's.
  // With AutoIncDrawn the auto-increment value in RecBuf was drawn from the header already.
  uint32_t InsertRecord(uint8_t* RecBuf, TTableHeader& Header, bool AutoIncDrawn = false);

  // Blob values. Setting replaces the cached value; the chain is written by WriteBlobs.
  void SetBlob(const uint8_t* RecBuf, int32_t FieldIndex, const std::string& Stream);
  const std::string& GetBlob(const uint8_t* RecBuf, int32_t FieldIndex);
  // Writes every changed blob and updates its reference and null flag in RecBuf.
  void WriteBlobs(uint8_t* RecBuf);
  // Frees the chains a stored record refers to (before its block is released).
  void FreeBlobs(const uint8_t* RecBuf);
  TBlobMgr& BlobMgr() { return FBlobMgr; }

private:
  void CheckOpened(TUdbCaller Caller = TUdbCaller::current()) const;
  void CheckLiveRecord(uint32_t Address, TUdbCaller Caller = TUdbCaller::current());
  const TInternalFields& FFields;
  TBaseIOInterface* FRecordInterface = nullptr;
  TBlobInterface* FBlobInterface = nullptr;
  TBlobMgr FBlobMgr;
  uint32_t FRecordSize = 0;
  std::vector<uint8_t> FRecordCopy;
};

}  // namespace twk
