// The page texts of offline reading and the changes made to stored pages before they are shown.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// Served as the page when a stored content could not be read.
constexpr std::string_view kGetDataFailed = "#GET_DATA_FAILED#";
// The policy every stored HTML page is shown under: a stored page is outside input, and the
// browser pane cannot set response headers, so the policy travels as a META element.
constexpr std::string_view kOfflineContentPolicy = "script-src 'none'; object-src 'none'; form-action 'none'";

// & < > " ' as character references, for element text and quoted attribute values.
std::string HtmlEscape(std::string_view Text);

// The highlight style that replaces the style marker of a stored page: seven lines joined by CR
// LF, none after the last.
std::string_view HighlightStyleBlock();

// A page that sends the browser on to Url at once, with a link for browsers that do not follow:
//   <html><head><meta http-equiv="Refresh" content="0; URL=U"></head>REDIRECTING TO: <a href="U">U</a></html>
// where U is Url escaped by HtmlEscape.
std::string RedirectPage(const std::string& Url);

// The page from its "<HTML>" tag on (the first, found without regard to case), or "<HTML>" in
// front of a page without one. A page that opens with a DOCTYPE (after blanks, a byte order mark
// and comments) is kept whole: cutting the DOCTYPE would turn it into a quirks-mode page.
std::string EnsureHtmlStart(const std::string& Text);

// CR LF, the base element "CR LF <BASE href="Base"> CR LF" (Base escaped by HtmlEscape) and CR LF
// inserted right after the page's first HEAD start tag; a page without one becomes
// "<HTML><HEAD>" + base element + the page.
std::string InsertBaseHref(const std::string& Text, const std::string& Base);

// The page with a Content-Security-Policy META element of kOfflineContentPolicy where the
// browser's parser meets it before anything the page could run: right after a leading DOCTYPE, or
// at the very start (after a byte order mark), where the parser opens the head for it. Placing it
// after the page's own HEAD tag would let a script written before that tag run first.
std::string InsertContentPolicy(const std::string& Page);

}  // namespace twk
