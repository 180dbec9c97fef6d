// Free functions on URL texts and HTML character references, shared by the URL connections, the
// page parser, the exploring thread and offline serving. They work on byte strings, compare
// case-sensitively unless stated, and never fail: a text they cannot take apart yields an empty
// or unchanged result. (The URL normal form behind URL hashes is NormalizeUrl in items/UrlItems.h.)
#pragma once

#include <string>
#include <string_view>

namespace twk {

// Scheme, authority parts and path of a URL text, taken apart without validation.
//   "s://user:pw@host:port/path": the authority runs from after "://" to the next "/"; the port
//   follows its last ":" when that lies after its last "@"; the user info is before the "@"
//   and splits at its first ":".
//   "/path" and "//host/path" have scheme http; "http:x" has scheme http and path "x";
//   "mailto:a@b" has scheme mailto; anything else has no scheme and no parts.
struct TUrlParts {
  std::string Scheme, User, Password, Host, Port, Path;
};
TUrlParts SplitUrl(std::string_view Url);
// The scheme of SplitUrl applied to the URL cut at its first "?", lower-cased.
std::string UrlScheme(std::string_view Url);

// "scheme://host:port" of a URL, lower-cased, with the scheme's default port (443 for https, else
// 80) written out, so that two spellings of one origin compare equal.
std::string UrlOrigin(std::string_view Url);

// True when the URL (cut at its first "?") has a "://" before its first "/", or contains
// "mailto:" anywhere (without regard to case).
bool IsAbsoluteUrl(std::string_view Url);
// The trimmed URL, cut at its first "?", up to and including the last "/" after its "//";
// the whole text followed by "/" when there is no such "/".
std::string UrlBase(std::string_view Url);
// Link made absolute against Base. Base is taken as a directory (a "/" is appended when it
// lacks one), so callers pass UrlBase of a page's URL. "/x" replaces the base's path, "//h/x"
// takes the base's scheme, "../" and "./" segments are removed (never above the host).
std::string ResolveUrl(std::string_view Base, std::string_view Link);
// Canonical text of a resolved link: "http://" in front when there is no scheme, "/./"
// collapsed, "/" after a bare host, blanks as "%20", file URLs with "|" and "/" for ":" and "\".
std::string NormalizeLink(std::string_view Url);
// Extension of the last segment (the text after a "." among the last five characters before
// any "?"), without the dot; empty when there is none.
std::string UrlExtension(std::string_view Url);
// The text after the last "/" (at most 255 bytes); the whole URL when it has no "/".
std::string UrlLastSegment(std::string_view Url);
// A local path from a file URL, in the stored form of the collection ("file:///C|/d/p.htm"
// gives "C:\d\p.htm"). A text without "/" is returned as it is.
std::string FileUrlToPath(std::string_view Url);

// The text with CR and LF turned into blanks, runs of blanks collapsed to one, and the
// character references "&#N;", "&#xH;" (0 to 255) and the named Latin-1 references decoded
// (codes below 32 and 160 become a blank). Codes 128 to 255 are characters of the Windows
// Latin-1 code page, written as UTF-8 like every text of the program. A reference ends at ";"
// or a blank; unknown and out-of-range references stay as written.
std::string DecodeHtmlText(std::string_view Text);

}  // namespace twk
