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

// Renders frames first..last (inclusive). The first exception of a worker or of the consumer
// stops every worker and is rethrown here, after all threads have ended.
template <class Result>
void renderInOrder(int64_t first, int64_t last, int jobs, int64_t window,
                   const SchedulerHooks<Result>& hooks) {
  if (last < first) return;
  jobs = static_cast<int>(std::clamp<int64_t>(jobs, 1, last - first + 1));
  window = std::max<int64_t>(window, jobs);

  std::mutex mutex;
  std::condition_variable changed;
  int64_t nextClaim = first;
  int64_t nextConsume = first;
  std::map<int64_t, Result> ready;
  bool stop = false;
  std::exception_ptr failure;

  const auto fail = [&](std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (!failure) failure = e;
    stop = true;
    changed.notify_all();
  };

  const auto workerLoop = [&](int index) {
    try {
      std::unique_ptr<FrameWorker<Result>> worker = hooks.makeWorker(index);
      for (;;) {
        int64_t frame = 0;
        {
          std::unique_lock lock(mutex);
          changed.wait(
              lock, [&] { return stop || nextClaim > last || nextClaim < nextConsume + window; });
          if (stop || nextClaim > last) return;
          frame = nextClaim++;
        }
        Result result = worker->render(frame);
        std::lock_guard lock(mutex);
        ready.emplace(frame, std::move(result));
        changed.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(jobs));
  const auto joinAll = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
      changed.notify_all();
    }
    for (auto& t : threads) t.join();
  };
  try {
    for (int i = 0; i < jobs; ++i) threads.emplace_back(workerLoop, i);
  } catch (...) {
    joinAll();
    throw;
  }

  bool cancelled = false;
  while (!cancelled) {
    std::optional<Result> result;
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(100),
                       [&] { return stop || ready.count(nextConsume) != 0; });
      if (failure) break;
      if (auto it = ready.find(nextConsume); it != ready.end()) {
        result.emplace(std::move(it->second));
        ready.erase(it);
      }
    }
    if (hooks.cancelled()) {
      cancelled = true;
      break;
    }
    if (!result) continue;
    try {
      hooks.consume(nextConsume, std::move(*result));
    } catch (...) {
      fail(std::current_exception());
      break;
    }
    std::lock_guard lock(mutex);
    if (++nextConsume > last) break;
    changed.notify_all();
  }
  joinAll();
  // A cancel that the module turned into a failing frame is still a cancel.
  if (cancelled || hooks.cancelled()) throw Cancelled();
  if (failure) std::rethrow_exception(failure);
}

} // namespace sonotrace
