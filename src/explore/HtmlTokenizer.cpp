/*
 * Takes a page apart in a forward scan over its own copy of the bytes; items and parameters are
 * views into that copy. Split looks at each "<" and decides whether it opens a comment, a tag or
 * nothing, while FindTagEnd and FindRawTextEnd supply the cut positions and AddText and AddTag
 * record what lies between them. Because Split remembers where the bytes not yet given to an item
 * begin, no byte is lost. Two flags, reset by Execute, note that a search for a closing mark ran
 * to the end in vain, so that it is not repeated.
 */
#include "explore/HtmlTokenizer.h"

#include <cstring>

#include "platform/StrUtils.h"

namespace twk {

namespace {

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v'; }
bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// Position of the first C at or after From, or npos.
size_t FindChar(std::string_view S, char C, size_t From) {
  if (From >= S.size()) return std::string_view::npos;
  const void* P = std::memchr(S.data() + From, C, S.size() - From);
  return P ? static_cast<size_t>(static_cast<const char*>(P) - S.data()) : std::string_view::npos;
}

THtmlTag TagOf(std::string_view Name) {
  // Six bytes fit the longest names compared below, "iframe" and "script"; a longer name is turned
  // away before the copy, so the array cannot overflow.
  char Lower[6];
  if (Name.empty() || Name.size() > sizeof Lower) return ht_Other;
  for (size_t I = 0; I < Name.size(); ++I) {
    const char C = Name[I];
    Lower[I] = (C >= 'A' && C <= 'Z') ? static_cast<char>(C | 0x20) : C;
  }
  const std::string_view N(Lower, Name.size());
  switch (N.size()) {
    case 1: return N == "a" ? ht_A : ht_Other;
    case 3: return N == "img" ? ht_Img : ht_Other;
    case 4:
      if (N == "base") return ht_Base;
      if (N == "body") return ht_Body;
      if (N == "head") return ht_Head;
      if (N == "link") return ht_Link;
      if (N == "meta") return ht_Meta;
      return ht_Other;
    case 5:
      if (N == "frame") return ht_Frame;
      if (N == "input") return ht_Input;
      if (N == "style") return ht_Style;
      if (N == "title") return ht_Title;
      return ht_Other;
    case 6:
      if (N == "iframe") return ht_IFrame;
      if (N == "script") return ht_Script;
      return ht_Other;
    default: return ht_Other;
  }
}

}  // namespace

bool THtmlItem::IsNamed(std::string_view TagName) const { return Kind == hik_Tag && SameText(Name(), TagName); }

void THtmlTokenizer::Execute(std::string_view Data) {
  // This overwrites the buffer that earlier items and parameters point into, so views taken from a
  // previous call must not be used after it.
  FData.assign(Data);
  FItems.clear();
  FParams.clear();
  // Markup-heavy pages have an item every 20 to 30 bytes; this covers most pages without
  // reserving much for those that are mostly text.
  FItems.reserve(FData.size() / 32 + 16);
  FParams.reserve(FData.size() / 64 + 16);
  FQuotesHonoured = true;
  FCommentEndSeen = true;
  Split();
}

std::span<const THtmlParam> THtmlTokenizer::Params(const THtmlItem& Item) const {
  // Items hold an index and a count instead of a pointer because FParams may move in memory as it
  // grows during the split.
  return std::span<const THtmlParam>(FParams).subspan(Item.FirstParam, Item.ParamCount);
}

std::string_view THtmlTokenizer::ParamValue(const THtmlItem& Item, std::string_view Key) const {
  for (const THtmlParam& P : Params(Item))
    if (SameText(P.Key, Key)) return P.Value;
  return {};
}

size_t THtmlTokenizer::Offset(const THtmlItem& Item) const {
  // Item must come from this tokenizer, since its place is the distance between two pointers into
  // FData. A comment whose Text starts at byte 14 gives 14 - 4 = 10, where its "<!--" begins.
  const size_t At = static_cast<size_t>(Item.Text.data() - FData.data());
  switch (Item.Kind) {
    case hik_Tag: return At - 1;
    case hik_Comment: return At - 4;
    case hik_Text: break;
  }
  return At;
}

void THtmlTokenizer::AppendItem(std::string& Out, const THtmlItem& Item) {
  switch (Item.Kind) {
    case hik_Tag:
      Out += '<';
      Out += Item.Text;
      Out += '>';
      break;
    case hik_Comment:
      Out += "<!--";
      Out += Item.Text;
      Out += "-->";
      break;
    case hik_Text: Out += Item.Text; break;
  }
}

void THtmlTokenizer::Split() {
  const std::string_view D = FData;
  const size_t N = D.size();
  size_t TextStart = 0;
  size_t Pos = 0;
  while (true) {
    Pos = FindChar(D, '<', Pos);
    // A "<" that is the last byte cannot open anything; the AddText after the loop takes it along
    // as text.
    if (Pos == std::string_view::npos || Pos + 1 >= N) break;
    const char Next = D[Pos + 1];

    if (Next == '!' && D.substr(Pos, 4) == "<!--") {
      const size_t End = FCommentEndSeen ? D.find("-->", Pos + 4) : std::string_view::npos;
      if (End == std::string_view::npos) {
        // No "-->" lies after this point, so no later "<!--" can close either.
        FCommentEndSeen = false;
        // Only the scan moves on. TextStart stays, so the unclosed "<!--" ends up inside the
        // surrounding text run.
        Pos += 4;
        continue;
      }
      AddText(TextStart, Pos);
      // In "a<!--x-->" Pos is 1 and End is 6, so the text is 6 - 1 - 4 = 1 byte long, the "x".
      FItems.push_back({.Text = D.substr(Pos + 4, End - Pos - 4), .Kind = hik_Comment});
      Pos = End + 3;
      TextStart = Pos;
      continue;
    }

    if (!IsLetter(Next) && Next != '/' && Next != '!' && Next != '?') {
      ++Pos;
      continue;
    }
    const size_t End = FindTagEnd(Pos + 1);
    if (End == std::string_view::npos) break;  // no ">" anywhere after: the rest is text
    AddText(TextStart, Pos);
    AddTag(Pos + 1, End);
    Pos = End + 1;
    TextStart = Pos;

    // This reference is good only until the next AddText, which may grow FItems and move the tag.
    const THtmlItem& Tag = FItems.back();
    if (Tag.Tag == ht_Script || Tag.Tag == ht_Style) {
      const size_t Close = FindRawTextEnd(Pos, Tag.Name());
      if (Close == std::string_view::npos) {
        // TextStart still stands right after the start tag, so the final AddText takes the whole
        // remainder as one run.
        Pos = N;
        break;
      }
      // An empty element adds no text item. The end tag itself is read as an ordinary tag in the
      // next turn.
      AddText(TextStart, Close);
      Pos = Close;
      TextStart = Pos;
    }
  }
  AddText(TextStart, N);
}

size_t THtmlTokenizer::FindTagEnd(size_t From) {
  const std::string_view D = FData;
  const size_t N = D.size();
  if (!FQuotesHonoured) return FindChar(D, '>', From);
  size_t I = From;
  while (I < N) {
    const char C = D[I];
    if (C == '>') return I;
    // A quote counts only after "=" and optional blanks: in <a title="x>y"> the first ">" is
    // skipped, while in <a b"> the quote means nothing and the ">" ends the tag.
    if (C != '=') {
      ++I;
      continue;
    }
    ++I;
    while (I < N && IsSpace(D[I])) ++I;
    if (I < N && (D[I] == '"' || D[I] == '\'')) {
      const size_t Close = FindChar(D, D[I], I + 1);
      if (Close == std::string_view::npos) {
        FQuotesHonoured = false;
        return FindChar(D, '>', From);
      }
      I = Close + 1;
    }
  }
  return std::string_view::npos;
}

size_t THtmlTokenizer::FindRawTextEnd(size_t From, std::string_view Element) const {
  const std::string_view D = FData;
  const size_t N = D.size();
  for (size_t I = FindChar(D, '<', From); I != std::string_view::npos; I = FindChar(D, '<', I + 1)) {
    if (I + 2 + Element.size() > N || D[I + 1] != '/') continue;
    if (!SameText(D.substr(I + 2, Element.size()), Element)) continue;
    // The character after the name decides: "</scripts>" does not close a script element, because
    // an "s" follows the name.
    const size_t After = I + 2 + Element.size();
    if (After == N || IsSpace(D[After]) || D[After] == '/' || D[After] == '>') return I;
  }
  return std::string_view::npos;
}

void THtmlTokenizer::AddText(size_t Start, size_t End) {
  if (End > Start) FItems.push_back({.Text = std::string_view(FData).substr(Start, End - Start)});
}

void THtmlTokenizer::AddTag(size_t Start, size_t End) {
  const std::string_view Raw = std::string_view(FData).substr(Start, End - Start);
  const size_t RawSize = Raw.size();
  // The leading "/" of an end tag belongs to the name; a "/" further on ends it ("<br/>").
  size_t I = (RawSize > 0 && Raw[0] == '/') ? 1 : 0;
  while (I < RawSize && !IsSpace(Raw[I]) && Raw[I] != '/') ++I;

  const bool EndTag = RawSize > 0 && Raw[0] == '/';
  // FirstParam is taken before the loop adds anything, so the parameters of one tag lie side by
  // side in FParams. End tags collect parameters too.
  THtmlItem Tag{.Text = Raw,
                .FirstParam = static_cast<uint32_t>(FParams.size()),
                .NameLength = static_cast<uint32_t>(I),
                .Kind = hik_Tag,
                .Tag = EndTag ? ht_Other : TagOf(Raw.substr(0, I))};
  while (I < RawSize) {
    while (I < RawSize && (IsSpace(Raw[I]) || Raw[I] == '/')) ++I;
    const size_t KeyStart = I;
    while (I < RawSize && !IsSpace(Raw[I]) && Raw[I] != '/' && Raw[I] != '=') ++I;
    const std::string_view Key = Raw.substr(KeyStart, I - KeyStart);
    // J looks past the blanks without moving I. In "checked name=x" it finds no "=", so checked
    // gets an empty value and name is read as the next key.
    size_t J = I;
    while (J < RawSize && IsSpace(Raw[J])) ++J;
    std::string_view Value;
    if (J < RawSize && Raw[J] == '=') {
      I = J + 1;
      while (I < RawSize && IsSpace(Raw[I])) ++I;
      if (I < RawSize && (Raw[I] == '"' || Raw[I] == '\'')) {
        const char Quote = Raw[I++];
        size_t Close = Raw.find(Quote, I);
        // A quoted value whose closing quote is not within the tag takes the rest of the tag.
        if (Close == std::string_view::npos) Close = RawSize;
        Value = Raw.substr(I, Close - I);
        I = Close < RawSize ? Close + 1 : RawSize;
      } else {
        // An unquoted value ends only at a blank, so a "/" stays in it: href=/a/b/ gives "/a/b/".
        const size_t ValueStart = I;
        while (I < RawSize && !IsSpace(Raw[I])) ++I;
        Value = Raw.substr(ValueStart, I - ValueStart);
      }
    }
    if (!Key.empty()) {  // a stray "=" with no key before it gives no parameter
      FParams.push_back({Key, Value});
      ++Tag.ParamCount;
    }
  }
  FItems.push_back(Tag);
}

}  // namespace twk
