/*
 * Compares strings byte by byte, with one ASCII folding function shared by the comparison and the
 * upper-casing, so two strings compare equal without case exactly when their upper-cased forms are
 * identical.
 */
#include "udb/udbCollation.h"

#include <algorithm>
#include <cstring>

namespace twk {

static inline unsigned char Fold(unsigned char C) { return (C >= 'a' && C <= 'z') ? static_cast<unsigned char>(C - 32) : C; }

static int CompareBytes(std::string_view A, std::string_view B) {
  const int R = std::memcmp(A.data(), B.data(), std::min(A.size(), B.size()));
  if (R != 0) return R;
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

int UdbCompareStrings(std::string_view A, std::string_view B, TUdbSortOrder Order, bool CaseInsensitive) {
  // Case-insensitive soASCII takes the folded path below, where it gives the same result as
  // soANSI.
  if (Order == soASCII && !CaseInsensitive) return CompareBytes(A, B);
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const unsigned char X = Fold(static_cast<unsigned char>(A[I])), Y = Fold(static_cast<unsigned char>(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  // Raw bytes break the tie, so with case only identical strings give 0: "A" (65) sorts before "a"
  // (97).
  return CaseInsensitive ? 0 : CompareBytes(A, B);
}

std::string UdbUpperCase(std::string_view Text) {
  std::string Out(Text);
  for (char& C : Out) C = static_cast<char>(Fold(static_cast<unsigned char>(C)));
  return Out;
}

}  // namespace twk
