/*
 * Shows the running threads of a check engine as rows of a tree and keeps them current by polling.
 * A timer calls Refresh every half second, but only between showEvent and hideEvent, so a hidden
 * window is not polled. Refresh writes the rows; a user's choice of a row flows the other way,
 * into FFocused and the collection's current bookmark. FFilling keeps these two directions apart.
 */
#include "views/ThreadListView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "collection/BookmarkCollections.h"
#include "explore/CheckEngine.h"
#include "explore/Tarnwick.h"
#include "items/Schedules.h"

namespace twk {

TThreadListView::TThreadListView(TCheckEngine& Engine, QWidget* Parent)
    : QWidget(Parent), FEngine(Engine), FList(new QTreeWidget), FStop(new QPushButton(QStringLiteral("Stop"))) {
  FList->setObjectName(QStringLiteral("ThreadList"));
  FList->setColumnCount(5);
  FList->setHeaderLabels({QStringLiteral("N"), QStringLiteral("Bookmark"), QStringLiteral("URL"),
                          QStringLiteral("Progress"), QStringLiteral("Status")});
  FList->setRootIsDecorated(false);
  FList->setUniformRowHeights(true);
  const int Widths[] = {30, 150, 150, 100};
  for (int I = 0; I < 4; ++I) FList->header()->resizeSection(I, Widths[I]);
  FList->header()->setStretchLastSection(true);
  auto* Bottom = new QHBoxLayout;
  Bottom->addStretch();
  Bottom->addWidget(FStop);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(2, 2, 2, 2);
  Layout->addWidget(FList);
  Layout->addLayout(Bottom);
  connect(FStop, &QPushButton::clicked, this, [this] {
    // FFocused is -1 until a row is chosen, so a press before that asks for nothing.
    if (FFocused > 0) emit ShowLogRequested(FFocused);
  });
  connect(FList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Current) {
    // Refresh changes the current item too; without this test it would move the collection's
    // current bookmark. Current is null when no row is left.
    if (FFilling || !Current) return;
    FFocused = Current->data(0, Qt::UserRole).toInt();
    if (TBookmarkCollection* C = FEngine.Collection(); C && C->IsOpen()) C->SetCurrentBookmark(FFocused);
  });
  connect(&FTimer, &QTimer::timeout, this, &TThreadListView::Refresh);
  FTimer.setInterval(500);
}

void TThreadListView::showEvent(QShowEvent* Event) {
  // Filled at once, as the timer's first tick comes only after 500 ms.
  Refresh();
  FTimer.start();
  QWidget::showEvent(Event);
}

void TThreadListView::hideEvent(QHideEvent* Event) {
  FTimer.stop();
  QWidget::hideEvent(Event);
}

void TThreadListView::Refresh() {
  FFilling = true;
  // Rows are reused and only the difference is made up: with 5 rows and 3 threads, the last two
  // are deleted.
  const int Count = FEngine.ThreadCount();
  while (FList->topLevelItemCount() > Count) delete FList->takeTopLevelItem(FList->topLevelItemCount() - 1);
  while (FList->topLevelItemCount() < Count) FList->addTopLevelItem(new QTreeWidgetItem);
  for (int I = 0; I < Count; ++I) {
    QTreeWidgetItem* Row = FList->topLevelItem(I);
    TTarnwick* T = FEngine.ThreadAt(I);
    Row->setText(0, QString::number(I + 1));
    if (!T) {
      for (int C = 1; C < 5; ++C) Row->setText(C, QStringLiteral("ERROR"));
      continue;
    }
    Row->setData(0, Qt::UserRole, T->BookmarkId());
    Row->setText(1, QStringLiteral("%1 (%2)").arg(QString::fromStdString(T->BookmarkName())).arg(T->BookmarkId()));
    Row->setText(2, QString::fromStdString(T->CurrentUrl()));
    Row->setText(3, QString::fromStdString(T->LastProgressText()));
    const std::unique_ptr<TWebInfo> Info = T->WebInfoCopy();
    Row->setText(4, Info ? QString::fromStdString(Info->Status()) : QString());
    // The highlight follows the bookmark id and not the row number.
    if (T->BookmarkId() == FFocused) FList->setCurrentItem(Row);
  }
  FFilling = false;
}

}  // namespace twk
