#include "preview/preview.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "base/interrupt.h"
#include "preview/preview_session.h"
#include "preview/server.h"

namespace sonotrace {

int runPreview(const PreviewOptions& options, const hostsim::Module& module,
               const ParamModel& declared) {
  PreviewSession session(options, module, declared);
  PreviewServer server(session, options.port);
  installInterruptHandlers();
  // A page closed in the middle of a response must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("sonotrace: previewing %s; open this address in a browser (Ctrl-C stops):\n%s\n",
              session.audioFile().string().c_str(), server.address().c_str());
  std::fflush(stdout);

  // The signal handler only sets a flag; this thread turns it into a stop, again until the
  // server has ended (a stop before it started listening would be lost).
  std::atomic<bool> ended = false;
  std::thread watcher([&] {
    while (!ended) {
      if (interrupted()) server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  server.run();
  ended = true;
  watcher.join();
  std::printf("sonotrace: preview stopped\n");
  return 0;
}

} // namespace sonotrace
