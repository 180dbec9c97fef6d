/*
 * Keeps copies of the listed items and serves them to the view. Rows come either from the
 * collection's folder or, in manual mode, from AddItem. Edits never touch these copies: they go to
 * a freshly read item that is saved, and the row changes when a collection event makes the model
 * read it again. Events arrive through FLink and end in a single-row change or a full Reload.
 * Reads and edits that fail go to TFileBusy first, and are logged only when it does not take them.
 */
#include "views/ItemListModel.h"

#include <QBrush>
#include <QFont>
#include <QMimeData>
#include <algorithm>

#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "items/ItemStorages.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "views/FileBusy.h"
#include "views/ItemImages.h"

namespace twk {

const char* const TItemListModel::kItemIdsMime = "application/x-tarnwick-item-ids";

// Maps a position to a column: position 2 holds lc_AutoExplore, whose own number is 5. Each column
// has to occur exactly once, since ApplyInitialListColumns moves them into place one after
// another.
const int TItemListModel::kInitialOrder[lc_Count] = {
    lc_Pointer, lc_Name,       lc_AutoExplore, lc_State,          lc_Status,      lc_Url,     lc_Created,
    lc_LastVisit, lc_LastCheck, lc_NextCheck,  lc_LastModified, lc_ChangesDetected, lc_Description, lc_Keywords};

namespace {

struct TColumnInfo {
  const char* Caption;
  int Width;
  bool Visible;
};

// Indexed by TColumn, so the rows must stay in the order of that enum; a new column needs its row
// at the same place.
const TColumnInfo kColumns[TItemListModel::lc_Count] = {
    {"->", 20, true},           {"Name", 220, true},       {"URL", 150, true},
    {"State", 80, true},        {"Status", 200, true},     {"Auto-Explore", 100, true},
    {"Created", 100, false},    {"Last Visit", 100, false}, {"Last Check", 100, false},
    {"Next Check", 100, false}, {"Last Modified", 100, false}, {"Changes Detected", 100, false},
    {"Descriprion", 120, false}, {"Keywords", 120, false},
};

// Zero or a negative value stands for no date and gives an empty cell.
QString DateText(double Value) {
  return Value > 0 ? QString::fromStdString(FormatShortDateTime(Value, true)) : QString();
}

// Takes red from bits 16 to 23, green from 8 to 15 and blue from the lowest byte: 0xFF8000 becomes
// 255, 128, 0. The top byte is ignored.
QColor ColorOf(uint32_t Rgb) { return QColor((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF); }

}  // namespace

bool TItemListModel::InitiallyVisible(int Column) { return Column >= 0 && Column < lc_Count && kColumns[Column].Visible; }
int TItemListModel::InitialWidth(int Column) { return Column >= 0 && Column < lc_Count ? kColumns[Column].Width : 100; }

// The state number is the index into the texts: 5 gives "Changed!", 9 falls outside and gives the
// question marks. The list view's state delegate compares the cell's text with "Exploring" and
// "Queued" to decide whether to draw a bar, so those two words must change in both places.
QString TItemListModel::StateText(int State) {
  static const char* const kTexts[] = {"Not Loaded", "Queued",      "Exploring",   "Aborted",      "Not Changed",
                                       "Changed!",   "Visited",     "Unavailable", "Not Supported"};
  if (State < 0 || State > 8) return QStringLiteral("?????");
  return QString::fromLatin1(kTexts[State]);
}

TItemListModel::TItemListModel(QObject* Parent) : QAbstractTableModel(Parent) {
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
}

// Detaches from the collection first, so that no event can reach a handler whose members are being
// destroyed.
TItemListModel::~TItemListModel() { FLink.SetEventManager(nullptr); }

// Without a collection the folder becomes -2, which Reload treats as nothing to show. In manual
// mode the rows are kept and only read again.
void TItemListModel::SetCollection(TBookmarkCollection* Collection) {
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  FFolderId = Collection ? Collection->CurrentFolderId() : -2;
  Reload();
}

// The flag must be set before Reload, which branches on it. Entering manual mode drops the
// folder's rows; leaving it reads them back.
void TItemListModel::SetManual(bool Manual) {
  FManual = Manual;
  if (Manual) Clear();
  else Reload();
}

// Takes ownership. A null item, or one whose ID is already listed, is dropped, which keeps IDs
// unique so that RowOf has one answer.
void TItemListModel::AddItem(std::unique_ptr<TItem> Item) {
  if (!Item || RowOf(Item->ID()) >= 0) return;
  const int Row = static_cast<int>(FItems.size());
  beginInsertRows({}, Row, Row);
  FItems.push_back(std::move(Item));
  endInsertRows();
}

void TItemListModel::Clear() {
  beginResetModel();
  FItems.clear();
  endResetModel();
}

void TItemListModel::SetFolder(int32_t FolderId) {
  if (FManual) return;
  if (FolderId == FFolderId) return;
  FFolderId = FolderId;
  Reload();
}

// Manual rows cannot be asked for again as a set, so each is re-read in place; RereadRow never
// removes a row, which keeps this loop's numbers valid.
void TItemListModel::Reload() {
  if (FManual) {
    for (int Row = 0; Row < static_cast<int>(FItems.size()); ++Row) RereadRow(Row);
    return;
  }
  beginResetModel();
  FItems.clear();
  // The exception is caught inside the reset, so endResetModel is reached after a failed read too
  // and the view gets an empty list.
  if (FCollection && FCollection->IsOpen() && FFolderId != -2) {
    try {
      TItemList List(true);
      FCollection->GetBookmarks(List, FFolderId, true, nullptr);
      FItems = List.ExtractAll();
    } catch (const std::exception& E) {
      if (!ReloadWhenFree(E)) DebugLogFmt("TItemListModel.Reload(%d): %s", FFolderId, E.what());
    }
  }
  endResetModel();
}

int32_t TItemListModel::ItemId(int Row) const {
  return Row >= 0 && Row < static_cast<int>(FItems.size()) ? FItems[static_cast<size_t>(Row)]->ID() : -1;
}

// A linear search, as rows have no index by ID; -1 when the item is not listed.
int TItemListModel::RowOf(int32_t Id) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I]->ID() == Id) return static_cast<int>(I);
  return -1;
}

// The pointer stays good only until the row is re-read, removed or reset. Keep the ID, not the
// pointer, across anything that may change the list.
const TItem* TItemListModel::ItemAt(int Row) const {
  return Row >= 0 && Row < static_cast<int>(FItems.size()) ? FItems[static_cast<size_t>(Row)].get() : nullptr;
}

int TItemListModel::ChangedCount() const {
  int Count = 0;
  for (const auto& I : FItems)
    if (auto* B = dynamic_cast<const TBookmark*>(I.get()); B && B->WebInfo().State() == bs_Changed) ++Count;
  return Count;
}

// A valid parent has no rows: the list is shown in a tree view, which would otherwise look for
// children below each item.
int TItemListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

int TItemListModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : lc_Count; }

// Only the old and the new row are repainted, and in them only the two columns whose look depends
// on the focus. Either row may be missing, for example when the old item has left the list.
void TItemListModel::SetFocusedId(int32_t Id) {
  if (Id == FFocusedId) return;
  const int Old = RowOf(FFocusedId);
  FFocusedId = Id;
  for (const int Row : {Old, RowOf(Id)})
    if (Row >= 0) {
      emit dataChanged(index(Row, lc_Pointer), index(Row, lc_Pointer));
      emit dataChanged(index(Row, lc_AutoExplore), index(Row, lc_AutoExplore));
    }
}

QVariant TItemListModel::data(const QModelIndex& Index, int Role) const {
  const TItem* Item = ItemAt(Index.row());
  if (!Item) return {};
  // Null for a folder, which can be listed too; it then shows its name and icon, and the bookmark
  // columns stay empty.
  const auto* B = dynamic_cast<const TBookmark*>(Item);
  const int Column = Index.column();
  if (Role == Qt::DisplayRole || Role == Qt::EditRole || Role == Qt::ToolTipRole) {
    switch (Column) {
      case lc_Name:
        if (Item->Name().empty() && B) return QString::fromStdString(B->Url());
        return QString::fromStdString(Item->Name());
      case lc_Url: return B ? QString::fromStdString(B->Url()) : QVariant();
      case lc_State: return B ? StateText(B->WebInfo().State()) : QVariant();
      case lc_Status: return B ? QString::fromStdString(B->WebInfo().Status()) : QVariant();
      case lc_AutoExplore: return B ? QString::fromStdString(B->Schedule().DescriptionText()) : QVariant();
      case lc_Created: return B ? DateText(B->CreationTime()) : QVariant();
      case lc_LastVisit: return B ? DateText(B->WebInfo().LastVisited()) : QVariant();
      case lc_LastCheck: return B ? DateText(B->WebInfo().LastCheck()) : QVariant();
      case lc_NextCheck: return B ? QString::fromStdString(B->GetFieldText("NEXTCHECKTIME")) : QVariant();
      case lc_LastModified:
      case lc_ChangesDetected: return B ? DateText(B->WebInfo().LastChange()) : QVariant();
      case lc_Description: return B ? QString::fromStdString(B->Description()) : QVariant();
      case lc_Keywords: return B ? QString::fromStdString(B->Keywords()) : QVariant();
      default: return {};
    }
  }
  switch (Role) {
    case Qt::DecorationRole:
      if (Column == lc_Name) return ItemIcon(Item->GetImageIndex(false));
      // The mark is tested first, so a marked bookmark keeps its mark even while it has the focus.
      if (Column == lc_Pointer && B && B->Marked()) return ItemIcon(vi_Marked);
      if (Column == lc_Pointer && Item->ID() == FFocusedId) return ItemIcon(vi_Pointer);
      return {};
    case Qt::CheckStateRole:
      if (Column == lc_AutoExplore && B) return B->AutoCheck() ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::ForegroundRole: {
      if (Column == lc_AutoExplore && B && !B->AutoCheck() && Item->ID() != FFocusedId) return QBrush(Qt::gray);
      if (Column != lc_Name && Column != lc_State) return {};
      TItemFont Font;
      Item->ApplyFontColor(Font);
      // A colour of 0 means none was set and leaves the choice to the view.
      return Font.Color ? QBrush(ColorOf(Font.Color)) : QVariant();
    }
    case Qt::FontRole: {
      if (Column != lc_Name) return {};
      TItemFont F;
      Item->ApplyFontColor(F);
      QFont Font;
      Font.setBold(F.Bold);
      Font.setItalic(F.Italic);
      Font.setUnderline(F.Underline);
      return Font;
    }
    case Qt::UserRole:  // exploring progress (0 to 100) for the State column's bar
      // With 0 the state delegate paints the plain text, so folders and idle bookmarks get no bar.
      return B ? B->WebInfo().ProgressPos() : 0;
    default: return {};
  }
}

QVariant TItemListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section >= lc_Count) return {};
  if (Role == Qt::DisplayRole) return QString::fromLatin1(kColumns[Section].Caption);
  return {};
}

Qt::ItemFlags TItemListModel::flags(const QModelIndex& Index) const {
  const TItem* Item = ItemAt(Index.row());
  if (!Item) return Qt::NoItemFlags;
  Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  const bool Bookmark = dynamic_cast<const TBookmark*>(Item) != nullptr;
  if (!Item->ReadOnly() && (Index.column() == lc_Name || (Index.column() == lc_Url && Bookmark)))
    Flags |= Qt::ItemIsEditable;
  if (Index.column() == lc_AutoExplore && Bookmark) Flags |= Qt::ItemIsUserCheckable;
  return Flags;
}

bool TItemListModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  const TItem* Item = ItemAt(Index.row());
  if (!Item || !FCollection) return false;
  // ID and column are copied out because a deferred edit runs later, when the index and the item
  // may no longer exist.
  const int32_t Id = Item->ID();
  const int Column = Index.column();
  try {
    return StoreEdit(Id, Column, Value, Role);
  } catch (const std::exception& E) {
    // The file held by another program: the edit is stored as soon as it is free.
    if (TFileBusy::Instance().Defer(E, this, QStringLiteral("Edit %1 %2 %3").arg(Id).arg(Column).arg(Role),
                                    [this, Id, Column, Value, Role] { StoreEdit(Id, Column, Value, Role); }))
      return true;
    DebugLogFmt("TItemListModel.setData(%d): %s", Id, E.what());
    return false;
  }
}

// Works on a fresh copy, so that fields changed since the row was read are not overwritten with
// old values. The collection is checked again here because a deferred edit may run after it was
// closed.
bool TItemListModel::StoreEdit(int32_t Id, int Column, const QVariant& Value, int Role) {
  if (!FCollection || !FCollection->IsOpen()) return false;
  std::unique_ptr<TItem> Fresh = FCollection->Storage()->GetItemById(Id, true);
  auto* B = dynamic_cast<TBookmark*>(Fresh.get());
  if (!Fresh || Fresh->ReadOnly()) return false;
  if (Role == Qt::CheckStateRole && Column == lc_AutoExplore && B) {
    B->SetAutoCheck(Value.toInt() == Qt::Checked);
  } else if (Role == Qt::EditRole && Column == lc_Name) {
    Fresh->SetName(Value.toString().trimmed().toStdString());
  } else if (Role == Qt::EditRole && Column == lc_Url && B) {
    const std::string Url = Value.toString().trimmed().toStdString();
    // An empty address is refused, while an empty name is accepted: the name cell then shows the
    // address.
    if (Url.empty()) return false;
    B->SetUrl(Url);
  } else {
    return false;
  }
  Fresh->Save(false, true);
  return true;
}

QStringList TItemListModel::mimeTypes() const { return {QString::fromLatin1(kItemIdsMime)}; }

// The view passes one index per cell, so a row comes up several times; each ID is written once.
// Two selected rows with the IDs 12 and 15 give "12,15" whatever the number of columns.
QMimeData* TItemListModel::mimeData(const QModelIndexList& Indexes) const {
  QStringList Ids;
  for (const QModelIndex& I : Indexes) {
    const QString Id = QString::number(ItemId(I.row()));
    if (I.isValid() && !Ids.contains(Id)) Ids << Id;
  }
  auto* Data = new QMimeData;
  Data->setData(QString::fromLatin1(kItemIdsMime), Ids.join(QLatin1Char(',')).toLatin1());
  return Data;
}

void TItemListModel::AppendRow(int32_t Id) {
  if (!FCollection) return;
  try {
    // Read before beginInsertRows, so a failure here cannot leave an insertion open. An item gone
    // or deleted since its event adds no row.
    std::unique_ptr<TItem> Item = FCollection->Storage()->GetItemById(Id, true);
    if (!Item || Item->Deleted()) return;
    const int Row = static_cast<int>(FItems.size());
    beginInsertRows({}, Row, Row);
    FItems.push_back(std::move(Item));
    endInsertRows();
  } catch (const std::exception& E) {
    if (!ReloadWhenFree(E)) DebugLogFmt("TItemListModel.AppendRow(%d): %s", Id, E.what());
  }
}

// Whatever read failed, the whole list is read again, so one retry covers a single row as well.
bool TItemListModel::ReloadWhenFree(const std::exception& E) {
  return TFileBusy::Instance().Defer(E, this, QStringLiteral("Reload"), [this] { Reload(); });
}

// The flag lets the first call of a burst queue the reload and the others return: fifty moved
// bookmarks cost one read of a special folder.
void TItemListModel::ReloadLater() {
  if (FReloadPending) return;
  FReloadPending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the reload, so a request made while it runs queues another one instead of
        // being lost.
        FReloadPending = false;
        Reload();
      },
      Qt::QueuedConnection);
}

// Row must be a valid row number; callers get it from RowOf or from a loop over the list.
void TItemListModel::RereadRow(int Row) {
  if (!FCollection) return;
  try {
    std::unique_ptr<TItem> Fresh = FCollection->Storage()->GetItemById(FItems[static_cast<size_t>(Row)]->ID(), true);
    if (FManual && !Fresh) return;  // gone: its deletion event removes the row
    // An item that vanished, or whose deleted flag flipped, may no longer belong to what the
    // folder shows, so the whole content is read again.
    if (!FManual && (!Fresh || Fresh->Deleted() != FItems[static_cast<size_t>(Row)]->Deleted())) {
      ReloadLater();
      return;
    }
    // Exploring progress lives only in the running thread's copy: keep what the events said.
    if (auto* New = dynamic_cast<TBookmark*>(Fresh.get()))
      if (auto* Old = dynamic_cast<TBookmark*>(FItems[static_cast<size_t>(Row)].get()))
        New->WebInfo().SetProgressPos(Old->WebInfo().ProgressPos());
    // Frees the old copy, so its progress has to be taken over before this.
    FItems[static_cast<size_t>(Row)] = std::move(Fresh);
  } catch (const std::exception& E) {
    if (!ReloadWhenFree(E)) DebugLogFmt("TItemListModel.RereadRow: %s", E.what());
  }
  emit dataChanged(index(Row, 0), index(Row, lc_Count - 1));
}

void TItemListModel::OnCollectionEvent(const TEventData& D) {
  switch (D.EventType) {
    case ice_ItemUpdated:
    case ice_ExploreState:
      // Events for items not listed are ignored, except that an update may bring an item into a
      // special folder. Those have negative IDs, with -2 kept for no folder.
      if (const int Row = RowOf(D.ItemId); Row >= 0) RereadRow(Row);
      else if (!FManual && FFolderId < 0 && FFolderId != -2 && D.EventType == ice_ItemUpdated) ReloadLater();  // a special folder may now hold it
      break;
    case ice_ExploreStatus:
      // The running thread's status line, live; the stored one comes back with the results.
      if (const int Row = RowOf(D.ItemId); Row >= 0) {
        if (auto* B = dynamic_cast<TBookmark*>(FItems[static_cast<size_t>(Row)].get())) {
          B->WebInfo().SetStatus(D.Text);
          emit dataChanged(index(Row, lc_Status), index(Row, lc_Status));
        }
      }
      break;
    case ice_ExploreProgress:
      if (const int Row = RowOf(D.ItemId); Row >= 0) {
        if (auto* B = dynamic_cast<TBookmark*>(FItems[static_cast<size_t>(Row)].get())) {
          // In this event ParentId carries the position and ItemKind the maximum: 30 of 120 gives
          // 25 percent. A maximum of zero or less becomes 1 to avoid dividing by zero, and 100LL
          // keeps the product from overflowing 32 bits.
          const int32_t Max = D.ItemKind <= 0 ? 1 : D.ItemKind;
          B->WebInfo().SetProgressPos(std::min(100, static_cast<int32_t>(100LL * D.ParentId / Max)));
          emit dataChanged(index(Row, lc_State), index(Row, lc_State));
        }
      }
      break;
    case ice_ItemAppended:
    case ice_ItemMoved:
    case ice_ItemDeleted:
    case ice_ItemRestored: {
      // Manual rows ignore the parent folder: a deletion removes the row, any other change
      // re-reads it, and unlisted items are never added.
      if (FManual) {
        if (const int Row = RowOf(D.ItemId); Row >= 0) {
          if (D.EventType == ice_ItemDeleted) {
            beginRemoveRows({}, Row, Row);
            FItems.erase(FItems.begin() + Row);
            endRemoveRows();
          } else {
            RereadRow(Row);
          }
        }
        break;
      }
      // A plain folder's rows come and go one by one; what a special folder selects is asked
      // again, once for a burst of changes.
      if (FFolderId < 0) {
        ReloadLater();
        break;
      }
      const int Row = RowOf(D.ItemId);
      // ParentId and ItemKind have their plain meaning here. When a bookmark moves from folder 5
      // to 7, a list showing 5 removes its row and one showing 7 appends it at the end. If the row
      // is already as it should be, nothing happens, so a repeated event adds no duplicate.
      const bool Belongs = D.ParentId == FFolderId && D.EventType != ice_ItemDeleted && D.ItemKind == ik_Bookmark;
      if (Row >= 0 && !Belongs) {
        beginRemoveRows({}, Row, Row);
        FItems.erase(FItems.begin() + Row);
        endRemoveRows();
      } else if (Row < 0 && Belongs) {
        AppendRow(D.ItemId);
      }
      break;
    }
    case ice_RefreshAll: Reload(); break;
    case ice_CurrentFolderChanged: SetFolder(D.ItemId); break;
    default: break;
  }
}

}  // namespace twk
