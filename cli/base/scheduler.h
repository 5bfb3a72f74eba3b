// Frames rendered in parallel and handed on in order.
//
// Each worker thread makes its own worker (one Host with its own records over the shared
// Module), then claims frames one at a time. Results wait in a reorder window: a worker claims
// frame k only while k is fewer than `window` frames ahead of the next one to be consumed, so
// at most `window` results are held however uneven the frames are. The consumer runs on the
// calling thread in frame order, so the output cannot depend on the number of workers.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/errors.h"

namespace sonotrace {

// The processors this process may run on (its affinity mask), at least 1.
int availableProcessors();

template <class Result> class FrameWorker {
public:
  virtual ~FrameWorker() = default;
  virtual Result render(int64_t frame) = 0;
};

template <class Result> struct SchedulerHooks {
  // Called on each worker thread before its first frame.
  std::function<std::unique_ptr<FrameWorker<Result>>(int worker)> makeWorker;
  // Called on the calling thread for every frame, in order.
  std::function<void(int64_t frame, Result&& result)> consume;
  // Polled about ten times a second and between frames; true stops the run with Cancelled.
  std::function<bool()> cancelled = [] { return false; };
};

namespace detail {

// One run of renderInOrder: the frames claimed, those ready and waiting for their turn, and the
// first failure, shared by the workers and the consumer under one lock.
template <class Result> class OrderedRun {
public:
  OrderedRun(int64_t first, int64_t last, int64_t window, const SchedulerHooks<Result>& hooks)
      : last_(last), window_(window), hooks_(hooks), nextClaim_(first), nextConsume_(first) {}

  void run(int jobs) {
    startWorkers(jobs);
    const bool cancelled = consumeInOrder();
    joinAll();
    // A cancel that the module turned into a failing frame is still a cancel.
    if (cancelled || hooks_.cancelled()) throw Cancelled();
    if (failure_) std::rethrow_exception(failure_);
  }

private:
  void fail(std::exception_ptr e) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = e;
    stop_ = true;
    changed_.notify_all();
  }

  // The next frame to render, once it is inside the window; none when the run is over.
  std::optional<int64_t> claim() {
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [&] { return stop_ || nextClaim_ > last_ || nextClaim_ < nextConsume_ + window_; });
    if (stop_ || nextClaim_ > last_) return std::nullopt;
    return nextClaim_++;
  }

  void workerLoop(int index) {
    try {
      std::unique_ptr<FrameWorker<Result>> worker = hooks_.makeWorker(index);
      while (const std::optional<int64_t> frame = claim()) {
        Result result = worker->render(*frame);
        std::lock_guard lock(mutex_);
        ready_.emplace(*frame, std::move(result));
        changed_.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void startWorkers(int jobs) {
    threads_.reserve(static_cast<size_t>(jobs));
    try {
      for (int i = 0; i < jobs; ++i) threads_.emplace_back(&OrderedRun::workerLoop, this, i);
    } catch (...) {
      joinAll();
      throw;
    }
  }

  void joinAll() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // The next frame's result when it is ready within a tenth of a second; stops on a failure.
  std::optional<Result> nextReady(bool& failed) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(100),
                      [&] { return stop_ || ready_.count(nextConsume_) != 0; });
    failed = failure_ != nullptr;
    if (failed) return std::nullopt;
    const auto it = ready_.find(nextConsume_);
    if (it == ready_.end()) return std::nullopt;
    std::optional<Result> result(std::move(it->second));
    ready_.erase(it);
    return result;
  }

  // Hands each frame on in order until the last, a failure or a cancel (true).
  bool consumeInOrder() {
    for (;;) {
      bool failed = false;
      std::optional<Result> result = nextReady(failed);
      if (failed) return false;
      if (hooks_.cancelled()) return true;
      if (!result) continue;
      try {
        hooks_.consume(nextConsume_, std::move(*result));
      } catch (...) {
        fail(std::current_exception());
        return false;
      }
      std::lock_guard lock(mutex_);
      if (++nextConsume_ > last_) return false;
      changed_.notify_all();
    }
  }

  const int64_t last_, window_;
  const SchedulerHooks<Result>& hooks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t nextClaim_, nextConsume_;
  std::map<int64_t, Result> ready_;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

} // namespace detail

// Renders frames first..last (inclusive). The first exception of a worker or of the consumer
// stops every worker and is rethrown here, after all threads have ended.
template <class Result>
void renderInOrder(int64_t first, int64_t last, int jobs, int64_t window,
                   const SchedulerHooks<Result>& hooks) {
  if (last < first) return;
  jobs = static_cast<int>(std::clamp<int64_t>(jobs, 1, last - first + 1));
  detail::OrderedRun<Result>(first, last, std::max<int64_t>(window, jobs), hooks).run(jobs);
}

} // namespace sonotrace
