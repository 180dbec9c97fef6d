// Threads kept for the exploring runs. A run is short and the engine starts one after another,
// so starting a thread for each costs more than the work of an unchanged page; the pool keeps
// the threads of finished runs waiting for the next. A run finds no state of an earlier one on
// its thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace twk {

class TWorkerPool {
public:
  TWorkerPool() = default;
  // Waits for the work already given to end.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Runs Work on a waiting thread, or on a new one when none waits. The future is ready once
  // Work has returned (or thrown).
  std::future<void> Run(std::function<void()> Work);

  size_t ThreadCount() const;
  // The threads waiting for work.
  size_t IdleCount() const;

private:
  void Serve();

  mutable std::mutex FLock;
  std::condition_variable FArrived;
  std::deque<std::packaged_task<void()>> FWork;
  std::vector<std::thread> FThreads;
  size_t FIdle = 0;
  bool FStopping = false;
};

}  // namespace twk
