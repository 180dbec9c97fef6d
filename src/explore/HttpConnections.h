// THTTPConnection: http and https over libcurl, one easy handle per request.
//
// What a request does, whatever the server answers:
// - Redirects are followed here, not inside curl, so that each hop is logged ("REDIRECT TO "),
//   reported through OnRedirect, limited to 20, and allowed only to http and https. Cookies set
//   by one hop go with the next (the handle's own cookie store, or the shared TCookieManager).
// - Credentials (Username/Password, or those OnAuthorization gives for a 401 reply) are sent
//   only to the scheme, host and port of the URL asked for, never to a host a redirect leads to.
//   Proxy credentials go only to the proxy.
// - TLS 1.2 or later with the peer's certificate and host name verified against the system's
//   trust store (or CaFile). A failed verification fails the request with curl's message.
// - Time-outs from Timeouts; Abort from another thread ends a running transfer at once (it
//   sets a flag and wakes the transfer's poll), and the request fails with "Connection aborted".
// - The headers of one hop's replies may add up to 256 KiB; more (a server that sends header
//   lines or interim replies without end) fails the request with "The reply's headers are too
//   long (more than 256 KiB)", which is no passing failure.
// - The size limit (DownloadLimit for Get, InfoLimit for GetInfo) ends the transfer as a
//   success with the content truncated at the limit. Compressed replies are unpacked, and the
//   limit counts unpacked bytes.
// - A final status outside 200-299 fails the request with the status line as its message;
//   UrlInfo and Content keep what arrived.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "explore/UrlConnections.h"

namespace twk {

// True when the HTTP library can speak TLS (checked once).
bool SslAvailable();

// A local date-time as an HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT"); empty for 0 or less.
std::string HttpDate(TDateTime Local);

// "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)", the User-Agent of every request.
extern const char* const kDefaultUserAgent;

// An in-memory cookie store that several requests share (each connection keeps its own
// cookies across one request's redirects without one). Safe to share between threads.
class TCookieManager {
public:
  TCookieManager();
  ~TCookieManager();
  TCookieManager(const TCookieManager&) = delete;
  TCookieManager& operator=(const TCookieManager&) = delete;
  void* Share() const { return FShare; }  // the curl share handle

private:
  struct TLocks;
  void* FShare;
  std::unique_ptr<TLocks> FLocks;
};

class THTTPAsync;

class THTTPConnection : public TURLConnection {
public:
  THTTPConnection();
  ~THTTPConnection() override;

  void GetInfo(const std::string& Url) override;
  void Get(const std::string& Url) override;
  void Post(const std::string& Url) override;
  // Runs the get on a thread of its own (HTTP/1.0). Its completion copies the reply into
  // Content and calls OnDone(Tag, true, code) through PostToMainThread, or on the get's own
  // thread when that is not set. Destroying the connection cancels a running get.
  void GetAsync(const std::string& Url) override;

  int64_t BytesTransferred() const override { return FBytesTransferred.load(); }
  std::string StatusText() const override;
  std::string HeaderInfo() const override;
  int StatusCode() const override { return FStatusCode.load(); }
  int ConnectionState() const override { return FConnectionState.load(); }
  // Safe from any thread while a request runs: logs "ABORTING HTTP CONNECTION" and ends it.
  void Abort() override;
  // 2 for "image/" replies, 1 for "/plain" ones, else 0.
  TContentKind ContentKind() const override;
  int32_t ContentLength() const override;

  // True when the last request stopped at its size limit.
  bool Truncated() const { return FTruncated; }
  // True when the last request was conditional and the server answered 304 Not Modified (a
  // success without content).
  bool NotModified() const { return FNotModified; }

  // Conditional request headers: an HTTP date (see HttpDate) and an entity tag as the server
  // sent it. Empty: not sent.
  std::string IfModifiedSince;
  std::string IfNoneMatch;

  std::shared_ptr<TCookieManager> CookieManager;
  // Certificate authorities to trust instead of the system's (a PEM file); empty for the system's.
  std::string CaFile;
  // Hands the asynchronous get's completion to the main thread.
  std::function<void(std::function<void()>)> PostToMainThread;

private:
  friend class THTTPAsync;
  friend struct THttpCallbacks;
  enum class TMode { Get, Info, Post };
  struct TRequest;

  void Request(const std::string& Url, TMode Mode);
  void Configure(TRequest& R);
  void Perform(TRequest& R);
  // Fills UrlInfo and keeps the reply of the last hop.
  void FinishReply(TRequest& R);
  void SetConnectionState(int State, const std::string& Text);
  bool HeaderLine(TRequest& R, std::string_view Line);
  void WorkBegin(TRequest& R);
  size_t Body(TRequest& R, std::string_view Data);

  // Reply of the last request, read by other threads (status strip, abort).
  mutable std::mutex FReplyLock;
  std::string FReplyContentType;
  std::string FReplyText;
  std::string FHeaderInfo;
  int32_t FReplyContentLength = -1;
  std::atomic<int> FStatusCode{0};
  std::atomic<int> FConnectionState{1};
  std::atomic<int64_t> FBytesTransferred{0};
  std::atomic<bool> FAborted{false};
  bool FTruncated = false;
  bool FNotModified = false;
  std::string FLastError;

  // The transfer's poll handle while a request runs, so that Abort can wake it.
  std::mutex FMultiLock;
  void* FMulti = nullptr;

  std::shared_ptr<THTTPAsync> FAsync;
  bool FHttpOneZero = false;  // the asynchronous get's own connection speaks HTTP/1.0
};

}  // namespace twk
