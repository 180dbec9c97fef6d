#include "views/ItemListView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "platform/DebugLog.h"
#include "views/ItemListModel.h"

namespace twk {

namespace {

// The State column of a bookmark being explored: a bar filled to its progress, green while
// exploring, orange otherwise; the state text elsewhere.
class TStateDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    const int Progress = Index.data(Qt::UserRole).toInt();
    const QString State = Index.data(Qt::DisplayRole).toString();
    if (Progress <= 0 || (State != QLatin1String("Exploring") && State != QLatin1String("Queued"))) {
      QStyledItemDelegate::paint(Painter, Option, Index);
      return;
    }
    const QRect Cell = Option.rect.adjusted(4, 2, -4, -2);
    Painter->save();
    Painter->setPen(QColor(0, 114, 168));
    Painter->setBrush(Qt::white);
    Painter->drawRect(Cell.adjusted(0, 0, -1, -1));
    const int Width = std::min(Cell.width() - 2, static_cast<int>(std::lround((Cell.width() - 2) * Progress / 100.0)));
    Painter->fillRect(QRect(Cell.left() + 1, Cell.top() + 1, Width, Cell.height() - 2),
                      State == QLatin1String("Exploring") ? QColor(0, 206, 0) : QColor(255, 128, 0));
    Painter->restore();
  }
};

}  // namespace

void ApplyInitialListColumns(QHeaderView& Header) {
  Header.setSectionsMovable(true);
  Header.setStretchLastSection(true);
  Header.setMinimumSectionSize(16);
  for (int Column = 0; Column < TItemListModel::lc_Count; ++Column) {
    Header.resizeSection(Column, TItemListModel::InitialWidth(Column));
    Header.setSectionHidden(Column, !TItemListModel::InitiallyVisible(Column));
  }
  for (int Position = 0; Position < TItemListModel::lc_Count; ++Position)
    Header.moveSection(Header.visualIndex(TItemListModel::kInitialOrder[Position]), Position);
  Header.setSectionResizeMode(TItemListModel::lc_Pointer, QHeaderView::Fixed);
}

TItemListView::TItemListView(TItemListModel* Model, QWidget* Parent)
    : QTreeView(Parent), FModel(Model ? Model : new TItemListModel(this)) {
  setModel(FModel);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAlternatingRowColors(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setItemDelegateForColumn(TItemListModel::lc_State, new TStateDelegate(this));
  ApplyInitialListColumns(*header());
  // The initial widths were made for a smaller font than desktops use today: the state column
  // is widened to hold its longest text (a stored layout still wins).
  const int StateWidth = header()->fontMetrics().horizontalAdvance(TItemListModel::StateText(bs_NotSupported)) + 16;
  if (header()->sectionSize(TItemListModel::lc_State) < StateWidth)
    header()->resizeSection(TItemListModel::lc_State, StateWidth);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &TItemListView::Locate);
  // The pointer and the Auto-Explore text follow the focused row.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current) { FModel->SetFocusedId(FModel->ItemId(Current.row())); });
}

void TItemListView::keyPressEvent(QKeyEvent* Event) {
  // Left and Right select cells one by one; Up and Down select whole rows again.
  switch (Event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: setSelectionBehavior(QAbstractItemView::SelectItems); break;
    case Qt::Key_Up:
    case Qt::Key_Down: setSelectionBehavior(QAbstractItemView::SelectRows); break;
    default: break;
  }
  QTreeView::keyPressEvent(Event);
}

void TItemListView::keyboardSearch(const QString& Search) {
  // Typing finds the next row whose name starts with the typed text, whatever column has the
  // focus: the search runs in the column of the current index.
  const QModelIndex Current = currentIndex();
  const int Row = Current.isValid() ? Current.row() : 0;
  if (FModel->rowCount() == 0) return;
  if (!Current.isValid() || Current.column() != TItemListModel::lc_Name)
    selectionModel()->setCurrentIndex(FModel->index(Row, TItemListModel::lc_Name), QItemSelectionModel::NoUpdate);
  QTreeView::keyboardSearch(Search);
}

std::vector<int32_t> TItemListView::SelectedIds() const {
  std::vector<int32_t> Ids;
  // Rows in selection order; with cells selected one by one, each row of a selected cell once.
  std::vector<int> Rows;
  for (const QModelIndex& I : selectionModel()->selectedIndexes())
    if (std::find(Rows.begin(), Rows.end(), I.row()) == Rows.end()) Rows.push_back(I.row());
  for (const int Row : Rows) Ids.push_back(FModel->ItemId(Row));
  return Ids;
}

void TItemListView::Locate(const QModelIndex& Current) {
  if (!FLocate || !FLocate->IsOpen() || !Current.isValid()) return;
  const int32_t Id = FModel->ItemId(Current.row());
  if (Id <= 0) return;
  try {
    const TItem* Item = FModel->ItemAt(Current.row());
    // A folder is gone to itself, a bookmark to its folder and then selected there.
    if (Item && Item->ItemKind() == ik_Folder) {
      FLocate->SetCurrentFolder(Id);
      return;
    }
    FLocate->SetCurrentFolder(FLocate->GetParentId(Id));
    FLocate->SetCurrentBookmark(Id);
  } catch (const std::exception& E) {
    DebugLogFmt("TItemListView.Locate(%d): %s", Id, E.what());
  }
}

}  // namespace twk
