/*
 * Turns records or caller-given values into fixed-size key slots and compares such slots field by
 * field. Both builders zero the key part, append the present values behind the null bitmap and set
 * one bit per value. TSlotReader walks that layout back and is the shared reader behind DecodeKey,
 * CompareKeys and TOptimizedSearchKey. CheckKeyFieldsAgainstRecord has to pass for a definition
 * before BuildKeyFromRecord runs on it, and Assign has to run before TOptimizedSearchKey can
 * compare.
 */
#include "udb/udbIndexKeys.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/StrUtils.h"
#include "udb/udbBytes.h"

namespace twk {

namespace {

// Bits run from the high end of each bitmap byte: field 0 is mask 0x80 of byte 10, field 9 is mask
// 0x40 of byte 11. Field must be below the field count, or the bit read belongs to value bytes.
bool BitSet(const uint8_t* Slot, uint32_t Field) {
  return (Slot[kKeySlotHeader + Field / 8] & (0x80u >> (Field % 8))) != 0;
}

void SetBit(uint8_t* Slot, uint32_t Field) {
  Slot[kKeySlotHeader + Field / 8] = static_cast<uint8_t>(Slot[kKeySlotHeader + Field / 8] | (0x80u >> (Field % 8)));
}

[[noreturn]] void InvalidKeySize(uint32_t Size, TUdbCaller Caller = TUdbCaller::current()) {
  RaiseUdbError(ueInternal, Format("Invalid key size: %u", Size), Caller);
}

template <typename T>
int Cmp(T A, T B) {
  // Yields exactly -1, 0 or 1, so callers can negate it for descending fields; a subtraction could
  // overflow for values far apart.
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Doubles in a total order: NaN above every number, all NaNs equal.
int CmpDouble(double A, double B) {
  const bool NA = std::isnan(A), NB = std::isnan(B);
  // Plain < is false both ways for a NaN, so Cmp alone would call it equal to every number and the
  // binary searches would lose their order.
  if (NA || NB) return NA == NB ? 0 : (NA ? 1 : -1);
  return Cmp(A, B);
}

// Walks the present values of a slot one field at a time, checking every length.
class TSlotReader {
public:
  // Keeps a reference to Fields and a pointer to Slot, so both must outlive the reader. The header
  // and the whole bitmap must fit before the first bit is tested.
  TSlotReader(const TKeyFields& Fields, const uint8_t* Slot, uint32_t SlotSize, TUdbCaller Caller)
      : FFields(Fields), FSlot(Slot), FSize(SlotSize), FCaller(Caller) {
    if (kKeySlotHeader + Fields.KeyDataOffset > SlotSize) InvalidKeySize(SlotSize, Caller);
    FPos = kKeySlotHeader + Fields.KeyDataOffset;
  }
  // Must be called for fields 0, 1, 2 and so on without gaps: FPos depends on the values already
  // passed. An absent field returns at once and leaves FPos alone, because it takes no bytes in
  // the slot.
  TKeyValue Next(uint32_t Field) {
    TKeyValue V;
    if (!BitSet(FSlot, Field)) return V;
    const TKeyFieldItem& F = FFields.Items[Field];
    V.Present = true;
    if (F.DataType == ftString) {
      if (FPos + 2 > FSize) InvalidKeySize(FPos + 2, FCaller);
      V.Size = GetLE16(FSlot + FPos);
      // FieldSize is one more than the longest text, so a field of size 21 accepts lengths 0 to 20
      // and refuses 21.
      if (V.Size >= static_cast<uint32_t>(F.FieldSize)) InvalidKeySize(V.Size, FCaller);
      FPos += 2;
    } else {
      V.Size = KeyCoreSize(F.DataType);
    }
    if (FPos + V.Size > FSize) InvalidKeySize(FPos + V.Size, FCaller);
    // The value is not copied; Data points into the slot and is good only as long as the slot's
    // bytes stay in place.
    V.Data = FSlot + FPos;
    FPos += V.Size;
    return V;
  }

private:
  const TKeyFields& FFields;
  const uint8_t* FSlot;
  uint32_t FSize;
  TUdbCaller FCaller;
  uint32_t FPos = 0;
};

}  // namespace

int TKeyFields::VisibleCount() const {
  int N = 0;
  while (N < static_cast<int>(Items.size()) && !Items[N].Hidden) ++N;
  return N;
}

uint32_t KeyCoreSize(int32_t DataType) {
  // A string's core is its 2-byte length; blobs are not key material; the rest as stored.
  if (DataType == ftString) return 2;
  if (IsBlobFieldType(DataType)) return 0;
  return StoredFieldSize(DataType, 0);
}

bool IsIndexableFieldType(int32_t DataType) { return KeyCoreSize(DataType) != 0; }

// Adds up the largest slot the fields can need. A string of FieldSize 21 plus the hidden sequence
// number gives 10 + 1 + (2 + 21) + 4 = 38 bytes.
uint32_t ComputeMaximumKeySize(const TKeyFields& Fields) {
  uint64_t Size = kKeySlotHeader + Fields.KeyDataOffset;
  for (const TKeyFieldItem& F : Fields.Items) {
    Size += KeyCoreSize(F.DataType);
    if (F.DataType == ftString && F.FieldSize > 0) Size += static_cast<uint32_t>(F.FieldSize);
  }
  // The sum is kept in 64 bits and capped, so an absurd definition yields a huge size that fails
  // the callers' limit check instead of wrapping to a small one.
  return Size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(Size);
}

// BuildKeyFromRecord reads a string's length marker on the strength of this check, so it must run
// against the same record size that is used later.
void CheckKeyFieldsAgainstRecord(const TKeyFields& Fields, uint32_t RecordSize, TUdbCaller Caller) {
  if (Fields.Items.empty() || Fields.Items.size() > kMaxKeyFields)
    RaiseUdbError(ueInternal, "KeyBuffers invalid", Caller);
  for (const TKeyFieldItem& F : Fields.Items) {
    const uint32_t Core = KeyCoreSize(F.DataType);
    if (Core == 0) RaiseUdbError(ueInternal, Format("Field type not found: %d", F.DataType), Caller);
    uint32_t Size = Core;
    if (F.DataType == ftString) {
      // Sizes 2 to 256 stand for texts of at most 1 to 255 bytes.
      if (F.FieldSize < 2 || F.FieldSize > 256) RaiseUdbError(ueInternal, "KeyBuffers invalid", Caller);
      Size = static_cast<uint32_t>(F.FieldSize);
      // Negative offsets are refused first; the 64-bit sum then cannot wrap, so an offset near the
      // 32-bit limit is still found to be outside.
      if (F.SizeMarkerOffset < 0 || static_cast<uint64_t>(F.SizeMarkerOffset) + 2 > RecordSize)
        RaiseUdbError(ueInternal, Format("Key field %s lies outside the record", F.FieldName.c_str()), Caller);
    } else if (F.FieldSize != static_cast<int32_t>(Core)) {
      RaiseUdbError(ueInternal, Format("Key field %s has size %d", F.FieldName.c_str(), F.FieldSize), Caller);
    }
    if (F.RecBufOffset < 0 || F.NullFlagOffset < 0 || static_cast<uint64_t>(F.RecBufOffset) + Size > RecordSize ||
        static_cast<uint64_t>(F.NullFlagOffset) + 1 > RecordSize)
      RaiseUdbError(ueInternal, Format("Key field %s lies outside the record", F.FieldName.c_str()), Caller);
  }
}

TKeyFieldItem MakeSequenceKeyField(const std::string& IndexName, int32_t KeyIndex, bool Descending) {
  TKeyFieldItem F;
  F.DataType = ftInteger;
  F.FieldSize = 4;
  F.Descending = Descending;
  F.RecBufOffset = kSequenceNoOffset;
  // The status byte serves as the null flag: a record whose status is 0 builds a key in which the
  // sequence number is absent.
  F.NullFlagOffset = kRecordStatusOffset;
  F.SizeMarkerOffset = 0;
  F.PhysicalFieldNo = -1;
  F.IndexName = IndexName;
  F.Hidden = true;
  F.KeyIndex = KeyIndex;
  return F;
}

void DecodeKey(const TKeyFields& Fields, const uint8_t* Slot, uint32_t SlotSize, TKeyValue* Out, TUdbCaller Caller) {
  TSlotReader Reader(Fields, Slot, SlotSize, Caller);
  // Out must have room for one value per key field. The decoded values point into Slot.
  for (uint32_t I = 0; I < Fields.Items.size(); ++I) Out[I] = Reader.Next(I);
}

int CompareKeyValues(const TKeyFieldItem& Field, const TKeyValue& A, const TKeyValue& B, TUdbSortOrder Order) {
  // Two absent values are equal. This is settled before Data is touched, as Data is null for an
  // absent value.
  if (!A.Present || !B.Present) return A.Present == B.Present ? 0 : (A.Present ? 1 : -1);
  switch (Field.DataType) {
    // The cast restores the sign: stored bytes FF FF are -1 here and sort before 0, while as a
    // Word they are 65535.
    case ftSmallint: return Cmp(static_cast<int16_t>(GetLE16(A.Data)), static_cast<int16_t>(GetLE16(B.Data)));
    case ftWord: return Cmp(GetLE16(A.Data), GetLE16(B.Data));
    case ftInteger:
    case ftAutoInc: return Cmp(static_cast<int32_t>(GetLE32(A.Data)), static_cast<int32_t>(GetLE32(B.Data)));
    case ftBoolean: return Cmp(A.Data[0], B.Data[0]);
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime: return CmpDouble(GetLEDouble(A.Data), GetLEDouble(B.Data));
    case ftString:
      return UdbCompareStrings(std::string_view(reinterpret_cast<const char*>(A.Data), A.Size),
                               std::string_view(reinterpret_cast<const char*>(B.Data), B.Size), Order,
                               Field.CaseInsensitive);
    default: RaiseUdbError(ueInternal, Format("Field type not found: %d", Field.DataType));
  }
}

// Only the key part is compared; count and address in the slot header play no role. The walk ends
// at the first difference, so the fields behind it are not decoded or length-checked.
int CompareKeys(const TKeyFields& Fields, TUdbSortOrder Order, const uint8_t* A, const uint8_t* B, uint32_t SlotSize,
                int FieldLimit) {
  const uint32_t N = FieldLimit < 0 ? static_cast<uint32_t>(Fields.Items.size())
                                    : std::min<uint32_t>(static_cast<uint32_t>(FieldLimit),
                                                         static_cast<uint32_t>(Fields.Items.size()));
  TSlotReader RA(Fields, A, SlotSize, TUdbCaller::current());
  TSlotReader RB(Fields, B, SlotSize, TUdbCaller::current());
  for (uint32_t I = 0; I < N; ++I) {
    const TKeyFieldItem& F = Fields.Items[I];
    int R = CompareKeyValues(F, RA.Next(I), RB.Next(I), Order);
    // The sign is turned for absent values too, so in a descending field they come after the
    // present ones.
    if (R != 0) return F.Descending ? -R : R;
  }
  return 0;
}

void BuildKeyFromRecord(const TKeyFields& Fields, const uint8_t* RecBuf, uint32_t RecordSize, uint8_t* Slot,
                        uint32_t SlotSize) {
  if (kKeySlotHeader + Fields.KeyDataOffset > SlotSize) InvalidKeySize(SlotSize);
  // Clears the bitmap and the unused tail, so equal field values give identical bytes. The byte
  // comparisons in TBTree::CheckChild and TIndexManager::UpdateKeys depend on that.
  std::memset(Slot + kKeySlotHeader, 0, SlotSize - kKeySlotHeader);
  uint32_t Pos = kKeySlotHeader + Fields.KeyDataOffset;
  for (uint32_t I = 0; I < Fields.Items.size(); ++I) {
    const TKeyFieldItem& F = Fields.Items[I];
    if (static_cast<uint32_t>(F.NullFlagOffset) >= RecordSize) RaiseUdbError(ueInternal, "KeySize out of range");
    // A zero flag byte means no value: the bit stays clear and the next field starts at the same
    // position.
    if (RecBuf[F.NullFlagOffset] == 0) continue;
    uint32_t Size = KeyCoreSize(F.DataType);
    if (F.DataType == ftString) {
      Size = GetLE16(RecBuf + F.SizeMarkerOffset);
      if (Size >= static_cast<uint32_t>(F.FieldSize))
        RaiseUdbError(ueDataCorruption,
                      Format("The length marker of field %s (%u) exceeds its size", F.FieldName.c_str(), Size));
      if (Pos + 2 > SlotSize) InvalidKeySize(Pos + 2);
      PutLE16(Slot + Pos, static_cast<uint16_t>(Size));
      Pos += 2;
    }
    if (Pos + Size > SlotSize || static_cast<uint64_t>(F.RecBufOffset) + Size > RecordSize)
      RaiseUdbError(ueInternal, "KeySize out of range");
    std::memcpy(Slot + Pos, RecBuf + F.RecBufOffset, Size);
    Pos += Size;
    // For a string "AB" followed by sequence number 5 the slot ends up with C0 at byte 10, 02 00
    // at 11, 41 42 at 13 and 05 00 00 00 at 15.
    SetBit(Slot, I);
  }
}

void BuildKeyFromValues(const TKeyFields& Fields, const std::vector<TKeySearchValue>& Values, uint8_t* Slot,
                        uint32_t SlotSize) {
  if (kKeySlotHeader + Fields.KeyDataOffset > SlotSize) InvalidKeySize(SlotSize);
  std::memset(Slot + kKeySlotHeader, 0, SlotSize - kKeySlotHeader);
  uint32_t Pos = kKeySlotHeader + Fields.KeyDataOffset;
  // Surplus values are ignored and missing ones leave their fields absent, which suits a search on
  // leading fields.
  const size_t N = std::min(Values.size(), Fields.Items.size());
  for (size_t I = 0; I < N; ++I) {
    const TKeyFieldItem& F = Fields.Items[I];
    const TKeySearchValue& V = Values[I];
    if (std::holds_alternative<std::monostate>(V)) continue;
    auto Unsupported = [&]() {
      RaiseUdbError(ueInvalidFieldType, Format("%s: the value does not fit a %s key field", F.FieldName.c_str(),
                                               FieldTypeName(F.DataType).c_str()));
    };
    uint8_t Bytes[8] = {};
    uint32_t Size = KeyCoreSize(F.DataType);
    std::string Text;
    // Brings each kind of value to an integer and then checks it against the field's own range:
    // 40000 is refused for a Smallint but fits a Word.
    auto AsInteger = [&](int64_t Low, int64_t High) -> int64_t {
      int64_t Value = 0;
      if (const auto* I64 = std::get_if<int64_t>(&V)) {
        Value = *I64;
      } else if (const auto* B = std::get_if<bool>(&V)) {
        Value = *B ? 1 : 0;
      } else if (const auto* D = std::get_if<double>(&V)) {
        // Fractions, NaN and infinities are refused. The bound of 9.2e18 lies just inside the
        // 64-bit range, so the cast below is defined.
        if (!(std::isfinite(*D) && *D == std::trunc(*D) && *D >= -9.2e18 && *D <= 9.2e18)) Unsupported();
        Value = static_cast<int64_t>(*D);
      } else {
        int32_t Parsed = 0;
        if (!TryStrToInt(std::get<std::string>(V), Parsed)) Unsupported();
        Value = Parsed;
      }
      if (Value < Low || Value > High) Unsupported();
      return Value;
    };
    switch (F.DataType) {
      case ftSmallint: PutLE16(Bytes, static_cast<uint16_t>(AsInteger(-32768, 32767))); break;
      case ftWord: PutLE16(Bytes, static_cast<uint16_t>(AsInteger(0, 65535))); break;
      case ftInteger:
      case ftAutoInc:
        PutLE32(Bytes, static_cast<uint32_t>(static_cast<int32_t>(AsInteger(INT32_MIN, INT32_MAX))));
        break;
      case ftBoolean: Bytes[0] = static_cast<uint8_t>(AsInteger(0, 1)); break;
      case ftFloat:
      case ftCurrency:
      case ftDate:
      case ftTime:
      case ftDateTime: {
        double D = 0;
        if (const auto* X = std::get_if<double>(&V))
          D = *X;
        else if (const auto* I64 = std::get_if<int64_t>(&V))
          D = static_cast<double>(*I64);
        else if (const auto* S = std::get_if<std::string>(&V)) {
          if (!TryStrToFloat(*S, D)) Unsupported();
        } else
          Unsupported();
        PutLEDouble(Bytes, D);
        break;
      }
      case ftString: {
        if (const auto* S = std::get_if<std::string>(&V))
          Text = Utf8Truncate(*S, static_cast<size_t>(F.FieldSize - 1));
        else if (const auto* I64 = std::get_if<int64_t>(&V))
          Text = std::to_string(*I64);
        else
          Unsupported();
        Size = static_cast<uint32_t>(Text.size());
        if (Pos + 2 > SlotSize) InvalidKeySize(Pos + 2);
        PutLE16(Slot + Pos, static_cast<uint16_t>(Size));
        Pos += 2;
        break;
      }
      default: Unsupported();
    }
    if (Pos + Size > SlotSize) InvalidKeySize(Pos + Size);
    std::memcpy(Slot + Pos, F.DataType == ftString ? reinterpret_cast<const uint8_t*>(Text.data()) : Bytes, Size);
    Pos += Size;
    SetBit(Slot, static_cast<uint32_t>(I));
  }
}

// ---------------------------------------------------------------------------------------------
// TOptimizedSearchKey

void TOptimizedSearchKey::Assign(const TKeyFields& Fields, TUdbSortOrder Order, const uint8_t* Key, uint32_t SlotSize,
                                 int FieldCount, int Bias) {
  // Only the pointer is kept, so Fields must outlive this search key.
  FFields = &Fields;
  FOrder = Order;
  FSlotSize = SlotSize;
  FKey.assign(Key, Key + SlotSize);
  FValues.assign(Fields.Items.size(), TKeyValue{});
  // Decodes the private copy, not the caller's buffer, so the values point into FKey; FKey must
  // not change without decoding again. All fields are decoded, even when fewer are compared.
  DecodeKey(Fields, FKey.data(), SlotSize, FValues.data());
  const int All = static_cast<int>(Fields.Items.size());
  FFieldCount = FieldCount < 0 || FieldCount > All ? All : FieldCount;
  FBias = Bias;
}

// The search key is the left operand: a positive result means that it sorts after the slot.
int TOptimizedSearchKey::Compare(const uint8_t* Slot) const {
  TSlotReader Reader(*FFields, Slot, FSlotSize, TUdbCaller::current());
  for (int I = 0; I < FFieldCount; ++I) {
    const TKeyFieldItem& F = FFields->Items[I];
    const int R = CompareKeyValues(F, FValues[I], Reader.Next(static_cast<uint32_t>(I)), FOrder);
    if (R != 0) return F.Descending ? -R : R;
  }
  // Reached when all compared fields are equal. With -1 a search for the first slot at or above
  // the key stops before the first entry with that prefix, with +1 behind the last one.
  return FBias;
}

}  // namespace twk
