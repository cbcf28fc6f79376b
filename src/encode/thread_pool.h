// Worker threads for the encoder, and the order in which their results are
// taken: work on inputs in any thread, results taken strictly in order.
//
// For every input that read(input) gives (until it returns false, all on
// the calling thread): work(input) on one of `threads` worker threads, then
// take(input, result) on the calling thread, input by input in order. Up to
// two inputs a thread are read ahead, so that one slow input does not keep
// the other threads waiting.

#ifndef QRX_ENCODE_THREAD_POOL_H
#define QRX_ENCODE_THREAD_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qrx::encode {

template <class Input, class Read, class Work, class Take>
void InOrder(int threads, const Read& read, const Work& work, const Take& take) {
  if (threads <= 1) {
    Input input;
    while (read(input)) take(input, work(input));
    return;
  }
  using Result = decltype(work(std::declval<const Input&>()));
  struct Job {
    Input input;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };
  struct Pool {
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<Job*> queue;  // read, not yet started
    bool closing = false;
    std::vector<std::thread> workers;

    // Stops the workers (the queue is dropped) before the jobs go away.
    ~Pool() {
      {
        std::lock_guard lock(mutex);
        closing = true;
        queue.clear();
      }
      wake.notify_all();
      for (std::thread& t : workers) t.join();
    }
  };
  std::deque<std::unique_ptr<Job>> jobs;  // in order; declared before the pool, so destroyed after it
  Pool pool;
  auto serve = [&pool, &work] {
    std::unique_lock lock(pool.mutex);
    while (true) {
      pool.wake.wait(lock, [&] { return pool.closing || !pool.queue.empty(); });
      if (pool.closing) return;
      Job* job = pool.queue.front();
      pool.queue.pop_front();
      lock.unlock();
      try {
        job->result.emplace(work(job->input));
      } catch (...) {
        job->error = std::current_exception();
      }
      lock.lock();
      job->done = true;
      pool.finished.notify_all();
    }
  };
  for (int i = 0; i < threads; ++i) pool.workers.emplace_back(serve);
  auto takeFirst = [&] {
    Job& job = *jobs.front();
    {
      std::unique_lock lock(pool.mutex);
      pool.finished.wait(lock, [&] { return job.done; });
    }
    if (job.error) std::rethrow_exception(job.error);
    take(job.input, *job.result);
    jobs.pop_front();
  };
  while (true) {
    auto job = std::make_unique<Job>();
    if (!read(job->input)) break;
    {
      std::lock_guard lock(pool.mutex);
      pool.queue.push_back(job.get());
    }
    pool.wake.notify_one();
    jobs.push_back(std::move(job));
    if (jobs.size() >= 2 * size_t(threads)) takeFirst();
  }
  while (!jobs.empty()) takeFirst();
}

}  // namespace qrx::encode

#endif
