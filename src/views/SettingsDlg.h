// The "Settings" dialog: the start-up and connection settings on the pages "&Start-Up",
// "Co&nnection", "&Proxy", "E-Mail" and "Text &Filters". Nothing is applied until OK: the pages
// are filled from the two settings objects whenever the dialog is shown, and OK copies them back
// and saves both objects. Cancel (or closing the window) changes nothing.
//
// The dial-up drop-down lists the dial-up and VPN connections of the system as the dialer
// finds them; without the system's dial-up service (or without a dialer) the dial-up option
// shows as not available and the stored dial-up settings are kept as they are. The SMTP password
// is never shown in clear.
//
// The text filter page edits UserTextFilters (one ECMAScript pattern per line) with every pattern
// checked as it is typed, and previews what the filters do to the text of one bookmark's latest
// snapshot. OK refuses to close while a pattern is invalid, or while a port is out of range.
#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QTreeWidget;

namespace twk {

class TBookmarkCollection;
class TConnectionSettings;
class TDialer;
class TStartUpSettings;

class TSettingsDlg : public QDialog {
  Q_OBJECT
public:
  // The pages in their order.
  enum TPage { pgStartUp, pgConnection, pgProxy, pgEmail, pgTextFilters };

  TSettingsDlg(TStartUpSettings& StartUp, TConnectionSettings& Connection, QWidget* Parent = nullptr);
  ~TSettingsDlg() override;

  // Modal, on the page shown last in this run of the program (the first time: "&Start-Up").
  int Execute();
  // Modal on "Co&nnection"; true when closed with OK.
  bool ExecuteOnConnectionPage();
  // The text filter page previews against this bookmark's latest snapshot (null or -1: no
  // preview). The snapshot's text is read here, once.
  void SetPreviewSource(TBookmarkCollection* Collection, int32_t BookmarkId);
  // The dialer that lists the system's dial-up and VPN connections (null: dial-up not available).
  void SetDialer(TDialer* Dialer) { FDialer = Dialer; }

  TPage CurrentPage() const;
  void SetCurrentPage(TPage Page);

  // OK: checks the pages, then copies them into the settings and saves both. A page that cannot
  // be taken (an invalid filter pattern, a port out of range) or a failed save is reported and
  // the dialog stays open.
  void accept() override;
  void done(int Result) override;

protected:
  void showEvent(QShowEvent* Event) override;

private:
  QWidget* CreateStartUpPage();
  QWidget* CreateConnectionPage();
  QWidget* CreateProxyPage();
  QWidget* CreateEmailPage();
  QWidget* CreateTextFiltersPage();

  void FillControls();
  void FillProxyPage(const TConnectionSettings& From);
  void FillEmailPage(const TConnectionSettings& From);
  void UpdateEnabling();
  void OnTrackChanged(int Value);
  void BrowseCollection();
  void ResetProxy();
  void ResetEmail();
  // Checks every pattern of the editor and marks the invalid ones; answers the first error
  // ("Line N: reason"), empty when all are valid.
  QString CheckFilterPatterns();
  void UpdatePreview();
  // Reports Text, shows Page and focuses Control.
  void Refuse(const QString& Text, TPage Page, QWidget* Control);
  void ApplyToSettings();

  TStartUpSettings& FStartUp;
  TConnectionSettings& FConnection;

  QTabWidget* FPages = nullptr;
  // Start-Up
  QCheckBox* FAutoRun = nullptr;
  QCheckBox* FHideInTray = nullptr;
  QGroupBox* FDefaultBCGroup = nullptr;
  QLineEdit* FDefaultBC = nullptr;
  // Connection
  QRadioButton* FPermanent = nullptr;
  QRadioButton* FDialup = nullptr;
  QComboBox* FDialupName = nullptr;
  QCheckBox* FAutoConnect = nullptr;
  QCheckBox* FAutoDisconnect = nullptr;
  QGroupBox* FSimultGroup = nullptr;
  QSlider* FSimult = nullptr;
  // Proxy
  QGroupBox* FProxyGroup = nullptr;
  QLineEdit* FProxyHost = nullptr;
  QLineEdit* FProxyPort = nullptr;
  QCheckBox* FProxyNeedUID = nullptr;
  QLabel* FProxyUserLabel = nullptr;
  QLineEdit* FProxyUser = nullptr;
  QLabel* FProxyPasswordLabel = nullptr;
  QLineEdit* FProxyPassword = nullptr;
  // E-Mail
  QLineEdit* FSmtpUserName = nullptr;
  QLineEdit* FSmtpAddress = nullptr;
  QLineEdit* FSmtpRecipients = nullptr;
  QLineEdit* FSmtpServer = nullptr;
  QLineEdit* FSmtpPort = nullptr;
  QLineEdit* FSmtpLogin = nullptr;
  QLineEdit* FSmtpPassword = nullptr;
  // Text filters
  QPlainTextEdit* FFilters = nullptr;
  QLabel* FFilterErrors = nullptr;
  QLabel* FPreviewSource = nullptr;
  QCheckBox* FPreviewPredefined = nullptr;
  QCheckBox* FPreviewChangedOnly = nullptr;
  QTreeWidget* FPreview = nullptr;
  QTimer FPreviewTimer;

  TDialer* FDialer = nullptr;
  // Whether the system's dial-up service is there, and the dial-up and VPN connections it
  // offers (read each time the dialog shows).
  bool FDialupAvailable = false;
  std::vector<std::string> FDialupNames;
  // The filter text as filled, so that an untouched editor gives back the stored value exactly.
  QString FFiltersAsFilled;
  // The preview bookmark's snapshot text lines; empty with FHasPreview false when there is none.
  std::vector<std::string> FPreviewLines;
  bool FHasPreview = false;
};

}  // namespace twk
