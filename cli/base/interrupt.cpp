#include "base/interrupt.h"

#include <atomic>
#include <csignal>

namespace sonotrace {
namespace {

std::atomic<bool> gInterrupted{false}; // set from a signal handler: lock-free by the assert below
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onSignal(int) {
  gInterrupted.store(true, std::memory_order_relaxed);
}

} // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
  return gInterrupted.load(std::memory_order_relaxed);
}

} // namespace sonotrace
