// Filter expressions: the text a table's Filter holds, such as
//   (ParentId = '5') AND (ItemKind >= '1000') AND (Deleted <> True)
// parsed into a tree of TUdbExprNode. Grammar, loosest binding first:
//   or-expr    := and-expr { OR and-expr }
//   and-expr   := not-expr { AND not-expr }
//   not-expr   := [NOT] predicate
//   predicate  := value [ compare-op value | IS [NOT] NULL | [NOT] LIKE value [ESCAPE value]
//                        | [NOT] IN ( or-expr {, or-expr} ) | [NOT] BETWEEN value AND value ]
//   value      := term { (+ | - | ||) term }
//   term       := factor { (* | /) factor }
//   factor     := field | number | 'string' | TRUE | FALSE | NULL | ( or-expr )
//               | CAST(value AS type) | EXTRACT(part FROM value) | UPPER(value) | LOWER(value)
//               | SUBSTRING(value FROM start [FOR length]) | TRIM([LEADING|TRAILING|BOTH] [char FROM] value)
//               | CURRENT_DATE | CURRENT_TIME | CURRENT_TIMESTAMP
// Keywords ignore case. Inside a quoted string a doubled quote ('') stands for one quote, so a
// value can never end the literal early. While parsing, BETWEEN becomes two comparisons, a
// comparison with the field on the right is turned round, and type rules are checked; every
// failure is error 10051 with the position and text of the offending token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbExprValues.h"

namespace twk {

class TInternalFields;

enum TExprNodeKind : int32_t {
  enField = 1,
  enConst = 2,
  enParam = 3,
  enCompare = 4,
  enArith = 5,
  enLogical = 6,
  enFunc = 7,
  enPatternList = 8,
};

enum TExprOperator : int32_t {
  eoIsNull = 1,
  eoIsNotNull = 2,
  eoEQ = 3,
  eoNE = 4,
  eoGT = 5,
  eoLT = 6,
  eoGE = 7,
  eoLE = 8,
  eoNot = 9,
  eoAnd = 10,
  eoOr = 11,
  eoField = 13,
  eoConst = 14,
  eoAdd = 16,  // "+" and "||"
  eoSub = 17,
  eoMul = 18,
  eoDiv = 19,
  eoLike = 30,
  eoIn = 31,
  eoFunc = 35,
  eoParam = 40,
};

enum TExprFunc { efNone, efCast, efExtract, efUpper, efLower, efSubstring, efTrim };
enum TExprDatePart { dpYear, dpMonth, dpDay, dpHour, dpMinute, dpSecond };
enum TExprTrimMode { tmBoth, tmLeading, tmTrailing };
enum TExprCurrent { ecNone, ecDate, ecTime, ecTimestamp };

struct TUdbExprNode {
  TExprNodeKind Kind = enConst;
  int32_t Operator = eoConst;
  int32_t DataType = 0;  // field type of the result (TFieldType)
  uint32_t DataSize = 0;
  TExprValue Value;      // constants
  std::unique_ptr<TUdbExprNode> Left, Right;
  std::vector<std::unique_ptr<TUdbExprNode>> Args;  // IN list, ESCAPE character, function arguments
  bool CaseInsensitive = false;
  uint32_t PartialLength = 0;
  bool Negated = false;  // NOT LIKE, NOT IN
  int32_t FieldIndex = -1;
  TExprFunc Func = efNone;
  int32_t CastType = 0;
  uint32_t CastSize = 0;
  TExprDatePart Part = dpYear;
  TExprTrimMode TrimMode = tmBoth;
  TExprCurrent Current = ecNone;  // a CURRENT_... keyword, valued when the filter is prepared
  int Position = 0;               // 1-based character where the node's token starts
  std::string Token;
};

struct TExprParseOptions {
  bool AllowArithmetic = true;
  bool CaseInsensitive = false;  // foCaseInsensitive
  bool Partial = true;           // not foNoPartialCompare
  std::string TableName;         // fields may be qualified as TableName.Field
};

// Parses Text against the table's fields. Throws EUdbDatabaseError 10051 with the parser's
// message followed by " Character %d. Token '%s'".
std::unique_ptr<TUdbExprNode> ParseFilterExpression(const std::string& Text, const TInternalFields& Fields,
                                                    const TExprParseOptions& Options);

// Raises error 10051 for Node with Message.
[[noreturn]] void RaiseExprError(const std::string& Message, int Position, const std::string& Token);

bool IsStringFieldType(int32_t Type);
bool IsDateFieldType(int32_t Type);

}  // namespace twk
