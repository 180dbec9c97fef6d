#include "views/OfflineWeb.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "offline/OfflineManager.h"
#include "platform/DebugLog.h"

namespace twk {

void RegisterOfflineSchemes() {
  for (const std::string_view Name : {kOfflineHttpScheme, kOfflineHttpsScheme}) {
    QWebEngineUrlScheme Scheme(QByteArray(Name.data(), static_cast<int>(Name.size())));
    Scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
    Scheme.setDefaultPort(Name == kOfflineHttpScheme ? 80 : 443);
    // Secure, so that the pages' own https style sheets and images are no mixed content; no
    // CORS, no fetch API: a stored page reads nothing across origins.
    Scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(Scheme);
  }
}

void TOfflineSchemeHandler::requestStarted(QWebEngineUrlRequestJob* Job) {
  const std::string Url = Job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
  if (!FManager) {
    Job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Requests of our schemes come from pages, never from the program: command URLs are data here.
  const TOfflineAnswer Answer = FManager->Answer(Url, false);
  switch (Answer.Kind) {
    case oa_Content:
    case oa_Failed: {
      QByteArray Type = QByteArray::fromStdString(Answer.ContentType.empty() ? "text/html" : Answer.ContentType);
      if (!Answer.Charset.empty()) Type += "; charset=" + QByteArray::fromStdString(Answer.Charset);
      auto* Body = new QBuffer(Job);
      Body->setData(QByteArray::fromStdString(Answer.Data));
      Job->reply(Type, Body);
      break;
    }
    case oa_Redirect: Job->redirect(QUrl(QString::fromStdString(Answer.Location))); break;
    case oa_PassThrough: {
      // The online mode: the live page under its own address.
      const std::string Real = RealUrlOf(Url);
      if (Real.empty()) Job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      else Job->redirect(QUrl(QString::fromStdString(Real)));
      break;
    }
    case oa_NotFound: Job->fail(QWebEngineUrlRequestJob::UrlNotFound); break;
  }
}

void TOfflineInterceptor::interceptRequest(QWebEngineUrlRequestInfo& Info) {
  if (!FOffline) return;
  const QString Scheme = Info.requestUrl().scheme().toLower();
  if (Scheme == QLatin1String(kOfflineHttpScheme.data()) || Scheme == QLatin1String(kOfflineHttpsScheme.data()) ||
      Scheme == QLatin1String("data"))
    return;
  if (Scheme == QLatin1String("http") || Scheme == QLatin1String("https")) {
    const std::string Own = OfflineUrlOf(Info.requestUrl().toString(QUrl::FullyEncoded).toStdString());
    if (!Own.empty()) {
      Info.redirect(QUrl(QString::fromStdString(Own)));
      return;
    }
  }
  // Local files, other schemes, and anything that is not plainly a web address stay out.
  DebugLog("Offline: blocked " + Info.requestUrl().toString().toStdString());
  Info.block(true);
}

QWebEngineProfile* CreateOfflineProfile(TOfflineSchemeHandler* Handler, TOfflineInterceptor* Interceptor,
                                        QObject* Parent) {
  auto* Profile = new QWebEngineProfile(Parent);  // no storage name: off the record
  Profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  Profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  for (const std::string_view Name : {kOfflineHttpScheme, kOfflineHttpsScheme})
    Profile->installUrlSchemeHandler(QByteArray(Name.data(), static_cast<int>(Name.size())), Handler);
  Profile->setUrlRequestInterceptor(Interceptor);
  return Profile;
}

}  // namespace twk
