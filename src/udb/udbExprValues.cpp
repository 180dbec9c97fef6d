/*
 * Turns filter values into numbers or text and orders two of them, choosing string, integer or
 * floating-point comparison from the kinds of both sides.
 */
#include "udb/udbExprValues.h"

#include <algorithm>

#include "platform/StrUtils.h"
#include "udb/udbCollation.h"

namespace twk {

double TExprValue::AsDouble() const {
  switch (Kind) {
    case evBoolean: return Bool ? 1 : 0;
    case evInteger: return static_cast<double>(Int);
    case evFloat:
    case evDateTime: return Float;
    case evString: {
      double D = 0;
      // Text that does not parse counts as 0; CompareExprValues tests the parse first, so its
      // result never rests on this fallback.
      return TryStrToFloat(Str, D) ? D : 0;
    }
    default: return 0;
  }
}

std::string TExprValue::AsText() const {
  switch (Kind) {
    case evBoolean: return Bool ? "True" : "False";
    case evInteger: return std::to_string(Int);
    case evFloat:
    // A date-time comes out as its day count, not as a formatted date.
    case evDateTime: return FloatToStr(Float);
    case evString: return Str;
    default: return {};
  }
}

static int Sign(double D) { return D < 0 ? -1 : (D > 0 ? 1 : 0); }

int CompareExprValues(const TExprValue& A, const TExprValue& B, const TExprStringRule& Rule, uint32_t PartialLength) {
  if (A.Kind == evString && B.Kind == evString) {
    std::string_view X = A.Str, Y = B.Str;
    // Both sides are cut, so with length 3 'Smithson' and 'Smi' compare equal.
    if (PartialLength > 0) {
      X = X.substr(0, std::min<size_t>(X.size(), PartialLength));
      Y = Y.substr(0, std::min<size_t>(Y.size(), PartialLength));
    }
    return UdbCompareStrings(X, Y, Rule.Order, Rule.CaseInsensitive);
  }
  if (A.Kind == evString || B.Kind == evString) {
    const TExprValue& S = A.Kind == evString ? A : B;
    double D = 0;
    if (!TryStrToFloat(S.Str, D)) {
      // 'abc' against 5 compares 'abc' with '5' in full; PartialLength plays no part here.
      return UdbCompareStrings(A.AsText(), B.AsText(), Rule.Order, Rule.CaseInsensitive);
    }
  }
  // Kept out of double, which cannot tell 2^53 from 2^53 + 1.
  if (A.Kind == evInteger && B.Kind == evInteger) return A.Int < B.Int ? -1 : (A.Int > B.Int ? 1 : 0);
  return Sign(A.AsDouble() - B.AsDouble());
}

}  // namespace twk
