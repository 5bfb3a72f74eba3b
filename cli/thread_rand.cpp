// The C library's pseudo-random generator, one per thread.
//
// The module reseeds the process-wide generator at the start of every trace and draws the
// "Analog" choices from it. With several traces running at once on worker threads, one
// process-wide state would interleave their draws, and a frame's choices would depend on what
// else was rendering. The executable exports these two symbols, so the loaded module binds to
// them instead of the C library's: each thread then has its own state, stepped exactly as the C
// library steps its own (the same additive generator through random_r), and every frame sees the
// sequence a serial render gives it.
#include <cstdlib>

namespace {

struct ThreadGenerator {
  random_data data{};
  char state[128]{}; // the C library's default state size
  bool ready = false;

  random_data& get() {
    if (!ready) {
      initstate_r(1, state, sizeof state, &data); // unseeded, rand() starts as srand(1)
      ready = true;
    }
    return data;
  }
};

thread_local ThreadGenerator generator;

} // namespace

extern "C" {

void srand(unsigned int seed) noexcept {
  srandom_r(seed, &generator.get());
}

int rand() noexcept {
  int32_t value = 0;
  random_r(&generator.get(), &value);
  return value;
}

} // extern "C"
