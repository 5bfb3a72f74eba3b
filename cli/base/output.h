// What `-o` names: frame files (a folder, a numbered pattern or one file), a video, a stream on
// standard output ("-"), nothing ("null": render and discard) or an SVG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hostsim/image.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/video.h>

namespace sonotrace {

enum class OutputKind { pngFrames, exrFrames, video, discard, svg };

// A frame-file name with one frame-number field: "name_%05d.png" -> prefix "name_", width 5,
// suffix ".png". Parsed here rather than handed to printf, so the name cannot be a format.
struct FramePattern {
  std::string prefix, suffix;
  int width = 0; // zero-padded digits; 0 = as many as needed
  std::string name(int64_t frame) const;
};
// False when `text` holds no field, more than one, or a '%' other than "%d", "%0Nd" or "%%".
bool parseFramePattern(std::string_view text, FramePattern& out);

struct OutputPlan {
  OutputKind kind = OutputKind::pngFrames;
  std::filesystem::path path; // as given
  // Frame files: the folder and the name pattern. `single` = one file named by `path` itself.
  std::filesystem::path folder;
  FramePattern pattern;
  bool single = false;
  hostsim::media::VideoFormat video = hostsim::media::VideoFormat::mp4;
  hostsim::Depth depth = hostsim::Depth::bits8; // the render depth
  hostsim::media::ExrOptions exr;               // EXR frames: half or float, compression

  std::filesystem::path frameFile(int64_t frame) const;
  bool oneFrame() const { return single || kind == OutputKind::svg; }
};

// Refuses (UsageError "WHAT: REASON") a name the system could not give a file: one of its
// components longer than 255 bytes, or the whole longer than 4095.
void requireNameFits(const std::filesystem::path& file, const std::string& what);

// Classifies `-o` and checks `--depth` against it (0 = the form's default: 8 for PNG, 32 for
// EXR, where 16 asks for half-float files of the float render, 16 for .mov, 8 for .mp4, .webm, "-"
// and "null"). Throws UsageError naming the flag and what each form accepts, or a name too long
// (requireNameFits). Makes no files.
OutputPlan planOutput(const std::filesystem::path& output, int depth);

} // namespace sonotrace
