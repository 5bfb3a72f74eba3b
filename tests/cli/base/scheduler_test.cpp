/*
 * Runs renderInOrder with workers that finish out of order, and checks that results still arrive
 * once each in frame order, within the reorder window, and that failures and cancellation come out
 * as exceptions. The run helper builds the hooks: makeWorker supplies workers that square the
 * frame number, and consume records what comes back. The tests read the returned RunResult or
 * expect the throw.
 */
#include "base/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace sonotrace {
namespace {

// Frames of uneven cost, so that workers finish out of order.
class SlowWorker : public FrameWorker<int64_t> {
public:
  SlowWorker(std::atomic<int64_t>& inFlight, std::atomic<int64_t>& peak, int64_t failAt)
      : inFlight_(inFlight), peak_(peak), failAt_(failAt) {}
  int64_t render(int64_t frame) override {
    const int64_t now = ++inFlight_;
    for (int64_t p = peak_; now > p && !peak_.compare_exchange_weak(p, now);) {
    }
    // The delay depends on the frame and lies between 0 and 1200 microseconds: frame 10 does not
    // wait, frame 11 waits 1200 and frame 12 waits 900.
    std::this_thread::sleep_for(std::chrono::microseconds((frame * 7919) % 5 * 300));
    if (frame == failAt_) throw std::runtime_error("frame failed");
    return frame * frame;
  }
  void done() { --inFlight_; }

private:
  std::atomic<int64_t>& inFlight_;
  std::atomic<int64_t>& peak_;
  int64_t failAt_;
};

struct RunResult {
  std::vector<int64_t> frames, values;
  int64_t maxHeld = 0; // results produced but not yet consumed, at most
};

RunResult run(int jobs, int64_t window, int64_t failAt = -1, std::function<bool()> cancel = {}) {
  // The hooks hold references to these locals, so renderInOrder must be done with its workers
  // before it returns or throws.
  std::atomic<int64_t> produced{0}, peak{0}, inFlight{0};
  RunResult out;
  SchedulerHooks<int64_t> hooks;
  hooks.makeWorker = [&](int) {
    struct Counting : SlowWorker {
      using SlowWorker::SlowWorker;
      std::atomic<int64_t>* produced;
      int64_t render(int64_t f) override {
        const int64_t v = SlowWorker::render(f);
        ++*produced;
        done();
        return v;
      }
    };
    auto w = std::make_unique<Counting>(inFlight, peak, failAt);
    w->produced = &produced;
    return std::unique_ptr<FrameWorker<int64_t>>(std::move(w));
  };
  hooks.consume = [&](int64_t frame, int64_t&& value) {
    // Measured before this frame is recorded, so it still counts as held: with 5 produced and 3
    // recorded, 2 are held.
    out.maxHeld =
        std::max<int64_t>(out.maxHeld, produced - static_cast<int64_t>(out.frames.size()));
    out.frames.push_back(frame);
    out.values.push_back(value);
  };
  if (cancel) hooks.cancelled = cancel;
  renderInOrder<int64_t>(10, 69, jobs, window, hooks);
  return out;
}

TEST(Scheduler, ConsumesEveryFrameOnceInOrderForAnyWorkerCount) {
  for (const int jobs : {1, 3, 8}) {
    const RunResult r = run(jobs, 2 * jobs);
    ASSERT_EQ(r.frames.size(), 60u) << jobs;
    for (size_t i = 0; i < r.frames.size(); ++i) {
      EXPECT_EQ(r.frames[i], 10 + static_cast<int64_t>(i));
      EXPECT_EQ(r.values[i], r.frames[i] * r.frames[i]);
    }
    // The reorder window bounds what waits to be consumed.
    EXPECT_LE(r.maxHeld, 2 * jobs) << jobs;
  }
}

TEST(Scheduler, AWorkerFailureStopsTheRunAndIsRethrown) {
  EXPECT_THROW(run(4, 8, 30), std::runtime_error);
}

TEST(Scheduler, ACancelStopsTheRun) {
  std::atomic<int> polls{0};
  // The first five polls let the run go on; the sixth cancels it.
  EXPECT_THROW(run(4, 8, -1, [&] { return ++polls > 5; }), Cancelled);
}

TEST(Scheduler, AFailingWorkerSetUpIsRethrown) {
  SchedulerHooks<int> hooks;
  // The return type is spelled out because a body that only throws would deduce void.
  hooks.makeWorker = [](int) -> std::unique_ptr<FrameWorker<int>> {
    throw std::runtime_error("no host");
  };
  hooks.consume = [](int64_t, int&&) {};
  EXPECT_THROW(renderInOrder<int>(0, 9, 3, 6, hooks), std::runtime_error);
}

TEST(Scheduler, AffinityGivesAtLeastOneProcessor) {
  EXPECT_GE(availableProcessors(), 1);
}

} // namespace
} // namespace sonotrace
