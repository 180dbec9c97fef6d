#include "offline/OfflinePages.h"

#include "collection/SnapshotReading.h"
#include "explore/HtmlTokenizer.h"
#include "platform/StrUtils.h"

namespace twk {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool StartsWithText(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

size_t FindText(std::string_view Text, std::string_view What) {
  if (What.size() > Text.size()) return npos;
  for (size_t I = 0; I + What.size() <= Text.size(); ++I)
    if (SameText(Text.substr(I, What.size()), What)) return I;
  return npos;
}

// Where a comment whose text starts at From (just after "<!--") ends, the way browsers end it:
// at once for "<!-->" and "<!--->", else after the first "-->" or "--!>". npos when it runs to
// the end of the page.
size_t CommentEnd(std::string_view Page, size_t From) {
  const std::string_view Rest = Page.substr(From);
  if (Rest.starts_with(">")) return From + 1;
  if (Rest.starts_with("->")) return From + 2;
  const size_t Dashes = Page.find("-->", From);
  const size_t Bang = Page.find("--!>", From);
  if (Dashes == npos && Bang == npos) return npos;
  return Dashes < Bang ? Dashes + 3 : Bang + 4;
}

// The offset just after the page's DOCTYPE when the browser's parser meets one before anything
// else: only blanks, a byte order mark, comments and "<?...>" or "<!...>" (bogus comments, which
// end at their first ">") may come first. A DOCTYPE, too, ends at its first ">", quotes or not.
// npos when there is no such DOCTYPE.
size_t DoctypeEnd(std::string_view Page) {
  size_t I = Page.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (I < Page.size()) {
    const char C = Page[I];
    if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f') {
      ++I;
      continue;
    }
    const std::string_view At = Page.substr(I);
    size_t Next = npos;
    if (At.starts_with("<!--")) {
      Next = CommentEnd(Page, I + 4);
    } else if (StartsWithText(At, "<!DOCTYPE")) {
      const size_t Close = Page.find('>', I);
      return Close == npos ? npos : Close + 1;
    } else if (At.starts_with("<!") || At.starts_with("<?")) {
      const size_t Close = Page.find('>', I);
      Next = Close == npos ? npos : Close + 1;
    }
    if (Next == npos) return npos;
    I = Next;
  }
  return npos;
}

}  // namespace

std::string HtmlEscape(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 8);
  for (const char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string_view HighlightStyleBlock() { return kHighlightStyleBlock; }

std::string RedirectPage(const std::string& Url) {
  const std::string U = HtmlEscape(Url);
  return "<html><head><meta http-equiv=\"Refresh\" content=\"0; URL=" + U + "\"></head>REDIRECTING TO: <a href=\"" + U +
         "\">" + U + "</a></html>";
}

std::string EnsureHtmlStart(const std::string& Text) {
  if (DoctypeEnd(Text) != npos) return Text;
  const size_t At = FindText(Text, "<HTML>");
  return At == npos ? "<HTML>" + Text : Text.substr(At);
}

std::string InsertBaseHref(const std::string& Text, const std::string& Base) {
  // The element as exploring writes it into pages, with the base escaped for a quoted value.
  const std::string Element = "\r\n<BASE href=\"" + HtmlEscape(Base) + "\">\r\n";
  THtmlTokenizer Tokenizer;
  Tokenizer.Execute(Text);
  for (const THtmlItem& Item : Tokenizer.Items()) {
    if (Item.Kind != hik_Tag || Item.Tag != ht_Head) continue;
    const size_t After = Tokenizer.Offset(Item) + Item.Text.size() + 2;  // "<" Text ">"
    return Text.substr(0, After) + "\r\n" + Element + "\r\n" + Text.substr(After);
  }
  return "<HTML><HEAD>" + Element + Text;
}

std::string InsertContentPolicy(const std::string& Page) {
  const std::string Meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kOfflineContentPolicy) + "\">";
  size_t At = DoctypeEnd(Page);
  // A byte order mark stays first: the browser reads the page's encoding from it.
  if (At == npos) At = std::string_view(Page).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  return Page.substr(0, At) + Meta + Page.substr(At);
}

}  // namespace twk
