// The "Log File" window: the exploring log of one bookmark, followed live. While it shows it
// listens to the collection: a log line of the shown bookmark is appended, the start of a new run
// of it clears the log, and another bookmark becoming current switches the window to that one.
// Hiding stops listening and forgets the bookmark; the collection closing hides the window.
//
// Its position and size are kept under <settings base key>\Forms\LogWindow: restored when it is
// created, saved whenever it is hidden.
#pragma once

#include <QWidget>
#include <cstdint>

#include "items/EventManagers.h"

class QPlainTextEdit;
class QPushButton;

namespace twk {

class TBookmarkCollection;
class TCheckEngine;

class TLogWindow : public QWidget {
  Q_OBJECT
public:
  // A top-level window (with its own taskbar entry when Parent is null).
  explicit TLogWindow(QWidget* Parent = nullptr);
  ~TLogWindow() override;

  // The collection whose bookmarks it shows and the engine that keeps their logs; null hides it.
  void SetCollection(TBookmarkCollection* Collection, TCheckEngine* Engine);
  // Shows the window with the bookmark's log. A bookmark that cannot be read shows why.
  void ShowForBookmark(int32_t Id);
  int32_t BookmarkId() const { return FBookmarkId; }
  QPlainTextEdit* Memo() const { return FMemo; }
  // "&Copy": the whole log to the clipboard.
  void CopyAll();

protected:
  void hideEvent(QHideEvent* Event) override;

private:
  // Quiet (following the current bookmark): a bookmark that cannot be read changes nothing, and
  // the window is not brought to the front.
  void ShowBookmark(int32_t Id, bool Quiet);
  // Reads the bookmark into the caption; false (with the reason in Error) when it cannot.
  bool ReadBookmark(int32_t Id, QString& Error);
  // Fills the memo with the engine's log of the bookmark once the events queued now are handled.
  void QueueFill();
  void FillFromEngine(uint64_t Generation);
  void OnCollectionEvent(const TEventData& Data);

  TBookmarkCollection* FCollection = nullptr;
  TCheckEngine* FEngine = nullptr;
  QPlainTextEdit* FMemo;
  QPushButton* FCopy;
  QPushButton* FClose;
  TEventLink FLink;
  int32_t FBookmarkId = -1;
  int FFilledLines = 0;  // lines of the run's log that the last fill put in the memo
  // Counts the bookmarks shown, so that a fill queued for an earlier one is dropped.
  uint64_t FGeneration = 0;
};

}  // namespace twk
