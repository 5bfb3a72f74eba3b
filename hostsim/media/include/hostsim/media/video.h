// Video files through the `ffmpeg` program, fed raw frames on a pipe in the encoder's own pixel
// format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hostsim/image.h>

#include "host/records.h"

namespace hostsim::media {

// The executable `name` as posix_spawnp would find it on PATH, or nothing.
std::optional<std::filesystem::path> findProgram(std::string_view name);
// Whether an `ffmpeg` program is on PATH.
bool ffmpegAvailable();

enum class VideoFormat {
  mp4,  // H.264 yuv420p, BT.709 tagged, frames composited over a background colour (no alpha)
  mov,  // ProRes 4444 with alpha, yuva444p10le from 16 bits per channel
  webm, // VP9 with alpha, yuva420p (odd sizes allowed)
  // Raw RGBA frames and 16-bit PCM in NUT on standard output, which `ffmpeg -i -` reads as it is
  stream,
};
// The format an output name asks for by its extension (".mp4", ".mov", ".webm", any case), or
// the stream for "-".
std::optional<VideoFormat> videoFormatFor(const std::filesystem::path& output);

// A format's sound encoder arguments and its container, as VideoEncoder writes them: what a join
// of parts that copies the picture must repeat.
struct VideoContainer {
  std::vector<std::string> sound;
  const char* muxer;
};
VideoContainer videoContainerOf(VideoFormat format);

struct VideoSettings {
  int32_t width = 0, height = 0; // frame size [pixels], both >= 1
  // Frame rate as an exact ratio (30000/1001 for 29.97), both >= 1.
  int64_t fpsNum = 30, fpsDen = 1;
  // Muxed in when not empty: the first audio stream of this file, placed so that audio time
  // `audioStart` [seconds] (the first frame's time) plays at video time 0; negative values delay
  // the audio. Audio shorter than the video is padded with silence and longer audio is cut at
  // the video's end, so the video is never shortened. Audio codecs: AAC in mp4 (whose last frame
  // of 1024 samples may run up to 23 ms past the video), 16-bit PCM in mov, Opus in webm.
  std::filesystem::path audioFile;
  double audioStart = 0;
  // mp4 only: the opaque colour the frames are composited over and odd sizes are padded with
  // (its alpha is ignored). mp4 frames of odd width or height grow by one pixel to even.
  phonarc::Pixel8 background{255, 0, 0, 0};
  // Written into the container's metadata as they are (mp4 and mov keep any key).
  std::vector<std::pair<std::string, std::string>> tags;
  // The program to run, found on PATH unless it contains a '/'.
  std::string program = "ffmpeg";
  // Asked while a write to ffmpeg or the wait for it is held up (a stopped or slow ffmpeg),
  // every 10 to 100 ms: true stops ffmpeg and fails with "interrupted".
  std::function<bool()> cancelled;
};

// One video being written. Frames are added in order from one thread at a time; finish() makes
// the file. The output is written under a temporary name in its folder and renamed onto the
// final name only when ffmpeg has exited successfully; destroying an unfinished encoder (an
// error, a cancel) stops ffmpeg and removes the temporary. The stream has no file: ffmpeg writes
// it to our standard output as it goes.
//
// ffmpeg runs through posix_spawnp with an argument vector (no shell), in its own process group
// (so a terminal's Ctrl-C reaches only us and we decide how to stop it), with its stderr kept in
// an unlinked temporary file whose last lines make up the error when it fails. Writes to the pipe
// never raise SIGPIPE: it is blocked on the writing thread around each write, and a closed pipe
// (EPIPE) is an error that waits for ffmpeg and reports its stderr.
class VideoEncoder {
public:
  // Starts ffmpeg. Throws hostsim::HostError "OUTPUT: REASON" for an unknown extension, a bad
  // size or rate, or a program that cannot be started.
  VideoEncoder(std::filesystem::path output, VideoSettings settings);
  ~VideoEncoder();
  VideoEncoder(VideoEncoder&&) noexcept;
  VideoEncoder& operator=(VideoEncoder&&) noexcept;

  // The bytes of one converted frame.
  size_t frameBytes() const;
  // Converts a frame of any depth into what the pipe takes: straight RGB(A) (8 and 16 bits
  // exactly where the format allows, float clamped to 0..1; mp4 over the background colour),
  // then for the encoders the planes of their pixel format, as ffmpeg's own scale filter would
  // make them. Safe to call from several render threads at once while another thread sends
  // (each call takes a scaler of its own). The frame must have the settings' size and `out`
  // frameBytes() bytes; else throws hostsim::HostError.
  void convertFrame(const Image& frame, std::span<uint8_t> out) const;
  // Sends one converted frame (frameBytes() bytes). Throws hostsim::HostError
  // "OUTPUT: ffmpeg failed (...): STDERR" when ffmpeg has gone away.
  void addConverted(std::span<const uint8_t> bytes);
  // convertFrame and addConverted in one, through a buffer of its own.
  void addFrame(const Image& frame);
  // Closes the pipe, waits for ffmpeg, checks its exit status and that the file holds video, and
  // renames the output into place. Throws hostsim::HostError "OUTPUT: ffmpeg failed (...):
  // STDERR", or "... wrote no video" for a clean exit that left none. At most once.
  void finish();

  int64_t framesWritten() const;
  VideoFormat format() const;
  // The argument vector ffmpeg was started with (argv[0] first), for messages and tests.
  const std::vector<std::string>& arguments() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace hostsim::media
