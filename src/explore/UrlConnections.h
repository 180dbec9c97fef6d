// URL connections: one object fetches one URL and reports what it learned about it in a
// TUrlInfo. CreateURLConnection picks the class by scheme: THTTPConnection (HttpConnections.h)
// for http and https, TFileConnection for file, TResourceConnection for res (pages compiled
// into the program); any other scheme yields no connection.
//
// A connection is created, configured, used for one request and freed by one thread. Only
// Abort may be called from another thread while a request runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/DateTimes.h"
#include "platform/Exceptions.h"

namespace twk {

// A GetInfo transfer stops after this many bytes; the title is searched in them.
constexpr int32_t InfoLimit = 2048;
// A Get transfer stops after this many bytes. Reaching either limit is success: the content is
// kept, truncated at the limit, and the log says so.
constexpr int32_t DownloadLimit = 1048576;

struct TUrlInfo {
  std::string ContentType;     // the Content-Type reply header; "text/html" for files
  int32_t ContentLength = -1;  // Content-Length, -1 when absent; the size for files
  TDateTime LastModified = 0;  // Last-Modified in local time, 0 when absent and for files
  std::string Title;           // page title in UTF-8, only for "text/html" replies
  std::string RealLocation;    // the URL read after redirects; the local path for files
  bool Valid = false;          // filled from a reply
  std::string ETag;            // the ETag reply header, for the next conditional request
};

// A failed request. SocketError is the socket error code behind the failure (the codes and
// texts of WinSockErrorText), 0 when it was not a socket error; StatusCode is the HTTP status of
// the final reply, 0 when none arrived.
class EUrlConnectionError : public ETwkException {
public:
  explicit EUrlConnectionError(const std::string& Message, int SocketError = 0, int StatusCode = 0)
      : ETwkException(Message), FSocketError(SocketError), FStatusCode(StatusCode) {}
  int SocketError() const { return FSocketError; }
  int StatusCode() const { return FStatusCode; }

private:
  int FSocketError;
  int FStatusCode;
};

// The text of a socket error code ("Connection refused" for 10061, "Host not found" for 11001,
// "Not a WinSock error" for codes it does not know).
std::string WinSockErrorText(int Code);
// The socket error code for an errno value (ECONNREFUSED gives 10061), 0 when there is none.
int SocketErrorOfErrno(int ErrorNumber);

// What OnAuthorization is asked: the server's realm, and the credentials to answer with.
struct TAuthentication {
  std::string Realm;
  std::string Username;
  std::string Password;
};

// ContentKind values.
enum TContentKind : uint8_t { ck_Page = 0, ck_PlainText = 1, ck_Image = 2 };

// Time-outs of one request: connecting, a transfer that delivers less than one byte a second,
// and the whole request including redirects.
struct TConnectionTimeouts {
  int ConnectSeconds = 30;
  int LowSpeedSeconds = 60;
  int TotalSeconds = 300;
};

class TURLConnection {
public:
  using TLogEvent = std::function<void(const std::string& Text)>;
  using TProgressEvent = std::function<void(const std::string& Text, int64_t Position, int64_t Maximum)>;
  using TConnectionEvent = std::function<void(TURLConnection& Connection)>;
  using TDoneEvent = std::function<void(int Tag, bool Done, int Code)>;
  using TRedirectEvent = std::function<void(const std::string& NewUrl)>;
  // Fills the credentials and returns true to answer a 401 reply; false leaves it unanswered.
  using TAuthorizationEvent = std::function<bool(TAuthentication& Authentication)>;

  TURLConnection() = default;
  TURLConnection(const TURLConnection&) = delete;
  TURLConnection& operator=(const TURLConnection&) = delete;
  virtual ~TURLConnection() = default;

  // Headers and the first InfoLimit bytes.
  virtual void GetInfo(const std::string& Url) = 0;
  // The whole resource, up to DownloadLimit bytes.
  virtual void Get(const std::string& Url) = 0;
  virtual void Post(const std::string& Url) { Get(Url); }
  // Starts a get whose completion is reported through OnDone; the base gets at once and
  // swallows a failure.
  virtual void GetAsync(const std::string& Url);
  virtual void PostAsync(const std::string& Url) { Post(Url); }

  void CreateContentStream();
  // The content read. A connection without a supplied buffer creates and owns one.
  std::string& Content();
  // Reads into a buffer the caller owns (and keeps alive while the connection lives).
  void SetContent(std::string* Buffer) { FContent = Buffer; }

  virtual int64_t BytesTransferred() const { return 0; }
  virtual std::string StatusText() const { return "Can't get file"; }
  virtual std::string HeaderInfo() const { return {}; }
  // 404 until a file or resource was read, then 200.
  virtual int StatusCode() const { return FRead ? 200 : 404; }
  // 0 while a request is prepared or runs, 1 after it ended; 2 connected, 3 resolving.
  virtual int ConnectionState() const { return 0; }
  virtual void Abort() {}
  virtual TContentKind ContentKind() const { return FContentKind; }
  virtual int32_t ContentLength() const { return FContentLength; }

  void Log(const std::string& Text) const;
  void Progress(const std::string& Text, int64_t Position, int64_t Maximum) const;

  // Callbacks. OnLog and OnProgress run on the thread that performs the request.
  TLogEvent OnLog;
  TProgressEvent OnProgress;
  TConnectionEvent OnHeaderInfo, OnWorkBegin, OnWorkEnd, OnWork;
  TDoneEvent OnDone;
  TRedirectEvent OnRedirect;
  TAuthorizationEvent OnAuthorization;

  TUrlInfo UrlInfo;

  // Request settings. An empty ProxyServer means a direct connection; an empty or
  // non-numeric ProxyPort means 80.
  std::string ProxyServer, ProxyPort, ProxyUsername, ProxyPassword;
  std::string Username, Password;
  std::string UserAgent;
  bool BasicAuthentication = false;
  std::string PostContentType;
  std::string PostData;
  int Tag = 0;
  TConnectionTimeouts Timeouts;

protected:
  void SetContentKind(TContentKind Value) { FContentKind = Value; }
  void SetContentLength(int32_t Value) { FContentLength = Value; }
  void SetRead() { FRead = true; }
  void Done(int Code) const {
    if (OnDone) OnDone(Tag, true, Code);
  }

private:
  std::unique_ptr<std::string> FOwnedContent;
  std::string* FContent = nullptr;
  TContentKind FContentKind = ck_Page;
  int32_t FContentLength = 0;
  bool FRead = false;
};

// file: URLs. The path is read as a regular file, at most DownloadLimit bytes of it; the reply
// always says "text/html" (the kind follows the extension).
class TFileConnection : public TURLConnection {
public:
  void GetInfo(const std::string& Url) override { Get(Url); }
  void Get(const std::string& Url) override;

private:
  std::string FFileName;
};

// res: URLs, served from the pages compiled into the program ("res:///welcome.htm").
class TResourceConnection : public TURLConnection {
public:
  // A resource is always read whole; GetInfo is the same as Get.
  void GetInfo(const std::string& Url) override { Get(Url); }
  void Get(const std::string& Url) override;
};

// A new connection for the URL's scheme, or null for a scheme none serves.
std::unique_ptr<TURLConnection> CreateURLConnection(const std::string& Url);

// protocol "://" host [":" port] path: the port is left out when it is the scheme's default
// (80 for http, 443 for https, 21 for ftp), not a number or not positive. User and password
// are never written.
std::string BuildUriText(const std::string& Protocol, const std::string& Host, const std::string& Port,
                         const std::string& PathAndQuery);

// The title of a page: the text between the first "<TITLE>" and the first "</TITLE>" (without
// regard to case) within the first 2048 bytes, decoded, trimmed and turned into UTF-8 from
// Charset. Empty when there is none.
std::string ExtractTitle(const std::string& Content, const std::string& Charset);

}  // namespace twk
