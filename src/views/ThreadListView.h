// The check engine's window: one row per running exploring thread ("N", "Bookmark", "URL",
// "Progress", "Status"), refreshed while it shows; focusing a row makes its bookmark current, and
// "Stop" asks for that bookmark's log.
#pragma once

#include <QTimer>
#include <QWidget>

class QPushButton;
class QTreeWidget;

namespace twk {

class TCheckEngine;

class TThreadListView : public QWidget {
  Q_OBJECT
public:
  explicit TThreadListView(TCheckEngine& Engine, QWidget* Parent = nullptr);
  // Reads the running threads into the list (also run on the timer while the window shows).
  void Refresh();
  QTreeWidget* List() const { return FList; }
  int32_t FocusedBookmarkId() const { return FFocused; }

signals:
  void ShowLogRequested(int32_t BookmarkId);

protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  TCheckEngine& FEngine;
  QTreeWidget* FList;
  QPushButton* FStop;
  QTimer FTimer;
  int32_t FFocused = -1;
  bool FFilling = false;
};

}  // namespace twk
