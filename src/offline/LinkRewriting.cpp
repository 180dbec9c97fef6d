/*
 * Rewrites links and removes scripts in stored HTML and CSS by collecting byte-range edits and
 * applying them at the end, so bytes outside an edit are copied unchanged. TMarkupRewriter walks
 * the tokenizer's items for both HTML entry points; a null target limits it to removing scripts,
 * handler attributes and srcdoc. STYLE text and style attributes go through RewriteCss, which
 * shares RewriteReference with the link attributes, so one set of rules decides what a reference
 * becomes. Edits must be recorded in ascending order without overlap, which the front-to-back
 * scans provide.
 */
#include "offline/LinkRewriting.h"

#include <vector>

#include "explore/HtmlTokenizer.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"

namespace twk {

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f'; }
bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool StartsWithText(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// Drops blanks and control characters from both ends. The unsigned cast keeps UTF-8 bytes from
// 0x80 up from comparing as negative and being trimmed where char is signed.
std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
  return Text;
}

// The lower-cased scheme of a reference ("data", "mailto", "http"); empty when it has none.
std::string SchemeOf(std::string_view Ref) {
  if (Ref.empty() || !IsLetter(Ref[0])) return "";
  // The colon must directly follow the scheme characters: "img/a:b" stops at "/" and has no
  // scheme, while "MAILTO:x" gives "mailto".
  size_t I = 1;
  while (I < Ref.size() && (IsLetter(Ref[I]) || IsDigit(Ref[I]) || Ref[I] == '+' || Ref[I] == '-' || Ref[I] == '.'))
    ++I;
  return I < Ref.size() && Ref[I] == ':' ? LowerCase(Ref.substr(0, I)) : "";
}

// Percent-encodes what could end an attribute value or a url() early.
std::string SafeUrlText(std::string_view Url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kUnsafe = "\"'<>()\\` ";
  std::string Out;
  Out.reserve(Url.size());
  for (const char C : Url) {
    const auto B = static_cast<unsigned char>(C);
    // A blank becomes %20 and "(" (0x28) becomes %28. "%" is not in the set, so escapes already in
    // the URL are not encoded a second time.
    if (B < 0x20 || B == 0x7F || kUnsafe.find(C) != npos) {
      Out += '%';
      Out += kHex[B >> 4];
      Out += kHex[B & 15];
    } else {
      Out += C;
    }
  }
  return Out;
}

// The new text of a reference (see the header), or false when it stays as written.
bool RewriteReference(std::string_view Raw, const std::string& Base, const TLinkTarget& Target, std::string& Out) {
  const std::string_view Ref = Trimmed(Raw);
  if (Ref.empty() || Ref[0] == '#') return false;
  const std::string Scheme = SchemeOf(Ref);
  if (!Scheme.empty() && Scheme != "http" && Scheme != "https") return false;
  const size_t Hash = Ref.find('#');
  // The fragment keeps its "#": "a.html#top" splits into "a.html" and "#top". Target is asked
  // about the address alone.
  const std::string_view Fragment = Hash == npos ? std::string_view() : Ref.substr(Hash);
  const std::string_view Address = Trimmed(Ref.substr(0, Hash));
  if (Address.empty()) return false;
  // With a blank Base a relative address cannot be resolved: Target is asked about it as written,
  // and if it names no file the reference stays unchanged.
  const bool Relative = !IsAbsoluteUrl(Address) && !IsBlank(Base);
  const std::string Absolute = Relative ? NormalizeLink(ResolveUrl(Base, Address)) : std::string(Address);
  if (const std::string Local = Target(Absolute); !Local.empty()) {
    Out = SafeUrlText(Local) + SafeUrlText(Fragment);
    return true;
  }
  if (Scheme.empty() && Relative) {
    Out = SafeUrlText(Absolute) + SafeUrlText(Fragment);
    return true;
  }
  return false;
}

// The offset after a CSS string that opens with the quote at From: after its closing quote, at
// an unescaped line break (where CSS ends a bad string), or at the end.
size_t CssStringEnd(std::string_view Css, size_t From) {
  const char Quote = Css[From];
  size_t I = From + 1;
  while (I < Css.size()) {
    const char C = Css[I];
    if (C == '\\') {
      // Skips the escaped character, so an escaped quote does not end the string: for "a\"b" with
      // its quotes, starting at 0, the result is 6.
      I += 2;
      continue;
    }
    if (C == Quote) return I + 1;
    if (C == '\n') return I;
    ++I;
  }
  return Css.size();
}

// One replacement of a byte range of the input.
struct TEdit {
  size_t Start, End;
  std::string Text;
};

// Copies the gap before each edit, then its replacement. Edits must be sorted and must not
// overlap, or E.Start - At would wrap around; touching edits are fine. Replacing 2 to 4 of
// "abcdef" with "X" gives "abXef".
std::string ApplyEdits(std::string_view Input, const std::vector<TEdit>& Edits) {
  std::string Out;
  Out.reserve(Input.size() + Input.size() / 8);
  size_t At = 0;
  for (const TEdit& E : Edits) {
    Out.append(Input.substr(At, E.Start - At));
    Out += E.Text;
    At = E.End;
  }
  Out.append(Input.substr(At));
  return Out;
}

class TMarkupRewriter {
public:
  // Without Target only scripts are taken out.
  TMarkupRewriter(std::string_view Page, std::string Base, const TLinkTarget* Target)
      : FBase(std::move(Base)), FTarget(Target) {
    FTokenizer.Execute(Page);
  }

  std::string Run() {
    bool InScript = false, InStyle = false;
    for (const THtmlItem& Item : FTokenizer.Items()) {
      const size_t Start = FTokenizer.Offset(Item);
      const size_t End = Start + RebuiltSize(Item);
      if (InScript) {
        // Everything up to and including the end tag goes.
        FEdits.push_back({Start, End, ""});
        // The end tag's own edit is already recorded when this clears the flag. A SCRIPT that is
        // never closed takes the rest of the page with it.
        InScript = !(Item.Kind == hik_Tag && SameText(Item.Name(), "/script"));
        continue;
      }
      const bool StyleText = InStyle && Item.Kind == hik_Text;
      InStyle = false;
      if (StyleText && FTarget) {
        std::string Css = RewriteCss(Item.Text, FBase, *FTarget);
        if (Css != Item.Text) FEdits.push_back({Start, End, std::move(Css)});
        continue;
      }
      if (Item.Kind != hik_Tag) continue;
      if (Item.Tag == ht_Script) {
        FEdits.push_back({Start, End, ""});
        InScript = true;
        continue;
      }
      if (Item.Tag == ht_Base && FTarget) {
        // The base moves in the middle of the walk: references before this tag were resolved
        // against the old base, later ones use the new one.
        TakeBase(FTokenizer.ParamValue(Item, "href"));
        FEdits.push_back({Start, End, ""});
        continue;
      }
      InStyle = Item.Tag == ht_Style;
      RewriteTag(Item);
    }
    // Offsets were measured in the tokenizer's own Data(), so the edits are applied to that text.
    return ApplyEdits(FTokenizer.Data(), FEdits);
  }

private:
  // Item text lacks its delimiters, so the length in the source adds them back: "<br>" has the
  // text "br" and gives 2 + 2 = 4.
  static size_t RebuiltSize(const THtmlItem& Item) {
    switch (Item.Kind) {
      case hik_Tag: return Item.Text.size() + 2;      // "<" Text ">"
      case hik_Comment: return Item.Text.size() + 7;  // "<!--" Text "-->"
      case hik_Text: break;
    }
    return Item.Text.size();
  }

  size_t Pos(std::string_view View) const { return static_cast<size_t>(View.data() - FTokenizer.Data().data()); }

  // The offset after the parameter: after its value and the value's closing quote.
  size_t ParamEnd(const THtmlParam& P) const {
    if (P.Value.data() == nullptr) return Pos(P.Key) + P.Key.size();
    const std::string& D = FTokenizer.Data();
    const size_t Start = Pos(P.Value);
    size_t End = Start + P.Value.size();
    // The closing quote counts only if the same quote stands directly before the value: title="x"
    // ends after the second quote, title=x right after the x.
    if (Start > 0 && (D[Start - 1] == '"' || D[Start - 1] == '\'') && End < D.size() && D[End] == D[Start - 1]) ++End;
    return End;
  }

  // As the page parser moves its base: the folder of the BASE href resolved against the base.
  void TakeBase(std::string_view Value) {
    const std::string_view Href = Trimmed(Value);
    if (Href.empty()) return;
    const bool Relative = !IsAbsoluteUrl(Href) && !IsBlank(FBase);
    FBase = UrlBase(Relative ? NormalizeLink(ResolveUrl(FBase, Href)) : std::string(Href));
  }

  void RewriteTag(const THtmlItem& Tag) {
    for (const THtmlParam& P : FTokenizer.Params(Tag)) {
      const std::string_view Key = P.Key;
      // Tested before the null target check below, so handlers and srcdoc also go in StripScripts;
      // srcset goes only when links are rewritten. The size test spares an attribute named just
      // "on".
      if ((Key.size() > 2 && StartsWithText(Key, "on")) || SameText(Key, "srcdoc") ||
          (FTarget && SameText(Key, "srcset"))) {
        // The blank before the parameter stays, so its neighbours stay apart.
        FEdits.push_back({Pos(Key), ParamEnd(P), ""});
        continue;
      }
      if (!FTarget || P.Value.data() == nullptr) continue;
      std::string New;
      if (SameText(Key, "href") || SameText(Key, "src") || SameText(Key, "background")) {
        if (!RewriteReference(P.Value, FBase, *FTarget, New)) continue;
      } else if (SameText(Key, "style")) {
        New = RewriteCss(P.Value, FBase, *FTarget);
        if (New == P.Value) continue;
      } else {
        continue;
      }
      FEdits.push_back({Pos(P.Value), Pos(P.Value) + P.Value.size(), std::move(New)});
    }
  }

  THtmlTokenizer FTokenizer;
  std::string FBase;
  const TLinkTarget* FTarget;
  std::vector<TEdit> FEdits;
};

}  // namespace

std::string RewriteHtmlPage(std::string_view Page, const std::string& Base, const TLinkTarget& Target) {
  return TMarkupRewriter(Page, Base, &Target).Run();
}

std::string StripScripts(std::string_view Markup) { return TMarkupRewriter(Markup, "", nullptr).Run(); }

std::string RewriteCss(std::string_view Css, const std::string& Base, const TLinkTarget& Target) {
  std::vector<TEdit> Edits;
  auto Reference = [&](size_t Start, size_t End) {
    std::string New;
    if (RewriteReference(Css.substr(Start, End - Start), Base, Target, New)) Edits.push_back({Start, End, New});
  };
  // The value of a string at From (its quote): its text, and where the scan goes on.
  auto QuotedValue = [&](size_t From, size_t& Next) {
    Next = CssStringEnd(Css, From);
    // The size test covers a lone quote at the end of the text, where Css[Next - 1] is the opening
    // quote itself. In "@import 'a.css'" From is 8 and Next is 15, so the reference is 9 to 14.
    const bool Closed = Next > From + 1 && Css[Next - 1] == Css[From];
    Reference(From + 1, Closed ? Next - 1 : Next);
  };
  const size_t N = Css.size();
  size_t I = 0;
  // Comments and ordinary strings are skipped whole, so a "url(" inside them is not taken for a
  // reference.
  while (I < N) {
    const char C = Css[I];
    if (C == '/' && I + 1 < N && Css[I + 1] == '*') {
      const size_t Close = Css.find("*/", I + 2);
      I = Close == npos ? N : Close + 2;
    } else if (C == '"' || C == '\'') {
      I = CssStringEnd(Css, I);
    } else if ((C == 'u' || C == 'U') && StartsWithText(Css.substr(I), "url(") &&
               (I == 0 || !(IsLetter(Css[I - 1]) || IsDigit(Css[I - 1]) || Css[I - 1] == '-' || Css[I - 1] == '_'))) {
      // The test of the preceding character keeps names such as "my-url(" out. In "url( a.png )"
      // the unquoted value runs from 5 to 10, ending at the blank.
      size_t J = I + 4;
      while (J < N && IsSpace(Css[J])) ++J;
      if (J < N && (Css[J] == '"' || Css[J] == '\'')) {
        QuotedValue(J, I);
      } else {
        const size_t Start = J;
        while (J < N && Css[J] != ')' && !IsSpace(Css[J])) ++J;
        Reference(Start, J);
        I = J;
      }
    } else if (C == '@' && StartsWithText(Css.substr(I), "@import")) {
      // "@import url(...)" is taken when the scan reaches its url(.
      size_t J = I + 7;
      while (J < N && IsSpace(Css[J])) ++J;
      // The string has to be taken here, because the general string branch above would pass over
      // it without rewriting.
      if (J < N && (Css[J] == '"' || Css[J] == '\''))
        QuotedValue(J, I);
      else
        I = J;
    } else {
      ++I;
    }
  }
  return ApplyEdits(Css, Edits);
}

}  // namespace twk
