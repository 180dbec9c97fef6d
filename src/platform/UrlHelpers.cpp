#include "platform/UrlHelpers.h"

#include <array>
#include <vector>

#include "platform/StrUtils.h"

namespace twk {

TUrlParts SplitUrl(std::string_view Url) {
  TUrlParts P;
  if (Url.empty()) return P;
  size_t AuthStart = std::string_view::npos;
  const size_t Sep = Url.find("://");
  if (Sep != std::string_view::npos) {
    P.Scheme = Url.substr(0, Sep);
    AuthStart = Sep + 3;
  } else if (Url[0] == '/') {
    P.Scheme = "http";
    if (Url.size() > 1 && Url[1] == '/')
      AuthStart = 2;
    else
      P.Path = Url;
  } else if (SameText(Url.substr(0, 5), "http:")) {
    // "http:" without "//": what follows is a path on no particular host.
    P.Scheme = "http";
    P.Path = Url.substr(5);
  } else if (SameText(Url.substr(0, 7), "mailto:")) {
    P.Scheme = "mailto";
    AuthStart = Url.find(':') + 1;
  } else {
    return P;  // no scheme: nothing more is taken apart
  }
  if (AuthStart == std::string_view::npos || AuthStart > Url.size()) return P;
  const size_t PathStart = Url.find('/', AuthStart);
  const std::string_view Authority =
      Url.substr(AuthStart, PathStart == std::string_view::npos ? std::string_view::npos : PathStart - AuthStart);
  if (PathStart != std::string_view::npos) P.Path = Url.substr(PathStart);
  const size_t At = Authority.rfind('@');
  const size_t Colon = Authority.rfind(':');
  const size_t HostStart = At == std::string_view::npos ? 0 : At + 1;
  if (At != std::string_view::npos) {
    const std::string_view UserInfo = Authority.substr(0, At);
    const size_t C = UserInfo.find(':');
    P.User = UserInfo.substr(0, C);
    if (C != std::string_view::npos) P.Password = UserInfo.substr(C + 1);
  }
  if (Colon != std::string_view::npos && (At == std::string_view::npos || Colon > At)) {
    P.Host = Authority.substr(HostStart, Colon - HostStart);
    P.Port = Authority.substr(Colon + 1);
  } else {
    P.Host = Authority.substr(HostStart);
  }
  return P;
}

std::string UrlScheme(std::string_view Url) { return LowerCase(SplitUrl(Url.substr(0, Url.find('?'))).Scheme); }

std::string UrlOrigin(std::string_view Url) {
  const TUrlParts P = SplitUrl(Url);
  const std::string Scheme = LowerCase(P.Scheme);
  return Scheme + "://" + LowerCase(P.Host) + ":" + (P.Port.empty() ? (Scheme == "https" ? "443" : "80") : P.Port);
}

bool IsAbsoluteUrl(std::string_view Url) {
  Url = Url.substr(0, Url.find('?'));
  const size_t Sep = Url.find("://");
  if (Sep != std::string_view::npos && Sep < Url.find('/')) return true;
  // "mailto:" anywhere, without regard to case, without copying the URL.
  for (size_t Colon = Url.find(':'); Colon != std::string_view::npos; Colon = Url.find(':', Colon + 1))
    if (Colon >= 6 && SameText(Url.substr(Colon - 6, 6), "mailto")) return true;
  return false;
}

std::string UrlBase(std::string_view Url) {
  std::string S = TrimBlanks(Url);
  S.erase(std::min(S.find('?'), S.size()));
  const size_t Slashes = S.find("//");
  const size_t Last = S.rfind('/');
  if (Slashes != std::string::npos && Last != std::string::npos && Last >= Slashes + 2) return S.substr(0, Last + 1);
  return S + "/";
}

namespace {

// Removes every "../" that directly follows a "/" (repeatedly, as "/../../" shows), in one pass.
std::string DropDotDotAfterSlash(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    if (!Out.empty() && Out.back() == '/' && Text.compare(I, 3, "../") == 0) {
      I += 3;
      continue;
    }
    Out += Text[I++];
  }
  return Out;
}

// Every "./" that directly follows a "/" removed, in one pass (so "/././" becomes "/").
std::string DropDotSegments(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    if (!Out.empty() && Out.back() == '/' && Text.compare(I, 2, "./") == 0) {
      I += 2;
      continue;
    }
    Out += Text[I++];
  }
  return Out;
}

// The path after the root: a ".." segment followed by "/" removes itself and the segment
// before it; at the root it removes only itself. One pass with a stack of kept segments, so
// a hostile link made of thousands of "../" costs linear time.
std::string ResolveDotDots(std::string_view Path) {
  std::vector<std::string_view> Kept;
  size_t Start = 0;
  while (true) {
    const size_t Slash = Path.find('/', Start);
    const std::string_view Segment = Path.substr(Start, Slash == std::string_view::npos ? std::string_view::npos : Slash - Start);
    if (Slash == std::string_view::npos) {
      Kept.push_back(Segment);  // the last segment stays even when it is ".."
      break;
    }
    if (Segment == "..") {
      if (!Kept.empty()) Kept.pop_back();
    } else {
      Kept.push_back(Segment);
    }
    Start = Slash + 1;
  }
  std::string Out;
  Out.reserve(Path.size());
  for (size_t I = 0; I < Kept.size(); ++I) {
    if (I > 0) Out += '/';
    Out += Kept[I];
  }
  return Out;
}

}  // namespace

std::string ResolveUrl(std::string_view Base, std::string_view Link) {
  std::string B = TrimBlanks(Base);
  size_t PathStart;
  if (B.compare(0, 8, "file:///") == 0) {
    PathStart = B.find('/', 8);
  } else if (const size_t Sep = B.find("://"); Sep != std::string::npos) {
    PathStart = B.find('/', Sep + 3);
  } else {
    PathStart = B.find('/');
  }
  size_t RootLength;  // the scheme and authority with the "/" that starts the path
  if (PathStart != std::string::npos) {
    if (B.back() != '/') B += '/';
    RootLength = PathStart + 1;
  } else {
    B += '/';
    RootLength = B.size();
  }
  const std::string L = TrimBlanks(Link);
  std::string Url;
  if (L.empty() || L[0] != '/') {
    Url = B + L;
  } else if (L.compare(0, 2, "//") == 0) {
    Url = SplitUrl(B).Scheme + ":" + L;
    // The link names its own authority: its path starts after the next "/".
    const size_t Sep = Url.find("//");
    const size_t P = Url.find('/', Sep + 2);
    RootLength = P == std::string::npos ? Url.size() : P + 1;
  } else {
    Url = B.substr(0, RootLength) + L.substr(1);
  }
  RootLength = std::min(RootLength, Url.size());
  std::string Root = DropDotDotAfterSlash(std::string_view(Url).substr(0, RootLength));
  const std::string_view Rest = std::string_view(Url).substr(RootLength);
  // A "../" at the very start of the path sits on the root's last "/": it goes alone.
  return DropDotSegments(Root + ResolveDotDots(Rest));
}

std::string NormalizeLink(std::string_view Url) {
  std::string S = TrimBlanks(Url);
  std::string Query;
  if (const size_t Q = S.find('?'); Q != std::string::npos) {
    Query = S.substr(Q);
    S.erase(Q);
  }
  if (S.compare(0, 7, "file://") == 0) {
    S = "file://" + ReplaceAll(ReplaceAll(S.substr(7), ":", "|"), "\\", "/");
  }
  if (UrlScheme(S).empty()) S = "http://" + S;
  S = DropDotSegments(S);
  if (const size_t Slashes = S.find("//"); Slashes != std::string::npos && S.find('/', Slashes + 2) == std::string::npos)
    S += '/';
  S += Query;
  return ReplaceAll(S, " ", "%20");
}

std::string UrlExtension(std::string_view Url) {
  Url = Url.substr(0, Url.find('?'));
  const std::string_view Tail = Url.substr(Url.size() > 5 ? Url.size() - 5 : 0);
  const size_t Dot = Tail.rfind('.');
  return Dot == std::string_view::npos ? std::string() : std::string(Tail.substr(Dot + 1));
}

std::string UrlLastSegment(std::string_view Url) {
  const size_t Slash = Url.rfind('/');
  if (Slash == std::string_view::npos) return std::string(Url.substr(0, 255));
  return std::string(Url.substr(Slash + 1, 255));
}

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileUrlToPath(std::string_view Url) {
  if (Url.find('/') == std::string_view::npos) return std::string(Url);
  std::string S(Url);
  // "file:///home/u/a.html" and "file://localhost/home/u/a.html" both name /home/u/a.html.
  if (SameText(S.substr(0, 8), "file:///")) {
    S.erase(0, 7);
  } else if (SameText(S.substr(0, 17), "file://localhost/")) {
    S.erase(0, 16);
  } else if (SameText(S.substr(0, 7), "file://")) {
    S.erase(0, 7);
  }
  S = ReplaceAll(S, "|", ":");
  // Links are stored with blanks as "%20"; a path needs the bytes back.
  std::string Path;
  Path.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '%' && I + 2 < S.size() && HexDigit(S[I + 1]) >= 0 && HexDigit(S[I + 2]) >= 0) {
      Path += static_cast<char>(HexDigit(S[I + 1]) * 16 + HexDigit(S[I + 2]));
      I += 2;
    } else {
      Path += S[I];
    }
  }
  return Path;
}

namespace {

// Names of the character references for codes 161 to 255, in code order.
constexpr std::array<std::string_view, 95> kLatin1Names = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
    "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34",
    "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
    "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve",
    "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",
    "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",
    "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The code of a named reference written with its ";" (case matters), or -1.
int NamedReferenceCode(std::string_view Reference) {
  if (Reference.size() < 3 || Reference.front() != '&' || Reference.back() != ';') return -1;
  const std::string_view Name = Reference.substr(1, Reference.size() - 2);
  if (Name == "quot") return 34;
  if (Name == "amp") return 38;
  if (Name == "lt") return 60;
  if (Name == "gt") return 62;
  if (Name == "nbsp") return 160;
  for (size_t I = 0; I < kLatin1Names.size(); ++I)
    if (Name == kLatin1Names[I]) return static_cast<int>(161 + I);
  return -1;
}

// The code of a numeric reference "&#65;" or "&#x41;" (terminator included when present), or -1
// when it is not one that decodes: at most three characters after "&#", hexadecimal mark
// included, giving 0 to 255.
int NumericReferenceCode(std::string_view Reference, bool Terminated) {
  if (Reference.size() <= 2 || Reference[1] != '#') return -1;
  std::string_view Digits = Reference.substr(2, Reference.size() - 2 - (Terminated ? 1 : 0));
  if (Digits.empty() || Digits.size() > 3) return -1;
  const bool Hex = Digits[0] == 'x' || Digits[0] == 'X';
  if (Hex) Digits.remove_prefix(1);
  if (Digits.empty()) return -1;
  int Code = 0;
  for (const char C : Digits) {
    const int D = Hex ? HexDigit(C) : (C >= '0' && C <= '9' ? C - '0' : -1);
    if (D < 0) return -1;
    Code = Code * (Hex ? 16 : 10) + D;
  }
  return Code <= 255 ? Code : -1;
}

}  // namespace

std::string DecodeHtmlText(std::string_view Text) {
  std::string Flat(Text.size(), '\0');
  char* F = Flat.data();
  size_t N = 0;
  for (char C : Text) {
    if (C == '\r' || C == '\n') C = ' ';
    if (C == ' ' && N > 0 && F[N - 1] == ' ') continue;
    F[N++] = C;
  }
  Flat.resize(N);
  if (Flat.find('&') == std::string::npos) return Flat;

  std::string Out;
  Out.reserve(Flat.size());
  // The next terminator after the current "&", found again only once the scan passed it, so a
  // text of many "&" without a terminator still costs linear time.
  size_t NextTerminator = 0;
  size_t I = 0;
  while (I < Flat.size()) {
    // Text up to the next "&" is copied as it is.
    const size_t Amp = Flat.find('&', I);
    if (Amp == std::string::npos) {
      Out.append(Flat, I, std::string::npos);
      break;
    }
    Out.append(Flat, I, Amp - I);
    I = Amp;
    if (NextTerminator != std::string::npos && NextTerminator <= I) NextTerminator = Flat.find_first_of("; ", I + 1);
    const size_t End = NextTerminator;
    const bool Terminated = End != std::string::npos;
    const std::string_view Reference =
        std::string_view(Flat).substr(I, Terminated ? End + 1 - I : std::string::npos);
    int Code = NumericReferenceCode(Reference, Terminated);
    if (Code < 0 && Terminated) Code = NamedReferenceCode(Reference);
    if (Code < 0) {
      Out += '&';  // not a reference we decode: it stays, and the scan goes on after the "&"
      ++I;
      continue;
    }
    if (Code < 32 || Code == 160)
      Out += ' ';
    else
      AppendWindows1252AsUtf8(Out, static_cast<unsigned char>(Code));
    I += Reference.size();
  }
  return Out;
}

}  // namespace twk
