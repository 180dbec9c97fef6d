// One page fetched and read the way exploring reads it: a connection for its scheme, the proxy
// of the connection settings, Get (or GetInfo for the headers and the first bytes), and for an
// HTML page the parse into title, text lines and references. The command line's "fetch" is a
// thin front end over FetchPage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "explore/UrlConnections.h"
#include "explore/UrlContents.h"

namespace twk {

class TConnectionSettings;

// The proxy part of the connection settings, copied: an exploring thread takes its copy when it
// is made on the main thread, so the settings window may change the settings meanwhile.
struct TProxySettings {
  bool UseProxy = false;
  std::string Host;
  int32_t Port = 0;
  bool NeedUID = false;
  std::string UserName;
  std::string Password;
  static TProxySettings From(const TConnectionSettings& Settings);
};

// Sets the connection's proxy from the settings when UseProxy is on (with the proxy's own
// credentials when ProxyNeedUID is on) and logs "Using Proxy: host:port".
void ApplyProxySettings(TURLConnection& Connection, const TProxySettings& Proxy);
void ApplyProxySettings(TURLConnection& Connection, const TConnectionSettings& Settings);

struct TFetchOptions {
  bool InfoOnly = false;     // GetInfo: the headers and the first InfoLimit bytes
  std::string CaFile;        // certificate authorities to trust instead of the system's
  const TConnectionSettings* Settings = nullptr;  // the proxy; none for a direct connection
  TURLConnection::TLogEvent OnLog;               // the connection's detailed log
};

struct TFetchedPage {
  TUrlInfo UrlInfo;
  int StatusCode = 0;
  std::string StatusText;
  bool Truncated = false;  // the size limit cut the content
  TContentKind Kind = ck_Page;
  // The URL item (URI, RealLocation, ContentType, Charset, BaseHREF, description, keywords,
  // hashes), the bytes and, for an HTML page, their parse.
  TUrlContent Content;
  bool Parsed = false;
};

// Throws EUrlConnectionError with the connection's message when the request fails, and
// 'Protocol "ftp" is not supported' for a scheme no connection serves.
std::unique_ptr<TFetchedPage> FetchPage(const std::string& Url, const TFetchOptions& Options);

}  // namespace twk
