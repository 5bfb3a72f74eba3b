#include "preview/connections.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace sonotrace {

using Clock = std::chrono::steady_clock;

struct GuardedServer::Connection {
  int fd = -1;
  std::string address;
  // While the headers of a request are being read: when they must be in.
  bool inHeaders = false;
  Clock::time_point headersBy;
  bool counted = false; // among its address's connections without the token
  std::mutex* mutex = nullptr;
  std::list<Connection*>* unproven = nullptr; // its address's
};

namespace {

thread_local GuardedServer::Connection* current = nullptr;

std::string peerAddress(int fd, int& port) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "";
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(peer);
    ::inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
    port = ntohs(in.sin6_port);
  }
  return text;
}

// Whether the descriptor is ready for `events` within `ms` (none when ms <= 0).
bool ready(int fd, short events, int ms) {
  if (ms <= 0) return false;
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

} // namespace

// The socket as the library reads and writes it, with the header deadline on every read.
class GuardedServer::Stream : public httplib::Stream {
public:
  Stream(Connection& c, int idleMs, int writeMs) : c_(c), idleMs_(idleMs), writeMs_(writeMs) {}

  bool is_readable() const override { return ready(c_.fd, POLLIN, waitMs()); }
  bool is_writable() const override { return ready(c_.fd, POLLOUT, writeMs_); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do n = ::recv(c_.fd, ptr, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peerAddress(c_.fd, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = "";
    port = 0;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        local.sin_family == AF_INET) {
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
      port = ntohs(local.sin_port);
    }
    ip = text;
  }
  socket_t socket() const override { return c_.fd; }

private:
  // The idle bound between two reads, cut to what is left of the headers' time.
  int waitMs() const {
    if (!c_.inHeaders) return idleMs_;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(c_.headersBy - Clock::now());
    return static_cast<int>(std::min<int64_t>(idleMs_, left.count()));
  }

  Connection& c_;
  int idleMs_, writeMs_;
};

void GuardedServer::deepenBacklog() {
  // Listening again on a listening socket only sets its backlog.
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

void GuardedServer::proven() {
  Connection* c = current;
  if (c == nullptr) return;
  const std::lock_guard lock(*c->mutex);
  if (c->counted) c->unproven->remove(c);
  c->counted = false;
}

void GuardedServer::admit(Connection& c) {
  // The newest connections of an address are kept: the oldest one past the bound is shut under
  // its worker, which then sees the end of its stream and moves on.
  const std::lock_guard lock(mutex_);
  c.mutex = &mutex_;
  c.unproven = &unproven_[c.address];
  c.unproven->push_back(&c);
  c.counted = true;
  while (c.unproven->size() > kUnprovenPerAddress) {
    Connection* oldest = c.unproven->front();
    c.unproven->pop_front();
    oldest->counted = false;
    ::shutdown(oldest->fd, SHUT_RDWR);
  }
}

void GuardedServer::leave(Connection& c) {
  const std::lock_guard lock(mutex_);
  const auto it = unproven_.find(c.address);
  if (it == unproven_.end()) return;
  if (c.counted) it->second.remove(&c);
  c.counted = false;
  if (it->second.empty()) unproven_.erase(it);
}

// The library's own loop over a connection's requests, with the bounds above.
bool GuardedServer::process_and_close_socket(socket_t sock) {
  Connection c;
  c.fd = sock;
  int port = 0;
  c.address = peerAddress(sock, port);
  admit(c);
  current = &c;
  Stream stream(c, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
  const int keepAliveMs = static_cast<int>(keep_alive_timeout_sec_ * 1000);
  bool ok = true;
  for (size_t left = keep_alive_max_count_; ok && left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!ready(sock, POLLIN, keepAliveMs)) break;
    c.inHeaders = true;
    c.headersBy = Clock::now() + std::chrono::seconds(kHeaderSeconds);
    bool closed = false;
    ok = process_request(stream, left == 1, closed,
                         [&c](httplib::Request&) { c.inHeaders = false; });
    if (closed) break;
  }
  current = nullptr;
  leave(c);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

} // namespace sonotrace
