/*
 * Keeps table definitions as text and as open objects, and creates, opens, shares and deletes the
 * tables they describe. The Publish templates fix the stored property order once per class;
 * TTextWriter runs them to produce the text, and TTextReader runs them over the properties that
 * TTextParser split out. A definition read from text must pass Validate. Opening goes through a
 * manager, which keeps one owned TTableDef per open table, attaches its header, opens its block
 * interfaces and counts connections; callers' definitions borrow its pointers. Creation checks a
 * copy, registers a header, then prepares the index roots.
 */
#include "udb/udbTableMgrUnit.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <optional>

#include "platform/StrUtils.h"

namespace twk {

namespace {

constexpr const char* kReadError = "Internal error - the table definition could not be read";
constexpr size_t kStringPartLength = 64;
constexpr int32_t kMaxBlobBlockSize = 65536;

// ---------------------------------------------------------------------------------------------
// Stored properties. Each class lists its properties once, in stored order, through a visitor:
// the writer turns them into lines, the reader takes them from parsed lines, and the comparer
// compares two objects.

const std::vector<std::string>& FieldTypeNames() {
  // Enum values are written and read by their position in such a list, so position and ordinal
  // must agree. The list is built on the first call and shared afterwards.
  static const std::vector<std::string> Names = [] {
    std::vector<std::string> N;
    for (int32_t I = ftUnknown; I <= ftFMTBcd; ++I) N.push_back(FieldTypeName(I));
    return N;
  }();
  return Names;
}
// The order of names in these lists must follow the enumerators, as the position alone links a
// name to its value.
const std::vector<std::string> kSortOrderNames = {"soANSI", "soASCII"};
const std::vector<std::string> kEncryptionNames = {"encNone", "encWeak", "encStrong"};
const std::vector<std::string> kIndexKeyTypeNames = {"ikFixed", "ikMinStringLen"};

// The stored properties of a field, with its type as a plain number.
struct TFieldText {
  int32_t NumDecimalPlaces = 0;
  int32_t NullFlagOffset = 0;
  int32_t DataOffset = 0;
  int32_t FieldSize = 0;
  int32_t DataType = ftUnknown;
  std::string FieldName;
  int32_t FieldNo = 0;
  bool IsVariable = false;
  int32_t SizeMarkerOffset = 0;
  std::string TextAttribute;
  int32_t FieldIndex = 0;
  bool Required = false;
  int32_t FieldGeneratorId = 0;
  int32_t Spare = 0;
  bool Hidden = false;
  bool operator==(const TFieldText&) const = default;
};

// Sizes and offsets turn from unsigned to signed here, matching the signed integers of the text;
// AddFieldFromText refuses negative ones on the way back.
TFieldText FieldToText(const TInternalFieldItem& F) {
  TFieldText T;
  T.NumDecimalPlaces = F.Decimals;
  T.NullFlagOffset = static_cast<int32_t>(F.NullFlagOffset);
  T.DataOffset = static_cast<int32_t>(F.DataOffset);
  T.FieldSize = static_cast<int32_t>(F.FieldSize);
  T.DataType = F.DataType();
  T.FieldName = F.FieldName;
  T.FieldNo = F.FieldNo;
  T.IsVariable = F.IsVariable;
  T.SizeMarkerOffset = static_cast<int32_t>(F.SizeMarkerOffset);
  T.TextAttribute = F.TextAttribute;
  T.FieldIndex = F.FieldIndex;
  T.Required = F.Required;
  T.FieldGeneratorId = F.FieldGeneratorId;
  T.Spare = F.Spare;
  T.Hidden = F.Hidden;
  return T;
}

std::vector<TFieldText> FieldsToText(const TInternalFields& Fields) {
  std::vector<TFieldText> Out;
  for (size_t I = 0; I < Fields.Count(); ++I) Out.push_back(FieldToText(Fields.Item(I)));
  return Out;
}

// Adds a field with every stored property of T. The type and a string's size are checked as a
// new field's are (errors 10000 and 9606).
void AddFieldFromText(TInternalFields& Fields, const TFieldText& T) {
  // A stored string size is one more than the declared length, so 21 becomes a declared 20. Other
  // types pass 0, and their stored size is set below.
  const uint32_t Declared = T.DataType == ftString && T.FieldSize > 0 ? static_cast<uint32_t>(T.FieldSize - 1) : 0;
  TInternalFieldItem& F = Fields.AddField(T.FieldName, T.DataType, Declared, T.Required);
  if (T.NullFlagOffset < 0 || T.DataOffset < 0 || T.FieldSize < 0 || T.SizeMarkerOffset < 0)
    RaiseUdbError(ueInternal, Format("Field %s has a negative offset", T.FieldName.c_str()));
  // The stored values replace what AddField chose, so that Validate can compare the stored layout
  // with a computed one.
  F.Decimals = T.NumDecimalPlaces;
  F.NullFlagOffset = static_cast<uint32_t>(T.NullFlagOffset);
  F.DataOffset = static_cast<uint32_t>(T.DataOffset);
  F.FieldSize = static_cast<uint32_t>(T.FieldSize);
  F.FieldName = T.FieldName;
  F.FieldNo = T.FieldNo;
  F.IsVariable = T.IsVariable;
  F.SizeMarkerOffset = static_cast<uint32_t>(T.SizeMarkerOffset);
  F.TextAttribute = T.TextAttribute;
  F.FieldIndex = T.FieldIndex;
  F.FieldGeneratorId = T.FieldGeneratorId;
  F.Spare = T.Spare;
  F.Hidden = T.Hidden;
}

// The order of these calls is the stored order, and the reader depends on it. A default given here
// lets the writer leave the property out; the reader ignores it and keeps the member's initial
// value, so the two must be equal, as with 0 for NumDecimalPlaces.
template <class V>
void PublishField(V& P, TFieldText& F) {
  P.Int("NumDecimalPlaces", F.NumDecimalPlaces, 0);
  P.Int("NullFlagOffset", F.NullFlagOffset);
  P.Int("DataOffset", F.DataOffset);
  P.Int("FieldSize", F.FieldSize);
  P.Enum("DataType", F.DataType, FieldTypeNames());
  P.Str("FieldName", F.FieldName);
  P.Int("FieldNo", F.FieldNo);
  P.Bool("IsVariable", F.IsVariable, false);
  P.Int("SizeMarkerOffset", F.SizeMarkerOffset);
  P.Str("TextAttribute", F.TextAttribute);
  P.Int("FieldIndex", F.FieldIndex);
  P.Bool("Required", F.Required, false);
  P.Int("FieldGeneratorId", F.FieldGeneratorId);
  P.Int("Spare", F.Spare);
  P.Bool("Hidden", F.Hidden, false);
}

// The key fields of all indexes lie in one list of the table definition, and IndexName is stored
// with each of them.
template <class V>
void PublishKeyField(V& P, TKeyFieldItem& K) {
  P.Str("FieldName", K.FieldName);
  P.Enum("DataType", K.DataType, FieldTypeNames());
  P.Int("FieldSize", K.FieldSize);
  P.Bool("CaseInsensitive", K.CaseInsensitive, false);
  P.Bool("Descending", K.Descending, false);
  P.Bool("IsVariable", K.IsVariable, false);
  P.Int("RecBufOffset", K.RecBufOffset);
  P.Int("NullFlagOffset", K.NullFlagOffset);
  P.Int("SizeMarkerOffset", K.SizeMarkerOffset);
  P.Int("PhysicalFieldNo", K.PhysicalFieldNo);
  P.Str("IndexName", K.IndexName);
  P.Bool("Hidden", K.Hidden, false);
  P.Int("KeyIndex", K.KeyIndex);
}

template <class V>
void PublishIndexDef(V& P, TInternalIndexDef& D) {
  P.Int("IndexSequence", D.IndexSequence);
  P.Str("IndexName", D.IndexName);
  P.Bool("Unique", D.Unique, false);
  P.Bool("Primary", D.Primary, false);
  P.Bool("Hidden", D.Hidden, false);
  P.Bool("Maintained", D.Maintained);
  P.Bool("Memory", D.Memory, false);
  P.Int("MaximumKeySize", D.MaximumKeySize);
  P.Int("KeyDataOffset", D.KeyDataOffset);
  P.Int("IndexPageSize", D.IndexPageSize);
  P.Enum("IndexKeyType", D.IndexKeyType, kIndexKeyTypeNames);
}

// The fields travel in a separate list of TFieldText, because the collection visitor needs a plain
// vector. ToText fills it beforehand and FromText turns it into InternalFields afterwards.
template <class V>
void PublishTableDef(V& P, TTableDef& D, std::vector<TFieldText>& Fields) {
  P.Int("TableID", D.TableID);
  P.Card("OwnerFlag", D.OwnerFlag);
  P.Str("TableName", D.TableName);
  P.Str("AltName", D.AltName);
  P.Str("Version", D.Version);
  P.Str("OS", D.OS);
  P.Float("CreationDate", D.CreationDate);
  P.Float("LastModDate", D.LastModDate);
  P.Str("CreatedBy", D.CreatedBy);
  P.Str("Password", D.Password);
  P.Bool("Encrypted", D.Encrypted);
  P.Int("SecurityLevel", D.SecurityLevel);
  P.Bool("Memory", D.Memory);
  P.Int("RecordSize", D.RecordSize);
  P.Int("DefaultBlobSize", D.DefaultBlobSize, kDefaultBlobSize);
  P.Bool("UsesBlobs", D.UsesBlobs);
  P.Enum("SortOrder", D.SortOrder, kSortOrderNames);
  P.Bool("InternalTable", D.InternalTable);
  P.Enum("EncryptionLevel", D.EncryptionLevel, kEncryptionNames);
  P.Collection("KeyFields", D.KeyFields, [](V& Sub, TKeyFieldItem& K) { PublishKeyField(Sub, K); });
  P.Collection("InternalFields", Fields, [](V& Sub, TFieldText& F) { PublishField(Sub, F); });
  P.Collection("InternalIndexDefs", D.InternalIndexDefs, [](V& Sub, TInternalIndexDef& I) { PublishIndexDef(Sub, I); });
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string QuotedParts(std::string_view Text) {
  // Printable ASCII goes between quotes with a quote doubled, and other bytes become # and a
  // decimal code. The text it's followed by a line break (13, 10) becomes 'it''s'#13#10, so no
  // value can break a line of the output.
  if (Text.empty()) return "''";
  std::string Out;
  bool Quoted = false;
  for (unsigned char C : Text) {
    if (C >= 32 && C <= 126) {
      if (!Quoted) Out += '\'';
      Quoted = true;
      Out += C == '\'' ? std::string("''") : std::string(1, static_cast<char>(C));
    } else {
      if (Quoted) Out += '\'';
      Quoted = false;
      Out += '#' + std::to_string(C);
    }
  }
  if (Quoted) Out += '\'';
  return Out;
}

// Without a format, to_chars gives the shortest text that reads back as the same double, with a
// point whatever the locale. That fits easily in 64 characters.
std::string FloatText(double Value) {
  char Buf[64];
  const auto Result = std::to_chars(Buf, Buf + sizeof Buf, Value);
  return std::string(Buf, Result.ptr);
}

// Collects the text in Out. Level is the indent in steps of two blanks and starts at 1, as the
// object line itself has none. Values come by non-const reference because the reader shares the
// signatures.
class TTextWriter {
public:
  std::string Out;
  int Level = 1;

  void Int(const char* Name, int32_t& Value, std::optional<int32_t> Default = std::nullopt) {
    if (Default && *Default == Value) return;
    Line(Name, std::to_string(Value));
  }
  void Card(const char* Name, uint32_t& Value) { Line(Name, std::to_string(Value)); }
  void Bool(const char* Name, bool& Value, std::optional<bool> Default = std::nullopt) {
    if (Default && *Default == Value) return;
    Line(Name, Value ? "True" : "False");
  }
  void Float(const char* Name, double& Value) {
    // Zero is left out, like an empty string in Str; the reader then keeps the member's initial
    // value.
    if (Value == 0) return;
    Line(Name, FloatText(Value));
  }
  template <class E>
  void Enum(const char* Name, E& Value, const std::vector<std::string>& Names) {
    const auto Ordinal = static_cast<int64_t>(Value);
    // A value without a name is refused here, since the reader could not turn it back.
    if (Ordinal < 0 || Ordinal >= static_cast<int64_t>(Names.size()))
      RaiseUdbError(ueInternal, Format("%s has no name for the value %lld", Name, static_cast<long long>(Ordinal)));
    Line(Name, Names[static_cast<size_t>(Ordinal)]);
  }
  // Long strings are split into parts joined by " +" at the line ends; the continuation lines
  // are indented one level deeper.
  void Str(const char* Name, std::string& Value) {
    if (Value.empty()) return;
    std::string Text;
    // The value is cut before quoting, so a doubled quote is never split between parts. A value of
    // 150 characters gives parts of 64, 64 and 22.
    for (size_t Start = 0; Start < Value.size(); Start += kStringPartLength) {
      if (Start > 0) Text += " +\r\n" + Indent(Level + 1);
      Text += QuotedParts(std::string_view(Value).substr(Start, kStringPartLength));
    }
    Line(Name, Text);
  }
  template <class T, class F>
  void Collection(const char* Name, std::vector<T>& Items, F Publish) {
    // An empty collection is still written, as the reader treats a missing one as an error.
    if (Items.empty()) {
      Line(Name, "<>");
      return;
    }
    Out += Indent(Level) + Name + " = <\r\n";
    ++Level;
    // Items stand one level below the collection and their properties two; the last item ends in
    // "end>", which also closes the collection.
    for (size_t I = 0; I < Items.size(); ++I) {
      Out += Indent(Level) + "item\r\n";
      ++Level;
      Publish(*this, Items[I]);
      --Level;
      Out += Indent(Level) + (I + 1 == Items.size() ? "end>" : "end") + "\r\n";
    }
    --Level;
  }

private:
  static std::string Indent(int Level) { return std::string(static_cast<size_t>(2 * Level), ' '); }
  void Line(const char* Name, const std::string& Value) { Out += Indent(Level) + Name + " = " + Value + "\r\n"; }
};

// ---------------------------------------------------------------------------------------------
// Reading: the text is first parsed into properties, then each class takes its own in order.

[[noreturn]] void ReadError(int Line, const std::string& Detail) {
  RaiseUdbError(ueInternal, Format("%s: line %d: %s", kReadError, Line, Detail.c_str()));
}

struct TTextItem;

// One parsed property line or collection. Raw is still quoted and undecoded, and stays empty for a
// collection; Line counts from 1 and is kept for error messages.
struct TTextProp {
  std::string Name;
  std::string Raw;  // scalar value as written, continuation lines joined by a blank
  bool IsCollection = false;
  std::vector<TTextItem> Items;
  int Line = 0;
};

struct TTextItem {
  std::vector<TTextProp> Props;
  int Line = 0;
};

bool IsIdentifier(std::string_view S) {
  if (S.empty() || !(std::isalpha(static_cast<unsigned char>(S[0])) || S[0] == '_')) return false;
  return std::all_of(S.begin(), S.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; });
}

// Turns the lines into nested properties without knowing the classes; whether a name fits its
// place is for TTextReader to decide. FPos is the next line to read and is shared by the methods
// below.
class TTextParser {
public:
  explicit TTextParser(const std::string& Text) {
    size_t Start = 0;
    // The bound includes the end of the text, so whatever follows the last line break, even
    // nothing, still makes a line. A carriage return before the break is dropped, so both kinds of
    // line end are accepted.
    while (Start <= Text.size()) {
      size_t End = Text.find('\n', Start);
      if (End == std::string::npos) End = Text.size();
      std::string Line = Text.substr(Start, End - Start);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      FLines.push_back(std::move(Line));
      Start = End + 1;
    }
    // A final line break leaves one empty line behind.
    while (!FLines.empty() && TrimBlanks(FLines.back()).empty()) FLines.pop_back();
  }

  std::vector<TTextProp> ParseObject() {
    if (FLines.empty() || TrimBlanks(FLines[0]) != "object TTableDef") ReadError(1, "the text does not start with \"object TTableDef\"");
    FPos = 1;
    std::vector<TTextProp> Props = ParseProps(true, nullptr);
    if (FPos != FLines.size()) ReadError(static_cast<int>(FPos) + 1, "text after the final \"end\"");
    return Props;
  }

private:
  std::string Current() const { return TrimBlanks(FLines[FPos]); }
  int LineNo() const { return static_cast<int>(FPos) + 1; }

  // Properties up to "end" (or "end>" inside a collection, which LastItem reports).
  std::vector<TTextProp> ParseProps(bool TopLevel, bool* LastItem) {
    std::vector<TTextProp> Props;
    while (true) {
      if (FPos >= FLines.size()) ReadError(LineNo(), "missing \"end\"");
      const std::string Line = Current();
      if (Line == "end" || (!TopLevel && Line == "end>")) {
        if (LastItem) *LastItem = Line == "end>";
        ++FPos;
        return Props;
      }
      // The first " = " divides the line, so AltName = 'a = b' gives the name AltName and the
      // value 'a = b'.
      const size_t Eq = Line.find(" = ");
      if (Eq == std::string::npos) ReadError(LineNo(), "expected \"name = value\"");
      TTextProp Prop;
      Prop.Name = Line.substr(0, Eq);
      Prop.Line = LineNo();
      if (!IsIdentifier(Prop.Name)) ReadError(LineNo(), "invalid property name");
      const std::string Value = TrimBlanks(Line.substr(Eq + 3));
      ++FPos;
      if (Value == "<>" || Value == "<") {
        // Collections nest one level deep: items can hold plain properties but no further
        // collections.
        if (!TopLevel) ReadError(Prop.Line, "a collection inside a collection item");
        Prop.IsCollection = true;
        if (Value == "<") ParseItems(Prop);
      } else {
        Prop.Raw = Value;
        // A string continues on the next line after a trailing " +".
        while (Prop.Raw.size() >= 2 && Prop.Raw.compare(Prop.Raw.size() - 2, 2, " +") == 0) {
          if (FPos >= FLines.size()) ReadError(LineNo(), "a string ends in \" +\" at the end of the text");
          // The plus stays in Raw, so 'abc' + on one line and 'def' on the next join to 'abc' +
          // 'def', which DecodeString reads as one string. A value whose own text ends in a plus
          // is not mistaken for this, since its closing quote comes last.
          Prop.Raw += ' ';
          Prop.Raw += Current();
          ++FPos;
        }
      }
      Props.push_back(std::move(Prop));
    }
  }

  // Runs after the line with "<". At least one item must follow, and ParseProps sets Last when an
  // item closes with "end>".
  void ParseItems(TTextProp& Prop) {
    bool Last = false;
    while (!Last) {
      if (FPos >= FLines.size() || Current() != "item") ReadError(LineNo(), "expected \"item\"");
      TTextItem Item;
      Item.Line = LineNo();
      ++FPos;
      Item.Props = ParseProps(false, &Last);
      Prop.Items.push_back(std::move(Item));
    }
  }

  std::vector<std::string> FLines;
  size_t FPos = 0;
};

// Works in 64 bits, so a value outside the caller's range is refused before it is narrowed:
// 4294967295 passes for Card and fails for Int. The whole text must be digits with an optional
// minus, so "12x" is refused.
int64_t ParseInteger(const TTextProp& P, int64_t Low, int64_t High) {
  int64_t Value = 0;
  const char* Begin = P.Raw.data();
  const char* End = Begin + P.Raw.size();
  const auto Result = std::from_chars(Begin, End, Value);
  if (P.Raw.empty() || Result.ec != std::errc() || Result.ptr != End || Value < Low || Value > High)
    ReadError(P.Line, P.Name + ": \"" + P.Raw + "\" is not a valid integer here");
  return Value;
}

// Undoes QuotedParts: 'it''s'#13#10 gives six characters.
std::string DecodeString(const TTextProp& P) {
  const std::string& S = P.Raw;
  std::string Out;
  size_t I = 0;
  // NeedPart is true at the start and after a plus, so a leading, doubled or trailing plus is
  // refused. Parts may also follow each other without a plus, as in 'a'#13.
  bool Any = false, NeedPart = true;
  while (I < S.size()) {
    if (S[I] == ' ') {
      ++I;
    } else if (S[I] == '+' && !NeedPart) {
      NeedPart = true;
      ++I;
    } else if (S[I] == '\'') {
      ++I;
      while (true) {
        if (I >= S.size()) ReadError(P.Line, P.Name + ": unterminated string");
        if (S[I] == '\'') {
          if (I + 1 < S.size() && S[I + 1] == '\'') {
            Out += '\'';
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        Out += S[I++];
      }
      Any = true;
      NeedPart = false;
    } else if (S[I] == '#') {
      size_t J = ++I;
      while (J < S.size() && std::isdigit(static_cast<unsigned char>(S[J]))) ++J;
      int Code = 0;
      const auto Result = std::from_chars(S.data() + I, S.data() + J, Code);
      if (J == I || Result.ec != std::errc() || Code > 255) ReadError(P.Line, P.Name + ": invalid character code");
      Out += static_cast<char>(Code);
      I = J;
      Any = true;
      NeedPart = false;
    } else {
      ReadError(P.Line, P.Name + ": \"" + S + "\" is not a valid string");
    }
  }
  if (!Any || NeedPart) ReadError(P.Line, P.Name + ": \"" + S + "\" is not a valid string");
  return Out;
}

// Hands out the parsed properties strictly in order, through the same calls as TTextWriter. It
// refers to the list it is given, which must outlive it.
class TTextReader {
public:
  explicit TTextReader(const std::vector<TTextProp>& Props, int Line) : FProps(Props), FLine(Line) {}

  void Int(const char* Name, int32_t& Value, std::optional<int32_t> = std::nullopt) {
    if (const TTextProp* P = Take(Name, false)) Value = static_cast<int32_t>(ParseInteger(*P, INT32_MIN, INT32_MAX));
  }
  void Card(const char* Name, uint32_t& Value) {
    if (const TTextProp* P = Take(Name, false)) Value = static_cast<uint32_t>(ParseInteger(*P, 0, UINT32_MAX));
  }
  void Bool(const char* Name, bool& Value, std::optional<bool> = std::nullopt) {
    if (const TTextProp* P = Take(Name, false)) {
      if (P->Raw != "True" && P->Raw != "False") ReadError(P->Line, std::string(Name) + ": expected True or False");
      Value = P->Raw == "True";
    }
  }
  void Float(const char* Name, double& Value) {
    if (const TTextProp* P = Take(Name, false)) {
      std::string_view Raw = P->Raw;
      // One trailing s, c or d is dropped, so 1.5d reads as 1.5; FloatText does not write such a
      // letter.
      if (!Raw.empty() && (Raw.back() == 's' || Raw.back() == 'c' || Raw.back() == 'd')) Raw.remove_suffix(1);
      double Parsed = 0;
      const auto Result = std::from_chars(Raw.data(), Raw.data() + Raw.size(), Parsed);
      if (Raw.empty() || Result.ec != std::errc() || Result.ptr != Raw.data() + Raw.size())
        ReadError(P->Line, std::string(Name) + ": \"" + P->Raw + "\" is not a valid number");
      Value = Parsed;
    }
  }
  template <class E>
  void Enum(const char* Name, E& Value, const std::vector<std::string>& Names) {
    if (const TTextProp* P = Take(Name, false)) {
      const auto It = std::find(Names.begin(), Names.end(), P->Raw);
      if (It == Names.end()) ReadError(P->Line, std::string(Name) + ": unknown value \"" + P->Raw + "\"");
      Value = static_cast<E>(It - Names.begin());
    }
  }
  void Str(const char* Name, std::string& Value) {
    if (const TTextProp* P = Take(Name, false)) Value = DecodeString(*P);
  }
  template <class T, class F>
  void Collection(const char* Name, std::vector<T>& Items, F Publish) {
    const TTextProp* P = Take(Name, true);
    if (P == nullptr) {
      // If an unknown or misplaced property stands where the collection should be, Finish reports
      // that one with its own line. The "missing" message is left for the case where no property
      // remains.
      Finish();
      ReadError(FLine, std::string("the collection ") + Name + " is missing");
    }
    Items.clear();
    for (const TTextItem& Item : P->Items) {
      // A fresh value per item, so that properties left out of one item do not take over those of
      // the one before.
      T Value{};
      TTextReader Sub(Item.Props, Item.Line);
      Publish(Sub, Value);
      Sub.Finish();
      Items.push_back(std::move(Value));
    }
  }

  // Every property must have been taken: anything left is unknown or out of order.
  void Finish() const {
    if (FNext < FProps.size())
      ReadError(FProps[FNext].Line, "unknown or misplaced property \"" + FProps[FNext].Name + "\"");
  }

private:
  // The next property when it carries this name; properties left out keep their defaults.
  const TTextProp* Take(const char* Name, bool Collection) {
    // A name that does not match leaves FNext in place. If Memory stands before TableName, the
    // request for TableName finds Memory and gets null; Memory is taken at its turn, TableName
    // then blocks what comes after it, and the request for the collection KeyFields fails with an
    // error naming TableName.
    if (FNext >= FProps.size() || FProps[FNext].Name != Name) return nullptr;
    const TTextProp* P = &FProps[FNext++];
    if (P->IsCollection != Collection)
      ReadError(P->Line, std::string(Name) + (Collection ? " must be a collection" : " cannot be a collection"));
    return P;
  }

  const std::vector<TTextProp>& FProps;
  int FLine;
  size_t FNext = 0;
};

// Copies the fields of Source into Target. A laid-out source gives a laid-out target (the layout
// of sound fields is the one their order and types give).
void CopyFields(const TInternalFields& Source, TInternalFields& Target) {
  // Rebuilds the fields one by one from their stored properties. A record size of 0 marks a source
  // not yet laid out, and the target is then left the same way.
  Target = TInternalFields{};
  for (const TFieldText& F : FieldsToText(Source)) AddFieldFromText(Target, F);
  if (Source.RecordSize() != 0) Target.SetDefaultOffsets();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TTableDef

TTableDef::TTableDef() = default;

// Errors are swallowed because none may leave a destructor. A definition that merely borrowed its
// interfaces owns none, so this just forgets its pointers.
TTableDef::~TTableDef() {
  try {
    InternalClose();
  } catch (...) {
  }
}

void TTableDef::AddIndex(const TIndexDefSource& Source) {
  // Key fields store offsets into the record, so the fields are laid out before the index is built
  // from them.
  InternalFields.SetDefaultOffsets();
  RecordSize = static_cast<int32_t>(InternalFields.RecordSize());
  UsesBlobs = InternalFields.HasBlobFields();
  if (InternalIndexDefs.size() >= kMaxIndexSlots)
    RaiseUdbError(ueTooManyIndexes, Format("Maximum allowed is %u", kMaxIndexSlots));
  for (const TInternalIndexDef& D : InternalIndexDefs)
    if (SameText(D.IndexName, Source.Name))
      RaiseUdbError(ueObjectExists, Format(UdbText::IndexFmt, Source.Name.c_str()));
  // Built in local objects, so a failure in BuildIndexDef leaves both lists unchanged. The new
  // index takes the current count as its sequence number, the numbering Validate demands.
  TInternalIndexDef Def;
  std::vector<TKeyFieldItem> Keys;
  BuildIndexDef(InternalFields, Source, static_cast<int32_t>(InternalIndexDefs.size()), Def, Keys);
  Def.Memory = Memory;
  InternalIndexDefs.push_back(Def);
  KeyFields.insert(KeyFields.end(), Keys.begin(), Keys.end());
}

void TTableDef::Finish() {
  InternalFields.SetDefaultOffsets();
  RecordSize = static_cast<int32_t>(InternalFields.RecordSize());
  UsesBlobs = InternalFields.HasBlobFields();
  // Validate refuses a table without indexes, so one is added from a source with just a name set,
  // and is hidden.
  if (InternalIndexDefs.empty()) {
    TIndexDefSource Source;
    Source.Name = kLogicalRecNoIndex;
    AddIndex(Source);
    InternalIndexDefs.back().Hidden = true;
  }
}

// Copies the definition but not the open state: the header and interface pointers of this object
// stay as they are. A property added to the class must be added here and in SameAs.
void TTableDef::Assign(const TTableDef& Source) {
  TableID = Source.TableID;
  OwnerFlag = Source.OwnerFlag;
  TableName = Source.TableName;
  AltName = Source.AltName;
  Version = Source.Version;
  OS = Source.OS;
  CreationDate = Source.CreationDate;
  LastModDate = Source.LastModDate;
  CreatedBy = Source.CreatedBy;
  Password = Source.Password;
  Encrypted = Source.Encrypted;
  SecurityLevel = Source.SecurityLevel;
  Memory = Source.Memory;
  RecordSize = Source.RecordSize;
  DefaultBlobSize = Source.DefaultBlobSize;
  UsesBlobs = Source.UsesBlobs;
  SortOrder = Source.SortOrder;
  InternalTable = Source.InternalTable;
  EncryptionLevel = Source.EncryptionLevel;
  KeyFields = Source.KeyFields;
  CopyFields(Source.InternalFields, InternalFields);
  InternalIndexDefs = Source.InternalIndexDefs;
}

// Compares definitions, not open state. Fields are compared as TFieldText, so two field lists with
// the same stored properties count as equal.
bool TTableDef::SameAs(const TTableDef& O) const {
  return TableID == O.TableID && OwnerFlag == O.OwnerFlag && TableName == O.TableName && AltName == O.AltName &&
         Version == O.Version && OS == O.OS && CreationDate == O.CreationDate && LastModDate == O.LastModDate &&
         CreatedBy == O.CreatedBy && Password == O.Password && Encrypted == O.Encrypted &&
         SecurityLevel == O.SecurityLevel && Memory == O.Memory && RecordSize == O.RecordSize &&
         DefaultBlobSize == O.DefaultBlobSize && UsesBlobs == O.UsesBlobs && SortOrder == O.SortOrder &&
         InternalTable == O.InternalTable && EncryptionLevel == O.EncryptionLevel && KeyFields == O.KeyFields &&
         FieldsToText(InternalFields) == FieldsToText(O.InternalFields) && InternalIndexDefs == O.InternalIndexDefs;
}

std::string TTableDef::ToText() const {
  TTextWriter Writer;
  Writer.Out = "object TTableDef\r\n";
  std::vector<TFieldText> Fields = FieldsToText(InternalFields);
  // The writer only reads; the visitor signature is shared with the reader.
  PublishTableDef(Writer, const_cast<TTableDef&>(*this), Fields);
  Writer.Out += "end\r\n";
  return Writer.Out;
}

std::unique_ptr<TTableDef> TTableDef::FromText(const std::string& Text) {
  if (TrimBlanks(Text).empty()) RaiseUdbError(ueInternal, kReadError);
  TTextParser Parser(Text);
  const std::vector<TTextProp> Props = Parser.ParseObject();
  auto Def = std::make_unique<TTableDef>();
  std::vector<TFieldText> Fields;
  TTextReader Reader(Props, 1);
  PublishTableDef(Reader, *Def, Fields);
  Reader.Finish();
  for (const TFieldText& F : Fields) AddFieldFromText(Def->InternalFields, F);
  // Validate must run before SetDefaultOffsets, which would replace the stored offsets with
  // computed ones and so hide a damaged layout.
  Def->Validate();
  Def->InternalFields.SetDefaultOffsets();
  return Def;
}

void TTableDef::Validate() const {
  // Fail raises an error, so the first failed check ends Validate and later checks can rely on
  // earlier ones.
  auto Fail = [&](const std::string& Text) {
    RaiseUdbError(ueInternal, Format("The definition of table %s is damaged: %s", TableName.c_str(), Text.c_str()));
  };
  if (TableName.empty() || TableName.size() > kMaxTableNameLength) Fail("its name is empty or too long");
  // The owner flag is the id times 16, so table 5 has 80. Id 0 with flag 0 passes, which the
  // managers use to check a definition before an id exists.
  if (TableID < 0 || static_cast<uint32_t>(TableID) > kMaxTableId || OwnerFlag != static_cast<uint32_t>(TableID) * 16)
    Fail("its table id is out of range");
  if (InternalFields.Count() == 0) Fail("it has no fields");
  if (EncryptionLevel < encNone || EncryptionLevel > encStrong || (SortOrder != soANSI && SortOrder != soASCII))
    Fail("an attribute is out of range");
  // The stored layout must be the one the fields give.
  TInternalFields Layout;
  for (const TFieldText& F : FieldsToText(InternalFields)) AddFieldFromText(Layout, F);
  Layout.SetDefaultOffsets();
  for (size_t I = 0; I < Layout.Count(); ++I) {
    const TInternalFieldItem& A = Layout.Item(I);
    const TInternalFieldItem& B = InternalFields.Item(I);
    if (A.NullFlagOffset != B.NullFlagOffset || A.DataOffset != B.DataOffset || A.FieldSize != B.FieldSize ||
        A.SizeMarkerOffset != B.SizeMarkerOffset || B.FieldIndex != static_cast<int32_t>(I))
      Fail("the layout of field " + B.FieldName + " is not the one its fields give");
  }
  if (static_cast<uint32_t>(RecordSize) != Layout.RecordSize() || RecordSize <= 0) Fail("its record size is wrong");
  if (UsesBlobs != Layout.HasBlobFields()) Fail("its blob flag is wrong");
  if (DefaultBlobSize < 16 || DefaultBlobSize > kMaxBlobBlockSize) Fail("its blob block size is out of range");
  if (InternalIndexDefs.empty() || InternalIndexDefs.size() > kMaxIndexSlots) Fail("its number of indexes is out of range");
  // A temporary index manager takes the key fields and gives them out per index, so that each
  // index can be checked against the record size.
  TIndexManager Indexes;
  for (size_t I = 0; I < InternalIndexDefs.size(); ++I) {
    if (InternalIndexDefs[I].IndexSequence != static_cast<int32_t>(I)) Fail("its indexes are out of sequence");
    Indexes.AddIndex(InternalIndexDefs[I]);
  }
  Indexes.AssignKeyFields(KeyFields);
  for (size_t I = 0; I < Indexes.Count(); ++I)
    CheckIndexDefinition(Indexes.Item(I), Indexes.Item(I).KeyFields, static_cast<uint32_t>(RecordSize));
}

// Needs an open definition: the header and index interface are borrowed, so the manager must not
// be used after they are closed.
std::unique_ptr<TIndexManager> TTableDef::CreateIndexManager() const {
  auto Manager = std::make_unique<TIndexManager>();
  for (const TInternalIndexDef& D : InternalIndexDefs) Manager->AddIndex(D);
  Manager->AssignKeyFields(KeyFields);
  Manager->SetSortOrder(SortOrder);
  Manager->SetTableHeader(FHeader);
  Manager->Open(FIndexIO, static_cast<uint32_t>(RecordSize));
  return Manager;
}

uint32_t TTableDef::DataIOFlags() const {
  switch (EncryptionLevel) {
    case encStrong: return ioCache | ioStrongEncrypt;
    case encWeak: return ioCache | ioWeakEncrypt;
    default: return ioCache;
  }
}

void TTableDef::InternalOpen(TDiskMgr* Disk) {
  // AttachHeader must have run before, as the free-chain heads come from the header. A null Disk
  // gives an in-memory table.
  if (FHeader == nullptr) RaiseUdbError(ueNotInitialized, TableName + " TableDef.InternalOpen");
  if (!FCanOpen) RaiseUdbError(ueNotValidOnObject, TableName);
  if (RecordSize == 0) {
    InternalFields.SetDefaultOffsets();
    RecordSize = static_cast<int32_t>(InternalFields.RecordSize());
  }
  auto Make = [&](int32_t BlockSize, uint16_t Usage) -> std::unique_ptr<TBaseIOInterface> {
    std::unique_ptr<TBaseIOInterface> IO;
    if (Disk) {
      auto DiskIO = std::make_unique<TDiskIOInterface>();
      DiskIO->SetDiskMgr(Disk);
      IO = std::move(DiskIO);
    } else {
      IO = std::make_unique<TMemoryIOInterface>();
    }
    IO->SetBlockSize(BlockSize);
    IO->SetUsage(Usage);
    IO->SetTableId(static_cast<uint16_t>(TableID));
    IO->SetIOFlags(Usage == puIndex ? DataIOFlags() | ioIndexPage : DataIOFlags());
    return IO;
  };
  try {
    // One interface serves all indexes, so its block size is taken from the first one.
    FOwnedIndexIO = Make(InternalIndexDefs.empty() ? static_cast<int32_t>(kIndexPageSize)
                                                   : InternalIndexDefs[0].IndexPageSize,
                         puIndex);
    // The free chain of index pages is headed by an item of the global header, while the heads of
    // the record and blob chains are in the table header.
    if (Disk) FOwnedIndexIO->SetGlobalItemOffset(ghIndexFreeHead);
    FOwnedIndexIO->Open();
    FOwnedBlobIO = Make(DefaultBlobSize, puBlob);
    FOwnedBlobIO->SetFirstFreeBlock(FHeader->BlobFreeHead());
    // The blob interface is made for every table but opened just for those with blob fields.
    if (UsesBlobs) {
      FOwnedBlobIO->Open();
      FOwnedBlob = std::make_unique<TBlobInterface>();
      FOwnedBlob->SetIOInterface(FOwnedBlobIO.get());
      FOwnedBlob->SetBlockSize(static_cast<uint32_t>(DefaultBlobSize));
      FOwnedBlob->Open();
    }
    FOwnedRecordIO = Make(RecordSize, puRecord);
    FOwnedRecordIO->SetFirstFreeBlock(FHeader->RecordFreeHead());
    FOwnedRecordIO->Open();
  } catch (...) {
    InternalClose();
    throw;
  }
  // The plain pointers are set after everything has opened; they own nothing, and ShareOpenState
  // hands them to other definitions.
  FIndexIO = FOwnedIndexIO.get();
  FBlobIO = FOwnedBlobIO.get();
  FBlob = FOwnedBlob.get();
  FRecordIO = FOwnedRecordIO.get();
  FOpened = true;
}

void TTableDef::InternalClose() {
  for (auto* IO : {FOwnedIndexIO.get(), FOwnedBlobIO.get(), FOwnedRecordIO.get()})
    if (IO) IO->Close();
  // The blob object was given a plain pointer to the blob interface, so it goes first.
  FOwnedBlob.reset();
  FOwnedIndexIO.reset();
  FOwnedBlobIO.reset();
  FOwnedRecordIO.reset();
  ClearOpenState();
}

// The borrowed pointers stay valid while the manager keeps Shared open. The owning pointers are
// not touched, so closing this definition does not close the interfaces of Shared.
void TTableDef::ShareOpenState(const TTableDef& Shared) {
  FHeader = Shared.FHeader;
  FIndexIO = Shared.FIndexIO;
  FRecordIO = Shared.FRecordIO;
  FBlobIO = Shared.FBlobIO;
  FBlob = Shared.FBlob;
  FOpened = true;
}

void TTableDef::ClearOpenState() {
  FHeader = nullptr;
  FIndexIO = nullptr;
  FRecordIO = nullptr;
  FBlobIO = nullptr;
  FBlob = nullptr;
  FOpened = false;
}

// ---------------------------------------------------------------------------------------------
// TBaseTableDefMgr

TBaseTableDefMgr::~TBaseTableDefMgr() {
  try {
    TBaseTableDefMgr::CloseAll();
  } catch (...) {
  }
}

TTableDef* TBaseTableDefMgr::FindOpen(const std::string& Name) const {
  for (const auto& D : FOpenDefs)
    if (SameText(D->TableName, Name)) return D.get();
  return nullptr;
}

TTableDef* TBaseTableDefMgr::FindOpen(uint32_t TableId) const {
  for (const auto& D : FOpenDefs)
    if (static_cast<uint32_t>(D->TableID) == TableId) return D.get();
  return nullptr;
}

void TBaseTableDefMgr::CheckCreate(const std::string& Name, const TTableDef& Def) const {
  if (Def.Opened()) RaiseUdbError(ueNotValidOnObject, Name);
  if (FindOpen(Name)) RaiseUdbError(ueObjectExists, Name);
  if (Name.empty() || Name.size() > kMaxTableNameLength)
    RaiseUdbError(ueInvalidTableName,
                  Format(UdbText::NotValidLengthFmt, Name.c_str(), 1, static_cast<int>(kMaxTableNameLength)));
}

// The manager opens its own copy of the definition once and counts further connections on it.
// After two opens FConnections is 2; the first close makes it 1 and the second closes the
// interfaces and the header.
TTableDef& TBaseTableDefMgr::OpenTableDefConnection(const std::string& Name, TTableDef& Def) {
  TTableDef* Shared = FindOpen(Name);
  if (Shared == nullptr) {
    auto Owned = std::make_unique<TTableDef>();
    Owned->Assign(Def);
    Owned->AttachHeader(FHeaderMgr.OpenTable(static_cast<uint32_t>(Def.TableID)));
    try {
      OpenInterfaces(*Owned);
    } catch (...) {
      TTableHeader* Header = Owned->Header();
      Owned->InternalClose();
      FHeaderMgr.CloseTable(Header);
      throw;
    }
    FOpenDefs.push_back(std::move(Owned));
    Shared = FOpenDefs.back().get();
  }
  ++Shared->FConnections;
  if (&Def != Shared) Def.ShareOpenState(*Shared);
  return *Shared;
}

void TBaseTableDefMgr::CloseShared(TTableDef& Shared) {
  // Fetched now because InternalClose clears the pointer.
  TTableHeader* Header = Shared.Header();
  auto It = std::find_if(FOpenDefs.begin(), FOpenDefs.end(), [&](const auto& D) { return D.get() == &Shared; });
  // Taken out of the list before closing, so an error cannot leave a half-closed definition there;
  // the loop in CloseAll depends on this to end.
  std::unique_ptr<TTableDef> Owned = std::move(*It);
  FOpenDefs.erase(It);
  Owned->InternalClose();
  if (Header) FHeaderMgr.CloseTable(Header);
}

void TBaseTableDefMgr::CloseTableDefConnection(uint32_t TableId) {
  TTableDef* Shared = FindOpen(TableId);
  if (Shared == nullptr) RaiseUdbError(ueObjectNotFound, Format("Table %u", TableId));
  if (--Shared->FConnections > 0) return;
  CloseShared(*Shared);
}

void TBaseTableDefMgr::CloseTableDefConnection(TTableDef& Def) {
  const uint32_t TableId = static_cast<uint32_t>(Def.TableID);
  // The caller's pointers are cleared before the interfaces behind them may go. The manager's own
  // object keeps them, because CloseShared still needs its header.
  if (FindOpen(TableId) != &Def) Def.ClearOpenState();
  CloseTableDefConnection(TableId);
}

void TBaseTableDefMgr::DeleteTableDef(TTableDef& Def) {
  if (TTableDef* Shared = FindOpen(static_cast<uint32_t>(Def.TableID))) {
    if (--Shared->FConnections > 0) RaiseUdbError(ueObjectInUse, Def.TableName);
    CloseShared(*Shared);
  }
  Def.ClearOpenState();
  // Comes after the shared definition is closed, as DeleteTable refuses a table whose header is
  // open.
  FHeaderMgr.DeleteTable(static_cast<uint32_t>(Def.TableID));
  Def.TableID = 0;
  Def.OwnerFlag = 0;
}

// Changing the fields or indexes of an existing table is not supported by this engine.
void TBaseTableDefMgr::RestructureTableDef(TTableDef& Def) {
  // Both lines raise: an open table gets ueNotValidOnObject, a closed one ueWrongTableType.
  if (Def.Opened() || FindOpen(static_cast<uint32_t>(Def.TableID))) RaiseUdbError(ueNotValidOnObject, Def.TableName);
  RaiseUdbError(ueWrongTableType, "This operation can not be performed on this database/table");
}

void TBaseTableDefMgr::CloseAll() {
  std::exception_ptr Failure;
  // Closes whatever the connection counts say, so definitions that borrowed pointers must not use
  // them afterwards. An error does not stop the loop, and the first one is raised at the end.
  while (!FOpenDefs.empty()) {
    try {
      CloseShared(*FOpenDefs.back());
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

// ---------------------------------------------------------------------------------------------
// TDiskTableDefMgr

void TDiskTableDefMgr::Open() {
  if (FHeaderIO == nullptr) RaiseUdbError(ueObjectNotFound, "Header interface");
  if (FMapAddress == 0) RaiseUdbError(ueNotInitialized, "Table-header map address");
  // Address and base id are set first, because Open reads the map at once and checks its ids
  // against the base.
  FHeaderMgr.SetMapAddress(FMapAddress);
  FHeaderMgr.SetBaseTableId(BaseTableId());
  FHeaderMgr.Open(FHeaderIO);
}

void TDiskTableDefMgr::CreateTableDef(const std::string& Name, TTableDef& Def) {
  CheckCreate(Name, Def);
  // Work is done on a copy, so the caller's definition gets its name and id only when everything
  // has succeeded.
  TTableDef Copy;
  Copy.Assign(Def);
  Copy.TableName = Name;
  // Zeroed together, as Validate requires the owner flag to be 16 times the id. Id 7 later gives
  // 112.
  Copy.TableID = 0;
  Copy.OwnerFlag = 0;
  Copy.Validate();
  const uint32_t Id = FHeaderMgr.AddTable(static_cast<uint32_t>(Copy.InternalIndexDefs.size()));
  Copy.TableID = static_cast<int32_t>(Id);
  Copy.OwnerFlag = Id * 16;
  try {
    InitIndexRoots(Copy);
  } catch (...) {
    // A table whose roots could not be made is taken out of the map again.
    try {
      // A database error while undoing is dropped so that the original one reaches the caller.
      FHeaderMgr.DeleteTable(Id);
    } catch (const EUdbDatabaseError&) {
    }
    throw;
  }
  Def.TableName = Name;
  Def.TableID = Copy.TableID;
  Def.OwnerFlag = Copy.OwnerFlag;
}

void TDiskTableDefMgr::InitIndexRoots(TTableDef& Def) {
  TTableHeader* Header = FHeaderMgr.OpenTable(static_cast<uint32_t>(Def.TableID));
  TDiskIOInterface IO;
  try {
    IO.SetDiskMgr(&FDisk);
    IO.SetBlockSize(static_cast<int32_t>(kIndexPageSize));
    IO.SetGlobalItemOffset(ghIndexFreeHead);
    IO.SetUsage(puIndex);
    IO.SetTableId(static_cast<uint16_t>(Def.TableID));
    IO.SetIOFlags(Def.EncryptionLevel == encStrong ? 5 : Def.EncryptionLevel == encWeak ? 3 : 0);
    IO.Open();
    for (uint32_t I = 0; I < Def.InternalIndexDefs.size(); ++I) {
      // Each index starts as a single empty leaf, hence depth 1.
      Header->SetIndexRoot(I, TBTree::CreateEmptyRoot(IO));
      Header->SetIndexDepth(I, 1);
    }
    Header->WriteHeader();
  } catch (...) {
    IO.Close();
    try {
      FHeaderMgr.CloseTable(Header);
    } catch (const EUdbDatabaseError&) {
    }
    throw;
  }
  IO.Close();
  FHeaderMgr.CloseTable(Header);
}

void TDiskTableDefMgr::OpenInterfaces(TTableDef& Shared) { Shared.InternalOpen(&FDisk); }

// ---------------------------------------------------------------------------------------------
// TMemoryTableDefMgr

TMemoryTableDefMgr::~TMemoryTableDefMgr() {
  try {
    // Must run here, because FHeaderIO is a member of this class and is gone by the time the base
    // destructor runs, while closing tables may still write headers through it.
    CloseAll();
  } catch (...) {
  }
}

// The map of an in-memory database is one memory block of the map's size; table headers are
// blocks of the same interface.
void TMemoryTableDefMgr::Open() {
  FHeaderIO = std::make_unique<TMemoryIOInterface>();
  FHeaderIO->SetBlockSize(static_cast<int32_t>(kHdrMapSize));
  FHeaderIO->SetUsage(puSystem);
  FHeaderIO->Open();
  const uint32_t Map = FHeaderIO->AllocateNewAddress(0, nullptr);
  FHeaderMgr.SetMapAddress(Map);
  FHeaderMgr.SetBaseTableId(BaseTableId());
  FHeaderMgr.Open(FHeaderIO.get());
}

void TMemoryTableDefMgr::CreateTableDef(const std::string& Name, TTableDef& Def) {
  CheckCreate(Name, Def);
  TTableDef Copy;
  Copy.Assign(Def);
  Copy.TableName = Name;
  Copy.Memory = true;
  Copy.TableID = 0;
  Copy.OwnerFlag = 0;
  Copy.Validate();
  const uint32_t Id = FHeaderMgr.AddTable(static_cast<uint32_t>(Copy.InternalIndexDefs.size()));
  Copy.TableID = static_cast<int32_t>(Id);
  Copy.OwnerFlag = Id * 16;
  InitIndexRoots(Copy);
  Def.TableName = Name;
  Def.Memory = true;
  Def.TableID = Copy.TableID;
  Def.OwnerFlag = Copy.OwnerFlag;
}

// The nodes of an in-memory table live only while it is open; its roots are made when it opens.
void TMemoryTableDefMgr::InitIndexRoots(TTableDef& Def) {
  TTableHeader* Header = FHeaderMgr.OpenTable(static_cast<uint32_t>(Def.TableID));
  // The roots of a new table stay 0 until OpenInterfaces makes the nodes.
  for (uint32_t I = 0; I < Def.InternalIndexDefs.size(); ++I) Header->SetIndexDepth(I, 1);
  Header->WriteHeader();
  FHeaderMgr.CloseTable(Header);
}

void TMemoryTableDefMgr::OpenInterfaces(TTableDef& Shared) {
  // A null disk selects memory interfaces, which are new each time the table goes from closed to
  // open. Root addresses from an earlier opening mean nothing in them, so each index gets a new
  // empty root.
  Shared.InternalOpen(nullptr);
  for (uint32_t I = 0; I < Shared.InternalIndexDefs.size(); ++I) {
    Shared.Header()->SetIndexRoot(I, TBTree::CreateEmptyRoot(*Shared.IndexIO()));
    Shared.Header()->SetIndexDepth(I, 1);
  }
  // Written at once, so that reading the header again (as every table lock does) keeps the roots.
  Shared.Header()->WriteHeader();
}

void TMemoryTableDefMgr::RestructureTableDef(TTableDef& Def) {
  RaiseUdbError(ueWrongTableType, "This operation can not be performed on this database/table: " + Def.TableName);
}

}  // namespace twk
