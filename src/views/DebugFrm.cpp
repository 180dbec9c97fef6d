/*
 * Fills a grid with the rows of a collection's item table and shows one item in detail, both as
 * the object writes itself and as its row holds it. Showing, hiding and SetCollection go through
 * Bind, which switches the event link and the grid's model together. A chosen row, a collection
 * event, Locate and Reload all end in Inspect, which reads the item afresh. FStop and FReloading
 * steer the load test, whose loop handles events between rounds, so that Stop, hiding or a change
 * of collection can reach it.
 */
#include "views/DebugFrm.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "collection/BookmarkCollections.h"
#include "items/ItemStorages.h"
#include "items/Items.h"
#include "items/XmlContainers.h"
#include "platform/DebugLog.h"

namespace twk {

namespace {

// The item as it writes itself, the same text its row stores.
std::string ItemXmlText(const TItem& Item) {
  TXmlContainer Container;
  Container.OpenObject("Item", true);
  Container.WriteClassName(Item.ClassName());
  Item.SaveToContainer(Container);
  return Container.SaveToText();
}

constexpr int32_t kLoadTestItem = 10;
constexpr int kTestListReads = 500;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The grid's model

const char* const TItemTableModel::kColumns[] = {"ID",      "ParentId", "Name",  "ItemClass", "ItemKind",
                                                 "Deleted", "Marked",   "State", "GUID"};
// Taken from the array, so a name added to kColumns widens the grid by itself. data() must know
// its type, though: a name it does not list there is read as an integer.
const int TItemTableModel::kColumnCount = static_cast<int>(std::size(kColumns));

TItemTableModel::TItemTableModel(QObject* Parent) : QAbstractTableModel(Parent) {}

// Between the two reset calls the views hold no valid index, so both vectors may change size. An
// error while the IDs are read is logged and the reset still ends, since a view left inside a
// reset would be unusable.
void TItemTableModel::Load(TBookmarkCollection* Collection) {
  beginResetModel();
  FCollection = Collection;
  FIds.clear();
  FRows.clear();
  if (Collection && Collection->IsOpen()) {
    try {
      for (const TItemIdRec& Rec : Collection->Storage()->DataDriver()->GetItemIdList(nullptr)) FIds.push_back(Rec.ID);
    } catch (const std::exception& E) {
      DebugLogFmt("TItemTableModel.Load: %s", E.what());
    }
  }
  // One slot per ID, because data() uses the same row number for both vectors. An empty slot means
  // the row has not been read yet.
  FRows.resize(FIds.size());
  endResetModel();
}

// Searches from the front, so the cost grows with the table; -1 when the ID was not there at the
// last Load.
int TItemTableModel::RowOfId(int32_t Id) const {
  const auto It = std::find(FIds.begin(), FIds.end(), Id);
  return It == FIds.end() ? -1 : static_cast<int>(It - FIds.begin());
}

int32_t TItemTableModel::IdAt(int Row) const {
  return Row >= 0 && Row < static_cast<int>(FIds.size()) ? FIds[static_cast<size_t>(Row)] : -1;
}

// A valid parent is a cell, and the cells of a table have no children, hence 0 here and in
// columnCount.
int TItemTableModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FIds.size());
}

int TItemTableModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : kColumnCount; }

// The first display request for a row reads all nine columns and keeps their texts, so painting a
// row costs one lookup instead of nine. The texts stay until Load runs again. FRows is mutable
// because this const method fills it.
QVariant TItemTableModel::data(const QModelIndex& Index, int Role) const {
  if (Role != Qt::DisplayRole || !Index.isValid() || Index.row() >= static_cast<int>(FIds.size())) return {};
  std::optional<std::vector<QString>>& Row = FRows[static_cast<size_t>(Index.row())];
  if (!Row) {
    std::vector<QString> Texts(static_cast<size_t>(kColumnCount));
    if (FCollection && FCollection->IsOpen()) {
      try {
        TDataDriver& Driver = *FCollection->Storage()->DataDriver();
        // LocateId positions the driver and the Get calls read from that position, so the hold has
        // to span both.
        TDriverReadHold Hold(Driver);
        if (Driver.LocateId(FIds[static_cast<size_t>(Index.row())])) {
          for (int Column = 0; Column < kColumnCount; ++Column) {
            const std::string Name = kColumns[Column];
            // The name decides how a column is read: two as booleans, three as strings, and the
            // other four (ID, ParentId, ItemKind, State) as integers.
            if (Name == "Deleted" || Name == "Marked")
              Texts[static_cast<size_t>(Column)] = Driver.GetBoolean(Name) ? "True" : "False";
            else if (Name == "Name" || Name == "ItemClass" || Name == "GUID")
              Texts[static_cast<size_t>(Column)] = QString::fromStdString(Driver.GetString(Name));
            else
              Texts[static_cast<size_t>(Column)] = QString::number(Driver.GetInteger(Name));
          }
        } else {
          // The row went after Load took its ID: the ID and a note in the Name column, index 2,
          // show instead.
          Texts[0] = QString::number(FIds[static_cast<size_t>(Index.row())]);
          Texts[2] = QStringLiteral("(gone)");
        }
      } catch (const std::exception& E) {
        // An error also lands in the Name column and is kept like a good row, so a failing row is
        // not read again at each repaint.
        Texts[0] = QString::number(FIds[static_cast<size_t>(Index.row())]);
        Texts[2] = QString::fromStdString(E.what());
      }
    }
    Row = std::move(Texts);
  }
  return (*Row)[static_cast<size_t>(Index.column())];
}

QVariant TItemTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < kColumnCount)
    return QString::fromLatin1(kColumns[Section]);
  return QAbstractTableModel::headerData(Section, Orientation, Role);
}

// ---------------------------------------------------------------------------------------------
// The window

TDebugFrm::TDebugFrm(QWidget* Parent) : QWidget(Parent, Qt::Window) {
  setObjectName(QStringLiteral("DebugFrm"));
  setWindowTitle(QStringLiteral("DebugFrm"));
  FModel = new TItemTableModel(this);
  // Widgets made without a parent get one when a layout, the tabs or the splitter takes them in,
  // and the window deletes them in the end.
  FGrid = new QTableView;
  FGrid->setModel(FModel);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->verticalHeader()->setDefaultSectionSize(FGrid->fontMetrics().height() + 6);
  FGrid->verticalHeader()->hide();
  // setModel gives the grid a new selection model, so this connection has to come after it. The
  // index is invalid when no row is current.
  connect(FGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& Current) {
    if (Current.isValid()) Inspect(FModel->IdAt(Current.row()));
  });

  FName = new QLabel;
  FName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FCurrentId = new QLineEdit;
  FCurrentId->setMaximumWidth(120);
  FParentId = new QLabel;
  FClass = new QLabel;
  FCount = new QSpinBox;
  FCount->setRange(0, 1000000);
  FCount->setValue(100);
  FTestLabel = new QLabel;
  auto* Fields = new QFormLayout;
  Fields->addRow(QStringLiteral("Current Item"), FName);
  Fields->addRow(QStringLiteral("Current Id"), FCurrentId);
  Fields->addRow(QStringLiteral("Parent Id"), FParentId);
  Fields->addRow(QStringLiteral("ItemClass"), FClass);
  Fields->addRow(QStringLiteral("Count"), FCount);
  Fields->addRow(QString(), FTestLabel);

  auto* Buttons = new QVBoxLayout;
  auto AddButton = [&](const char* Caption, void (TDebugFrm::*Slot)()) {
    auto* Button = new QPushButton(QString::fromLatin1(Caption));
    Button->setObjectName(QString::fromLatin1(Caption));
    connect(Button, &QPushButton::clicked, this, Slot);
    Buttons->addWidget(Button);
  };
  AddButton("Locate", &TDebugFrm::Locate);
  AddButton("Reload", &TDebugFrm::Reload);
  AddButton("Stop", &TDebugFrm::Stop);
  AddButton("Button1", &TDebugFrm::FillTestList);
  AddButton("Button2", &TDebugFrm::ClearTestList);
  Buttons->addStretch();

  FRichView = new QPlainTextEdit;
  FDbMemo = new QPlainTextEdit;
  for (QPlainTextEdit* Memo : {FRichView, FDbMemo}) {
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  }
  FTabs = new QTabWidget;
  FTabs->addTab(FRichView, QStringLiteral("RichView"));
  FTabs->addTab(FDbMemo, QStringLiteral("DbMemo"));

  auto* Inspector = new QWidget;
  auto* InspectorLayout = new QHBoxLayout(Inspector);
  InspectorLayout->addLayout(Fields);
  InspectorLayout->addLayout(Buttons);
  InspectorLayout->addWidget(FTabs, 1);

  auto* Split = new QSplitter(Qt::Vertical);
  Split->addWidget(FGrid);
  Split->addWidget(Inspector);
  Split->setSizes({300, 260});
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Split);
  resize(900, 600);
  ShowTestListSize();

  // The handler is set before the link becomes active. The link has no event manager until Bind
  // gives it one when the window shows.
  FLink.SetOnCommonEvent([this](TEventSender, const TEventData& D) { OnCollectionEvent(D); });
  FLink.SetActive(true);
}

// Detaches the link while the widgets its handler writes to still exist.
TDebugFrm::~TDebugFrm() {
  FStop = true;
  FLink.SetEventManager(nullptr);
}

// The test list's items came from the former collection, so they go with it. Bind(false) is called
// directly because hide() raises no event on a window that is already hidden. A collection set
// while the window is hidden waits for showEvent to bind it.
void TDebugFrm::SetCollection(TBookmarkCollection* Collection) {
  FCollection = Collection;
  FTestList.clear();
  ShowTestListSize();
  if (!Collection) {
    FStop = true;
    Bind(false);
    hide();
  } else if (isVisible()) {
    Bind(true);
  }
}

void TDebugFrm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  Bind(true);
}

void TDebugFrm::hideEvent(QHideEvent* Event) {
  // A running Reload leaves its loop at the next test of FStop.
  FStop = true;
  Bind(false);
  QWidget::hideEvent(Event);
}

// A closed collection counts as none, so neither the link nor the model keeps a pointer to it.
void TDebugFrm::Bind(bool On) {
  const bool Open = On && FCollection && FCollection->IsOpen();
  FLink.SetEventManager(Open ? FCollection : nullptr);
  FModel->Load(Open ? FCollection : nullptr);
}

// Just the inspector follows these events; the grid keeps the texts it has read.
void TDebugFrm::OnCollectionEvent(const TEventData& D) {
  switch (D.EventType) {
    case ice_CurrentItemChanged:
    case ice_ItemUpdated:
    case ice_ItemMoved: Inspect(D.ItemId); break;
    default: break;
  }
}

// The other fields are cleared before the read, so a failure cannot leave the former item's values
// beside the new ID. Writing "Current Id" also sets what Locate, Reload and Button1 work on next.
void TDebugFrm::Inspect(int32_t Id) {
  FCurrentId->setText(QString::number(Id));
  FName->clear();
  FParentId->clear();
  FClass->clear();
  FRichView->clear();
  FDbMemo->clear();
  if (!FCollection || !FCollection->IsOpen()) return;
  try {
    std::unique_ptr<TItem> Item = FCollection->Storage()->GetItemById(Id, true);
    if (!Item) {
      FName->setText(QStringLiteral("(no item %1)").arg(Id));
      return;
    }
    FName->setText(QString::fromStdString(Item->Name()));
    FParentId->setText(QString::number(Item->ParentId()));
    FClass->setText(QString::fromLatin1(Item->ClassName()));
    FRichView->setPlainText(QString::fromStdString(ItemXmlText(*Item)));
    // Special folders live in memory only: they have no row.
    TDataDriver& Driver = *FCollection->Storage()->DataDriver();
    TDriverReadHold Hold(Driver);
    // GetBlobText reads the located row, so the order matters. Without a row this memo stays empty
    // while the other tab still shows the item.
    if (Id > 0 && Driver.LocateId(Id)) FDbMemo->setPlainText(QString::fromStdString(Driver.GetBlobText("XmlObject")));
  } catch (const std::exception& E) {
    FName->setText(QString::fromStdString(E.what()));
  }
}

void TDebugFrm::Locate() {
  bool Ok = false;
  const int32_t Id = FCurrentId->text().trimmed().toInt(&Ok);
  if (!Ok) return;
  const int Row = FModel->RowOfId(Id);
  if (Row >= 0) {
    const QModelIndex Index = FModel->index(Row, 0);
    FGrid->setCurrentIndex(Index);
    FGrid->scrollTo(Index);
  }
  // A change of the grid's row has already inspected the item through currentRowChanged. This call
  // serves an ID that is not in the grid and a row that was current before.
  Inspect(Id);
}

void TDebugFrm::Reload() {
  // Events are handled inside the loop, so a second click can arrive while the first call still
  // runs; FReloading turns it away.
  if (FReloading || !FCollection || !FCollection->IsOpen()) return;
  FReloading = true;
  FStop = false;
  bool Ok = false;
  // Read once, before the loop: an event that changes "Current Id" between rounds does not change
  // which item is inspected.
  const int32_t Id = FCurrentId->text().trimmed().toInt(&Ok);
  // Count is read again each round, so turning it down ends the test early. A Count of 0 still
  // gives one round, and 100 gives 101.
  for (int Round = 0; Round <= FCount->value() && !FStop; ++Round) {
    try {
      FCollection->Storage()->GetItemById(kLoadTestItem, true).reset();
    } catch (const std::exception& E) {
      DebugLogFmt("TDebugFrm.Reload: %s", E.what());
    }
    if (Ok) Inspect(Id);
    ShowTestListSize();
    // Without this the Stop button could not set FStop and the window would not repaint until the
    // last round.
    QApplication::processEvents();
    // The collection may have closed while events were handled.
    if (!FCollection || !FCollection->IsOpen()) break;
  }
  FReloading = false;
}

void TDebugFrm::FillTestList() {
  if (!FCollection || !FCollection->IsOpen()) return;
  bool Ok = false;
  const int32_t Id = FCurrentId->text().trimmed().toInt(&Ok);
  if (!Ok) return;
  try {
    // The items are kept, unlike in Reload, and each click adds to them: two clicks on an item
    // that exists give 1000. A missing item ends the loop at its first read.
    for (int I = 0; I < kTestListReads; ++I) {
      std::unique_ptr<TItem> Item = FCollection->Storage()->GetItemById(Id, true);
      if (!Item) break;
      FTestList.push_back(std::move(Item));
    }
  } catch (const std::exception& E) {
    DebugLogFmt("TDebugFrm.FillTestList: %s", E.what());
  }
  ShowTestListSize();
}

void TDebugFrm::ClearTestList() {
  FTestList.clear();
  ShowTestListSize();
}

void TDebugFrm::ShowTestListSize() { FTestLabel->setText(QStringLiteral("Test list: %1").arg(FTestList.size())); }

}  // namespace twk
