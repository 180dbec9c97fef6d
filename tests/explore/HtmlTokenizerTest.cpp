/*
 * Checks that THtmlTokenizer splits HTML into tags, texts and comments without losing a byte, even
 * when the markup is broken. Describe turns the items into readable lines for the table of cases,
 * while ExpectRebuildsExactly joins the items again and compares the result with the input. The
 * random test relies on that second check, because it holds for any input and needs no expected
 * item list.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "explore/HtmlTokenizer.h"

namespace twk {
namespace {

// One line per item: "tag <name> key=value ...", "text <text>" or "comment <text>".
std::vector<std::string> Describe(const THtmlTokenizer& T) {
  std::vector<std::string> Out;
  for (const THtmlItem& Item : T.Items()) {
    std::string Line;
    switch (Item.Kind) {
      case hik_Tag:
        Line = "tag " + std::string(Item.Name());
        // A parameter without a value prints like one with an empty value, so checked and
        // disabled="" both end in a bare equals sign.
        for (const THtmlParam& P : T.Params(Item)) Line += " " + std::string(P.Key) + "=" + std::string(P.Value);
        break;
      case hik_Text: Line = "text " + std::string(Item.Text); break;
      case hik_Comment: Line = "comment " + std::string(Item.Text); break;
    }
    Out.push_back(Line);
  }
  return Out;
}

// Every item rebuilds its own bytes, in order, without gaps: together they are the input.
void ExpectRebuildsExactly(const THtmlTokenizer& T, std::string_view Input) {
  std::string Rebuilt;
  for (const THtmlItem& Item : T.Items()) {
    // An item's offset must equal the number of bytes rebuilt from the items before it, which
    // rules out gaps and overlaps.
    ASSERT_EQ(T.Offset(Item), Rebuilt.size());
    THtmlTokenizer::AppendItem(Rebuilt, Item);
  }
  ASSERT_EQ(Rebuilt, Input);
}

// An opening bracket that starts no tag stays text, as in 3<4. Script and style contents run to
// their own closing tag, so /scripts does not end a script. An unquoted value takes a slash before
// the closing bracket with it, and a comment or tag that is never closed falls back to text. A
// zero byte is an ordinary character, even inside a tag name.
TEST(HtmlTokenizer, SplitsMarkupIntoItems) {
  struct Case {
    std::string Input;
    std::vector<std::string> Items;
  } Cases[] = {
      {"<p class=\"x\">Hello</p>", {"tag p class=x", "text Hello", "tag /p"}},
      {"<A HREF='y.html' Target = _top>", {"tag A HREF=y.html Target=_top"}},
      {"<input type=checkbox checked disabled=\"\">", {"tag input type=checkbox checked= disabled="}},
      {"<br/><img src=a.gif/>", {"tag br", "tag img src=a.gif/"}},
      {"<a title=\"a>b\" href=x>t</a>", {"tag a title=a>b href=x", "text t", "tag /a"}},
      {"</div ><//></>", {"tag /div", "tag /", "tag /"}},
      {"<!-- c --><!DOCTYPE html><?xml version=\"1.0\"?>", {"comment  c ", "tag !DOCTYPE html=", "tag ?xml version=1.0 ?="}},
      {"a < b, 3<4 & x<>y <", {"text a < b, 3<4 & x<>y <"}},
      {"<script>if (a<b) x=\"</p>\";</script>", {"tag script", "text if (a<b) x=\"</p>\";", "tag /script"}},
      {"<STYLE>p>a{}</sTyLe >z", {"tag STYLE", "text p>a{}", "tag /sTyLe", "text z"}},
      {"<script>a</scripts>b</script>", {"tag script", "text a</scripts>b", "tag /script"}},
      {"<script></script>", {"tag script", "tag /script"}},
      // Broken markup at the end of a page, as a cut-off download leaves it.
      {"text <a href=\"x", {"text text <a href=\"x"}},
      {"<script>a<b", {"tag script", "text a<b"}},
      {"a<!-- b <i>c</i>", {"text a<!-- b ", "tag i", "text c", "tag /i"}},
      {"x<!--", {"text x<!--"}},
      // A quote never closed: that tag ends at its first ">", and quotes count no more.
      {"<a href=\"x>y</a><b title='p>q'>", {"tag a href=x", "text y", "tag /a", "tag b title=p", "text q'>"}},
      {"<a href=\"x>y</a><b title=\"p>q\">", {"tag a href=x>y</a><b title= p=", "text q\">"}},
      {std::string("a\0<b\0c>d", 8), {std::string("text a\0", 7), std::string("tag b\0c", 7), "text d"}},
  };
  for (const Case& C : Cases) {
    THtmlTokenizer T;
    T.Execute(C.Input);
    EXPECT_EQ(Describe(T), C.Items) << C.Input;
    ExpectRebuildsExactly(T, C.Input);
  }
}

TEST(HtmlTokenizer, ParamValueIsTheFirstOfThatNameInAnyCase) {
  THtmlTokenizer T;
  T.Execute("<IMG Src=\"one.gif\" src=two.gif ALT=''>");
  const THtmlItem& Img = T.Items().at(0);
  EXPECT_TRUE(Img.IsNamed("img"));
  EXPECT_EQ(T.ParamValue(Img, "SRC"), "one.gif");
  // An empty value and a missing parameter give the same result, so ParamValue cannot tell them
  // apart.
  EXPECT_EQ(T.ParamValue(Img, "alt"), "");
  EXPECT_EQ(T.ParamValue(Img, "width"), "");
}

TEST(HtmlTokenizer, AnyBytesRebuildExactly) {
  // Bytes weighted towards markup, so that random inputs reach every path of the tokenizer.
  static const char kAlphabet[] = "<<<>>>!!--//\"\"''==  \t\nabcdeSCRIPTstyle?&;\0\x80\xff";
  const std::string Alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 Random(20240611);
  for (int Round = 0; Round < 3000; ++Round) {
    // The first 2000 inputs stay under 64 bytes, the rest reach up to 4095.
    const size_t Size = Random() % (Round < 2000 ? 64 : 4096);
    std::string Input(Size, '\0');
    // Every third round uses arbitrary bytes instead of the weighted alphabet.
    const bool Raw = Round % 3 == 0;
    for (char& C : Input) C = Raw ? static_cast<char>(Random()) : Alphabet[Random() % Alphabet.size()];
    THtmlTokenizer T;
    T.Execute(Input);
    ExpectRebuildsExactly(T, Input);
    // A fatal failure in the helper returns only from the helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
    for (const THtmlItem& Item : T.Items())
      for (const THtmlParam& P : T.Params(Item)) ASSERT_FALSE(P.Key.empty());
  }
}

}  // namespace
}  // namespace twk
