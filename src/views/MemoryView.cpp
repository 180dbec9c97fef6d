/*
 * Shows a bookmark collection in a modal dialog, a folder tree beside the list for the chosen
 * folder. Execute binds the views, runs the dialog and unbinds them again. The list and its model
 * last as long as the dialog, while the tree and its model exist only between Bind and Unbind, so
 * a null FTree means nothing is bound.
 */
#include "views/MemoryView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "items/Items.h"
#include "views/FolderTreeModel.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/WindowPlacement.h"

namespace twk {

TForm1::TForm1(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  FSplitter = new QSplitter(Qt::Horizontal);
  FListModel = new TItemListModel(this);
  FList = new TItemListView(FListModel);
  FSplitter->addWidget(new QWidget);  // the tree's place, filled at each showing
  FSplitter->addWidget(FList);
  FSplitter->setStretchFactor(1, 1);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FSplitter);
  resize(760, 480);
  FSplitter->setSizes({243, 517});
  RestoreWindowPlacement(*this, "Form1");
}

TForm1::~TForm1() {
  SaveWindowPlacement(*this, "Form1");
  Unbind();
}

void TForm1::Bind(TBookmarkCollection& Collection) {
  Unbind();
  FTreeModel = new TFolderTreeModel(this);
  FTreeModel->SetCollection(&Collection);
  FTree = new QTreeView;
  FTree->setHeaderHidden(true);
  FTree->setModel(FTreeModel);
  FTree->setMinimumWidth(120);
  // Place 0 must be emptied before the insert, or the list would no longer be widget 1.
  delete FSplitter->widget(0);
  FSplitter->insertWidget(0, FTree);
  FSplitter->setSizes({243, std::max(width() - 243, 200)});
  FListModel->SetCollection(&Collection);
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current) { FListModel->SetFolder(FTreeModel->FolderId(Current)); });
  const QModelIndex Root = FTreeModel->IndexOfFolder(kRootId);
  FTree->expand(Root);
  // Making the root current fires the handler connected above, which sets the list's folder, so
  // that connection must come first.
  FTree->setCurrentIndex(Root);
}

void TForm1::Unbind() {
  if (!FTree) return;
  FListModel->SetCollection(nullptr);
  // The tree goes with each hiding and is made anew for the next showing.
  FSplitter->replaceWidget(0, new QWidget);
  // The splitter gives up a replaced widget, so the tree is deleted here, before its model.
  delete FTree;
  FTree = nullptr;
  delete FTreeModel;
  FTreeModel = nullptr;
}

void TForm1::Execute(TBookmarkCollection& Collection) {
  Bind(Collection);
  exec();
  Unbind();
}

}  // namespace twk
