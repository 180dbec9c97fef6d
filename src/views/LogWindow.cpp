#include "views/LogWindow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <exception>

#include "collection/BookmarkCollections.h"
#include "explore/CheckEngine.h"
#include "explore/MainThread.h"
#include "items/Bookmarks.h"
#include "platform/DebugLog.h"
#include "views/WindowPlacement.h"

namespace twk {

namespace {

constexpr const char* kPlacementName = "LogWindow";

}  // namespace

TLogWindow::TLogWindow(QWidget* Parent)
    : QWidget(Parent, Qt::Window),
      FMemo(new QPlainTextEdit),
      FCopy(new QPushButton(QStringLiteral("&Copy"))),
      FClose(new QPushButton(QStringLiteral("Close"))) {
  setObjectName(QStringLiteral("LogWindow"));
  setWindowTitle(QStringLiteral("Log File"));
  FCopy->setObjectName(QStringLiteral("btCopy"));
  FCopy->setToolTip(QStringLiteral("Copy All to the Clipboard"));
  FClose->setObjectName(QStringLiteral("btClose"));
  FClose->setToolTip(QStringLiteral("Close Log Window"));
  FMemo->setObjectName(QStringLiteral("edLog"));
  FMemo->setReadOnly(true);
  FMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  auto* Bar = new QHBoxLayout;
  Bar->addWidget(FCopy);
  Bar->addWidget(FClose);
  Bar->addStretch();
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(4, 4, 4, 4);
  Layout->addLayout(Bar);
  Layout->addWidget(FMemo, 1);

  connect(FCopy, &QPushButton::clicked, this, &TLogWindow::CopyAll);
  connect(FClose, &QPushButton::clicked, this, &QWidget::close);
  // The close button is the window's cancel button.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);

  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
  resize(640, 420);
  RestoreWindowPlacement(*this, kPlacementName);
}

TLogWindow::~TLogWindow() {
  FLink.SetEventManager(nullptr);
  if (isVisible()) SaveWindowPlacement(*this, kPlacementName);
}

void TLogWindow::SetCollection(TBookmarkCollection* Collection, TCheckEngine* Engine) {
  hide();
  FCollection = Collection;
  FEngine = Engine;
}

bool TLogWindow::ReadBookmark(int32_t Id, QString& Error) {
  if (!FCollection || !FCollection->IsOpen()) {
    Error = QStringLiteral("No bookmark collection is open.");
    return false;
  }
  try {
    std::unique_ptr<TBookmark> Bookmark = FCollection->GetBookmark(Id);
    if (!Bookmark) {
      Error = QStringLiteral("The bookmark does not exist.");
      return false;
    }
    setWindowTitle(QStringLiteral("Logfile for: ") + QString::fromStdString(HideUrlCredentials(Bookmark->Url())));
    return true;
  } catch (const std::exception& E) {
    Error = QString::fromStdString(E.what());
    return false;
  }
}

void TLogWindow::ShowForBookmark(int32_t Id) { ShowBookmark(Id, false); }

void TLogWindow::ShowBookmark(int32_t Id, bool Quiet) {
  QString Error;
  const bool Read = ReadBookmark(Id, Error);
  if (!Read && Quiet) return;
  ++FGeneration;
  FBookmarkId = Read ? Id : -1;
  FFilledLines = 0;
  FMemo->clear();
  if (!Read) {
    setWindowTitle(QStringLiteral("Log File"));
    FMemo->setPlainText(QStringLiteral("The bookmark's log cannot be shown: ") + Error);
  }
  FLink.SetEventManager(FCollection);
  // Following the current bookmark must not take the focus from the list the user moves in.
  if (!Quiet) {
    show();
    raise();
    activateWindow();
  }
  if (Read) QueueFill();
}

void TLogWindow::QueueFill() {
  if (!FEngine) return;
  // Log lines already on their way to this thread arrive before the fill, which replaces them
  // with the whole log: no line shows twice, none is lost.
  QPointer<TLogWindow> Self(this);
  const uint64_t Generation = ++FGeneration;
  FEngine->Main().Post([Self, Generation] {
    if (Self) Self->FillFromEngine(Generation);
  });
}

void TLogWindow::FillFromEngine(uint64_t Generation) {
  if (Generation != FGeneration || FBookmarkId <= 0 || !FEngine || !isVisible()) return;
  QString Text;
  try {
    Text = QString::fromStdString(FEngine->GetLog(FBookmarkId));
  } catch (const std::exception& E) {
    Text = QStringLiteral("The bookmark's log cannot be read: ") + QString::fromStdString(E.what());
  }
  Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Lines of the running run up to this one are in the text now; their events may still come.
  FFilledLines = Text.isEmpty() ? 0 : static_cast<int>(Text.count(QLatin1Char('\n'))) + (Text.endsWith(QLatin1Char('\n')) ? 0 : 1);
  FMemo->setPlainText(Text);
  FMemo->verticalScrollBar()->setValue(FMemo->verticalScrollBar()->maximum());
}

void TLogWindow::OnCollectionEvent(const TEventData& D) {
  switch (D.EventType) {
    case ice_ExploreLog:
      // D.ParentId: the line's number in its run's log; the fill already holds those up to
      // FFilledLines.
      if (FBookmarkId > 0 && D.ItemId == FBookmarkId && (D.ParentId <= 0 || D.ParentId > FFilledLines))
        FMemo->appendPlainText(QString::fromStdString(D.Text));
      break;
    case ice_ExploreStarted:
      // A run's first line is logged before it announces its start: the new log is read again.
      if (FBookmarkId > 0 && D.ItemId == FBookmarkId) {
        FFilledLines = 0;
        FMemo->clear();
        QueueFill();
      }
      break;
    case ice_CurrentBookmarkChanged:
      // A bookmark that cannot be read leaves the window as it is.
      if (D.ItemId > 0 && D.ItemId != FBookmarkId) ShowBookmark(D.ItemId, true);
      break;
    case ice_BeforeCloseCollection: hide(); break;
    default: break;
  }
}

void TLogWindow::CopyAll() {
  FMemo->selectAll();
  FMemo->copy();
  QTextCursor Cursor = FMemo->textCursor();
  Cursor.clearSelection();
  FMemo->setTextCursor(Cursor);
}

void TLogWindow::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  // Minimising is no hiding.
  if (Event->spontaneous()) return;
  FLink.SetEventManager(nullptr);
  FMemo->clear();
  FBookmarkId = -1;
  ++FGeneration;
  setWindowTitle(QStringLiteral("Log File"));
  SaveWindowPlacement(*this, kPlacementName);
}

}  // namespace twk
