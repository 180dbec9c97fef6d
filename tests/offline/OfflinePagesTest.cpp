// The page texts of offline reading and the changes made to stored pages before they are shown.
#include <gtest/gtest.h>

#include "offline/OfflinePages.h"

namespace twk {
namespace {

const std::string kPolicyMeta =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src 'none'; form-action "
    "'none'\">";

TEST(OfflinePages, EnsureHtmlStartKeepsADoctypeAndOtherwiseStartsAtTheHtmlTag) {
  const struct {
    std::string Page, Expected;
  } Cases[] = {
      {"<!DOCTYPE html>\r\n<html><body>x</body></html>", "<!DOCTYPE html>\r\n<html><body>x</body></html>"},
      {"  \r\n<!doctype html><HTML>x", "  \r\n<!doctype html><HTML>x"},
      {"\xEF\xBB\xBF<!-- saved --><!DOCTYPE html><p>x", "\xEF\xBB\xBF<!-- saved --><!DOCTYPE html><p>x"},
      {"junk before <Html>x</html>", "<Html>x</html>"},
      {"<p>no html tag</p>", "<HTML><p>no html tag</p>"},
      // Only the bare tag counts, as written in the stored pages of older versions.
      {"<html lang=\"en\"><p>x", "<HTML><html lang=\"en\"><p>x"},
      {"", "<HTML>"},
      // Text before the DOCTYPE makes it no DOCTYPE for the browser either.
      {"x<!DOCTYPE html><html>y", "<html>y"},
  };
  for (const auto& C : Cases) EXPECT_EQ(EnsureHtmlStart(C.Page), C.Expected) << C.Page;
}

TEST(OfflinePages, ContentPolicyComesBeforeAnythingThePageCouldRun) {
  const struct {
    std::string Page, Expected;
  } Cases[] = {
      {"<html><head><title>t</title></head></html>", kPolicyMeta + "<html><head><title>t</title></head></html>"},
      {"<!DOCTYPE html>\n<html><head>", "<!DOCTYPE html>" + kPolicyMeta + "\n<html><head>"},
      {"<!-- a --><!DOCTYPE html><html>", "<!-- a --><!DOCTYPE html>" + kPolicyMeta + "<html>"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE html><p>", "<?xml version=\"1.0\"?>\n<!DOCTYPE html>" + kPolicyMeta + "<p>"},
      // A script before the HEAD tag would run before a policy placed after it.
      {"<html><script>steal()</script><head></head>", kPolicyMeta + "<html><script>steal()</script><head></head>"},
      // A DOCTYPE ends at its first ">", quotes or not; an unclosed comment hides it.
      {"<!DOCTYPE html SYSTEM \"a>\"<script>x()</script>\">",
       "<!DOCTYPE html SYSTEM \"a>" + kPolicyMeta + "\"<script>x()</script>\">"},
      {"<!--<!DOCTYPE html><script>x()</script>", kPolicyMeta + "<!--<!DOCTYPE html><script>x()</script>"},
      {"<!--><!DOCTYPE html>", "<!--><!DOCTYPE html>" + kPolicyMeta},
      {"\xEF\xBB\xBF<p>", "\xEF\xBB\xBF" + kPolicyMeta + "<p>"},
      {"", kPolicyMeta},
  };
  for (const auto& C : Cases) EXPECT_EQ(InsertContentPolicy(C.Page), C.Expected) << C.Page;
}

TEST(OfflinePages, BaseGoesAfterTheFirstHeadTagEscaped) {
  const std::string Element = "\r\n\r\n<BASE href=\"http://h/d/\">\r\n\r\n";
  EXPECT_EQ(InsertBaseHref("<html><HEAD lang=en><title>t</title></head>", "http://h/d/"),
            "<html><HEAD lang=en>" + Element + "<title>t</title></head>");
  EXPECT_EQ(InsertBaseHref("<!-- <head> --><head>x", "http://h/d/"), "<!-- <head> --><head>" + Element + "x")
      << "a HEAD in a comment is no HEAD tag";
  EXPECT_EQ(InsertBaseHref("<p>no head</p>", "http://h/d/"),
            "<HTML><HEAD>\r\n<BASE href=\"http://h/d/\">\r\n<p>no head</p>");
  EXPECT_EQ(InsertBaseHref("<head>", "http://h/\"><script>x()</script>"),
            "<head>\r\n\r\n<BASE href=\"http://h/&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\">\r\n\r\n");
}

TEST(OfflinePages, RedirectPageQuotesAndEscapesItsTarget) {
  EXPECT_EQ(RedirectPage("http://host/a?b=1&c=2"),
            "<html><head><meta http-equiv=\"Refresh\" content=\"0; URL=http://host/a?b=1&amp;c=2\"></head>"
            "REDIRECTING TO: <a href=\"http://host/a?b=1&amp;c=2\">http://host/a?b=1&amp;c=2</a></html>");
  const std::string Hostile = RedirectPage("http://h/\"><script>alert('x')</script>");
  EXPECT_EQ(Hostile.find("<script"), std::string::npos) << Hostile;
  EXPECT_NE(Hostile.find("href=\"http://h/&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\""),
            std::string::npos)
      << Hostile;
}

}  // namespace
}  // namespace twk
