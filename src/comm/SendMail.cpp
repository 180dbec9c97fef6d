/*
 * Mails a stored snapshot of a bookmarked page over SMTP with libcurl, in two steps that must run
 * in order. PrepareMessage reads the page and, on request, its other stored files, points
 * references between them at cid: addresses, and leaves the finished body, parts, mail addresses
 * and server settings in the object's fields. Send builds the MIME tree from those fields and runs
 * the transfer. FPrepared links the two steps, while FAborted, cleared in the first, stops the
 * transfer from within curl's progress callback. A failed transfer surfaces as ESendMailError,
 * with the server's last reply when there is one.
 */
#include "comm/SendMail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>

#include "collection/BookmarkCollections.h"
#include "collection/ContentManagers.h"
#include "collection/SnapshotReading.h"
#include "offline/LinkRewriting.h"
#include "offline/OfflinePages.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"
#include "settings/AppSettings.h"

namespace twk {

namespace {

constexpr const char* kTableHead =
    "<center><br><table border=\"2\" width=\"600\" bgcolor=\"#C0C0C0\" bordercolorlight=\"#FFFFFF\" "
    "bordercolordark=\"#808080\"><tr><td width=\"1063\" colspan=\"2\" bordercolorlight=\"#C0C0C0\" "
    "bordercolordark=\"#C0C0C0\" bgcolor=\"#000080\"><p align=\"center\"><b><font color=\"#FFFFFF\" "
    "face=\"Arial\">Tarnwick Message&nbsp;</font></b></td></tr>";
constexpr const char* kTableRow =
    "<tr>  <td width=\"0%\"><font face=\"Arial\" size=\"2\">$NAME</font></td>  <td width=\"100%\"><font size=\"2\" "
    "face=\"Arial\">$VALUE</font></td></tr>";
constexpr const char* kTableEnd = "</table></center><br><hr>";

// A link only to the web; anything else (javascript:, data:, file:) is shown as text.
std::string LinkHtml(const std::string& Url, const std::string& Text) {
  const std::string Scheme = LowerCase(UrlScheme(Url));
  if (Scheme != "http" && Scheme != "https") return HtmlEscape(Text);
  return "<A HREF=\"" + HtmlEscape(Url) + "\" target=\"_blank\">" + HtmlEscape(Text) + "</A>";
}

// Both arguments are inserted as HTML, so callers escape them first. The name goes in before the
// value, so a "$NAME" inside a bookmark's text stays as it is.
std::string TableRow(const std::string& Name, const std::string& Value) {
  return ReplaceAll(ReplaceAll(kTableRow, "$NAME", Name), "$VALUE", Value);
}

// A token as RFC 2045 allows in a parameter (charset names: "utf-8", "windows-1252", ...).
bool IsToken(std::string_view Text) {
  if (Text.empty() || Text.size() > 64) return false;
  for (const char C : Text)
    if (!std::isalnum(static_cast<unsigned char>(C)) && !std::strchr("-_.:+", C)) return false;
  return true;
}

// "type/subtype" made of tokens; anything else is sent as application/octet-stream.
std::string SafeMediaType(const std::string& Type) {
  // Splits at the first slash. A second slash, a blank or a semicolon fails the token test, so
  // "text/html; charset=utf-8" becomes application/octet-stream as a whole; a charset travels
  // separately in the part.
  const size_t Slash = Type.find('/');
  if (Slash == std::string::npos || !IsToken(std::string_view(Type).substr(0, Slash)) ||
      !IsToken(std::string_view(Type).substr(Slash + 1)))
    return "application/octet-stream";
  return LowerCase(Type);
}

// A file name made only of A-Z a-z 0-9 . _ - from the URL's last segment.
std::string PartFileName(const std::string& Url, size_t Number) {
  // Query and fragment go first, as they may contain slashes themselves. "/dir/a b&&c.png?x=1"
  // leaves "a b&&c.png", and each run of other characters shrinks to one underscore, giving
  // "a_b_c.png".
  std::string Last = Url.substr(0, Url.find_first_of("?#"));
  Last = Last.substr(Last.find_last_of('/') == std::string::npos ? 0 : Last.find_last_of('/') + 1);
  std::string Name;
  for (const char C : Last) {
    const bool Kept = std::isalnum(static_cast<unsigned char>(C)) || C == '.' || C == '_' || C == '-';
    if (!Kept && !Name.empty() && Name.back() == '_') continue;
    Name += Kept ? C : '_';
    if (Name.size() >= 60) break;
  }
  // Leading dots are removed, so the result cannot be ".." or a hidden file. If nothing is left,
  // the number names the part: "/dir/" with Number 3 gives "part3".
  Name.erase(0, Name.find_first_not_of('.'));
  return Name.empty() ? Format("part%zu", Number) : Name;
}

// A Content-Location value only when it is printable ASCII of a sane length.
std::string SafeLocation(const std::string& Url) {
  if (Url.size() > 900) return "";
  for (const char C : Url) {
    const auto B = static_cast<unsigned char>(C);
    if (B <= 0x20 || B >= 0x7f || C == '"') return "";
  }
  return Url;
}

const std::string& ContentGuid(const TSnapshot& Snapshot, const TURL& Url) {
  return Url.GUID().empty() ? Snapshot.ParentGUID() : Url.GUID();
}

// The base a resource's relative references were resolved against before any BASE element.
std::string InitialBase(const TURL& Url) {
  // After a redirect the final address is the base. A recorded location without "://" is not
  // absolute, so the requested URI is used instead.
  const std::string& Location = IsBlank(Url.RealLocation()) ? Url.URI() : Url.RealLocation();
  return UrlBase(Location.find("://") != std::string::npos ? Location : Url.URI());
}

std::string LookupKey(const std::string& Url) { return LowerCase(NormalizeUrl(Url)); }

// Right after the ">" that closes the first BODY start tag (found without regard to case).
std::string InsertAfterBodyTag(const std::string& Page, const std::string& Html) {
  const std::string Lower = LowerCase(Page);
  for (size_t At = Lower.find("<body"); At != std::string::npos; At = Lower.find("<body", At + 1)) {
    // Checks that the tag name ends here, so "<bodyguard>" is passed over and the search goes on.
    // A page without a BODY tag is returned unchanged.
    const char Next = At + 5 < Lower.size() ? Lower[At + 5] : '\0';
    if (Next != '>' && Next != '/' && !std::isspace(static_cast<unsigned char>(Next))) continue;
    const size_t Close = Lower.find('>', At);
    if (Close == std::string::npos) return Page;
    return Page.substr(0, Close + 1) + Html + Page.substr(Close + 1);
  }
  return Page;
}

struct TCurlSlist {
  curl_slist* List = nullptr;
  ~TCurlSlist() { curl_slist_free_all(List); }
  void Add(const std::string& Line) {
    // The old list stays in List until the append has succeeded: on failure curl returns null and
    // leaves it intact, so the destructor can still free it.
    curl_slist* Next = curl_slist_append(List, Line.c_str());
    if (!Next) throw ESendMailError("Sendmail Error: out of memory");
    List = Next;
  }
};

struct TCurlSession {
  CURL* Easy = curl_easy_init();
  curl_mime* Mime = nullptr;
  ~TCurlSession() {
    if (Mime) curl_mime_free(Mime);
    if (Easy) curl_easy_cleanup(Easy);  // closes the connection (QUIT) if still open
  }
};

// What the transfer's callbacks share with Send.
struct TTransfer {
  const std::atomic<bool>* Aborted = nullptr;
  std::function<void(int64_t, int64_t)> Progress;
  std::function<void(const std::string&)> Log;
  bool Greeted = false;
  std::string LastReply;  // the server's last reply, all its lines
  bool ReplyDone = true;
  int64_t Estimate = 0;
  int64_t Sent = 0;
};

int OnDebug(CURL*, curl_infotype Type, char* Data, size_t Size, void* User) {
  auto& T = *static_cast<TTransfer*>(User);
  // Only what the server says is kept: what the client sends includes the log-in.
  if (Type != CURLINFO_HEADER_IN) return 0;
  const std::string Line = TrimChars(std::string(Data, Size), "\r\n");
  // A finished reply is kept until the next one starts, so the server's last words are still there
  // after a failure. "250-A" and then "250 B" end up as one reply of two lines.
  if (T.ReplyDone) T.LastReply.clear();
  if (!T.LastReply.empty()) T.LastReply += "\r\n";
  T.LastReply += Line;
  // "250-..." continues a reply, "250 ..." ends it.
  T.ReplyDone = !(Line.size() > 3 && Line[3] == '-');
  if (!T.Greeted) {
    T.Greeted = true;
    if (T.Log) T.Log("SMTP: Connected");
  }
  return 0;
}

int OnProgressCb(void* User, curl_off_t, curl_off_t, curl_off_t UlTotal, curl_off_t UlNow) {
  auto& T = *static_cast<TTransfer*>(User);
  // A non-zero result makes curl stop with CURLE_ABORTED_BY_CALLBACK; this is how a running
  // transfer notices the abort flag.
  if (T.Aborted->load()) return 1;
  // Progress is reported only when the count has grown. The total is raised to the bytes sent if
  // the estimate was low: an estimate of 3000 with 3200 sent reports 3200 of 3200.
  if (UlNow > T.Sent) {
    T.Sent = UlNow;
    if (T.Progress) T.Progress(UlNow, std::max<int64_t>(UlTotal > 0 ? UlTotal : T.Estimate, UlNow));
  }
  return 0;
}

// Log-in and TLS failures count as connect failures even if the server has already sent its
// greeting, because the message itself has not gone out at that stage.
bool IsConnectFailure(CURLcode Code) {
  switch (Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_LOGIN_DENIED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_AUTH_ERROR: return true;
    default: return false;
  }
}

// A host name or address that may stand in an smtp:// URL.
std::string SmtpHostForUrl(const std::string& Host) {
  // A colon is taken to mean an IPv6 address, which a URL needs in brackets: "::1" becomes
  // "[::1]". A port typed behind the name, as in "mailhost:587", is refused for its non-hex
  // letters; the port has its own setting.
  if (Host.find(':') != std::string::npos) {
    for (const char C : Host)
      if (!std::isxdigit(static_cast<unsigned char>(C)) && C != ':' && C != '.') return "";
    return "[" + Host + "]";
  }
  for (const char C : Host)
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '.' && C != '-' && C != '_') return "";
  return Host;
}

void CheckCurl(CURLcode Code) {
  if (Code != CURLE_OK) throw ESendMailError(std::string("Sendmail Error: ") + curl_easy_strerror(Code));
}

}  // namespace

std::string BookmarkTableHtml(const TBookmark& Bookmark) {
  std::string Html = kTableHead;
  // A password in the bookmark's URL stays out of the mail.
  const std::string Url = HideUrlCredentials(Bookmark.Url());
  Html += TableRow("Bookmark:", LinkHtml(Url, Bookmark.Name()));
  Html += TableRow("URL:", LinkHtml(Url, Url));
  Html += TableRow("Changes&nbsp;Detected:", HtmlEscape(Bookmark.GetFieldText("LASTCHANGE")));
  Html += TableRow("Description:", HtmlEscape(Bookmark.Description()));
  Html += TableRow("Next&nbsp;Autocheck:", HtmlEscape(Bookmark.GetFieldText("NEXTCHECKTIME")));
  return Html + kTableEnd;
}

TSendMail::TSendMail(TBookmarkCollection& Collection, TConnectionSettings& Settings)
    : FCollection(Collection), FSettings(Settings) {}

TSendMail::~TSendMail() = default;

void TSendMail::Log(const std::string& Text) {
  if (OnLog) OnLog(Text);
}

void TSendMail::PrepareMessage(const std::string& Subject, int32_t SnapshotId, bool WithHeader, bool Highlight,
                               bool IncludeAllUrls) {
  Log("Preparing Message to send");
  // Cleared first and set again at the very end, so an exception anywhere between leaves nothing
  // that Send would accept, even if an earlier message had been ready.
  FPrepared = false;
  FAborted = false;
  FParts.clear();
  FHtmlBody.clear();
  FHeaderHtml.clear();
  FCharset.clear();
  FHasHtml = false;
  TSnapshotManager* Snapshots = FCollection.SnapMgr();
  std::unique_ptr<TSnapshot> Snapshot;
  try {
    // A read error is logged and then treated like a missing snapshot, so the caller sees the same
    // exception for both; having no snapshot manager ends the same way.
    if (Snapshots) Snapshot = Snapshots->GetSnapshot(SnapshotId);
  } catch (const std::exception& E) {
    DebugLog(std::string("SendMail: snapshot not read: ") + E.what());
  }
  if (!Snapshot) throw ESendMailError(Format("Snapshot (%d) not found", SnapshotId));

  if (WithHeader) {
    std::unique_ptr<TBookmark> Bookmark;
    try {
      Bookmark = FCollection.GetBookmark(Snapshot->ParentId());
    } catch (const std::exception& E) {
      DebugLog(std::string("SendMail: bookmark not read: ") + E.what());
    }
    if (Bookmark) FHeaderHtml = BookmarkTableHtml(*Bookmark);
  }

  RefuseHeaderBreaks(Subject, "The subject");
  FSubject = Subject;
  // This changes the settings object and not just this message: a blank sender name becomes the
  // sender address from here on.
  if (IsBlank(FSettings.SmtpUserName())) FSettings.SetSmtpUserName(FSettings.SmtpUserAddress());
  if (IsBlank(FSettings.SmtpUserAddress())) throw ESendMailError("No sender address: set the sender e-mail in the settings");
  FFrom = ParseMailbox(FSettings.SmtpUserAddress());
  FFrom.Name = FSettings.SmtpUserName();
  RefuseHeaderBreaks(FFrom.Name, "The sender name");
  FTo = ParseAddressList(FRecipients);
  if (FTo.empty()) throw ESendMailError("No recipient: enter an e-mail address");
  FServer = TrimBlanks(FSettings.SmtpServer());
  FPort = FSettings.SmtpPort();
  FLogin = FSettings.SmtpLoginName();
  FPassword = FSettings.SmtpPassword();

  // Everything the message carries is read first; the references are rewritten once it is
  // known which files go with it.
  const std::unique_ptr<TURL> MainUrl = RequireMainUrl(*Snapshots, *Snapshot);
  std::string Page = ReadMainPage(*Snapshots, *Snapshot, *MainUrl);
  struct TStored {
    std::unique_ptr<TURL> Item;
    std::string Bytes;
  };
  std::vector<TStored> Others;
  if (IncludeAllUrls) {
    TUrlList Urls(true);
    Snapshots->GetSnapshotUrls(Snapshot->ID(), Urls);
    for (int I = 0; I < Urls.Count(); ++I) {
      const auto* Url = ItemAs<TURL>(Urls.Items(I));
      if (!Url || Url->ID() == MainUrl->ID() || Url->State() != us_Loaded || Url->ContentHash() == 0) continue;
      TStored Stored;
      if (!Snapshots->ReadContent(ContentGuid(*Snapshot, *Url), Url->ContentHash(), Stored.Bytes)) {
        Log("Not stored, left out: " + HideUrlCredentials(Url->URI()));
        continue;
      }
      // Urls ends with this block while Others is needed until the parts are built, so the item is
      // cloned. The copy is made from a TURL, which makes the cast valid.
      std::unique_ptr<TItem> Copy = CloneItem(Url);
      Stored.Item.reset(static_cast<TURL*>(Copy.release()));
      Others.push_back(std::move(Stored));
    }
  }

  // Time and snapshot number tell the ids of different messages apart. At time 1700000000 with
  // snapshot 7, the first file is "part1.1700000000.7@tarnwick". The link made in Target and the
  // ContentId set further down must keep this same form, or the page's references find no part.
  const std::string Stamp = Format("%lld.%d", static_cast<long long>(std::time(nullptr)), SnapshotId);
  std::unordered_map<std::string, size_t> ByUrl;
  // A page may refer to a file by its requested or its final address, so both lead to it. When two
  // files share a key, emplace keeps the first.
  for (size_t I = 0; I < Others.size(); ++I) {
    ByUrl.emplace(LookupKey(Others[I].Item->URI()), I);
    if (!IsBlank(Others[I].Item->RealLocation())) ByUrl.emplace(LookupKey(Others[I].Item->RealLocation()), I);
  }
  std::set<size_t> Used;
  // Besides giving the new link, the lookup records the file in Used, which later decides between
  // inline and attachment. References from stylesheets and other stored pages count too, so all
  // rewriting has to be finished before the parts are made. An empty result means that no file for
  // this address travels with the mail.
  const TLinkTarget Target = [&](const std::string& Url) -> std::string {
    const auto Found = ByUrl.find(LookupKey(Url));
    if (Found == ByUrl.end()) return "";
    Used.insert(Found->second);
    return Format("cid:part%zu.%s@tarnwick", Found->second + 1, Stamp.c_str());
  };
  // The order matters: references are first rewritten against the initial base, and the BASE
  // element goes in afterwards, so it cannot influence that step. It carries the page's own BASE
  // address if one is recorded, and is added for web addresses only.
  auto CleanHtml = [&](const TURL& Item, std::string Html) {
    if (Highlight) Html = WithHighlightStyle(Item, std::move(Html));
    Html = EnsureHtmlStart(RewriteHtmlPage(Html, InitialBase(Item), Target));
    const std::string Base = IsBlank(Item.BaseHREF()) ? InitialBase(Item) : Item.BaseHREF();
    const std::string BaseScheme = LowerCase(UrlScheme(Base));
    return BaseScheme == "http" || BaseScheme == "https" ? InsertBaseHref(Html, Base) : Html;
  };

  const bool MainIsHtml = SameText(MainUrl->ContentType(), "text/html");
  for (size_t I = 0; I < Others.size(); ++I) {
    TURL& Item = *Others[I].Item;
    std::string& Bytes = Others[I].Bytes;
    if (SameText(Item.ContentType(), "text/html")) {
      Bytes = CleanHtml(Item, std::move(Bytes));
    } else if (SameText(Item.ContentType(), "text/css")) {
      Bytes = RewriteCss(Bytes, InitialBase(Item), Target);
    } else if (SameText(Item.ContentType(), "image/svg+xml")) {
      Bytes = StripScripts(Bytes);
    }
  }
  if (MainIsHtml) {
    FHasHtml = true;
    FCharset = IsToken(MainUrl->Charset()) ? MainUrl->Charset() : std::string();
    Page = CleanHtml(*MainUrl, std::move(Page));
    if (!FHeaderHtml.empty()) Page = InsertAfterBodyTag(Page, FHeaderHtml);
    FHtmlBody = std::move(Page);
  } else {
    // A main page that is not HTML becomes the first part, an attachment with number 0, and
    // FHasHtml stays false, so Send writes no HTML body. The other files are numbered from 1.
    TMailPart Part;
    Part.Content = std::move(Page);
    Part.ContentType = SafeMediaType(MainUrl->ContentType());
    Part.Location = SafeLocation(IsBlank(MainUrl->RealLocation()) ? MainUrl->URI() : MainUrl->RealLocation());
    Part.FileName = PartFileName(MainUrl->URI(), 0);
    FParts.push_back(std::move(Part));
  }
  for (size_t I = 0; I < Others.size(); ++I) {
    const TURL& Item = *Others[I].Item;
    TMailPart Part;
    Part.Content = std::move(Others[I].Bytes);
    Part.ContentType = SafeMediaType(Item.ContentType());
    if (Part.ContentType.starts_with("text/") && IsToken(Item.Charset())) Part.Charset = Item.Charset();
    Part.Location = SafeLocation(IsBlank(Item.RealLocation()) ? Item.URI() : Item.RealLocation());
    Part.FileName = PartFileName(Item.URI(), I + 1);
    Part.ContentId = Format("part%zu.%s@tarnwick", I + 1, Stamp.c_str());
    Part.Inline = FHasHtml && Used.count(I) > 0;
    FParts.push_back(std::move(Part));
  }
  FPrepared = true;
}

void TSendMail::Send() {
  if (!FPrepared) throw ESendMailError("Sendmail Error: no message is prepared");
  // The abort flag is cleared when a message is prepared, not here: an Abort from another thread
  // that comes just before Send starts still ends it.
  const std::string Host = SmtpHostForUrl(FServer);
  if (FServer.empty() || Host.empty())
    throw ESendMailError("Sendmail Error: no SMTP server is set, or its name is not valid: set the SMTP server in the settings");
  // A port outside 1 to 65535 falls back to 25, so 0 and 70000 both mean 25.
  const int32_t Port = FPort > 0 && FPort < 65536 ? FPort : 25;

  TCurlSession Session;
  if (!Session.Easy) throw ESendMailError("Sendmail Error: cannot start an SMTP session");
  CURL* Easy = Session.Easy;
  TTransfer Transfer;
  Transfer.Aborted = &FAborted;
  Transfer.Progress = OnProgress;
  Transfer.Log = OnLog;

  // The HTML part, the embedded files beside it, the attachments after.
  curl_mime* Top = curl_mime_init(Easy);
  Session.Mime = Top;
  auto AddFile = [&](curl_mime* Into, const TMailPart& Part) {
    curl_mimepart* P = curl_mime_addpart(Into);
    CheckCurl(curl_mime_data(P, Part.Content.data(), Part.Content.size()));
    std::string Type = Part.ContentType;
    if (!Part.Charset.empty()) Type += "; charset=" + Part.Charset;
    CheckCurl(curl_mime_type(P, Type.c_str()));
    CheckCurl(curl_mime_filename(P, Part.FileName.c_str()));
    CheckCurl(curl_mime_encoder(P, Part.ContentType.starts_with("text/") ? "quoted-printable" : "base64"));
    TCurlSlist Headers;
    if (!Part.ContentId.empty()) Headers.Add("Content-ID: <" + Part.ContentId + ">");
    if (!Part.Location.empty()) Headers.Add("Content-Location: " + Part.Location);
    Headers.Add(std::string("Content-Disposition: ") + (Part.Inline ? "inline" : "attachment") + "; filename=\"" +
                Part.FileName + "\"");
    CheckCurl(curl_mime_headers(P, Headers.List, 1));
    // Reached only when the call has succeeded; after a failure the list is still ours and the
    // destructor of Headers frees it.
    Headers.List = nullptr;  // the part owns them now
  };
  if (FHasHtml) {
    // A multipart/related level is added only when some file is inline. With one used image and
    // one unused PDF, the top level holds related(HTML, image) and then the PDF; with the PDF
    // alone, HTML and PDF sit side by side at the top.
    bool AnyInline = false;
    for (const TMailPart& Part : FParts) AnyInline = AnyInline || Part.Inline;
    curl_mime* HtmlHolder = Top;
    curl_mime* Related = nullptr;
    if (AnyInline) {
      Related = curl_mime_init(Easy);
      HtmlHolder = Related;
    }
    curl_mimepart* Html = curl_mime_addpart(HtmlHolder);
    CheckCurl(curl_mime_data(Html, FHtmlBody.data(), FHtmlBody.size()));
    const std::string Type = "text/html" + (FCharset.empty() ? std::string() : "; charset=" + FCharset);
    CheckCurl(curl_mime_type(Html, Type.c_str()));
    CheckCurl(curl_mime_encoder(Html, "quoted-printable"));
    if (Related) {
      for (const TMailPart& Part : FParts)
        if (Part.Inline) AddFile(Related, Part);
      curl_mimepart* Holder = curl_mime_addpart(Top);
      // On success the holder owns Related, which is then freed along with Top; on failure it is
      // still separate and has to be freed here.
      if (curl_mime_subparts(Holder, Related) != CURLE_OK) {
        curl_mime_free(Related);
        throw ESendMailError("Sendmail Error: cannot build the message");
      }
      CheckCurl(curl_mime_type(Holder, "multipart/related"));
    }
  }
  for (const TMailPart& Part : FParts)
    if (!Part.Inline) AddFile(Top, Part);

  TCurlSlist Headers, Rcpt;
  Headers.Add("Date: " + FormatMailDate(std::time(nullptr)));
  Headers.Add("From: " + FormatMailbox(FFrom));
  std::string To;
  for (const TMailAddress& A : FTo) {
    // Each address after the first starts a folded line: the blank after the line break marks it
    // as a continuation of the To header. Rcpt holds the bare addresses for the SMTP envelope.
    To += (To.empty() ? "" : ",\r\n ") + FormatMailbox(A);
    Rcpt.Add("<" + A.Address + ">");
  }
  Headers.Add("To: " + To);
  Headers.Add("Subject: " + EncodeHeaderText(FSubject));
  Headers.Add("X-Mailer: Tarnwick");

  const std::string Url = "smtp://" + Host + ":" + std::to_string(Port);
  const std::string From = "<" + FFrom.Address + ">";
  char ErrorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(Easy, CURLOPT_MAIL_FROM, From.c_str());
  // curl keeps pointers to the two lists and to ErrorText, whereas it copies strings such as the
  // URL, so those three have to live until curl_easy_perform returns.
  curl_easy_setopt(Easy, CURLOPT_MAIL_RCPT, Rcpt.List);
  curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers.List);
  curl_easy_setopt(Easy, CURLOPT_MIMEPOST, Top);
  curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorText);
  curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT, 30L);
  // These bounds end a session that stalls or drags on: less than 1 byte per second for 60
  // seconds, or 300 seconds in all, even if data is still flowing.
  curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(Easy, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(Easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!FCaFile.empty()) curl_easy_setopt(Easy, CURLOPT_CAINFO, FCaFile.c_str());
  // The password goes only over TLS: with a log-in the session refuses a server without
  // STARTTLS; without one, TLS is used whenever the server offers it.
  if (!FLogin.empty()) {
    curl_easy_setopt(Easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(Easy, CURLOPT_USERNAME, FLogin.c_str());
    curl_easy_setopt(Easy, CURLOPT_PASSWORD, FPassword.c_str());
  } else {
    curl_easy_setopt(Easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  }
  // OnDebug is called only in verbose mode. Without it Greeted would stay false, and a failed send
  // would be reported as a failed connect.
  curl_easy_setopt(Easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(Easy, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(Easy, CURLOPT_DEBUGDATA, &Transfer);
  // Progress callbacks are off by default in curl; with them off, neither progress nor an abort
  // would get through.
  curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, OnProgressCb);
  curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, &Transfer);

  // curl does not learn the size of a MIME message before sending it: the encoded size is
  // estimated (Base64 grows by a third, quoted-printable by rather less).
  int64_t Estimate = 2048 + static_cast<int64_t>(FHtmlBody.size()) * 11 / 10;
  for (const TMailPart& Part : FParts) Estimate += 512 + static_cast<int64_t>(Part.Content.size()) * 4 / 3;
  Transfer.Estimate = Estimate;

  Log("SMTP: Connecting to " + FServer + ":" + std::to_string(Port));
  const CURLcode Code = curl_easy_perform(Easy);
  if (Code == CURLE_OK) {
    // The total so far may have been an estimate, so the last report makes both numbers equal.
    if (OnProgress) OnProgress(Transfer.Sent, Transfer.Sent);
    Log("SMTP: Message sent");
    Log("SMTP: Disconnected");
    return;
  }
  std::string Stage;
  // FAborted is tested as well, because an abort can coincide with another curl error. Greeted
  // catches failures before the server has said anything whose codes are not in the connect list,
  // such as a connect time-out.
  if (Code == CURLE_ABORTED_BY_CALLBACK || FAborted)
    Stage = "Aborted";
  else if (IsConnectFailure(Code) || !Transfer.Greeted)
    Stage = "Failed on connect";
  else
    Stage = "Failed on send";
  std::string Detail = ErrorText[0] ? ErrorText : curl_easy_strerror(Code);
  std::string Message = "Sendmail Error: " + Stage + " (" + TrimBlanks(Detail) + ")";
  if (!Transfer.LastReply.empty()) Message += "\r\n\r\n" + TrimBlanks(Transfer.LastReply);
  Log(Message);
  Log("SMTP: Disconnected");
  throw ESendMailError(Message);
}

}  // namespace twk
