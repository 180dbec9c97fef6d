// The own schemes of offline reading and the command URLs.
#include <gtest/gtest.h>

#include "offline/OfflineUrls.h"

namespace twk {
namespace {

// The own scheme is the web scheme with "twk-" before it. Each pair is checked in both directions,
// and an empty result means that a URL is refused.
TEST(OfflineUrls, OwnSchemesMapOnlyWebUrlsAndKeepTheRestByteForByte) {
  const struct {
    std::string Real, Offline;
  } Pairs[] = {
      {"http://host/a/b.html?q=1#f", "twk-http://host/a/b.html?q=1#f"},
      {"https://host:8443/", "twk-https://host:8443/"},
      {"http://[sn:4]http://host/", "twk-http://[sn:4]http://host/"},
  };
  for (const auto& P : Pairs) {
    EXPECT_EQ(OfflineUrlOf(P.Real), P.Offline);
    EXPECT_EQ(RealUrlOf(P.Offline), P.Real);
    EXPECT_TRUE(IsOfflineUrl(P.Offline));
    EXPECT_FALSE(IsOfflineUrl(P.Real));
  }
  // The scheme is matched in either letter case and comes out in lower case, while host and path
  // keep their letters: "Host/X" stays as written.
  EXPECT_EQ(OfflineUrlOf("HTTP://Host/X"), "twk-http://Host/X");
  EXPECT_EQ(RealUrlOf("TWK-HTTPS://h/"), "https://h/");
  // Near misses count as foreign too: "httpx" merely begins like a web scheme and "http:/h" lacks
  // the second slash. A "twk-" in front makes none of them acceptable to RealUrlOf.
  for (const char* Other : {"file:///etc/passwd", "javascript:alert(1)", "ftp://h/", "httpx://h/", "http:/h", ""}) {
    EXPECT_EQ(OfflineUrlOf(Other), "") << Other;
    EXPECT_EQ(RealUrlOf(std::string("twk-") + Other), "") << Other;
  }
  EXPECT_EQ(RealUrlOf("twk-twk-http://h/"), "");
}

TEST(OfflineUrls, WebUrlsNeedTheSchemeAndAHost) {
  EXPECT_TRUE(IsWebUrl("http://host/"));
  EXPECT_TRUE(IsWebUrl("HTTPS://host"));
  for (const char* Url :
       {"http:///etc/passwd", "/etc/passwd", "file:///x", "javascript:alert(1)", "data:text/html,x", ""})
    EXPECT_FALSE(IsWebUrl(Url)) << Url;
}

TEST(OfflineUrls, CommandUrlsNameWordSnapshotAndTarget) {
  const struct {
    std::string Url;
    bool IsCommand;
    std::string Word;
    int32_t Id;
    std::string Target;
  } Cases[] = {
      {"http://[hl:42]http://host/", true, "hl", 42, "http://host/"},
      {"twk-https:[Snapshot:7]https://h/p?q=1 trailing words", true, "Snapshot", 7, "https://h/p?q=1"},
      {"http:///[[on:3]]]http://h/", true, "on", 3, "http://h/"},
      {"http://[sn:x]http://h/", true, "sn", 0, "http://h/"},
      {"http://[sn:5]javascript:alert(1)", true, "sn", 5, "javascript:alert(1)"},
      {"http://[broken", true, "broken", 0, ""},
      {"http://host/[sn:1]x", false, "", 0, ""},
      {"no colon", false, "", 0, ""},
  };
  for (const auto& C : Cases) {
    TCommandUrl Command;
    ASSERT_EQ(ParseCommandUrl(C.Url, Command), C.IsCommand) << C.Url;
    if (!C.IsCommand) continue;
    EXPECT_EQ(Command.Word, C.Word) << C.Url;
    EXPECT_EQ(Command.SnapshotId, C.Id) << C.Url;
    EXPECT_EQ(Command.Target, C.Target) << C.Url;
  }
}

TEST(OfflineUrls, ModeWordsAndCommandUrlsGoBothWays) {
  const struct {
    const char* Word;
    TOfflineMode Mode;
  } Words[] = {{"snapshot", om_Snapshot}, {"SN", om_Snapshot},   {"highlight", om_Highlight},
               {"Hl", om_Highlight},      {"online", om_Online}, {"on", om_Online}};
  for (const auto& W : Words) {
    // The starting value differs from the expected mode, so the comparison passes only if
    // ModeOfWord really stores its answer.
    TOfflineMode Mode = W.Mode == om_Online ? om_Highlight : om_Online;
    EXPECT_TRUE(ModeOfWord(W.Word, Mode)) << W.Word;
    EXPECT_EQ(Mode, W.Mode) << W.Word;
  }
  TOfflineMode Mode = om_Snapshot;
  // An unknown word must leave the caller's mode as it was.
  EXPECT_FALSE(ModeOfWord("offline", Mode));
  EXPECT_EQ(Mode, om_Snapshot);

  // CommandUrl and ParseCommandUrl have to agree for each mode, whichever word stands for it; the
  // last line of the test then pins the short word "hl".
  for (const TOfflineMode M : {om_Online, om_Snapshot, om_Highlight}) {
    TCommandUrl Command;
    ASSERT_TRUE(ParseCommandUrl(CommandUrl(M, 42, "https://h/p"), Command));
    TOfflineMode Parsed = om_Online;
    ASSERT_TRUE(ModeOfWord(Command.Word, Parsed));
    EXPECT_EQ(Parsed, M);
    EXPECT_EQ(Command.SnapshotId, 42);
    EXPECT_EQ(Command.Target, "https://h/p");
  }
  EXPECT_EQ(CommandUrl(om_Highlight, 42, "http://host/"), "http://[hl:42]http://host/");
}

}  // namespace
}  // namespace twk
