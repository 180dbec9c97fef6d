// Index keys: the key fields of an index, the key slot format and the key order.
//
// Every entry of an index node is one slot of exactly M = MaximumKeySize bytes:
//   0    u16  entry length, always M
//   2    u32  inner nodes: number of records in the child's subtree; leaves: 0
//   6    u32  leaves: address of the record block; inner nodes: address of the child node
//   10   K    null bitmap, K = KeyDataOffset = number of key fields div 8 + 1 bytes; bit 7 of the
//             first byte is key field 0, then downwards; a set bit means the field has a value
//   10+K ...  values of the present fields in key-field order: a string as u16 length plus that
//             many bytes, every other type as its stored bytes in the record; absent fields take
//             no bytes; the rest of the slot is zero
//
// Key order: field by field (optionally only the first n fields); the first difference decides
// and is negated for a descending field. An absent value sorts before a present one. Integers
// compare as signed values (Word unsigned), Booleans by byte, Float/Currency/Date/Time/DateTime
// as doubles (NaN above every number), strings by the table's sort order (udbCollation.h).
//
// A non-unique index carries one more, hidden key field: the record's sequence number (record
// offset 6, its presence taken from the status byte), so that no two keys of an index are equal.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "udb/udbCollation.h"
#include "udb/udbDataUnit.h"

namespace twk {

constexpr uint32_t kKeySlotHeader = 10;      // length, count, address
constexpr uint32_t kKeyCountOffset = 2;
constexpr uint32_t kKeyAddressOffset = 6;
constexpr uint32_t kMaxKeyFields = 32;
constexpr uint32_t kMaxKeySizeLimit = 500;
constexpr uint32_t kSequenceNoOffset = 6;    // record offset of the sequence number
constexpr uint32_t kRecordStatusOffset = 0;  // record offset of the status byte

class TKeyFieldItem {
public:
  std::string FieldName;
  int32_t DataType = ftUnknown;
  int32_t FieldSize = 0;  // stored bytes in the record (strings: declared size + 1)
  bool CaseInsensitive = false;
  bool Descending = false;
  bool IsVariable = false;
  int32_t RecBufOffset = 0;  // data offset in the record
  int32_t NullFlagOffset = 0;
  int32_t SizeMarkerOffset = 0;
  int32_t PhysicalFieldNo = 0;
  std::string IndexName;
  bool Hidden = false;
  int32_t KeyIndex = 0;

  bool operator==(const TKeyFieldItem&) const = default;
};

// The key fields of one index in key order, and the size of the key's null bitmap.
class TKeyFields {
public:
  std::vector<TKeyFieldItem> Items;
  uint32_t KeyDataOffset = 1;

  size_t Count() const { return Items.size(); }
  // The number of leading fields that are not hidden.
  int VisibleCount() const;
  void UpdateKeyDataOffset() { KeyDataOffset = static_cast<uint32_t>(Items.size()) / 8 + 1; }
};

// Bytes a key value of this type takes besides a string's bytes (2 for the string's length).
uint32_t KeyCoreSize(int32_t DataType);
bool IsIndexableFieldType(int32_t DataType);
// 10 + the core sizes + the string field sizes + the bitmap.
uint32_t ComputeMaximumKeySize(const TKeyFields& Fields);
// Checks that every key field lies inside a record of RecordSize bytes and has a sound type and
// size; a damaged definition ends in error 8581 naming Caller.
void CheckKeyFieldsAgainstRecord(const TKeyFields& Fields, uint32_t RecordSize,
                                 TUdbCaller Caller = TUdbCaller::current());

// The hidden sequence-number key field of a non-unique index.
TKeyFieldItem MakeSequenceKeyField(const std::string& IndexName, int32_t KeyIndex, bool Descending);

// One decoded field value of a key.
struct TKeyValue {
  bool Present = false;
  const uint8_t* Data = nullptr;
  uint32_t Size = 0;
};

// Decodes the fields of a slot, checking every length against the slot; error 8581 "Invalid key
// size" with Caller when the bytes do not fit.
void DecodeKey(const TKeyFields& Fields, const uint8_t* Slot, uint32_t SlotSize, TKeyValue* Out,
               TUdbCaller Caller = TUdbCaller::current());

// Compares two field values of one key field; <0, 0, >0 before the descending flag is applied.
int CompareKeyValues(const TKeyFieldItem& Field, const TKeyValue& A, const TKeyValue& B, TUdbSortOrder Order);

// Compares two slots over their first FieldLimit fields (all when FieldLimit < 0).
int CompareKeys(const TKeyFields& Fields, TUdbSortOrder Order, const uint8_t* A, const uint8_t* B, uint32_t SlotSize,
                int FieldLimit = -1);

// Fills the key part (offset 10 on) of a slot of SlotSize bytes from a record; the slot header
// is left to the caller.
void BuildKeyFromRecord(const TKeyFields& Fields, const uint8_t* RecBuf, uint32_t RecordSize, uint8_t* Slot,
                        uint32_t SlotSize);

// A value given by a caller to search for: null, integer, floating point, Boolean or string.
using TKeySearchValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

// Fills the key part of a slot from values in key-field order (fewer values than fields leave the
// rest absent). A value that does not fit its field's type is error 10000.
void BuildKeyFromValues(const TKeyFields& Fields, const std::vector<TKeySearchValue>& Values, uint8_t* Slot,
                        uint32_t SlotSize);

// A search key decoded once, so that comparing it with many slots reads only the slot bytes.
class TOptimizedSearchKey {
public:
  // The key bytes are copied; FieldCount < 0 compares every field. Bias decides what an equal
  // prefix means: 0 equal, -1 the search key sorts before every key with that prefix, +1 after.
  void Assign(const TKeyFields& Fields, TUdbSortOrder Order, const uint8_t* Key, uint32_t SlotSize, int FieldCount,
              int Bias);
  // <0, 0, >0: the search key against the slot.
  int Compare(const uint8_t* Slot) const;
  int FieldCount() const { return FFieldCount; }

private:
  const TKeyFields* FFields = nullptr;
  TUdbSortOrder FOrder = soANSI;
  std::vector<uint8_t> FKey;
  std::vector<TKeyValue> FValues;
  uint32_t FSlotSize = 0;
  int FFieldCount = 0;
  int FBias = 0;
};

}  // namespace twk
