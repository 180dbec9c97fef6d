/*
 * Turns a URL into a fetched page: picks a connection for the scheme, sets up its log,
 * certificates and proxy, runs the request, then copies the outcome into a TFetchedPage. The
 * reply's details go into a URL item, which is handed to the content together with the bytes
 * before parsing. A failed request leaves by exception, so no partly filled page is returned.
 */
#include "explore/PageFetch.h"

#include "explore/Charsets.h"
#include "explore/HttpConnections.h"
#include "platform/Crc32.h"
#include "platform/StrUtils.h"
#include "platform/UrlHelpers.h"
#include "settings/AppSettings.h"

namespace twk {

TProxySettings TProxySettings::From(const TConnectionSettings& Settings) {
  // The values fill the struct by position, so they must keep the order in which its fields are
  // declared; swapped strings would still compile.
  return {Settings.UseProxy(),     Settings.ProxyHost(),     Settings.ProxyPort(),
          Settings.ProxyNeedUID(), Settings.ProxyUserName(), Settings.ProxyPassword()};
}

void ApplyProxySettings(TURLConnection& Connection, const TProxySettings& Proxy) {
  // A proxy switched on with a blank host counts as none, and the request goes out directly.
  if (!Proxy.UseProxy || IsBlank(Proxy.Host)) return;
  Connection.Log(Format("Using Proxy: %s:%d", Proxy.Host.c_str(), Proxy.Port));
  Connection.ProxyServer = Proxy.Host;
  Connection.ProxyPort = std::to_string(Proxy.Port);
  if (Proxy.NeedUID) {
    Connection.ProxyUsername = Proxy.UserName;
    Connection.ProxyPassword = Proxy.Password;
  }
}

void ApplyProxySettings(TURLConnection& Connection, const TConnectionSettings& Settings) {
  ApplyProxySettings(Connection, TProxySettings::From(Settings));
}

std::unique_ptr<TFetchedPage> FetchPage(const std::string& Url, const TFetchOptions& Options) {
  std::unique_ptr<TURLConnection> Connection = CreateURLConnection(Url);
  if (!Connection) throw EUrlConnectionError(Format("Protocol \"%s\" is not supported", UrlScheme(Url).c_str()));
  // Set before the proxy is applied, so that the "Using Proxy" line reaches this log too.
  Connection->OnLog = Options.OnLog;
  if (auto* Http = dynamic_cast<THTTPConnection*>(Connection.get())) {
    Http->CaFile = Options.CaFile;
    if (Options.Settings) ApplyProxySettings(*Http, *Options.Settings);
  }
  if (Options.InfoOnly)
    Connection->GetInfo(Url);
  else
    Connection->Get(Url);

  auto Page = std::make_unique<TFetchedPage>();
  Page->UrlInfo = Connection->UrlInfo;
  Page->StatusCode = Connection->StatusCode();
  Page->StatusText = Connection->StatusText();
  Page->Kind = Connection->ContentKind();
  if (auto* Http = dynamic_cast<THTTPConnection*>(Connection.get())) Page->Truncated = Http->Truncated();

  std::unique_ptr<TURL> Item = TURL::Create(Url);
  Item->SetContentType(Page->UrlInfo.ContentType);
  Item->SetContentSize(Page->UrlInfo.ContentLength);
  Item->SetLastModified(Page->UrlInfo.LastModified);
  Item->SetRealLocation(Page->UrlInfo.RealLocation);
  // Must come before the bytes are moved out below, as the charset is looked for in the content as
  // well as in the content type.
  Item->SetCharset(DeclaredCharset(Page->UrlInfo.ContentType, Connection->Content()));
  Page->Content.ContentData = std::move(Connection->Content());
  // The checksum covers the bytes as kept, so for a truncated page only the part that arrived.
  Item->SetContentHash(Crc32(Page->Content.ContentData));
  Page->Content.SetUrlItem(std::move(Item));
  // After a redirect the base comes from the address that finally answered, otherwise from the one
  // asked for.
  const std::string& Location = Page->UrlInfo.RealLocation.empty() ? Url : Page->UrlInfo.RealLocation;
  Page->Parsed = ParseUrlContent(Page->Content, UrlBase(Location));
  return Page;
}

}  // namespace twk
