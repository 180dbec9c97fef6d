// The hand-over from worker threads to the main thread. Exploring threads never touch the
// collection: every read, write and event of theirs is a job that Synchronize runs on the main
// thread while the worker waits. The main thread serves the jobs from its own loop: the desktop
// program from the Qt event loop (SetWakeUp posts a call to ProcessPending), the command-line
// program and the tests by calling ProcessPending themselves.
//
// Closing (SetAccepting(false)) is how a collection goes away safely: from then on a job that
// arrives is dropped and its Synchronize returns false, so no worker can reach a closed
// collection; jobs already queued are dropped too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace twk {

class TMainThread {
public:
  // The thread that creates the object is the main thread.
  TMainThread();
  TMainThread(const TMainThread&) = delete;
  TMainThread& operator=(const TMainThread&) = delete;

  bool IsMainThread() const { return std::this_thread::get_id() == FMainId; }

  // Runs Job on the main thread and waits for it (at once when called on the main thread).
  // An exception of Job is thrown again here. False when the job was dropped.
  bool Synchronize(const std::function<void()>& Job);
  // Queues Job for the main thread without waiting; dropped like a synchronized job.
  void Post(std::function<void()> Job);

  // On the main thread: runs every job queued now; when none is queued, waits up to Wait for one
  // first. Returns how many ran.
  size_t ProcessPending(std::chrono::milliseconds Wait = std::chrono::milliseconds(0));

  // On the main thread: whether ProcessPending is running its jobs just now (it may nest).
  bool RunningJobs() const { return FJobDepth > 0; }
  // How many threads wait in Synchronize on a job not yet run.
  size_t WaitingThreads() const;
  // Called on the main thread at the end of every ProcessPending that ran jobs, after the last of
  // them: what those jobs began together ends there together (the exploring engine commits the
  // results they stored as one change of the file).
  void SetAfterJobs(std::function<void()> Hook);

  void SetAccepting(bool Value);
  bool Accepting() const;
  // Called (on any thread) whenever a job is queued, so an event loop can schedule ProcessPending.
  void SetWakeUp(std::function<void()> WakeUp);

private:
  struct TJob;
  void Enqueue(const std::shared_ptr<TJob>& Job);

  std::thread::id FMainId;
  mutable std::mutex FLock;
  std::condition_variable FQueued;
  std::deque<std::shared_ptr<TJob>> FJobs;
  bool FAccepting = true;
  std::function<void()> FWakeUp;
  std::function<void()> FAfterJobs;  // main thread only
  int FJobDepth = 0;                 // main thread only
};

}  // namespace twk
