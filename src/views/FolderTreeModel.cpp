/*
 * Presents a collection as a tree of folders, with their bookmarks unless FFoldersOnly is set,
 * reading a level from storage when it is first needed. Model indexes point at TNode objects,
 * which own an item copy and their children; Fetch fills a node once, and hasChildren can answer
 * before that. Collection events patch the nodes read so far, or Rebuild discards the tree from
 * the event loop. Drops and renames write to the collection and leave the nodes to the event
 * handler. Work that fails on a locked file is handed to TFileBusy and repeated.
 */
#include "views/FolderTreeModel.h"

#include <QBrush>
#include <QFont>
#include <QMimeData>
#include <QString>

#include "collection/BookmarkCollections.h"
#include "items/Bookmarks.h"
#include "items/Folders.h"
#include "items/Items.h"
#include "items/ItemStorages.h"
#include "platform/DebugLog.h"
#include "views/FileBusy.h"
#include "views/ItemImages.h"
#include "views/ItemListModel.h"

namespace twk {

// Model indexes carry a raw TNode pointer. Children are held through unique_ptr so that a node
// keeps its address when its parent's vector grows or closes a gap; storing nodes by value would
// leave the views with dangling indexes.
struct TFolderTreeModel::TNode {
  int32_t Id = -1;
  TNode* Parent = nullptr;
  std::unique_ptr<TItem> Item;  // a private copy; null for the invisible top node
  std::vector<std::unique_ptr<TNode>> Children;
  // Also true when the level could not be read, so an empty Children list of a fetched node does
  // not prove that the folder is empty.
  bool Fetched = false;
  int ChangedCount = -1;  // changed bookmarks inside, asked once (-1: not yet)
  // The position is searched for on each call and not stored, so inserting or removing a sibling
  // needs no renumbering.
  int Row() const {
    if (!Parent) return 0;
    for (size_t I = 0; I < Parent->Children.size(); ++I)
      if (Parent->Children[I].get() == this) return static_cast<int>(I);
    return 0;
  }
};

TFolderTreeModel::TFolderTreeModel(QObject* Parent) : QAbstractItemModel(Parent), FRoot(std::make_unique<TNode>()) {
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
}

TFolderTreeModel::~TFolderTreeModel() { FLink.SetEventManager(nullptr); }

// Resets at once, unlike Rebuild, and destroys the old nodes, so it must not be called from within
// a view's call into this model. With null the tree is empty.
void TFolderTreeModel::SetCollection(TBookmarkCollection* Collection) {
  beginResetModel();
  FCollection = Collection;
  FLink.SetEventManager(Collection);
  FRoot = std::make_unique<TNode>();
  endResetModel();
}

// Answers false when E is not a lock failure, and the caller may then log it. The fixed key makes
// many failed reads share one waiting rebuild.
bool TFolderTreeModel::RebuildWhenFree(const std::exception& E) {
  return TFileBusy::Instance().Defer(E, this, QStringLiteral("Rebuild"), [this] { Rebuild(); });
}

void TFolderTreeModel::Rebuild() {
  // Deferred to the event loop and done once for a burst of events: a change may arrive while a
  // view is inside a call of this model (a drop, an edit), whose indexes must stay valid until
  // it returns. The view keeps its expanded folders across the reset.
  if (FRebuildPending) return;
  FRebuildPending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the reset: views read the model again during endResetModel, and a Rebuild
        // asked for then must be queued, not swallowed.
        FRebuildPending = false;
        beginResetModel();
        FRoot = std::make_unique<TNode>();
        endResetModel();
      },
      Qt::QueuedConnection);
}

// The invalid index stands for the invisible top node, as Qt's models expect, so the result is not
// null.
TFolderTreeModel::TNode* TFolderTreeModel::NodeOf(const QModelIndex& Index) const {
  return Index.isValid() ? static_cast<TNode*>(Index.internalPointer()) : FRoot.get();
}

bool TFolderTreeModel::IsBookmarkNode(const TNode& Node) { return Node.Item && Node.Item->ItemKind() == ik_Bookmark; }

void TFolderTreeModel::SetFoldersOnly(bool Value) {
  if (Value == FFoldersOnly) return;
  FFoldersOnly = Value;
  Rebuild();
}

// Fills a node on first use, from const methods, without announcing inserted rows: index and
// rowCount call it before they answer, so the first count they give already covers the new
// children. The top node, with Id -1, gets the fixed items; a node with another negative Id stays
// without children.
void TFolderTreeModel::Fetch(TNode& Node) const {
  if (Node.Fetched || IsBookmarkNode(Node)) return;
  // Set before reading, so a failing level is not read again at each repaint; the rebuild that
  // follows a lock failure starts with new nodes.
  Node.Fetched = true;
  if (!FCollection || !FCollection->IsOpen()) return;
  try {
    TItemList List(true);
    if (Node.Id == -1)
      FCollection->Storage()->GetFixedChildren(List, -1, nullptr);
    else if (Node.Id >= 0)
      FCollection->GetFolders(List, Node.Id, false, false);
    if (!FFoldersOnly && Node.Id >= 0) {
      // The bookmarks follow the folder's sub-folders.
      TItemList Bookmarks(true);
      FCollection->GetBookmarks(Bookmarks, Node.Id, false, nullptr);
      for (std::unique_ptr<TItem>& B : Bookmarks.ExtractAll()) List.Add(std::move(B));
    }
    for (std::unique_ptr<TItem>& Item : List.ExtractAll()) {
      // Below the top, an item naming another folder as its parent is left out, so a folder's rows
      // are its direct children.
      if (Node.Id >= 0 && Item->ParentId() != Node.Id) continue;
      auto Child = std::make_unique<TNode>();
      Child->Id = Item->ID();
      Child->Parent = &Node;
      Child->Item = std::move(Item);
      Node.Children.push_back(std::move(Child));
    }
  } catch (const std::exception& E) {
    // The cast is needed because reading happens in const calls. The tree is not touched here: the
    // rebuild waits for the event loop, after the running call has returned.
    if (!const_cast<TFolderTreeModel*>(this)->RebuildWhenFree(E))
      DebugLogFmt("TFolderTreeModel.Fetch(%d): %s", Node.Id, E.what());
  }
}

QModelIndex TFolderTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Column != 0 || Row < 0) return {};
  TNode* P = NodeOf(Parent);
  Fetch(*P);
  if (Row >= static_cast<int>(P->Children.size())) return {};
  return createIndex(Row, Column, P->Children[static_cast<size_t>(Row)].get());
}

QModelIndex TFolderTreeModel::parent(const QModelIndex& Index) const {
  if (!Index.isValid()) return {};
  TNode* P = NodeOf(Index)->Parent;
  // Children of the top node report no parent, since the top node has no index of its own.
  if (!P || P == FRoot.get()) return {};
  return createIndex(P->Row(), 0, P);
}

int TFolderTreeModel::rowCount(const QModelIndex& Parent) const {
  if (Parent.column() > 0) return 0;
  TNode* P = NodeOf(Parent);
  Fetch(*P);
  return static_cast<int>(P->Children.size());
}

int TFolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Lets a view draw its expand marks without reading the level below. For an unread folder holding
// five bookmarks and no sub-folder the answer is false with FFoldersOnly set and true without it.
bool TFolderTreeModel::hasChildren(const QModelIndex& Parent) const {
  TNode* P = NodeOf(Parent);
  if (P == FRoot.get()) return FCollection != nullptr;
  if (P->Fetched) return !P->Children.empty();
  if (P->Id < 0 || IsBookmarkNode(*P) || !FCollection || !FCollection->IsOpen()) return false;
  try {
    return FFoldersOnly ? FCollection->HasSubfolders(P->Id) : FCollection->ChildCount(P->Id) > 0;
  } catch (const std::exception& E) {
    const_cast<TFolderTreeModel*>(this)->RebuildWhenFree(E);
    // Shown as a leaf for now; after a lock failure the queued rebuild makes the view ask again.
    return false;
  }
}

QVariant TFolderTreeModel::data(const QModelIndex& Index, int Role) const {
  TNode* N = NodeOf(Index);
  if (!Index.isValid() || !N->Item) return {};
  const TItem& Item = *N->Item;
  // Ids of 0 and below mark the special entries, which are drawn bold and blue.
  const bool Special = N->Id <= 0;
  switch (Role) {
    case Qt::DisplayRole: {
      if (IsBookmarkNode(*N)) {
        const auto& B = static_cast<const TBasicBookmark&>(Item);
        return QString::fromStdString(B.Name().empty() ? B.Url() : B.Name());
      }
      QString Text = Item.Name().empty() ? QStringLiteral("?????") : QString::fromStdString(Item.Name());
      // The count is asked for once and kept, as the text is requested at each repaint. A folder
      // "Work" with 3 changed bookmarks shows as "Work (3)"; with 0 nothing is added.
      // OnCollectionEvent puts back -1 to have it asked again.
      if (N->ChangedCount < 0 && FCollection && FCollection->IsOpen()) {
        try {
          N->ChangedCount = FCollection->GetChangedChildsCount(N->Id);
        } catch (const std::exception& E) {
          // 0 and not -1, so that the query is not repeated at each repaint while it fails. After
          // a lock failure the rebuild creates nodes that start at -1 again.
          N->ChangedCount = 0;
          const_cast<TFolderTreeModel*>(this)->RebuildWhenFree(E);
        }
      }
      if (N->ChangedCount > 0) Text += QStringLiteral(" (%1)").arg(N->ChangedCount);
      return Text;
    }
    case Qt::EditRole: return QString::fromStdString(Item.Name());
    case Qt::DecorationRole: return ItemIcon(Item.GetImageIndex(false));
    case Qt::FontRole: {
      QFont Font;
      Font.setBold(!IsBookmarkNode(*N) && (Special || N->ChangedCount > 0));
      return Font;
    }
    case Qt::ForegroundRole:
      if (Special) return QBrush(QColor(0x1a, 0x4f, 0xa0));
      return {};
    case Qt::ToolTipRole:
      if (IsBookmarkNode(*N)) {
        const auto& B = static_cast<const TBasicBookmark&>(Item);
        return QString::fromStdString(B.Name() + "\n" + B.Url());
      }
      if (FCollection && FCollection->IsOpen()) return QString::fromStdString(FCollection->GetAbsFolderName(N->Id, true));
      return {};
    default: return {};
  }
}

QVariant TFolderTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Section == 0 && Orientation == Qt::Horizontal && Role == Qt::DisplayRole) return QStringLiteral("Folders");
  return {};
}

// Drops are accepted on folders with an Id of 0 or more; bookmarks, negative Ids and the empty
// area refuse them. Read-only items can be neither renamed nor dragged.
Qt::ItemFlags TFolderTreeModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TNode* N = NodeOf(Index);
  if (N->Item && !N->Item->ReadOnly()) Flags |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
  if (N->Id >= 0 && !IsBookmarkNode(*N)) Flags |= Qt::ItemIsDropEnabled;
  return Flags;
}

QStringList TFolderTreeModel::mimeTypes() const { return {QString::fromLatin1(TItemListModel::kItemIdsMime)}; }

// Writes the Ids as decimal text with commas, so items 12 and 40 give "12,40". The format name is
// the item list's own, and DroppedIds is the reader of this text here.
QMimeData* TFolderTreeModel::mimeData(const QModelIndexList& Indexes) const {
  QStringList Ids;
  for (const QModelIndex& I : Indexes)
    if (I.isValid()) Ids << QString::number(FolderId(I));
  auto* Data = new QMimeData;
  Data->setData(QString::fromLatin1(TItemListModel::kItemIdsMime), Ids.join(QLatin1Char(',')).toLatin1());
  return Data;
}

namespace {

// Parts that are not numbers are skipped: "12,x,40" gives 12 and 40. Data without this format
// yields one empty part, which fails to convert, and so an empty list.
std::vector<int32_t> DroppedIds(const QMimeData* Data) {
  std::vector<int32_t> Ids;
  if (!Data) return Ids;
  for (const QByteArray& Part : Data->data(QString::fromLatin1(TItemListModel::kItemIdsMime)).split(',')) {
    bool Ok = false;
    const int Id = Part.toInt(&Ok);
    if (Ok) Ids.push_back(Id);
  }
  return Ids;
}

}  // namespace

bool TFolderTreeModel::canDropMimeData(const QMimeData* Data, Qt::DropAction Action, int, int,
                                       const QModelIndex& Parent) const {
  // An invalid Parent gives -1, so a drop outside the rows is refused. Row and column are ignored,
  // because a drop names a folder and not a position in it.
  const int32_t Target = FolderId(Parent);
  const std::vector<int32_t> Ids = DroppedIds(Data);
  if (!FCollection || !FCollection->IsOpen() || Target < 0 || Ids.empty()) return false;
  try {
    // The folder decides whether it takes the first dragged item; a folder never goes into
    // itself or below itself.
    std::unique_ptr<TItem> Folder = FCollection->Storage()->GetItemById(Target, false);
    std::unique_ptr<TItem> First = FCollection->Storage()->GetItemById(Ids.front(), false);
    const int Command = Action == Qt::CopyAction ? kItemCmdCopy : kItemCmdMove;
    if (!Folder || !First || !Folder->CanAccept(Command, *First)) return false;
    // Checks the whole selection, not just the first item: dragging 5 and 9 onto folder 20 is
    // refused when 20 lies below 9.
    for (const int32_t Id : Ids)
      if (Id == Target || FCollection->IsSubfolderOf(Target, Id)) return false;
  } catch (const std::exception&) {
    // A locked file ends here too and simply refuses the drop; a question asked while the mouse
    // moves is not worth queuing.
    return false;
  }
  return true;
}

bool TFolderTreeModel::dropMimeData(const QMimeData* Data, Qt::DropAction Action, int Row, int Column,
                                    const QModelIndex& Parent) {
  if (!canDropMimeData(Data, Action, Row, Column, Parent)) return false;
  try {
    const std::vector<int32_t> Ids = DroppedIds(Data);
    const int32_t Target = FolderId(Parent);
    const bool Copy = Action == Qt::CopyAction;
    // Copies the Ids and the target, since the mime data and the index may be gone when a retry
    // runs. The collection may have been closed by then as well, so it is checked again inside.
    auto Drop = [this, Ids, Target, Copy] {
      if (!FCollection || !FCollection->IsOpen()) return;
      if (Copy)
        FCollection->CopyItems(Ids, Target);
      else
        FCollection->MoveItems(Ids, Target);
    };
    // A lock failure is dealt with by this inner block; other errors are thrown on to the outer
    // one, which logs them.
    try {
      Drop();
    } catch (const std::exception& E) {
      // The drop is one change of the file: it is made once the other program lets go of it.
      if (!TFileBusy::Instance().Defer(E, this, Copy ? QStringLiteral("Copy") : QStringLiteral("Move"), Drop)) throw;
    }
  } catch (const std::exception& E) {
    DebugLogFmt("TFolderTreeModel.dropMimeData: %s", E.what());
    return false;
  }
  // The move is done here: the view must not remove the dragged rows itself.
  return false;
}

bool TFolderTreeModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  TNode* N = NodeOf(Index);
  if (Role != Qt::EditRole || !N->Item || N->Item->ReadOnly() || !FCollection) return false;
  const std::string Name = Value.toString().trimmed().toStdString();
  if (Name.empty()) return false;
  const int32_t Id = N->Id;
  // Loads the item anew by its Id and does not hold on to N, because a rebuild may have destroyed
  // that node before a retry runs. The node's own copy keeps the old name until an update event
  // re-reads it.
  auto Rename = [this, Id, Name] {
    if (!FCollection || !FCollection->IsOpen()) return;
    std::unique_ptr<TItem> Fresh = FCollection->Storage()->GetItemById(Id, true);
    if (!Fresh) return;
    Fresh->SetName(Name);
    Fresh->Save(false, true);
  };
  try {
    Rename();
  } catch (const std::exception& E) {
    // The Id in the key lets renames of different items wait side by side, while a second rename
    // of item 7 replaces the first under "Rename 7". True tells the view that the edit was
    // accepted, though it is not yet stored.
    if (TFileBusy::Instance().Defer(E, this, QStringLiteral("Rename %1").arg(Id), Rename)) return true;
    DebugLogFmt("TFolderTreeModel.setData(%d): %s", Id, E.what());
    return false;
  }
  return true;
}

// Finds the row of an item that may lie in levels not read yet, reading them on the way down. An
// invalid index is the answer when some step of the chain has no row.
QModelIndex TFolderTreeModel::IndexOfFolder(int32_t Id) {
  if (!FCollection || !FCollection->IsOpen()) return {};
  // The chain of folders from the top down to Id.
  std::vector<int32_t> Chain{Id};
  // Climbs until an Id of 0 or less: 12 inside 5 inside 0 gives 12, 5, 0, which the loop below
  // walks backwards. The limit of 128 steps keeps a circular parent chain from looping forever.
  for (int Depth = 0; Depth < 128 && Chain.back() > 0; ++Depth) {
    const int32_t Parent = FCollection->GetParentId(Chain.back());
    if (Parent == Chain.back()) break;
    Chain.push_back(Parent);
  }
  QModelIndex Current;
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
    TNode* P = NodeOf(Current);
    Fetch(*P);
    QModelIndex Next;
    for (size_t I = 0; I < P->Children.size(); ++I)
      if (P->Children[I]->Id == *It) Next = createIndex(static_cast<int>(I), 0, P->Children[I].get());
    if (!Next.isValid()) return {};
    Current = Next;
  }
  return Current;
}

// Searches the nodes read so far and reads nothing itself, so null can also mean that the item's
// level was not opened yet. The top node is left out because its Id of -1 is no item.
TFolderTreeModel::TNode* TFolderTreeModel::FindNode(int32_t Id) const {
  std::vector<TNode*> Stack{FRoot.get()};
  while (!Stack.empty()) {
    TNode* N = Stack.back();
    Stack.pop_back();
    if (N != FRoot.get() && N->Id == Id) return N;
    for (const auto& C : N->Children) Stack.push_back(C.get());
  }
  return nullptr;
}

QModelIndex TFolderTreeModel::IndexOfNode(TNode* Node) const {
  return !Node || Node == FRoot.get() ? QModelIndex() : createIndex(Node->Row(), 0, Node);
}

// Erasing the entry destroys the node with its whole subtree, so parent and row are taken first,
// and the erase stays between the begin and end calls that let views drop their indexes.
void TFolderTreeModel::RemoveNode(int32_t Id) {
  TNode* N = FindNode(Id);
  if (!N) return;
  TNode* Parent = N->Parent;
  const int Row = N->Row();
  beginRemoveRows(IndexOfNode(Parent), Row, Row);
  Parent->Children.erase(Parent->Children.begin() + Row);
  endRemoveRows();
}

void TFolderTreeModel::InsertNode(int32_t Id, int32_t ParentId) {
  TNode* Parent = FindNode(ParentId);
  if (!Parent || !Parent->Fetched || !FCollection || !FCollection->IsOpen()) {
    // The new place was never read: its parent only needs to show that it has children now.
    if (Parent) emit dataChanged(IndexOfNode(Parent), IndexOfNode(Parent));
    return;
  }
  std::unique_ptr<TItem> Item;
  try {
    // Read before beginInsertRows, so that a failure here cannot leave an announced insertion
    // unfinished.
    Item = FCollection->Storage()->GetItemById(Id, false);
  } catch (const std::exception& E) {
    RebuildWhenFree(E);
  }
  // An item that could not be read, is gone or is marked deleted gets no row.
  if (!Item || Item->Deleted()) return;
  auto Node = std::make_unique<TNode>();
  Node->Id = Id;
  Node->Parent = Parent;
  Node->Item = std::move(Item);
  const int Row = static_cast<int>(Parent->Children.size());
  beginInsertRows(IndexOfNode(Parent), Row, Row);
  Parent->Children.push_back(std::move(Node));
  endInsertRows();
}

// Lists the folders whose children were read, without the top node. The order comes from the
// stack, with later siblings first, and does not match the rows on screen.
std::vector<int32_t> TFolderTreeModel::FetchedFolders() const {
  std::vector<int32_t> Ids;
  std::vector<const TNode*> Stack{FRoot.get()};
  while (!Stack.empty()) {
    const TNode* N = Stack.back();
    Stack.pop_back();
    if (N != FRoot.get() && N->Fetched && !IsBookmarkNode(*N)) Ids.push_back(N->Id);
    for (const auto& C : N->Children) Stack.push_back(C.get());
  }
  return Ids;
}

int32_t TFolderTreeModel::FolderId(const QModelIndex& Index) const {
  return Index.isValid() ? NodeOf(Index)->Id : -1;
}

void TFolderTreeModel::OnCollectionEvent(const TEventData& D) {
  switch (D.EventType) {
    case ice_ItemUpdated:
    case ice_FolderContentChanged: {
      // Only nodes read so far can be on screen: the one that shows this item is re-read, and
      // the changed counts that may have moved are forgotten (a folder's own, and the special
      // folders', which any bookmark's change may alter).
      std::vector<TNode*> Affected;
      if (TNode* N = FindNode(D.ItemId)) Affected.push_back(N);
      if (D.EventType == ice_FolderContentChanged)
        for (const auto& Top : FRoot->Children)
          if (Top->Id <= 0 && Top->Id != D.ItemId) Affected.push_back(Top.get());
      for (TNode* N : Affected) {
        // A content change leaves the item copy as it is and only drops the count; an update also
        // re-reads the item. When nothing comes back the old copy stays.
        if (D.EventType == ice_ItemUpdated && FCollection) {
          try {
            if (auto Fresh = FCollection->Storage()->GetItemById(N->Id, false)) N->Item = std::move(Fresh);
          } catch (const std::exception& E) {
            RebuildWhenFree(E);
          }
        }
        // Makes data() ask for the number again when the view repaints the row after dataChanged.
        N->ChangedCount = -1;
        const QModelIndex I = IndexOfNode(N);
        emit dataChanged(I, I);
      }
      break;
    }
    case ice_ItemAppended:
    case ice_ItemMoved:
    case ice_ItemDeleted:
    case ice_ItemRestored:
      // A folder (or, with bookmarks shown, a bookmark) leaves its old place and takes its new
      // one; only levels read so far change.
      if (D.ItemKind != ik_Folder && (FFoldersOnly || D.ItemKind != ik_Bookmark)) break;
      // Removal comes first so that a moved or restored item never has two rows; for a new item it
      // finds nothing. An item moved into an unread folder loses its row here and appears once
      // that folder is read.
      RemoveNode(D.ItemId);
      if (D.EventType != ice_ItemDeleted) InsertNode(D.ItemId, D.ParentId);
      break;
    case ice_RefreshAll: Rebuild(); break;
    default: break;
  }
}

}  // namespace twk
