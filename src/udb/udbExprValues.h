// Values of filter expressions: null, unknown (no value: a logical result of unknown operands or
// arithmetic on a null), Boolean, integer, floating point, string and date-time.
#pragma once

#include <cstdint>
#include <string>

#include "udb/udbDbHeader.h"

namespace twk {

enum TExprValueKind { evNull, evUnknown, evBoolean, evInteger, evFloat, evString, evDateTime };

struct TExprValue {
  TExprValueKind Kind = evNull;
  bool Bool = false;
  int64_t Int = 0;
  double Float = 0;  // floats and date-times (days since 1899-12-30)
  std::string Str;

  static TExprValue Null() { return {}; }
  static TExprValue Unknown() { return Make(evUnknown); }
  static TExprValue Boolean(bool V) {
    TExprValue R = Make(evBoolean);
    R.Bool = V;
    return R;
  }
  static TExprValue Integer(int64_t V) {
    TExprValue R = Make(evInteger);
    R.Int = V;
    return R;
  }
  static TExprValue Real(double V) {
    TExprValue R = Make(evFloat);
    R.Float = V;
    return R;
  }
  static TExprValue DateTime(double V) {
    TExprValue R = Make(evDateTime);
    R.Float = V;
    return R;
  }
  static TExprValue String(std::string V) {
    TExprValue R = Make(evString);
    R.Str = std::move(V);
    return R;
  }

  bool IsNull() const { return Kind == evNull; }
  bool IsUnknown() const { return Kind == evUnknown; }
  bool IsNumeric() const { return Kind == evInteger || Kind == evFloat || Kind == evDateTime || Kind == evBoolean; }
  double AsDouble() const;
  bool IsTrue() const { return Kind == evBoolean && Bool; }
  static TExprValue Make(TExprValueKind K) {
    TExprValue R;
    R.Kind = K;
    return R;
  }
  // The value as text (numbers in their plain decimal form, Booleans "True"/"False").
  std::string AsText() const;
};

// How strings compare in one evaluation: the database's order, case, and the partial length
// (0 = whole strings; n = only the first n bytes of each side decide).
struct TExprStringRule {
  TUdbSortOrder Order = soANSI;
  bool CaseInsensitive = false;
};

// Orders two non-null, known values: numbers numerically (a string that reads as a number
// against a number compares as a number), strings by the rule, Booleans false first, date-times
// in time. Values that cannot be ordered against each other compare as texts.
int CompareExprValues(const TExprValue& A, const TExprValue& B, const TExprStringRule& Rule, uint32_t PartialLength);

}  // namespace twk
