// The preview server's connections, bounded so that clients without the token cannot keep the
// server from answering one with it: the workers are few and each serves one connection at a
// time, so connections that open and never finish a request would otherwise hold them all.
#pragma once

#include <httplib.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

namespace sonotrace {

// An HTTP server whose connections are bounded two ways. A request's headers must arrive in
// full within kHeaderSeconds of its first byte, however slowly they trickle in. And of the
// connections from one client address that have not carried the token yet, only the newest
// kUnprovenPerAddress are kept: one more closes the oldest, so a client with the token always
// gets its connection read (every client of a loopback server shares an address).
class GuardedServer : public httplib::Server {
public:
  static constexpr int kHeaderSeconds = 5;
  static constexpr size_t kUnprovenPerAddress = 16;

  // Once bound: the system's longest queue of connections waiting to be accepted, in place of
  // the library's five, so that a burst of them (a page's parallel requests, or many slow ones)
  // does not drop a newcomer's connection for a second or more.
  void deepenBacklog();

  // Marks the connection whose request this thread is answering as one that carried the token:
  // it is no longer counted against its address, nor closed for a newer one.
  static void proven();

  struct Connection;

private:
  class Stream;
  bool process_and_close_socket(socket_t sock) override;
  void admit(Connection& c);
  void leave(Connection& c);

  // Each client address's connections without the token, oldest first.
  std::mutex mutex_;
  std::map<std::string, std::list<Connection*>> unproven_;
};

} // namespace sonotrace
