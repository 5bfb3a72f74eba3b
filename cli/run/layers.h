// The command's layer model, as a compositing host has it: the effect is applied to a layer
// (once per subpath of its path, one effect instance per mask), and the layer, at its opacity,
// is laid over what lies under it (the laying itself is compose/'s).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hostsim/image.h>
#include <hostsim/media/picture.h>
#include <hostsim/path.h>

#include "host/records.h"
#include "model/track.h"

namespace sonotrace {

// The host's path ids for the subpaths of the job's paths: path number k (1-based) with
// `counts[k-1]` subpaths has its subpath j (0-based) at pathId(k, j). Ids are 1 and up.
class SubpathIds {
public:
  explicit SubpathIds(const std::vector<std::vector<hostsim::BezierPath>>& paths);
  int32_t id(int32_t pathNumber, int32_t subpath) const;
  // Effect instances for path number k: one per subpath; one for no path (0) or an unknown one.
  int32_t instances(int32_t pathNumber) const;

private:
  std::vector<int32_t> first_, count_;
};

// What a layer shows, or what lies under it: a still image made once at the rendered size (a
// colour, a picture), a video decoded in step with the frames, or nothing.
struct LayerSource {
  std::optional<hostsim::Image> still;
  std::filesystem::path video;
  hostsim::media::PictureFit fit = hostsim::media::PictureFit::cover;
  bool empty() const { return !still && video.empty(); }
};

// A --layer or --background as given: a colour, or a picture file opened (its header read).
struct SourceSpec {
  std::string text; // as given, for messages
  std::optional<phonarc::Pixel8> color;
  std::optional<hostsim::media::PictureSource> picture;
  std::filesystem::path file;
  bool empty() const { return !color && !picture; }
};
// Empty text gives an empty spec. Throws UsageError for a video where `videoAllowed` is false,
// Failure "FLAG: FILE: REASON" for a file that cannot be read as a picture.
SourceSpec openSource(const std::string& text, const std::string& flag, bool videoAllowed);
// The spec made for frames of `width` x `height` at `depth`: colours and stills are made here
// once, videos are decoded by each worker.
LayerSource makeSource(SourceSpec& spec, int32_t width, int32_t height,
                       hostsim::media::PictureFit fit, hostsim::Depth depth);

} // namespace sonotrace
