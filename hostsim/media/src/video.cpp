#include "hostsim/media/video.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fail.h"
#include "hostsim/media/atomic_file.h"

extern char** environ;

namespace hostsim::media {

using detail::fail;
using detail::failFile;
using phonarc::Pixel16;
using phonarc::Pixel8;
using phonarc::PixelF;

std::optional<std::filesystem::path> findProgram(std::string_view name) {
  const auto runnable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    return runnable(p) ? std::optional(p) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

bool ffmpegAvailable() {
  return findProgram("ffmpeg").has_value();
}

std::optional<VideoFormat> videoFormatFor(const std::filesystem::path& output) {
  std::string ext = output.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".mp4") return VideoFormat::mp4;
  if (ext == ".mov") return VideoFormat::mov;
  if (ext == ".webm") return VideoFormat::webm;
  return std::nullopt;
}

namespace {

// Blocks SIGPIPE on this thread while it writes to the pipe, so a vanished reader shows up as
// EPIPE instead of killing the process; a SIGPIPE raised meanwhile is consumed before unblocking.
class SigpipeGuard {
public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
  sigset_t pipe_{}, old_{};
  bool wasPending_ = false;
};

int anonymousFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/sonotrace-ffmpeg-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Fixed notation whatever the locale: ffmpeg reads "0.500000000", not "0,5" or "5e-01".
std::string formatSeconds(double s) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, s, std::chars_format::fixed, 9);
  return std::string(text, ec == std::errc() ? end : text);
}

// "file:" keeps ffmpeg from reading a name like "pipe:1" or "x:y.wav" as a protocol.
std::string fileUrl(const std::filesystem::path& p) {
  return "file:" + std::filesystem::absolute(p).string();
}

inline uint8_t unitTo8(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255.0 + 0.5);
}
inline uint16_t unitTo16(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  return static_cast<uint16_t>(v * 65535.0 + 0.5);
}

// Channels of any depth as fractions of full scale, in the order alpha, red, green, blue.
struct Unit {
  double a, r, g, b;
};
inline Unit unitOf(const Pixel8& p) {
  return {p.alpha / 255.0, p.red / 255.0, p.green / 255.0, p.blue / 255.0};
}
inline Unit unitOf(const Pixel16& p) {
  return {p.alpha / 32768.0, p.red / 32768.0, p.green / 32768.0, p.blue / 32768.0};
}
inline Unit unitOf(const PixelF& p) {
  return {p.alpha, p.red, p.green, p.blue};
}

// Exact integer forms where the depths allow them, so 8-bit frames reach an 8-bit pipe unchanged
// and 16-bit frames map onto 0..65535 as in the PNG files.
inline uint8_t to8(uint8_t v) {
  return v;
}
inline uint8_t to8(uint16_t v) {
  return static_cast<uint8_t>((std::min<uint32_t>(v, 32768) * 255u + 16384u) >> 15);
}
inline uint8_t to8(float v) {
  return unitTo8(v);
}
inline uint16_t to16(uint8_t v) {
  return static_cast<uint16_t>(v * 257u);
}
inline uint16_t to16(uint16_t v) {
  return static_cast<uint16_t>((std::min<uint32_t>(v, 32768) * 65535u + 16384u) >> 15);
}
inline uint16_t to16(float v) {
  return unitTo16(v);
}

} // namespace

struct VideoEncoder::State {
  std::filesystem::path output;
  VideoSettings settings;
  VideoFormat format{};
  std::optional<AtomicOutput> out;
  std::vector<std::string> args;
  pid_t pid = -1;
  int pipe = -1;
  int errors = -1;
  int64_t frames = 0;
  int32_t width = 0, height = 0; // as sent to ffmpeg (mp4: padded to even)
  std::vector<uint8_t> bytes;    // one converted frame, reused
  bool done = false;

  ~State() {
    if (pipe >= 0) ::close(pipe);
    if (pid > 0) {
      // Unfinished: the partial output is thrown away, so ffmpeg need not finish it.
      ::kill(pid, SIGKILL);
      reap();
    }
    if (errors >= 0) ::close(errors);
  }

  int reap() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return status;
  }

  std::string stderrTail() const {
    if (errors < 0) return {};
    const off_t size = ::lseek(errors, 0, SEEK_END);
    const off_t from = std::max<off_t>(0, size - 16384);
    std::string text(static_cast<size_t>(size - from), '\0');
    const ssize_t n = ::pread(errors, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The last few lines, joined into one.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find_first_of("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
      at = end + 1;
    }
    std::string joined;
    for (size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i)
      joined += (joined.empty() ? "" : " | ") + lines[i];
    if (joined.size() > 600) joined = "..." + joined.substr(joined.size() - 600);
    return joined;
  }

  [[noreturn]] void failWithStatus(int status) {
    std::string how;
    if (WIFEXITED(status))
      how = "exit status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      how = "killed by signal " + std::to_string(WTERMSIG(status));
    else
      how = "status " + std::to_string(status);
    const std::string tail = stderrTail();
    done = true;
    failFile(output,
             settings.program + " failed (" + how + ")" + (tail.empty() ? "" : ": " + tail));
  }

  // The pipe broke or ffmpeg ended early: its exit status and stderr say why.
  [[noreturn]] void failFromFfmpeg(int writeErrno) {
    ::close(pipe);
    pipe = -1;
    if (pid > 0) {
      const int status = reap();
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failWithStatus(status);
    }
    done = true;
    failFile(output, "writing to " + settings.program + ": " + std::strerror(writeErrno));
  }

  void buildArguments() {
    const bool alpha16 = format == VideoFormat::mov;
    const char* inputFormat = format == VideoFormat::mp4 ? "rgb24" : alpha16 ? "rgba64le" : "rgba";
    args = {settings.program,
            "-hide_banner",
            "-nostdin",
            "-loglevel",
            "error",
            "-y",
            "-f",
            "rawvideo",
            "-pixel_format",
            inputFormat,
            "-video_size",
            std::to_string(width) + "x" + std::to_string(height),
            "-framerate",
            std::to_string(settings.fpsNum) + "/" + std::to_string(settings.fpsDen),
            "-i",
            "pipe:0"};
    const bool audio = !settings.audioFile.empty();
    if (audio) {
      // Audio time audioStart plays at video time 0: skip into the audio, or delay it.
      if (settings.audioStart >= 0) {
        args.insert(args.end(), {"-ss", formatSeconds(settings.audioStart)});
      } else {
        args.insert(args.end(), {"-itsoffset", formatSeconds(-settings.audioStart)});
      }
      args.insert(args.end(), {"-i", fileUrl(settings.audioFile)});
    }
    args.insert(args.end(), {"-map", "0:v:0"});
    if (audio) args.insert(args.end(), {"-map", "1:a:0?"});

    // RGB to BT.709 studio-range YCbCr (the scaler's default matrix would be BT.601).
    const char* pixFmt = format == VideoFormat::mp4   ? "yuv420p"
                         : format == VideoFormat::mov ? "yuva444p10le"
                                                      : "yuva420p";
    // setparams tags the frames themselves, which is what some encoders (ProRes) write out.
    args.insert(args.end(),
                {"-vf", std::string("scale=out_color_matrix=bt709:out_range=tv,format=") + pixFmt +
                            ",setparams=range=tv:color_primaries=bt709:color_trc="
                            "bt709:colorspace=bt709"});
    switch (format) {
    case VideoFormat::mp4:
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt",
                               "yuv420p", "-movflags", "+faststart"});
      if (audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
      break;
    case VideoFormat::mov:
      args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                               "yuva444p10le", "-alpha_bits", "16", "-vendor", "apl0"});
      if (audio) args.insert(args.end(), {"-c:a", "pcm_s16le"});
      break;
    case VideoFormat::webm:
      args.insert(args.end(), {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-crf", "30", "-b:v",
                               "0", "-row-mt", "1", "-deadline", "good", "-cpu-used", "4"});
      if (audio) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
      break;
    }
    args.insert(args.end(), {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
                             "bt709", "-color_range", "tv"});
    // Silence after the audio's end and a stop at the video's end: the video keeps every frame
    // whatever the audio's length, and longer audio is cut where the video ends.
    if (audio) args.insert(args.end(), {"-af", "apad", "-shortest"});
    const char* muxer = format == VideoFormat::mp4   ? "mp4"
                        : format == VideoFormat::mov ? "mov"
                                                     : "webm";
    args.insert(args.end(), {"-f", muxer, fileUrl(out->tempPath())});
  }

  void spawn() {
    errors = anonymousFile();
    if (errors < 0)
      failFile(output, std::string("cannot keep ffmpeg's messages: ") + std::strerror(errno));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) failFile(output, std::strerror(errno));
    pipe = fds[1];
    // Larger pipe: fewer wake-ups per frame (best effort).
    ::fcntl(pipe, F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, errors, 1);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int err = ::posix_spawnp(&child, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (err != 0) failFile(output, "cannot run " + settings.program + ": " + std::strerror(err));
    pid = child;
  }

  template <class P, class Channel> void convert(const Image& frame) {
    const bool mp4 = format == VideoFormat::mp4;
    const bool wide = format == VideoFormat::mov;
    const size_t pixelBytes = mp4 ? 3 : wide ? 8 : 4;
    const Pixel8 bg = settings.background;
    uint8_t* out = bytes.data();
    for (int32_t y = 0; y < height; ++y) {
      const P* row = y < frame.height() ? reinterpret_cast<const P*>(frame.row(y).data()) : nullptr;
      for (int32_t x = 0; x < width; ++x, out += pixelBytes) {
        if (x >= frame.width() || y >= frame.height()) { // mp4 padding
          out[0] = bg.red, out[1] = bg.green, out[2] = bg.blue;
          continue;
        }
        const P& p = row[x];
        if (mp4) {
          // Straight alpha over the opaque background.
          const Unit u = unitOf(p);
          const double a = std::clamp(std::isnan(u.a) ? 0.0 : u.a, 0.0, 1.0);
          out[0] = unitTo8(u.r * a + bg.red / 255.0 * (1 - a));
          out[1] = unitTo8(u.g * a + bg.green / 255.0 * (1 - a));
          out[2] = unitTo8(u.b * a + bg.blue / 255.0 * (1 - a));
        } else if (wide) {
          const uint16_t c[4] = {to16(Channel(p.red)), to16(Channel(p.green)),
                                 to16(Channel(p.blue)), to16(Channel(p.alpha))};
          for (int i = 0; i < 4; ++i) {
            out[2 * i] = static_cast<uint8_t>(c[i]);
            out[2 * i + 1] = static_cast<uint8_t>(c[i] >> 8);
          }
        } else {
          out[0] = to8(Channel(p.red));
          out[1] = to8(Channel(p.green));
          out[2] = to8(Channel(p.blue));
          out[3] = to8(Channel(p.alpha));
        }
      }
    }
  }
};

VideoEncoder::VideoEncoder(std::filesystem::path output, VideoSettings settings)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.output = std::move(output);
  s.settings = std::move(settings);
  const auto format = videoFormatFor(s.output);
  if (!format) failFile(s.output, "not a video name (use .mp4, .mov or .webm)");
  s.format = *format;
  const VideoSettings& v = s.settings;
  if (v.width < 1 || v.height < 1 || v.width > 16384 || v.height > 16384)
    failFile(s.output, "frame size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                           " outside 1x1 to 16384x16384");
  if (v.fpsNum < 1 || v.fpsDen < 1 || v.fpsNum > 1000000 || v.fpsDen > 1000000)
    failFile(s.output, "frame rate " + std::to_string(v.fpsNum) + "/" + std::to_string(v.fpsDen) +
                           " is not a positive ratio");
  if (!std::isfinite(v.audioStart)) failFile(s.output, "audio start is not a finite time");
  s.width = v.width;
  s.height = v.height;
  if (s.format == VideoFormat::mp4) { // 4:2:0 needs even sizes
    s.width += s.width & 1;
    s.height += s.height & 1;
  }
  const size_t pixelBytes = s.format == VideoFormat::mp4 ? 3 : s.format == VideoFormat::mov ? 8 : 4;
  s.bytes.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * pixelBytes);
  s.out.emplace(s.output);
  s.buildArguments();
  s.spawn();
}

VideoEncoder::~VideoEncoder() = default;
VideoEncoder::VideoEncoder(VideoEncoder&&) noexcept = default;
VideoEncoder& VideoEncoder::operator=(VideoEncoder&&) noexcept = default;

void VideoEncoder::addFrame(const Image& frame) {
  State& s = *state_;
  if (s.done || s.pipe < 0) failFile(s.output, "video already finished");
  if (frame.width() != s.settings.width || frame.height() != s.settings.height)
    failFile(s.output, "frame of " + std::to_string(frame.width()) + "x" +
                           std::to_string(frame.height()) + " in a video of " +
                           std::to_string(s.settings.width) + "x" +
                           std::to_string(s.settings.height));
  switch (frame.depth()) {
  case Depth::bits8:
    s.convert<Pixel8, uint8_t>(frame);
    break;
  case Depth::bits16:
    s.convert<Pixel16, uint16_t>(frame);
    break;
  case Depth::bits32:
    s.convert<PixelF, float>(frame);
    break;
  }
  SigpipeGuard guard;
  size_t sent = 0;
  while (sent < s.bytes.size()) {
    const ssize_t n = ::write(s.pipe, s.bytes.data() + sent, s.bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) s.failFromFfmpeg(n < 0 ? errno : EIO);
    sent += static_cast<size_t>(n);
  }
  ++s.frames;
}

void VideoEncoder::finish() {
  State& s = *state_;
  if (s.done || s.pipe < 0) failFile(s.output, "video already finished");
  ::close(s.pipe);
  s.pipe = -1;
  const int status = s.reap();
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) s.failWithStatus(status);
  s.out->commit();
  s.done = true;
}

int64_t VideoEncoder::framesWritten() const {
  return state_->frames;
}
VideoFormat VideoEncoder::format() const {
  return state_->format;
}
const std::vector<std::string>& VideoEncoder::arguments() const {
  return state_->args;
}

} // namespace hostsim::media
