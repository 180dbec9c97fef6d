#include "explore/WorkerPool.h"

namespace twk {

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStopping = true;
  }
  FArrived.notify_all();
  for (std::thread& T : FThreads) T.join();
}

std::future<void> TWorkerPool::Run(std::function<void()> Work) {
  std::packaged_task<void()> Task(std::move(Work));
  std::future<void> Done = Task.get_future();
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FWork.push_back(std::move(Task));
    // Every queued task has a waiting thread of its own, so none waits for a busy one.
    if (FIdle >= FWork.size()) {
      FArrived.notify_one();
      return Done;
    }
    FThreads.emplace_back([this] { Serve(); });
  }
  return Done;
}

size_t TWorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FThreads.size();
}

size_t TWorkerPool::IdleCount() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FIdle;
}

void TWorkerPool::Serve() {
  std::unique_lock<std::mutex> Guard(FLock);
  for (;;) {
    ++FIdle;
    FArrived.wait(Guard, [this] { return FStopping || !FWork.empty(); });
    --FIdle;
    if (FWork.empty()) return;  // stopping, and nothing is left to run
    std::packaged_task<void()> Task = std::move(FWork.front());
    FWork.pop_front();
    Guard.unlock();
    Task();  // an exception of the work goes to its future
    Guard.lock();
  }
}

}  // namespace twk
