/*
 * Lists the snapshots of a bookmark on one tab and shows an editable description on the other,
 * storing changes made in either. FBookmarkId picks the snapshots; FDescribedId, when above 0,
 * takes precedence for the description, so the tabs can be about different items. Collection
 * events set these IDs and call ShowBookmark, which rebuilds the list and ends in Describe, or
 * Describe alone. FFilling marks changes made by code, so that the widgets' signals are not taken
 * for the user's edits. An enabled Save button means that an edit is pending.
 */
#include "views/FastInfo.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "collection/BookmarkCollections.h"
#include "collection/ContentManagers.h"
#include "items/Bookmarks.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "views/ItemImages.h"
#include "views/Questions.h"

namespace twk {

namespace {
// ShowBookmark appends this to the name and the rename handler cuts it off again, so both must use
// the same text, leading spaces included.
constexpr const char* kPermanent = "  Permanent";
}  // namespace

TFastInfo::TFastInfo(QWidget* Parent)
    : QTabWidget(Parent), FSnapshots(new QTreeWidget), FDescription(new QPlainTextEdit),
      FSave(new QPushButton(QStringLiteral("&Save"))), FCancel(new QPushButton(QStringLiteral("&Cancel"))) {
  setTabPosition(QTabWidget::South);
  setDocumentMode(true);
  FSnapshots->setObjectName(QStringLiteral("SnapshotList"));
  FSnapshots->setColumnCount(3);
  FSnapshots->setHeaderLabels({QStringLiteral("->"), QStringLiteral("Name"), QStringLiteral("Created")});
  FSnapshots->setRootIsDecorated(false);
  // The pane is narrow: the name (which holds the date too) takes what the pointer and the
  // date column leave, so the list needs no horizontal scroll bar.
  QHeaderView* Header = FSnapshots->header();
  // Has to stay below the 20 pixels of the pointer column.
  Header->setMinimumSectionSize(16);
  Header->setStretchLastSection(false);
  Header->resizeSection(0, 20);
  Header->resizeSection(2, 100);
  Header->setSectionResizeMode(1, QHeaderView::Stretch);
  addTab(FSnapshots, QStringLiteral("S&napshots"));

  auto* Page = new QWidget;
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(FSave);
  Buttons->addWidget(FCancel);
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(2, 2, 2, 2);
  Layout->addWidget(FDescription);
  Layout->addLayout(Buttons);
  addTab(Page, QStringLiteral("&Description"));
  FSave->setEnabled(false);
  FCancel->setEnabled(false);

  connect(FDescription, &QPlainTextEdit::textChanged, this, [this] {
    if (FFilling) return;
    FSave->setEnabled(true);
    FCancel->setEnabled(true);
  });
  connect(FSave, &QPushButton::clicked, this, &TFastInfo::SaveDescription);
  // Cancel needs no copy of the old text: Describe reads the stored description again and disables
  // both buttons.
  connect(FCancel, &QPushButton::clicked, this, &TFastInfo::Describe);
  connect(FSnapshots, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Current, QTreeWidgetItem* Previous) {
    // The "->" column points at the focused snapshot.
    if (Previous) Previous->setIcon(0, QIcon());
    if (Current) Current->setIcon(0, ItemIcon(vi_Pointer));
    // The pointer moves in any case, but the signal is held back during filling, so that
    // rebuilding the list does not choose a snapshot.
    if (!FFilling && Current) emit SnapshotChosen(Current->data(0, Qt::UserRole).toInt());
  });
  // Only the name can be edited (F2 or a slow second click); Del deletes the selection.
  FSnapshots->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FSnapshots->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  connect(FSnapshots, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Row, int Column) {
    // itemChanged also comes when code changes a row. The pointer icon changes column 0, so the
    // column test keeps it out, and FFilling keeps out the rows that ShowBookmark builds.
    if (FFilling || Column != 1 || !FCollection || !FCollection->IsOpen() || !FCollection->SnapMgr()) return;
    // "Permanent" after the name is the list's, not part of the name.
    QString Name = Row->text(1);
    // "Home  Permanent" has 15 characters; cutting the suffix's 11 leaves "Home".
    if (Name.endsWith(QString::fromLatin1(kPermanent))) Name.chop(static_cast<int>(std::strlen(kPermanent)));
    Name = Name.trimmed();
    const int32_t Id = Row->data(0, Qt::UserRole).toInt();
    try {
      std::unique_ptr<TSnapshot> S = FCollection->SnapMgr()->GetSnapshot(Id);
      // An empty name or a read-only snapshot stores nothing, and the rebuild that follows brings
      // the old name back.
      if (S && !Name.isEmpty() && !S->ReadOnly()) {
        S->SetName(Name.toStdString());
        S->Save(false, true);
      }
    } catch (const std::exception& E) {
      DebugLogFmt("TFastInfo.RenameSnapshot(%d): %s", Id, E.what());
    }
    // The row is rebuilt from what was stored once the edit has ended.
    QTimer::singleShot(0, this, [this] { ShowBookmark(FBookmarkId); });
  });
  auto* Delete = new QAction(QStringLiteral("&Delete"), FSnapshots);
  Delete->setShortcut(QKeySequence::Delete);
  // Del acts just while the list itself has the focus, so in the description and in the name's
  // edit field it still deletes characters.
  Delete->setShortcutContext(Qt::WidgetShortcut);
  connect(Delete, &QAction::triggered, this, &TFastInfo::DeleteSelectedSnapshots);
  FSnapshots->addAction(Delete);
  // The list's actions form its context menu, so Delete shows there without further code.
  FSnapshots->setContextMenuPolicy(Qt::ActionsContextMenu);
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
}

// Detaches the link while the widgets its handler uses still exist.
TFastInfo::~TFastInfo() { FLink.SetEventManager(nullptr); }

void TFastInfo::SetCollection(TBookmarkCollection* Collection) {
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  // Without a collection the -1 fails the ID test in ShowBookmark, and both tabs end up empty.
  ShowBookmark(Collection ? Collection->CurrentBookmarkId() : -1);
}

void TFastInfo::ShowBookmark(int32_t Id) {
  FBookmarkId = Id;
  // Set before clear(), since emptying and refilling the list can raise the signals that rename or
  // choose a snapshot.
  FFilling = true;
  FSnapshots->clear();
  std::unique_ptr<TBookmark> B;
  if (FCollection && FCollection->IsOpen() && Id > 0) {
    try {
      B = FCollection->GetBookmark(Id);
      if (B && FCollection->SnapMgr()) {
        TItemList List(true);
        // Snapshots belong to a bookmark by its GUID, not by its ID, which is why the bookmark is
        // read first.
        FCollection->SnapMgr()->GetSnapshots(B->GUID(), List, false, 0);
        for (int I = 0; I < List.Count(); ++I) {
          const auto* S = ItemAs<TSnapshot>(List.Items(I));
          if (!S) continue;
          auto* Row = new QTreeWidgetItem(FSnapshots);
          // Choosing, renaming and deleting all find the snapshot through this ID, so each row
          // must carry it.
          Row->setData(0, Qt::UserRole, S->ID());
          Row->setText(1, QString::fromStdString(S->Name()) + (S->Permanent() ? QString::fromLatin1(kPermanent) : QString()));
          Row->setIcon(1, ItemIcon(vi_Snapshot));
          Row->setFlags(Row->flags() | Qt::ItemIsEditable);
          // A creation time of 0 leaves the column empty instead of showing a meaningless date.
          if (S->CreationTime() > 0) Row->setText(2, QString::fromStdString(FormatShortDateTime(S->CreationTime(), true)));
        }
      }
    } catch (const std::exception& E) {
      DebugLogFmt("TFastInfo.ShowBookmark(%d): %s", Id, E.what());
    }
  }
  // Cleared before Describe, which sets and clears the flag itself; the flag does not count nested
  // use.
  FFilling = false;
  Describe();
}

void TFastInfo::DeleteSelectedSnapshots() {
  if (!FCollection || !FCollection->IsOpen() || !FCollection->SnapMgr()) return;
  std::vector<int32_t> Ids;
  // The IDs are copied out first, so the deleting loop does not depend on the rows or the
  // selection.
  for (const QTreeWidgetItem* Row : FSnapshots->selectedItems()) Ids.push_back(Row->data(0, Qt::UserRole).toInt());
  if (Ids.empty()) {
    // With FConfirm set no message box opens, and the call just returns.
    if (!FConfirm) QMessageBox::information(this, QStringLiteral("Tarnwick"), QStringLiteral("No Snapshots Selected!"));
    return;
  }
  const QString Question = QStringLiteral("Are you sure to delete %1 Web-Snapshots?").arg(Ids.size());
  if (!AskOkCancel(this, QStringLiteral("Tarnwick"), Question, FConfirm)) return;
  for (const int32_t Id : Ids) {
    try {
      // Each snapshot has its own try, so one that fails does not keep the rest from being
      // deleted. One that is already gone is passed over.
      if (std::unique_ptr<TSnapshot> S = FCollection->SnapMgr()->GetSnapshot(Id)) S->Erase();
    } catch (const std::exception& E) {
      DebugLogFmt("TFastInfo.DeleteSelectedSnapshots(%d): %s", Id, E.what());
    }
  }
  ShowBookmark(FBookmarkId);
}

void TFastInfo::Describe() {
  FFilling = true;
  // The focused item when a view announced one, else the current bookmark: a bookmark or a
  // folder, the items that have a description.
  std::unique_ptr<TItem> Item;
  // With FDescribedId 12 and FBookmarkId 7 this gives 12; with -1 and 7 it gives 7.
  const int32_t Id = FDescribedId > 0 ? FDescribedId : FBookmarkId;
  if (FCollection && FCollection->IsOpen() && Id > 0) {
    try {
      Item = FCollection->Storage()->GetItemById(Id, true);
    } catch (const std::exception&) {
    }
  }
  const auto* Common = ItemAs<TCommonItem>(Item.get());
  FDescription->setPlainText(Common ? QString::fromStdString(Common->Description()) : QString());
  // An item that could not be read, or is of a kind without a description, leaves an empty box
  // that cannot be edited.
  FDescription->setReadOnly(!Common || Common->ReadOnly());
  FSave->setEnabled(false);
  FCancel->setEnabled(false);
  FFilling = false;
}

void TFastInfo::SaveDescription() {
  // The same choice as in Describe, so the text goes to the item it was shown for. The ID must
  // therefore not change while an edit is pending.
  const int32_t Id = FDescribedId > 0 ? FDescribedId : FBookmarkId;
  if (!FCollection || Id <= 0) return;
  try {
    std::unique_ptr<TItem> Item = FCollection->Storage()->GetItemById(Id, true);
    auto* Common = ItemAs<TCommonItem>(Item.get());
    if (!Common || Common->ReadOnly()) return;
    Common->SetDescription(FDescription->toPlainText().toStdString());
    Common->Save(false, true);
  } catch (const std::exception& E) {
    DebugLogFmt("TFastInfo.SaveDescription(%d): %s", Id, E.what());
  }
  // Shows what was stored and disables both buttons, which ends the edit. Until then an
  // ice_ItemUpdated event finds Save enabled and leaves the box alone.
  Describe();
}

void TFastInfo::OnCollectionEvent(const TEventData& D) {
  switch (D.EventType) {
    case ice_CurrentBookmarkChanged:
      // Reset first: ShowBookmark ends in Describe, which would otherwise go on showing the item
      // that had the focus before.
      FDescribedId = -1;
      ShowBookmark(D.ItemId);
      break;
    case ice_ShowItem:
      // A view's focused item: its description, unless the user is editing one here.
      if (D.ItemId > 0 && !FSave->isEnabled()) {
        FDescribedId = D.ItemId;
        Describe();
      }
      break;
    case ice_ExploreState:
      // Exploring can leave a new snapshot, so the list is rebuilt, but just for the bookmark it
      // shows and for this exact text.
      if (D.ItemId == FBookmarkId && D.Text == "Bookmark Explored") ShowBookmark(FBookmarkId);
      break;
    case ice_ItemUpdated:
      // Someone else's edit shows, unless the user is editing here.
      if ((D.ItemId == FBookmarkId || D.ItemId == FDescribedId) && !FSave->isEnabled()) Describe();
      break;
    default: break;
  }
}

}  // namespace twk
