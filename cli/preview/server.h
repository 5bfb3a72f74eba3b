// The preview's HTTP server: loopback only, one random token that every request carries, the
// Host and Origin headers checked (so neither another web page nor another local user can
// drive it), every request's size bounded.
#pragma once

#include <memory>
#include <string>

#include "preview/preview_session.h"

namespace sonotrace {

class PreviewServer {
public:
  // Binds 127.0.0.1 on `port` (0 = a free one). Throws Failure when it cannot.
  PreviewServer(PreviewSession& session, int port);
  ~PreviewServer();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string address() const; // what the user opens

  // Serves until stop(); stop() may be called from any thread.
  void run();
  void stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string token_;
};

// 32 hex digits from the system's random source.
std::string randomToken();

} // namespace sonotrace
