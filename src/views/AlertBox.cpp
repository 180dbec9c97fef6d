/*
 * Collects changed bookmarks in a separate window that comes up as they are announced. Bind ties
 * the event link and the list model to a collection; after that an ice_ShowAlert event makes
 * OnCollectionEvent load the bookmark by id, add it to the list and bring the window forward.
 * Hiding the window stores its placement and columns and empties the list, so the next alert
 * starts a new one.
 */
#include "views/AlertBox.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "platform/DebugLog.h"
#include "views/ColumnLayouts.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/WindowPlacement.h"

namespace twk {

namespace {
// Storage keys: restoring and saving must use the same one, or the window forgets its layout.
constexpr const char* kLayoutName = "Alert_ItemListView";
constexpr const char* kPlacementName = "AlertBox";
}  // namespace

TAlertBox::TAlertBox(QWidget* Parent) : QWidget(Parent, Qt::Window) {
  setWindowTitle(QStringLiteral("ALERT BOX: Changed Bookmarks"));
  setObjectName(QStringLiteral("AlertBox"));
  setMinimumSize(360, 160);
  resize(560, 240);
  FList = new TItemListView;
  FList->setObjectName(QStringLiteral("AlertList"));
  FList->ListModel()->SetManual(true);
  RestoreColumns(*FList->header(), kLayoutName);
  auto* Buttons = new QDialogButtonBox;
  FBrowse = Buttons->addButton(QStringLiteral("&Browse Snapshot"), QDialogButtonBox::AcceptRole);
  FBrowse->setDefault(true);
  QPushButton* Close = Buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
  Buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole)->setEnabled(false);
  connect(FBrowse, &QPushButton::clicked, this, [this] {
    // The chosen bookmark (or the first one) becomes current in its folder, then the main
    // window shows it whole.
    if (!FList->currentIndex().isValid() && FList->ListModel()->rowCount() > 0)
      FList->setCurrentIndex(FList->ListModel()->index(0, TItemListModel::lc_Name));
    emit BrowseRequested();
  });
  connect(Close, &QPushButton::clicked, this, &QWidget::close);
  // Goes through the button, so a double click takes the same path as Browse Snapshot.
  connect(FList, &QAbstractItemView::doubleClicked, FBrowse, &QPushButton::click);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FList, 1);
  Layout->addWidget(Buttons);
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
}

// Detaches first, because the link's callback uses this object.
TAlertBox::~TAlertBox() { FLink.SetEventManager(nullptr); }

void TAlertBox::Bind(TBookmarkCollection* Collection) {
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  FLink.SetActive(Collection != nullptr);
  FList->ListModel()->SetCollection(Collection);
  FList->ListModel()->SetManual(true);
  FList->SetLocateMode(Collection);
}

void TAlertBox::OnCollectionEvent(const TEventData& D) {
  if (D.EventType == ice_BeforeCloseCollection) {
    // The link goes quiet before the list is emptied, so later events of the closing collection
    // add nothing.
    FLink.SetActive(false);
    FList->ListModel()->Clear();
    close();
    return;
  }
  if (D.EventType != ice_ShowAlert || !FCollection || !FCollection->IsOpen()) return;
  try {
    if (std::unique_ptr<TBookmark> B = FCollection->GetBookmark(D.ItemId)) FList->ListModel()->AddItem(std::move(B));
  } catch (const std::exception& E) {
    // A bookmark that cannot be read is logged and does not bring the window up.
    DebugLogFmt("TAlertBox(%d): %s", D.ItemId, E.what());
    return;
  }
  // While the window is disabled, alerts still gather in the list but do not bring it forward.
  if (!isEnabled()) return;
  show();
  raise();
  activateWindow();
}

void TAlertBox::showEvent(QShowEvent* Event) {
  // The saved place and size, once: later shows keep where the user left the window.
  if (!FPlaced) {
    RestoreWindowPlacement(*this, kPlacementName);
    FPlaced = true;
  }
  QWidget::showEvent(Event);
  emit Shown();
}

void TAlertBox::hideEvent(QHideEvent* Event) {
  SaveWindowPlacement(*this, kPlacementName);
  SaveColumns(*FList->header(), kLayoutName);
  // Comes after the column layout is saved.
  FList->ListModel()->Clear();
  QWidget::hideEvent(Event);
  emit Hidden();
}

}  // namespace twk
