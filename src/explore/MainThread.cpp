/*
 * Carries jobs from worker threads to the thread that constructed the object, through one queue
 * guarded by FLock. Synchronize and Post both go through Enqueue; ProcessPending takes the whole
 * queue and runs it in order without holding the lock. A waiting caller sleeps on its own job's
 * condition variable until the job is marked Done or Dropped. Closing drops what is queued and
 * refuses what comes later.
 */
#include "explore/MainThread.h"

#include <exception>

#include "platform/DebugLog.h"

namespace twk {

struct TMainThread::TJob {
  std::function<void()> Run;
  bool Waited = false;  // a Synchronize waits for Done
  bool Done = false;
  bool Dropped = false;
  std::exception_ptr Error;
  std::condition_variable Finished;
};

TMainThread::TMainThread() : FMainId(std::this_thread::get_id()) {}

void TMainThread::Enqueue(const std::shared_ptr<TJob>& Job) {
  std::function<void()> WakeUp;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FAccepting) {
      Job->Dropped = true;
      return;
    }
    FJobs.push_back(Job);
    WakeUp = FWakeUp;
  }
  FQueued.notify_all();
  // Called on a copy and after the lock is released, so the callback may call back into this
  // object without deadlocking on FLock.
  if (WakeUp) WakeUp();
}

bool TMainThread::Synchronize(const std::function<void()>& Job) {
  // Queueing here would deadlock, since the main thread would wait for a job only it can run.
  if (IsMainThread()) {
    if (!Accepting()) return false;
    Job();
    return true;
  }
  auto J = std::make_shared<TJob>();
  J->Run = Job;
  J->Waited = true;
  Enqueue(J);
  std::unique_lock<std::mutex> Guard(FLock);
  // The predicate also covers a job that Enqueue refused or that finished before this wait began.
  J->Finished.wait(Guard, [&J] { return J->Done || J->Dropped; });
  if (J->Dropped) return false;
  if (J->Error) std::rethrow_exception(J->Error);
  return true;
}

size_t TMainThread::WaitingThreads() const {
  std::lock_guard<std::mutex> Guard(FLock);
  size_t Count = 0;
  // Jobs that ProcessPending has already taken into its batch are not counted.
  for (const std::shared_ptr<TJob>& J : FJobs) Count += J->Waited ? 1 : 0;
  return Count;
}

void TMainThread::Post(std::function<void()> Job) {
  auto J = std::make_shared<TJob>();
  J->Run = std::move(Job);
  Enqueue(J);
}

size_t TMainThread::ProcessPending(std::chrono::milliseconds Wait) {
  std::deque<std::shared_ptr<TJob>> Batch;
  {
    std::unique_lock<std::mutex> Guard(FLock);
    if (FJobs.empty() && Wait.count() > 0) FQueued.wait_for(Guard, Wait, [this] { return !FJobs.empty(); });
    // Jobs queued while the batch runs land in the emptied FJobs and wait for the next call.
    Batch.swap(FJobs);
  }
  if (Batch.empty()) return 0;
  // A job that itself calls ProcessPending raises the depth from 1 to 2 and back to 1, so
  // RunningJobs stays true until the outer batch ends.
  ++FJobDepth;
  for (const std::shared_ptr<TJob>& J : Batch) {
    std::exception_ptr Error;
    bool Ran = false;
    // Asked again before each job, because SetAccepting cannot reach jobs already in Batch: if the
    // first of three closes the queue, the other two are dropped here.
    if (Accepting()) {
      Ran = true;
      try {
        J->Run();
      } catch (...) {
        Error = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> Guard(FLock);
    J->Done = Ran;
    J->Dropped = !Ran;
    // Only a waiting caller can rethrow the exception; that of a posted job is discarded.
    J->Error = J->Waited ? Error : nullptr;
    J->Finished.notify_all();
  }
  --FJobDepth;
  if (FAfterJobs) {
    try {
      FAfterJobs();
    } catch (const std::exception& E) {
      DebugLogFmt("TMainThread: after the jobs: %s", E.what());
    }
  }
  return Batch.size();
}

void TMainThread::SetAfterJobs(std::function<void()> Hook) { FAfterJobs = std::move(Hook); }

void TMainThread::SetAccepting(bool Value) {
  std::deque<std::shared_ptr<TJob>> Dropped;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FAccepting = Value;
    if (!Value) Dropped.swap(FJobs);
    for (const std::shared_ptr<TJob>& J : Dropped) {
      J->Dropped = true;
      J->Finished.notify_all();
    }
  }
}

bool TMainThread::Accepting() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FAccepting;
}

void TMainThread::SetWakeUp(std::function<void()> WakeUp) {
  std::lock_guard<std::mutex> Guard(FLock);
  FWakeUp = std::move(WakeUp);
}

}  // namespace twk
