#include "hostsim/media/video.h"

#include <fcntl.h>
#include <poll.h>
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
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "av_handles.h"
#include "channels.h"
#include "fail.h"
#include "host/depth.h"
#include "hostsim/media/atomic_file.h"
#include "scratch_file.h"

extern char** environ;

namespace hostsim::media {

using detail::fail;
using detail::failFile;
using detail::to255;
using detail::to65535;
using detail::unitTo255;
using detail::unitTo65535;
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

namespace {

// What each format sends down the pipe and asks of ffmpeg: one row per format.
struct FormatFacts {
  VideoFormat format;
  const char* extension; // chosen by this extension; the stream by the name "-"
  AVPixelFormat packed;  // a frame's pixels as straight RGB(A): rgb24, rgba or rgba64le
  bool flatten;          // composited over the background (a format without alpha)
  bool evenSize;         // 4:2:0 chroma: odd sizes padded with the background
  // What the encoder takes and so the pipe carries, BT.709 studio range unless it is `packed`.
  AVPixelFormat encoded;
  std::vector<std::string> video, audio; // encoder arguments
  const char* muxer;
};

const std::vector<FormatFacts>& formats() {
  static const std::vector<FormatFacts> table = {
      {VideoFormat::mp4,
       ".mp4",
       AV_PIX_FMT_RGB24,
       true,
       true,
       AV_PIX_FMT_YUV420P,
       {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-movflags", "+faststart"},
       {"-c:a", "aac", "-b:a", "192k"},
       "mp4"},
      {VideoFormat::mov,
       ".mov",
       AV_PIX_FMT_RGBA64LE,
       false,
       false,
       AV_PIX_FMT_YUVA444P10LE,
       {"-c:v", "prores_ks", "-profile:v", "4444", "-alpha_bits", "16", "-vendor", "apl0"},
       {"-c:a", "pcm_s16le"},
       "mov"},
      {VideoFormat::webm,
       ".webm",
       AV_PIX_FMT_RGBA,
       false,
       false,
       AV_PIX_FMT_YUVA420P,
       {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-row-mt", "1", "-deadline", "good",
        "-cpu-used", "4"},
       {"-c:a", "libopus", "-b:a", "128k"},
       "webm"},
      // Uncompressed frames and samples for another program to read from our standard output.
      {VideoFormat::stream,
       nullptr,
       AV_PIX_FMT_RGBA,
       false,
       false,
       AV_PIX_FMT_RGBA,
       {"-c:v", "rawvideo"},
       {"-c:a", "pcm_s16le"},
       "nut"},
  };
  return table;
}

const FormatFacts& factsOf(VideoFormat format) {
  for (const FormatFacts& f : formats())
    if (f.format == format) return f;
  return formats().front();
}

} // namespace

std::optional<VideoFormat> videoFormatFor(const std::filesystem::path& output) {
  if (output == "-") return VideoFormat::stream;
  std::string ext = output.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const FormatFacts& f : formats())
    if (f.extension != nullptr && ext == f.extension) return f.format;
  return std::nullopt;
}

VideoContainer videoContainerOf(VideoFormat format) {
  const FormatFacts& f = factsOf(format);
  return VideoContainer{f.audio, f.muxer};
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

// Straight alpha over an opaque background, onto 8-bit RGB: c·a + bg·(1 − a), rounded to
// nearest. Integer and exact for 8 and 16-bit pixels (the same values as working in fractions of
// full scale); float pixels are clamped to 0..1 first. This is the one place a frame meets what
// lies under it.
inline void flattenRow(std::span<const Pixel8> row, Pixel8 bg, uint8_t* out) {
  for (const Pixel8& p : row) {
    const uint32_t a = p.alpha, under = 255 - a;
    out[0] = static_cast<uint8_t>(detail::divide255(p.red * a + bg.red * under));
    out[1] = static_cast<uint8_t>(detail::divide255(p.green * a + bg.green * under));
    out[2] = static_cast<uint8_t>(detail::divide255(p.blue * a + bg.blue * under));
    out += 3;
  }
}
inline void flattenRow(std::span<const Pixel16> row, Pixel8 bg, uint8_t* out) {
  // In units of 2^-30: c/32768 · a/32768 · 255 + bg · (1 − a/32768); colour above full scale
  // saturates.
  const auto mix = [](uint64_t c, uint64_t a, uint64_t b) {
    const uint64_t v = (c * a * 255 + b * (32768 - a) * 32768 + (uint64_t{1} << 29)) >> 30;
    return static_cast<uint8_t>(std::min<uint64_t>(v, 255));
  };
  for (const Pixel16& p : row) {
    const uint64_t a = std::min<uint32_t>(p.alpha, 32768);
    out[0] = mix(p.red, a, bg.red);
    out[1] = mix(p.green, a, bg.green);
    out[2] = mix(p.blue, a, bg.blue);
    out += 3;
  }
}
inline void flattenRow(std::span<const PixelF> row, Pixel8 bg, uint8_t* out) {
  for (const PixelF& p : row) {
    const double a = std::isnan(p.alpha) ? 0.0 : std::clamp<double>(p.alpha, 0, 1);
    out[0] = unitTo255(p.red * a + bg.red / 255.0 * (1 - a));
    out[1] = unitTo255(p.green * a + bg.green / 255.0 * (1 - a));
    out[2] = unitTo255(p.blue * a + bg.blue / 255.0 * (1 - a));
    out += 3;
  }
}

// Channels in the pipe's order (R, G, B, A): 8 bits exactly, 16-bit little-endian on 0..65535.
inline uint8_t channel255(uint8_t v) {
  return v;
}
inline uint8_t channel255(uint16_t v) {
  return to255(v);
}
inline uint8_t channel255(float v) {
  return unitTo255(v);
}
inline uint16_t channel65535(uint8_t v) {
  return static_cast<uint16_t>(v * 257u);
}
inline uint16_t channel65535(uint16_t v) {
  return to65535(v);
}
inline uint16_t channel65535(float v) {
  return unitTo65535(v);
}

template <class P> void rgbaRow(std::span<const P> row, uint8_t* out) {
  for (const P& p : row) {
    out[0] = channel255(p.red);
    out[1] = channel255(p.green);
    out[2] = channel255(p.blue);
    out[3] = channel255(p.alpha);
    out += 4;
  }
}
template <class P> void rgba64Row(std::span<const P> row, uint8_t* out) {
  for (const P& p : row) {
    const uint16_t c[4] = {channel65535(p.red), channel65535(p.green), channel65535(p.blue),
                           channel65535(p.alpha)};
    for (int i = 0; i < 4; ++i) {
      out[2 * i] = static_cast<uint8_t>(c[i]);
      out[2 * i + 1] = static_cast<uint8_t>(c[i] >> 8);
    }
    out += 8;
  }
}

// Whether a finished file holds at least one video packet: an "ffmpeg" that exits cleanly
// without writing a video is not a success.
bool holdsVideo(const std::filesystem::path& file) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) != 0) return false;
  bool found = false;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = video >= 0 ? av_packet_alloc() : nullptr;
    while (packet != nullptr && !found && av_read_frame(context, packet) >= 0) {
      found = packet->stream_index == video;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&context);
  return found;
}

} // namespace

struct VideoEncoder::State {
  std::filesystem::path output;
  VideoSettings settings;
  const FormatFacts* facts = nullptr;
  std::optional<AtomicOutput> out; // none for the stream, which goes to our standard output
  std::vector<std::string> args;
  pid_t pid = -1;
  int pipe = -1;
  int errors = -1;
  int64_t frames = 0;
  int32_t width = 0, height = 0; // as sent to ffmpeg (padded to even where the format needs it)
  std::vector<uint8_t> bytes;    // addFrame's converted frame, reused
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

  void failIfCancelled() const {
    if (settings.cancelled && settings.cancelled()) failFile(output, "interrupted");
  }

  // ffmpeg's exit, asking `cancelled` meanwhile: a stopped ffmpeg never exits by itself.
  int reapUnlessCancelled() {
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        pid = -1;
        return status;
      }
      if (got < 0 && errno != EINTR) failFile(output, std::strerror(errno));
      failIfCancelled();
      ::usleep(10000);
    }
  }

  // Until the pipe takes more, asking `cancelled` meanwhile.
  void awaitPipe() const {
    pollfd p{pipe, POLLOUT, 0};
    ::poll(&p, 1, 100);
    failIfCancelled();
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
    const FormatFacts& f = *facts;
    args = {settings.program,
            "-hide_banner",
            "-nostdin",
            "-loglevel",
            "error",
            "-y",
            "-f",
            "rawvideo",
            "-pixel_format",
            av_get_pix_fmt_name(f.encoded),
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

    const bool yuv = f.encoded != f.packed;
    // The frames arrive converted; setparams tags them, which is what some encoders (ProRes)
    // write out.
    if (yuv)
      args.insert(args.end(), {"-vf", "setparams=range=tv:color_primaries=bt709:color_trc=bt709:"
                                      "colorspace=bt709"});
    args.insert(args.end(), f.video.begin(), f.video.end());
    args.insert(args.end(), {"-pix_fmt", av_get_pix_fmt_name(f.encoded)});
    if (audio) args.insert(args.end(), f.audio.begin(), f.audio.end());
    if (yuv)
      args.insert(args.end(), {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
                               "bt709", "-color_range", "tv"});
    // Silence after the audio's end and a stop at the video's end: the video keeps every frame
    // whatever the audio's length, and longer audio is cut where the video ends.
    if (audio) args.insert(args.end(), {"-af", "apad", "-shortest"});
    for (const auto& [key, value] : settings.tags)
      args.insert(args.end(), {"-metadata", key + "=" + value});
    if (!settings.tags.empty() && (f.format == VideoFormat::mp4 || f.format == VideoFormat::mov))
      args.insert(args.end(), {"-movflags", "+use_metadata_tags"});
    args.insert(args.end(), {"-f", f.muxer, out ? fileUrl(out->tempPath()) : "pipe:1"});
  }

  void spawn() {
    errors = detail::scratchFile(output.string(), output.parent_path());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) failFile(output, std::strerror(errno));
    pipe = fds[1];
    // Writes never block for good: a stopped ffmpeg must not keep a cancel waiting.
    ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) | O_NONBLOCK);
    // Larger pipe: fewer wake-ups per frame (best effort).
    ::fcntl(pipe, F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    if (out) posix_spawn_file_actions_adddup2(&actions, errors, 1);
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

  size_t packedRowBytes() const {
    return static_cast<size_t>(av_image_get_linesize(facts->packed, width, 0));
  }

  // A frame as straight RGB(A) in the format's packed layout, flattened where it has no alpha.
  template <class P> void pack(const Image& frame, uint8_t* to) const {
    const FormatFacts& f = *facts;
    const size_t rowBytes = packedRowBytes();
    const auto fw = static_cast<size_t>(frame.width());
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* out = to + static_cast<size_t>(y) * rowBytes;
      size_t done = 0;
      if (y < frame.height()) {
        const std::span row(reinterpret_cast<const P*>(frame.row(y).data()), fw);
        if (f.flatten)
          flattenRow(row, settings.background, out);
        else if (f.packed == AV_PIX_FMT_RGBA64LE)
          rgba64Row(row, out);
        else
          rgbaRow(row, out);
        done = fw;
      }
      // Padding to an even size, in the background colour (only flattened formats pad).
      for (size_t x = done; x < static_cast<size_t>(width); ++x) {
        out[3 * x] = settings.background.red;
        out[3 * x + 1] = settings.background.green;
        out[3 * x + 2] = settings.background.blue;
      }
    }
  }

  // The packed pixels become the encoder's planes on the render threads, through the scaler set
  // up as ffmpeg's own scale filter sets it (bicubic, full-range RGB to BT.709 studio range): the
  // same bytes the encoder got when the ffmpeg program converted the frames itself, at a third
  // (mp4) to five eighths (webm) of the packed bytes down the pipe. Each converting thread
  // takes a scaler of its own from this pool. The scaler reads a little past the last row (what
  // it reads there shows in odd-sized frames) and writes whole aligned rows: so the packed pixels
  // are followed by zeros, as a packet's padding follows them in ffmpeg, and the planes are
  // written into a frame of its own.
  struct Scaler {
    std::unique_ptr<SwsContext, decltype(&sws_freeContext)> sws{nullptr, sws_freeContext};
    std::vector<uint8_t> packed;
    std::unique_ptr<AVFrame, detail::FrameFreer> planes;
  };
  mutable std::mutex scalersMutex;
  mutable std::vector<std::unique_ptr<Scaler>> scalers;

  std::unique_ptr<Scaler> takeScaler() const {
    {
      std::lock_guard lock(scalersMutex);
      if (!scalers.empty()) {
        std::unique_ptr<Scaler> s = std::move(scalers.back());
        scalers.pop_back();
        return s;
      }
    }
    detail::quietFfmpeg();
    auto s = std::make_unique<Scaler>();
    const FormatFacts& f = *facts;
    s->sws.reset(sws_getContext(width, height, f.packed, width, height, f.encoded, SWS_BICUBIC,
                                nullptr, nullptr, nullptr));
    if (!s->sws ||
        sws_setColorspaceDetails(s->sws.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16) < 0)
      failFile(output, std::string("cannot convert frames to ") + av_get_pix_fmt_name(f.encoded));
    s->packed.resize(packedRowBytes() * static_cast<size_t>(height) + AV_INPUT_BUFFER_PADDING_SIZE);
    s->planes.reset(av_frame_alloc());
    if (!s->planes) throw std::bad_alloc();
    s->planes->format = f.encoded;
    s->planes->width = width;
    s->planes->height = height;
    if (av_frame_get_buffer(s->planes.get(), 0) < 0) throw std::bad_alloc();
    return s;
  }

  void convert(const Image& frame, std::span<uint8_t> to) const {
    const auto packInto = [&](uint8_t* packed) {
      phonarc::withDepth(static_cast<int32_t>(frame.depth()),
                         [&](auto pixel) { pack<decltype(pixel)>(frame, packed); });
    };
    const FormatFacts& f = *facts;
    if (f.encoded == f.packed) {
      packInto(to.data());
      return;
    }
    std::unique_ptr<Scaler> scaler = takeScaler();
    packInto(scaler->packed.data());
    const uint8_t* from[4] = {scaler->packed.data()};
    const int fromStride[4] = {static_cast<int>(packedRowBytes())};
    AVFrame& planes = *scaler->planes;
    const int rows =
        sws_scale(scaler->sws.get(), from, fromStride, 0, height, planes.data, planes.linesize);
    if (rows == height)
      av_image_copy_to_buffer(to.data(), static_cast<int>(to.size()), planes.data, planes.linesize,
                              f.encoded, width, height, 1);
    {
      std::lock_guard lock(scalersMutex);
      scalers.push_back(std::move(scaler));
    }
    if (rows != height)
      failFile(output, std::string("cannot convert frames to ") + av_get_pix_fmt_name(f.encoded));
  }
};

VideoEncoder::VideoEncoder(std::filesystem::path output, VideoSettings settings)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.output = std::move(output);
  s.settings = std::move(settings);
  const auto format = videoFormatFor(s.output);
  if (!format) failFile(s.output, "not a video name (use .mp4, .mov or .webm, or - for a stream)");
  s.facts = &factsOf(*format);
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
  if (s.facts->evenSize) {
    s.width += s.width & 1;
    s.height += s.height & 1;
  }
  if (*format != VideoFormat::stream) s.out.emplace(s.output);
  s.buildArguments();
  s.spawn();
}

VideoEncoder::~VideoEncoder() = default;
VideoEncoder::VideoEncoder(VideoEncoder&&) noexcept = default;
VideoEncoder& VideoEncoder::operator=(VideoEncoder&&) noexcept = default;

size_t VideoEncoder::frameBytes() const {
  const State& s = *state_;
  return static_cast<size_t>(av_image_get_buffer_size(s.facts->encoded, s.width, s.height, 1));
}

void VideoEncoder::convertFrame(const Image& frame, std::span<uint8_t> out) const {
  const State& s = *state_;
  if (frame.width() != s.settings.width || frame.height() != s.settings.height)
    failFile(s.output, "frame of " + std::to_string(frame.width()) + "x" +
                           std::to_string(frame.height()) + " in a video of " +
                           std::to_string(s.settings.width) + "x" +
                           std::to_string(s.settings.height));
  if (out.size() != frameBytes()) failFile(s.output, "converted frame of the wrong size");
  s.convert(frame, out);
}

void VideoEncoder::addFrame(const Image& frame) {
  State& s = *state_;
  s.bytes.resize(frameBytes());
  convertFrame(frame, s.bytes);
  addConverted(s.bytes);
}

void VideoEncoder::addConverted(std::span<const uint8_t> bytes) {
  State& s = *state_;
  if (s.done || s.pipe < 0) failFile(s.output, "video already finished");
  if (bytes.size() != frameBytes()) failFile(s.output, "converted frame of the wrong size");
  SigpipeGuard guard;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(s.pipe, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      s.awaitPipe();
      continue;
    }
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
  const int status = s.reapUnlessCancelled();
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) s.failWithStatus(status);
  s.done = true;
  if (!s.out) return;
  if (s.frames > 0 && !holdsVideo(s.out->tempPath()))
    failFile(s.output, s.settings.program + " exited cleanly but wrote no video (is it ffmpeg?)");
  s.out->commit();
}

int64_t VideoEncoder::framesWritten() const {
  return state_->frames;
}
VideoFormat VideoEncoder::format() const {
  return state_->facts->format;
}
const std::vector<std::string>& VideoEncoder::arguments() const {
  return state_->args;
}

} // namespace hostsim::media
