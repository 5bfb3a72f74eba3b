// `sonotrace preview` through its HTTP API, as the page speaks it: frames are the bytes `render`
// writes, and what must be refused is refused while the server goes on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <hostsim/media/audio_file.h>

#include "model/layer_types.h"
#include "model/settings.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

using test_support::readFile;
using test_support::TempDir;
using Result = test_support::ProcessResult;
using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kCli = SONOTRACE_CLI_PATH;
// The server and the comparison renders must use the same size, or their bytes could not match.
const std::string kSize = "160x90";

// One running preview of a synthesised sound, with a project file that does not exist yet.
class Preview : public testing::Test {
protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN); // a refused upload may close the connection while we still write
    hostsim::media::writeWav(dir_ / "in.wav", test_support::testAudio(1.0));
    start({"--size", kSize, "--project", project().string()});
  }
  // Starts the preview of in.wav with `flags`, in place of the one running.
  void start(const std::vector<std::string>& flags) {
    if (server_) {
      TearDown();
      server_.reset();
    }
    std::vector<std::string> args{kCli.string(), "preview", (dir_ / "in.wav").string()};
    args.insert(args.end(), flags.begin(), flags.end());
    server_.emplace(args, dir_.path());
    const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
    std::smatch m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string out;
    while (!std::regex_search(out = server_->outputSoFar(), m, address)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no address printed";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(m[1]);
    token_ = m[2];
  }
  void TearDown() override {
    if (!server_) return;
    ::kill(server_->pid(), SIGINT);
    const Result r = server_->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sonotrace: preview stopped"), std::string::npos);
  }

  fs::path project() const { return dir_ / "look.json"; }
  // Starts the query string, so further parameters are appended with &.
  std::string withToken(const std::string& path) const { return path + "?token=" + token_; }
  // Timeouts far above a frame's time: a loaded machine running the sanitized build is slow,
  // and a lost answer must fail as one, not as a timeout.
  httplib::Client client() const {
    // A new client for each call, so one request does not depend on the connection of another.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120);
    c.set_write_timeout(120);
    return c;
  }

  // The result is empty when no answer arrived at all, so it must be tested before it is
  // dereferenced.
  httplib::Result frame(const json& request, const httplib::Headers& headers = {}) const {
    return client().Post(withToken("/api/frame"), headers, request.dump(), "application/json");
  }

  // What `render` writes for `frame` with this project and these flags.
  std::string rendered(const json& projectJson, int64_t frame,
                       std::vector<std::string> flags = {}) {
    // A file apart from project(), so a comparison render never changes the project that the
    // server watches.
    const fs::path file = dir_ / "render.json";
    std::ofstream(file) << projectJson.dump();
    std::vector<std::string> args{kCli.string(),
                                  "render",
                                  (dir_ / "in.wav").string(),
                                  "--project",
                                  file.string(),
                                  "--size",
                                  kSize,
                                  "-o",
                                  (dir_ / "render.png").string(),
                                  "--range",
                                  std::to_string(frame),
                                  "-q",
                                  "-y"};
    // Extra flags come last, after the fixed ones. The image is written under the same name on
    // each call, which is why -y is needed.
    args.insert(args.end(), flags.begin(), flags.end());
    const Result r = test_support::runProcess(args, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(dir_ / "render.png");
  }

  // Declared before server_ and so destroyed after it: the folder outlasts the process object that
  // works in it.
  TempDir dir_;
  // Optional because the server can start only after the sound has been written in SetUp.
  std::optional<test_support::Process> server_;
  int port_ = 0;
  std::string token_;
};

TEST_F(Preview, FramesAreTheBytesRenderWrites) {
  const json keyframed = {
      {"display-options", "Digital"},
      {"thickness", {{{"time", 0.2}, {"value", 2}}, {{"time", 0.8}, {"value", 14}}}},
      {"inside-color", {{{"time", 0}, {"value", "#ffffff"}}, {{"time", 1}, {"value", "#27c8f5"}}}},
      {"start-point", json::array({5, 80})}};
  const json curved = {{"path", "M 10 80 C 40 0 120 90 150 10"}, {"displayed-samples", 300}};
  // Projects that hold the render's settings too, rendered from the same file by `render`.
  struct Case {
    json project;
    double time;
    int64_t frame;
  };
  json settings = keyframed;
  settings.update({{"fps", "25"}, {"background", "#101426"}, {"draft", true}});
  json deep = curved;
  deep["depth"] = 16;
  // One effect instance per subpath, laid over each other as the render lays them.
  const json twoSubpaths = {{"path", "M 10 20 C 40 0 120 40 150 20 M 10 70 L 150 70"}};
  // Both effects as layers, the waveform's thickness following the loudness.
  const json both = {
      {"layers",
       {{{"id", "bars"}, {"type", "spectrum"}, {"bands", 12}},
        {{"id", "wave"},
         {"type", "waveform"},
         {"thickness", {{"follow", "loudness"}, {"to", {1, 20}}, {"release", 100}}}}}}};
  const std::vector<Case> cases = {
      {json::object(), 0.0, 0}, {keyframed, 0.5, 15}, // between the keys
      {deep, 0.7, 21},          {settings, 0.4, 10},  {twoSubpaths, 0.3, 9}, {both, 0.5, 15},
  };
  for (Case c : cases) {
    c.project["size"] = kSize; // as the page sends it: the whole project, the flags' size in it
    SCOPED_TRACE(c.project.dump());
    const auto res = frame({{"time", c.time}, {"project", c.project}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(res->get_header_value("X-Frame"), std::to_string(c.frame));
    EXPECT_TRUE(res->body == rendered(c.project, c.frame)) << "bytes differ";
  }
  // The values shown beside the frame are the render's interpolation at the frame's time.
  const auto res = frame({{"time", 0.5}, {"project", keyframed}});
  ASSERT_TRUE(res);
  const json values = json::parse(res->get_header_value("X-Values"))["wave"];
  EXPECT_DOUBLE_EQ(values["thickness"].get<double>(), 8);
  EXPECT_EQ(values["display-options"], "Digital");
  EXPECT_EQ(values["start-point"], json::array({5, 80}));
}

// The page builds a layer's controls from its type's rows: every type the command knows is
// described with its properties as the effect's parameters are.
TEST_F(Preview, DescribesEveryLayerTypeByItsRows) {
  const json session = json::parse(client().Get(withToken("/api/session"))->body);
  std::map<std::string, json> types;
  for (const json& t : session["layerTypes"]) types[t["name"]] = t;
  for (const sonotrace::LayerType& type : sonotrace::layerTypes()) {
    SCOPED_TRACE(type.name);
    ASSERT_TRUE(types.count(type.name));
    EXPECT_EQ(types[type.name]["help"], type.help);
    EXPECT_FALSE(types[type.name]["properties"].empty());
  }
  const auto property = [&](const char* type, const char* key) {
    for (const json& p : types[type]["properties"])
      if (p["key"] == key) return p;
    return json();
  };
  struct Case {
    const char *type, *key, *word;
  };
  for (const Case& c : {Case{"waveform", "start-point", "point"},
                        {"waveform", "thickness", "number"},
                        {"shape", "x", "length"},
                        {"shape", "fill", "fill"},
                        {"image", "source", "file"},
                        {"progress", "style", "popup"},
                        {"shape", "opacity", "number"}}) {
    SCOPED_TRACE(std::string(c.type) + "." + c.key);
    const json p = property(c.type, c.key);
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["type"], c.word);
    EXPECT_TRUE(p.contains("default") && p.contains("keyframeable") && p.contains("name"));
  }
  EXPECT_EQ(property("shape", "opacity")["valid"], json::array({0, 100}));
  EXPECT_EQ(types["shape"]["position"], json::array({"x", "y"}));
  EXPECT_FALSE(types["waveform"].contains("position")); // placed by its points instead
  EXPECT_EQ(session["aspects"], json::array({"square", "vertical", "landscape"}));
}

// Of a project's sizes the page shows the one it picks, with that aspect's own values, the
// bytes `render` writes at that size; a hidden layer is kept but not drawn.
TEST_F(Preview, ShowsTheChosenSizeWithItsAspectsValues) {
  const json project = json::parse(R"({
    "size": ["160x90", "90x160"], "background": "#203040",
    "layers": [
      {"id": "card", "type": "shape", "x": "10%", "y": "10%", "width": "50%", "height": 20,
       "fill": "#ff8000", "vertical": {"y": "70%", "fill": "#00ff80"}},
      {"id": "wave", "type": "waveform", "thickness": 6},
      {"id": "ghost", "type": "shape", "width": "100%", "height": "100%", "fill": "white",
       "hidden": true}]})");
  struct Case {
    const char* size;
    const char* aspect;
    const char* fill;
  };
  for (const Case& c : {Case{"", "landscape", "#ff8000"},
                        {"160x90", "landscape", "#ff8000"},
                        {"90x160", "vertical", "#00ff80"}}) {
    SCOPED_TRACE(c.size);
    json request = {{"time", 0.5}, {"project", project}};
    if (*c.size) request["size"] = c.size;
    const auto res = frame(request);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string size = *c.size ? c.size : "160x90";
    EXPECT_EQ(res->get_header_value("X-Frame-Size"), size);
    EXPECT_EQ(res->get_header_value("X-Aspect"), c.aspect);
    const json values = json::parse(res->get_header_value("X-Values"));
    EXPECT_EQ(values["card"]["fill"], c.fill);
    EXPECT_DOUBLE_EQ(values["wave"]["thickness"].get<double>(), 6);
    json alone = project;
    alone.erase("size");
    alone["layers"].erase(2); // what is hidden draws nothing
    EXPECT_TRUE(res->body == rendered(alone, 15, {"--size", size})) << "bytes differ";
  }
  const auto other = frame({{"time", 0}, {"project", project}, {"size", "90x90"}});
  EXPECT_EQ(other->status, 400);
  EXPECT_NE(other->body.find("90x90: not one of the project's sizes"), std::string::npos)
      << other->body;
}

TEST_F(Preview, RefusesWhatItMustAndGoesOnServing) {
  const json good = {{"time", 0.1}, {"project", {{"thickness", 5}, {"size", kSize}}}};
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no token", "/api/frame", {}, good.dump(), 401, "token"},
      {"a wrong token", "/api/frame?token=" + std::string(32, '0'), {}, good.dump(), 401, "token"},
      {"the page itself without the token", "/", {}, "", 401, "token"},
      {"a foreign Origin",
       withToken("/api/frame"),
       {{"Origin", "http://example.com"}},
       good.dump(),
       403,
       "other pages"},
      {"an Origin on another port",
       withToken("/api/frame"),
       {{"Origin", "http://127.0.0.1:1"}},
       good.dump(),
       403,
       "other pages"},
      {"a foreign Host (a rebound name)",
       withToken("/api/frame"),
       {{"Host", "attacker.example:" + std::to_string(port_)}},
       good.dump(),
       403,
       "answers only"},
      {"malformed JSON", withToken("/api/frame"), {}, "{\"time\": ", 400, "request body"},
      {"a time past a double",
       withToken("/api/frame"),
       {},
       "{\"time\": 1e400, \"project\": {}}",
       400,
       "request body: line 1: the number 1e400 is out of range"},
      {"text that is not UTF-8",
       withToken("/api/frame"),
       {},
       "{\"time\": 0, \"project\": {\"inside-color\": \"\xff\"}}",
       400,
       "inside-color\\\": not UTF-8 text"},
      {"a compressed body, which would inflate past every bound",
       withToken("/api/frame"),
       {{"Content-Encoding", "gzip"}},
       good.dump(),
       415,
       "compressed request bodies are not taken"},
      {"an unknown parameter",
       withToken("/api/frame"),
       {},
       json{{"time", 0}, {"project", {{"thickness!", 5}}}}.dump(),
       400,
       "unknown key"},
      {"an out-of-range value",
       withToken("/api/frame"),
       {},
       json{{"time", 0}, {"project", {{"displayed-samples", 50000}}}}.dump(),
       400,
       "out of range"},
      {"a malformed colour",
       withToken("/api/frame"),
       {},
       json{{"time", 0}, {"project", {{"inside-color", "#12"}}}}.dump(),
       400,
       "Inside Color"},
      {"another sound than the one played",
       withToken("/api/frame"),
       {},
       json{{"time", 0}, {"project", {{"audio", "other.wav"}}}}.dump(),
       400,
       "the preview plays"},
      {"a layer size past the limit",
       withToken("/api/frame"),
       {},
       json{{"time", 0}, {"project", {{"size", "99999x10"}}}}.dump(),
       400,
       "page: \\\"size\\\": 99999x10: expected WIDTHxHEIGHT"},
      {"a negative time",
       withToken("/api/frame"),
       {},
       json{{"time", -1}, {"project", json::object()}}.dump(),
       400,
       "seconds"},
      {"a file nobody named",
       withToken("/api/frame"),
       {},
       json{{"time", 0}, {"project", {{"path-svg", "/etc/hosts"}, {"path-id", "x"}}}}.dump(),
       400,
       "reads only the files"},
      {"a background image nobody named",
       withToken("/api/frame"),
       {},
       json{{"time", 0}, {"project", {{"background", "/etc/x.png"}}}}.dump(),
       400,
       "reads only the files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Client cli = client();
    const auto res = c.path == "/" ? cli.Get(c.path, c.headers)
                                   : cli.Post(c.path, c.headers, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_NE(res->body.find(c.reason), std::string::npos) << res->body;
    const auto after = frame(good);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << after->body;
  }
}

// Times past the end are the last frame, as in render, however far: no conversion overflows.
// The page builds a layer's controls from its type's properties: an effect layer's are its own
// module's declarations.
TEST_F(Preview, DescribesEachLayerTypeByItsOwnProperties) {
  const auto session = client().Get(withToken("/api/session"));
  ASSERT_TRUE(session);
  const json described = json::parse(session->body);
  std::map<std::string, std::map<std::string, json>> types;
  for (const json& type : described["layerTypes"])
    for (const json& property : type["properties"])
      types[type["name"].get<std::string>()][property["key"].get<std::string>()] = property;
  ASSERT_TRUE(types.count("spectrum") && types.count("waveform") && types.count("image"));
  EXPECT_EQ(types["spectrum"]["style"]["choices"][4], "Spectrogram");
  EXPECT_EQ(types["spectrum"]["bands"]["valid"], json::array({1, 1024}));
  EXPECT_FALSE(types["spectrum"].count("displayed-samples"));
  EXPECT_TRUE(types["waveform"].count("displayed-samples"));
  EXPECT_FALSE(types["waveform"].count("bands"));
  EXPECT_TRUE(types["image"].count("scale"));
}

TEST_F(Preview, ATimePastTheEndIsTheLastFrame) {
  for (const double time : {1.5, 3e17, 1e300}) {
    const auto res = frame({{"time", time}, {"project", json::object()}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << time << ": " << res->body;
    EXPECT_EQ(res->get_header_value("X-Frame"), "29") << time;
  }
}

// A frame of extreme but valid settings does not hold the page: a newer request stops it at
// the module's next abort check. Connections that never finish their request hold no one up.
TEST_F(Preview, ANewerRequestAndIdleConnectionsDoNotHoldThePage) {
  const json heavy = {
      {"time", 0.5},
      {"project", {{"size", "1920x1080"}, {"displayed-samples", 44100}, {"thickness", 4000}}}};
  std::optional<httplib::Result> stopped;
  std::thread older([&] { stopped.emplace(frame(heavy)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto newer = frame({{"time", 0.5}, {"project", json::object()}});
  older.join();
  ASSERT_TRUE(newer && stopped && *stopped);
  EXPECT_EQ(newer->status, 200) << newer->body;
  EXPECT_EQ((*stopped)->status, 503) << (*stopped)->body;
  EXPECT_NE((*stopped)->body.find("a newer frame request replaced this one"), std::string::npos);

  // Twenty connections that send a byte now and then and never end their request.
  std::atomic<bool> done{false};
  std::vector<int> socks;
  for (int i = 0; i < 20; ++i) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socks.push_back(sock);
  }
  std::thread slow([&] {
    for (int tick = 0; tick < 60 && !done; ++tick) {
      for (const int sock : socks) ::send(sock, "G", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(10); // the slow connections go on for 15 s
  const auto served =
      cli.Post(withToken("/api/frame"), json{{"time", 0}, {"project", json::object()}}.dump(),
               "application/json");
  done = true;
  slow.join();
  for (const int sock : socks) ::close(sock);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
}

// More connections than the server has workers, from the same address as the page, without the
// token, each trickling its headers a byte at a time and never ending them: a client with the
// token is answered all the same, and every slow one is closed while it still trickles (for a
// newer connection, or when its headers' time is up).
TEST_F(Preview, SlowConnectionsWithoutTheTokenDoNotStopTheServer) {
  std::vector<int> socks;
  for (int i = 0; i < 100; ++i) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socks.push_back(sock);
  }
  std::atomic<bool> done{false};
  std::thread slow([&] {
    for (int tick = 0; tick < 240 && !done; ++tick) { // a minute at most
      for (const int sock : socks) ::send(sock, "G", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(20); // the slow connections would go on for a minute
  const auto served =
      cli.Post(withToken("/api/frame"), json{{"time", 0}, {"project", json::object()}}.dump(),
               "application/json");

  // Closed by the server: the end of the stream, or a reset.
  std::vector<bool> closed(socks.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  while (std::count(closed.begin(), closed.end(), false) > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < socks.size(); ++i) {
      char byte;
      ssize_t n;
      while ((n = ::recv(socks[i], &byte, 1, MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed[i] = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  slow.join();
  for (const int sock : socks) ::close(sock);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(std::count(closed.begin(), closed.end(), false), 0);
}

// A dropped shape of many segments stays usable in the frames that follow.
TEST_F(Preview, ALargeDroppedShapeStaysUsable) {
  std::string d = "M 0 45";
  for (int i = 1; i <= 20000; ++i)
    d += " L " + std::to_string(i * 160.0 / 20000) + " " + std::to_string(45 + (i % 7) - 3);
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='90'><path id='w' d='" + d +
      "'/></svg>";
  const auto res = client().Post(withToken("/api/svg-path") + "&id=w&name=wave.svg&size=" + kSize,
                                 svg, "image/svg+xml");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string path = json::parse(res->body)["path"];
  EXPECT_GT(path.size(), size_t{1} << 20);
  const auto shown = frame({{"time", 0.5}, {"project", {{"path", path}}}});
  ASSERT_TRUE(shown) << httplib::to_string(shown.error());
  EXPECT_EQ(shown->status, 200) << shown->body.substr(0, 200);
}

// Which files a request reads comes from the setting rows: every file setting (and a layer's
// path file) naming a file nobody gave the preview is refused, in words that are the same whether
// the file exists or not.
TEST_F(Preview, RefusesEveryFileSettingNamingAFileNobodyGaveAlike) {
  std::ofstream(dir_ / "exists.png") << "not shown";
  const auto refusal = [&](const json& project, const std::string& file) {
    const auto res = frame({{"time", 0}, {"project", project}});
    EXPECT_EQ(res->status, 400) << res->body;
    // The file's name left out: the words around it must not tell whether it is there.
    std::string body;
    size_t from = 0;
    for (size_t at; !file.empty() && (at = res->body.find(file, from)) != std::string::npos;
         from = at + file.size())
      body.append(res->body, from, at - from);
    return body.append(res->body, from);
  };
  std::vector<std::pair<std::string, std::function<json(const std::string&)>>> settings;
  for (const sonotrace::SettingRow& row : sonotrace::settingRows()) {
    const std::string type = row.control()["type"];
    if (row.inProject() && (type == "file" || type == "color-or-file"))
      settings.emplace_back(row.key, [key = row.key](const std::string& f) {
        return json{{key, f}};
      });
  }
  settings.emplace_back("path", [](const std::string& f) { return json{{"path", {{"file", f}}}}; });
  for (const auto& [key, project] : settings) {
    SCOPED_TRACE(key);
    const std::string there = (dir_ / "exists.png").string(), gone = (dir_ / "gone.png").string();
    EXPECT_EQ(refusal(project(there), there), refusal(project(gone), gone));
  }
  EXPECT_NE(
      refusal(json{{"layer", (dir_ / "exists.png").string()}}, "").find("reads only the files"),
      std::string::npos);
}

TEST_F(Preview, RefusesAnOversizedBodyBeforeReadingIt) {
  // Only the head is sent: the answer must come without the 17 MiB it announces.
  const std::string head = "POST " + withToken("/api/frame") +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Type: application/json\r\n" +
                           "Content-Length: " + std::to_string(17 << 20) + "\r\n\r\n";
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(sock, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buf[4096];
  // Until the whole answer is in: the head, then the body its Content-Length gives.
  const auto complete = [&] {
    const size_t end = answer.find("\r\n\r\n");
    const size_t length = answer.find("Content-Length: ");
    return end != std::string::npos && length != std::string::npos &&
           answer.size() >= end + 4 + std::stoul(answer.substr(length + 16));
  };
  for (ssize_t n; !complete() && (n = ::recv(sock, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, size_t(n));
  ::close(sock);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  EXPECT_NE(answer.find("too large"), std::string::npos) << answer;
  const auto after = frame({{"time", 0}, {"project", json::object()}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(Preview, SavesOnlyAProjectRenderReadsAndFollowsTheFileOnDisk) {
  httplib::Client cli = client();
  // Asks the server anew on each call, so every use below sees what it knows at that moment.
  const auto state = [&] { return json::parse(cli.Get(withToken("/api/project"))->body); };
  const int64_t start = state()["version"];

  const auto bad =
      cli.Put(withToken("/api/project"), json{{"thickness", -1}}.dump(), "application/json");
  // The refused project must leave no file behind; none existed before, so its absence proves that
  // nothing was written.
  EXPECT_EQ(bad->status, 400);
  EXPECT_FALSE(fs::exists(project()));

  const json look = {{"display-options", "Analog dots"},
                     {"thickness", {{{"time", 0}, {"value", 3}}, {{"time", 1}, {"value", 9}}}}};
  const auto saved = cli.Put(withToken("/api/project"), look.dump(), "application/json");
  ASSERT_EQ(saved->status, 200) << saved->body;
  // Compared as parsed JSON, so the layout and key order of the saved file are free.
  EXPECT_EQ(json::parse(readFile(project())), look);
  // The version grows with a save, and asking for the state afterwards must give the same number:
  // the server must not take its own write for a change made by someone else.
  EXPECT_GT(json::parse(saved->body)["version"].get<int64_t>(), start);
  EXPECT_EQ(state()["version"], json::parse(saved->body)["version"]); // its own write is known

  // A designer edits the file: the next look sees it; a broken edit is reported, not taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a new modification time
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // state is asked for.
  std::ofstream(project()) << R"({"thickness": 40})";
  json seen = state();
  EXPECT_EQ(seen["project"], json({{"thickness", 40}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // JSON broken off after the colon. The project then comes back as null with an error naming the
  // file, and the earlier good value is not passed off as current.
  std::ofstream(project()) << R"({"thickness": )";
  seen = state();
  EXPECT_TRUE(seen["project"].is_null());
  EXPECT_NE(seen["error"].get<std::string>().find("look.json"), std::string::npos) << seen;
}

TEST_F(Preview, ADroppedSvgIsReadAsRenderReadsIt) {
  // The rectangle sits in a shifted group, so its corner 10,20 belongs at 20,25, and the circle
  // has no path data of its own. Both must be turned into paths before the preview can draw them.
  const std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90">
    <g transform="translate(10 5)"><rect id="base" x="10" y="20" width="100" height="40"/></g>
    <circle id="ring" cx="80" cy="45" r="30"/></svg>)svg";
  // On disk for render alone; the server receives the same text as the request body.
  std::ofstream(dir_ / "layout.svg") << svg;
  httplib::Client cli = client();
  for (const char* id : {"base", "ring"}) {
    SCOPED_TRACE(id);
    const auto res =
        cli.Post(withToken("/api/svg-path") + "&id=" + id + "&name=layout.svg&size=" + kSize, svg,
                 "image/svg+xml");
    ASSERT_EQ(res->status, 200) << res->body;
    // The returned path goes into the project as if it had been typed, while render below reads
    // the element from the file itself. Equal images mean that both ways produce the same outline.
    const json project = {
        {"path", json::parse(res->body)["path"]}, {"thickness", 6}, {"size", kSize}};
    // 0.5 s at 30 fps is frame 15, the frame rendered for comparison.
    const auto shown = frame({{"time", 0.5}, {"project", project}});
    ASSERT_EQ(shown->status, 200) << shown->body;
    EXPECT_TRUE(shown->body ==
                rendered({{"thickness", 6}}, 15,
                         {"--path-svg", (dir_ / "layout.svg").string(), "--path-id", id}))
        << "bytes differ";
  }
  // No element has this id. The error must name the file as the request named it, since that is
  // the name the user knows.
  const auto missing =
      cli.Post(withToken("/api/svg-path") + "&id=nope&name=layout.svg", svg, "image/svg+xml");
  EXPECT_EQ(missing->status, 400);
  EXPECT_NE(missing->body.find("layout.svg"), std::string::npos) << missing->body;
  EXPECT_EQ(missing->body.find("dropped.svg"), std::string::npos) << missing->body;
}

TEST_F(Preview, AGivenPortInUseIsOneClearError) {
  // The fixture's own server already holds port_. The call returns only when the second program
  // ends, so that program has to give up instead of waiting for the port.
  const Result r = test_support::runProcess(
      {kCli.string(), "preview", (dir_ / "in.wav").string(), "--port", std::to_string(port_)},
      dir_.path());
  EXPECT_EQ(r.status, 1);
  // The whole error output is compared, so an extra line or a second message would fail.
  EXPECT_EQ(r.err, "sonotrace: --port " + std::to_string(port_) +
                       ": cannot listen on 127.0.0.1:" + std::to_string(port_) + " (in use?)\n");
}

} // namespace

namespace {

// A preset is where a page starts, by its name as render takes it or by its path, and never the
// file a save writes.
TEST_F(Preview, StartsFromAShippedPresetAndNeverWritesOverIt) {
  const fs::path preset = kCli.parent_path() / "presets" / "audiogram.json";
  const std::string shipped = readFile(preset);
  for (const std::string& given : {std::string("audiogram"), preset.string()}) {
    SCOPED_TRACE(given);
    start({"--project", given});
    const auto session = client().Get(withToken("/api/session"));
    ASSERT_TRUE(session);
    const json described = json::parse(session->body);
    EXPECT_EQ(described["project"]["layers"][1]["display-options"], "Digital");
    EXPECT_EQ(described["project"]["size"], "1080x1080");
    EXPECT_TRUE(described["projectFile"].is_null());
    EXPECT_EQ(described["preset"], "audiogram");
    const auto saved =
        client().Put(withToken("/api/project"), described["project"].dump(), "application/json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 400);
    EXPECT_NE(saved->body.find("shipped preset"), std::string::npos) << saved->body;
    EXPECT_EQ(readFile(preset), shipped);
    EXPECT_FALSE(fs::exists(dir_ / "audiogram"));
  }
}

} // namespace
