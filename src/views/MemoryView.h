// The window "Open Memory" shows: the scratch collection of the last import, as a folder tree
// beside the bookmarks of the chosen folder, so the user can see what was read from the store.
#pragma once

#include <QDialog>

class QSplitter;
class QTreeView;

namespace twk {

class TBookmarkCollection;
class TFolderTreeModel;
class TItemListModel;
class TItemListView;

class TForm1 : public QDialog {
  Q_OBJECT
public:
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;

  // Shows Collection modally; the tree is made anew for every showing.
  void Execute(TBookmarkCollection& Collection);
  // Binds the views to Collection without showing the window (Execute does this first).
  void Bind(TBookmarkCollection& Collection);
  void Unbind();

  QTreeView* Tree() const { return FTree; }
  TItemListView* List() const { return FList; }

private:
  QSplitter* FSplitter = nullptr;
  QTreeView* FTree = nullptr;
  TFolderTreeModel* FTreeModel = nullptr;
  TItemListModel* FListModel = nullptr;
  TItemListView* FList = nullptr;
};

}  // namespace twk
