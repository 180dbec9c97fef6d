/*
 * Checks how TTextFilters reduces a line to a form in which dates, counters, session ids and the
 * user's own patterns no longer count as change. Normalize is tested alone first, then through
 * MarkNewText, which compares the normalized forms but keeps the original lines. Further tests
 * cover refused patterns, agreement with std::regex, lines learned as volatile from two texts,
 * very long input and storage of the setting.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "explore/HtmlParser.h"
#include "explore/TextFilters.h"
#include "platform/FileUtils.h"
#include "platform/Registry.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

TParserText TextOf(const std::vector<std::string>& Lines) {
  TParserText Text;
  int32_t Item = 0;
  for (const std::string& Line : Lines) Text.Add(Line, Item += 2);
  return Text;
}

// Marked lines come back with the prefix that MarkNewText wrote into them, so expected values must
// include it.
std::vector<std::string> NewLinesOf(const TParserText& Text) {
  std::vector<std::string> Out;
  for (size_t I = 0; I < Text.Count(); ++I)
    if (Text.TextLineInfo(I).IsNew) Out.push_back(Text[I]);
  return Out;
}

// Normalize folds ASCII capitals and puts {*} in place of noise, then merges neighbouring
// placeholders: two dates joined by a comma and a space become one {*}, while the word "and" or a
// colon keeps them apart. A no-break space joins the digits of 10 000, a plain space does not, so
// "12 345 likes" keeps its 12. Small bare numbers, prices and version numbers stay, because a
// change there may be real.
TEST(TextFilters, PredefinedNoiseBecomesOnePlaceholder) {
  const TTextFilters Filters(true, "");
  const struct {
    const char* Line;
    const char* Normalized;
  } Cases[] = {
      // Dates, numeric and English, with weekdays and ISO times.
      {"Today is 2024-03-15", "{*} is {*}"},
      {"Last updated: 15.03.2024 14:05:33", "last updated: {*}"},
      {"as of 3/4/24, 12/31/2024 and 31-12-99", "as of {*} and {*}"},
      {"Posted on March 5th, 2024 at 10:30 PM", "posted on {*}"},
      {"Friday, 15 March 2024", "{*}"},
      {"Mon. Jan. 5", "{*}"},
      {"the 5th of May 2024 edition", "the {*} edition"},
      {"Log 15/Jan/2024:10:30:00 +0000", "log {*}:{*} +{*}"},
      {"Built 2024-01-15T10:30:00.123Z", "built {*}"},
      {"Date: Mon, 15 Jan 2024 10:30:00 GMT", "date: {*} gmt"},
      {"Issue of September 2024", "issue of {*}"},
      // Times.
      {"Server time 9:05 am", "server time {*}"},
      {"Opens at 5pm, closes 11 p.m.", "opens at {*}, closes {*}"},
      {"10:00-11:30 UTC", "{*} utc"},
      // Relative times.
      {"5 minutes ago", "{*}"},
      {"Edited about an hour ago by Ann", "edited {*} by ann"},
      {"3h ago", "{*}"},
      {"1 hour, 5 minutes ago", "{*}"},
      {"2 days and 3 hours ago", "{*}"},
      {"1h30m ago", "{*}"},
      {"Next run in 2 days", "next run {*}"},
      {"Updated yesterday, seen just now", "updated {*}, seen {*}"},
      {"less than a minute ago", "{*}"},
      {"a few moments ago", "{*}"},
      // Counters.
      {"Visitors: 1,234,567", "visitors: {*}"},
      {"You are visitor number 004711!", "you are visitor number {*}!"},
      {"12 345 likes", "12 {*} likes"},
      {"10\xC2\xA0" "000 views", "{*} views"},
      {"Build20240115 is out", "build{*} is out"},
      // Session ids and long tokens in links; UUIDs anywhere.
      {"https://shop.example/cart;jsessionid=A1B2C3D4E5?PHPSESSID=9f8e7d6c5b4a&page=2",
       "https://shop.example/cart;jsessionid={*}?phpsessid={*}&page=2"},
      {"see http://x.org/a/3f2a9c1b7d8e4f60a1b2/view?u=ann", "see http://x.org/a/{*}/view?u=ann"},
      {"www.example.com/?_=1700000000&q=tea", "www.example.com/?_={*}&q=tea"},
      {"http://x.org/?sig=aGVsbG8gd29ybGQ9PQ12xy", "http://x.org/?sig={*}"},
      {"Request 550e8400-e29b-41d4-a716-446655440000 failed", "request {*} failed"},
      {"Trace id: 8F14E45FCEEA167A5A36DEDD4BEA2543", "trace id: {*}"},
      // Text that must stay as it is, apart from letter case.
      {"Chapter 3", "chapter 3"},
      {"Chapter 3: The Return", "chapter 3: the return"},
      {"Top 10 of 2 lists", "top 10 of 2 lists"},
      {"Version 2.5 and 10.15.7, release 1.2.24", "version 2.5 and 10.15.7, release 1.2.24"},
      {"Price: 19.99 EUR", "price: 19.99 eur"},
      {"You may go; March on!", "you may go; march on!"},
      {"a few words ago, in 5 steps", "a few words ago, in 5 steps"},
      {"3/4 cup, 1-2 players, score 2:1", "3/4 cup, 1-2 players, score 2:1"},
      {"Monday morning", "monday morning"},
      {"http://example.org/blog/my-long-article-title/", "http://example.org/blog/my-long-article-title/"},
      // Placeholders already in the line merge too; non-ASCII letters keep their case.
      {"Stör {*} {*} NICHT", "stör {*} nicht"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Filters.Normalize(C.Line), C.Normalized) << C.Line;
}

TEST(TextFilters, WithoutFiltersOnlyLetterCaseIsFolded) {
  const TTextFilters None(false, "");
  EXPECT_FALSE(None.Active());
  EXPECT_EQ(None.Normalize("At 10:30, 12345 Visitors"), "at 10:30, 12345 visitors");
  EXPECT_TRUE(TTextFilters(true, "").Active());
  EXPECT_TRUE(TTextFilters(false, "x").Active());
  // Comments and blank lines add no pattern, so such a setting counts as empty.
  EXPECT_FALSE(TTextFilters(false, "# only a comment\n\n   \n").Active());
}

TEST(TextFilters, ClockAndCounterPageHasNothingNew) {
  const TParserText Old = TextOf({"Welcome to Ann's page", "It is Tuesday, 5 March 2024, 10:15:07",
                                  "You are visitor 12,345", "Last post 5 minutes ago",
                                  "http://ann.example/?sid=4f9a8b7c6d5e4f3a"});
  const std::vector<std::string> Later = {"Welcome to Ann's page", "It is Wednesday, 6 March 2024, 09:01:44",
                                          "You are visitor 12,401", "Last post 2 hours ago",
                                          "http://ann.example/?sid=77aa0b1c2d3e4f5a"};
  const TTextFilters Filters(true, "");

  TParserText Unfiltered = TextOf(Later);
  EXPECT_TRUE(MarkNewText(Unfiltered, Old));
  // Four of the five lines differ as plain text; only the welcome line is the same.
  EXPECT_EQ(NewLinesOf(Unfiltered).size(), 4u);

  // MarkNewText changes the text it is given, so the filtered run needs a fresh copy.
  TParserText Filtered = TextOf(Later);
  EXPECT_FALSE(MarkNewText(Filtered, Old, &Filters));
  for (size_t I = 0; I < Filtered.Count(); ++I) EXPECT_EQ(Filtered[I], Later[I]) << "lines stay unmarked";
}

TEST(TextFilters, RealChangeIsStillNew) {
  const TParserText Old = TextOf({"News of 5 March 2024", "Shop opens at 9:00", "Chapter 3"});
  // The first line differs only in its date, which both sides reduce to {*}. "Chapter 4" is new
  // because a small number is not masked, and "Chapter 3" is found although it has moved down a
  // line.
  TParserText New = TextOf({"News of 6 March 2024", "Shop closed for renovation", "Chapter 4", "Chapter 3"});
  const TTextFilters Filters(true, "");
  EXPECT_TRUE(MarkNewText(New, Old, &Filters));
  EXPECT_EQ(NewLinesOf(New), (std::vector<std::string>{"#--> Shop closed for renovation", "#--> Chapter 4"}));
  EXPECT_FALSE(New.TextLineInfo(0).IsNew);

  // Filters with nothing to apply leave the plain comparison.
  TParserText Plain = TextOf({"News of 6 March 2024"});
  // Inactive filters act like none at all, so the changed date makes the line new.
  const TTextFilters Inactive(false, "");
  EXPECT_TRUE(MarkNewText(Plain, Old, &Inactive));
  EXPECT_EQ(Plain[0], "#--> News of 6 March 2024");
}

TEST(TextFilters, UserPatternsMaskTheirMatches) {
  // The setting holds one pattern per line, ended by LF or CR LF; blank lines and those starting
  // with # are skipped. Patterns match in any letter case. In the last one the word boundary
  // matters: rnd-abc is masked, but xrnd-abc is not, as no boundary lies between x and r.
  const TTextFilters Filters(false,
                             "# the weather box\r\n"
                             "Temperature: -?\\d+ ?°C\r\n"
                             "\n"
                             "  \n"
                             "quote of the day: .*\n"
                             "\\bRND-[A-Z]{3}\\b\n");
  EXPECT_TRUE(Filters.Errors().empty());
  EXPECT_EQ(Filters.Normalize("TEMPERATURE: -3 °C, wind 20 km/h"), "{*}, wind 20 km/h");
  EXPECT_EQ(Filters.Normalize("Quote of the day: Carpe diem"), "{*}");
  EXPECT_EQ(Filters.Normalize("id rnd-abc and xrnd-abc"), "id {*} and xrnd-abc");
  EXPECT_EQ(Filters.Normalize("Temperature unknown"), "temperature unknown");

  // Both kinds together: the pattern sees the text before the predefined noise is taken out.
  const TTextFilters Both(true, "(\\d+) guests online");
  EXPECT_EQ(Both.Normalize("1,204 members, 17 guests online"), "{*} members, {*}");
}

TEST(TextFilters, InvalidAndUnsupportedPatternsAreReportedAndSkipped) {
  // One byte over the limit, so this pattern is refused for its length alone.
  const std::string Long(TTextFilters::kMaxPatternLength + 1, 'a');
  // Good patterns stand first and last, to show that a refused one does not stop those after it.
  // In the two nested repetitions each count is within 1000, but they multiply: 500 times 500
  // already asks for 250000 copies, and three levels of 1000 for a billion.
  const TTextFilters Filters(true, "ok\n(open\n[z-a]\n(a)\\1\n(?=x)y\nx{2,1}\n*x\na{99999}\n" + Long +
                                       "\n(?:(?:(?:){1000}){1000}){1000}\n(a{500}){500}\nfine\\d");
  const std::vector<std::string> Expected = {
      "\"(open\": missing )",
      "\"[z-a]\": range out of order",
      "\"(a)\\1\": back-references are not supported",
      "\"(?=x)y\": lookahead is not supported",
      "\"x{2,1}\": invalid repetition range",
      "\"*x\": nothing to repeat",
      "\"a{99999}\": repetition count over 1000",
      "\"" + Long + "\": longer than 1000 bytes",
      "\"(?:(?:(?:){1000}){1000}){1000}\": pattern too large",
      "\"(a{500}){500}\": pattern too large",
  };
  EXPECT_EQ(Filters.Errors(), Expected);
  // "ok" and "fine7" are masked and merge into one placeholder. "(open" stays, because its pattern
  // was refused and is not taken as literal text either.
  EXPECT_EQ(Filters.Normalize("ok fine7 (open"), "{*} (open");
}

// The matcher must find what the standard library's ECMAScript search finds.
TEST(TextFilters, UserPatternsMatchAsEcmaScript) {
  const struct {
    const char* Pattern;
    const char* Text;
  } Cases[] = {
      {"a|ab", "xabx"},
      {"(a|ab)(c|bcd)(d*)", "abcd abcd"},
      {"a+?b", "aaab aab"},
      {"<.*>", "<a> and <b>"},
      {"<.*?>", "<a> and <b>"},
      {"x*", "axxb"},
      {"\\d{2,3}", "1 12 1234567"},
      {"[^aeiou\\s]+", "hello world"},
      {"^\\w+|\\w+$", "first middle last"},
      {"\\Bor\\B|\\bwo", "world sword worn"},
      {"colou?r", "Color COLOUR colr"},
      {"(?:ab){2,}", "ab abab ababab"},
      {"[[:digit:]]+[[:alpha:]]", "12a 3 45b"},
      {"\\x41\\u0042[\\-.]", "ab- ab. ab_"},
      {"(a*)*b", "aaab aaa"},
      {"$", "end"},
      {"[\\w.-]+@[\\w.-]+", "mail ann.b@host.example now"},
  };
  // A pattern that never matches: only adjacent placeholders are merged.
  const TTextFilters MergeOnly(false, "\\x01");
  for (const auto& C : Cases) {
    const TTextFilters Filters(false, C.Pattern);
    // A refused pattern would be skipped, and the comparison below would then test nothing.
    ASSERT_TRUE(Filters.Errors().empty()) << C.Pattern;
    // Reference: the same replacement loop over std::regex.
    const std::string Text = TTextFilters(false, "").Normalize(C.Text);
    const std::regex Re(C.Pattern, std::regex::ECMAScript | std::regex::icase);
    std::string Expected;
    auto Pos = Text.cbegin();
    std::smatch M;
    auto Flags = std::regex_constants::match_default;
    while (Pos <= Text.cend() && std::regex_search(Pos, Text.cend(), M, Re, Flags)) {
      // An empty match must still move Pos, or the loop would never end, so it copies the text up
      // to and including the next character. For x* on "axxb" this copies a, replaces xx, copies b
      // and stops at the empty match at the end, giving a{*}b.
      if (M.length(0) == 0) {
        if (M[0].first == Text.cend()) break;
        Expected.append(Pos, M[0].first + 1);
        Pos = M[0].first + 1;
      } else {
        Expected.append(Pos, M[0].first);
        Expected += "{*}";
        Pos = M[0].second;
      }
      // After the first step there is a character before Pos. This flag lets the search look back
      // at it, so that \b and \B judge the real neighbour instead of treating Pos as the start of
      // the text.
      Flags = std::regex_constants::match_prev_avail;
    }
    Expected.append(Pos, Text.cend());
    // Normalize merges neighbouring placeholders, so the reference result has to go through the
    // same merging.
    EXPECT_EQ(Filters.Normalize(C.Text), MergeOnly.Normalize(Expected)) << C.Pattern << " on " << C.Text;
  }
}

TEST(TextFilters, VolatileLinesAreNeverNew) {
  const TParserText First = TextOf({"Header", "Tip: drink water", "Time 10:00:01", "Footer"});
  const TParserText Second = TextOf({"Header", "Tip: sleep well", "Time 10:00:04", "Footer"});
  const TTextFilters Predefined(true, "");
  // Lines found in only one of the two texts are learned, from both sides. The clock lines become
  // equal once filtered and drop out; without filters they count too, which makes four.
  const std::vector<std::string> Learned = LearnVolatileLines(First, Second, &Predefined);
  EXPECT_EQ(Learned, (std::vector<std::string>{"Tip: drink water", "Tip: sleep well"}))
      << "the clock line is the filters' business, not a volatile line";
  EXPECT_EQ(LearnVolatileLines(First, Second).size(), 4u) << "without filters the clock line differs";

  // The stored form has one entry per line, so an empty entry or one containing a line break could
  // not be read back and is left out.
  const std::string Stored = VolatileLinesText({"Tip: drink water", "", "two\nlines", "Tip: sleep well"});
  EXPECT_EQ(Stored, "Tip: drink water\nTip: sleep well\n");
  EXPECT_EQ(ParseVolatileLines("Tip: drink water\r\n\nTip: sleep well"), Learned);
  EXPECT_TRUE(ParseVolatileLines("").empty());

  TTextFilters Filters(false, "");
  Filters.AddVolatileLines(ParseVolatileLines(Stored));
  EXPECT_TRUE(Filters.Active());
  // The old text has no "Tip: sleep well", so only the learned list keeps that line unmarked,
  // whatever its case. The list holds whole lines and not a pattern for tips, so another tip is
  // still new.
  TParserText New = TextOf({"Header", "TIP: SLEEP WELL", "Tip: read a book", "Footer"});
  EXPECT_TRUE(MarkNewText(New, First, &Filters));
  EXPECT_EQ(NewLinesOf(New), (std::vector<std::string>{"#--> Tip: read a book"}));
}

// A hostile page must neither crash nor hang: each unit repeated to a 1 MB line (and to the
// longest line user patterns see), then 100k lines.
TEST(TextFilters, HostileLinesFinish) {
  // Nested repetitions such as (a+)+b can take exponential time in a backtracking matcher, and x*
  // matches the empty string at every position.
  const TTextFilters Filters(true, "(a+)+b\n.*visitors\n(\\w+\\s?)+$\nx*");
  ASSERT_TRUE(Filters.Errors().empty());
  const std::vector<std::string> Units = {"9",      "1.",   "a ", "12:",   "5 minutes ", "http://x/?a=",
                                          "jan 5 ", "{*}", "1,", "\xC2\xA0"};
  for (const std::string& Unit : Units) {
    std::string Line;
    while (Line.size() < 1000000) Line += Unit;
    // Only that a result comes back is checked; a hang would show as a test that does not finish.
    EXPECT_FALSE(Filters.Normalize(Line).empty()) << Unit;
    EXPECT_FALSE(Filters.Normalize(Line.substr(0, TTextFilters::kMaxUserPatternLine)).empty()) << Unit;
  }

  const TTextFilters Typical(true, "visitors: \\d+");
  std::vector<std::string> Lines;
  for (int I = 0; I < 100000; ++I) Lines.push_back("Entry " + std::to_string(I % 97) + " at 10:" + std::to_string(10 + I % 50));
  TParserText Old = TextOf(Lines);
  TParserText New = TextOf(Lines);
  // Every raw line now differs from its old one. "Entry 0 at 10:10, 5 minutes ago" first gives two
  // placeholders, which merge across the comma into the single one that the old line has, so
  // nothing is new.
  for (size_t I = 0; I < New.Count(); ++I) New[I] += ", 5 minutes ago";
  EXPECT_FALSE(MarkNewText(New, Old, &Typical));
}

// The setting's patterns, with line ends, backslashes and quotes, survive the registry file.
TEST(TextFilters, UserTextFiltersSettingRoundTrips) {
  test::TTempDir Temp;
  TRegistryStore Store(Temp.Path + "/user.reg");
  const std::string Patterns = "Temperature: -?\\d+ ?°C\n\"quoted\" \\\\ path\r\n# note\n[\\[\\]]";
  {
    // The inner block ends this object before the second one is created, so the patterns can only
    // come back through the store.
    TConnectionSettings Settings(TConnectionSettings::kSection, false, false, &Store);
    EXPECT_EQ(Settings.UserTextFilters(), "");
    Settings.SetUserTextFilters(Patterns);
    Settings.Save();
  }
  TConnectionSettings Loaded(TConnectionSettings::kSection, false, true, &Store);
  EXPECT_EQ(Loaded.UserTextFilters(), Patterns);
  // The text is written as hex(1), the .reg form that spells a string as bytes, so its line ends
  // and quotes do not appear literally in the file.
  EXPECT_NE(ReadFileToString(Store.Path()).find("\"UserTextFilters\"=hex(1):"), std::string::npos);
}

}  // namespace
}  // namespace twk
