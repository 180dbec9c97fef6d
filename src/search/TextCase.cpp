#include "search/TextCase.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace twk {

namespace {

// Code points First, First + Step, ... (Count of them) upper-case to themselves plus Delta.
struct TCaseRun {
  char32_t First;
  uint32_t Count;
  int32_t Delta;
  uint32_t Step;
};

constexpr TCaseRun kCaseRuns[] = {
#include "search/CaseTable.inc"
};

constexpr char32_t kSharpS = 0xDF;

char32_t LookUpRuns(char32_t C) {
  // The last run that starts at or before C.
  const TCaseRun* Run = std::upper_bound(std::begin(kCaseRuns), std::end(kCaseRuns), C,
                                         [](char32_t Value, const TCaseRun& R) { return Value < R.First; });
  if (Run == std::begin(kCaseRuns)) return C;
  --Run;
  const char32_t Offset = C - Run->First;
  if (Offset % Run->Step != 0 || Offset / Run->Step >= Run->Count) return C;
  return static_cast<char32_t>(static_cast<int32_t>(C) + Run->Delta);
}

// The mapping of U+0000 to U+07FF (one and two bytes in UTF-8: Latin, Greek, Cyrillic, ...) as
// a direct table, the rest through the runs.
constexpr char32_t kDirectLimit = 0x800;
const std::array<char32_t, kDirectLimit>& DirectTable() {
  static const std::array<char32_t, kDirectLimit> Table = [] {
    std::array<char32_t, kDirectLimit> T{};
    for (char32_t C = 0; C < kDirectLimit; ++C)
      T[C] = C < 0x80 ? (C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C) : LookUpRuns(C);
    return T;
  }();
  return Table;
}

// The code point of the well-formed UTF-8 sequence at P (not ASCII) and its length; 0 when the
// bytes there are not one (stray continuation byte, cut-off or overlong sequence, surrogate,
// beyond U+10FFFF).
size_t DecodeSequence(const unsigned char* P, const unsigned char* End, char32_t& C) {
  const unsigned char B = P[0];
  size_t Length;
  char32_t Min;
  if (B >= 0xC2 && B <= 0xDF) {
    Length = 2, Min = 0x80, C = B & 0x1F;
  } else if (B >= 0xE0 && B <= 0xEF) {
    Length = 3, Min = 0x800, C = B & 0x0F;
  } else if (B >= 0xF0 && B <= 0xF4) {
    Length = 4, Min = 0x10000, C = B & 0x07;
  } else {
    return 0;
  }
  if (static_cast<size_t>(End - P) < Length) return 0;
  for (size_t I = 1; I < Length; ++I) {
    if ((P[I] & 0xC0) != 0x80) return 0;
    C = (C << 6) | (P[I] & 0x3F);
  }
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return 0;
  return Length;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = kOnes * 0x80;

// Eight ASCII bytes upper-cased at once: adding 0x80 - 'a' to a byte below 0x80 sets its top bit
// from 'a' up, adding 0x80 - 'z' - 1 from above 'z' up, without carries into the next byte; the
// bytes between get 0x20 taken off.
uint64_t UpperAsciiWord(uint64_t Word) {
  const uint64_t FromA = Word + kOnes * (0x80 - 'a');
  const uint64_t AboveZ = Word + kOnes * (0x80 - 'z' - 1);
  return Word - ((FromA & ~AboveZ & kHighBits) >> 2);
}

size_t EncodeCodePoint(char32_t C, char* To) {
  if (C < 0x80) {
    To[0] = static_cast<char>(C);
    return 1;
  }
  if (C < 0x800) {
    To[0] = static_cast<char>(0xC0 | (C >> 6));
    To[1] = static_cast<char>(0x80 | (C & 0x3F));
    return 2;
  }
  if (C < 0x10000) {
    To[0] = static_cast<char>(0xE0 | (C >> 12));
    To[1] = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    To[2] = static_cast<char>(0x80 | (C & 0x3F));
    return 3;
  }
  To[0] = static_cast<char>(0xF0 | (C >> 18));
  To[1] = static_cast<char>(0x80 | ((C >> 12) & 0x3F));
  To[2] = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
  To[3] = static_cast<char>(0x80 | (C & 0x3F));
  return 4;
}

}  // namespace

char32_t UpperCaseChar(char32_t C) { return C < kDirectLimit ? DirectTable()[C] : LookUpRuns(C); }

void AppendUpperCase(std::string_view Text, std::string& Out) {
  const auto& Direct = DirectTable();
  const auto* P = reinterpret_cast<const unsigned char*>(Text.data());
  const auto* End = P + Text.size();
  // Out keeps at least as many bytes after Pos as the text has left: ASCII writes one byte for
  // each it reads; a longer upper case (at most four bytes) makes room for itself first.
  size_t Pos = Out.size();
  Out.resize(Pos + Text.size());
  char* To = Out.data();
  while (P < End) {
    if (End - P >= 8) {
      uint64_t Word;
      std::memcpy(&Word, P, 8);
      if ((Word & kHighBits) == 0) {
        Word = UpperAsciiWord(Word);
        std::memcpy(To + Pos, &Word, 8);
        Pos += 8, P += 8;
        continue;
      }
    }
    if (*P < 0x80) {
      To[Pos++] = static_cast<char>(*P >= 'a' && *P <= 'z' ? *P - ('a' - 'A') : *P);
      ++P;
      continue;
    }
    char32_t C;
    const size_t Length = DecodeSequence(P, End, C);
    if (Length == 0) {
      To[Pos++] = static_cast<char>(*P++);
      continue;
    }
    P += Length;
    const size_t Needed = Pos + 4 + static_cast<size_t>(End - P);
    if (Out.size() < Needed) {
      Out.resize(std::max(Needed, Out.size() + Out.size() / 2));
      To = Out.data();
    }
    const char32_t Upper = C < kDirectLimit ? Direct[C] : LookUpRuns(C);
    if (Upper == kSharpS) {
      To[Pos++] = 'S';
      To[Pos++] = 'S';
    } else {
      Pos += EncodeCodePoint(Upper, To + Pos);
    }
  }
  Out.resize(Pos);
}

std::string UpperCaseUtf8(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  AppendUpperCase(Text, Out);
  return Out;
}

}  // namespace twk
