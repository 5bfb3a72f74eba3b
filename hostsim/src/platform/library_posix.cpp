#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "library.h"

namespace hostsim::platform {
namespace {

// Far longer than any module takes to load; a file whose initialisers never finish is refused.
constexpr auto kTrialLimit = std::chrono::seconds(30);

// What the trial process sends before it exits: one of these bytes, then any text.
constexpr char kLoaded = 'K';
constexpr char kRefused = 'E';

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Everything the trial sent, until it closes its end or the time is up (then false).
bool readReport(int fd, std::string& report) {
  const auto deadline = std::chrono::steady_clock::now() + kTrialLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    report.append(buffer, static_cast<size_t>(n));
  }
}

// Whether this process runs one thread only. A child forked from a process with other threads
// inherits any lock one of them held (the loader's, held while it loads or while an exception
// unwinds), and a trial load in it may never finish.
bool singleThreaded() {
  std::error_code ec;
  int threads = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++threads;
  return !ec && threads == 1;
}

std::string signalText(int signal) {
  const char* name = ::strsignal(signal);
  return "signal " + std::to_string(signal) + (name != nullptr ? std::string(", ") + name : "");
}

// The file of the given name beside the file that holds the host's code (the program, or the
// plugin a host program loaded), links followed: an install links plugins into their host's
// folder.
std::filesystem::path besideHost(const char* name) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&besideHost), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : self.parent_path() / name;
}

// Starts the checker program on the file, with `report` as its standard output; 0 or the error
// number. posix_spawn runs nothing of this process's code in the child before the new program
// starts, so it is safe beside other threads.
int spawnChecker(const std::filesystem::path& checker, const std::filesystem::path& file,
                 int report, pid_t& child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, report, STDOUT_FILENO);
  // The loader's own complaints on a damaged file.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The parent's blocked signals and handlers are not the checker's.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = checker.string(), argument = file.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The environment as it is (a sanitizer's options, a preloaded runtime), as a forked trial has.
  const int failure = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) child = -1;
  return failure;
}

} // namespace

const char* const kModuleChecker = "sonotrace-module-check";
const char* const kModuleFileName = "Phonarc.so";
const char* const kModuleExtension = ".so";
const detail::ModuleFormat kModuleFormat = detail::ModuleFormat::elf;

// The load as the real one does it, then the look-ups, the exercise and the unload, each of which
// reads tables from the file or runs its code. Only exits, so that nothing of a forked parent
// (buffers, exit handlers, a leak check) runs twice.
void trialLoad(int report, const std::filesystem::path& file,
               const std::vector<const char*>& functions,
               const std::function<void(const std::vector<void*>&)>& exercise) {
  // The parent's handlers (which may tidy the parent's files) are not the trial's.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_DFL);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore); // a crash here is expected, and no core file is wanted
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet >= 0) ::dup2(quiet, STDERR_FILENO); // the loader's own complaints on a damaged file
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    const std::string text = std::string(1, kRefused) + (why != nullptr ? why : "unknown error");
    writeAll(report, text.data(), text.size());
    ::_exit(1);
  }
  std::vector<void*> found;
  for (const char* name : functions) found.push_back(dlsym(library, name));
  try {
    exercise(found);
  } catch (...) {
    // Only a crash or a hang refuses the file; what the library answers is reported in the open.
  }
  dlclose(library);
  writeAll(report, &kLoaded, 1);
  ::_exit(0);
}

void tryLibrary(const std::filesystem::path& file, const std::vector<const char*>& functions,
                const std::function<void(const std::vector<void*>&)>& exercise) {
  const std::string name = file.string();
  // Beside other threads only a fresh program is safe in the child; without the checker, the
  // structure checks alone stand.
  std::filesystem::path checker;
  if (!singleThreaded()) {
    checker = besideHost(kModuleChecker);
    std::error_code ec;
    if (checker.empty() || ::access(checker.c_str(), X_OK) != 0 ||
        !std::filesystem::is_regular_file(checker, ec))
      return;
  }
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
    throw HostError(name + ": cannot try loading it: " + std::strerror(errno));
  pid_t child = -1;
  int failure = 0;
  if (checker.empty()) {
    child = ::fork();
    if (child == 0) {
      ::close(pipeEnds[0]);
      trialLoad(pipeEnds[1], file, functions, exercise);
    }
    failure = errno;
  } else {
    failure = spawnChecker(checker, file, pipeEnds[1], child);
  }
  ::close(pipeEnds[1]);
  if (child < 0) {
    ::close(pipeEnds[0]);
    throw HostError(name + ": cannot try loading it: " + std::strerror(failure));
  }
  std::string report;
  const bool finished = readReport(pipeEnds[0], report);
  ::close(pipeEnds[0]);
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);

  if (!finished)
    throw HostError(name + ": damaged: loading it did not finish within " +
                    std::to_string(kTrialLimit.count()) + " s");
  if (!report.empty() && report[0] == kLoaded) return;
  if (!report.empty() && report[0] == kRefused)
    throw HostError(name + ": cannot load: " + report.substr(1));
  // Nothing sent: the trial died inside the loader or the library's own code (a sanitizer that
  // catches the fault exits instead).
  std::string how = "it ended early";
  if (waited == child && WIFSIGNALED(status)) how = signalText(WTERMSIG(status));
  if (waited == child && WIFEXITED(status))
    how = "exit status " + std::to_string(WEXITSTATUS(status));
  throw HostError(name + ": damaged: loading it crashed (" + how + ")");
}

void* loadLibrary(const std::filesystem::path& file) {
  // RTLD_LOCAL: two modules loaded side by side must not resolve each other's symbols.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Kept in a variable because reading the message also clears it; a second call would return
    // null.
    const char* why = dlerror();
    throw HostError(file.string() + ": cannot load: " + (why != nullptr ? why : "unknown error"));
  }
  return library;
}

void* librarySymbol(void* library, const char* name) {
  // Drops any earlier error, so that a dlerror call after the lookup speaks of this lookup alone.
  dlerror();
  return dlsym(library, name);
}

void closeLibrary(void* library) {
  dlclose(library);
}

std::array<uint8_t, 32> sha256(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size())
    throw HostError("cannot compute a SHA-256 digest");
  return digest;
}

std::filesystem::path executablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw HostError("/proc/self/exe: cannot find the running program: " + ec.message());
  return exe;
}

} // namespace hostsim::platform
