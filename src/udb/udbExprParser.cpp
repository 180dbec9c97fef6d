/*
 * Reads a filter text into a tree of nodes. TTokenizer cuts the whole text into tokens and joins
 * word groups such as NOT LIKE, so the parser can decide by the current token alone. TParser then
 * descends one method per level of precedence, from OrExpr through AndExpr, NotExpr, Predicate,
 * ValueExpr and Term to Factor, each returning a node it hands over to its caller. Fields are
 * looked up on the way, and their types are put on the constants compared with them; converting
 * the values comes after parsing. The first error ends the parse with its position and token.
 */
#include "udb/udbExprParser.h"

#include <cctype>
#include <cstring>

#include "platform/StrUtils.h"
#include "udb/udbDataUnit.h"
#include "udb/udbErrors.h"

namespace twk {

// Memo fields count as text and can be compared, joined and matched by LIKE, unlike the binary
// types that RefuseBytes turns away.
bool IsStringFieldType(int32_t Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftMemo || Type == ftFmtMemo;
}

bool IsDateFieldType(int32_t Type) { return Type == ftDate || Type == ftTime || Type == ftDateTime || Type == ftTimeStamp; }

static bool IsByteFieldType(int32_t Type) {
  return Type == ftBlob || Type == ftGraphic || Type == ftBytes || Type == ftVarBytes || Type == ftTypedBinary;
}

// Puts the place behind the message: an unknown field at the seventh character gives "Field not
// found Character 7. Token 'Agee'".
void RaiseExprError(const std::string& Message, int Position, const std::string& Token) {
  RaiseUdbError(ueInvalidFilter, Message + Format(" Character %d. Token '%s'", Position, Token.c_str()));
}

namespace {

enum TTokenKind { tkEnd, tkName, tkNumber, tkString, tkSymbol, tkKeyword, tkParam };

// Keywords, including the word groups read as one token.
enum TKeyword {
  kwNone, kwAnd, kwOr, kwNot, kwIs, kwNull, kwLike, kwEscape, kwIn, kwBetween, kwTrue, kwFalse, kwCase, kwWhen,
  kwThen, kwNullIf, kwCoalesce, kwCast, kwAs, kwExtract, kwFrom, kwFor, kwUpper, kwLower, kwSubstring, kwTrim,
  kwLeading, kwTrailing, kwBoth, kwCurrentDate, kwCurrentTime, kwCurrentTimestamp, kwYear, kwMonth, kwDay, kwHour,
  kwMinute, kwSecond, kwSelect,
  // These have no entry in kKeywords; TTokenizer::Run makes them by joining two or three plain
  // keywords.
  kwIsNull, kwIsNotNull, kwNotLike, kwNotIn, kwNotBetween,
};

struct TKeywordEntry {
  const char* Word;
  TKeyword Id;
};

// A word in this table is reserved when written bare, in upper or lower case. A field named Year
// has to be written [Year] or "Year".
const TKeywordEntry kKeywords[] = {
    {"AND", kwAnd},         {"OR", kwOr},           {"NOT", kwNot},           {"IS", kwIs},
    {"NULL", kwNull},       {"LIKE", kwLike},       {"ESCAPE", kwEscape},     {"IN", kwIn},
    {"BETWEEN", kwBetween}, {"TRUE", kwTrue},       {"FALSE", kwFalse},       {"CASE", kwCase},
    {"WHEN", kwWhen},       {"THEN", kwThen},       {"NULLIF", kwNullIf},     {"COALESCE", kwCoalesce},
    {"CAST", kwCast},       {"AS", kwAs},           {"EXTRACT", kwExtract},   {"FROM", kwFrom},
    {"FOR", kwFor},         {"UPPER", kwUpper},     {"LOWER", kwLower},       {"SUBSTRING", kwSubstring},
    {"TRIM", kwTrim},       {"LEADING", kwLeading}, {"TRAILING", kwTrailing}, {"BOTH", kwBoth},
    {"CURRENT_DATE", kwCurrentDate}, {"CURRENT_TIME", kwCurrentTime}, {"CURRENT_TIMESTAMP", kwCurrentTimestamp},
    {"YEAR", kwYear},       {"MONTH", kwMonth},     {"DAY", kwDay},           {"HOUR", kwHour},
    {"MINUTE", kwMinute},   {"SECOND", kwSecond},   {"SELECT", kwSelect},
};

struct TToken {
  TTokenKind Kind = tkEnd;
  TKeyword Keyword = kwNone;
  std::string Text;   // as written (names, symbols, keywords)
  std::string Value;  // strings: the unquoted value
  int Position = 0;   // 1-based
};

// Keeps a reference to the text, so it must not outlive it; TParser uses it only while its
// constructor runs.
class TTokenizer {
public:
  explicit TTokenizer(const std::string& Text) : FText(Text) {}

  std::vector<TToken> Run() {
    std::vector<TToken> Tokens;
    while (true) {
      TToken T = Next();
      Tokens.push_back(T);
      if (T.Kind == tkEnd) break;
    }
    // Word groups: IS NULL, IS NOT NULL, NOT LIKE, NOT IN, NOT BETWEEN.
    std::vector<TToken> Grouped;
    // Joining the words keeps NOT in Age NOT IN (1, 2) from being taken for the prefix operator.
    // An IS without NULL behind it, as in Age IS 5, stays kwIs, which no parser method accepts, so
    // the parse ends in an error.
    for (size_t I = 0; I < Tokens.size(); ++I) {
      TToken T = Tokens[I];
      auto KwAt = [&](size_t J) { return J < Tokens.size() && Tokens[J].Kind == tkKeyword ? Tokens[J].Keyword : kwNone; };
      if (T.Kind == tkKeyword && T.Keyword == kwIs) {
        if (KwAt(I + 1) == kwNull) {
          T.Keyword = kwIsNull;
          T.Text += " " + Tokens[++I].Text;
        } else if (KwAt(I + 1) == kwNot && KwAt(I + 2) == kwNull) {
          T.Keyword = kwIsNotNull;
          T.Text += " " + Tokens[I + 1].Text + " " + Tokens[I + 2].Text;
          I += 2;
        }
      } else if (T.Kind == tkKeyword && T.Keyword == kwNot) {
        const TKeyword After = KwAt(I + 1);
        if (After == kwLike || After == kwIn || After == kwBetween) {
          T.Keyword = After == kwLike ? kwNotLike : After == kwIn ? kwNotIn : kwNotBetween;
          T.Text += " " + Tokens[++I].Text;
        }
      }
      Grouped.push_back(T);
    }
    return Grouped;
  }

private:
  TToken Next() {
    while (FPos < FText.size() && static_cast<unsigned char>(FText[FPos]) <= 32) ++FPos;
    TToken T;
    T.Position = static_cast<int>(FPos) + 1;
    if (FPos >= FText.size()) return T;
    const char C = FText[FPos];
    if (C == '\'') {
      T.Kind = tkString;
      size_t P = FPos + 1;
      while (true) {
        if (P >= FText.size()) RaiseExprError("Invalid token", T.Position, FText.substr(FPos));
        if (FText[P] == '\'') {
          // Two quotes in a row stand for one: 'it''s' gives the value it's, while Text keeps the
          // spelling of the filter. A quote with no second one behind it ends the string.
          if (P + 1 < FText.size() && FText[P + 1] == '\'') {
            T.Value += '\'';
            P += 2;
            continue;
          }
          break;
        }
        T.Value += FText[P++];
      }
      T.Text = FText.substr(FPos, P + 1 - FPos);
      FPos = P + 1;
      return T;
    }
    if (std::isdigit(static_cast<unsigned char>(C)) || (C == '.' && FPos + 1 < FText.size() &&
                                                         std::isdigit(static_cast<unsigned char>(FText[FPos + 1])))) {
      // Dots are collected without being counted, so 1.2.3 is a single token; the conversion in
      // Factor decides whether it is a number.
      size_t P = FPos;
      while (P < FText.size() && (std::isdigit(static_cast<unsigned char>(FText[P])) || FText[P] == '.')) ++P;
      if (P < FText.size() && (FText[P] == 'e' || FText[P] == 'E')) {
        size_t Q = P + 1;
        if (Q < FText.size() && (FText[Q] == '+' || FText[Q] == '-')) ++Q;
        // The exponent is taken only when a digit follows the e and its optional sign. 1e-5 is one
        // token, but 12em is the number 12 followed by the name em.
        if (Q < FText.size() && std::isdigit(static_cast<unsigned char>(FText[Q]))) {
          P = Q;
          while (P < FText.size() && std::isdigit(static_cast<unsigned char>(FText[P]))) ++P;
        }
      }
      T.Kind = tkNumber;
      T.Text = FText.substr(FPos, P - FPos);
      FPos = P;
      return T;
    }
    if (std::isalpha(static_cast<unsigned char>(C)) || C == '_' || C == '"' || C == '[') {
      T.Kind = tkName;
      if (C == '"' || C == '[') {  // a quoted name
        const char Close = C == '"' ? '"' : ']';
        const size_t End = FText.find(Close, FPos + 1);
        if (End == std::string::npos) RaiseExprError("Invalid token", T.Position, FText.substr(FPos));
        // A quoted name skips the keyword table and may contain blanks, as in [Order Date].
        T.Text = FText.substr(FPos + 1, End - FPos - 1);
        FPos = End + 1;
      } else {
        size_t P = FPos;
        // The dot is part of the name, so Orders.Id is one token, which FieldNode splits again.
        while (P < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[P])) || FText[P] == '_' ||
                                    FText[P] == '.' || FText[P] == '$'))
          ++P;
        T.Text = FText.substr(FPos, P - FPos);
        FPos = P;
        for (const TKeywordEntry& K : kKeywords)
          if (SameText(T.Text, K.Word)) {
            T.Kind = tkKeyword;
            T.Keyword = K.Id;
          }
      }
      return T;
    }
    if (C == ':' || C == '?') {
      // Parameters get a token kind of their own so that Factor can refuse them with a message
      // that says so.
      T.Kind = tkParam;
      size_t P = FPos + 1;
      while (P < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[P])) || FText[P] == '_')) ++P;
      T.Text = FText.substr(FPos, P - FPos);
      FPos = P;
      return T;
    }
    // The first match wins, so the longer symbols stand in front. With "<" before "<=", Age <= 5
    // would give "<" and a stray "=".
    static const char* const kSymbols[] = {"<>", "<=", ">=", "||", "(", ")", ",", "=", "<", ">", "+", "-", "*", "/"};
    for (const char* S : kSymbols)
      if (FText.compare(FPos, std::strlen(S), S) == 0) {
        T.Kind = tkSymbol;
        T.Text = S;
        FPos += T.Text.size();
        return T;
      }
    RaiseExprError("Invalid token", T.Position, std::string(1, C));
  }

  const std::string& FText;
  size_t FPos = 0;
};

using TNodePtr = std::unique_ptr<TUdbExprNode>;

// A recursive descent over the token list. Each method leaves FPos on the first token it did not
// use, and its caller decides whether that token fits. Fields and options are held by reference,
// so both must outlive the parser.
class TParser {
public:
  TParser(const std::string& Text, const TInternalFields& Fields, const TExprParseOptions& Options)
      : FTokens(TTokenizer(Text).Run()), FFields(Fields), FOptions(Options) {}

  TNodePtr Run() {
    if (Peek().Kind == tkEnd) Fail("Expression is empty");
    TNodePtr Root = OrExpr();
    // Leftover tokens show that a method stopped early: in A = 1 = 2 Predicate takes one
    // comparison and the second "=" is caught here.
    if (Peek().Kind != tkEnd) Fail("Expression incorrectly terminated");
    return Root;
  }

private:
  const TToken& Peek() const { return FTokens[FPos]; }
  TToken Take() {
    TToken T = FTokens[FPos];
    // The closing tkEnd token is never passed, so Peek stays valid however often Take is called at
    // the end of the text.
    if (FPos + 1 < FTokens.size()) ++FPos;
    return T;
  }
  bool IsSymbol(const char* S) const { return Peek().Kind == tkSymbol && Peek().Text == S; }
  bool IsKeyword(TKeyword K) const { return Peek().Kind == tkKeyword && Peek().Keyword == K; }
  [[noreturn]] void Fail(const std::string& Message) const { RaiseExprError(Message, Peek().Position, Peek().Text); }
  [[noreturn]] void FailAt(const std::string& Message, const TUdbExprNode& Node) const {
    RaiseExprError(Message, Node.Position, Node.Token);
  }
  void Expect(const char* Symbol, const char* Message) {
    if (!IsSymbol(Symbol)) Fail(Message);
    Take();
  }

  // Position and token go into the node because checks made after parsing, such as the conversion
  // of constants, still have to name the place in the text.
  TNodePtr MakeNode(TExprNodeKind Kind, int32_t Operator, const TToken& At) const {
    auto N = std::make_unique<TUdbExprNode>();
    N->Kind = Kind;
    N->Operator = Operator;
    N->Position = At.Position;
    N->Token = At.Text;
    N->CaseInsensitive = FOptions.CaseInsensitive;
    return N;
  }

  TNodePtr Logical(int32_t Operator, const TToken& At, TNodePtr Left, TNodePtr Right) const {
    TNodePtr N = MakeNode(enLogical, Operator, At);
    N->DataType = ftBoolean;
    N->Left = std::move(Left);
    N->Right = std::move(Right);
    return N;
  }

  TNodePtr OrExpr() {
    // Each level of parentheses recurses; a hostile text must not exhaust the stack.
    struct TDepth {
      int& D;
      // Counts up on entry and down in the destructor, so the depth is right on every way out,
      // errors included. The outermost call is level 1; 199 nested parentheses pass and the 200th
      // fails.
      explicit TDepth(int& Depth) : D(Depth) { ++D; }
      ~TDepth() { --D; }
    } Depth(FDepth);
    if (FDepth > kMaxDepth) Fail("Expression is nested too deeply");
    TNodePtr Left = AndExpr();
    while (IsKeyword(kwOr)) {
      const TToken At = Take();
      // Each result becomes the left side of the next, so A OR B OR C is (A OR B) OR C. The
      // operands come from AndExpr, which is why AND binds tighter.
      Left = Logical(eoOr, At, std::move(Left), AndExpr());
    }
    return Left;
  }

  TNodePtr AndExpr() {
    TNodePtr Left = NotExpr();
    while (IsKeyword(kwAnd)) {
      const TToken At = Take();
      Left = Logical(eoAnd, At, std::move(Left), NotExpr());
    }
    return Left;
  }

  TNodePtr NotExpr() {
    if (IsKeyword(kwNot)) {
      const TToken At = Take();
      // NOT covers one whole predicate: NOT A = 1 AND B = 2 means (NOT (A = 1)) AND (B = 2). A
      // second NOT directly behind the first needs parentheses, as Predicate does not accept it.
      return Logical(eoNot, At, Predicate(), nullptr);
    }
    return Predicate();
  }

  static bool IsField(const TUdbExprNode& N) { return N.Kind == enField; }
  static bool IsConst(const TUdbExprNode& N) { return N.Kind == enConst; }

  void RefuseBytes(const TUdbExprNode& N) const {
    if (IsByteFieldType(N.DataType) || N.DataType == ftBlob) FailAt("Expression data types do not match", N);
  }

  TNodePtr Compare(int32_t Operator, const TToken& At, TNodePtr Left, TNodePtr Right) const {
    RefuseBytes(*Left);
    RefuseBytes(*Right);
    // A field on the right only: turn the comparison round so the field stands on the left.
    if (IsField(*Right) && !IsField(*Left)) {
      // The operator is mirrored, not negated: 5 < Age becomes Age > 5, while = and <> read the
      // same both ways. Index lookups accept a field only on the left, so this turn is what lets
      // such a comparison use one.
      std::swap(Left, Right);
      switch (Operator) {
        case eoGT: Operator = eoLT; break;
        case eoLT: Operator = eoGT; break;
        case eoGE: Operator = eoLE; break;
        case eoLE: Operator = eoGE; break;
        default: break;
      }
    }
    // A constant compared with a field takes the field's type and size.
    if (IsField(*Left) && IsConst(*Right) && !Right->Value.IsNull()) {
      // Only the type label changes here; in Age = '30' the value is still text and is converted
      // after parsing. Leaving nulls out also keeps CURRENT_DATE and its kin at their own types,
      // as they hold null until their value is filled in.
      Right->DataType = Left->DataType;
      Right->DataSize = Left->DataSize;
    }
    TNodePtr N = MakeNode(enCompare, Operator, At);
    N->DataType = ftBoolean;
    N->Left = std::move(Left);
    N->Right = std::move(Right);
    return N;
  }

  TNodePtr Predicate() {
    TNodePtr Left = ValueExpr();
    const TToken At = Peek();
    if (At.Kind == tkSymbol) {
      static const std::pair<const char*, int32_t> kOps[] = {{"=", eoEQ}, {"<>", eoNE}, {">", eoGT},
                                                             {"<", eoLT}, {">=", eoGE}, {"<=", eoLE}};
      for (const auto& [Sym, Op] : kOps)
        if (At.Text == Sym) {
          Take();
          if (Peek().Kind == tkEnd) Fail("Expression incorrectly terminated");
          return Compare(Op, At, std::move(Left), ValueExpr());
        }
      // Another symbol, such as a closing parenthesis or a comma, belongs to the caller, so the
      // value is returned without a comparison.
      return Left;
    }
    if (At.Kind != tkKeyword) return Left;
    switch (At.Keyword) {
      case kwIsNull:
      case kwIsNotNull: {
        Take();
        TNodePtr N = MakeNode(enLogical, At.Keyword == kwIsNull ? eoIsNull : eoIsNotNull, At);
        N->DataType = ftBoolean;
        N->Left = std::move(Left);
        return N;
      }
      case kwLike:
      case kwNotLike: {
        Take();
        TNodePtr N = MakeNode(enPatternList, eoLike, At);
        N->DataType = ftBoolean;
        N->Negated = At.Keyword == kwNotLike;
        CheckCharacterExpr(*Left);
        N->Left = std::move(Left);
        N->Right = ValueExpr();
        CheckCharacterExpr(*N->Right);
        if (IsKeyword(kwEscape)) {
          Take();
          N->Args.push_back(ValueExpr());
          CheckCharacterExpr(*N->Args.back());
        }
        return N;
      }
      case kwIn:
      case kwNotIn: {
        Take();
        RefuseBytes(*Left);
        TNodePtr N = MakeNode(enPatternList, eoIn, At);
        N->DataType = ftBoolean;
        N->Negated = At.Keyword == kwNotIn;
        if (!IsSymbol("(")) Fail("Missing Left Parenthesis");
        Take();
        if (IsKeyword(kwSelect)) Fail("Subqueries are not supported");
        if (IsSymbol(")")) Fail("IN list is empty");
        while (true) {
          // An item may be a full expression, not just a constant. Left is needed in each round to
          // type the constants, so it moves into the node only after the list is complete.
          TNodePtr Item = OrExpr();
          RefuseBytes(*Item);
          if (IsField(*Left) && IsConst(*Item) && !Item->Value.IsNull()) {
            Item->DataType = Left->DataType;
            Item->DataSize = Left->DataSize;
          }
          N->Args.push_back(std::move(Item));
          if (IsSymbol(",")) {
            Take();
            continue;
          }
          if (!IsSymbol(")")) Fail("Missing Right Parenthesis or comma");
          Take();
          break;
        }
        N->Left = std::move(Left);
        return N;
      }
      case kwBetween:
      case kwNotBetween: {
        Take();
        // ValueExpr stops at AND, which leaves that word for BETWEEN. Reading the bound through
        // AndExpr would take it as a logical operator.
        TNodePtr Low = ValueExpr();
        if (!IsKeyword(kwAnd)) Fail("missing AND operator in between predicate");
        const TToken AndTok = Take();
        TNodePtr High = ValueExpr();
        // Both halves need the tested value and each node owns its operands, so the second half
        // gets a copy. It has to be made before Left is moved away.
        TNodePtr Copy = Clone(*Left);
        // x BETWEEN a AND b is x >= a AND x <= b; NOT BETWEEN is x < a OR x > b.
        if (At.Keyword == kwBetween)
          return Logical(eoAnd, AndTok, Compare(eoGE, At, std::move(Left), std::move(Low)),
                         Compare(eoLE, At, std::move(Copy), std::move(High)));
        return Logical(eoOr, AndTok, Compare(eoLT, At, std::move(Left), std::move(Low)),
                       Compare(eoGT, At, std::move(Copy), std::move(High)));
      }
      default: return Left;
    }
  }

  // Copies a whole subtree member by member. A member without a line here would be lost in the
  // second half of a BETWEEN, so a new one in the node has to be added.
  static TNodePtr Clone(const TUdbExprNode& N) {
    auto C = std::make_unique<TUdbExprNode>();
    C->Kind = N.Kind;
    C->Operator = N.Operator;
    C->DataType = N.DataType;
    C->DataSize = N.DataSize;
    C->Value = N.Value;
    if (N.Left) C->Left = Clone(*N.Left);
    if (N.Right) C->Right = Clone(*N.Right);
    for (const auto& A : N.Args) C->Args.push_back(Clone(*A));
    C->CaseInsensitive = N.CaseInsensitive;
    C->PartialLength = N.PartialLength;
    C->Negated = N.Negated;
    C->FieldIndex = N.FieldIndex;
    C->Func = N.Func;
    C->CastType = N.CastType;
    C->CastSize = N.CastSize;
    C->Part = N.Part;
    C->TrimMode = N.TrimMode;
    C->Current = N.Current;
    C->Position = N.Position;
    C->Token = N.Token;
    return C;
  }

  // The result of "+"/"||" used where text is required must be text.
  void CheckCharacterExpr(const TUdbExprNode& N) const {
    // Only arithmetic nodes are tested: Qty * 2 LIKE '1%' is refused, while a plain number field
    // passes and is matched by its text.
    if (N.Kind == enArith && !IsStringFieldType(N.DataType))
      FailAt("Character value expression return type is invalid", N);
  }

  TNodePtr Arith(int32_t Operator, const TToken& At, TNodePtr Left, TNodePtr Right) const {
    if (!FOptions.AllowArithmetic) RaiseExprError("Arithmetic operators not supported", At.Position, At.Text);
    RefuseBytes(*Left);
    RefuseBytes(*Right);
    TNodePtr N = MakeNode(enArith, Operator, At);
    // "||" joins whatever its sides are; "+" joins only when at least one side is text, so with a
    // text Name and an integer Qty, Name + 1 joins and Qty + 1 adds. The type set here later picks
    // the branch in the evaluation.
    const bool Text = At.Text == "||" || (Operator == eoAdd && (IsStringFieldType(Left->DataType) ||
                                                                IsStringFieldType(Right->DataType)));
    if (Text) {
      N->DataType = ftString;
      N->DataSize = Left->DataSize + Right->DataSize;
    } else if (IsDateFieldType(Left->DataType) || IsDateFieldType(Right->DataType)) {
      N->DataType = ftDateTime;
    } else if (Left->DataType == ftFloat || Right->DataType == ftFloat || Left->DataType == ftCurrency ||
               Right->DataType == ftCurrency || Operator == eoDiv) {
      // Dividing two numbers gives a floating result even for integers, so 7 / 2 is 3.5 and not 3.
      N->DataType = ftFloat;
    } else {
      N->DataType = ftInteger;
    }
    N->Left = std::move(Left);
    N->Right = std::move(Right);
    return N;
  }

  TNodePtr ValueExpr() {
    TNodePtr Left = Term();
    while (IsSymbol("+") || IsSymbol("-") || IsSymbol("||")) {
      const TToken At = Take();
      // The running result is the left side of the next step, so 10 - 4 - 3 is (10 - 4) - 3 = 3.
      // Products are gathered by Term before this loop sees them, so * and / bind tighter.
      Left = Arith(At.Text == "-" ? eoSub : eoAdd, At, std::move(Left), Term());
    }
    return Left;
  }

  TNodePtr Term() {
    TNodePtr Left = Factor();
    while (IsSymbol("*") || IsSymbol("/")) {
      const TToken At = Take();
      Left = Arith(At.Text == "*" ? eoMul : eoDiv, At, std::move(Left), Factor());
    }
    return Left;
  }

  TNodePtr Constant(const TToken& At, TExprValue Value, int32_t Type, uint32_t Size = 0) const {
    TNodePtr N = MakeNode(enConst, eoConst, At);
    N->Value = std::move(Value);
    N->DataType = Type;
    N->DataSize = Size;
    return N;
  }

  TNodePtr FieldNode(const TToken& At) const {
    std::string Name = At.Text;
    if (const size_t Dot = Name.find('.'); Dot != std::string::npos) {
      // The prefix must be the name of the filter's own table, letter case aside. With the table
      // Orders, orders.Id looks up the field Id.
      if (!SameText(Name.substr(0, Dot), FOptions.TableName))
        RaiseExprError("Table and/or field not found", At.Position, At.Text);
      Name = Name.substr(Dot + 1);
    }
    const TInternalFieldItem* F = FFields.FindField(Name);
    if (!F) RaiseExprError("Field not found", At.Position, At.Text);
    TNodePtr N = MakeNode(enField, eoField, At);
    N->FieldIndex = F->FieldIndex;
    N->DataType = F->DataType();
    N->DataSize = F->FieldSize;
    return N;
  }

  TNodePtr Factor() {
    const TToken At = Peek();
    switch (At.Kind) {
      case tkName: Take(); return FieldNode(At);
      case tkNumber: {
        Take();
        int32_t I = 0;
        // A dot or an exponent makes the number real even when it is whole, as in 5.0. An int32_t
        // cannot hold 3000000000, so that becomes real as well once TryStrToInt refuses it.
        if (At.Text.find_first_of(".eE") == std::string::npos && TryStrToInt(At.Text, I))
          return Constant(At, TExprValue::Integer(I), ftInteger);
        double D = 0;
        if (!TryStrToFloat(At.Text, D)) RaiseExprError("Invalid token", At.Position, At.Text);
        return Constant(At, TExprValue::Real(D), ftFloat);
      }
      case tkString:
        Take();
        return Constant(At, TExprValue::String(At.Value), ftString, static_cast<uint32_t>(At.Value.size()));
      case tkParam: Fail("Parameters are not supported");
      case tkSymbol:
        if (At.Text == "(") {
          Take();
          if (IsKeyword(kwSelect)) Fail("Subqueries are not supported");
          // Going back to OrExpr lets parentheses hold a whole condition as well as a value, and
          // counts the level towards kMaxDepth.
          TNodePtr Inner = OrExpr();
          if (!IsSymbol(")")) Fail("Missing Right Parenthesis");
          Take();
          return Inner;
        }
        if (At.Text == "-") {  // a negative number
          Take();
          TNodePtr Operand = Factor();
          if (IsConst(*Operand) && Operand->Value.Kind == evInteger) {
            // The sign goes into the constant itself, so -5 works with arithmetic switched off and
            // can still be compared with a field through an index. Other operands, such as -Qty,
            // become 0 - Qty, which Arith refuses when arithmetic is not allowed.
            Operand->Value.Int = -Operand->Value.Int;
            return Operand;
          }
          if (IsConst(*Operand) && Operand->Value.Kind == evFloat) {
            Operand->Value.Float = -Operand->Value.Float;
            return Operand;
          }
          return Arith(eoSub, At, Constant(At, TExprValue::Integer(0), ftInteger), std::move(Operand));
        }
        Fail("Invalid token");
      case tkKeyword: return KeywordFactor(At);
      case tkEnd: Fail("Expression incorrectly terminated");
    }
    Fail("Invalid token");
  }

  TNodePtr Function(const TToken& At, TExprFunc Func, int32_t Type) const {
    TNodePtr N = MakeNode(enFunc, eoFunc, At);
    N->Func = Func;
    N->DataType = Type;
    return N;
  }

  TNodePtr KeywordFactor(const TToken& At) {
    switch (At.Keyword) {
      case kwTrue:
      case kwFalse: Take(); return Constant(At, TExprValue::Boolean(At.Keyword == kwTrue), ftBoolean);
      case kwNull: Take(); return Constant(At, TExprValue::Null(), ftUnknown);
      case kwCurrentDate:
      case kwCurrentTime:
      case kwCurrentTimestamp: {
        Take();
        // The null only holds the place. Current tells which moment is meant, and PrepareConstants
        // fills in the value from one clock reading.
        TNodePtr N = Constant(At, TExprValue::Null(), At.Keyword == kwCurrentDate   ? ftDate
                                                      : At.Keyword == kwCurrentTime ? ftTime
                                                                                    : ftDateTime);
        N->Current = At.Keyword == kwCurrentDate ? ecDate : At.Keyword == kwCurrentTime ? ecTime : ecTimestamp;
        return N;
      }
      case kwUpper:
      case kwLower: {
        Take();
        TNodePtr N = Function(At, At.Keyword == kwUpper ? efUpper : efLower, ftString);
        Expect("(", "Missing Left Parenthesis");
        N->Args.push_back(ValueExpr());
        CheckCharacterExpr(*N->Args[0]);
        N->DataSize = N->Args[0]->DataSize;
        Expect(")", "Missing Right Parenthesis");
        return N;
      }
      case kwSubstring: {
        Take();
        TNodePtr N = Function(At, efSubstring, ftString);
        Expect("(", "Missing Left Parenthesis");
        N->Args.push_back(ValueExpr());
        CheckCharacterExpr(*N->Args[0]);
        N->DataSize = N->Args[0]->DataSize;
        // Both spellings work: SUBSTRING(Name FROM 2 FOR 3) and SUBSTRING(Name, 2, 3). Without the
        // length, the result runs to the end of the text.
        if (!IsKeyword(kwFrom) && !IsSymbol(",")) Fail("Missing FROM or COMMA token in SUBSTRING function");
        Take();
        N->Args.push_back(ValueExpr());
        if (IsKeyword(kwFor) || IsSymbol(",")) {
          Take();
          N->Args.push_back(ValueExpr());
        }
        Expect(")", "Missing Right Parenthesis");
        return N;
      }
      case kwTrim: {
        Take();
        TNodePtr N = Function(At, efTrim, ftString);
        Expect("(", "Missing Left Parenthesis");
        if (IsKeyword(kwLeading) || IsKeyword(kwTrailing) || IsKeyword(kwBoth)) {
          const TKeyword K = Take().Keyword;
          N->TrimMode = K == kwLeading ? tmLeading : K == kwTrailing ? tmTrailing : tmBoth;
        }
        // The first expression is the character to trim only if FROM follows, as in TRIM('x' FROM
        // Name); in TRIM(Name) it is the text. It therefore has to be read before its role is
        // known. In TRIM(LEADING FROM Name) there is no character, and the evaluation uses a
        // blank.
        TNodePtr First = IsKeyword(kwFrom) ? nullptr : ValueExpr();
        if (IsKeyword(kwFrom)) {
          Take();
          if (First) {
            CheckCharacterExpr(*First);
            N->Args.push_back(std::move(First));  // Args[1] is the character to trim
          }
          // The text is put in front of the character, because the evaluation reads the text from
          // Args[0] in every form.
          N->Args.insert(N->Args.begin(), ValueExpr());
        } else {
          if (!First) Fail("Invalid token");
          N->Args.push_back(std::move(First));
        }
        CheckCharacterExpr(*N->Args[0]);
        N->DataSize = N->Args[0]->DataSize;
        Expect(")", "Missing Right Parenthesis");
        return N;
      }
      case kwExtract: {
        Take();
        Expect("(", "Missing Left Parenthesis");
        static const std::pair<TKeyword, TExprDatePart> kParts[] = {{kwYear, dpYear},     {kwMonth, dpMonth},
                                                                    {kwDay, dpDay},       {kwHour, dpHour},
                                                                    {kwMinute, dpMinute}, {kwSecond, dpSecond}};
        TNodePtr N = Function(At, efExtract, ftInteger);
        bool Found = false;
        // The word is not taken inside the loop, so each entry is compared with the same token; it
        // is taken once it has been recognised.
        for (const auto& [K, P] : kParts)
          if (IsKeyword(K)) {
            N->Part = P;
            Found = true;
          }
        if (!Found) Fail("Invalid extract field in EXTRACT expression");
        Take();
        if (!IsKeyword(kwFrom)) Fail("Missing FROM operator in Extract expression");
        Take();
        N->Args.push_back(ValueExpr());
        const int32_t T = N->Args[0]->DataType;
        // Relies on year, month and day standing before the time parts in TExprDatePart. A date
        // allows only the first three and a time only the others, while the combined types allow
        // all. Text is refused, so EXTRACT(YEAR FROM '2024-05-01') needs a CAST to DATE inside.
        const bool DatePart = N->Part <= dpDay;
        const bool Valid = T == ftDateTime || T == ftTimeStamp || (DatePart ? T == ftDate : T == ftTime);
        if (!Valid) FailAt("Extract value expression result type is invalid for extract field", *N->Args[0]);
        // Seconds carry their milliseconds as a fraction, 7 s and 250 ms giving 7.25, so this part
        // alone is not an integer.
        if (N->Part == dpSecond) N->DataType = ftFloat;
        Expect(")", "Missing Right Parenthesis");
        return N;
      }
      case kwCast: {
        Take();
        Expect("(", "Missing Left Parenthesis");
        TNodePtr N = Function(At, efCast, ftUnknown);
        N->Args.push_back(ValueExpr());
        if (!IsKeyword(kwAs)) Fail("Missing AS operator in Cast expression");
        Take();
        CastType(*N);
        N->DataType = N->CastType;
        N->DataSize = N->CastSize;
        Expect(")", "Missing Right Parenthesis");
        return N;
      }
      case kwSelect: Fail("Subqueries are not supported");
      default: Fail("Invalid token");
    }
  }

  // The type names of CAST, with an optional (length) or (precision[, scale]).
  void CastType(TUdbExprNode& N) {
    const TToken T = Peek();
    std::string Name = UpperCase(T.Text);
    if (T.Kind != tkName && T.Kind != tkKeyword) Fail("Unknown Datatype");
    Take();
    // The one type name of two words. Joining them lets the table below look it up like the rest.
    if (Name == "DOUBLE") {
      if (!(Peek().Kind == tkName && SameText(Peek().Text, "PRECISION"))) Fail("Unknown Datatype");
      Take();
      Name = "DOUBLE PRECISION";
    }
    struct TTypeName {
      const char* Name;
      int32_t Type;
      bool Sized;
    };
    static const TTypeName kTypes[] = {
        {"CHARACTER", ftString, true}, {"CHAR", ftString, true},     {"VARCHAR", ftString, true},
        {"NUMERIC", ftFloat, false},   {"DECIMAL", ftFloat, false},  {"DEC", ftFloat, false},
        {"INTEGER", ftInteger, false}, {"INT", ftInteger, false},    {"SMALLINT", ftSmallint, false},
        {"FLOAT", ftFloat, false},     {"REAL", ftFloat, false},     {"DOUBLE PRECISION", ftFloat, false},
        {"DATE", ftDate, false},       {"TIME", ftTime, false},      {"TIMESTAMP", ftDateTime, false},
    };
    const TTypeName* Found = nullptr;
    for (const TTypeName& Ty : kTypes)
      if (Name == Ty.Name) Found = &Ty;
    if (!Found) RaiseExprError("Unknown Datatype", T.Position, T.Text);
    N.CastType = Found->Type;
    N.CastSize = 0;
    const bool Numeric = Name == "NUMERIC" || Name == "DECIMAL" || Name == "DEC";
    if (IsSymbol("(")) {
      Take();
      const TToken Len = Take();
      int32_t Size = 0;
      // The length or precision must be a whole number from 1 to 255, so VARCHAR(0) and
      // VARCHAR(300) are both refused.
      if (Len.Kind != tkNumber || !TryStrToInt(Len.Text, Size) || Size <= 0 || Size > 255)
        RaiseExprError("Data type length/precision not specified", Len.Position, Len.Text);
      if (Numeric && IsSymbol(",")) {
        Take();
        const TToken Scale = Take();
        int32_t S = 0;
        // The scale must lie between 0 and the precision: NUMERIC(5, 6) is refused. The cast
        // itself yields a double that is not rounded to the scale.
        if (Scale.Kind != tkNumber || !TryStrToInt(Scale.Text, S) || S < 0 || S > Size)
          RaiseExprError("Data type scale invalid", Scale.Position, Scale.Text);
      }
      Expect(")", "Missing Right Parenthesis");
      if (Found->Sized) N.CastSize = static_cast<uint32_t>(Size);
    } else if (Name == "VARCHAR") {
      Fail("Data type length/precision not specified");
    } else if (Found->Sized) {
      // A bare CHAR means one character, so CAST('abc' AS CHAR) gives 'a'. VARCHAR has no such
      // default and must state its length, while types without a length keep size 0.
      N.CastSize = 1;
    }
  }

  static constexpr int kMaxDepth = 200;
  std::vector<TToken> FTokens;
  size_t FPos = 0;
  int FDepth = 0;
  const TInternalFields& FFields;
  const TExprParseOptions& FOptions;
};

}  // namespace

std::unique_ptr<TUdbExprNode> ParseFilterExpression(const std::string& Text, const TInternalFields& Fields,
                                                    const TExprParseOptions& Options) {
  return TParser(Text, Fields, Options).Run();
}

}  // namespace twk
