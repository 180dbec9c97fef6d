/*
 * Compares the small platform helpers with fixed reference values: number and text conversion,
 * UTF-8 repair, Base64, dates, GUIDs, checksums, stored secrets and the debug log. Most tests are
 * plain calls that share nothing. Two touch state of the whole process and put it back: the secret
 * tests name their key file in an environment variable, and the log test installs a sink and
 * removes it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "platform/Crc32.h"
#include "platform/DataProtection.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "platform/Exceptions.h"
#include "platform/Guids.h"
#include "platform/StrUtils.h"
#include "support/TestSupport.h"

namespace twk {
namespace {

// The stored form has a point whatever the size of the number, and an exponent with a capital E,
// no plus sign and no leading zeros. Each text must also read back as the number it came from.
TEST(StrUtils, NumbersInTheStoredForms) {
  struct Case {
    double Value;
    const char* Text;
  } Cases[] = {{38123.5417013889, "38123.5417013889"}, {0, "0"},         {-1.5, "-1.5"},
               {1.5e20, "1.5E20"},                     {1e-7, "1E-7"}, {999999.99, "999999.99"}};
  for (const Case& C : Cases) {
    EXPECT_EQ(FloatToStr(C.Value), C.Text);
    EXPECT_DOUBLE_EQ(StrToFloat(C.Text), C.Value);
  }
  // A decimal comma is an error here, whereas FloatWithPoint accepts "2,5".
  EXPECT_THROW(StrToFloat("1,5"), EConvertError);
  EXPECT_EQ(StrToInt(" -42 "), -42);
  EXPECT_EQ(StrToInt("+7"), 7);
  for (const char* Bad : {"", "12a", "99999999999", "0x10", "-"}) EXPECT_THROW(StrToInt(Bad), EConvertError) << Bad;
  EXPECT_EQ(IntToHex(26, 4), "001A");
  // Negative numbers appear in two's complement: 2^32 - 10 is FFFFFFF6.
  EXPECT_EQ(IntToHex(-10, 8), "FFFFFFF6");
  EXPECT_EQ(TrimBlanks(" \t\r\nx y\x01 "), "x y");
  EXPECT_EQ(TrimBlanks("\xc3\xa9"), "\xc3\xa9") << "UTF-8 bytes are not blanks";
  // A cut after three bytes would split the two-byte letter, so the whole letter goes and two
  // bytes remain.
  EXPECT_EQ(Utf8Truncate("ab\xc3\xa9", 3), "ab");
}

// One U+FFFD replaces the longest run of bytes that could have begun a valid sequence; a byte that
// fits nowhere gets its own. "\xe2\x82" before "A" is such a beginning and gives one, while in
// "\xe0\x80\xaf" the second byte may not follow the first, which gives three.
TEST(StrUtils, Utf8ValidityAndRepair) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string Text, Repaired;
  } Cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // 2, 3 and 4 bytes
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf"},                  // U+FFFF, U+10FFFF
      {"a\xff" "b", "a" + R + "b"},
      {"\x80\xbf", R + R},                                  // stray continuation bytes
      {"\xc0\xaf", R + R},                                  // overlong "/"
      {"\xe0\x80\xaf", R + R + R},                          // overlong in three bytes
      {"\xed\xa0\x80", R + R + R},                          // a surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},                 // above U+10FFFF
      {"\xf5\x80", R + R},
      {"\xe2\x82" "A", R + "A"},                            // a cut sequence is one replacement
      {"end\xf0\x9f\x98", "end" + R},
      {"\xc3", R},
  };
  for (const Case& C : Cases) {
    // The table needs no column for validity: a text is valid exactly when repairing it changes
    // nothing.
    EXPECT_EQ(IsValidUtf8(C.Text), C.Text == C.Repaired) << C.Repaired;
    EXPECT_EQ(RepairUtf8(C.Text), C.Repaired);
    EXPECT_TRUE(IsValidUtf8(RepairUtf8(C.Text)));
  }
}

TEST(StrUtils, FieldEscapesAndLineEnds) {
  EXPECT_EQ(EscapeField("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e");
  EXPECT_EQ(EscapeField("\\t"), "\\\\t") << "an escaped backslash stays apart from what follows";
  EXPECT_EQ(EscapeField("plain \xc3\xa9"), "plain \xc3\xa9");
  EXPECT_EQ(UnixLineEnds("one\r\ntwo\rthree\n\r\nfour\r"), "one\ntwo\nthree\n\nfour\n");
  // A lone CR is a line end of its own and the CR LF after it is another, so three characters
  // become two line ends.
  EXPECT_EQ(UnixLineEnds("\r\r\n"), "\n\n");
}

TEST(StrUtils, Base64RoundTripAndRejection) {
  // Lengths 0 to 3 go through each amount of padding, and the last string holds a NUL, hence its
  // explicit length.
  for (const std::string& S : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                               std::string("\0\xff\x10 bytes", 9)}) {
    std::string Back;
    ASSERT_TRUE(Base64Decode(Base64Encode(S), Back));
    EXPECT_EQ(Back, S);
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  std::string Out;
  // Refused are a length that is no multiple of four, a character outside the alphabet, and "="
  // anywhere but at the end.
  for (const char* Bad : {"Zm9", "Zm9v!A==", "Z=9v", "Zm9vYg=a"}) EXPECT_FALSE(Base64Decode(Bad, Out)) << Bad;
}

// A date is the number of days since 30 December 1899, with the time of day as its fraction, so
// noon adds 0.5.
TEST(DateTimes, CalendarArithmetic) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(2004, 5, 17, 12), 38124.5);
  // The fraction 0.5417013889 of 86400 seconds is 46803 seconds, which is 13:00:03.
  const TDateParts P = DecodeDateTime(38123.5417013889);
  EXPECT_EQ(P.Year, 2004);
  EXPECT_EQ(P.Month, 5);
  EXPECT_EQ(P.Day, 16);
  EXPECT_EQ(P.Hour, 13);
  EXPECT_EQ(P.Minute, 0);
  EXPECT_EQ(P.Second, 3);
  // DayOfWeek counts from 1 with Sunday first, the name table from 0.
  EXPECT_EQ(kShortDayNames[P.DayOfWeek - 1], std::string("Sun"));
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59)).Day, 29);
  EXPECT_EQ(FormatFilterDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59)), "2024-02-29 23:59:59");
  // 25569 days lie between 30 December 1899 and 1 January 1970; no time zone is added.
  EXPECT_NEAR(UnixToDateTime(0), 25569, 1e-9);
  EXPECT_GT(Now(), EncodeDateTime(2020, 1, 1));
  DecodeDateTime(1e300);  // out of range: no crash
}

TEST(Guids, RegistryFormAndValidation) {
  const std::string G = NewGuidString();
  EXPECT_TRUE(IsGuidString(G));
  // 32 hex digits, four hyphens and two braces. With the opening brace at index 0, the third group
  // starts at 15 and the fourth at 20, the places checked below.
  EXPECT_EQ(G.size(), 38u);
  EXPECT_EQ(G, UpperCase(G));
  EXPECT_EQ(G[15], '4');  // version 4, random
  EXPECT_NE(std::string("89AB").find(G[20]), std::string::npos);  // RFC 4122 variant
  EXPECT_NE(G, NewGuidString());
  for (const char* Bad : {"", "{1234}", "{00000000-0000-0000-0000-00000000000G}", "00000000-0000-0000-0000-000000000000",
                          "{00000000-0000-0000-0000-000000000000}'"})
    EXPECT_FALSE(IsGuidString(Bad)) << Bad;
}

TEST(Crc32, ReferenceValues) {
  // Compared as unsigned because the top bit of 0xCBF43926 is set, which would make it negative as
  // a signed 32-bit number.
  EXPECT_EQ(static_cast<uint32_t>(Crc32("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0);
  EXPECT_EQ(static_cast<uint32_t>(Crc32("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// Gives each test its own key file through TARNWICK_SECRET_KEY. The fixture creates neither "sub"
// nor the key: ProtectSecret has to make them on first use.
class DataProtectionTest : public ::testing::Test {
protected:
  DataProtectionTest() {
    KeyFile = Dir + "/sub/secret.key";
    setenv("TARNWICK_SECRET_KEY", KeyFile.c_str(), 1);
  }
  ~DataProtectionTest() override { unsetenv("TARNWICK_SECRET_KEY"); }
  test::TTempDir Temp;
  std::string Dir = Temp.Path, KeyFile;
};

TEST_F(DataProtectionTest, SecretsRoundTripUnderAPrivateKey) {
  const std::string Stored = ProtectSecret("hunter2 \xc3\xa9");
  EXPECT_EQ(Stored.find("hunter2"), std::string::npos);
  EXPECT_NE(Stored, ProtectSecret("hunter2 \xc3\xa9")) << "a fresh nonce per value";
  EXPECT_TRUE(IsProtectedSecret(Stored));
  EXPECT_EQ(UnprotectSecret(Stored), "hunter2 \xc3\xa9");
  EXPECT_EQ(ProtectSecret(""), "");
  struct stat St;
  ASSERT_EQ(stat(KeyFile.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  EXPECT_EQ(St.st_size, 32);
}

// A value that is not recognised as protected is returned unchanged instead of raising an error,
// and one altered character is enough for that.
TEST_F(DataProtectionTest, AnythingElseIsPlainText) {
  std::string Tampered = ProtectSecret("a long enough secret value");
  // Picks a letter that differs from the one in place, so the value is changed whatever the random
  // nonce produced.
  Tampered[10] = Tampered[10] == 'A' ? 'B' : 'A';
  for (const std::string& Plain : {std::string("password"), std::string("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="),
                                   Tampered}) {
    EXPECT_FALSE(IsProtectedSecret(Plain));
    EXPECT_EQ(UnprotectSecret(Plain), Plain);
  }
}

TEST(DebugLog, SilentUntilASinkIsInstalledAndCredentialsHidden) {
  std::vector<std::string> Lines;
  DebugLog("nobody listens");
  // The sink holds a reference to Lines and must be removed before Lines goes out of scope.
  SetDebugLogSink([&](const std::string& L) { Lines.push_back(L); });
  DebugLogFmt("GetItemById(%d): %s", 5, "x");
  SetDebugLogSink(nullptr);
  DebugLog("gone");
  EXPECT_EQ(Lines, std::vector<std::string>{"GetItemById(5): x"});
  // Only an "@" in the host part marks credentials; the one in the path stays.
  EXPECT_EQ(HideUrlCredentials("http://bob:pw@host/a@b"), "http://***@host/a@b");
  EXPECT_EQ(HideUrlCredentials("http://host/a@b"), "http://host/a@b");
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

TEST(StrUtils, TokenAndTrimHelpers) {
  EXPECT_EQ(TrimChars("--a-b--", "-"), "a-b");
  // Blanks in front go as well, although the set names only the hyphen.
  EXPECT_EQ(TrimLeftChars("  --a--", "-"), "a--");
  // Positions count from 1: the comma at index 3 gives 4. With a start position the result is
  // still counted from the beginning of the text, and -1 means not found.
  EXPECT_EQ(FindCharOfSet("abc,def;g", ",;"), 4);
  EXPECT_EQ(FindCharOfSet("abc,def;g", ",;", 5), 8);
  EXPECT_EQ(FindCharOfSet("abc", ",;"), -1);
  std::string Text = "a;b;c";
  // The token and its separator are both removed from Text. Without a separator the whole text is
  // the token and Text ends up empty.
  EXPECT_EQ(CutToken(Text, ";"), "a");
  EXPECT_EQ(Text, "b;c");
  Text = "last";
  EXPECT_EQ(CutToken(Text, ";"), "last");
  EXPECT_EQ(Text, "");
  Text = "k:=v:=w";
  // Here ":=" is one separator of two characters.
  EXPECT_EQ(CutTokenAt(Text, ":="), "k");
  EXPECT_EQ(Text, "v:=w");
  EXPECT_EQ(TrimBackslashes("  \\\\a\\b\\ "), "a\\b");
  // A single letter is taken for a drive and gets a colon too, "C:" stays as it is, and other
  // names get just the backslash.
  EXPECT_EQ(IncludeTrailingBackslash("C"), "C:\\");
  EXPECT_EQ(IncludeTrailingBackslash("C:"), "C:");
  EXPECT_EQ(IncludeTrailingBackslash("dir"), "dir\\");
  EXPECT_TRUE(IsBlank(" \t\r\n"));
  EXPECT_EQ(IntOrZero("12x"), 0);
  EXPECT_EQ(IntOrZero(" 12 "), 12);
  EXPECT_DOUBLE_EQ(FloatWithPoint("2,5"), 2.5);
  EXPECT_TRUE(TextIsTrue(" true "));
  EXPECT_FALSE(TextIsTrue("yes"));
  EXPECT_EQ(EscapeAmpersands("A&B"), "A&&B");
}

TEST(DateTimes, DisplayForms) {
  const TDateTime T = EncodeDateTime(2005, 3, 7, 9, 5);
  EXPECT_EQ(FormatShortDateTime(T, true), "2005, March 7, 09:05");
  EXPECT_EQ(FormatShortDateTime(T, false), "March 7, 09:05");
  // Zero stands for no date and shows as nothing, not as a day in 1899.
  EXPECT_EQ(FormatShortDateTime(0, true), "");
  EXPECT_EQ(FormatLongDateTime(T), "Mon, 7 March 2005, 09:05");
  EXPECT_EQ(DateTimeToSeconds(1.5), 129600);
  EXPECT_GE(SecondsOfDay(), 0);
  EXPECT_LT(SecondsOfDay(), 86400);
}

}  // namespace
}  // namespace twk
