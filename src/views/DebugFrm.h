// "DebugFrm": a diagnostic window over the open collection's item table, for a developer
// looking into a collection file. Top: a grid with one row per stored item (its table columns,
// read on demand as rows come into view). Below: an inspector of one item (name, ID, parent,
// class, its XML as the item writes it and the raw document stored in its row) and a load test
// that reads an item over and over.
//
// While it shows it listens to the collection: the item that becomes current, is updated or
// moves is inspected. Hiding stops listening and lets go of the grid's rows.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "items/EventManagers.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;

namespace twk {

class TBookmarkCollection;
class TItem;

// The item table's rows in index order. Only the IDs are read when it loads; a row's columns
// are read the first time a view asks for them.
class TItemTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  static const char* const kColumns[];
  static const int kColumnCount;

  explicit TItemTableModel(QObject* Parent = nullptr);
  // Reads the row IDs of Collection's item table (none when null or closed).
  void Load(TBookmarkCollection* Collection);
  int RowOfId(int32_t Id) const;
  int32_t IdAt(int Row) const;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
  TBookmarkCollection* FCollection = nullptr;
  std::vector<int32_t> FIds;
  // The columns' texts of the rows read so far.
  mutable std::vector<std::optional<std::vector<QString>>> FRows;
};

class TDebugFrm : public QWidget {
  Q_OBJECT
public:
  explicit TDebugFrm(QWidget* Parent = nullptr);
  ~TDebugFrm() override;

  // The collection it shows while visible; null empties it.
  void SetCollection(TBookmarkCollection* Collection);
  // Shows the item in the inspector; an ID that cannot be read says why.
  void Inspect(int32_t Id);
  // "Locate": the grid's row of "Current Id", inspected.
  void Locate();
  // "Reload": a load test, Count + 1 rounds (until "Stop") of reading item 10 and inspecting
  // "Current Id" again. "Button1" reads the current item 500 times into the test list,
  // "Button2" empties it.
  void Reload();
  void Stop() { FStop = true; }
  void FillTestList();
  void ClearTestList();

  QTableView* Grid() const { return FGrid; }
  TItemTableModel* GridModel() const { return FModel; }
  QLineEdit* CurrentId() const { return FCurrentId; }
  QLabel* CurrentItem() const { return FName; }
  QLabel* ParentId() const { return FParentId; }
  QLabel* ItemClass() const { return FClass; }
  QSpinBox* Count() const { return FCount; }
  QLabel* TestListLabel() const { return FTestLabel; }
  QPlainTextEdit* RichView() const { return FRichView; }
  QPlainTextEdit* DbMemo() const { return FDbMemo; }
  size_t TestListSize() const { return FTestList.size(); }

protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  void Bind(bool On);
  void OnCollectionEvent(const TEventData& Data);
  void ShowTestListSize();

  TBookmarkCollection* FCollection = nullptr;
  TEventLink FLink;
  TItemTableModel* FModel;
  QTableView* FGrid;
  QLabel* FName;
  QLineEdit* FCurrentId;
  QLabel* FParentId;
  QLabel* FClass;
  QSpinBox* FCount;
  QLabel* FTestLabel;
  QTabWidget* FTabs;
  QPlainTextEdit* FRichView;
  QPlainTextEdit* FDbMemo;
  std::vector<std::unique_ptr<TItem>> FTestList;
  bool FStop = false;
  bool FReloading = false;
};

}  // namespace twk
