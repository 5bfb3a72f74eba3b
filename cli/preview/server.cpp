#include "preview/server.h"

#include <netinet/tcp.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include <httplib.h>

#include "base/errors.h"
#include "model/params.h"
#include "preview/connections.h"
#include "preview/page_assets.h"

namespace sonotrace {
namespace {

using nlohmann::json;

// A request holds a project, so it may be as large as a project file; a dropped shape's path
// data is bounded so that a request holding it still fits.
constexpr size_t kMaxJsonBody = kMaxProjectBytes;
constexpr size_t kMaxSvgBody = size_t{8} << 20;
constexpr size_t kMaxPathData = kMaxJsonBody - (size_t{1} << 20);
constexpr size_t kMaxHeaderValue = 2048; // of one value in X-Values; a header line holds 8 KiB
// A frame is milliseconds; extreme settings may take minutes, which no page waits for.
constexpr auto kFrameTimeLimit = std::chrono::seconds(20);
// Connections that send nothing are dropped soon, and enough workers stay free meanwhile (see
// GuardedServer for the bounds on slow requests).
constexpr time_t kIdleSeconds = 2;
constexpr size_t kWorkers = 64;

// The page's policy: its own scripts only, nothing from elsewhere, never inside another page.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "media-src 'self'; connect-src 'self' blob:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

bool sameText(const std::string& a, const std::string& b) {
  // Every byte is looked at, so the time taken does not tell how much of a guess was right.
  if (a.size() != b.size()) return false;
  // Collects the differing bits of all positions; once a bit is set, no later byte can clear it.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  // A message may quote bytes of the request that are not UTF-8: they are shown replaced.
  res.set_content(json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json");
}

// A body past its route's bound that came without a Content-Length (chunked).
struct TooLarge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A frame request that a newer one replaced, or that ran past its time.
struct Stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json parseBody(const httplib::Request& req) {
  if (req.body.size() > kMaxJsonBody)
    throw TooLarge("request too large (at most " + std::to_string(kMaxJsonBody >> 20) + " MiB)");
  try {
    return json::parse(req.body);
  } catch (const json::exception& e) {
    throw UsageError("request body: " + jsonErrorText(e, req.body));
  }
}

} // namespace

// Sixteen random bytes written as 32 hex digits, which need no escaping in a URL or in the page.
// The loop is there because getrandom may return fewer bytes than asked for.
std::string randomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw Failure("no random source for the page's token");
    got += static_cast<size_t>(n);
  }
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

struct PreviewServer::Impl {
  GuardedServer http;
  PreviewSession& session;
  std::string token;
  int port = 0;
  std::mutex renderMutex; // one frame at a time: a frame is milliseconds, parallel pages rare
  std::atomic<uint64_t> latestFrame{0}; // a newer frame request stops the one being rendered

  explicit Impl(PreviewSession& s) : session(s) {}

  // Filled by setPort once the port is bound and before listening starts, so handlers can read it
  // without a lock.
  std::vector<std::string> hosts; // Host header values naming this server

  void setPort(int p) {
    port = p;
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
      hosts.push_back(std::string(name).append(":").append(std::to_string(p)));
  }
  bool allowedHost(std::string_view host) const {
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
  }

  // Refuses what did not come from our own page through our own address.
  bool admit(const httplib::Request& req, httplib::Response& res) const {
    // A foreign name here means a rebound DNS name pointing at loopback.
    if (!allowedHost(req.get_header_value("Host"))) {
      sendError(res, 403, "this server answers only at 127.0.0.1:" + std::to_string(port));
      return false;
    }
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin.rfind("http://", 0) != 0 || !allowedHost(std::string_view(origin).substr(7))) {
        sendError(res, 403, "requests from other pages are refused");
        return false;
      }
    }
    if (!sameText(req.get_param_value("token"), token)) {
      sendError(res, 401, "a missing or wrong token: open the address the preview printed");
      return false;
    }
    // Bodies are taken as sent: a compressed one would inflate past every bound.
    if (const std::string coding = req.get_header_value("Content-Encoding");
        !coding.empty() && coding != "identity") {
      sendError(res, 415, "compressed request bodies are not taken");
      return false;
    }
    const size_t limit = req.path == "/api/svg-path" ? kMaxSvgBody : kMaxJsonBody;
    if (req.get_header_value<uint64_t>("Content-Length") > limit) {
      sendError(res, 413, "request too large (at most " + std::to_string(limit >> 20) + " MiB)");
      return false;
    }
    return true;
  }

  // Runs a handler, turning what it throws into a status with a one-line reason.
  template <class F> static void guarded(httplib::Response& res, F handler) {
    try {
      handler();
    } catch (const UsageError& e) {
      sendError(res, 400, e.what());
    } catch (const TooLarge& e) {
      sendError(res, 413, e.what());
    } catch (const Stopped& e) {
      sendError(res, 503, e.what());
    } catch (const std::bad_alloc&) {
      sendError(res, 507, "out of memory; try a smaller size");
    } catch (const std::exception& e) {
      sendError(res, 500, e.what());
    }
  }

  // The frame, unless a newer request comes meanwhile (it stops this one at the module's next
  // abort check) or it runs past its time.
  PreviewFrame renderLatest(const json& request) {
    const uint64_t mine = ++latestFrame;
    const std::lock_guard lock(renderMutex);
    if (latestFrame != mine) throw Stopped("a newer frame request replaced this one");
    const auto deadline = std::chrono::steady_clock::now() + kFrameTimeLimit;
    bool late = false;
    try {
      return session.renderFrame(request, [&] {
        late = late || std::chrono::steady_clock::now() > deadline;
        return late || latestFrame != mine;
      });
    } catch (const Cancelled&) {
      if (late)
        throw Stopped("the frame took more than " + std::to_string(kFrameTimeLimit.count()) +
                      " s; fewer samples, a thinner stroke or a smaller size render faster");
      throw Stopped("a newer frame request replaced this one");
    }
  }

  void routes() {
    configureConnections();
    guardEveryRequest();
    servePage();
    serveApi();
  }

  void configureConnections() {
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    http.set_read_timeout(kIdleSeconds, 0);
    http.set_keep_alive_timeout(kIdleSeconds);
    // Without the library's SO_REUSEPORT, so a second server cannot share (and split) our port.
    // Headers and body go out as two writes: without TCP_NODELAY the body waits for the
    // browser's delayed acknowledgement of the headers, 40 ms a frame.
    http.set_tcp_nodelay(true);
    http.set_socket_options([](socket_t sock) {
      const int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    http.set_payload_max_length(std::max(kMaxJsonBody, kMaxSvgBody));
  }

  void guardEveryRequest() {
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      if (admit(req, res)) {
        GuardedServer::proven();
        return httplib::Server::HandlerResponse::Unhandled;
      }
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty())
        sendError(res, res.status, res.status == 404 ? "no such page" : "request refused");
    });
  }

  void servePage() {
    for (const PageAsset& asset : pageAssets()) {
      std::string route = "/";
      if (asset.name != "index.html") route.append(asset.name);
      http.Get(route, [this, &asset](const httplib::Request&, httplib::Response& res) {
        std::string body(asset.bytes);
        if (asset.name == "index.html") {
          // The page's own files carry the token too.
          for (size_t at; (at = body.find("{{token}}")) != std::string::npos;)
            body.replace(at, 9, token);
          res.set_header("Content-Security-Policy", kContentPolicy);
        }
        res.set_content(body, std::string(asset.type));
      });
    }
  }

  void serveApi() {
    using Request = httplib::Request;
    using Response = httplib::Response;
    http.Get("/api/session", [this](const Request&, Response& res) {
      guarded(res, [&] { res.set_content(session.describe().dump(), "application/json"); });
    });
    http.Get("/api/audio", [this](const Request&, Response& res) {
      const std::vector<uint8_t>& wav = session.wav();
      res.set_content(reinterpret_cast<const char*>(wav.data()), wav.size(), "audio/wav");
    });
    http.Post("/api/frame", [this](const Request& req, Response& res) {
      guarded(res, [&] { sendFrame(renderLatest(parseBody(req)), res); });
    });
    http.Get("/api/project", [this](const Request&, Response& res) {
      guarded(res, [&] { res.set_content(session.projectState().dump(), "application/json"); });
    });
    http.Put("/api/project", [this](const Request& req, Response& res) {
      guarded(res, [&] {
        res.set_content(session.saveProject(parseBody(req)).dump(), "application/json");
      });
    });
    http.Post("/api/svg-path", [this](const Request& req, Response& res) {
      guarded(res, [&] { sendSvgPath(req, res); });
    });
  }

  // The frame's PNG, and what the page shows beside it in headers.
  static void sendFrame(PreviewFrame frame, httplib::Response& res) {
    res.set_header("X-Frame", std::to_string(frame.frame));
    res.set_header("X-Frame-Rate",
                   std::to_string(frame.rate.num) + "/" + std::to_string(frame.rate.den));
    res.set_header("X-Frame-Size",
                   std::to_string(frame.width) + "x" + std::to_string(frame.height));
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", frame.renderMs);
    res.set_header("X-Render-Ms", ms);
    res.set_header("X-Aspect", frame.aspect);
    // A header line has a bound: a value past it (a dropped shape's path) is left to the page,
    // which has it in its project.
    json values = json::object();
    for (const auto& [id, layer] : frame.values.items())
      for (const auto& [key, value] : layer.items())
        if (value.dump().size() <= kMaxHeaderValue) values[id][key] = value;
    res.set_header("X-Values", values.dump());
    // Sent from where they are, not copied again.
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(frame.png));
    res.set_content_provider(
        bytes->size(), "image/png", [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(reinterpret_cast<const char*>(bytes->data()) + offset, length);
        });
  }

  void sendSvgPath(const httplib::Request& req, httplib::Response& res) const {
    const std::string data =
        session.svgPathData(req.body, req.get_param_value("id"), req.get_param_value("name"),
                            req.get_param_value("size"));
    if (data.size() > kMaxPathData)
      throw TooLarge("the shape's path data is " + std::to_string(data.size() >> 20) +
                     " MiB; a frame request holds at most " + std::to_string(kMaxPathData >> 20) +
                     " MiB of it (simplify the shape)");
    res.set_content(json{{"path", data}}.dump(), "application/json");
  }
};

PreviewServer::PreviewServer(PreviewSession& session, int port)
    : impl_(std::make_unique<Impl>(session)), token_(randomToken()) {
  impl_->token = token_;
  impl_->routes();
  if (port == 0) {
    port_ = impl_->http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw Failure("cannot listen on 127.0.0.1");
  } else {
    if (!impl_->http.bind_to_port("127.0.0.1", port))
      throw Failure("--port " + std::to_string(port) +
                    ": cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)");
    port_ = port;
  }
  impl_->http.deepenBacklog();
  impl_->setPort(port_);
}

// Defined here because unique_ptr can destroy Impl only where the type is complete.
PreviewServer::~PreviewServer() = default;

std::string PreviewServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

// Blocks until stop is called, which therefore has to come from another thread.
void PreviewServer::run() {
  impl_->http.listen_after_bind();
}

void PreviewServer::stop() {
  impl_->http.stop();
}

} // namespace sonotrace
