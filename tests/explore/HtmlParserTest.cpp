/*
 * Runs small pages through TMyParser and pairs of downloads through CompareContents, and checks
 * the text lines, URL lists, charset and change flags that result. Parsed hands over base and
 * charset before it parses, and Downloaded sets the content type before ParseUrlContent, which
 * depends on it. MarkNewText changes a parser's TextLines in place and HighlightedHtml reads those
 * marks later, so the order of the two calls decides the output. The last two tests push cut-off
 * and random pages through the same calls by way of ExpectSurvives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "explore/CheckEngineErrors.h"
#include "explore/HtmlParser.h"
#include "explore/UrlContents.h"
#include "items/Snapshots.h"
#include "platform/Crc32.h"
#include "platform/StrUtils.h"

namespace twk {
namespace {

// HighlightedHtml puts this line directly before the body tag even when no text is new; the Tail
// page below has no body tag and gets none.
const std::string kMarker = "<!-- TWK_HILIGHT_STYLE -->\r\n";

// ResolveBase and PageCharset are both input and result: they are set before the parse, and
// afterwards hold what the page's own base or charset tags made of them.
std::unique_ptr<TMyParser> Parsed(std::string_view Html, const std::string& Base = "http://h/dir/",
                                  const std::string& Charset = "") {
  auto Parser = std::make_unique<TMyParser>();
  Parser->ResolveBase = Base;
  Parser->PageCharset = Charset;
  Parser->ParseHtml(Html);
  Parser->ExtractInfo();
  return Parser;
}

std::vector<std::string> Lines(const TParserText& Text) {
  std::vector<std::string> Out;
  for (size_t I = 0; I < Text.Count(); ++I) Out.push_back(Text[I]);
  return Out;
}

TParserText TextOf(std::initializer_list<const char*> Lines) {
  TParserText Text;
  int32_t Item = 0;
  for (const char* Line : Lines) Text.Add(Line, Item += 2);
  return Text;
}

// Title, style and script contents, comments and the paragraph of blanks give no line, and the
// second title is dropped although it stands in the body. Within a line, runs of white space
// shrink to one space, a no-break space becomes a plain one and character references are decoded.
TEST(HtmlParser, TextLinesAreWhatAReaderSees) {
  const auto P = Parsed(
      "<html><head><title>Page title</title><style>p { color: red }</style>\n"
      "<script>document.write(\"<p>hidden</p>\")</script></head>\n"
      "<body><p>First   line\r\n continues</p><!-- a comment --><p>Fish &amp; chips&nbsp;&#65;</p>\n"
      "<p>  \t </p><TITLE>Second title</TITLE><p>Last</p></body></html>");
  EXPECT_EQ(Lines(P->TextLines), (std::vector<std::string>{"First line continues", "Fish & chips A", "Last"}));
  for (size_t I = 0; I < P->TextLines.Count(); ++I) {
    const TTextLineInfo& Info = P->TextLines.TextLineInfo(I);
    EXPECT_EQ(Info.FirstItem, Info.LastItem);
    EXPECT_FALSE(Info.IsNew);
    const THtmlItem& Item = P->Tokenizer().Items().at(static_cast<size_t>(Info.FirstItem));
    EXPECT_EQ(Item.Kind, hik_Text);
    // The item holds raw source and the line cleaned text, so only four characters are compared:
    // the first item still has three spaces after "First" where the line has one.
    EXPECT_EQ(Item.Text.substr(0, 4), P->TextLines[I].substr(0, 4));
  }
}

TEST(HtmlParser, ReferencesAreResolvedSortedAndCountedOnce) {
  const auto P = Parsed(
      "<html><head><link rel=\"stylesheet\" href=\"s.css\"><link rel=\"icon\" href=\"i.ico\">\n"
      "<meta http-equiv=\"Refresh\" content=\"0; URL=next.html\">\n"
      "<meta name=\"description\" content=\"Old\"><meta name=\"Description\" content=\"A page\">\n"
      "<meta name=\"keywords\" content=\"k1, k2\"></head><body background=\"bg.jpg\">\n"
      "<a href=\"Page.html#top\">x</a><a href=\"page.html\">y</a><a href=\"http://other/x\">z</a><a href=\"\">e</a>\n"
      "<img src=\"../img/a.gif\"><input type=\"image\" src=\"go.gif\"><input type=\"text\" src=\"no.gif\">\n"
      "<frame src=\"f.html\"><iframe src=\"/i.html\"></iframe>\n"
      "<base href=\"http://b/sub/file.html\"><a href=\"after.html\">a</a><img src=\"late.png\"></body></html>");
  // Page.html#top and page.html count as one link: the fragment is dropped, case is ignored and
  // the first spelling stays. The empty href adds nothing. Only references after the base tag use
  // its address, and after.html, read last, is sorted first.
  EXPECT_EQ(P->LinkUrls.Strings(),
            (std::vector<std::string>{"http://b/sub/after.html", "http://h/dir/Page.html", "http://other/x"}));
  // A refresh target is listed with the frames although it comes from a meta tag.
  EXPECT_EQ(P->FrameUrls.Strings(),
            (std::vector<std::string>{"http://h/dir/f.html", "http://h/dir/next.html", "http://h/i.html"}));
  EXPECT_EQ(P->ImageUrls.Strings(), (std::vector<std::string>{"http://b/sub/late.png", "http://h/dir/bg.jpg",
                                                              "http://h/dir/go.gif", "http://h/img/a.gif"}));
  EXPECT_EQ(P->StyleSheetUrls.Strings(), (std::vector<std::string>{"http://h/dir/s.css"}));
  EXPECT_EQ(P->MetaDescription, "A page");
  EXPECT_EQ(P->MetaKeywords, "k1, k2");
  EXPECT_EQ(P->ResolveBase, "http://b/sub/");
}

// A relative base is resolved first: ../up/x.html seen from /dir/ is /up/x.html, which is cut to
// /up/, so y becomes /up/y. A blank base changes nothing, and without a base a link stays as
// written, less its outer blanks. A refresh with only a delay names no frame; in the last case the
// quotes around the address go and its space becomes %20.
TEST(HtmlParser, BaseAndRefreshForms) {
  struct Case {
    const char* Html;
    const char* Base;
    std::vector<std::string> Links, Frames;
    const char* ResolveBase;
  } Cases[] = {
      {"<base href=\"../up/x.html\"><a href=\"y\">", "http://h/dir/", {"http://h/up/y"}, {}, "http://h/up/"},
      {"<base href=\"  \"><a href=\"y\">", "http://h/dir/", {"http://h/dir/y"}, {}, "http://h/dir/"},
      {"<a href=\" rel.html \"><a href=\"#top\">", "", {"rel.html"}, {}, ""},
      {"<a href=\"#top\">", "http://h/dir/", {}, {}, "http://h/dir/"},
      {"<meta http-equiv=refresh content=\"5\">", "http://h/", {}, {}, "http://h/"},
      {"<META HTTP-EQUIV=\"refresh\" CONTENT=\"'3;url='a b.html''\">", "http://h/", {}, {"http://h/a%20b.html"},
       "http://h/"},
  };
  for (const Case& C : Cases) {
    const auto P = Parsed(C.Html, C.Base);
    EXPECT_EQ(P->LinkUrls.Strings(), C.Links) << C.Html;
    EXPECT_EQ(P->FrameUrls.Strings(), C.Frames) << C.Html;
    EXPECT_EQ(P->ResolveBase, C.ResolveBase) << C.Html;
  }
}

// A line is new when Old has no equal line, ignoring case. "Gone", which only Old has, marks
// nothing, and a missing line is marked at each occurrence: Gamma and gamma both get the prefix.
TEST(HtmlParser, MarkNewTextIgnoresLetterCaseAndRemovedLines) {
  TParserText New = TextOf({"ALPHA", "beta", "Gamma", "gamma"});
  const TParserText Old = TextOf({"Alpha", "Beta", "Gone"});
  EXPECT_TRUE(MarkNewText(New, Old));
  EXPECT_EQ(Lines(New), (std::vector<std::string>{"ALPHA", "beta", "#--> Gamma", "#--> gamma"}));
  std::vector<bool> Flags;
  for (size_t I = 0; I < New.Count(); ++I) Flags.push_back(New.TextLineInfo(I).IsNew);
  EXPECT_EQ(Flags, (std::vector<bool>{false, false, true, true}));

  TParserText Fewer = TextOf({"alpha"});
  EXPECT_FALSE(MarkNewText(Fewer, Old));
  // The same object serves as both texts, marked lines included. Every line finds itself, so
  // nothing is new.
  EXPECT_FALSE(MarkNewText(New, New));
}

// Each line is followed by CR LF before the checksum, the last one too, so the hash also depends
// on where lines break. A text without lines gives 0.
TEST(HtmlParser, TextHashIsCrcOfLinesWithCrLf) {
  EXPECT_EQ(TextHash(TextOf({"a", "b\xc3\xa9"})), Crc32("a\r\nb\xc3\xa9\r\n"));
  EXPECT_EQ(TextHash(TParserText()), 0);
}

TEST(HtmlParser, HighlightedHtmlWrapsNewTextAndKeepsEveryOtherByte) {
  const std::string Head = "<html><head><title>T</title></head>\r\n";
  const auto New = Parsed(Head + "<BODY>\r\n<p>Old line</p><p>New <b>bold</b> text</p>\r\n</body></html>");
  const auto Old = Parsed(Head + "<body><p>old LINE</p></body>");
  EXPECT_EQ(New->HighlightedHtml(),
            Head + kMarker + "<BODY>\r\n<p>Old line</p><p>New <b>bold</b> text</p>\r\n</body></html>");
  ASSERT_TRUE(MarkNewText(New->TextLines, Old->TextLines));
  // Each run of new text gets its own span, blanks included, so no span crosses the edge of the b
  // element.
  EXPECT_EQ(New->HighlightedHtml(), Head + kMarker +
                                        "<BODY>\r\n<p>Old line</p><p><span class=\"TWK\">New </span><b>"
                                        "<span class=\"TWK\">bold</span></b><span class=\"TWK\"> text</span></p>"
                                        "\r\n</body></html>");

  // The text line reads "tail & end", but the span must hold the source with its reference still
  // encoded, because highlighting wraps source bytes and not the decoded line.
  const auto Tail = Parsed("<p>kept</p>tail &amp; end");
  ASSERT_TRUE(MarkNewText(Tail->TextLines, TextOf({"kept"})));
  EXPECT_EQ(Tail->HighlightedHtml(), "<p>kept</p><span class=\"TWK\">tail &amp; end</span>");
}

TEST(HtmlParser, HtmlWithBaseInsertsTheBaseAfterHead) {
  const auto P = Parsed("<html><HEAD><title>x</title></head><p>a</p></html>", "http://h/d/");
  // The tag goes directly after the opening head tag, so it precedes the rest of the head and the
  // whole body. Its address is the parser's ResolveBase.
  EXPECT_EQ(P->HtmlWithBase(),
            "<html><HEAD>\r\n\r\n<BASE href=\"http://h/d/\">\r\n\r\n<title>x</title></head><p>a</p></html>");
}

// Lines come out as UTF-8 whatever the page used: byte E9 in ISO-8859-1 becomes C3 A9, as do the
// two references after it. A header charset beats the meta tag and keeps its spelling, while the
// meta tag's KOI8-R is stored in lower case. With no charset named, valid UTF-8 is read as such;
// bytes 93 and 94 alone are not valid and become curly quotes, as in windows-1252.
TEST(HtmlParser, TextIsReadInThePageCharset) {
  struct Case {
    std::string Html;
    const char* HeaderCharset;
    const char* Line;
    const char* PageCharset;
  } Cases[] = {
      {"<p>caf\xc3\xa9</p>", "utf-8", "caf\xc3\xa9", "utf-8"},
      {"<p>caf\xe9 &eacute;&#233;</p>", "ISO-8859-1", "caf\xc3\xa9 \xc3\xa9\xc3\xa9", "ISO-8859-1"},
      {"<p>\x93quoted\x94</p>", "", "\xe2\x80\x9cquoted\xe2\x80\x9d", ""},
      {"<p>caf\xc3\xa9</p>", "", "caf\xc3\xa9", ""},
      {"<meta http-equiv='Content-Type' content='text/html; charset=KOI8-R'><p>\xf0\xd2\xc9\xd7\xc5\xd4</p>", "",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "koi8-r"},
      {"<meta charset=koi8-r><p>\xd0\x9f\xd1\x80\xd0\xb8</p>", "utf-8", "\xd0\x9f\xd1\x80\xd0\xb8", "utf-8"},
  };
  for (const Case& C : Cases) {
    const auto P = Parsed(C.Html, "", C.HeaderCharset);
    EXPECT_EQ(Lines(P->TextLines), std::vector<std::string>{C.Line}) << C.Html;
    EXPECT_EQ(P->PageCharset, C.PageCharset) << C.Html;
  }
}

// A downloaded resource of http://h/dir/page.html, parsed and hashed as the exploring thread
// leaves it.
std::unique_ptr<TUrlContent> Downloaded(const std::string& Bytes, const std::string& ContentType = "text/html") {
  auto Content = std::make_unique<TUrlContent>();
  auto Url = TURL::Create("http://h/dir/page.html");
  Url->SetContentType(ContentType);
  // SetUrlItem takes ownership and accepts one item per content, so the URL is reached through
  // Content->UrlItem() from here on.
  Content->SetUrlItem(std::move(Url));
  Content->ContentData = Bytes;
  ParseUrlContent(*Content, "http://h/dir/");
  Content->UrlItem()->SetContentHash(Crc32(Bytes));
  return Content;
}

struct TCompared {
  int32_t Status;
  std::vector<std::string> Log;
};

// CompareContents leaves its verdict in New's URL item, so Status is read after the call. It also
// fills New's lists of new links and images and, on a text change, replaces its ContentData and
// hash.
TCompared Compare(TUrlContent& New, TUrlContent& Old, TSnapshot* Snapshot = nullptr) {
  TCompared Result;
  CompareContents(New, Old, Snapshot, [&](const std::string& Line) { Result.Log.push_back(Line); });
  Result.Status = New.UrlItem()->ChangeStatus();
  return Result;
}

const std::vector<std::string> kUpdatedHtmlLog = {
    "Comparing Contents: http://h/dir/page.html", "=== Web Content is Updated ===",
    "ContentType=text/html, analysing text changes", "Looking up the new text info"};

// cs_Content says that the bytes differ, cs_Text that a line appeared. Removed lines, new letter
// case and changes confined to script, comment or title raise only the first.
TEST(CompareContents, UnchangedRemovedOrRecasedTextIsNoTextChange) {
  struct Case {
    const char* Old;
    const char* New;
    int32_t Status;
  } Cases[] = {
      {"<p>A</p><p>B</p>", "<p>A</p><p>B</p>", 0},
      {"<p>A</p><p>B</p>", "<p>A</p>", cs_Content},
      {"<p>Hello world</p>", "<p>HELLO World</p>", cs_Content},
      {"<p>A</p>", "<p>A</p><script>var changed = 1;</script><!-- x --><title>new</title>", cs_Content},
  };
  for (const Case& C : Cases) {
    auto Old = Downloaded(C.Old);
    auto New = Downloaded(C.New);
    const TCompared R = Compare(*New, *Old);
    EXPECT_EQ(R.Status, C.Status) << C.New;
    EXPECT_EQ(New->ContentData, C.New) << "only a text change replaces the downloaded bytes";
    EXPECT_EQ(New->UrlItem()->ContentHash(), Crc32(C.New));
    if (C.Status == 0)
      EXPECT_EQ(R.Log, (std::vector<std::string>{"Comparing Contents: http://h/dir/page.html",
                                                 "=== Web Content is Not Changed ==="}));
    else
      EXPECT_EQ(R.Log, kUpdatedHtmlLog) << C.New;
  }
}

TEST(CompareContents, NewTextStoresTheHighlightedPage) {
  auto Old = Downloaded("<body><p>A</p></body>");
  auto New = Downloaded("<body><p>A</p><p>C</p></body>");
  const TCompared R = Compare(*New, *Old);
  EXPECT_EQ(R.Status, cs_Content | cs_Text);
  std::vector<std::string> Log = kUpdatedHtmlLog;
  Log.push_back("=== Text Info is UPDATED ===");
  EXPECT_EQ(R.Log, Log);
  EXPECT_EQ(New->ContentData, kMarker + "<body><p>A</p><p><span class=\"TWK\">C</span></p></body>");
  // The hash has to follow the replaced bytes, since the CRC of the download no longer describes
  // ContentData.
  EXPECT_EQ(New->UrlItem()->ContentHash(), Crc32(New->ContentData));
}

TEST(CompareContents, DescriptionImagesAndLinks) {
  const std::string Old = "<meta name=description content='Old words'><a href=a.html></a><img src=a.gif><p>x</p>";
  // A.html against a.html is no new link, because addresses are compared without case; b.html is
  // one. The paragraph stays the same, so cs_Text is not raised and the page is not replaced.
  const std::string New =
      "<meta name=description content='New words'><a href=A.html></a><a href=b.html></a>"
      "<img src=a.gif><img src=b.gif><img src=c.gif><p>x</p>";
  const auto SnapshotItem = MakeItem<TSnapshot>();
  TSnapshot& Snapshot = *SnapshotItem;
  // The snapshot already lists this image in capitals, so merging must not add b.gif again; only
  // c.gif is appended.
  Snapshot.NewImages() = {"http://h/dir/B.GIF"};
  auto OldContent = Downloaded(Old);
  auto NewContent = Downloaded(New);
  const TCompared R = Compare(*NewContent, *OldContent, &Snapshot);
  EXPECT_EQ(R.Status, cs_Content | cs_Description | cs_NewImages | cs_NewLinks);
  std::vector<std::string> Log = kUpdatedHtmlLog;
  Log.insert(Log.end(), {"=== WebDescription is UPDATED ===", "New Description:New words",
                         "=== New Images Found:2 ===", "=== New Links Found: 1 ==="});
  EXPECT_EQ(R.Log, Log);
  // These lists hold what is new against the old page, so b.gif is counted here although the
  // snapshot knows it.
  EXPECT_EQ(NewContent->NewImages.Strings(), (std::vector<std::string>{"http://h/dir/b.gif", "http://h/dir/c.gif"}));
  EXPECT_EQ(NewContent->NewLinks.Strings(), (std::vector<std::string>{"http://h/dir/b.html"}));
  EXPECT_EQ(Snapshot.NewImages(), (std::vector<std::string>{"http://h/dir/B.GIF", "http://h/dir/c.gif"}));
  EXPECT_EQ(Snapshot.NewLinks(), (std::vector<std::string>{"http://h/dir/b.html"}));

  // The first comparison has already changed NewContent, so the run without a snapshot starts from
  // a fresh download.
  auto Again = Downloaded(New);
  EXPECT_EQ(Compare(*Again, *OldContent, nullptr).Status, R.Status) << "without a snapshot";
}

TEST(CompareContents, OtherContentIsComparedByBytesAlone) {
  auto Old = Downloaded("<p>A</p>", "text/plain");
  // As HTML this pair would report a new line and a new link; as text/plain neither is looked for.
  auto New = Downloaded("<p>A</p><p>B</p><a href=x></a>", "text/plain");
  const TCompared R = Compare(*New, *Old);
  EXPECT_EQ(R.Status, cs_Content);
  EXPECT_EQ(R.Log, (std::vector<std::string>{"Comparing Contents: http://h/dir/page.html",
                                             "=== Web Content is Updated ==="}));
  EXPECT_TRUE(New->ContentParser.TextLines.Empty()) << "only HTML is parsed";
}

TEST(UrlContent, ParseCopiesThePageInfoIntoTheUrlItem) {
  TUrlContent Content;
  auto Url = TURL::Create("http://h/dir/page.html");
  Url->SetContentType("TEXT/HTML");
  Content.SetUrlItem(std::move(Url));
  Content.ContentData =
      "<meta charset=iso-8859-1><base href=http://b/x/y.html><meta name=KEYWORDS content=k>"
      "<meta name=description content='Caf\xe9'><p>Caf\xe9</p>";
  ASSERT_TRUE(ParseUrlContent(Content, "http://h/dir/"));
  const TURL& U = *Content.UrlItem();
  EXPECT_EQ(U.Charset(), "iso-8859-1");
  EXPECT_EQ(U.BaseHREF(), "http://b/x/");
  EXPECT_EQ(U.WebDescription(), "Caf\xc3\xa9");
  EXPECT_EQ(U.WebKeywords(), "k");
  EXPECT_EQ(U.TextHash(), Crc32("Caf\xc3\xa9\r\n"));

  // ADD_FAILURE is reached only if the second SetUrlItem returns instead of throwing. The check
  // after the block shows that the first item is still in place.
  try {
    Content.SetUrlItem(TURL::Create("http://other/"));
    ADD_FAILURE() << "a second URL item was taken";
  } catch (const TCheckEngineException& E) {
    EXPECT_STREQ(E.what(), "FATAL: URL is assigned!");
  }
  EXPECT_EQ(Content.UrlItem()->URI(), "http://h/dir/page.html");

  TUrlContent Image;
  auto ImageUrl = TURL::Create("http://h/a.gif");
  ImageUrl->SetContentType("image/gif");
  Image.SetUrlItem(std::move(ImageUrl));
  // The data would parse as HTML, but the declared type alone decides, so the call returns false
  // and TextHash stays 0.
  Image.ContentData = "<p>not a page</p>";
  EXPECT_FALSE(ParseUrlContent(Image, "http://h/"));
  EXPECT_EQ(Image.UrlItem()->TextHash(), 0);
}

// Runs a page through everything a hostile or cut-off download reaches: parse, walk, compare
// with another page, highlight, rebuild with a base.
void ExpectSurvives(const std::string& Page, const TMyParser& Other) {
  auto P = Parsed(Page, "http://h/dir/");
  // Pages with a body tag gain the marker even without marks, so it is removed before comparing.
  std::string Plain = ReplaceAll(P->HighlightedHtml(), kMarker, "");
  // ASSERT_EQ leaves only this function, which is why the callers test HasFatalFailure after each
  // call.
  ASSERT_EQ(Plain, Page) << "without new lines the page comes back unchanged";
  MarkNewText(P->TextLines, Other.TextLines);
  EXPECT_GE(P->HighlightedHtml().size(), Page.size());
  EXPECT_GE(P->HtmlWithBase().size(), Page.size());
  TextHash(P->TextLines);
}

std::string RealisticPage() {
  std::string Page =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html lang=en><HEAD>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
      "<title>News &amp; notes</title><base href=\"http://h/site/index.html\">\n"
      "<link rel=stylesheet href=\"/css/main.css\"><style type=\"text/css\">\n"
      "  body { margin: 0 } p > a { color: #c00 }\n</style>\n"
      "<script type=\"text/javascript\">\n  if (a < b && c > d) { document.write('<p>x</p>'); }\n</script>\n"
      "</HEAD>\n<body background=\"img/bg.gif\" onload=\"init('a>b')\">\n<!-- header -->\n";
  // Each round adds one distinct link, story0.html to story15.html, which gives the 16 that the
  // truncation test expects.
  for (int I = 0; I < 16; ++I) {
    Page += "<div class=\"item\" id='i" + std::to_string(I) + "'><h2><a href=\"story" + std::to_string(I) +
            ".html#top\" title=\"Story &quot;" + std::to_string(I) + "&quot;\">Headline " + std::to_string(I) +
            "</a></h2>\n<p>Some text with &eacute;, &#8212; and \x93quotes\x94 &nbsp; and a <b>bold</b> word.<br>\n"
            "<img src=\"pics/p" + std::to_string(I) + ".jpg\" alt=\"\" width=10 height=10></p></div>\n";
  }
  Page += "<form><input type=image src=go.gif><input type=text name=q value=\"a&b\"></form>\n"
          "<iframe src=\"ad.html\"></iframe><table><tr><td>cell</td><td>&copy; 2004</td></tr></table>\n"
          "</body></html>\n";
  return Page;
}

TEST(HtmlParser, EveryTruncationOfAPageIsHandled) {
  const std::string Page = RealisticPage();
  ASSERT_GT(Page.size(), 4000u);
  const auto Full = Parsed(Page);
  ASSERT_EQ(Full->LinkUrls.Count(), 16u);
  // Size runs from the empty page up to and including the whole one, so every possible cut is
  // tried.
  for (size_t Size = 0; Size <= Page.size(); ++Size) {
    ExpectSurvives(Page.substr(0, Size), *Full);
    if (HasFatalFailure()) return;
  }
}

TEST(HtmlParser, RandomBytesAreHandled) {
  static const char kAlphabet[] = "<<>>!-/\"'= \n&#;xX09aAbBpPiIfFmMgGeEtTsSrRcC\0\x80\x93\xc3\xe9\xff";
  // The length is passed explicitly because the alphabet contains a zero byte; sizeof minus 1
  // keeps that byte and drops only the terminator.
  const std::string Alphabet(kAlphabet, sizeof kAlphabet - 1);
  const std::string Words[] = {"<a href=", "<img src=", "<base href=", "<meta http-equiv=refresh content=",
                               "<script>", "</script>", "<title>", "</title>", "<body>", "<head>", "<!--", "-->",
                               "&amp;", "&#x41;", "<meta charset=", "utf-8", "shift_jis", "\">"};
  // The fixed seed produces the same pages on each run, so a failure can be repeated.
  std::mt19937 Random(4242);
  const auto Other = Parsed("<p>a</p><p>\xe9</p>");
  for (int Round = 0; Round < 3000; ++Round) {
    // The first 2500 pages aim at under 200 bytes, the last 500 at up to 4999. A fragment added at
    // the end can run past the target.
    const size_t Size = Random() % (Round < 2500 ? 200 : 5000);
    std::string Page;
    while (Page.size() < Size) {
      // One step in ten adds a whole fragment, since single bytes would seldom spell a tag. The
      // other steps add an arbitrary byte in every fourth round and one from the alphabet
      // otherwise.
      const unsigned Pick = Random() % 10;
      if (Pick == 0)
        Page += Words[Random() % std::size(Words)];
      else if (Round % 4 == 0)
        Page += static_cast<char>(Random());
      else
        Page += Alphabet[Random() % Alphabet.size()];
    }
    ExpectSurvives(Page, *Other);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace twk
