// The URLs of offline reading: the browser's own schemes that stored pages are shown under, and
// the command URLs that switch the offline manager to a snapshot and mode.
//
// Own schemes. A stored page is never shown under its live origin: "http://host/a/b.html?q" is
// shown as "twk-http://host/a/b.html?q" and "https://..." as "twk-https://...". Everything after
// the scheme stays byte for byte, so relative links of the page resolve inside the own scheme and
// come back to the offline manager.
//
// Command URLs: SCHEME ":" ["/"...] "[" WORD ":" ID "]" TARGET [" " ignored...], for example
// "http://[hl:42]http://host/page.html". WORD picks the mode ("snapshot" or "sn", "highlight" or
// "hl", "online" or "on", any letter case; another word keeps the mode), ID the snapshot (a text
// that is not a number is 0), TARGET the real URL to show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

enum TOfflineMode : int32_t {
  om_Online = 0,     // every request goes to the network
  om_Snapshot = 1,   // the stored snapshot, as stored
  om_Highlight = 2,  // the stored snapshot with its new text coloured
};

constexpr std::string_view kOfflineHttpScheme = "twk-http";
constexpr std::string_view kOfflineHttpsScheme = "twk-https";

// "twk-http..." for an "http://" URL, "twk-https..." for an "https://" one (scheme in any letter
// case); empty for every other URL.
std::string OfflineUrlOf(std::string_view RealUrl);
// The inverse: "http..." or "https..." for a URL of the own schemes; empty for every other URL.
std::string RealUrlOf(std::string_view OfflineUrl);
bool IsOfflineUrl(std::string_view Url);
// An "http://" or "https://" URL (any letter case) with a host: the only targets offline reading
// redirects to or looks up.
bool IsWebUrl(std::string_view Url);

struct TCommandUrl {
  std::string Word;        // the mode word as written
  int32_t SnapshotId = 0;  // 0 when the ID was not a number
  std::string Target;      // as written, cut at its first blank; not checked
};
// False when Url is not a command URL (no "[" right after the scheme and its slashes).
bool ParseCommandUrl(std::string_view Url, TCommandUrl& Command);
// The mode a command word names; false (Mode untouched) for any other word.
bool ModeOfWord(std::string_view Word, TOfflineMode& Mode);
// "http://[WORD:ID]TARGET" with the short word of Mode ("on", "sn", "hl").
std::string CommandUrl(TOfflineMode Mode, int32_t SnapshotId, std::string_view Target);

}  // namespace twk
