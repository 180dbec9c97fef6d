/*
 * Turns a filter text into a prepared tree, evaluates the tree for one record, and finds the
 * matching records of a table. PrepareFilter parses, then PrepareConstants and FoldConstants
 * rewrite the tree once; from then on it is only read. TEvaluator walks it recursively and hands a
 * typed value, null or unknown up from node to node. TOptimizer first classifies how far the
 * indexes answer a node and then fetches address lists, which stay sorted so that they can be
 * intersected and united. ApplyFilter uses those lists to narrow the records and calls Matches for
 * what the indexes leave open.
 */
#include "udb/udbExprEval.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "platform/DateTimes.h"
#include "platform/StrUtils.h"
#include "udb/udbCollation.h"
#include "udb/udbDataUnit.h"
#include "udb/udbErrors.h"

namespace twk {

namespace {

bool IsIntegerFieldType(int32_t T) {
  return T == ftSmallint || T == ftInteger || T == ftWord || T == ftAutoInc || T == ftLargeint;
}
bool IsFloatFieldType(int32_t T) { return T == ftFloat || T == ftCurrency || T == ftBCD || T == ftFMTBcd; }

// "yyyy-mm-dd", "yyyy-mm-dd hh:mm[:ss]" or "hh:mm[:ss]"; false when the text is none of them.
bool ParseDateTimeText(const std::string& Text, double& Value) {
  const std::string S = TrimBlanks(Text);
  int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, Se = 0;
  char Tail = 0;
  auto ValidTime = [&] { return H >= 0 && H < 24 && Mi >= 0 && Mi < 60 && Se >= 0 && Se < 60; };
  auto ValidDate = [&] { return Y >= 1 && Y <= 9999 && Mo >= 1 && Mo <= 12 && D >= 1 && D <= 31; };
  // The forms are tried from longest to shortest. The trailing %c catches leftover text: the full
  // form alone converts 6 items, while "2024-05-01 10:20:30x" converts 7 and fails the test. A
  // longer attempt may already have stored some parts, so the seconds, then the hour and minute,
  // go back to 0 before a shorter form is tried.
  if (std::sscanf(S.c_str(), "%d-%d-%d %d:%d:%d%c", &Y, &Mo, &D, &H, &Mi, &Se, &Tail) == 6 ||
      (Se = 0, std::sscanf(S.c_str(), "%d-%d-%d %d:%d%c", &Y, &Mo, &D, &H, &Mi, &Tail) == 5) ||
      (H = Mi = 0, std::sscanf(S.c_str(), "%d-%d-%d%c", &Y, &Mo, &D, &Tail) == 3)) {
    if (!ValidDate() || !ValidTime()) return false;
    Value = EncodeDateTime(Y, Mo, D, H, Mi, Se);
    return true;
  }
  Se = 0;
  if (std::sscanf(S.c_str(), "%d:%d:%d%c", &H, &Mi, &Se, &Tail) == 3 ||
      (Se = 0, std::sscanf(S.c_str(), "%d:%d%c", &H, &Mi, &Tail) == 2)) {
    if (!ValidTime()) return false;
    // A time alone is a fraction of one day: 18:00 gives 64800 / 86400 = 0.75.
    Value = (H * 3600.0 + Mi * 60.0 + Se) / 86400.0;
    return true;
  }
  return false;
}

// The constant's value in the variant kind of a field type.
bool ConvertToFieldType(TExprValue& V, int32_t Type) {
  if (V.IsNull()) return true;
  if (IsStringFieldType(Type)) {
    if (V.Kind != evString) V = TExprValue::String(V.AsText());
    return true;
  }
  if (IsIntegerFieldType(Type) || IsFloatFieldType(Type)) {
    if (V.Kind == evString) {
      int32_t I = 0;
      double D = 0;
      // For an integer field a whole number is tried first and a real second, so '12' becomes the
      // integer 12 while '2.5' stays 2.5; the fraction is kept rather than cut.
      if (IsIntegerFieldType(Type) && TryStrToInt(V.Str, I))
        V = TExprValue::Integer(I);
      else if (TryStrToFloat(V.Str, D))
        V = TExprValue::Real(D);
      else
        return false;
    }
    return V.IsNumeric();
  }
  if (Type == ftBoolean) {
    if (V.Kind == evString) {
      if (SameText(TrimBlanks(V.Str), "True") || TrimBlanks(V.Str) == "1")
        V = TExprValue::Boolean(true);
      else if (SameText(TrimBlanks(V.Str), "False") || TrimBlanks(V.Str) == "0")
        V = TExprValue::Boolean(false);
      else
        return false;
    } else if (V.Kind == evInteger) {
      // Every integer but 0 counts as true, so 1 and -1 both do. A real number is not converted
      // and fails the test below.
      V = TExprValue::Boolean(V.Int != 0);
    }
    return V.Kind == evBoolean;
  }
  if (IsDateFieldType(Type)) {
    if (V.Kind == evString) {
      // Blank text means no date and becomes null here; ParseDateTimeText would refuse it.
      if (TrimBlanks(V.Str).empty()) {
        V = TExprValue::Null();
        return true;
      }
      double D = 0;
      if (!ParseDateTimeText(V.Str, D)) return false;
      V = TExprValue::DateTime(D);
    } else if (V.IsNumeric()) {
      V = TExprValue::DateTime(V.AsDouble());
    }
    return V.Kind == evDateTime || V.IsNull();
  }
  return true;
}

// Evaluates a tree by recursion. Unknown marks a result that cannot be decided, such as arithmetic
// on a null, and is kept apart from null, which takes part in comparisons as the lowest value. The
// provider and the rule are not owned, so both must outlive the evaluator.
class TEvaluator {
public:
  TEvaluator(TUdbExprDataProvider* Data, const TExprStringRule& Rule) : FData(Data), FRule(Rule) {}

  TExprValue Eval(const TUdbExprNode& N) {
    switch (N.Kind) {
      case enField: {
        // Constant folding passes no provider. It evaluates only nodes whose two operands are
        // constants, so it does not get here.
        if (!FData) RaiseUdbError(ueInternal, "The Data provider is not assigned");
        TExprValue V = FData->FieldValue(N.FieldIndex);
        // PrepareConstants has upper-cased the string constants of a case-insensitive filter; the
        // field's text has to follow or the two sides would not meet.
        if (N.CaseInsensitive && V.Kind == evString) V.Str = UdbUpperCase(V.Str);
        return V;
      }
      case enConst:
      case enParam: return N.Value;
      case enCompare: return Compare(N);
      case enLogical: return Logical(N);
      case enArith: return Arith(N);
      case enFunc: return Function(N);
      case enPatternList: return N.Operator == eoLike ? Like(N) : In(N);
    }
    return TExprValue::Unknown();
  }

  // Sign of Left against Right, nulls lowest; nullopt when either is unknown.
  std::optional<int> Order(const TExprValue& L, const TExprValue& R, uint32_t Partial) const {
    if (L.IsUnknown() || R.IsUnknown()) return std::nullopt;
    // Two nulls give 0 and count as equal. Null against 5 gives -1, so a null Age satisfies both
    // Age < 5 and Age <> 5, in line with indexes that sort null keys first.
    if (L.IsNull() || R.IsNull()) return L.IsNull() == R.IsNull() ? 0 : (L.IsNull() ? -1 : 1);
    return CompareExprValues(L, R, FRule, Partial);
  }

  static bool TestSign(int32_t Op, int S) {
    switch (Op) {
      case eoEQ: return S == 0;
      case eoNE: return S != 0;
      case eoGT: return S > 0;
      case eoLT: return S < 0;
      case eoGE: return S >= 0;
      case eoLE: return S <= 0;
      default: RaiseUdbError(ueInternal, "Invalid operator");
    }
  }

private:
  TExprValue Compare(const TUdbExprNode& N) {
    const TExprValue L = Eval(*N.Left), R = Eval(*N.Right);
    const auto S = Order(L, R, std::max(N.Left->PartialLength, N.Right->PartialLength));
    if (!S) return TExprValue::Unknown();
    return TExprValue::Boolean(TestSign(N.Operator, *S));
  }

  TExprValue Logical(const TUdbExprNode& N) {
    switch (N.Operator) {
      case eoIsNull: return TExprValue::Boolean(Eval(*N.Left).IsNull());
      case eoIsNotNull: return TExprValue::Boolean(!Eval(*N.Left).IsNull());
      case eoNot: {
        const TExprValue V = Eval(*N.Left);
        if (V.Kind != evBoolean) return TExprValue::Unknown();
        return TExprValue::Boolean(!V.Bool);
      }
      case eoAnd: {
        const TExprValue L = Eval(*N.Left);
        const TExprValue R = Eval(*N.Right);
        if (L.Kind != evBoolean || R.Kind != evBoolean) return TExprValue::Unknown();
        return TExprValue::Boolean(L.Bool && R.Bool);
      }
      case eoOr: {
        const TExprValue L = Eval(*N.Left);
        const TExprValue R = Eval(*N.Right);
        // One known side settles an OR: with Qty = 0, Price / Qty > 2 is unknown, but Price / Qty
        // > 2 OR Qty = 0 is still true.
        const bool LKnown = L.Kind == evBoolean, RKnown = R.Kind == evBoolean;
        if (!LKnown && !RKnown) return TExprValue::Unknown();
        if (!LKnown) return TExprValue::Boolean(R.Bool);
        if (!RKnown) return TExprValue::Boolean(L.Bool);
        return TExprValue::Boolean(L.Bool || R.Bool);
      }
      default: RaiseUdbError(ueInternal, "Invalid operator");
    }
  }

  TExprValue Arith(const TUdbExprNode& N) {
    const TExprValue L = Eval(*N.Left), R = Eval(*N.Right);
    // A null operand gives unknown, not null, because null would compare as the lowest value: with
    // Price null, Price * 2 < 10 would then select the record.
    if (L.IsNull() || R.IsNull() || L.IsUnknown() || R.IsUnknown()) return TExprValue::Unknown();
    if (IsStringFieldType(N.DataType)) return TExprValue::String(L.AsText() + R.AsText());
    // The kinds are tested besides the node's type, since a field that the parser does not count
    // as floating may still deliver a real value. That case falls through to the double arithmetic
    // below and keeps its fraction.
    if (N.DataType == ftInteger && L.Kind == evInteger && R.Kind == evInteger) {
      switch (N.Operator) {
        case eoAdd: return TExprValue::Integer(L.Int + R.Int);
        case eoSub: return TExprValue::Integer(L.Int - R.Int);
        case eoMul: return TExprValue::Integer(L.Int * R.Int);
        default: break;
      }
    }
    const double A = L.AsDouble(), B = R.AsDouble();
    double Result = 0;
    switch (N.Operator) {
      case eoAdd: Result = A + B; break;
      case eoSub: Result = A - B; break;
      case eoMul: Result = A * B; break;
      case eoDiv:
        // Unknown instead of an infinity: the record drops out of the comparison and the scan goes
        // on.
        if (B == 0) return TExprValue::Unknown();
        Result = A / B;
        break;
      default: RaiseUdbError(ueInternal, "Invalid operator");
    }
    return N.DataType == ftDateTime ? TExprValue::DateTime(Result) : TExprValue::Real(Result);
  }

  TExprValue Function(const TUdbExprNode& N) {
    // Args[0] is the value worked on for every function, also for TRIM, where the parser moves the
    // text in front of the character.
    const TExprValue V = Eval(*N.Args[0]);
    if (V.IsUnknown()) return V;
    switch (N.Func) {
      case efUpper:
      case efLower:
        if (V.IsNull()) return V;
        return TExprValue::String(N.Func == efUpper ? UdbUpperCase(V.AsText()) : LowerCase(V.AsText()));
      case efSubstring: {
        const TExprValue Start = Eval(*N.Args[1]);
        if (V.IsNull() || Start.IsNull() || Start.IsUnknown()) return TExprValue::Null();
        const std::string Text = V.AsText();
        // Positions count from 1. For 'abcdef' from 2 for 3, substr(1, 3) gives 'bcd'. A start
        // below 1 or past the end gives an empty text, not null, and never reaches substr, which
        // would throw for a start beyond the size.
        const int64_t From = static_cast<int64_t>(Start.AsDouble());
        if (From < 1 || static_cast<size_t>(From) > Text.size()) return TExprValue::String("");
        size_t Count = std::string::npos;
        if (N.Args.size() > 2) {
          const TExprValue Len = Eval(*N.Args[2]);
          if (Len.IsNull() || Len.IsUnknown()) return TExprValue::Null();
          Count = static_cast<size_t>(std::max<double>(0, Len.AsDouble()));
        }
        return TExprValue::String(Text.substr(static_cast<size_t>(From - 1), Count));
      }
      case efTrim: {
        if (V.IsNull()) return V;
        char Ch = ' ';
        if (N.Args.size() > 1) {
          const TExprValue C = Eval(*N.Args[1]);
          if (C.IsNull() || C.IsUnknown()) return TExprValue::Null();
          const std::string S = C.AsText();
          Ch = S.empty() ? ' ' : S[0];
        }
        std::string Text = V.AsText();
        // With Ch = 'x', 'xxabxx' becomes 'abxx' here and 'ab' in the trailing step. A text made
        // of x alone has no other character, so the search returns npos and the whole text goes.
        if (N.TrimMode != tmTrailing) Text.erase(0, Text.find_first_not_of(Ch) == std::string::npos ? Text.size() : Text.find_first_not_of(Ch));
        if (N.TrimMode != tmLeading) {
          const size_t Last = Text.find_last_not_of(Ch);
          Text.erase(Last == std::string::npos ? 0 : Last + 1);
        }
        return TExprValue::String(Text);
      }
      case efExtract: {
        if (V.IsNull()) return V;
        const TDateParts P = DecodeDateTime(V.AsDouble());
        switch (N.Part) {
          case dpYear: return TExprValue::Integer(P.Year);
          case dpMonth: return TExprValue::Integer(P.Month);
          case dpDay: return TExprValue::Integer(P.Day);
          case dpHour: return TExprValue::Integer(P.Hour);
          case dpMinute: return TExprValue::Integer(P.Minute);
          case dpSecond: return TExprValue::Real(P.Second + P.MilliSecond / 1000.0);
        }
        return TExprValue::Unknown();
      }
      case efCast: return Cast(N, V);
      case efNone: break;
    }
    RaiseUdbError(ueInternal, "StrFunc - unknown func selection");
  }

  // A value that does not convert gives null instead of an error, so one unreadable field does not
  // stop the filter. V is taken by value because it is converted in place.
  TExprValue Cast(const TUdbExprNode& N, TExprValue V) {
    if (V.IsNull()) return V;
    if (IsStringFieldType(N.CastType)) {
      std::string Text = V.AsText();
      if (N.CastSize > 0 && Text.size() > N.CastSize) Text.resize(N.CastSize);
      return TExprValue::String(Text);
    }
    if (N.CastType == ftDate || N.CastType == ftTime || N.CastType == ftDateTime) {
      if (!ConvertToFieldType(V, ftDateTime) || V.IsNull()) return TExprValue::Null();
      double D = V.AsDouble();
      // The whole part is the day and the fraction the time: 45000.75 casts to 45000 as a date and
      // to 0.75, which is 18:00, as a time.
      if (N.CastType == ftDate) D = std::floor(D);
      if (N.CastType == ftTime) D = D - std::floor(D);
      return TExprValue::DateTime(D);
    }
    if (IsIntegerFieldType(N.CastType) || IsFloatFieldType(N.CastType)) {
      if (!ConvertToFieldType(V, N.CastType)) return TExprValue::Null();
      // The fraction is dropped towards zero: the text '3.9' is read as a real first and then
      // becomes 3, and -3.9 becomes -3.
      if (IsIntegerFieldType(N.CastType)) return TExprValue::Integer(static_cast<int64_t>(V.AsDouble()));
      return TExprValue::Real(V.AsDouble());
    }
    RaiseUdbError(ueInvalidFieldType, FieldTypeName(N.CastType));
  }

  static bool LikeMatch(std::string_view Text, std::string_view Pattern) {
    // Iterative wildcard match: "%" any run (also none), "_" one character, the rest literal.
    size_t T = 0, P = 0, StarP = std::string_view::npos, StarT = 0;
    while (T < Text.size()) {
      if (P < Pattern.size() && (Pattern[P] == '_' || (Pattern[P] != '%' && Pattern[P] == Text[T]))) {
        ++T;
        ++P;
      } else if (P < Pattern.size() && Pattern[P] == '%') {
        StarP = P++;
        StarT = T;
      } else if (StarP != std::string_view::npos) {
        // A mismatch behind a "%" lets its run swallow one more character and tries the rest
        // again. For 'abcbd' and 'a%bd' the first b fits but c is not d; the run grows to 'bc' and
        // 'bd' then matches. Remembering the latest "%" is enough, since a longer run for an
        // earlier one cannot reach a match that this one misses.
        P = StarP + 1;
        T = ++StarT;
      } else {
        return false;
      }
    }
    while (P < Pattern.size() && Pattern[P] == '%') ++P;
    return P == Pattern.size();
  }

  TExprValue Like(const TUdbExprNode& N) {
    TExprValue L = Eval(*N.Left), R = Eval(*N.Right);
    if (L.IsNull() || R.IsNull() || L.IsUnknown() || R.IsUnknown()) return TExprValue::Unknown();
    std::string Text = L.AsText(), Pattern = R.AsText();
    if (FRule.CaseInsensitive) {
      Text = UdbUpperCase(Text);
      Pattern = UdbUpperCase(Pattern);
    }
    const bool Match = LikeMatch(Text, Pattern);
    return TExprValue::Boolean(N.Negated ? !Match : Match);
  }

  TExprValue In(const TUdbExprNode& N) {
    const TExprValue L = Eval(*N.Left);
    if (L.IsUnknown()) return L;
    bool Found = false;
    for (const auto& Item : N.Args) {
      const auto S = Order(L, Eval(*Item), Item->PartialLength);
      // An unknown comparison is passed over like a mismatch. As Order treats two nulls as equal,
      // a null field is found when NULL stands in the list.
      if (S && *S == 0) {
        Found = true;
        break;
      }
    }
    return TExprValue::Boolean(N.Negated ? !Found : Found);
  }

  TUdbExprDataProvider* FData;
  const TExprStringRule& FRule;
};

// ---- preparation ----

void FoldConstants(std::unique_ptr<TUdbExprNode>& N, const TExprStringRule& Rule) {
  // Operands come first, so Age > 2 + 3 * 4 shrinks from the inside: 12, then 14. The comparison
  // then has a plain constant on its right and can use an index.
  if (N->Left) FoldConstants(N->Left, Rule);
  if (N->Right) FoldConstants(N->Right, Rule);
  for (auto& A : N->Args) FoldConstants(A, Rule);
  // CURRENT_ keywords keep their mark after they get a value, so CURRENT_DATE - 7 is not folded
  // but worked out at each evaluation.
  const bool BothConst = N->Left && N->Right && N->Left->Kind == enConst && N->Right->Kind == enConst &&
                         N->Left->Current == ecNone && N->Right->Current == ecNone;
  if (!BothConst || (N->Kind != enArith && N->Kind != enCompare)) return;
  const TExprValue Value = TEvaluator(nullptr, Rule).Eval(*N);
  N->Kind = enConst;
  N->Operator = eoConst;
  N->Value = Value;
  N->Left.reset();
  N->Right.reset();
  if (Value.Kind == evBoolean) N->DataType = ftBoolean;
}

// One NowValue serves the whole tree, so all CURRENT_ keywords of a filter mean the same instant,
// however long the scan takes.
void PrepareConstants(TUdbExprNode& N, const TExprParseOptions& Options, double NowValue) {
  if (N.Left) PrepareConstants(*N.Left, Options, NowValue);
  if (N.Right) PrepareConstants(*N.Right, Options, NowValue);
  for (auto& A : N.Args) PrepareConstants(*A, Options, NowValue);
  if (N.Kind != enConst) return;
  switch (N.Current) {
    case ecDate: N.Value = TExprValue::DateTime(std::floor(NowValue)); break;
    case ecTime: N.Value = TExprValue::DateTime(NowValue - std::floor(NowValue)); break;
    case ecTimestamp: N.Value = TExprValue::DateTime(NowValue); break;
    case ecNone: break;
  }
  // The parser has put the field's type on the constant while the value is still as written; here
  // the two are brought together. Age = 'abc' with an integer Age fails at this point. ftUnknown
  // is the type of a literal NULL, which needs no conversion.
  if (N.DataType != ftUnknown && !ConvertToFieldType(N.Value, N.DataType))
    RaiseExprError("Cannot convert type", N.Position, N.Token);
  if (N.Value.Kind != evString) return;
  if (Options.CaseInsensitive) N.Value.Str = UdbUpperCase(N.Value.Str);
  // 'ab*' becomes 'ab' with a partial length of 2. A lone '*' stays as it is, because its length
  // would be 0, which means not partial.
  if (Options.Partial && N.Value.Str.size() > 1 && N.Value.Str.back() == '*') {
    N.Value.Str.pop_back();
    N.PartialLength = static_cast<uint32_t>(N.Value.Str.size());
  }
}

// ---- index answers ----

using TAddresses = std::vector<uint32_t>;

// This and the two helpers below need both lists sorted ascending, and they return sorted lists,
// so answers can be combined at any depth.
TAddresses Intersect(const TAddresses& A, const TAddresses& B) {
  TAddresses R;
  std::set_intersection(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(R));
  return R;
}

TAddresses Unite(const TAddresses& A, const TAddresses& B) {
  TAddresses R;
  std::set_union(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(R));
  return R;
}

TAddresses Subtract(const TAddresses& A, const TAddresses& B) {
  TAddresses R;
  std::set_difference(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(R));
  return R;
}

bool IsFieldVsConst(const TUdbExprNode& N) {
  return N.Left && N.Right && N.Left->Kind == enField && N.Right->Kind == enConst;
}

// Classify decides and Answer fetches. Answer must only be called for a node that is not iaNone,
// as it uses the index number without testing for -1. The conditions in both have to be kept in
// step.
class TOptimizer {
public:
  explicit TOptimizer(TExprIndexSource& Indexes) : FIndexes(Indexes) {}

  // The index for a field: for strings one whose case sensitivity matches the filter's.
  int IndexFor(const TUdbExprNode& Field, bool RequireCaseMatch, bool* CaseMatches = nullptr) {
    bool Matches = false;
    const int Index = FIndexes.FindIndex(Field.FieldIndex, Field.CaseInsensitive, Matches);
    if (CaseMatches) *CaseMatches = Matches;
    if (Index < 0) return -1;
    // An index with the other case rule treats 'ab' and 'AB' differently from the filter, so its
    // answer would not be exact. Other types have no case and take the index found.
    if (RequireCaseMatch && IsStringFieldType(Field.DataType) && !Matches) return -1;
    return Index;
  }

  TIndexAnswer Classify(const TUdbExprNode& N) {
    switch (N.Kind) {
      case enCompare:
        if (!IsFieldVsConst(N) || IndexFor(*N.Left, true) < 0) return iaNone;
        if (N.Right->PartialLength > 0) return N.Operator == eoEQ ? iaPartial : iaNone;
        return iaFull;
      case enPatternList:
        if (N.Operator == eoLike) {
          // NOT LIKE gets no answer: a prefix lookup gives a superset, and what remains outside a
          // superset lacks some of the records that do not match.
          if (N.Negated || !IsFieldVsConst(N) || N.Right->Value.Kind != evString) return iaNone;
          const std::string& P = N.Right->Value.Str;
          if (P.size() < 2 || P[0] == '%' || P[0] == '_') return iaNone;
          return IndexFor(*N.Left, true) >= 0 ? iaPartial : iaNone;
        } else {
          if (N.Negated || N.Left->Kind != enField || N.Args.empty()) return iaNone;
          for (const auto& A : N.Args)
            if (A->Kind != enConst || A->PartialLength > 0) return iaNone;
          bool CaseMatches = false;
          if (IndexFor(*N.Left, false, &CaseMatches) < 0) return iaNone;
          if (!IsStringFieldType(N.Left->DataType) || CaseMatches) return iaFull;
          // A case-insensitive index under a case-sensitive filter gives a superset.
          return N.Left->CaseInsensitive ? iaNone : iaPartial;
        }
      case enLogical:
        if (N.Operator == eoAnd) {
          const TIndexAnswer L = Classify(*N.Left), R = Classify(*N.Right);
          if (L == iaFull && R == iaFull) return iaFull;
          // One answered side is enough for AND, because its records include all that meet both.
          // OR below needs both, since a record may match through the unanswered side alone.
          return (L != iaNone || R != iaNone) ? iaPartial : iaNone;
        }
        if (N.Operator == eoOr) {
          const TIndexAnswer L = Classify(*N.Left), R = Classify(*N.Right);
          if (L == iaNone || R == iaNone) return iaNone;
          return (L == iaFull && R == iaFull) ? iaFull : iaPartial;
        }
        return iaNone;
      default: return iaNone;
    }
  }

  // The index answer of a node that Classify found answered.
  TAddresses Answer(const TUdbExprNode& N) {
    switch (N.Kind) {
      case enCompare: {
        const int Index = IndexFor(*N.Left, true);
        const TExprValue& V = N.Right->Value;
        if (N.Right->PartialLength > 0) return FIndexes.Prefix(Index, V.Str);
        // Subtracting the equal records from all of them keeps those with a null key, which Order
        // also counts as different from a value.
        if (N.Operator == eoNE) return Subtract(FIndexes.AllRecords(), FIndexes.Compare(Index, eoEQ, V));
        return FIndexes.Compare(Index, N.Operator, V);
      }
      case enPatternList: {
        if (N.Operator == eoLike) {
          const std::string& P = N.Right->Value.Str;
          // 'ab%c' looks up the prefix 'ab', and reading the records later drops 'abd'. Without a
          // wildcard the whole pattern is the prefix.
          return FIndexes.Prefix(IndexFor(*N.Left, true), P.substr(0, P.find_first_of("%_")));
        }
        bool CaseMatches = false;
        const int Index = IndexFor(*N.Left, false, &CaseMatches);
        TAddresses All;
        for (const auto& A : N.Args) All = Unite(All, FIndexes.Compare(Index, eoEQ, A->Value));
        return All;
      }
      case enLogical: {
        if (N.Operator == eoAnd) {
          if (const auto Range = BetweenRange(N)) return *Range;
          const TIndexAnswer L = Classify(*N.Left), R = Classify(*N.Right);
          if (L != iaNone && R != iaNone) return Intersect(Answer(*N.Left), Answer(*N.Right));
          return L != iaNone ? Answer(*N.Left) : Answer(*N.Right);
        }
        return Unite(Answer(*N.Left), Answer(*N.Right));
      }
      default: RaiseUdbError(ueInternal, "Invalid operator");
    }
  }

  // For a conjunction with an equality that few records meet (ParentId = 7 AND Deleted = False):
  // those few, the smallest such answer, as candidates to read and check one by one. Intersecting
  // the full answers instead would walk every record that meets the other terms, which is often
  // the whole table. Nothing when no term is that selective.
  std::optional<TAddresses> SelectiveCandidates(const TUdbExprNode& Root) {
    std::vector<const TUdbExprNode*> Terms;
    CollectConjuncts(Root, Terms);
    if (Terms.size() < 2) return std::nullopt;
    std::optional<TAddresses> Best;
    TAddresses Found;
    for (const TUdbExprNode* T : Terms) {
      if (T->Kind != enCompare || T->Operator != eoEQ || Classify(*T) != iaFull) continue;
      // The limit starts at 64 and shrinks with the best answer: once a term with 10 records is
      // found, a term with 5000 is refused for exceeding 10.
      const size_t Limit = Best ? Best->size() : kSelectiveAnswer;
      if (!FIndexes.EqualAtMost(IndexFor(*T->Left, true), T->Right->Value, Limit, Found)) continue;
      Best = std::move(Found);
      if (Best->empty()) break;
    }
    return Best;
  }

private:
  // Reading this many records costs less than walking a long index answer.
  static constexpr size_t kSelectiveAnswer = 64;

  static void CollectConjuncts(const TUdbExprNode& N, std::vector<const TUdbExprNode*>& Out) {
    // A AND B AND C is stored as (A AND B) AND C and comes out as three terms. An OR or NOT stays
    // one term, since its parts need not hold by themselves.
    if (N.Kind == enLogical && N.Operator == eoAnd) {
      CollectConjuncts(*N.Left, Out);
      CollectConjuncts(*N.Right, Out);
    } else {
      Out.push_back(&N);
    }
  }

  // field >= a AND field <= b, both fully answered on one index: one scan from a to b.
  std::optional<TAddresses> BetweenRange(const TUdbExprNode& N) {
    const TUdbExprNode& L = *N.Left;
    const TUdbExprNode& R = *N.Right;
    // The parser writes BETWEEN in this order, >= on the left. The same pair written the other way
    // round is still answered, by intersecting two lists.
    if (L.Kind != enCompare || R.Kind != enCompare || L.Operator != eoGE || R.Operator != eoLE) return std::nullopt;
    if (!IsFieldVsConst(L) || !IsFieldVsConst(R) || L.Left->FieldIndex != R.Left->FieldIndex) return std::nullopt;
    if (Classify(L) != iaFull || Classify(R) != iaFull) return std::nullopt;
    return FIndexes.Range(IndexFor(*L.Left, true), L.Right->Value, R.Right->Value);
  }

  TExprIndexSource& FIndexes;
};

}  // namespace

TExprValue TUdbExpr::Evaluate(TUdbExprDataProvider& Data) const { return TEvaluator(&Data, FRule).Eval(*FRoot); }

std::unique_ptr<TUdbExpr> PrepareFilter(const std::string& Text, const TInternalFields& Fields,
                                        const TExprParseOptions& Options, TUdbSortOrder Order) {
  std::unique_ptr<TUdbExprNode> Root = ParseFilterExpression(Text, Fields, Options);
  const TExprStringRule Rule{Order, Options.CaseInsensitive};
  PrepareConstants(*Root, Options, Now());
  // Folding comes after the constants are prepared because it computes with their final values.
  FoldConstants(Root, Rule);
  return std::make_unique<TUdbExpr>(std::move(Root), Rule);
}

TIndexAnswer ClassifyNode(const TUdbExprNode& Node, TExprIndexSource& Indexes) {
  return TOptimizer(Indexes).Classify(Node);
}

TFilterResult ApplyFilter(const TUdbExpr& Expr, TExprIndexSource& Indexes,
                          const std::function<bool(uint32_t Address)>& Matches) {
  TOptimizer Optimizer(Indexes);
  TFilterResult Result;
  Result.RootAnswer = Optimizer.Classify(Expr.Root());
  // Each candidate is known to meet one term only, so Matches still tests it against the whole
  // filter. RootAnswer keeps the class of the full tree even when this shorter way is taken.
  if (std::optional<TAddresses> Few = Optimizer.SelectiveCandidates(Expr.Root())) {
    for (const uint32_t Address : *Few) {
      ++Result.RecordsRead;
      if (Matches(Address)) Result.Addresses.push_back(Address);
    }
    return Result;
  }
  if (Result.RootAnswer == iaFull) {
    Result.Addresses = Optimizer.Answer(Expr.Root());
    return Result;
  }
  const TAddresses Candidates =
      Result.RootAnswer == iaPartial ? Optimizer.Answer(Expr.Root()) : Indexes.AllRecords();
  for (const uint32_t Address : Candidates) {
    ++Result.RecordsRead;
    if (Matches(Address)) Result.Addresses.push_back(Address);
  }
  return Result;
}

}  // namespace twk
