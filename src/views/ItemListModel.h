// The bookmark list as a Qt table model: the bookmarks of the collection's current folder (or
// what a special folder selects), in the order the collection gives them, with the list's
// columns. Rows follow the collection's events: an updated bookmark is re-read in place (its
// state, status and exploring progress change live), and changes of the folder's content reload
// the list.
#pragma once

#include <QAbstractTableModel>
#include <exception>
#include <memory>
#include <vector>

#include "items/EventManagers.h"

namespace twk {

class TBookmarkCollection;
class TItem;

class TItemListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // The columns by their tag; the view shows them in the initial order of kInitialOrder.
  enum TColumn {
    lc_Pointer, lc_Name, lc_Url, lc_State, lc_Status, lc_AutoExplore, lc_Created, lc_LastVisit,
    lc_LastCheck, lc_NextCheck, lc_LastModified, lc_ChangesDetected, lc_Description, lc_Keywords, lc_Count
  };
  static const int kInitialOrder[lc_Count];
  static bool InitiallyVisible(int Column);
  static int InitialWidth(int Column);
  // "Not Loaded", "Queued", ... "?????": the state as the list shows it.
  static QString StateText(int State);

  explicit TItemListModel(QObject* Parent = nullptr);
  ~TItemListModel() override;

  void SetCollection(TBookmarkCollection* Collection);
  // Manual mode: the rows are the items AddItem gave (search results, alerts); the collection's
  // folder changes leave them alone, updates re-read them in place, deletions remove them.
  void SetManual(bool Manual);
  bool Manual() const { return FManual; }
  void AddItem(std::unique_ptr<TItem> Item);
  void Clear();
  // Shows the folder's bookmarks (special folders included); -2: none.
  void SetFolder(int32_t FolderId);
  int32_t Folder() const { return FFolderId; }
  void Reload();
  int32_t ItemId(int Row) const;
  int RowOf(int32_t Id) const;
  // The listed item of a row (a copy, kept current by the events); null outside the list.
  const TItem* ItemAt(int Row) const;
  int ChangedCount() const;
  // The item of the view's focused row: the "->" column points at it, and its Auto-Explore text
  // is never grey.
  void SetFocusedId(int32_t Id);
  int32_t FocusedId() const { return FFocusedId; }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& Indexes) const override;

  // The MIME type of dragged item IDs (text: the IDs separated by commas).
  static const char* const kItemIdsMime;

private:
  void OnCollectionEvent(const TEventData& Data);
  void RereadRow(int Row);
  void AppendRow(int32_t Id);
  // Reload from the event loop, once for a burst of events.
  void ReloadLater();
  // When E says another program holds the file: the rows are read again once it is free.
  bool ReloadWhenFree(const std::exception& E);
  // Stores an edit of a cell (throws what the collection throws); false when it does not apply.
  bool StoreEdit(int32_t Id, int Column, const QVariant& Value, int Role);

  TBookmarkCollection* FCollection = nullptr;
  int32_t FFolderId = -2;
  int32_t FFocusedId = -1;
  std::vector<std::unique_ptr<TItem>> FItems;
  TEventLink FLink;
  bool FReloadPending = false;
  bool FManual = false;
};

}  // namespace twk
