// The "E-Mail Manager" dialog: mails one stored snapshot (the one it was opened for, never
// whatever the snapshot manager calls current by then) as an HTML message, with the bookmark
// table at its top and, when asked, its new text highlighted.
//
// Sending happens in two halves: the message is read from the collection on the main thread,
// then the SMTP session runs on a worker thread while the dialog keeps handling its events, so
// that "&Abort" (or closing the window) can end it. Progress and the session's steps come back
// to the main thread through queued calls. A failure is shown in the dialog, which stays open
// with what the user typed.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace twk {

class TBookmarkCollection;
class TCheckEngine;
class TConnectionSettings;
class TSendMail;

class TSendMailDlg : public QDialog {
  Q_OBJECT
public:
  // Engine (may be null) is asked to connect first when the program is offline.
  TSendMailDlg(TBookmarkCollection& Collection, TConnectionSettings& Settings, TCheckEngine* Engine,
               QWidget* Parent = nullptr);
  ~TSendMailDlg() override;

  // Shows the dialog modally for the snapshot; the result is QDialog's. Throws ESendMailError,
  // before anything shows, when the snapshot or its bookmark is not found.
  int SendSnapshot(int32_t SnapshotId);
  // The same for the bookmark's latest snapshot; throws ESendMailError when the bookmark is not
  // found or has no snapshot yet.
  int SendBookmark(int32_t BookmarkId);

  // Certificate authorities to trust for STARTTLS instead of the system's (tests).
  void SetCaFile(const std::string& Value) { FCaFile = Value; }
  int32_t SnapshotId() const { return FSnapshotId; }
  bool Sending() const { return FSending; }

  // " &Send": prepares the message, connects when offline, sends, and closes with OK when the
  // message went out.
  void SendNow();
  // "&Abort": ends the running session; it then fails.
  void AbortSending();

  // Closing (Escape, "&Close", the window's close button) while a message is being sent aborts
  // it; the dialog closes once the session has ended.
  void reject() override;

private:
  // Fills the controls for the snapshot and its bookmark, then runs the dialog.
  int Execute(int32_t SnapshotId, int32_t BookmarkId, const QString& Title);
  void SetStatus(const QString& Text);
  void AddLog(const QString& Text);
  void ShowProgress(qint64 Position, qint64 Maximum);
  void ShowError(const QString& Text);
  void SetSendingControls(bool Sending);
  // Runs Send on a worker thread and waits (handling events) until it ends; the failure's text,
  // empty when the message went out.
  QString RunSend();

  TBookmarkCollection& FCollection;
  TConnectionSettings& FSettings;
  TCheckEngine* FEngine;
  std::string FCaFile;
  int32_t FSnapshotId = -1;

  QLabel* FTitle = nullptr;
  QLabel* FBookmarkName = nullptr;
  QLineEdit* FTo = nullptr;
  QLineEdit* FSubject = nullptr;
  QCheckBox* FHighlight = nullptr;
  QPlainTextEdit* FLog = nullptr;
  QPushButton* FSend = nullptr;
  QPushButton* FAbort = nullptr;
  QPushButton* FClose = nullptr;
  QLabel* FStatus = nullptr;
  QProgressBar* FProgress = nullptr;

  std::unique_ptr<TSendMail> FMail;
  std::thread FWorker;
  std::atomic<bool> FWorkerDone{true};
  bool FSending = false;
  // Abort asked for: checked between the steps on the main thread and repeated to the session
  // until the worker ends (a session that had not started yet would not see a single Abort).
  std::atomic<bool> FAbortRequested{false};
  bool FCloseWhenDone = false;
  QTimer FAbortRepeat;
};

}  // namespace twk
