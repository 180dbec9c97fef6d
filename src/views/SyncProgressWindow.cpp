/*
 * Shows how far a running import has come and lets the user cancel it. The caller reports names,
 * position and errors through the setters and calls ProcessMessages regularly, which is what
 * repaints the window and lets a click on Cancel arrive. Errors are only collected, until
 * TakeErrors hands them over.
 */
#include "views/SyncProgressWindow.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/WindowPlacement.h"

namespace twk {

// Qt::Window makes this a window of its own even when it has a parent.
TSyncProgressWindow::TSyncProgressWindow(QWidget* Parent) : QWidget(Parent, Qt::Window) {
  setObjectName(QStringLiteral("SyncEngine"));
  setWindowTitle(QStringLiteral("SyncEngine"));
  auto* Box = new QGroupBox;
  auto* Form = new QFormLayout(Box);
  const auto Bold = [](const char* Text) {
    auto* Label = new QLabel(QString::fromLatin1(Text));
    QFont F = Label->font();
    F.setBold(true);
    Label->setFont(F);
    return Label;
  };
  FBookmark = new QLineEdit;
  FFolder = new QLineEdit;
  // Read-only and out of the tab order, but not greyed out: the user reads them.
  for (QLineEdit* Edit : {FBookmark, FFolder}) {
    Edit->setReadOnly(true);
    Edit->setFocusPolicy(Qt::NoFocus);
  }
  Form->addRow(Bold("Bookmark:"), FBookmark);
  Form->addRow(Bold("Folder:"), FFolder);
  FBar = new QProgressBar;
  FBar->setTextVisible(false);
  FBar->setVisible(false);
  FCancel = new QPushButton(QStringLiteral("Cancel"));
  connect(FCancel, &QPushButton::clicked, this, [this] {
    // The engine is only asked to stop. The button is disabled to show that the click was taken,
    // until ShowProgress enables it again.
    if (FEngine) FEngine->Cancel();
    FCancel->setEnabled(false);
  });
  auto* Bottom = new QHBoxLayout;
  Bottom->addStretch(1);
  Bottom->addWidget(FCancel);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Box);
  Layout->addWidget(FBar);
  Layout->addLayout(Bottom);
  resize(420, sizeHint().height());
  RestoreWindowPlacement(*this, "SyncEngine");
}

TSyncProgressWindow::~TSyncProgressWindow() { SaveWindowPlacement(*this, "SyncEngine"); }

void TSyncProgressWindow::ShowProgress() {
  // Enabled for a new run, but not if the window is shown again while the engine is already
  // cancelled.
  FCancel->setEnabled(!FEngine || !FEngine->Cancelled());
  show();
  raise();
}

void TSyncProgressWindow::CloseProgress() { hide(); }

void TSyncProgressWindow::SetCaption(const std::string& Caption) { setWindowTitle(QString::fromStdString(Caption)); }

// The range goes first, since QProgressBar ignores a value outside its current range. For example
// 5, 0, 20 shows a quarter; a Max of 0 hides the bar, which would otherwise show a busy animation.
void TSyncProgressWindow::SetProgress(int Position, int Min, int Max) {
  FBar->setRange(Min, Max);
  FBar->setValue(Position);
  FBar->setVisible(Max > 0);
}

void TSyncProgressWindow::SetCurrentBookmark(const std::string& Name) { FBookmark->setText(QString::fromStdString(Name)); }

void TSyncProgressWindow::SetCurrentFolder(const std::string& Path) { FFolder->setText(QString::fromStdString(Path)); }

// The first call always gets through because the timer is not yet valid. After a pass at 0 ms,
// calls at 10 and 29 ms return at once and one at 30 ms runs.
void TSyncProgressWindow::ProcessMessages() {
  // Every few milliseconds is enough to redraw and to see Cancel; every bookmark would cost more
  // than the import itself.
  if (FSincePump.isValid() && FSincePump.elapsed() < 30) return;
  // Restarted before the events run, so a nested call from one of their handlers returns early
  // during the next 30 ms.
  FSincePump.start();
  QApplication::processEvents();
}

// Opens no message box, so the import is not held up.
void TSyncProgressWindow::ShowError(const std::string& Message) { FErrors << QString::fromStdString(Message); }

// The swap empties the collection, so an error is handed over once.
QStringList TSyncProgressWindow::TakeErrors() {
  QStringList Errors;
  Errors.swap(FErrors);
  return Errors;
}

}  // namespace twk
