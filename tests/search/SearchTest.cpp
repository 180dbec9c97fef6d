// Word matching: TSearch over plain texts and item texts, the upper-casing it relies on, and the
// byte search under both.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "search/Search.h"
#include "search/TextCase.h"

namespace twk {
namespace {

TEST(SearchWordsTest, SplitsAtRunsOfBlanksAndControlCharacters) {
  TSearch S;
  S.SetWords("  news \t daily\r\n  ÄRGER  ");
  EXPECT_EQ(S.Words(), (std::vector<std::string>{"news", "daily", "ÄRGER"}));
  S.SetWords(" \t\r\n ");
  EXPECT_TRUE(S.Words().empty());
}

TEST(SearchWordsTest, DefaultsToEveryWordIgnoringCase) {
  const TSearch S;
  EXPECT_FALSE(S.MatchAny());
  EXPECT_TRUE(S.IgnoreCase());
}

struct TMatchCase {
  const char* Words;
  bool MatchAny;
  bool IgnoreCase;
  const char* Text;
  bool Expected;
};

class SearchMatchTest : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(SearchMatchTest, Matches) {
  const TMatchCase& C = GetParam();
  TSearch S;
  S.SetWords(C.Words);
  S.SetMatchAny(C.MatchAny);
  S.SetIgnoreCase(C.IgnoreCase);
  EXPECT_EQ(S.Matches(C.Text), C.Expected) << "words '" << C.Words << "' in '" << C.Text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchMatchTest,
    ::testing::Values(
        // Every word is needed, in any order and any field.
        TMatchCase{"news daily", false, true, "News\r\nhttp://x/\r\nDaily edition\r\n", true},
        TMatchCase{"news daily", false, true, "News only\r\n\r\n\r\n", false},
        TMatchCase{"daily news", false, true, "news, daily", true},
        // One word is enough with match any; none is still no match.
        TMatchCase{"news daily", true, true, "only the news", true},
        TMatchCase{"news daily", true, true, "weather", false},
        // A word is found inside another word.
        TMatchCase{"port", false, true, "Annual Report", true}, TMatchCase{"rep ort", false, true, "Report", true},
        // Letter case never matters, outside ASCII too.
        TMatchCase{"NEWS", false, true, "news", true}, TMatchCase{"ärger", false, true, "KEIN ÄRGER", true},
        TMatchCase{"ÄRGER", false, true, "kein ärger", true}, TMatchCase{"straße", false, true, "STRASSE", true},
        TMatchCase{"STRASSE", false, true, "Hauptstraße 5", true},
        TMatchCase{"strasse", false, true, "HAUPTSTRAẞE", true}, TMatchCase{"σοφία", false, true, "ΣΟΦΊΑ", true},
        TMatchCase{"привет", false, true, "ПРИВЕТ МИР", true}, TMatchCase{"ǆ", false, true, "Ǆ", true},
        // Different letters stay different.
        TMatchCase{"ärger", false, true, "arger", false}, TMatchCase{"é", false, true, "e", false},
        // Without ignore case, case counts.
        TMatchCase{"News", false, false, "news", false}, TMatchCase{"News", false, false, "The News", true},
        // No words match nothing, even an empty text.
        TMatchCase{"", false, true, "anything", false}, TMatchCase{"   ", true, true, "", false},
        TMatchCase{"a", false, true, "", false},
        // Bytes that are not UTF-8 are compared as bytes.
        TMatchCase{"ab\xff", false, true, "xAB\xff", true},
        TMatchCase{"ab", false, true,
                   "\xc3"
                   "ab",
                   true}));

TEST(SearchWordsTest, BookmarkTextIsNameUrlDescriptionAndKeywords) {
  auto B = MakeItem<TBookmark>();
  B->SetName("Evening Paper");
  B->SetUrl("http://example.com/news");
  B->SetDescription("Local\r\nweather");
  B->SetKeywords("town");
  B->SetAlternativeURL("http://other.example/sport");
  B->SetBookmarkPath("Imported\\Daily");
  const auto Words = [&](const char* Text, bool Any = false) {
    TSearch S;
    S.SetWords(Text);
    S.SetMatchAny(Any);
    return S.MatchesBookmark(*B);
  };
  EXPECT_TRUE(Words("paper example.com weather town"));
  EXPECT_TRUE(Words("EVENING NEWS"));
  // Other properties are not part of the text, and no word spans two fields.
  EXPECT_FALSE(Words("sport"));
  EXPECT_FALSE(Words("daily"));
  EXPECT_FALSE(Words("paperhttp"));
  EXPECT_TRUE(Words("sport town", true));
}

TEST(SearchWordsTest, FolderTextIsNameDescriptionAndKeywords) {
  auto F = MakeItem<TFolder>();
  F->SetName("Travel");
  F->SetDescription("Trips abroad");
  F->SetKeywords("holiday");
  TSearch S;
  S.SetWords("travel abroad holiday");
  EXPECT_TRUE(S.MatchesFolder(*F));
  S.SetWords("travel flights");
  EXPECT_FALSE(S.MatchesFolder(*F));
  S.SetMatchAny(true);
  EXPECT_TRUE(S.MatchesFolder(*F));
}

TEST(SearchTextCaseTest, UpperCasesByCharacter) {
  const std::pair<const char*, const char*> kCases[] = {
      {"hello, World 42", "HELLO, WORLD 42"},
      {"äöü ÀÉÎ", "ÄÖÜ ÀÉÎ"},
      {"straße ẞ", "STRASSE SS"},
      {"ς σ Σ", "Σ Σ Σ"},         // final sigma too
      {"ǆ ǅ Ǆ", "Ǆ Ǆ Ǆ"},         // the title-case digraph
      {"\xE2\x84\xAA k", "K K"},  // the Kelvin sign
      {"ɐ", "Ɐ"},                 // two bytes become three
      {"ⱥ", "Ⱥ"},                 // three bytes become two
      {"𐐨", "𐐀"},                 // beyond the first plane
      {"日本語", "日本語"},
      // Not UTF-8: kept byte for byte, the text around it still upper-cased.
      {"a\xff"
       "b\xc3",
       "A\xff"
       "B\xc3"},
      {"\xe2\x82z", "\xe2\x82Z"},
      {"\xed\xa0\x80x", "\xed\xa0\x80X"},  // an encoded surrogate
      {"\xc0\xafq", "\xc0\xafQ"},          // an overlong form
  };
  for (const auto& [Text, Upper] : kCases) EXPECT_EQ(UpperCaseUtf8(Text), Upper) << Text;
}

TEST(SearchTextCaseTest, UpperCaseIsStableAndAgreesWithTheCharacterMapping) {
  for (char32_t C = 0; C < 0x20000; ++C) {
    if (C >= 0xD800 && C <= 0xDFFF) continue;
    const char32_t U = UpperCaseChar(C);
    ASSERT_EQ(UpperCaseChar(U), U) << std::hex << static_cast<uint32_t>(C);
  }
  EXPECT_EQ(UpperCaseChar(U'a'), U'A');
  EXPECT_EQ(UpperCaseChar(U'ÿ'), U'Ÿ');
  EXPECT_EQ(UpperCaseChar(U'ı'), U'I');
}

TEST(SearchTextCaseTest, LongAsciiRunsAndAppending) {
  // Runs longer than a machine word, with every letter at every offset of a word.
  std::string Text, Upper;
  for (int I = 0; I < 300; ++I) {
    const char C = static_cast<char>(32 + I % 95);
    Text += C;
    Upper += (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C;
  }
  EXPECT_EQ(UpperCaseUtf8(Text), Upper);
  std::string Out = "keep:";
  AppendUpperCase("abc\xC3\xA4", Out);
  EXPECT_EQ(Out, "keep:ABC\xC3\x84");
}

// The search for one key against std::string::find over random texts of a small alphabet, so
// that partial matches, matches at both ends and overlapping ones all occur.
TEST(SearchWordsTest, KeySearchAgreesWithFind) {
  std::mt19937 Random(7);
  const std::string Alphabet = "AB Z\xC3\x84";
  const auto RandomText = [&](size_t Length) {
    std::string S;
    for (size_t I = 0; I < Length; ++I) S += Alphabet[Random() % Alphabet.size()];
    return S;
  };
  for (int Round = 0; Round < 3000; ++Round) {
    const std::string Key = RandomText(1 + Random() % 4);
    const std::string Text = RandomText(Random() % 40);
    const TKeySearcher Searcher(Key);
    ASSERT_EQ(Searcher.FoundIn(Text), Text.find(Key) != std::string::npos) << "'" << Key << "' in '" << Text << "'";
  }
}

}  // namespace
}  // namespace twk
