// Address lists, header texts and dates of outgoing mail: what users type is split and checked,
// and nothing from outside can start a header line of its own.
#include <gtest/gtest.h>

#include "comm/MailAddresses.h"
#include "comm/SendMail.h"
#include "items/Bookmarks.h"
#include "platform/StrUtils.h"

namespace twk {
namespace {

TEST(MailAddresses, AddressListsSplitOnCommasAndSemicolonsOutsideQuotedNames) {
  struct TCase {
    const char* Text;
    std::vector<std::pair<std::string, std::string>> Expected;  // name, address
  };
  const TCase Cases[] = {
      {"a@x.test", {{"", "a@x.test"}}},
      {" a@x.test ; b@y.test,c@z.test ", {{"", "a@x.test"}, {"", "b@y.test"}, {"", "c@z.test"}}},
      {"Bob <b@y.test>", {{"Bob", "b@y.test"}}},
      {"\"Smith, Jane; QA\" <j@x.test>, a@x.test", {{"Smith, Jane; QA", "j@x.test"}, {"", "a@x.test"}}},
      {";, ;", {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    std::vector<std::pair<std::string, std::string>> Got;
    for (const TMailAddress& A : ParseAddressList(C.Text)) Got.emplace_back(A.Name, A.Address);
    EXPECT_EQ(Got, C.Expected);
  }
}

TEST(MailAddresses, AnythingThatIsNotAnAddressOrCarriesALineBreakIsRefused) {
  for (const std::string& Text : std::vector<std::string>{"a@x.test\r\nBcc: evil@x.test", "a@x.test\nb@y.test", std::string("a@x.test\0b", 10), "plainname",
        "a b@x.test", "a@@x.test", "@x.test", "a@", "<a@x.test", "Bob <a@x.test> trailing", "a@x.test>",
        "a(comment)@x.test"}) {
    SCOPED_TRACE(Text);
    EXPECT_THROW(ParseAddressList(Text), ESendMailError);
  }
}

TEST(MailAddresses, HeaderTextsAreEncodedWordsWhenNotPlainAndNeverBreakALine) {
  EXPECT_EQ(EncodeHeaderText("[UPDATED] News"), "[UPDATED] News");
  // "=?" would be read as the start of an encoded word: it is encoded itself.
  EXPECT_EQ(EncodeHeaderText("a =?x?="), "=?UTF-8?B?" + Base64Encode("a =?x?=") + "?=");
  // A long UTF-8 text: words of at most 75 characters, joined by a folded line, never cutting a
  // character; decoding the words gives the text back.
  std::string Long;
  for (int I = 0; I < 40; ++I) Long += "Änderung ";
  const std::string Encoded = EncodeHeaderText(Long);
  std::string Decoded;
  size_t At = 0;
  while (At < Encoded.size()) {
    const size_t End = Encoded.find("\r\n ", At);
    const std::string Word = Encoded.substr(At, End == std::string::npos ? std::string::npos : End - At);
    ASSERT_LE(Word.size(), 75u);
    ASSERT_TRUE(Word.starts_with("=?UTF-8?B?") && Word.ends_with("?="));
    std::string Bytes;
    ASSERT_TRUE(Base64Decode(Word.substr(10, Word.size() - 12), Bytes));
    ASSERT_TRUE(IsValidUtf8(Bytes));
    Decoded += Bytes;
    At = End == std::string::npos ? Encoded.size() : End + 3;
  }
  EXPECT_EQ(Decoded, Long);
  EXPECT_THROW(EncodeHeaderText("News\r\nBcc: evil@x.test"), ESendMailError);
  // Display names: specials are encoded, so a name cannot close the address or add another.
  EXPECT_EQ(FormatMailbox({"Jane", "j@x.test"}), "Jane <j@x.test>");
  EXPECT_EQ(FormatMailbox({"Evil <e@x.test>, Jane", "j@x.test"}),
            "=?UTF-8?B?" + Base64Encode("Evil <e@x.test>, Jane") + "?= <j@x.test>");
  EXPECT_EQ(FormatMailbox({"", "j@x.test"}), "j@x.test");
}

TEST(MailAddresses, DatesAreEnglishAndUtc) {
  EXPECT_EQ(FormatMailDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(FormatMailDate(1709251199), "Thu, 29 Feb 2024 23:59:59 +0000");
}

TEST(MailAddresses, ThePasswordOfABookmarksUrlStaysOutOfTheMail) {
  auto B = MakeItem<TBookmark>();
  B->SetName("Members <area>");
  B->SetUrl("https://ann:s3cret@members.example/news?a=1&b=2");
  const std::string Table = BookmarkTableHtml(*B);
  EXPECT_EQ(Table.find("s3cret"), std::string::npos) << Table;
  EXPECT_NE(Table.find("https://***@members.example/news?a=1&amp;b=2"), std::string::npos) << Table;
  EXPECT_NE(Table.find("Members &lt;area&gt;"), std::string::npos) << Table;
}

}  // namespace
}  // namespace twk
