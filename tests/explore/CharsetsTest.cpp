/*
 * Checks, mostly with tables of byte strings and expected results, how a page's charset is found
 * and how its bytes become UTF-8. The two steps meet in the label: DeclaredCharset yields it in
 * lower case, or empty when none counts, and TextToUtf8 takes a label in either case and falls
 * back on the bytes themselves when it is empty or unknown. The last test runs the conversion in
 * four threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "explore/Charsets.h"
#include "platform/StrUtils.h"

namespace twk {
namespace {

TEST(Charsets, DeclaredCharsetPrefersTheHeaderThenTheFirstMeta) {
  // The tag starts after 70000 bytes, and the row using it expects an empty result: a declaration
  // that deep in the page is not found.
  const std::string Far = std::string(70000, ' ') + "<meta charset=koi8-r>";
  struct Case {
    std::string Header, Html, Charset;
  } Cases[] = {
      {"text/html; charset=ISO-8859-1", "<meta charset=utf-8>", "iso-8859-1"},
      {"text/html;charset=\"UTF-8\"; foo=bar", "", "utf-8"},
      {"text/html; Charset = windows-1251 ", "", "windows-1251"},
      {"text/html", "<html><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">", "shift_jis"},
      {"", "<meta name=x content=\"charset=no\"><meta charset=' KOI8-R '><meta charset=utf-8>", "koi8-r"},
      {"", "<script>var s = '<meta charset=big5>';</script><p>none</p>", ""},
      {"", "<!-- <meta charset=big5> -->", ""},
      {"", Far, ""},
      // Labels that are no plain charset name are no declaration.
      {"text/html; charset=../../x", "", ""},
      {"", "<meta charset=\"utf-8//TRANSLIT\">", ""},
      {"", "", ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(DeclaredCharset(C.Header, C.Html), C.Charset) << C.Header << " | " << C.Html;
}

TEST(Charsets, TextToUtf8ReadsTheDeclaredCharset) {
  // Stands in the output for what cannot be read: the two stray bytes of the EUC-JP row ff fe give
  // two of them, a character cut in half gives one.
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string Bytes, Charset, Utf8;
  } Cases[] = {
      {"plain", "koi8-r", "plain"},
      {"caf\xc3\xa9", "utf-8", "caf\xc3\xa9"},
      {"caf\xe9", "UTF-8", "caf" + R},
      {"caf\xe9", "iso-8859-1", "caf\xc3\xa9"},
      {"\x80\x93\x81", "latin1", "\xe2\x82\xac\xe2\x80\x9c\xc2\x81"},  // read as Windows-1252, as browsers do
      {"\xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"\x93\xfa\x96\x7b", "shift_jis", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"\xc6\xfc\xcb\xdc", "EUC-JP", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"\xc6\xfc\xcb", "euc-jp", "\xe6\x97\xa5" + R},  // cut off in the middle of a character
      {"\xff\xfe", "euc-jp", R + R},
      // No charset or an unknown one: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
      {"caf\xc3\xa9", "", "caf\xc3\xa9"},
      {"caf\xe9", "", "caf\xc3\xa9"},
      {"caf\xc3\xa9", "x-no-such-charset", "caf\xc3\xa9"},
      {"caf\xe9", "x-no-such-charset", "caf\xc3\xa9"},
      {"caf\xe9", "../../etc/x", "caf\xc3\xa9"},
  };
  for (const Case& C : Cases) {
    const std::string Out = TextToUtf8(C.Bytes, C.Charset);
    EXPECT_EQ(Out, C.Utf8) << C.Charset;
    // Holds for the broken inputs too: whatever the bytes, the output has to be valid UTF-8.
    EXPECT_TRUE(IsValidUtf8(Out)) << C.Charset;
  }
}

TEST(Charsets, ThreadsConvertAtTheSameTime) {
  const std::string Koi8 = "\xf0\xd2\xc9\xd7\xc5\xd4";
  const std::string Expected = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  const char* const Charsets[] = {"koi8-r", "euc-jp", "windows-1251", "gb2312", "big5", "iso-8859-2",
                                  "iso-8859-5", "cp850", "euc-kr", "koi8-u", "macintosh"};
  std::vector<int> Failures(4, 0);
  std::vector<std::thread> Threads;
  for (size_t T = 0; T < Failures.size(); ++T) {
    // T is captured by value because the loop goes on changing it; each thread writes only its own
    // element of Failures, so no lock is needed.
    Threads.emplace_back([&, T] {
      // The eleven charsets are taken in turn, offset by T: in round 0 thread 0 uses koi8-r and
      // thread 3 uses gb2312.
      for (int Round = 0; Round < 300; ++Round) {
        // More charsets than a thread keeps converters for, so converters are also closed.
        const std::string Other = TextToUtf8(Koi8, Charsets[(Round + T) % std::size(Charsets)]);
        if (!IsValidUtf8(Other) || TextToUtf8(Koi8, "koi8-r") != Expected) ++Failures[T];
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace twk
