/*
 * Holds retries in a map, at most one per owner and key, and runs them from a 300 ms timer. Defer
 * fills the map, RunWaiting takes it out whole and runs it, and ShowState keeps the timer and
 * BusyChanged in step with whether the map is empty.
 */
#include "views/FileBusy.h"

#include "platform/DebugLog.h"
#include "udb/Udb.h"

namespace twk {

TFileBusy& TFileBusy::Instance() {
  static TFileBusy* Busy = new TFileBusy();  // lives as long as the program; never destroyed after QApplication
  return *Busy;
}

TFileBusy::TFileBusy() {
  FTimer.setInterval(300);
  connect(&FTimer, &QTimer::timeout, this, &TFileBusy::RunWaiting);
}

bool TFileBusy::Defer(const std::exception& E, QObject* Owner, const QString& Key, std::function<void()> Retry) {
  if (!IsLockTimeout(E)) return false;
  // insert succeeds once per living owner, so repeated deferrals do not pile up destroyed
  // handlers.
  if (Owner && FWatched.insert(Owner).second)
    connect(Owner, &QObject::destroyed, this, [this, Owner] {
      FWatched.erase(Owner);
      for (auto It = FWaiting.begin(); It != FWaiting.end();)
        It = It->first.first == Owner ? FWaiting.erase(It) : std::next(It);
      ShowState();
    });
  FWaiting[{Owner, Key}] = std::move(Retry);
  if (!FRunning) ShowState();
  return true;
}

void TFileBusy::Clear() {
  FWaiting.clear();
  ShowState();
}

void TFileBusy::RunWaiting() {
  // Each waiting piece runs once; one that meets the file held again queues itself anew.
  auto Now = std::move(FWaiting);
  FWaiting.clear();
  FRunning = true;
  if (FTryHook) FTryHook(true);
  for (auto& [Slot, Retry] : Now) {
    try {
      Retry();
    } catch (const std::exception& E) {
      if (!Defer(E, Slot.first, Slot.second, Retry)) DebugLogFmt("TFileBusy: %s", E.what());
    }
  }
  if (FTryHook) FTryHook(false);
  FRunning = false;
  // Comes after the last try: work that queued itself again keeps the map filled, so the timer
  // runs on and no needless BusyChanged pair is sent.
  ShowState();
}

void TFileBusy::ShowState() {
  const bool Now = !FWaiting.empty();
  if (Now == FShown) return;
  FShown = Now;
  if (Now) {
    DebugLog("The collection file is held by another program: waiting");
    FTimer.start();
  } else {
    FTimer.stop();
  }
  emit BusyChanged(Now);
}

}  // namespace twk
