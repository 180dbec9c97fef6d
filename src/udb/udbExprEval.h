// Preparing, evaluating and applying filter expressions.
//
// Preparing folds constant sub-expressions, gives each constant the type of the field it is
// compared with (a quoted number against an integer field is a number; a text against a date
// field is read as "yyyy-mm-dd[ hh:mm[:ss]]" or "hh:mm[:ss]", an empty text as null), values
// the CURRENT_ keywords, upper-cases string constants of a case-insensitive filter, and turns a
// string constant ending in "*" into a partial one when partial comparison is on.
//
// Applying a filter asks the indexes first: a node is fully answered when an index gives
// exactly its records, partly answered when an index gives a superset, and otherwise evaluated
// record by record. Candidates are read in ascending record-address order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "udb/udbExprParser.h"

namespace twk {

// Field values of the record being evaluated.
class TUdbExprDataProvider {
public:
  virtual ~TUdbExprDataProvider() = default;
  virtual TExprValue FieldValue(int32_t FieldIndex) = 0;
};

// A parsed and prepared filter.
class TUdbExpr {
public:
  TUdbExpr(std::unique_ptr<TUdbExprNode> Root, TExprStringRule Rule) : FRoot(std::move(Root)), FRule(Rule) {}
  const TUdbExprNode& Root() const { return *FRoot; }
  const TExprStringRule& Rule() const { return FRule; }
  TExprValue Evaluate(TUdbExprDataProvider& Data) const;
  // True only when the whole expression is true for the record.
  bool Matches(TUdbExprDataProvider& Data) const { return Evaluate(Data).IsTrue(); }

private:
  std::unique_ptr<TUdbExprNode> FRoot;
  TExprStringRule FRule;
};

// Parses and prepares Text; errors are EUdbDatabaseError 10051.
std::unique_ptr<TUdbExpr> PrepareFilter(const std::string& Text, const TInternalFields& Fields,
                                        const TExprParseOptions& Options, TUdbSortOrder Order);

// What the table's indexes can answer. Record-address lists are sorted ascending.
class TExprIndexSource {
public:
  virtual ~TExprIndexSource() = default;
  // The first index whose first key field is FieldIndex, or -1. For string fields an index
  // whose first key field's case-insensitivity equals CaseInsensitive is preferred; CaseMatches
  // tells whether the index returned is such a one.
  virtual int FindIndex(int32_t FieldIndex, bool CaseInsensitive, bool& CaseMatches) = 0;
  // Records whose first key field compares to Value by Op (eoEQ, eoGT, eoGE, eoLT, eoLE); null
  // keys sort before every value.
  virtual std::vector<uint32_t> Compare(int Index, int32_t Op, const TExprValue& Value) = 0;
  // The records equal to Value on the index's first key field, ascending, in Out; false (Out then
  // unspecified) as soon as more than Limit match, so a long answer costs no more than Limit steps.
  virtual bool EqualAtMost(int Index, const TExprValue& Value, size_t Limit, std::vector<uint32_t>& Out) {
    Out = Compare(Index, eoEQ, Value);
    return Out.size() <= Limit;
  }
  // Records whose first key field lies from Low to High, both included.
  virtual std::vector<uint32_t> Range(int Index, const TExprValue& Low, const TExprValue& High) = 0;
  // Records whose first key field (a string) begins with Prefix.
  virtual std::vector<uint32_t> Prefix(int Index, const std::string& Prefix) = 0;
  virtual std::vector<uint32_t> AllRecords() = 0;
};

enum TIndexAnswer { iaNone, iaPartial, iaFull };

struct TFilterResult {
  std::vector<uint32_t> Addresses;  // the matching records, ascending
  TIndexAnswer RootAnswer = iaNone;
  size_t RecordsRead = 0;  // records evaluated one by one
};

// Applies the filter: index answers first, then Matches(Address) for every candidate that
// needs reading.
TFilterResult ApplyFilter(const TUdbExpr& Expr, TExprIndexSource& Indexes,
                          const std::function<bool(uint32_t Address)>& Matches);

// How far the indexes answer a node (for tests and diagnostics).
TIndexAnswer ClassifyNode(const TUdbExprNode& Node, TExprIndexSource& Indexes);

}  // namespace twk
