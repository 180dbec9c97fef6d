/*
 * Runs a blocking search on the window's own thread and keeps the window responsive by handling
 * events from inside it. Find hands FindItems a set of callbacks that add results, move the
 * progress bar and ask whether to stop. FSearching is the shared switch: Find sets it, while Stop,
 * hiding the window, binding another collection or closing the current one clear it, and the
 * search ends at its next Stopped check. UpdateControls derives the enabled state of the controls
 * from it and must run after it changes in Find.
 */
#include "views/FindDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "collection/BookmarkCollections.h"
#include "platform/DebugLog.h"
#include "search/Search.h"
#include "views/ColumnLayouts.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/WindowPlacement.h"

namespace twk {

namespace {
constexpr const char* kLayoutName = "Find_ItemListView";
constexpr const char* kPlacementName = "FindBookmarksDlg";
const QString kReady = QStringLiteral("Enter the keywords and click \"Find\"");
}  // namespace

TFindBookmarksDlg::TFindBookmarksDlg(QWidget* Parent) : QWidget(Parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Find Bookmarks and Folders"));
  setObjectName(QStringLiteral("FindBookmarksDlg"));
  setMinimumSize(400, 251);
  resize(640, 420);
  auto* Group = new QGroupBox(QStringLiteral(" Search Text (in the item Name, URL, Description and Keywords) "));
  FWords = new QLineEdit;
  FWords->setObjectName(QStringLiteral("edSearch"));
  FWords->setClearButtonEnabled(true);
  FFind = new QPushButton(QStringLiteral("&Find"));
  FFind->setDefault(true);
  FStop = new QPushButton(QStringLiteral("&Stop"));
  FBookmarks = new QCheckBox(QStringLiteral("Find &Bookmarks"));
  FBookmarks->setChecked(true);
  FFolders = new QCheckBox(QStringLiteral("Find F&olders"));
  FInSnapshots = new QCheckBox(QStringLiteral("Search text in saved &web-contents also..."));
  auto* Grid = new QGridLayout(Group);
  Grid->addWidget(FWords, 0, 0, 1, 3);
  Grid->addWidget(FFind, 0, 3);
  Grid->addWidget(FStop, 1, 3);
  Grid->addWidget(FBookmarks, 1, 0);
  Grid->addWidget(FFolders, 1, 1);
  Grid->addWidget(FInSnapshots, 2, 0, 1, 3);
  Grid->setColumnStretch(2, 1);
  FResults = new TItemListView;
  FResults->setObjectName(QStringLiteral("FindResults"));
  FResults->ListModel()->SetManual(true);
  FStatus = new QLabel(kReady);
  FProgress = new QProgressBar;
  FProgress->setMaximumWidth(160);
  FProgress->setTextVisible(false);
  auto* Bar = new QStatusBar;
  Bar->setSizeGripEnabled(true);
  Bar->addWidget(FStatus, 1);
  Bar->addWidget(FProgress);
  Bar->addWidget(new QLabel);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(6, 6, 6, 0);
  Layout->addWidget(Group);
  Layout->addWidget(FResults, 1);
  Layout->addWidget(Bar);
  connect(FFind, &QPushButton::clicked, this, &TFindBookmarksDlg::Find);
  // Return in the field bypasses the button, so the button's enabled state is checked here to
  // apply the same conditions.
  connect(FWords, &QLineEdit::returnPressed, this, [this] {
    if (FFind->isEnabled()) Find();
  });
  connect(FStop, &QPushButton::clicked, this, &TFindBookmarksDlg::Stop);
  connect(FWords, &QLineEdit::textChanged, this, &TFindBookmarksDlg::UpdateControls);
  connect(FBookmarks, &QCheckBox::toggled, this, &TFindBookmarksDlg::UpdateControls);
  connect(FFolders, &QCheckBox::toggled, this, &TFindBookmarksDlg::UpdateControls);
  RestoreColumns(*FResults->header(), kLayoutName);
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  // No collection is bound yet, so Find starts disabled whatever the fields hold.
  UpdateControls();
}

TFindBookmarksDlg::~TFindBookmarksDlg() {
  FSearching = false;
  // The event handler captures this, so the link is cut before the widget is taken apart.
  FLink.SetEventManager(nullptr);
}

void TFindBookmarksDlg::Bind(TBookmarkCollection* Collection) {
  FSearching = false;
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  // Needed on each bind, because OnCollectionEvent switches the link off when a collection closes.
  FLink.SetActive(Collection != nullptr);
  FResults->ListModel()->SetCollection(Collection);
  FResults->ListModel()->SetManual(true);
  FResults->SetLocateMode(Collection);
  UpdateControls();
}

QString TFindBookmarksDlg::StatusText() const { return FStatus->text(); }

// Find needs an open collection, at least one of the two kinds ticked and a word: a field holding
// only blanks trims to empty and keeps the button disabled.
void TFindBookmarksDlg::UpdateControls() {
  FStop->setEnabled(FSearching);
  FFind->setEnabled(!FSearching && FCollection && FCollection->IsOpen() &&
                    (FBookmarks->isChecked() || FFolders->isChecked()) && !FWords->text().trimmed().isEmpty());
  FInSnapshots->setEnabled(FBookmarks->isChecked());
  FWords->setEnabled(!FSearching);
  // The field was disabled during the search and so could not keep the focus; it gets it back
  // unless the user is already in the results.
  if (!FSearching && isVisible() && !FResults->hasFocus()) FWords->setFocus();
}

void TFindBookmarksDlg::Find() {
  // The FSearching test also turns away a call that arrives through processEvents while an earlier
  // Find is still on the stack.
  if (FSearching || !FCollection || !FCollection->IsOpen()) return;
  FResults->ListModel()->Clear();
  TFindOptions Options;
  Options.Words = FWords->text().toStdString();
  Options.Bookmarks = FBookmarks->isChecked();
  Options.Folders = FFolders->isChecked();
  // The snapshot box is greyed when bookmarks are off but may still be ticked, so its tick counts
  // only together with theirs.
  Options.InSnapshots = Options.Bookmarks && FInSnapshots->isChecked();
  FProgress->setValue(0);
  int Found = 0;
  FSearching = true;
  UpdateControls();
  FStatus->setText(QStringLiteral("Searching bookmarks..."));
  QElapsedTimer SincePump;
  SincePump.start();
  TFindCallbacks Callbacks;
  Callbacks.Progress = [this](int Index, int Count) {  // 1 to Count
    // With a maximum of 0 QProgressBar shows its endless busy animation, so a count of 0 is raised
    // to 1.
    FProgress->setMaximum(std::max(Count, 1));
    FProgress->setValue(Index);
  };
  // The first search in stored pages builds the full-text index of the collection's snapshots.
  Callbacks.Indexing = [this](int Done, int Count) {
    FStatus->setText(QStringLiteral("Indexing saved web-contents... %1 of %2").arg(Done).arg(Count));
    FProgress->setMaximum(std::max(Count, 1));
    FProgress->setValue(Done);
  };
  Callbacks.Found = [this, &Found](std::unique_ptr<TItem> Item) {
    FResults->ListModel()->AddItem(std::move(Item));
    FStatus->setText(QStringLiteral("Searching... Found: %1 items").arg(++Found));
  };
  // The window stays alive while it searches: events are handled between items (a tenth of a
  // second apart at most), and Stop, closing the window or the collection end the search there.
  Callbacks.Stopped = [this, &SincePump] {
    // If the checks come 30 ms apart, events are handled at the fourth one, 120 ms after the last
    // round, and not at the three before it.
    if (SincePump.elapsed() >= 100) {
      QApplication::processEvents();
      SincePump.restart();
    }
    // Evaluated after the events, since a Stop click, a new Bind or a closing collection may have
    // just been handled by them.
    return !FSearching || !FCollection || !FCollection->IsOpen();
  };
  try {
    FindItems(*FCollection, Options, Callbacks);
  } catch (const std::exception& E) {
    // A failure ends the search but keeps the items already listed, and the status line below
    // still gives their number.
    DebugLogFmt("TFindBookmarksDlg.Find: %s", E.what());
  }
  FProgress->setValue(0);
  FSearching = false;
  UpdateControls();
  FStatus->setText(QStringLiteral("Found: %1 items").arg(Found));
}

// May run inside Find, from its processEvents call. FCollection keeps its value, so the IsOpen
// checks are what hold off a new search until the next Bind.
void TFindBookmarksDlg::OnCollectionEvent(const TEventData& D) {
  if (D.EventType != ice_BeforeCloseCollection) return;
  FSearching = false;
  FLink.SetActive(false);
  FResults->ListModel()->Clear();
  close();
}

void TFindBookmarksDlg::showEvent(QShowEvent* Event) {
  // The saved place and size, once: later shows keep where the user left the window.
  if (!FPlaced) {
    RestoreWindowPlacement(*this, kPlacementName);
    FPlaced = true;
  }
  QWidget::showEvent(Event);
  UpdateControls();
}

// Closing the window also passes here, so an unseen window does not go on searching, and its place
// and column widths are stored each time it goes away.
void TFindBookmarksDlg::hideEvent(QHideEvent* Event) {
  FSearching = false;
  SaveWindowPlacement(*this, kPlacementName);
  SaveColumns(*FResults->header(), kLayoutName);
  QWidget::hideEvent(Event);
}

void TFindBookmarksDlg::keyPressEvent(QKeyEvent* Event) {
  // Escape is the Stop button while searching, and closes the window otherwise.
  if (Event->key() == Qt::Key_Escape) {
    if (FSearching) Stop();
    else close();
    return;
  }
  QWidget::keyPressEvent(Event);
}

}  // namespace twk
