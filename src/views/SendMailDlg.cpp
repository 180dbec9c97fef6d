/*
 * Sends one snapshot of a bookmark by e-mail from a modal dialog. SendSnapshot and SendBookmark
 * settle the ids, Execute fills the fields and runs the dialog, and SendNow prepares the message,
 * connects if needed and calls RunSend. That runs the session on a worker thread while a nested
 * event loop keeps the dialog responsive, so button clicks arrive in the middle of SendNow;
 * FSending, FAbortRequested and FCloseWhenDone carry the state between them. Log lines and
 * progress come back as queued calls, which keeps the widgets on the dialog's thread. FMail is
 * made anew for each sending and must outlive the worker.
 */
#include "views/SendMailDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>

#include "collection/BookmarkCollections.h"
#include "collection/ContentManagers.h"
#include "comm/MailAddresses.h"
#include "comm/SendMail.h"
#include "explore/CheckEngine.h"
#include "items/Bookmarks.h"
#include "items/Snapshots.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"
#include "views/ItemImages.h"
#include "views/TitleBand.h"

namespace twk {

namespace {

const QString kCaption = QStringLiteral("E-Mail Manager");
// While the program has to connect first, the dialog waits this long at most for the dial.
constexpr int kConnectWaitSeconds = 100;

// The white band at the top: the picture, the bold title and the bookmark's name.
QFrame* TitleBand(QLabel*& Title, QLabel*& Name) {
  QIcon Icon = ItemIcon(vi_Snapshot);
  if (Icon.isNull()) Icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  QFrame* Band = MakeTitleBand(Icon, Title, Name);
  Title->setObjectName(QStringLiteral("lbTitle"));
  Name->setObjectName(QStringLiteral("lbBookmarkName"));
  Name->setTextFormat(Qt::PlainText);
  return Band;
}

// A reply of the server may run over several lines: the status shows the first.
QString FirstLine(const QString& Text) { return Text.section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0); }

// Handles events for Ms milliseconds, or until Stop answers true.
template <typename TStop>
void PumpFor(int Ms, TStop Stop) {
  // Stop is asked before each round of event handling, and a round is limited to 50 ms, so an
  // abort need not wait until Ms has run out.
  QElapsedTimer Timer;
  Timer.start();
  while (Timer.elapsed() < Ms && !Stop()) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

TSendMailDlg::TSendMailDlg(TBookmarkCollection& Collection, TConnectionSettings& Settings, TCheckEngine* Engine,
                           QWidget* Parent)
    : QDialog(Parent), FCollection(Collection), FSettings(Settings), FEngine(Engine) {
  setObjectName(QStringLiteral("SendMailDlg"));
  setWindowTitle(kCaption);
  setSizeGripEnabled(true);

  QFrame* Band = TitleBand(FTitle, FBookmarkName);
  FTo = new QLineEdit;
  FTo->setObjectName(QStringLiteral("edTo"));
  FTo->setPlaceholderText(QStringLiteral("name@example.org, Other Name <other@example.org>"));
  FTo->setToolTip(QStringLiteral("One address or several, separated by \",\" or \";\""));
  FSubject = new QLineEdit;
  FSubject->setObjectName(QStringLiteral("edSubject"));
  FHighlight = new QCheckBox(QStringLiteral("&Highlight Content"));
  FHighlight->setObjectName(QStringLiteral("cbHighlight"));
  FHighlight->setToolTip(QStringLiteral("Show the text that is new in this snapshot highlighted"));
  auto* Form = new QFormLayout;
  Form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto* ToLabel = new QLabel(QStringLiteral("Send &To:"));
  ToLabel->setBuddy(FTo);
  auto* SubjectLabel = new QLabel(QStringLiteral("S&ubject:"));
  SubjectLabel->setBuddy(FSubject);
  Form->addRow(ToLabel, FTo);
  Form->addRow(SubjectLabel, FSubject);
  Form->addRow(QString(), FHighlight);

  // The session's steps, and the server's reply when it fails.
  FLog = new QPlainTextEdit;
  FLog->setObjectName(QStringLiteral("mmLog"));
  FLog->setReadOnly(true);
  FLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FLog->setFrameShape(QFrame::StyledPanel);
  FLog->setFixedHeight(FLog->fontMetrics().lineSpacing() * 5 + 12);
  FLog->setPlaceholderText(QStringLiteral("The steps of sending show here."));

  FSend = new QPushButton(QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral(" &Send"));
  FSend->setObjectName(QStringLiteral("btSend"));
  FSend->setDefault(true);
  FAbort = new QPushButton(QStringLiteral("&Abort"));
  FAbort->setObjectName(QStringLiteral("btAbort"));
  FAbort->setEnabled(false);
  FClose = new QPushButton(QStringLiteral("&Close"));
  FClose->setObjectName(QStringLiteral("btClose"));
  connect(FSend, &QPushButton::clicked, this, &TSendMailDlg::SendNow);
  connect(FAbort, &QPushButton::clicked, this, &TSendMailDlg::AbortSending);
  connect(FClose, &QPushButton::clicked, this, &TSendMailDlg::reject);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(FSend);
  Buttons->addWidget(FAbort);
  Buttons->addWidget(FClose);

  // The status bar: the last step or the progress, and the progress bar.
  auto* StatusBar = new QFrame;
  StatusBar->setObjectName(QStringLiteral("pnlStatus"));
  StatusBar->setFrameShape(QFrame::StyledPanel);
  FStatus = new QLabel;
  FStatus->setObjectName(QStringLiteral("lbStatus"));
  FStatus->setTextFormat(Qt::PlainText);
  FStatus->setMinimumWidth(1);  // a long reply is cut, not the window widened
  FProgress = new QProgressBar;
  FProgress->setObjectName(QStringLiteral("pbProgress"));
  FProgress->setTextVisible(false);
  FProgress->setFixedWidth(120);
  FProgress->setMaximumHeight(14);
  FProgress->setRange(0, 1);
  FProgress->setValue(0);
  FProgress->setVisible(false);  // until a message is on its way
  auto* StatusLayout = new QHBoxLayout(StatusBar);
  StatusLayout->setContentsMargins(6, 2, 6, 2);
  StatusLayout->addWidget(FStatus, 1);
  StatusLayout->addWidget(FProgress);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(8, 8, 8, 6);
  Layout->setSpacing(8);
  Layout->addWidget(Band);
  Layout->addLayout(Form);
  Layout->addWidget(FLog, 1);
  Layout->addLayout(Buttons);
  Layout->addWidget(StatusBar);

  // Runs only while RunSend waits for the worker. Once an abort is requested, it is repeated every
  // 100 ms until the session ends, instead of relying on the single call in AbortSending.
  FAbortRepeat.setInterval(100);
  connect(&FAbortRepeat, &QTimer::timeout, this, [this] {
    if (FAbortRequested && FMail) FMail->Abort();
  });
  resize(520, sizeHint().height());
}

TSendMailDlg::~TSendMailDlg() {
  // Only when the dialog goes while a session runs (its owner went first): end it and wait.
  if (FWorker.joinable()) {
    FAbortRequested = true;
    while (!FWorkerDone) {
      if (FMail) FMail->Abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A std::thread destroyed while still joinable terminates the program, so the join must come
    // before the members are destroyed.
    FWorker.join();
  }
}

int TSendMailDlg::SendSnapshot(int32_t SnapshotId) {
  std::unique_ptr<TSnapshot> Snapshot;
  try {
    if (FCollection.SnapMgr()) Snapshot = FCollection.SnapMgr()->GetSnapshot(SnapshotId);
  } catch (const std::exception& E) {
    DebugLog(std::string("SendSnapshot: ") + E.what());
  }
  // A failed read was only logged above, so it ends in the same error as a snapshot that does not
  // exist.
  if (!Snapshot) throw ESendMailError(Format("Snapshot (%d) not found", SnapshotId));
  return Execute(SnapshotId, Snapshot->ParentId(), QStringLiteral("Send Snapshot"));
}

int TSendMailDlg::SendBookmark(int32_t BookmarkId) {
  std::unique_ptr<TBookmark> Bookmark;
  std::unique_ptr<TSnapshot> Latest;
  try {
    Bookmark = FCollection.GetBookmark(BookmarkId);
    if (Bookmark && FCollection.SnapMgr()) Latest = FCollection.SnapMgr()->GetLatestSnapshotOf(*Bookmark);
  } catch (const std::exception& E) {
    DebugLog(std::string("SendBookmark: ") + E.what());
  }
  if (!Bookmark) throw ESendMailError(Format("Bookmark (%d) not found", BookmarkId));
  if (!Latest)
    throw ESendMailError(
        Format("Bookmark (%d) is not explored (no snapshot found to send). Explore the bookmark first.", BookmarkId));
  // From here both entry points are alike: Execute always gets a snapshot id and the bookmark it
  // belongs to, and its result is that of exec, accepted only after a successful sending.
  return Execute(Latest->ID(), BookmarkId, QStringLiteral("Send Bookmark"));
}

int TSendMailDlg::Execute(int32_t SnapshotId, int32_t BookmarkId, const QString& Title) {
  std::unique_ptr<TBookmark> Bookmark;
  try {
    Bookmark = FCollection.GetBookmark(BookmarkId);
  } catch (const std::exception& E) {
    DebugLog(std::string("SendMail: ") + E.what());
  }
  if (!Bookmark) throw ESendMailError(Format("Bookmark (%d) not found", BookmarkId));
  FSnapshotId = SnapshotId;
  // A password in the bookmark's URL goes neither into the window nor to the recipients.
  const QString Url = QString::fromStdString(HideUrlCredentials(Bookmark->Url()));
  // An unnamed bookmark is shown by its URL, and it must be the cleaned one from above, not
  // Bookmark->Url().
  const QString Name = Bookmark->Name().empty() ? Url : QString::fromStdString(Bookmark->Name());
  FTitle->setText(Title);
  FBookmarkName->setText(QStringLiteral("Bookmark Name: ") + Name);
  // The recipients of the last successful sending come first; the default ones are used only when
  // those are blank.
  FTo->setText(QString::fromStdString(IsBlank(FSettings.SmtpLastRecipients()) ? FSettings.SmtpDefaultRecipients()
                                                                              : FSettings.SmtpLastRecipients()));
  FHighlight->setChecked(FSettings.SmtpHighlight());
  FSubject->setText(Url);
  FLog->clear();
  FProgress->setRange(0, 1);
  FProgress->setValue(0);
  FProgress->setVisible(false);
  SetStatus(QStringLiteral("Enter e-mail address and press \"Send\""));
  SetSendingControls(false);
  // The flag stays set after a sending that ended by closing the window. Left so, the next failure
  // would show no message and close the dialog at once.
  FCloseWhenDone = false;
  FTo->setFocus();
  return exec();
}

void TSendMailDlg::SetStatus(const QString& Text) {
  FStatus->setText(Text);
  FStatus->setToolTip(Text);
}

void TSendMailDlg::AddLog(const QString& Text) {
  // Line ends are made plain "\n" because ShowError searches the log for an error text converted
  // the same way.
  FLog->appendPlainText(QString(Text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
  SetStatus(FirstLine(Text));
}

// Takes byte counts that may exceed an int and keeps Position and Maximum on the same scale. A
// Maximum of 3221225472 is above INT_MAX, so Scale becomes 1024 and the range ends at 3145728; a
// Position of 1073741824 then shows as 1048576.
void TSendMailDlg::ShowProgress(qint64 Position, qint64 Maximum) {
  SetStatus(QStringLiteral("SMTP Progress: %1 of %2").arg(Position).arg(Maximum));
  // The bar counts in ints: a message larger than that is counted in larger steps.
  qint64 Scale = 1;
  while (Maximum / Scale > INT_MAX) Scale *= 1024;
  FProgress->setVisible(true);
  // The range ends at 1 at least, because Qt shows a bar with the range 0 to 0 as a busy
  // indicator.
  FProgress->setRange(0, static_cast<int>(std::max<qint64>(Maximum / Scale, 1)));
  FProgress->setValue(static_cast<int>(std::clamp<qint64>(Position / Scale, 0, FProgress->maximum())));
}

void TSendMailDlg::ShowError(const QString& Text) {
  // The session logs its own failure; a failure before it started is logged here.
  const QString Line = QString(Text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Looking the text up in the log keeps an error from being listed twice. This relies on RunSend
  // having delivered the session's queued log lines before it returned.
  if (FLog->toPlainText().contains(Line)) SetStatus(FirstLine(Text));
  else AddLog(Text);
  if (FCloseWhenDone) return;  // the user closed the window: the abort needs no message
  if (FAbortRequested) {
    SetStatus(QStringLiteral("Aborted: the message was not sent."));
    return;
  }
  QMessageBox::critical(this, kCaption, Text);
}

// Close is disabled while sending, but the window can still be closed by other means; reject
// handles that case.
void TSendMailDlg::SetSendingControls(bool Sending) {
  FSend->setEnabled(!Sending);
  FClose->setEnabled(!Sending);
  FAbort->setEnabled(Sending);
  FTo->setReadOnly(Sending);
  FSubject->setReadOnly(Sending);
  FHighlight->setEnabled(!Sending);
}

void TSendMailDlg::SendNow() {
  // Events are handled while this method is still running, both in PumpFor and in RunSend, so a
  // second call could otherwise start inside the first and replace FMail under the worker.
  if (FSending) return;
  FSending = true;
  FAbortRequested = false;
  SetSendingControls(true);
  FLog->clear();
  FProgress->setRange(0, 1);
  FProgress->setValue(0);
  QString Error;
  bool Connected = false;
  try {
    FMail = std::make_unique<TSendMail>(FCollection, FSettings);
    FMail->SetCaFile(FCaFile);
    // Both may be called on the session's thread: they only post to this dialog.
    FMail->OnLog = [this](const std::string& Text) {
      QMetaObject::invokeMethod(this, [this, Line = QString::fromStdString(Text)] { AddLog(Line); },
                                Qt::QueuedConnection);
    };
    FMail->OnProgress = [this](int64_t Position, int64_t Maximum) {
      QMetaObject::invokeMethod(this, [this, Position, Maximum] { ShowProgress(Position, Maximum); },
                                Qt::QueuedConnection);
    };
    FMail->SetRecipients(FTo->text().toStdString());
    // The message is prepared here on the dialog's thread, before the worker starts; the worker
    // itself only calls Send.
    FMail->PrepareMessage(FSubject->text().toStdString(), FSnapshotId, true, FHighlight->isChecked(), false);
    if (!FAbortRequested && FEngine && !FEngine->IsOnline()) {
      SetStatus(QStringLiteral("Connecting to Internet..."));
      // Set before the call, so that Disconnect below also runs when Connect throws or the wait is
      // aborted. A connection that was already online leaves it false and is not closed.
      Connected = true;
      FEngine->Connect(false);
      // Each turn waits up to one second, 100 turns at most. The loop ends sooner when the engine
      // stops connecting, whether it got online or not, so IsOnline is asked again afterwards.
      for (int Second = 0; Second < kConnectWaitSeconds && FEngine->IsConnecting() && !FAbortRequested; ++Second)
        PumpFor(1000, [this] { return FAbortRequested.load(); });
      if (!FAbortRequested && !FEngine->IsOnline())
        Error = QStringLiteral("Not connected to the Internet: the message was not sent.");
    }
    // An abort outranks a missing connection, and with either of them the worker is never started.
    if (FAbortRequested) Error = QStringLiteral("Sendmail Error: Aborted");
    else if (Error.isEmpty()) Error = RunSend();
  } catch (const std::exception& E) {
    Error = QString::fromStdString(E.what());
  }
  // The connection made for this message goes again, whether it went out or not.
  if (Connected && FEngine) FEngine->Disconnect();
  // RunSend has joined the worker by now, so nothing uses the object any more. Outside a sending
  // FMail is null, which is why the abort code tests it.
  FMail.reset();
  FSending = false;
  SetSendingControls(false);
  if (Error.isEmpty()) {
    // Recipients and the highlight choice are remembered only after a successful sending. If
    // saving them fails, that is logged and the dialog still accepts, since the message has gone
    // out.
    FSettings.SetSmtpLastRecipients(FTo->text().toStdString());
    FSettings.SetSmtpHighlight(FHighlight->isChecked());
    try {
      FSettings.Save();
    } catch (const std::exception& E) {
      DebugLog(std::string("SendMail: the settings were not saved: ") + E.what());
    }
    accept();
    return;
  }
  ShowError(Error);
  // The close that reject put off while sending is done now, after the worker and the connection
  // are finished with.
  if (FCloseWhenDone) QDialog::reject();
}

// Returns the session's error text, or an empty string when it succeeded. The worker holds
// references to Failure and Loop, which are locals here, so the method must not return before the
// join.
QString TSendMailDlg::RunSend() {
  QEventLoop Loop;
  std::string Failure;
  // Must be cleared before the thread starts; cleared later, it could wipe out the worker's own
  // signal and leave the loop waiting.
  FWorkerDone = false;
  FAbortRepeat.start();
  FWorker = std::thread([this, &Failure, &Loop] {
    try {
      FMail->Send();
    } catch (const std::exception& E) {
      Failure = E.what();
    }
    // Set before quit is posted: the other way round, the loop could end, find the flag still
    // false and start again with no further quit to come. A quit posted before Loop.exec begins is
    // not lost, as it stays queued until the loop handles it.
    FWorkerDone = true;
    QMetaObject::invokeMethod(&Loop, "quit", Qt::QueuedConnection);
  });
  // The loop ends when the worker says so; until then the dialog handles Abort and closing.
  while (!FWorkerDone) Loop.exec();
  // Failure is read only after the join, so the worker's write to it is complete and needs no
  // lock.
  FWorker.join();
  FAbortRepeat.stop();
  // What the session posted before it ended is shown before the outcome.
  QApplication::sendPostedEvents(this);
  return QString::fromStdString(Failure);
}

// Only asks for the end: the flag stops the wait for a connection and Abort reaches the session.
// SendNow then finishes in its own course and restores the controls.
void TSendMailDlg::AbortSending() {
  if (!FSending) return;
  FAbortRequested = true;
  if (FMail) FMail->Abort();
  SetStatus(QStringLiteral("Aborting..."));
}

// Esc and the window's close box arrive here too. During a sending the dialog must stay open,
// because SendNow is still on the stack and uses its members, so the wish to close is noted and
// SendNow carries it out.
void TSendMailDlg::reject() {
  if (FSending) {
    FCloseWhenDone = true;
    AbortSending();
    return;
  }
  QDialog::reject();
}

}  // namespace twk
