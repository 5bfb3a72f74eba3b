// One render as the user asked for it, typed: every setting a member read once by its row (see
// settings.h) with where it came from, and the layers drawn bottom to top, each a list of
// properties (an effect instance's parameters for a waveform layer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <hostsim/audio.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/picture.h>
#include <hostsim/media/svg.h>

#include "base/color.h"
#include "base/safety.h"
#include "base/timebase.h"
#include "model/origin.h"
#include "model/params.h"
#include "model/track.h"

namespace sonotrace {

inline constexpr int32_t kMaxSide = 16384;

struct FrameSize {
  int32_t width = 0, height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// A colour, or a picture or video file: what lies under the layers, or the effect's own layer.
struct Picture {
  std::optional<Rgba> color;
  std::filesystem::path file;
  bool empty() const { return !color && file.empty(); }
  friend bool operator==(const Picture&, const Picture&) = default;
};

// One layer of the composition: its id (unique in the request), its type's name and its
// properties' values. Messages about it name it by `origin` (`look.json: layers[1] "wave"`).
// The frame's shape, for what a layout cannot follow by itself: a layer may give properties of
// its own for each ("square", "vertical", "landscape" objects in the layer).
enum class Aspect { square, vertical, landscape };
inline constexpr const char* kAspectNames[] = {"square", "vertical", "landscape"};
inline Aspect aspectOf(FrameSize size) {
  return size.width == size.height  ? Aspect::square
         : size.width < size.height ? Aspect::vertical
                                    : Aspect::landscape;
}

struct LayerRequest {
  std::string id;
  std::string type;
  ParamModel values;
  std::string scope; // as messages name it
  // By aspect: only the properties given for it, laid over `values` for frames of that shape.
  std::map<Aspect, ParamModel> aspects;
  bool hidden = false; // kept in the project but not drawn ("hidden": true)
  // The values for a frame of `size`: `values`, or with its aspect's laid over them.
  ParamModel valuesFor(FrameSize size) const;
  friend bool operator==(const LayerRequest& a, const LayerRequest& b) {
    return a.id == b.id && a.type == b.type && a.values == b.values && a.aspects == b.aspects &&
           a.hidden == b.hidden;
  }
};

// The parameters an effect module declares, by the effect's name ("spectrum"): how a request
// reads a layer of an effect other than its own. Throws Failure when the module cannot be loaded.
using DeclaredParams = std::function<ParamModel(std::string_view effect)>;

struct RenderRequest {
  std::filesystem::path audio, output, project;
  Rational fps{30, 1};
  std::string range, time;      // read against the audio's length when the render is resolved
  std::vector<FrameSize> sizes; // none: the picture's size, else 1920x1080
  Picture background, layer;
  // The text of the layer "title" and the source of the captions layer (each added when there is
  // none; see applyTitleAndCaptions).
  std::string title;
  std::filesystem::path captions; // a caption file or a transcript
  // The effect whose module's parameters are the flags, and the type of the one layer of a
  // request without a "layers" list.
  std::string effect = "waveform";
  hostsim::media::PictureFit backgroundFit = hostsim::media::PictureFit::cover;
  Track opacity{1.0}; // fractions 0 to 1
  std::filesystem::path pathSvg;
  std::string pathId;
  hostsim::media::PathFit pathFit = hostsim::media::PathFit::none;
  int pathMargin = 0; // [pixels of the full-size layer]
  int depth = 0;      // 0 = the output form's default
  hostsim::media::ExrCompression exrCompression = hostsim::media::ExrCompression::zip;
  bool classic = false; // the classic render command instead of the smart one
  bool draft = false;
  Rational pixelAspect{1, 1};
  int downsample = 1;
  int jobs = 0; // 0 = every processor this process may use
  bool quiet = false;
  Overwrite overwrite = Overwrite::ask;
  // One chunk of a plan: a video without the sound (the join muxes it once), its folder made if
  // missing, an earlier attempt at it replaced.
  bool chunk = false;
  std::string planId; // the plan a chunk belongs to, kept in its video part for join to check

  // Bottom to top; a request always has one. Today's projects without "layers" and the
  // parameter flags mean one waveform layer.
  std::vector<LayerRequest> layers;
  // Where each setting given came from, by its key (a layer's property by "ID.KEY").
  std::map<std::string, Origin> origins;
  // Audio already in memory (the demo's, the preview's); `audio` then only names it.
  std::shared_ptr<const hostsim::AudioClip> decodedAudio;
  // The declarations of the other effects' modules, for their layers in a "layers" list; none:
  // only layers of `effect` (and those the command draws) can be read.
  DeclaredParams declaredOf;

  // The settings and layers alone, not where they came from.
  bool sameAs(const RenderRequest& other) const;
};

// A request for `effect` with one layer of it, of the module's `declared` parameters at their
// defaults.
RenderRequest makeRequest(const ParamModel& declared, std::string_view effect = "waveform");

// The id of the effect layer today's single-effect projects and flags mean.
inline constexpr const char* kDefaultLayerId = "wave";

} // namespace sonotrace
