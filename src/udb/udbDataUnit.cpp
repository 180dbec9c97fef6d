/*
 * Lays out table records as flat byte buffers, reads and writes field values in them, and moves
 * records and their blobs to and from block storage. The field list fixes offsets and the record
 * size first, since the record manager sizes its buffers and blob cache from it when opened. A
 * record read with a kept copy becomes the current one: its blobs load on demand, change in
 * memory, and go out just before the record that refers to them. Checks run ahead of writes where
 * possible, so that damaged data stops a change early.
 */
#include "udb/udbDataUnit.h"

#include <algorithm>
#include <cstring>

#include "platform/Guids.h"
#include "platform/StrUtils.h"
#include "udb/udbBytes.h"
#include "udb/udbTableHeaders.h"

namespace twk {

namespace {

// Indexed directly by the stored type ordinal, so the order must match TFieldType: entry 15 is
// ftBlob, entry 37 the last.
const char* const kFieldTypeNames[] = {
    "ftUnknown",  "ftString",   "ftSmallint",    "ftInteger",  "ftWord",      "ftBoolean",  "ftFloat",
    "ftCurrency", "ftBCD",      "ftDate",        "ftTime",     "ftDateTime",  "ftBytes",    "ftVarBytes",
    "ftAutoInc",  "ftBlob",     "ftMemo",        "ftGraphic",  "ftFmtMemo",   "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor", "ftFixedChar",  "ftWideString", "ftLargeint", "ftADT",     "ftArray",
    "ftReference", "ftDataSet", "ftOraBlob",     "ftOraClob",  "ftVariant",   "ftInterface", "ftIDispatch",
    "ftGuid",     "ftTimeStamp", "ftFMTBcd",
};

constexpr uint32_t kStatusOffset = 0;
// The 32-bit header values sit at offsets 2, 6 and 10, which are not multiples of four, so they
// are read and written through the byte helpers and not by casting the pointer.
constexpr uint32_t kSignatureOffset = 2;
constexpr uint32_t kSequenceOffset = 6;
constexpr uint32_t kUpdateCountOffset = 10;

}  // namespace

// Ordinals outside the table still give usable text, for example "field type 99", so error
// messages can name a bad type read from a definition.
std::string FieldTypeName(int32_t Type) {
  if (Type >= 0 && Type < static_cast<int32_t>(std::size(kFieldTypeNames))) return kFieldTypeNames[Type];
  return Format("field type %d", Type);
}

// The range test relies on the four blob types having adjacent ordinals, 15 to 18.
bool IsBlobFieldType(int32_t Type) { return Type >= ftBlob && Type <= ftFmtMemo; }

// The 0 returned for other types doubles as the test for an unsupported type in SetDataType. A
// string declared as 20 bytes takes 21 here; its two marker bytes are added in SetDefaultOffsets.
uint32_t StoredFieldSize(int32_t Type, uint32_t DeclaredSize) {
  switch (Type) {
    case ftString: return DeclaredSize + 1;
    case ftSmallint:
    case ftWord: return 2;
    case ftInteger:
    case ftAutoInc: return 4;
    case ftBoolean: return 1;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime: return 8;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: return 8;
    default: return 0;
  }
}

uint8_t RecordStatus(const uint8_t* RecBuf) { return RecBuf[kStatusOffset]; }
uint32_t RecordSignature(const uint8_t* RecBuf) { return GetLE32(RecBuf + kSignatureOffset); }
uint32_t RecordSequenceNo(const uint8_t* RecBuf) { return GetLE32(RecBuf + kSequenceOffset); }
uint32_t RecordUpdateCount(const uint8_t* RecBuf) { return GetLE32(RecBuf + kUpdateCountOffset); }
void SetRecordUpdateCount(uint8_t* RecBuf, uint32_t Value) { PutLE32(RecBuf + kUpdateCountOffset, Value); }

// ---------------------------------------------------------------------------------------------
// TInternalFieldItem

TInternalFieldItem::TInternalFieldItem() {
  uint32_t Random = 0;
  RandomBytes(&Random, sizeof Random);
  // Clearing the top bit keeps the random id from turning negative in the signed field.
  FieldGeneratorId = static_cast<int32_t>(Random & 0x7FFFFFFF);
}

// For a string this leaves FieldSize as it was, so SetDeclaredSize has to follow; for the other
// types the size is final here.
void TInternalFieldItem::SetDataType(int32_t Type) {
  // The size argument of 1 only probes whether the type can be stored; 0 comes back for types such
  // as ftBCD.
  if (StoredFieldSize(Type, 1) == 0) RaiseUdbError(ueInvalidFieldType, FieldTypeName(Type));
  FDataType = Type;
  IsVariable = Type == ftString;
  if (Type != ftString) FieldSize = StoredFieldSize(Type, 0);
}

void TInternalFieldItem::SetDeclaredSize(uint32_t Size) {
  if (FDataType != ftString) return;
  // The limits keep the stored size between 2 and 256 bytes, the same range SetDefaultOffsets
  // checks again.
  if (Size < 1 || Size > 255)
    RaiseUdbError(ueInvalidFieldLength, Format(UdbText::NotValidLengthFmt, std::to_string(Size).c_str(), 1, 255));
  FieldSize = Size + 1;
}

// ---------------------------------------------------------------------------------------------
// TInternalFields

TInternalFieldItem& TInternalFields::AddField(const std::string& Name, int32_t Type, uint32_t DeclaredSize,
                                              bool Required) {
  // The index table has 256 slots, so this limit also keeps every field index inside it.
  if (FItems.size() >= kMaxFields) RaiseUdbError(ueFieldCountInCreate, Format("Maximum allowed is %u", kMaxFields));
  auto Item = std::make_unique<TInternalFieldItem>();
  // Longer names are cut to 40 bytes without an error, so a later lookup must use the shortened
  // name.
  Item->FieldName = Name.substr(0, 40);
  // The type has to be set before the size, because SetDeclaredSize ignores its argument unless
  // the type is already ftString.
  Item->SetDataType(Type);
  Item->SetDeclaredSize(DeclaredSize);
  Item->Required = Required;
  Item->FieldIndex = static_cast<int32_t>(FItems.size());
  Item->FieldNo = Item->FieldIndex + 1;
  // The item joins the list only after type and size were accepted, so a rejected field leaves the
  // list unchanged. GetField cannot find the new field until the index is rebuilt.
  FItems.push_back(std::move(Item));
  return *FItems.back();
}

const TInternalFieldItem* TInternalFields::FindField(const std::string& Name) const {
  for (const auto& Item : FItems)
    if (SameText(Item->FieldName, Name)) return Item.get();
  return nullptr;
}

// Maps each field index to its position in the list and refreshes the blob and auto-increment
// facts. Must run again after fields or their indexes change, because GetField trusts the table.
// If several auto-increment fields exist, the last one in the list is remembered.
void TInternalFields::RebuildIndex() {
  std::fill(FIndexTable.begin(), FIndexTable.end(), -1);
  FHasBlobFields = false;
  FAutoIncField = -1;
  for (size_t I = 0; I < FItems.size(); ++I) {
    const int32_t Index = FItems[I]->FieldIndex;
    if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) RaiseUdbError(ueInternal, "Invalid field index");
    // Together with the range check this makes the indexes a permutation of 0 to count - 1: no
    // gaps and no duplicates.
    if (FIndexTable[Index] != -1) RaiseUdbError(ueInternal, "Field indexes degenerate");
    FIndexTable[Index] = static_cast<int16_t>(I);
    if (FItems[I]->IsBlob()) FHasBlobFields = true;
    if (FItems[I]->DataType() == ftAutoInc) FAutoIncField = Index;
  }
}

const TInternalFieldItem& TInternalFields::GetField(int32_t FieldIndex) const {
  if (FieldIndex < 0 || static_cast<size_t>(FieldIndex) >= FItems.size() || FIndexTable[FieldIndex] < 0)
    RaiseUdbError(ueInternal, "Invalid field index in GetField");
  return *FItems[FIndexTable[FieldIndex]];
}

// Places null flags first and data after them, in list order. With an Integer, a String of 10 and
// a Blob, the flags take 14 to 16, the integer starts at 17, the string marker at 21 and its data
// at 23 (11 bytes), the blob reference at 34, and the record is 42 bytes long.
void TInternalFields::SetDefaultOffsets() {
  const uint32_t N = static_cast<uint32_t>(FItems.size());
  uint32_t Offset = kRecordHeaderSize + N;
  for (uint32_t I = 0; I < N; ++I) {
    TInternalFieldItem& F = *FItems[I];
    F.NullFlagOffset = kRecordHeaderSize + I;
    if (F.DataType() == ftString) {
      if (F.FieldSize < 2 || F.FieldSize > 256)
        RaiseUdbError(ueInvalidFieldLength, Format(UdbText::NotValidLengthFmt, F.FieldName.c_str(), 1, 255));
      F.SizeMarkerOffset = Offset;
      F.DataOffset = Offset + 2;
      Offset += 2 + F.FieldSize;
    } else {
      F.FieldSize = StoredFieldSize(F.DataType(), 0);
      // Zero can stand for "no marker" because offset 0 belongs to the record header and no field
      // can be placed there.
      F.SizeMarkerOffset = 0;
      F.DataOffset = Offset;
      Offset += F.FieldSize;
    }
  }
  FRecordSize = Offset;
  RebuildIndex();
}

// Zeroes the data and marker too, so no old value stays behind the cleared flag. It accepts blob
// fields as well, wiping the reference without freeing the chain.
void TInternalFields::SetFieldNull(uint8_t* RecBuf, int32_t FieldIndex) const {
  const TInternalFieldItem& F = GetField(FieldIndex);
  RecBuf[F.NullFlagOffset] = 0;
  std::memset(RecBuf + F.DataOffset, 0, F.FieldSize);
  if (F.SizeMarkerOffset != 0) PutLE16(RecBuf + F.SizeMarkerOffset, 0);
}

// All length checks come before the first write, so a rejected value leaves the record as it was.
// A null Data pointer stores null, while a string with a valid pointer and Length 0 is stored as
// empty but not null.
void TInternalFields::SetFieldData(uint8_t* RecBuf, int32_t FieldIndex, const void* Data, int32_t Length) const {
  const TInternalFieldItem& F = GetField(FieldIndex);
  if (F.IsBlob()) RaiseUdbError(ueInternal, "Unable to use this method to access blob fields");
  if (Data == nullptr) {
    SetFieldNull(RecBuf, FieldIndex);
    return;
  }
  if (Length > static_cast<int32_t>(F.FieldSize)) RaiseUdbError(ueInternal, "Field data length is out of range");
  if (F.SizeMarkerOffset != 0) {
    // The "full size" meaning of a negative length works only for fixed-size fields; a string
    // needs its real byte count for the marker.
    if (Length < 0) RaiseUdbError(ueInternal, "Invalid data length in set field");
    // The last byte of a string's area always stays zero.
    if (Length > static_cast<int32_t>(F.FieldSize) - 1) RaiseUdbError(ueInternal, "Field data length is out of range");
    PutLE16(RecBuf + F.SizeMarkerOffset, static_cast<uint16_t>(Length));
  }
  const uint32_t Count = Length < 0 ? F.FieldSize : static_cast<uint32_t>(Length);
  RecBuf[F.NullFlagOffset] = 1;
  // A shorter value must not leave the tail of the previous one behind it; a full-size value
  // overwrites everything anyway.
  if (Count < F.FieldSize) std::memset(RecBuf + F.DataOffset, 0, F.FieldSize);
  std::memcpy(RecBuf + F.DataOffset, Data, Count);
}

bool TInternalFields::IsFieldNull(const uint8_t* RecBuf, int32_t FieldIndex) const {
  return RecBuf[GetField(FieldIndex).NullFlagOffset] == 0;
}

// For null, Buffer is left untouched and Length becomes 0, so callers can preset a default, as
// InsertRecord does for the auto-increment value.
bool TInternalFields::GetFieldData(const uint8_t* RecBuf, int32_t FieldIndex, void* Buffer, uint32_t* Length) const {
  const TInternalFieldItem& F = GetField(FieldIndex);
  if (F.IsBlob())
    RaiseUdbError(ueInternal, Format("Unable to use this method to access blob fields. Field : %d", F.FieldNo));
  if (Length) *Length = 0;
  if (RecBuf[F.NullFlagOffset] == 0) return false;
  uint32_t Count = F.FieldSize;
  if (F.SizeMarkerOffset != 0) {
    Count = GetLE16(RecBuf + F.SizeMarkerOffset);
    // SetFieldData stores at most FieldSize - 1, so a marker equal to the size is already damage.
    // For a string declared as 10 bytes, 10 is the largest valid marker and 11 raises the error.
    if (Count >= F.FieldSize)
      RaiseUdbError(ueDataCorruption,
                    Format("The length marker of field %s (%u) exceeds its size", F.FieldName.c_str(), Count));
  }
  std::memset(Buffer, 0, F.FieldSize);
  std::memcpy(Buffer, RecBuf + F.DataOffset, Count);
  if (Length) *Length = Count;
  return true;
}

void TInternalFields::GetBlobRef(const uint8_t* RecBuf, int32_t FieldIndex, uint32_t& Address, uint32_t& Length) const {
  const TInternalFieldItem& F = GetField(FieldIndex);
  if (!F.IsBlob()) RaiseUdbError(ueFieldNotBlob, F.FieldName);
  // The null flag outranks the stored bytes: a null field reports no chain even if its reference
  // bytes are not zero.
  if (RecBuf[F.NullFlagOffset] == 0) {
    Address = 0;
    Length = 0;
    return;
  }
  Address = GetLE32(RecBuf + F.DataOffset);
  Length = GetLE32(RecBuf + F.DataOffset + 4);
}

void TInternalFields::SetBlobRef(uint8_t* RecBuf, int32_t FieldIndex, uint32_t Address, uint32_t Length) const {
  const TInternalFieldItem& F = GetField(FieldIndex);
  if (!F.IsBlob()) RaiseUdbError(ueFieldNotBlob, F.FieldName);
  PutLE32(RecBuf + F.DataOffset, Address);
  PutLE32(RecBuf + F.DataOffset + 4, Length);
  // A zero length means null, so an empty blob and a null blob are the same thing in a record.
  RecBuf[F.NullFlagOffset] = Length != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// TBlobMgr

void TBlobMgr::Reset(const TInternalFields& Fields) {
  FBlobs.clear();
  for (size_t I = 0; I < Fields.Count(); ++I)
    if (Fields.Item(I).IsBlob()) FBlobs.push_back({Fields.Item(I).FieldIndex, bsReread, {}});
}

TBlob& TBlobMgr::Find(const TInternalFields& Fields, int32_t FieldIndex) {
  for (TBlob& B : FBlobs)
    if (B.FieldIndex == FieldIndex) return B;
  RaiseUdbError(ueFieldNotBlob, Fields.GetField(FieldIndex).FieldName);
}

// Drops cached values and also unsaved changes, so it must not run while a changed blob still has
// to be written.
void TBlobMgr::MarkAllReread() {
  for (TBlob& B : FBlobs) {
    B.State = bsReread;
    B.Value.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// TRecordMgr

TRecordMgr::TRecordMgr(const TInternalFields& Fields) : FFields(Fields) {}

// Only possible before Open, which sizes the record copy; a later change would make copies run
// past that buffer.
void TRecordMgr::SetRecordSize(uint32_t Value) {
  if (!FRecordCopy.empty()) RaiseUdbError(ueInternal, "Setting record size when buffers set");
  FRecordSize = Value;
}

// The interfaces are kept as plain pointers and must outlive their use here. They are stored only
// after all checks pass, so a failed first Open leaves the manager closed.
void TRecordMgr::Open(TBaseIOInterface* RecordInterface, TBlobInterface* BlobInterface) {
  if (FRecordSize == 0) FRecordSize = FFields.RecordSize();
  if (FRecordSize == 0 || RecordInterface == nullptr) RaiseUdbError(ueNotInitialized);
  // Records are read and written as whole blocks, so a layout of another size would not match what
  // is stored.
  if (FRecordSize != static_cast<uint32_t>(RecordInterface->BlockSize()))
    RaiseUdbError(ueInternal, "The record size differs from the record block size");
  if (FFields.HasBlobFields() && BlobInterface == nullptr)
    RaiseUdbError(ueNotInitialized, "The table has blob fields but no blob interface");
  FRecordInterface = RecordInterface;
  FBlobInterface = BlobInterface;
  FRecordCopy.assign(FRecordSize, 0);
  FBlobMgr.Reset(FFields);
}

void TRecordMgr::CheckOpened(TUdbCaller Caller) const {
  if (FRecordInterface == nullptr) RaiseUdbError(ueNotInitialized, "The record manager is not open", Caller);
}

void TRecordMgr::LoadChainHeads(const TTableHeader& Header) {
  CheckOpened();
  FRecordInterface->SetFirstFreeBlock(Header.RecordFreeHead());
  // Tables without blob fields may be opened without a blob interface, and then have no second
  // chain to load.
  if (FBlobInterface) FBlobInterface->IOInterface()->SetFirstFreeBlock(Header.BlobFreeHead());
}

void TRecordMgr::StoreChainHeads(TTableHeader& Header) const {
  CheckOpened();
  Header.SetRecordFreeHead(FRecordInterface->FirstFreeBlock());
  if (FBlobInterface) Header.SetBlobFreeHead(FBlobInterface->IOInterface()->FirstFreeBlock());
}

// The signature ties the block to its owner: for table id 3 it is 3 * 16 + 9 = 57, so a live
// record of another table is rejected too.
bool TRecordMgr::IsLiveRecord(const uint8_t* Buffer) const {
  return RecordStatus(Buffer) == kRecordLive &&
         RecordSignature(Buffer) == AllocationCode(FRecordInterface->TableId(), puRecord);
}

void TRecordMgr::CheckLiveRecord(uint32_t Address, TUdbCaller Caller) {
  // The stored block goes into a buffer of its own, so the new contents waiting in the caller's
  // buffer are not overwritten by the check.
  std::vector<uint8_t> Current(FRecordSize);
  FRecordInterface->CheckBlockAddress(Address, Caller);
  FRecordInterface->ReadBlock(Address, FRecordSize, Current.data());
  if (!IsLiveRecord(Current.data()))
    RaiseUdbError(ueDataCorruption, Format("The block at %u is not a live record of this table", Address), Caller);
}

uint32_t TRecordMgr::AddRecord(const uint8_t* Data) {
  CheckOpened();
  return FRecordInterface->AllocateNewAddress(FRecordSize, Data);
}

// With KeepCopy the record becomes the current one and unsaved blob changes are discarded. Without
// it the blob cache still belongs to the earlier record, so Buffer must not be passed to GetBlob
// or SetBlob as if it were current.
void TRecordMgr::ReadRecord(uint32_t Address, uint8_t* Buffer, bool KeepCopy) {
  CheckOpened();
  FRecordInterface->CheckBlockAddress(Address);
  FRecordInterface->ReadBlock(Address, FRecordSize, Buffer);
  if (KeepCopy) {
    std::copy_n(Buffer, FRecordSize, FRecordCopy.begin());
    FBlobMgr.MarkAllReread();
  }
}

void TRecordMgr::UpdateRecord(uint32_t Address, uint8_t* RecBuf) {
  CheckOpened();
  CheckLiveRecord(Address);
  // Blobs go first because writing them can change the references in RecBuf, and the block written
  // next must carry the new ones. The update counter is stored as the caller left it.
  WriteBlobs(RecBuf);
  FRecordInterface->WriteBlock(Address, FRecordSize, RecBuf);
  std::copy_n(RecBuf, FRecordSize, FRecordCopy.begin());
}

// Releases the record's block only. Blob chains must be freed through FreeBlobs beforehand, while
// the record holding their addresses can still be read.
void TRecordMgr::DeleteRecord(uint32_t Address) {
  CheckOpened();
  CheckLiveRecord(Address);
  FRecordInterface->ReleaseBlock(Address, FRecordSize);
  FBlobMgr.MarkAllReread();
}

uint32_t TRecordMgr::InsertRecord(uint8_t* RecBuf, TTableHeader& Header, bool AutoIncDrawn) {
  CheckOpened();
  // The record's auto-increment value: drawn now, or drawn before. Either way the header's counter
  // ends at least at it (a value drawn before a rollback can lie beyond the counter now).
  const int32_t AutoInc = FFields.AutoIncField();
  uint32_t AutoIncValue = 0;
  if (AutoInc >= 0 && !AutoIncDrawn) {
    const int32_t Value = static_cast<int32_t>(Header.LastAutoInc() + 1);
    FFields.SetFieldData(RecBuf, AutoInc, &Value, -1);
  }
  if (AutoInc >= 0) {
    int32_t Value = 0;
    FFields.GetFieldData(RecBuf, AutoInc, &Value);
    // Negative values count as 0, since the unsigned cast would turn -1 into 4294967295 and push
    // the header's counter to its end.
    AutoIncValue = static_cast<uint32_t>(std::max(Value, 0));
  }
  // The header keeps its old number until the block is allocated, so an insert that fails earlier
  // does not use up a sequence number.
  const uint32_t Sequence = Header.LastSequenceNo() + 1;
  PutLE32(RecBuf + kSequenceOffset, Sequence);
  PutLE32(RecBuf + kSignatureOffset, AllocationCode(FRecordInterface->TableId(), puRecord));
  SetRecordUpdateCount(RecBuf, 0);
  RecBuf[kStatusOffset] = kRecordLive;
  RecBuf[1] = 0;
  // A new record owns no chain yet: references left in the buffer (say, from a copied record)
  // belong to another record and must be neither adopted nor rewritten.
  for (const TBlob& Blob : FBlobMgr.Blobs()) FFields.SetBlobRef(RecBuf, Blob.FieldIndex, 0, 0);
  // The record's block is checked before the blobs are written, so that damage met there
  // stops the insert before its first write.
  FRecordInterface->CheckAllocation(1);
  WriteBlobs(RecBuf);
  const uint32_t Address = AddRecord(RecBuf);
  std::copy_n(RecBuf, FRecordSize, FRecordCopy.begin());
  // The counter only moves up: with 7 in the header, a drawn value of 12 raises it to 12, while a
  // drawn value of 5 leaves it at 7.
  if (AutoIncValue > Header.LastAutoInc()) Header.SetLastAutoInc(AutoIncValue);
  Header.SetLastSequenceNo(Sequence);
  return Address;
}

// RecBuf must be the record the cache belongs to; it is only read to see whether a chain is
// stored. Its reference keeps pointing to the old chain until WriteBlobs runs.
void TRecordMgr::SetBlob(const uint8_t* RecBuf, int32_t FieldIndex, const std::string& Stream) {
  TBlob& Blob = FBlobMgr.Find(FFields, FieldIndex);
  uint32_t Address = 0, Length = 0;
  FFields.GetBlobRef(RecBuf, FieldIndex, Address, Length);
  const bool HasValue = Length != 0 || (Blob.State == bsChanged && !Blob.Value.empty());
  // Emptying a field that is already empty is no change. Emptying one with a stored chain does
  // count, because WriteBlobs must then free that chain.
  if (Stream.empty() && !HasValue) return;
  Blob.Value = Stream;
  Blob.State = bsChanged;
}

// Returns a reference into the cache, whose contents change with the next SetBlob or
// MarkAllReread; copy the value to keep it. A null field gives an empty string.
const std::string& TRecordMgr::GetBlob(const uint8_t* RecBuf, int32_t FieldIndex) {
  TBlob& Blob = FBlobMgr.Find(FFields, FieldIndex);
  if (Blob.State != bsReread) return Blob.Value;
  uint32_t Address = 0, Length = 0;
  FFields.GetBlobRef(RecBuf, FieldIndex, Address, Length);
  std::string Value;
  if (Length != 0) {
    if (Address == 0) RaiseUdbError(ueInternal, "Unexpected error in reading blob data");
    FBlobInterface->ReadBlob(Address, Value, Length);
  }
  // State and value change only after the read succeeded, so a failed read is tried again on the
  // next call.
  Blob.Value = std::move(Value);
  Blob.State = bsCached;
  return Blob.Value;
}

void TRecordMgr::WriteBlobs(uint8_t* RecBuf) {
  // Every chain to be rewritten (against its stored length) and every free block to be taken is
  // checked before the first write; the chains walked here are the ones rewritten.
  uint64_t NewBlocks = 0;
  // Shares its index with the blob list; an entry stays empty when the blob is unchanged or has no
  // stored chain.
  std::vector<std::vector<TBlobInterface::TChainBlock>> Chains(FBlobMgr.Blobs().size());
  for (size_t I = 0; I < FBlobMgr.Blobs().size(); ++I) {
    const TBlob& Blob = FBlobMgr.Blobs()[I];
    if (Blob.State != bsChanged) continue;
    uint32_t Address = 0, Length = 0;
    FFields.GetBlobRef(RecBuf, Blob.FieldIndex, Address, Length);
    if (Length != 0) Chains[I] = FBlobInterface->CollectChain(Address, Length);
    const uint64_t Needed = FBlobInterface->BlocksFor(Blob.Value.size());
    // Only growth is counted: 5 blocks needed against a chain of 3 adds 2. The comparison also
    // prevents the unsigned subtraction from wrapping when the value shrinks.
    if (Needed > Chains[I].size()) NewBlocks += Needed - Chains[I].size();
  }
  // Skipping a zero count also keeps a table without blobs from touching a blob interface it may
  // not have.
  if (NewBlocks > 0) FBlobInterface->IOInterface()->CheckAllocation(NewBlocks);
  for (size_t I = 0; I < FBlobMgr.Blobs().size(); ++I) {
    TBlob& Blob = FBlobMgr.Blobs()[I];
    if (Blob.State != bsChanged) continue;
    uint32_t Address = 0, Length = 0;
    FFields.GetBlobRef(RecBuf, Blob.FieldIndex, Address, Length);
    const bool Stored = Length != 0;
    // Four cases follow from stored or not and empty or not: write a new chain, rewrite the old
    // one, free it, or, with nothing stored and nothing to store, write no blocks.
    if (!Stored && !Blob.Value.empty()) {
      Address = FBlobInterface->WriteNewBlob(Blob.Value);
      Length = static_cast<uint32_t>(Blob.Value.size());
    } else if (Stored && !Blob.Value.empty()) {
      Address = FBlobInterface->RewriteChain(Chains[I], Blob.Value);
      Length = static_cast<uint32_t>(Blob.Value.size());
    } else if (Stored) {
      FBlobInterface->RewriteChain(Chains[I], Blob.Value);  // frees the chain
      Address = 0;
      Length = 0;
    }
    FFields.SetBlobRef(RecBuf, Blob.FieldIndex, Address, Length);
    // Marked as cached so that a second call does not write the same value again. The caller still
    // has to store RecBuf, or the new references are lost.
    Blob.State = bsCached;
  }
}

// RecBuf must hold the record as stored, since its references decide which chains are freed. They
// are not cleared in the buffer, so it must not be used to free the same chains twice.
void TRecordMgr::FreeBlobs(const uint8_t* RecBuf) {
  CheckOpened();
  if (!IsLiveRecord(RecBuf))
    RaiseUdbError(ueDataCorruption, "The blobs of a block that is not a live record of this table cannot be freed");
  // Every chain is checked before the first one is freed.
  std::vector<uint32_t> Chains;
  for (const TBlob& Blob : FBlobMgr.Blobs()) {
    uint32_t Address = 0, Length = 0;
    FFields.GetBlobRef(RecBuf, Blob.FieldIndex, Address, Length);
    if (Length == 0) continue;
    // The returned blocks are not needed; the call is made for its check of the chain against the
    // stored length.
    FBlobInterface->CollectChain(Address, Length);
    Chains.push_back(Address);
  }
  for (uint32_t Address : Chains) FBlobInterface->FreeBlob(Address);
  FBlobMgr.MarkAllReread();
}

}  // namespace twk
