// A deterministic stand-in for libFuzzer's main, linked into every fuzz target in ordinary and
// sanitizer builds, so each target runs as a bounded test without clang's fuzzer runtime. It
// takes the libFuzzer flags that matter here, so one command line works with both:
//
//   TARGET [-runs=N] [-max_total_time=SECONDS] [-seed=S] [-max_len=BYTES] CORPUS_DIR|FILE...
//
// Every corpus file is run once as it is, then N mutations of the corpus are run. The mutation
// sequence depends only on the seed and the corpus, so a failure replays with the same command.
// Before each input runs it is kept where a crash handler can write it out to
// crash-TARGET-ITERATION in the working folder; running the target on that file reproduces it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SONOTRACE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONOTRACE_SANITIZED 1
#endif
#endif
#if SONOTRACE_SANITIZED
#include <sanitizer/common_interface_defs.h>
// UBSan's halting exit calls no death callback; an abort reaches the SIGABRT handler below.
extern "C" const char* __ubsan_default_options() {
  return "abort_on_error=1";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// What the crash handler writes: a fixed buffer, since a signal handler may not allocate.
constexpr size_t kMaxLenCap = size_t{1} << 20;
uint8_t gCurrent[kMaxLenCap];
size_t gCurrentSize = 0;
char gCrashName[512] = "crash-input";

// Async-signal-safe: open, write and close only.
void saveCurrentInput() {
  const int fd = ::open(gCrashName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    size_t done = 0;
    while (done < gCurrentSize) {
      const ssize_t n = ::write(fd, gCurrent + done, gCurrentSize - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    static const char note[] = "\nfuzz driver: the failing input is in ";
    (void)!::write(2, note, sizeof note - 1);
    (void)!::write(2, gCrashName, std::strlen(gCrashName));
    (void)!::write(2, "\n", 1);
  }
}

extern "C" void saveAndReraise(int signal) {
  saveCurrentInput();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

struct Options {
  uint64_t runs = 1000;
  double seconds = 60;
  uint64_t seed = 1;
  size_t maxLen = 4096;
  std::vector<std::filesystem::path> inputs;
};

bool flagValue(std::string_view arg, std::string_view name, std::string_view& value) {
  if (arg.size() <= name.size() + 2 || arg.substr(0, 1) != "-" ||
      arg.substr(1, name.size()) != name || arg[name.size() + 1] != '=')
    return false;
  value = arg.substr(name.size() + 2);
  return true;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view v;
    const auto number = [&](std::string_view flag) {
      char* end = nullptr;
      const std::string text(v);
      const double x = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(x >= 0)) {
        std::fprintf(stderr, "fuzz driver: -%.*s=%s: expected a number from 0\n", int(flag.size()),
                     flag.data(), text.c_str());
        std::exit(2);
      }
      return x;
    };
    if (flagValue(arg, "runs", v))
      o.runs = static_cast<uint64_t>(number("runs"));
    else if (flagValue(arg, "max_total_time", v))
      o.seconds = number("max_total_time");
    else if (flagValue(arg, "seed", v))
      o.seed = static_cast<uint64_t>(number("seed"));
    else if (flagValue(arg, "max_len", v))
      o.maxLen = std::clamp<size_t>(static_cast<size_t>(number("max_len")), 1, kMaxLenCap);
    else if (!arg.empty() && arg[0] == '-')
      std::fprintf(stderr, "fuzz driver: ignoring %s\n", argv[i]); // libFuzzer-only flags
    else
      o.inputs.emplace_back(argv[i]);
  }
  return o;
}

Bytes readFile(const std::filesystem::path& file, size_t maxLen) {
  std::ifstream in(file, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > maxLen) bytes.resize(maxLen);
  return bytes;
}

std::vector<Bytes> loadCorpus(const Options& o) {
  std::vector<std::filesystem::path> files;
  for (const auto& input : o.inputs) {
    if (std::filesystem::is_directory(input)) {
      for (const auto& e : std::filesystem::directory_iterator(input))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(input);
    }
  }
  std::sort(files.begin(), files.end()); // directory order is not stable across machines
  std::vector<Bytes> corpus;
  for (const auto& f : files) corpus.push_back(readFile(f, o.maxLen));
  if (corpus.empty()) corpus.emplace_back(); // the empty input is a seed of its own
  return corpus;
}

// Byte values that tend to reach boundaries: signs, digits, separators, extremes.
constexpr uint8_t kInteresting[] = {0,   1,   '0', '1', '9', '-', '+', '.',  'e',  ' ',
                                    ',', '"', '<', '>', '/', '=', '%', 0x7f, 0x80, 0xff};

class Mutator {
public:
  Mutator(uint64_t seed, const std::vector<Bytes>& corpus, size_t maxLen)
      : rng_(seed), corpus_(corpus), maxLen_(maxLen) {}

  Bytes next() {
    Bytes b = corpus_[pick(corpus_.size())];
    const int steps = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < steps; ++i) mutate(b);
    if (b.size() > maxLen_) b.resize(maxLen_);
    return b;
  }

private:
  size_t pick(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }

  void mutate(Bytes& b) {
    switch (pick(9)) {
    case 0: // flip a bit
      if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
      break;
    case 1: // an interesting byte
      if (!b.empty()) b[pick(b.size())] = kInteresting[pick(std::size(kInteresting))];
      break;
    case 2: // insert a byte
      b.insert(b.begin() + static_cast<ptrdiff_t>(pick(b.size() + 1)),
               kInteresting[pick(std::size(kInteresting))]);
      break;
    case 3: // erase a run
      if (!b.empty()) {
        const size_t at = pick(b.size());
        const size_t n = 1 + pick(std::min<size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
      }
      break;
    case 4: // repeat a run in place: deep nesting, long lists
      if (!b.empty()) {
        const size_t at = pick(b.size());
        const size_t n = 1 + pick(std::min<size_t>(32, b.size() - at));
        const Bytes run(b.begin() + static_cast<ptrdiff_t>(at),
                        b.begin() + static_cast<ptrdiff_t>(at + n));
        for (size_t k = 1 + pick(8); k > 0 && b.size() + n <= maxLen_; --k)
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), run.begin(), run.end());
      }
      break;
    case 5: // splice in a run of another corpus entry: its tokens land in new places
    case 6: {
      const Bytes& other = corpus_[pick(corpus_.size())];
      if (other.empty()) break;
      const size_t from = pick(other.size());
      const size_t n = 1 + pick(std::min<size_t>(64, other.size() - from));
      b.insert(b.begin() + static_cast<ptrdiff_t>(pick(b.size() + 1)),
               other.begin() + static_cast<ptrdiff_t>(from),
               other.begin() + static_cast<ptrdiff_t>(from + n));
      break;
    }
    case 7: { // a long run of one byte: a name or a text past the system's limits (a file name
              // holds 255 bytes, a path 4096), a deep folder, a long number
      static const uint8_t fill[] = {'a', '/', '.', '%', '9', ' ', 0xc3, 0xa9};
      const size_t n = 200 + pick(400);
      if (b.size() + n <= maxLen_)
        b.insert(b.begin() + static_cast<ptrdiff_t>(pick(b.size() + 1)), n,
                 fill[pick(std::size(fill))]);
      break;
    }
    default: // a digit run becomes an extreme number
      if (!b.empty()) {
        static const char* const numbers[] = {"1e308", "-1e308",     "1e-320",
                                              "nan",   "inf",        "99999999999",
                                              "-0",    "4294967296", "0.0000001"};
        const std::string_view n = numbers[pick(std::size(numbers))];
        const size_t at = pick(b.size());
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), n.begin(), n.end());
      }
      break;
    }
  }

  std::mt19937_64 rng_;
  const std::vector<Bytes>& corpus_;
  size_t maxLen_;
};

void runOne(const Bytes& input) {
  gCurrentSize = std::min(input.size(), kMaxLenCap);
  std::memcpy(gCurrent, input.data(), gCurrentSize);
  // A copy of exactly the input's size, so reading past the end is caught by the sanitizer.
  const auto copy = std::make_unique<uint8_t[]>(input.size() + (input.empty() ? 1 : 0));
  std::memcpy(copy.get(), input.data(), input.size());
  (void)LLVMFuzzerTestOneInput(copy.get(), input.size());
}

} // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  const std::vector<Bytes> corpus = loadCorpus(o);
  const std::string target = std::filesystem::path(argv[0]).filename().string();
  // The sanitizers report faults themselves and then exit or abort; without them the faults
  // arrive as signals.
  ::signal(SIGABRT, saveAndReraise);
#if SONOTRACE_SANITIZED
  __sanitizer_set_death_callback(saveCurrentInput);
#else
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(s, saveAndReraise);
#endif

  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (size_t i = 0; i < corpus.size(); ++i) {
    std::snprintf(gCrashName, sizeof gCrashName, "crash-%s-seed%zu", target.c_str(), i);
    runOne(corpus[i]);
  }
  Mutator mutator(o.seed, corpus, o.maxLen);
  uint64_t done = 0;
  for (; done < o.runs && elapsed() < o.seconds; ++done) {
    std::snprintf(gCrashName, sizeof gCrashName, "crash-%s-%llu", target.c_str(),
                  static_cast<unsigned long long>(done));
    runOne(mutator.next());
  }
  std::printf("%s: %zu corpus inputs and %llu mutations (seed %llu) in %.1f s, no failure\n",
              target.c_str(), corpus.size(), static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(o.seed), elapsed());
  return 0;
}
