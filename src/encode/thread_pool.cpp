#include "encode/thread_pool.h"

#include <algorithm>

namespace qrx::encode {

WorkerPool::WorkerPool(int threads) {
  try {
    for (int i = 0; i < std::max(threads, 1); ++i) workers_.emplace_back([this] { Serve(); });
  } catch (...) {
    Stop();
    throw;
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(Task& task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&task);
  }
  wake_.notify_one();
}

void WorkerPool::Wait(Task& task) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return task.done_; });
}

void WorkerPool::Serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (closing_) return;
    Task* task = queue_.front();
    queue_.pop_front();
    lock.unlock();
    task->Run();
    lock.lock();
    task->done_ = true;
    finished_.notify_all();
  }
}

// The queue is dropped before the threads are joined: a thread ends the
// task it is running, then sees the pool closing.
void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

}  // namespace qrx::encode
