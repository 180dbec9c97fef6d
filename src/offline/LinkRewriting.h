// Rewriting the references of stored pages and style sheets for a folder that is read without
// the network, and taking out what could run.
//
// A reference is resolved the way the page parser resolved it when exploring stored the resource
// (the raw attribute value up to "#", trimmed, made absolute against the base), so that it meets
// the stored URL. Then:
//   - a reference whose target is stored becomes the local file Target names, "#part" kept;
//   - a relative reference to anything else becomes absolute, so it still leads to the web;
//   - "#part" alone, and references with a scheme other than http and https ("data:",
//     "mailto:", ...), stay as written.
// New values never hold quotes, blanks, "<", ">", parentheses or backslashes (those are
// percent-encoded), so they fit wherever the old value stood, quoted or not.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace twk {

// The local file, relative to the referring file, that stands for the stored resource at the
// absolute URL; empty when the URL is not stored.
using TLinkTarget = std::function<std::string(const std::string& AbsoluteUrl)>;

// An HTML page for the folder: the href, src and background attributes of every tag and the
// url() and @import references of STYLE elements and style attributes rewritten against Base (a
// BASE element moves it, as in the browser; BASE elements themselves are dropped, because they
// would send the rewritten links back to the web); SCRIPT elements, on* handler attributes, and
// srcdoc and srcset attributes taken out.
std::string RewriteHtmlPage(std::string_view Page, const std::string& Base, const TLinkTarget& Target);

// The markup with SCRIPT elements and on* handler attributes taken out and nothing else
// changed: for SVG images, which can carry scripts of their own.
std::string StripScripts(std::string_view Markup);

// A style sheet with the references of its url() values and @import strings rewritten against
// Base. Comments and other strings are passed over.
std::string RewriteCss(std::string_view Css, const std::string& Base, const TLinkTarget& Target);

}  // namespace twk
