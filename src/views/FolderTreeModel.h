// The folder tree as a lazy Qt model over the open collection: the top level holds the root
// folder and the special folders; a folder's sub-folders are read from the collection the first
// time the view asks for them. The model follows the collection's events: renamed or updated
// folders are re-read in place, and changes of the tree's shape rebuild the levels read so far.
#pragma once

#include <QAbstractItemModel>
#include <exception>
#include <memory>
#include <vector>

#include "items/EventManagers.h"

namespace twk {

class TBookmarkCollection;
class TItem;

class TFolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TFolderTreeModel(QObject* Parent = nullptr);
  ~TFolderTreeModel() override;

  // The collection shown, or null (the model is then empty).
  void SetCollection(TBookmarkCollection* Collection);
  // The index of the folder, reading the levels above it as needed; invalid when it is not in
  // the tree.
  QModelIndex IndexOfFolder(int32_t Id);
  int32_t FolderId(const QModelIndex& Index) const;
  // Folders only (the default), or folders with their bookmarks after their sub-folders (when
  // the bookmark list is hidden).
  void SetFoldersOnly(bool Value);
  bool FoldersOnly() const { return FFoldersOnly; }
  // Whether the index shows a bookmark (only without folders-only).
  bool IsBookmark(const QModelIndex& Index) const { return Index.isValid() && IsBookmarkNode(*NodeOf(Index)); }
  // The folders whose children have been read (the view can only have expanded those).
  std::vector<int32_t> FetchedFolders() const;

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Index) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
  // Bookmarks and folders dragged from a list or this tree move into the folder dropped on.
  // A drop moves; with Ctrl held it copies.
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& Indexes) const override;
  bool canDropMimeData(const QMimeData* Data, Qt::DropAction Action, int Row, int Column,
                       const QModelIndex& Parent) const override;
  bool dropMimeData(const QMimeData* Data, Qt::DropAction Action, int Row, int Column, const QModelIndex& Parent) override;

private:
  struct TNode;
  TNode* NodeOf(const QModelIndex& Index) const;
  static bool IsBookmarkNode(const TNode& Node);
  // Reads the node's children from the collection once.
  void Fetch(TNode& Node) const;
  void OnCollectionEvent(const TEventData& Data);
  void Rebuild();
  // When E says another program holds the file: the tree is read again once it is free.
  bool RebuildWhenFree(const std::exception& E);
  TNode* FindNode(int32_t Id) const;
  QModelIndex IndexOfNode(TNode* Node) const;
  // A folder leaves the levels read so far, or takes its place at the end of its parent's.
  void RemoveNode(int32_t Id);
  void InsertNode(int32_t Id, int32_t ParentId);

  TBookmarkCollection* FCollection = nullptr;
  std::unique_ptr<TNode> FRoot;
  TEventLink FLink;
  bool FRebuildPending = false;
  bool FFoldersOnly = true;
};

}  // namespace twk
