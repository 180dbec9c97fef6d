/*
 * Converts the 254-byte database header between its little-endian file form and a struct whose
 * texts are UTF-8. Encoding fills a zeroed buffer field by field and computes the check value
 * last, because that value covers the other fields; decoding reads the same offsets and can
 * compare the stored check value with a fresh one. Texts pass through the UTF-8 and UTF-16
 * converters at the end, which put U+FFFD in place of malformed input instead of failing.
 */
#include "udb/udbDbHeader.h"

#include <algorithm>

#include "platform/Crc32.h"
#include "udb/udbBytes.h"

namespace twk {

namespace {

// A 30-unit text takes 60 bytes, so the name at 2 ends before 62; the two bytes up to 64 stay zero
// from Encode's cleared buffer.
constexpr uint32_t kNameOffset = 2;
constexpr uint32_t kOsTextOffset = 64;
constexpr uint32_t kCreationTimeOffset = 126;
constexpr uint32_t kCreatorOffset = 134;
constexpr uint32_t kReservedOffset = 196;
constexpr uint32_t kSortOrderOffset = 200;
constexpr uint32_t kVersionOffset = 204;
constexpr uint32_t kProtectionOffset = 246;
constexpr uint32_t kCheckValueOffset = 250;

// Writes exactly Units code units with zero padding, so nothing the buffer held before remains in
// the field. Units must be at least 1, as Units - 1 is unsigned.
void PutUtf16(uint8_t* Out, uint32_t Units, const std::string& Text) {
  std::u16string Wide = Utf8ToUtf16(Text);
  // The last unit is always a terminator; a pair is never split.
  if (Wide.size() > Units - 1) {
    Wide.resize(Units - 1);
    // With 30 units, a pair at indexes 28 and 29 loses its second half in the cut, so the first
    // half goes too and 28 units remain.
    if (!Wide.empty() && Wide.back() >= 0xD800 && Wide.back() <= 0xDBFF) Wide.pop_back();
  }
  for (uint32_t I = 0; I < Units; ++I) PutLE16(Out + 2 * I, I < Wide.size() ? Wide[I] : 0);
}

// Stops at the first zero unit or after Units units, so a field without a terminator is not read
// past its end.
std::string GetUtf16(const uint8_t* In, uint32_t Units) {
  std::u16string Wide;
  for (uint32_t I = 0; I < Units; ++I) {
    const char16_t U = GetLE16(In + 2 * I);
    if (U == 0) break;
    Wide.push_back(U);
  }
  return Utf16ToUtf8(Wide);
}

}  // namespace

const std::array<uint8_t, 256>& DbHeaderCheckPrefix() {
  static const std::array<uint8_t, 256> Prefix = [] {
    std::array<uint8_t, 256> P{};
    // The first bytes come out as 89, 240 and 135 (391 mod 256).
    for (uint32_t I = 0; I < 256; ++I) P[I] = static_cast<uint8_t>((I * 151 + 89) & 0xFF);
    return P;
  }();
  return Prefix;
}

// Works on a copy with the field zeroed, so the caller's bytes stay as they are and the result
// does not depend on what the field holds.
uint32_t TUdbDatabaseHeader::ComputeCheckValue(const uint8_t* Bytes) {
  std::array<uint8_t, kDatabaseHeaderSize> Copy{};
  std::copy_n(Bytes, kDatabaseHeaderSize, Copy.begin());
  PutLE32(Copy.data() + kCheckValueOffset, 0);
  // The register runs on from the prefix into the header; it is inverted once, after both, which
  // gives one CRC over the joined bytes.
  uint32_t Register = Crc32Update(0xFFFFFFFFu, DbHeaderCheckPrefix().data(), 256);
  Register = Crc32Update(Register, Copy.data(), Copy.size());
  return ~Register;
}

std::array<uint8_t, kDatabaseHeaderSize> TUdbDatabaseHeader::Encode() {
  std::array<uint8_t, kDatabaseHeaderSize> B{};
  PutLE16(B.data(), FormatNumber);
  PutUtf16(B.data() + kNameOffset, 30, DatabaseName);
  PutUtf16(B.data() + kOsTextOffset, 30, OsText);
  PutLEDouble(B.data() + kCreationTimeOffset, CreationTime);
  PutUtf16(B.data() + kCreatorOffset, 30, CreatorName);
  PutLE32(B.data() + kReservedOffset, Reserved);
  PutLE32(B.data() + kSortOrderOffset, SortOrder);
  PutUtf16(B.data() + kVersionOffset, 20, Version);
  PutLE32(B.data() + kProtectionOffset, ProtectionLevel);
  CheckValue = ComputeCheckValue(B.data());
  PutLE32(B.data() + kCheckValueOffset, CheckValue);
  return B;
}

// Bytes must point to a whole header. Without Verify, a header with a wrong check value is still
// returned.
TUdbDatabaseHeader TUdbDatabaseHeader::Decode(const uint8_t* Bytes, bool Verify, TUdbCaller Caller) {
  TUdbDatabaseHeader H;
  H.FormatNumber = GetLE16(Bytes);
  H.DatabaseName = GetUtf16(Bytes + kNameOffset, 30);
  H.OsText = GetUtf16(Bytes + kOsTextOffset, 30);
  H.CreationTime = GetLEDouble(Bytes + kCreationTimeOffset);
  H.CreatorName = GetUtf16(Bytes + kCreatorOffset, 30);
  H.Reserved = GetLE32(Bytes + kReservedOffset);
  H.SortOrder = GetLE32(Bytes + kSortOrderOffset);
  H.Version = GetUtf16(Bytes + kVersionOffset, 20);
  H.ProtectionLevel = GetLE32(Bytes + kProtectionOffset);
  H.CheckValue = GetLE32(Bytes + kCheckValueOffset);
  if (Verify && H.CheckValue != ComputeCheckValue(Bytes)) RaiseUdbError(ueCorruptHeader, {}, Caller);
  return H;
}

std::u16string Utf8ToUtf16(const std::string& Text) {
  std::u16string Out;
  size_t I = 0;
  const size_t N = Text.size();
  auto Byte = [&](size_t K) { return static_cast<uint8_t>(Text[K]); };
  while (I < N) {
    const uint8_t C = Byte(I);
    // A rejected lead byte consumes one byte, so decoding resumes at the next: C3 41 gives U+FFFD
    // and then "A".
    uint32_t Code = 0xFFFD;
    size_t Len = 1;
    if (C < 0x80) {
      Code = C;
    } else if ((C & 0xE0) == 0xC0 || (C & 0xF0) == 0xE0 || (C & 0xF8) == 0xF0) {
      Len = (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : 4;
      uint32_t V = C & (Len == 2 ? 0x1F : Len == 3 ? 0x0F : 0x07);
      bool Ok = I + Len <= N;
      for (size_t K = 1; Ok && K < Len; ++K) {
        if ((Byte(I + K) & 0xC0) != 0x80) Ok = false;
        else V = (V << 6) | (Byte(I + K) & 0x3F);
      }
      // The minimum rejects overlong forms: C0 80 would decode to 0, which is below 0x80.
      const uint32_t Min = Len == 2 ? 0x80 : Len == 3 ? 0x800 : 0x10000;
      if (Ok && V >= Min && V <= 0x10FFFF && !(V >= 0xD800 && V <= 0xDFFF))
        Code = V;
      else
        Len = 1;
    }
    if (Code >= 0x10000) {
      // U+1F600 leaves 0xF600, which gives the units D83D and DE00.
      Code -= 0x10000;
      Out.push_back(static_cast<char16_t>(0xD800 + (Code >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + (Code & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Code));
    }
    I += Len;
  }
  return Out;
}

std::string Utf16ToUtf8(const std::u16string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t Code = Text[I];
    if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (Code >= 0xD800 && Code <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so it becomes U+FFFD.
      Code = 0xFFFD;
    }
    if (Code < 0x80) {
      Out.push_back(static_cast<char>(Code));
    } else if (Code < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
      Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else if (Code < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (Code >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((Code >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    }
  }
  return Out;
}

}  // namespace twk
