/*
 * Joins separately encoded video parts into one file by running ffmpeg, which copies the picture
 * without re-encoding it, and reads facts from videos and single frame images. concatVideos writes
 * a folder of links and a list for the concat demuxer, has ffmpeg write to a temporary output,
 * counts the result's frames with probeVideo and commits only when they match the parts. The child
 * process and the folder belong to objects whose destructors clean up, so an exception midway
 * stops ffmpeg and removes the links. inspectFrameFile judges a frame by its header and
 * completeness, without decoding pixels.
 */
#include "hostsim/media/join.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "av_handles.h"
#include "fail.h"
#include "hostsim/media/atomic_file.h"
#include "scratch_file.h"

extern char** environ;

namespace hostsim::media {

using detail::failFile;

namespace {

// A part or a frame file is read to its end: a FIFO or a device would block or never end.
void requireRegularFile(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  // Tested before ec, which can be set for an absent file as well, so that the message is the
  // plain "missing". status follows links, so a link to a regular file passes.
  if (st.type() == std::filesystem::file_type::not_found) failFile(file, "missing");
  if (ec) failFile(file, ec.message());
  if (!std::filesystem::is_regular_file(st)) failFile(file, "not a regular file");
}

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

FrameFileInfo inspectPng(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) failFile(file, std::strerror(errno));
  // Signature, then the IHDR chunk: length 13, "IHDR", width, height, bit depth.
  std::array<unsigned char, 8 + 8 + 13> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // A file shorter than 29 bytes leaves gcount below the size of head and fails here. The chunk
  // type sits at 12, after 8 bytes of signature and 4 of length.
  if (in.gcount() != static_cast<std::streamsize>(head.size()) ||
      std::memcmp(head.data(), kSignature, 8) != 0 || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
    failFile(file, "not a PNG file");
  FrameFileInfo info;
  // The type ends at 16, so width is at 16, height at 20 and bit depth at 24. The depth is per
  // channel: 8-bit RGBA gives 8, not 32.
  info.width = static_cast<int32_t>(bigEndian32(head.data() + 16));
  info.height = static_cast<int32_t>(bigEndian32(head.data() + 20));
  info.bits = head[24];
  // A complete PNG ends with the empty IEND chunk: length 0, "IEND", its fixed CRC.
  static constexpr unsigned char kEnd[12] = {0,   0,   0,    0,    'I',  'E',
                                             'N', 'D', 0xae, 0x42, 0x60, 0x82};
  std::array<unsigned char, 12> tail{};
  // Counted back from the end, so a file with further bytes after its IEND chunk is refused like
  // one that was cut short.
  in.seekg(-12, std::ios::end);
  in.read(reinterpret_cast<char*>(tail.data()), tail.size());
  if (!in || std::memcmp(tail.data(), kEnd, 12) != 0)
    failFile(file, "truncated (the PNG does not reach its end)");
  return info;
}

FrameFileInfo inspectExr(const std::filesystem::path& file) {
  try {
    Imf::InputFile exr(file.c_str());
    if (!exr.isComplete()) failFile(file, "truncated (the EXR misses some of its lines)");
    const Imath::Box2i window = exr.header().dataWindow();
    FrameFileInfo info;
    // The data window includes both its corners: 0 to 1919 is 1920 pixels, hence the + 1.
    info.width = window.max.x - window.min.x + 1;
    info.height = window.max.y - window.min.y + 1;
    const Imf::Channel* red = exr.header().channels().findChannel("R");
    // The R channel stands for the whole file; one that is missing or of another type than half
    // counts as 32.
    info.bits = red && red->type == Imf::HALF ? 16 : 32;
    return info;
  } catch (const HostError&) {
    // The failFile above throws inside this try. Its error already names the file, and the handler
    // below would put the name in front a second time.
    throw;
  } catch (const std::exception& e) {
    failFile(file, e.what());
  }
}

// Runs ffmpeg with its messages in an unlinked temporary file; returns them when it fails.
class Ffmpeg {
public:
  // args[0] is the program, searched on PATH if it holds no slash. settings is kept by reference
  // and must outlive this object.
  Ffmpeg(const std::vector<std::string>& args, const std::filesystem::path& output,
         const JoinSettings& settings)
      : output_(output), settings_(settings) {
    errors_ = detail::scratchFile(output.string(), output.parent_path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With no scratch file the child keeps our own stdout and stderr, and wait can only report the
    // failure without its text.
    if (errors_ >= 0) {
      posix_spawn_file_actions_adddup2(&actions, errors_, 1);
      posix_spawn_file_actions_adddup2(&actions, errors_, 2);
    }
    // Its own process group: a terminal's Ctrl-C reaches us, and we stop ffmpeg ourselves.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    // The pointers lead into args, which stays unchanged until the spawn has returned; argv must
    // end with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int err = ::posix_spawnp(&pid_, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
      pid_ = -1;
      failFile(output_, "cannot run " + args[0] + ": " + std::strerror(err));
    }
  }
  ~Ffmpeg() {
    // Still positive only if wait did not reap the child, as after an interruption. SIGKILL cannot
    // be ignored, so the waitpid that follows ends soon, and it leaves no zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (errors_ >= 0) ::close(errors_);
  }
  Ffmpeg(const Ffmpeg&) = delete;
  Ffmpeg& operator=(const Ffmpeg&) = delete;

  void wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      // waitpid returns EINTR when a signal handler ran, and only then is cancelled asked.
      // Throwing leaves pid_ set, so the destructor kills ffmpeg.
      if (errno != EINTR)
        failFile(output_, std::string("waiting for ffmpeg: ") + std::strerror(errno));
      if (settings_.cancelled && settings_.cancelled()) failFile(output_, "interrupted");
    }
    // The child is reaped and its number may be given to another process; the destructor must not
    // signal it.
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::string text;
    if (errors_ >= 0) {
      const off_t size = ::lseek(errors_, 0, SEEK_END);
      // Only the end of the messages is kept: of 1000 bytes, those from 400 on. Line breaks then
      // become spaces, since an error is one line of text.
      const off_t from = size > 600 ? size - 600 : 0;
      text.resize(static_cast<size_t>(size - from));
      const ssize_t n = ::pread(errors_, text.data(), text.size(), from);
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
      for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    failFile(output_, settings_.program + " failed" + (text.empty() ? "" : ": " + text));
  }

private:
  std::filesystem::path output_;
  const JoinSettings& settings_;
  pid_t pid_ = -1;
  int errors_ = -1;
};

// Fixed notation whatever the locale, as VideoEncoder hands the audio start to ffmpeg.
std::string formatSeconds(double s) {
  char text[64];
  // Nine decimals: 1.5 becomes 1.500000000.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, s, std::chars_format::fixed, 9);
  return std::string(text, ec == std::errc() ? end : text);
}

// The concat demuxer's list reads a line per entry, so a part's own name (which may hold a
// newline) never goes into it: the list sits in a private folder beside the output, each entry
// a link there to one part, named by its place. The folder goes with this object.
class PartList {
public:
  explicit PartList(const std::filesystem::path& output) {
    const std::filesystem::path folder =
        output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
    // mkdtemp replaces the six X in place, so the pattern has to be a string of our own, and
    // afterwards it holds the real folder name.
    std::string pattern =
        (folder / detail::hiddenName(output.filename().string(), ".join.XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) failFile(folder, std::strerror(errno));
    dir_ = pattern;
  }
  ~PartList() {
    // remove_all deletes the links themselves and not the parts they lead to. The error code keeps
    // it from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PartList(const PartList&) = delete;
  PartList& operator=(const PartList&) = delete;

  // A part's length in its own file may run past its last frame (a container's rounding); the
  // demuxer would shift every later part by that much. Each gets the length of its frames
  // instead, as the difference of its start and end rounded to microseconds, the demuxer's unit:
  // the rounding does not add up over the parts.
  void write(const std::vector<VideoPart>& parts, int64_t fpsNum, int64_t fpsDen) {
    // The start of a frame in microseconds, halves rounded up; 128 bits keep the product from
    // overflowing. At 30000/1001 frames 1, 2 and 3 start at 33367, 66733 and 100100, so three
    // parts of one frame last 33367, 33366 and 33367, exactly 100100 together, where rounding each
    // alone would give 100101.
    const auto micros = [&](int64_t frame) {
      const __int128 n = __int128{frame} * fpsDen * 1000000;
      return static_cast<int64_t>((2 * n + fpsNum) / (2 * fpsNum));
    };
    std::ofstream out(file(), std::ios::binary);
    int64_t at = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      const std::string link = std::to_string(k);
      std::error_code ec;
      // The target is made absolute because a relative one would be resolved from the link's
      // folder, not from our working directory.
      std::filesystem::create_symlink(std::filesystem::absolute(parts[k].file), dir_ / link, ec);
      if (ec) failFile(dir_ / link, ec.message());
      out << "file '" << link << "'\nduration " << micros(at + parts[k].frames) - micros(at)
          << "us\n";
      at += parts[k].frames;
    }
    // Closing flushes what is still buffered, so a full disk shows up in the check that follows
    // and not as a short list in ffmpeg.
    out.close();
    if (!out) failFile(file(), "cannot write the list of parts");
  }
  // Cannot clash with a link, as those are named by digits alone.
  std::filesystem::path file() const { return dir_ / "parts.txt"; }

private:
  std::filesystem::path dir_;
};
} // namespace

VideoProbe probeVideo(const std::filesystem::path& file) {
  detail::quietFfmpeg();
  requireRegularFile(file);
  AVFormatContext* raw = nullptr;
  // With the protocol spelled out, a colon in the file name is not taken for the end of a protocol
  // name.
  const std::string url = "file:" + std::filesystem::absolute(file).string();
  if (const int err = avformat_open_input(&raw, url.c_str(), nullptr, nullptr); err < 0)
    failFile(file, "not a readable video: " + detail::avReason(err));
  // Ownership starts only here because avformat_open_input frees the context itself when it fails.
  const std::unique_ptr<AVFormatContext, detail::FormatCloser> input(raw);
  if (const int err = avformat_find_stream_info(input.get(), nullptr); err < 0)
    failFile(file, "not a readable video: " + detail::avReason(err));
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) failFile(file, "holds no video");
  const AVStream* stream = input->streams[index];
  VideoProbe probe;
  probe.codec = avcodec_get_name(stream->codecpar->codec_id);
  probe.width = stream->codecpar->width;
  probe.height = stream->codecpar->height;
  probe.fpsNum = stream->avg_frame_rate.num;
  probe.fpsDen = stream->avg_frame_rate.den;
  // An empty key with this flag matches every entry, so passing the last tag back in walks the
  // whole dictionary.
  for (const AVDictionaryEntry* tag = nullptr;
       (tag = av_dict_get(input->metadata, "", tag, AV_DICT_IGNORE_SUFFIX));)
    probe.tags.emplace_back(tag->key, tag->value);

  const std::unique_ptr<AVPacket, detail::PacketFreer> packet(av_packet_alloc());
  if (!packet) failFile(file, "out of memory");
  // Reads to the end and counts the packets of the chosen stream as frames; nothing is decoded.
  while (true) {
    const int err = av_read_frame(input.get(), packet.get());
    if (err == AVERROR_EOF) break;
    if (err < 0)
      failFile(file, "damaged after " + std::to_string(probe.frames) +
                         " frames: " + detail::avReason(err));
    // Both facts are taken before the unref, which resets the packet's fields.
    const bool ours = packet->stream_index == index;
    const bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    av_packet_unref(packet.get());
    if (!ours) continue;
    if (corrupt) failFile(file, "truncated or damaged at frame " + std::to_string(probe.frames));
    ++probe.frames;
  }
  // A container with an index (MP4, MOV) knows its frame count; reading fewer means the data
  // was cut off.
  if (stream->nb_frames > 0 && stream->nb_frames != probe.frames)
    failFile(file, "truncated: " + std::to_string(probe.frames) + " of its " +
                       std::to_string(stream->nb_frames) + " frames can be read");
  return probe;
}

FrameFileInfo inspectFrameFile(const std::filesystem::path& file) {
  requireRegularFile(file);
  std::string ext = file.extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of a non-ASCII name can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".exr") return inspectExr(file);
  return inspectPng(file);
}

void concatVideos(const std::vector<VideoPart>& parts, int64_t fpsNum, int64_t fpsDen,
                  const std::filesystem::path& output, const JoinSettings& settings) {
  const auto format = videoFormatFor(output);
  if (!format || *format == VideoFormat::stream)
    failFile(output, "not a video name (use .mp4, .mov or .webm)");
  if (parts.empty()) failFile(output, "no parts to join");
  if (fpsNum < 1 || fpsDen < 1) failFile(output, "frame rate is not a positive ratio");

  // Has to live until ffmpeg has finished, as its destructor removes the list and the links.
  PartList list(output);
  list.write(parts, fpsNum, fpsDen);

  AtomicOutput joined(output);
  std::vector<std::string> args = {settings.program,
                                   "-hide_banner",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "concat",
                                   "-safe",
                                   "0",
                                   "-i",
                                   "file:" + std::filesystem::absolute(list.file()).string()};
  const bool audio = !settings.audioFile.empty();
  if (audio) {
    // Both options apply to the next input, so they must stand before its -i. A start of 2 skips
    // two seconds of the sound; a start of -2 delays it by two.
    if (settings.audioStart >= 0)
      args.insert(args.end(), {"-ss", formatSeconds(settings.audioStart)});
    else
      args.insert(args.end(), {"-itsoffset", formatSeconds(-settings.audioStart)});
    args.insert(args.end(),
                {"-i", "file:" + std::filesystem::absolute(settings.audioFile).string()});
  }
  args.insert(args.end(), {"-map", "0:v:0"});
  // The question mark makes the mapping optional: a file without sound gives a silent video, not
  // an error.
  if (audio) args.insert(args.end(), {"-map", "1:a:0?"});
  // The joined video is no part: the parts' marks stay behind.
  args.insert(args.end(), {"-map_metadata", "-1", "-c:v", "copy"});
  // The sound as VideoEncoder encodes it for each format.
  const VideoContainer container = videoContainerOf(*format);
  if (audio) args.insert(args.end(), container.sound.begin(), container.sound.end());
  if (*format == VideoFormat::mp4) args.insert(args.end(), {"-movflags", "+faststart"});
  // apad extends the sound with endless silence and -shortest then stops at the end of the
  // picture, so a short sound does not cut the video and a long one does not outlast it.
  if (audio) args.insert(args.end(), {"-af", "apad", "-shortest"});
  const char* muxer = container.muxer;
  args.insert(args.end(),
              {"-f", muxer, "file:" + std::filesystem::absolute(joined.tempPath()).string()});
  Ffmpeg(args, output, settings).wait();

  int64_t expected = 0;
  for (const VideoPart& part : parts) expected += part.frames;
  // A zero exit status does not prove that every part was copied whole, so the frames are counted
  // in the temporary, before commit.
  const int64_t frames = probeVideo(joined.tempPath()).frames;
  if (frames != expected)
    failFile(output, "the joined video holds " + std::to_string(frames) + " frames, not the " +
                         std::to_string(expected) + " of its parts");
  joined.commit();
}

} // namespace hostsim::media
