// TSendMail mails a stored snapshot as an HTML message over SMTP (libcurl's SMTP client and
// MIME builder).
//
// The message:
//   multipart/mixed
//     multipart/related              (only when stored files are embedded, otherwise the
//       text/html; charset=C           HTML part stands alone)
//       FILE  Content-ID, Content-Location, inline
//     FILE    Content-Disposition: attachment, Content-Location
// The HTML part is the stored page, optionally with its new text highlighted, with the bookmark
// table put right after its BODY tag. A stored page is outside input: its scripts, handler
// attributes and BASE elements are taken out, references to files mailed with it become
// "cid:" references to their parts, every other relative reference is made absolute so it
// leads to the live site. A page that is not HTML goes as an attachment, with no HTML part.
//
// PrepareMessage reads everything from the collection (main thread); Send only uses what was
// read, so it may run on another thread, and Abort may be called from any thread meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/MailAddresses.h"

namespace twk {

class TBookmark;
class TBookmarkCollection;
class TConnectionSettings;

// One file of the message besides the HTML part.
struct TMailPart {
  std::string Content;
  std::string ContentType;  // media type, e.g. "image/png"
  std::string Charset;      // for text types; may be empty
  std::string Location;     // where it was downloaded from (Content-Location)
  std::string FileName;     // a generated, safe name
  std::string ContentId;    // without angle brackets
  bool Inline = false;      // referenced by the HTML part: embedded, not attached
};

class TSendMail {
public:
  // Settings gives the SMTP server, port, sender and login; PrepareMessage may change it (a
  // blank sender name becomes the sender address).
  TSendMail(TBookmarkCollection& Collection, TConnectionSettings& Settings);
  ~TSendMail();
  TSendMail(const TSendMail&) = delete;
  TSendMail& operator=(const TSendMail&) = delete;

  // Bytes sent so far and the message size, while sending.
  std::function<void(int64_t Position, int64_t Maximum)> OnProgress;
  std::function<void(const std::string& Text)> OnLog;

  // The recipient text as the user typed it; parsed by PrepareMessage.
  void SetRecipients(const std::string& Text) { FRecipients = Text; }
  const std::string& Recipients() const { return FRecipients; }
  // Certificate authorities to trust instead of the system's (tests, private networks).
  void SetCaFile(const std::string& Value) { FCaFile = Value; }

  // Builds the message for the snapshot. Throws ESendMailError for a snapshot that is not
  // found, recipients that do not parse, a missing sender address or a subject with line
  // breaks; TSnapshotManagerException when the stored page is missing. Nothing is sent.
  void PrepareMessage(const std::string& Subject, int32_t SnapshotId, bool WithHeader, bool Highlight,
                      bool IncludeAllUrls);
  // Sends the prepared message; throws ESendMailError ("Sendmail Error: ..." with the server's
  // last reply) when the session fails or is aborted. The session is closed in every case.
  void Send();
  // Ends a running Send; it then fails. May be called from any thread.
  void Abort() { FAborted = true; }

  // What PrepareMessage built.
  const std::string& HeaderHtml() const { return FHeaderHtml; }
  const std::string& HtmlBody() const { return FHtmlBody; }
  const std::string& Charset() const { return FCharset; }
  const std::vector<TMailPart>& Parts() const { return FParts; }
  const std::vector<TMailAddress>& To() const { return FTo; }
  bool Prepared() const { return FPrepared; }

private:
  void Log(const std::string& Text);

  TBookmarkCollection& FCollection;
  TConnectionSettings& FSettings;
  std::string FRecipients = "nobody@localhost";
  std::string FCaFile;
  std::atomic<bool> FAborted{false};

  bool FPrepared = false;
  std::string FHeaderHtml;
  std::string FSubject;
  TMailAddress FFrom;
  std::vector<TMailAddress> FTo;
  bool FHasHtml = false;
  std::string FHtmlBody;
  std::string FCharset;
  std::vector<TMailPart> FParts;
  // The session's settings, copied when the message is prepared.
  std::string FServer;
  int32_t FPort = 25;
  std::string FLogin;
  std::string FPassword;
};

// The bookmark table put at the start of a mailed page: the bookmark's link, URL, last change,
// description and next check, every value HTML-escaped, links only for http and https URLs, a
// "user:password@" part of the URL shown as "***@".
std::string BookmarkTableHtml(const TBookmark& Bookmark);

}  // namespace twk
