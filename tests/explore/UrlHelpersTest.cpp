// The URL and HTML text helpers, as one table of calls and the texts they must give.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/UrlHelpers.h"

namespace twk {
namespace {

// Checks the link and HTML text helpers by comparing returned strings with fixed expectations.
// Most checks are rows of one table: each pairs a label with a small function that makes the call
// and the text it must give, and a single loop runs them all. Yes-or-no helpers are turned into
// "yes" and "no", and sizes into digits, so that they fit the same string column. Separate tests
// cover splitting an address into its parts and the time taken by very long input.
struct THelperCase {
  const char* Call;
  std::function<std::string()> Run;
  std::string Expected;
};

TEST(UrlHelpers, WorkedCases) {
  // For DecodeHtmlText the rows fix a single pass: &amp;amp; becomes &amp; and is not decoded
  // again. Numbers are read as Windows code page values and written as UTF-8, so &#128; gives the
  // three bytes of the euro sign, while &#1000; lies outside the range and stays as typed. A
  // number cut off by the end of the text still counts, so x&#65 gives xA. Runs of spaces shrink
  // to one, line ends become spaces, and a literal tab is kept.
  const THelperCase Cases[] = {
      {"UrlScheme /path", [] { return UrlScheme("/path"); }, "http"},
      {"UrlScheme http:x", [] { return UrlScheme("http:x"); }, "http"},
      {"UrlScheme MailTo:a", [] { return UrlScheme("MailTo:a"); }, "mailto"},
      {"UrlScheme bare host", [] { return UrlScheme("example.com"); }, ""},
      {"UrlScheme query with ://", [] { return UrlScheme("x?u=http://h/"); }, ""},
      {"UrlScheme HTTPS", [] { return UrlScheme("HTTPS://h/"); }, "https"},

      {"ResolveUrl ../", [] { return ResolveUrl("http://h/a/", "../c.gif"); }, "http://h/c.gif"},
      {"ResolveUrl /x", [] { return ResolveUrl("http://h/a/", "/x"); }, "http://h/x"},
      {"ResolveUrl //other", [] { return ResolveUrl("http://h/a/", "//other/y"); }, "http://other/y"},
      {"ResolveUrl base is a directory", [] { return ResolveUrl("http://h/a/b.html", "c.gif"); }, "http://h/a/b.html/c.gif"},
      {"ResolveUrl base without path", [] { return ResolveUrl("http://h", "x.html"); }, "http://h/x.html"},
      {"ResolveUrl base without path, /x", [] { return ResolveUrl(" http://h ", "/x"); }, "http://h/x"},
      {"ResolveUrl never above the host", [] { return ResolveUrl("http://h/a/", "../../../c"); }, "http://h/c"},
      {"ResolveUrl ../ after ./ takes the ./", [] { return ResolveUrl("http://h/a/b/", "./../c/./d"); }, "http://h/a/b/c/d"},
      {"ResolveUrl ../ and ./", [] { return ResolveUrl("http://h/a/b/", "../c/./d"); }, "http://h/a/c/d"},
      {"ResolveUrl empty link", [] { return ResolveUrl("http://h/a/", ""); }, "http://h/a/"},
      {"ResolveUrl trailing ..", [] { return ResolveUrl("http://h/a/", "b/.."); }, "http://h/a/b/.."},
      {"ResolveUrl https //", [] { return ResolveUrl("https://h/", "//cdn/x/../y"); }, "https://cdn/y"},

      {"NormalizeLink blanks", [] { return NormalizeLink("h/a b"); }, "http://h/a%20b"},
      {"NormalizeLink bare host", [] { return NormalizeLink("http://h"); }, "http://h/"},
      {"NormalizeLink query kept", [] { return NormalizeLink("http://h?q=a b"); }, "http://h/?q=a%20b"},
      {"NormalizeLink /./", [] { return NormalizeLink("http://h/a/./b"); }, "http://h/a/b"},
      {"NormalizeLink file", [] { return NormalizeLink("file://C:\\dir\\p.htm"); }, "file://C|/dir/p.htm"},
      {"NormalizeLink case kept", [] { return NormalizeLink("HTTP://H/A"); }, "HTTP://H/A"},

      {"IsAbsoluteUrl http", [] { return std::string(IsAbsoluteUrl("http://h/x") ? "yes" : "no"); }, "yes"},
      {"IsAbsoluteUrl relative with ://", [] { return std::string(IsAbsoluteUrl("a/b?u=http://x") ? "yes" : "no"); }, "no"},
      {"IsAbsoluteUrl :// after a /", [] { return std::string(IsAbsoluteUrl("go/http://x") ? "yes" : "no"); }, "no"},
      {"IsAbsoluteUrl mailto", [] { return std::string(IsAbsoluteUrl("MAILTO:a@b") ? "yes" : "no"); }, "yes"},
      {"IsAbsoluteUrl relative", [] { return std::string(IsAbsoluteUrl("../c.gif") ? "yes" : "no"); }, "no"},

      {"UrlBase page", [] { return UrlBase("http://h/a/b.html?x=/y/"); }, "http://h/a/"},
      {"UrlBase host only", [] { return UrlBase(" http://h "); }, "http://h/"},
      {"UrlBase directory", [] { return UrlBase("http://h/a/"); }, "http://h/a/"},

      {"UrlExtension html", [] { return UrlExtension("http://h/p.html?a=b.c"); }, "html"},
      {"UrlExtension jpeg", [] { return UrlExtension("x/pic.jpeg"); }, "jpeg"},
      {"UrlExtension none", [] { return UrlExtension("http://h/dir/"); }, ""},
      {"UrlExtension long", [] { return UrlExtension("http://h/a.longext"); }, ""},

      {"UrlLastSegment", [] { return UrlLastSegment("http://h/a/page.html"); }, "page.html"},
      {"UrlLastSegment no slash", [] { return UrlLastSegment("page"); }, "page"},
      {"UrlLastSegment cut at 255", [] { return std::to_string(UrlLastSegment("h/" + std::string(300, 'x')).size()); }, "255"},

      {"FileUrlToPath", [] { return FileUrlToPath("file:///home/u/a%20b.html"); }, "/home/u/a b.html"},
      {"FileUrlToPath localhost", [] { return FileUrlToPath("FILE://localhost/tmp/x"); }, "/tmp/x"},
      {"FileUrlToPath no slash", [] { return FileUrlToPath("name.htm"); }, "name.htm"},

      {"DecodeHtmlText nbsp", [] { return DecodeHtmlText("a&nbsp;b"); }, "a b"},
      {"DecodeHtmlText decimal", [] { return DecodeHtmlText("&#65;"); }, "A"},
      {"DecodeHtmlText hex", [] { return DecodeHtmlText("&#x41;"); }, "A"},
      {"DecodeHtmlText ended by blank stays", [] { return DecodeHtmlText("&amp x"); }, "&amp x"},
      {"DecodeHtmlText out of range stays", [] { return DecodeHtmlText("&#1000;"); }, "&#1000;"},
      {"DecodeHtmlText CR LF", [] { return DecodeHtmlText("a\r\nb"); }, "a b"},
      {"DecodeHtmlText blank runs", [] { return DecodeHtmlText("a \t  b\n\n c"); }, "a \t b c"},
      {"DecodeHtmlText amp", [] { return DecodeHtmlText("A &amp;amp; B"); }, "A &amp; B"},
      {"DecodeHtmlText case matters", [] { return DecodeHtmlText("&AMP;&Eacute;&eacute;"); }, "&AMP;\xC3\x89\xC3\xA9"},
      {"DecodeHtmlText Latin-1 as UTF-8", [] { return DecodeHtmlText("&copy;&#233;&#xFF;"); }, "\xC2\xA9\xC3\xA9\xC3\xBF"},
      {"DecodeHtmlText Windows code page", [] { return DecodeHtmlText("&#128;&#150;"); }, "\xE2\x82\xAC\xE2\x80\x93"},
      {"DecodeHtmlText control codes", [] { return DecodeHtmlText("a&#9;b&#0;c"); }, "a b c"},
      {"DecodeHtmlText unknown name", [] { return DecodeHtmlText("&bogus; &lt;b&gt;"); }, "&bogus; <b>"},
      {"DecodeHtmlText not a number", [] { return DecodeHtmlText("&#xZZ; &#;"); }, "&#xZZ; &#;"},
      {"DecodeHtmlText unterminated", [] { return DecodeHtmlText("x&#65"); }, "xA"},
      {"DecodeHtmlText lone &", [] { return DecodeHtmlText("a & b&"); }, "a & b&"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the ones after it; the label tells
  // which row failed.
  for (const THelperCase& C : Cases) EXPECT_EQ(C.Run(), C.Expected) << C.Call;
}

TEST(UrlHelpers, SplitUrlTakesTheAuthorityApart) {
  // The user name ends at the first colon, so the rest, p:w, is the password with its colon; the
  // colon after the host starts the port.
  const TUrlParts P = SplitUrl("https://user:p:w@host:8080/p/q");
  EXPECT_EQ(P.Scheme, "https");
  EXPECT_EQ(P.User, "user");
  EXPECT_EQ(P.Password, "p:w");
  EXPECT_EQ(P.Host, "host");
  EXPECT_EQ(P.Port, "8080");
  EXPECT_EQ(P.Path, "/p/q");
  // The last @ ends the user part: a@b@h splits into user a@b and host h.
  const TUrlParts Q = SplitUrl("http://a@b@h/");
  EXPECT_EQ(Q.User, "a@b");
  EXPECT_EQ(Q.Host, "h");
  // A port that is not written stays empty; the scheme's default is not filled in.
  EXPECT_EQ(Q.Port, "");
}

TEST(UrlHelpers, HostileLinksCostLinearTime) {
  // Thousands of "../" and "./" segments: a quadratic walk would take minutes here.
  std::string Link;
  // Each "a/../" cancels itself and each "./" means nothing, so about 1.4 million characters must
  // shrink to the final x.
  for (int I = 0; I < 200000; ++I) Link += "a/../";
  for (int I = 0; I < 200000; ++I) Link += "./";
  EXPECT_EQ(ResolveUrl("http://h/d/", Link + "x"), "http://h/d/x");
  // A segment of 600000 dots is an ordinary name and has to stay; only the "/./" behind it is
  // folded into a single slash.
  EXPECT_EQ(NormalizeLink("http://h/" + std::string(600000, '.') + "/./"), "http://h/" + std::string(600000, '.') + "/");
  std::string Refs;
  for (int I = 0; I < 200000; ++I) Refs += "&amp;&#65;&bogus";
  // Each repeat shrinks to 8 characters: one for &amp;, one for &#65; and the six of &bogus, which
  // is unknown and has no semicolon, so it stays.
  EXPECT_EQ(DecodeHtmlText(Refs).size(), 200000u * 8);
  // Every & might begin a reference and none does, so a search that ran on to the end of the text
  // from each one would take quadratic time.
  EXPECT_EQ(DecodeHtmlText(std::string(1000000, '&')), std::string(1000000, '&'));
}

}  // namespace
}  // namespace twk
