// Qt WebEngine's side of offline reading. Stored pages are served under the own schemes
// "twk-http" and "twk-https" by TOfflineSchemeHandler, which asks the offline manager. While a
// snapshot is shown (an offline mode), TOfflineInterceptor sends every http and https request of
// the page into those schemes and blocks every other scheme but inline data, so nothing of a
// stored page reaches the network or the local files. In the online mode requests pass.
//
// The profile is off the record: no cookies, cache or storage of stored pages outlive the
// program.
#pragma once

#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <atomic>

#include "offline/OfflineUrls.h"

class QWebEngineProfile;

namespace twk {

class TOfflineManager;

// Registers the own schemes with Qt WebEngine; must run before the QApplication is created.
void RegisterOfflineSchemes();

class TOfflineSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
public:
  explicit TOfflineSchemeHandler(QObject* Parent = nullptr) : QWebEngineUrlSchemeHandler(Parent) {}
  // The manager that answers (none: every request fails).
  void SetManager(TOfflineManager* Manager) { FManager = Manager; }
  // Called on the main thread.
  void requestStarted(QWebEngineUrlRequestJob* Job) override;

private:
  TOfflineManager* FManager = nullptr;
};

class TOfflineInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
public:
  explicit TOfflineInterceptor(QObject* Parent = nullptr) : QWebEngineUrlRequestInterceptor(Parent) {}
  void SetOffline(bool Value) { FOffline = Value; }
  bool Offline() const { return FOffline; }
  void interceptRequest(QWebEngineUrlRequestInfo& Info) override;

private:
  std::atomic<bool> FOffline{true};
};

// An off-the-record profile with the handler and the interceptor installed.
QWebEngineProfile* CreateOfflineProfile(TOfflineSchemeHandler* Handler, TOfflineInterceptor* Interceptor,
                                        QObject* Parent);

}  // namespace twk
