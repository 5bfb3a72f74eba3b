/*
 * Decides what a render writes and at what depth, from the text of -o, --depth and, for frame
 * files, whether the path is already a directory. planOutput checks the path and depth, then tries
 * the forms in order: discard, SVG, video, and last frame files, where unknown extensions are
 * refused. The resulting OutputPlan later yields each frame's path through frameFile, which relies
 * on the pattern set here unless a single file was named.
 */
#include "base/output.h"

#include <algorithm>
#include <cctype>

#include "base/errors.h"

namespace sonotrace {
namespace {

std::string lowerExtension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  // tolower needs a non-negative value, so bytes above 127 go through unsigned char first.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

} // namespace

void requireNameFits(const std::filesystem::path& file, const std::string& what) {
  constexpr size_t kNameMax = 255, kPathMax = 4095; // Linux's NAME_MAX and PATH_MAX - 1
  const std::string text = file.string();
  if (text.size() > kPathMax)
    throw UsageError(what + ": " + std::to_string(text.size()) +
                     " bytes long; a path holds at most " + std::to_string(kPathMax));
  for (const std::filesystem::path& part : file)
    if (part.string().size() > kNameMax)
      throw UsageError(what + ": a name in it is " + std::to_string(part.string().size()) +
                       " bytes long; a file or folder name holds at most " +
                       std::to_string(kNameMax));
}

std::string FramePattern::name(int64_t frame) const {
  std::string digits = std::to_string(frame);
  // Width is a minimum: at width 5, frame 42 becomes 00042 and 123456 keeps its six digits.
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return prefix + digits + suffix;
}

bool parseFramePattern(std::string_view text, FramePattern& out) {
  FramePattern p;
  bool field = false;
  // Literal text collects in the prefix until the field is met, then in the suffix. `out` is
  // written only on success, so a refused pattern leaves it untouched.
  std::string* part = &p.prefix;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *part += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    const bool zero = j < text.size() && text[j] == '0';
    if (zero) ++j;
    // For "%05d" the zero is consumed first, then 5 becomes the width. Stopping at 100 keeps a
    // long run of digits from overflowing int; the test below refuses widths over 18.
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && width < 100)
      width = width * 10 + (text[j++] - '0');
    // Refuses a second field, a lone '%' at the end, and a width without a leading zero such as
    // "%5d", which printf would pad with spaces.
    if (field || j >= text.size() || text[j] != 'd' || width > 18 || (!zero && width != 0))
      return false;
    field = true;
    p.width = width;
    part = &p.suffix;
    i = j;
  }
  if (!field) return false;
  out = std::move(p);
  return true;
}

std::filesystem::path OutputPlan::frameFile(int64_t frame) const {
  return single ? path : folder / pattern.name(frame);
}

namespace {

// Frame files: a folder, a numbered pattern or one file, PNG or EXR, at the depth they take.
void frameFiles(const std::filesystem::path& output, int depth, OutputPlan& plan) {
  const std::string name = output.filename().string();
  const std::string ext = lowerExtension(output);
  const auto depthFor = [&](int fallback) {
    return static_cast<hostsim::Depth>(depth == 0 ? fallback : depth);
  };
  std::error_code ec;
  // A name without an extension counts as a folder even if absent, and an existing directory does
  // so whatever its extension. is_directory gets `ec`, so a lookup error reads as no directory
  // instead of throwing.
  const bool directory = name.empty() || name == "." || name == ".." || ext.empty() ||
                         std::filesystem::is_directory(output, ec);
  if (directory) {
    plan.folder = output;
    // Only 32 switches a folder to EXR; 16 gives 16-bit PNG.
    plan.kind = depth == 32 ? OutputKind::exrFrames : OutputKind::pngFrames;
    plan.pattern = FramePattern{"frame_", plan.kind == OutputKind::exrFrames ? ".exr" : ".png", 5};
  } else {
    if (ext != ".png" && ext != ".exr")
      throw UsageError("-o " + output.string() +
                       ": expected a folder, frames like name_%05d.png or name_%05d.exr, or a "
                       ".png, .exr, .svg, .mp4, .mov or .webm file");
    plan.kind = ext == ".exr" ? OutputKind::exrFrames : OutputKind::pngFrames;
    plan.folder = output.parent_path();
    if (name.find('%') == std::string::npos) {
      plan.single = true;
    } else if (!parseFramePattern(name, plan.pattern)) {
      throw UsageError("-o " + output.string() +
                       ": a frame pattern holds one number field, %d or %0Nd (e.g. name_%05d.png)");
    }
  }
  if (plan.kind == OutputKind::pngFrames) {
    plan.depth = depthFor(8);
    // Reached only by a named .png, since a folder at depth 32 has become EXR.
    if (plan.depth == hostsim::Depth::bits32)
      throw UsageError("--depth 32: PNG frames take --depth 8 or 16; write .exr for 32-bit float");
  } else {
    // Rendered in float either way; 16 stores it as half.
    plan.exr.half = depth == 16;
    plan.depth = hostsim::Depth::bits32;
    if (depth == 8)
      throw UsageError("--depth 8: EXR frames are 32-bit float (--depth 32) or half (--depth 16); "
                       "write .png for 8 bits");
  }
}

} // namespace

OutputPlan planOutput(const std::filesystem::path& output, int depth) {
  if (output.empty()) throw UsageError("-o: expected an output file or folder");
  requireNameFits(output, "-o " + output.string());
  if (depth != 0 && depth != 8 && depth != 16 && depth != 32)
    throw UsageError("--depth " + std::to_string(depth) + ": expected 8, 16 or 32");
  OutputPlan plan;
  plan.path = output;
  const std::string name = output.filename().string();
  const std::string ext = lowerExtension(output);
  const auto depthFor = [&](int fallback) {
    return static_cast<hostsim::Depth>(depth == 0 ? fallback : depth);
  };

  // The exact word only: "./null" goes on to the frame-file branch.
  if (output == "null") {
    plan.kind = OutputKind::discard;
    plan.depth = depthFor(8);
    return plan;
  }
  if (ext == ".svg") {
    plan.kind = OutputKind::svg;
    return plan;
  }
  if (const auto video = hostsim::media::videoFormatFor(output)) {
    plan.kind = OutputKind::video;
    plan.video = *video;
    plan.depth = depthFor(*video == hostsim::media::VideoFormat::mov ? 16 : 8);
    return plan;
  }

  frameFiles(output, depth, plan);
  return plan;
}

} // namespace sonotrace
