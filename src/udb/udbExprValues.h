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
  static TExprValue Unknown() { return {evUnknown}; }
  static TExprValue Boolean(bool V) { return {evBoolean, V}; }
  static TExprValue Integer(int64_t V) { return {evInteger, false, V}; }
  static TExprValue Real(double V) { return {evFloat, false, 0, V}; }
  static TExprValue DateTime(double V) { return {evDateTime, false, 0, V}; }
  static TExprValue String(std::string V) { return {evString, false, 0, 0, std::move(V)}; }

  bool IsNull() const { return Kind == evNull; }
  bool IsUnknown() const { return Kind == evUnknown; }
  bool IsNumeric() const { return Kind == evInteger || Kind == evFloat || Kind == evDateTime || Kind == evBoolean; }
  double AsDouble() const;
  bool IsTrue() const { return Kind == evBoolean && Bool; }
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
