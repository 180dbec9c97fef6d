// Rewriting stored pages and style sheets for a folder read without the network.
#include <gtest/gtest.h>

#include <map>

#include "offline/LinkRewriting.h"

namespace twk {
namespace {

// Three stored resources of http://h/dir/page.html and their local files.
const std::map<std::string, std::string> kStored = {
    {"http://h/dir/style.css", "files/001-style.css"},
    {"http://h/img/logo.gif", "files/002-logo.gif"},
    {"http://h/dir/a%20b.png", "files/003-a_b.png"},
};

std::string Local(const std::string& Url) {
  const auto Found = kStored.find(Url);
  return Found == kStored.end() ? "" : Found->second;
}

TEST(LinkRewriting, HtmlReferencesMeetTheStoredUrlsOrBecomeAbsolute) {
  const std::string Base = "http://h/dir/";
  const struct {
    std::string Page, Expected;
  } Cases[] = {
      {"<link rel=stylesheet href=\"style.css\">", "<link rel=stylesheet href=\"files/001-style.css\">"},
      {"<img src='../img/logo.gif#top' alt=x>", "<img src='files/002-logo.gif#top' alt=x>"},
      {"<IMG SRC=/img/logo.gif>", "<IMG SRC=files/002-logo.gif>"},
      {"<td background=\"http://h/img/logo.gif\">", "<td background=\"files/002-logo.gif\">"},
      {"<img src=\"a b.png\">", "<img src=\"files/003-a_b.png\">"},
      // Not stored: relative references lead to the web, others stay as written.
      {"<a href=\"next.html?x=1#s\">", "<a href=\"http://h/dir/next.html?x=1#s\">"},
      {"<a href=\"//other/x\">", "<a href=\"http://other/x\">"},
      {"<a href=\"#top\"><a href=\"mailto:a@b\"><img src=\"data:image/png;base64,AAAA\">",
       "<a href=\"#top\"><a href=\"mailto:a@b\"><img src=\"data:image/png;base64,AAAA\">"},
      {"<a href=\"https://else/x y\">", "<a href=\"https://else/x y\">"},
      // New values never end the attribute early.
      {"<a href=unquoted'\"x>", "<a href=http://h/dir/unquoted%27%22x>"},
      // A BASE element moves the base for what follows and is dropped.
      {"<base href=\"http://h/img/\"><img src=\"logo.gif\">", "<img src=\"files/002-logo.gif\">"},
      {"<base href=\"../img/x.html\"><img src=\"logo.gif\">", "<img src=\"files/002-logo.gif\">"},
      // Style elements and attributes.
      {"<style>@import 'style.css'; p{background:url(../img/logo.gif)}</style>",
       "<style>@import 'files/001-style.css'; p{background:url(files/002-logo.gif)}</style>"},
      {"<p style=\"background: url('/img/logo.gif')\">", "<p style=\"background: url('files/002-logo.gif')\">"},
  };
  // The comparison covers the whole page, so quotes, letter case and the text around a changed
  // reference have to come through untouched as well.
  for (const auto& C : Cases) EXPECT_EQ(RewriteHtmlPage(C.Page, Base, Local), C.Expected) << C.Page;
}

// A script element goes with its content, and one that is never closed takes the rest of the page
// with it. From other tags just the attribute is cut out, so the blanks on both sides stay: that
// is why two blanks remain before alt=x.
TEST(LinkRewriting, WhatCouldRunIsTakenOut) {
  const struct {
    std::string Page, Expected;
  } Cases[] = {
      {"<p>a</p><script src=\"x.js\"></script><p>b</p>", "<p>a</p><p>b</p>"},
      {"<SCRIPT>if (a < b) document.write('</p>')</SCRIPT >c", "c"},
      {"<script>never closed <p>all gone", ""},
      {"<img src=\"data:,\" onerror=\"alert(1)\" alt=x>", "<img src=\"data:,\"  alt=x>"},
      {"<body ONLOAD=go() class=a>", "<body  class=a>"},
      {"<img/onerror=alert(1)>", "<img/>"},
      {"<iframe srcdoc=\"<script>x()</script>\"></iframe>", "<iframe ></iframe>"},
      {"<img src=\"data:,\" srcset=\"big.png 2x\">", "<img src=\"data:,\" >"},
      {"<!-- <script>kept in a comment</script> -->", "<!-- <script>kept in a comment</script> -->"},
  };
  // No reference that survives in these cases is relative, so neither the base nor the lookup
  // shapes the expected text.
  for (const auto& C : Cases) EXPECT_EQ(RewriteHtmlPage(C.Page, "http://h/", Local), C.Expected) << C.Page;

  // StripScripts takes no base and no lookup. It removes the script element and the event
  // attribute but leaves z.svg relative.
  EXPECT_EQ(StripScripts("<svg onload=\"x()\"><script>y()</script><a href=\"z.svg\"/></svg>"),
            "<svg ><a href=\"z.svg\"/></svg>")
      << "an SVG keeps its links";
}

// Just the address inside url() or an @import string is exchanged; the quotes, the blanks around
// it and the letter case of URL stay as written. A reference that is not stored becomes absolute,
// as in pages.
TEST(LinkRewriting, StyleSheetReferences) {
  const std::string Base = "http://h/dir/";
  const struct {
    std::string Css, Expected;
  } Cases[] = {
      {"a{background:url(../img/logo.gif)}", "a{background:url(files/002-logo.gif)}"},
      {"a{background:URL( \"/img/logo.gif\" )}", "a{background:URL( \"files/002-logo.gif\" )}"},
      {"@import \"style.css\" screen;", "@import \"files/001-style.css\" screen;"},
      {"@import url('style.css');", "@import url('files/001-style.css');"},
      {"a{background:url(more.png)}", "a{background:url(http://h/dir/more.png)}"},
      // Comments, other strings and look-alike names are passed over.
      {"/* url(style.css) */ a{content:\"url(style.css)\"} b{x:myurl(style.css)}",
       "/* url(style.css) */ a{content:\"url(style.css)\"} b{x:myurl(style.css)}"},
      {"a{background:url(data:image/png;base64,AAAA)}", "a{background:url(data:image/png;base64,AAAA)}"},
      // Unfinished input ends the scan without harm.
      {"a{background:url('style.css", "a{background:url('files/001-style.css"},
      {"@import", "@import"},
      {"/* open", "/* open"},
  };
  // The unfinished url('style.css is still rewritten although its quote is never closed, and no
  // closing characters are added.
  for (const auto& C : Cases) EXPECT_EQ(RewriteCss(C.Css, Base, Local), C.Expected) << C.Css;
}

}  // namespace
}  // namespace twk
