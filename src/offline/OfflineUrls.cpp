/*
 * Translates between web URLs, the own-scheme URLs stored pages are shown under, and the bracketed
 * command URLs that pick a snapshot and mode. WebSchemeLength decides what counts as a web URL,
 * and both translations keep everything from "://" on. CommandUrl writes what ParseCommandUrl
 * takes apart, and ModeOfWord then turns the parsed word into a mode.
 */
#include "offline/OfflineUrls.h"

#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"

namespace twk {

namespace {

bool StartsWithText(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// The length of the "http" or "https" scheme that Url starts with, followed by "://"; 0 when it
// starts with neither.
size_t WebSchemeLength(std::string_view Url) {
  if (StartsWithText(Url, "http://")) return 4;
  if (StartsWithText(Url, "https://")) return 5;
  return 0;
}

}  // namespace

std::string OfflineUrlOf(std::string_view RealUrl) {
  const size_t Scheme = WebSchemeLength(RealUrl);
  if (Scheme == 0) return "";
  return std::string(Scheme == 4 ? kOfflineHttpScheme : kOfflineHttpsScheme) + std::string(RealUrl.substr(Scheme));
}

std::string RealUrlOf(std::string_view OfflineUrl) {
  // "twk-" then a web URL: the rest is the real URL as it was.
  constexpr std::string_view Prefix = "twk-";
  if (!StartsWithText(OfflineUrl, Prefix)) return "";
  const std::string_view Real = OfflineUrl.substr(Prefix.size());
  const size_t Scheme = WebSchemeLength(Real);
  if (Scheme == 0) return "";
  return (Scheme == 4 ? "http" : "https") + std::string(Real.substr(Scheme));
}

bool IsOfflineUrl(std::string_view Url) { return !RealUrlOf(Url).empty(); }

bool IsWebUrl(std::string_view Url) { return WebSchemeLength(Url) != 0 && !SplitUrl(Url).Host.empty(); }

bool ParseCommandUrl(std::string_view Url, TCommandUrl& Command) {
  const size_t Colon = Url.find(':');
  if (Colon == std::string_view::npos) return false;
  std::string Rest(Url.substr(Colon + 1));
  Rest = TrimLeftChars(Rest, "/");
  if (Rest.empty() || Rest[0] != '[') return false;
  Rest = TrimLeftChars(Rest, "[");
  TCommandUrl Parsed;
  Parsed.Word = CutToken(Rest, ":");
  Parsed.SnapshotId = IntOrZero(CutToken(Rest, "]"));
  Rest = TrimLeftChars(Rest, "]");
  Parsed.Target = CutToken(Rest, " ");
  // Command is assigned only here, so a caller that gets false still has its old values.
  Command = std::move(Parsed);
  return true;
}

bool ModeOfWord(std::string_view Word, TOfflineMode& Mode) {
  if (SameText(Word, "snapshot") || SameText(Word, "sn"))
    Mode = om_Snapshot;
  else if (SameText(Word, "highlight") || SameText(Word, "hl"))
    Mode = om_Highlight;
  else if (SameText(Word, "online") || SameText(Word, "on"))
    Mode = om_Online;
  else
    return false;
  return true;
}

std::string CommandUrl(TOfflineMode Mode, int32_t SnapshotId, std::string_view Target) {
  // Any mode other than highlight and snapshot is written as "on".
  const char* Word = Mode == om_Highlight ? "hl" : Mode == om_Snapshot ? "sn" : "on";
  return Format("http://[%s:%d]", Word, SnapshotId) + std::string(Target);
}

}  // namespace twk
