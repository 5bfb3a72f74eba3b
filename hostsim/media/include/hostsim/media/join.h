// Checking and joining the parts of a render that was split into chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostsim/media/video.h"

namespace hostsim::media {

struct VideoProbe {
  std::string codec;              // FFmpeg's codec name: "h264", "prores", "vp9"
  int32_t width = 0, height = 0;  // coded picture [pixels]
  int64_t fpsNum = 0, fpsDen = 1; // the stream's frame rate
  int64_t frames = 0;             // video packets read from the start to the end of the file
  std::vector<std::pair<std::string, std::string>> tags; // the container's metadata
};

// Reads the first video stream of `file` to its end. Throws hostsim::HostError "FILE: REASON"
// when the file is missing or unreadable, holds no video, or ends before what its own index
// promises (a truncated or damaged file).
VideoProbe probeVideo(const std::filesystem::path& file);

struct FrameFileInfo {
  int32_t width = 0, height = 0;
  int bits = 0; // per channel: 8 or 16 for PNG, 32 for float EXR (16 for half)
};

// The size and channel depth of a PNG or EXR frame file, checking that the file is complete (a
// PNG that reaches its end chunk, an EXR whose every line or tile is present) without decoding
// the pixels. Throws hostsim::HostError "FILE: REASON".
FrameFileInfo inspectFrameFile(const std::filesystem::path& file);

struct JoinSettings {
  // The sound, muxed once over the whole joined picture, placed and encoded as VideoEncoder
  // does it: audio time `audioStart` [seconds] at video time 0, padded or cut to the picture.
  // None when empty.
  std::filesystem::path audioFile;
  double audioStart = 0;
  std::string program = "ffmpeg";
  // Asked whenever a signal interrupts the wait for ffmpeg; true stops ffmpeg and fails.
  std::function<bool()> cancelled;
};

struct VideoPart {
  std::filesystem::path file;
  int64_t frames = 0;
};

// Concatenates `parts` (videos of one codec, size and rate `fpsNum`/`fpsDen`, each starting with
// a key frame) into `output` without re-encoding the picture; any sound in the parts is dropped.
// Part k starts exactly at the time of its first frame, whatever its file says its length is.
// `output` appears only once ffmpeg has succeeded and the joined file holds every frame.
// Throws hostsim::HostError "OUTPUT: REASON".
void concatVideos(const std::vector<VideoPart>& parts, int64_t fpsNum, int64_t fpsDen,
                  const std::filesystem::path& output, const JoinSettings& settings);

} // namespace hostsim::media
