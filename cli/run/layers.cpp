#include "run/layers.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <charconv>

#include <hostsim/error.h>

#include "base/color.h"
#include "base/errors.h"
#include "base/timebase.h"
#include "host/records.h"
#include "run/render.h"

namespace sonotrace {
namespace {

using hostsim::Depth;
using hostsim::Image;

template <class P> constexpr float fullScale() {
  if constexpr (std::is_same_v<P, phonarc::Pixel8>) return 255.0f;
  if constexpr (std::is_same_v<P, phonarc::Pixel16>) return 32768.0f;
  return 1.0f;
}

template <class T> T channel(float v, float full) {
  if constexpr (std::is_floating_point_v<T>)
    return v;
  else
    return static_cast<T>(std::clamp(v, 0.0f, full) + 0.5f);
}

template <class P> void overAt(Image& below, const Image& above, float opacity) {
  using T = decltype(P{}.alpha);
  constexpr float full = fullScale<P>();
  for (int y = 0; y < below.height(); ++y) {
    for (int x = 0; x < below.width(); ++x) {
      const P& a = above.at<P>(x, y);
      P& b = below.at<P>(x, y);
      const float aa = a.alpha / full * opacity; // what the layer covers, 0..1
      if (aa <= 0) continue;
      const float ab = b.alpha / full * (1 - aa);
      const float out = aa + ab;
      if (ab <= 0 && opacity == 1) {
        b = a;
        continue;
      }
      // Straight colours are mixed by how much of each layer shows.
      const float wa = aa / out, wb = ab / out;
      b.red = channel<T>(a.red * wa + b.red * wb, full);
      b.green = channel<T>(a.green * wa + b.green * wb, full);
      b.blue = channel<T>(a.blue * wa + b.blue * wb, full);
      b.alpha = channel<T>(out * full, full);
    }
  }
}

template <class P> void scaleAt(Image& image, float opacity) {
  using T = decltype(P{}.alpha);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      P& p = image.at<P>(x, y);
      p.alpha = channel<T>(p.alpha * opacity, fullScale<P>());
    }
}

} // namespace

void layOver(Image& below, const Image& above, double opacity) {
  const float o = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
  switch (below.depth()) {
  case Depth::bits8:
    return overAt<phonarc::Pixel8>(below, above, o);
  case Depth::bits16:
    return overAt<phonarc::Pixel16>(below, above, o);
  case Depth::bits32:
    return overAt<phonarc::PixelF>(below, above, o);
  }
}

void scaleAlpha(Image& image, double opacity) {
  const float o = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
  if (o == 1) return;
  switch (image.depth()) {
  case Depth::bits8:
    return scaleAt<phonarc::Pixel8>(image, o);
  case Depth::bits16:
    return scaleAt<phonarc::Pixel16>(image, o);
  case Depth::bits32:
    return scaleAt<phonarc::PixelF>(image, o);
  }
}

SubpathIds::SubpathIds(const std::vector<std::vector<hostsim::BezierPath>>& paths) {
  int32_t next = 1;
  for (const auto& subpaths : paths) {
    first_.push_back(next);
    count_.push_back(static_cast<int32_t>(subpaths.size()));
    next += std::max<int32_t>(1, static_cast<int32_t>(subpaths.size()));
  }
}

int32_t SubpathIds::id(int32_t pathNumber, int32_t subpath) const {
  if (pathNumber < 1 || pathNumber > static_cast<int32_t>(first_.size())) return pathNumber;
  const int32_t k = pathNumber - 1;
  return first_[k] + (subpath >= 0 && subpath < count_[k] ? subpath : 0);
}

int32_t SubpathIds::instances(int32_t pathNumber) const {
  if (pathNumber < 1 || pathNumber > static_cast<int32_t>(count_.size())) return 1;
  return std::max<int32_t>(1, count_[pathNumber - 1]);
}

LayerFrames::LayerFrames(const LayerSource& source, int32_t width, int32_t height, Depth depth)
    : source_(source), width_(width), height_(height), depth_(depth) {
  if (!source.video.empty()) video_.emplace(source.video);
}

const Image* LayerFrames::at(double seconds) {
  if (source_.still) return &*source_.still;
  if (!video_) return nullptr;
  frame_ = video_->frameAt(seconds, width_, height_, source_.fit, depth_);
  return &*frame_;
}

SourceSpec openSource(const std::string& text, const std::string& flag, bool videoAllowed) {
  SourceSpec spec;
  spec.text = text;
  if (text.empty()) return spec;
  if (const auto c = parseColor(text)) {
    spec.color = toPixel8(*c);
    return spec;
  }
  spec.file = text;
  try {
    spec.picture.emplace(spec.file);
  } catch (const hostsim::HostError& e) {
    throw Failure(flag + ": " + e.what());
  }
  if (!spec.picture->still() && !videoAllowed)
    throw UsageError(flag + " " + text + ": a video; " + flag +
                     " takes a colour or a still picture (a video goes under the layer, as "
                     "--background)");
  return spec;
}

LayerSource makeSource(SourceSpec& spec, int32_t width, int32_t height,
                       hostsim::media::PictureFit fit, Depth depth) {
  LayerSource source;
  source.fit = fit;
  if (spec.color) {
    source.still = solidImage(width, height, depth, *spec.color);
  } else if (spec.picture && spec.picture->still()) {
    try {
      source.still = spec.picture->frameAt(0, width, height, fit, depth);
    } catch (const hostsim::HostError& e) {
      throw Failure(e.what());
    }
  } else if (spec.picture) {
    source.video = spec.file;
  }
  return source;
}

LayerCompositor::LayerCompositor(const LayerSource& backdrop, const Track& opacity, int32_t width,
                                 int32_t height, Depth depth)
    : backdrop_(backdrop, width, height, depth), opacity_(opacity) {}

const Image& LayerCompositor::apply(const Image& layer, double seconds) {
  const double opacity = opacity_.at(seconds);
  const Image* below = backdrop_.at(seconds);
  if (!below && opacity >= 1) return layer;
  composed_ = below ? *below : layer;
  if (below)
    layOver(*composed_, layer, opacity);
  else
    scaleAlpha(*composed_, opacity);
  return *composed_;
}

} // namespace sonotrace
