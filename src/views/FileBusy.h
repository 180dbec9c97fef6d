// The collection file is shared with other programs: the command-line program exploring on a
// schedule, an import, a second window. The desktop program never waits long for it. Its
// connection gives up after a short wait (about a tenth of a second), and the work that met a
// file held by another program is handed here and runs again from the event loop until the file
// is free. Meanwhile the window answers, and the status bar says why nothing changes.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace twk {

class TFileBusy : public QObject {
  Q_OBJECT
public:
  // The one instance of the program (there is one collection at a time).
  static TFileBusy& Instance();

  // When E is the failure to get a lock on the file, Retry is queued under (Owner, Key), replacing
  // what was queued there, and true is answered; otherwise false and nothing is queued. Retry
  // runs again from the event loop; it may call Defer again when it meets the busy file again.
  // Work handed here must be safe to run again after it met the busy file: one change of the
  // file, which the failure rolled back, or reads.
  bool Defer(const std::exception& E, QObject* Owner, const QString& Key, std::function<void()> Retry);
  // True while some work waits for the file.
  bool Busy() const { return FShown; }
  // Drops everything queued (the collection closed).
  void Clear();
  // The pause between two tries.
  void SetInterval(int Milliseconds) { FTimer.setInterval(Milliseconds); }
  // Called with true before the waiting work runs again and with false after: the owner of the
  // connection lets the tries fail at once then, instead of waiting for the lock each time.
  void SetTryHook(std::function<void(bool Trying)> Hook) { FTryHook = std::move(Hook); }

signals:
  void BusyChanged(bool Busy);

private:
  TFileBusy();
  void RunWaiting();
  // Starts or stops the timer and announces the change when the waiting list filled or emptied.
  void ShowState();

  std::map<std::pair<QObject*, QString>, std::function<void()>> FWaiting;
  std::set<QObject*> FWatched;  // owners whose destruction drops their waiting work
  QTimer FTimer;
  std::function<void(bool)> FTryHook;
  bool FShown = false;
  bool FRunning = false;
};

}  // namespace twk
