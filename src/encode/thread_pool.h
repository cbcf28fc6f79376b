// Worker threads for the encoder, and the order in which their results are
// taken: work on inputs in any thread, results taken strictly in order.
//
// InOrder(threads, read, work, take) promises:
// - read(input) is called on the calling thread, one input after another,
//   until it returns false. Each input it fills is default-constructed,
//   or (threads <= 1) the one before it, which read must overwrite whole.
// - work(input) is called once for every input read, on one of `threads`
//   worker threads (threads <= 1: on the calling thread, with no thread
//   started); several at once and in any order. It must touch nothing that
//   read, take or another work touches, other than reading its own input.
// - take(input, result) is called on the calling thread for every input,
//   strictly in the order read gave them, once its work has returned.
// - Reading runs ahead of taking by up to 2 * threads inputs (one when
//   threads <= 1), so that one slow input does not keep the other threads
//   waiting, and no more, so that memory stays bounded.
// - Failure: when work throws, its exception is kept and thrown out of
//   InOrder on the calling thread when that input's turn to be taken
//   comes: every input before it has been taken, none after it is. When
//   read or take throws, that goes out of InOrder at once. When a worker
//   thread cannot be started, that error (std::system_error) goes out
//   before anything is read.
// - Shutdown, on return and on every failure alike, in this order: the
//   inputs not yet started are dropped; the work already started runs to
//   its end (nothing is interrupted; its result is dropped); every worker
//   thread is joined; then the inputs and results are destroyed. No work
//   runs after InOrder has returned or thrown.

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

// A fixed set of threads that run the tasks submitted to them, oldest
// first.
//
// WorkerPool promises: Run is called once for each submitted task, on one
// of the pool's threads; Wait returns once that call has returned. The
// destructor drops the tasks not yet started, lets the running ones end,
// and joins every thread, in that order. A submitted task must stay alive
// until Wait has returned for it or the pool is gone. Submit and Wait are
// called from one thread, the one that owns the pool.
class WorkerPool {
 public:
  class Task {
   public:
    // Must not throw: a task keeps its own failure.
    virtual void Run() noexcept = 0;

   protected:
    ~Task() = default;

   private:
    friend class WorkerPool;
    bool done_ = false;  // under the pool's mutex
  };

  // Starts `threads` threads (at least one); when one cannot be started,
  // those started are stopped and joined, and the error is thrown.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Task& task);
  // Until the task, submitted before, has run.
  void Wait(Task& task);

 private:
  void Serve();
  void Stop();

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Task*> queue_;  // submitted, not yet started
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

template <class Input, class Read, class Work, class Take>
void InOrder(int threads, const Read& read, const Work& work, const Take& take) {
  if (threads <= 1) {
    Input input;
    while (read(input)) take(input, work(input));
    return;
  }
  using Result = decltype(work(std::declval<const Input&>()));
  struct Job final : WorkerPool::Task {
    explicit Job(const Work& w) : work(w) {}
    void Run() noexcept override {
      try {
        result.emplace(work(input));
      } catch (...) {
        error = std::current_exception();
      }
    }
    const Work& work;
    Input input;
    std::optional<Result> result;
    std::exception_ptr error;
  };
  std::deque<std::unique_ptr<Job>> jobs;  // in order; declared before the pool, so destroyed after it
  WorkerPool pool(threads);
  auto takeFirst = [&] {
    Job& job = *jobs.front();
    pool.Wait(job);
    if (job.error) std::rethrow_exception(job.error);
    take(job.input, *job.result);
    jobs.pop_front();
  };
  while (true) {
    auto job = std::make_unique<Job>(work);
    if (!read(job->input)) break;
    jobs.push_back(std::move(job));  // held before a thread may start it
    pool.Submit(*jobs.back());
    if (jobs.size() >= 2 * size_t(threads)) takeFirst();
  }
  while (!jobs.empty()) takeFirst();
}

}  // namespace qrx::encode

#endif
