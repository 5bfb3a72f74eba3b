// A frame composed from its layers, bottom to top, by one render worker: what did not change
// since the last frame (a still cover, a shape without keys) is neither drawn nor laid again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include <hostsim/image.h>
#include <hostsim/media/picture.h>
#include <hostsim/text/font.h>

#include "compose/blend.h"
#include "compose/paint.h"
#include "compose/values.h"

namespace sonotrace::compose {

// The pictures and videos of a render, each opened once (its header read) and shared by the
// render's workers: a still picture is decoded once, and fitted once per size for all of them.
class Sources {
public:
  // Opens `file`; its index is what PictureValues::source names. Throws hostsim::HostError
  // "FILE: REASON".
  int32_t add(const std::filesystem::path& file);
  // A picture already decoded and fitted to the frame (straight alpha): it is shown at its own
  // size only.
  int32_t add(const hostsim::Image& picture);

  // The render's fonts, shared by its workers (the library locks itself), opened on first use.
  hostsim::text::FontLibrary& fonts() const;

  bool still(int32_t source) const;
  const std::filesystem::path& file(int32_t source) const;
  int32_t width(int32_t source) const;
  int32_t height(int32_t source) const;
  // A still picture fitted to `width` x `height`, premultiplied, made on first use.
  std::shared_ptr<const hostsim::Image> fitted(int32_t source, int32_t width, int32_t height,
                                               hostsim::media::PictureFit fit,
                                               hostsim::Depth depth) const;

private:
  struct Entry {
    std::filesystem::path file;
    std::unique_ptr<hostsim::media::PictureSource> picture;
    std::shared_ptr<const hostsim::Image> decoded; // premultiplied
    bool still = false;
    int32_t width = 0, height = 0;
    std::unique_ptr<std::mutex> lock;
    mutable std::map<std::tuple<int32_t, int32_t, int, int>, std::shared_ptr<const hostsim::Image>>
        fitted;
  };
  std::vector<Entry> entries_;
  mutable std::once_flag fontsOpened_;
  mutable std::unique_ptr<hostsim::text::FontLibrary> fonts_;
};

class Compositor {
public:
  Compositor(const Sources& sources, int32_t width, int32_t height, hostsim::Depth depth);

  // The frame of `layers`, bottom to top; effect layers take their images from `effects` in
  // order (straight alpha, the frame's size). The result has straight alpha and stays valid
  // until the next call; with a lone effect layer at full opacity it is that effect's image.
  // Throws hostsim::HostError for a layer that cannot be drawn (bad path data, a video that
  // cannot be decoded).
  const hostsim::Image& compose(std::span<const LayerValues> layers,
                                std::span<const hostsim::Image* const> effects);

  // One layer drawn alone, as compose() lays it (null image for an effect layer); for the SVG
  // document and tests.
  Drawn draw(const LayerValues& layer);
  // A picture layer's box on the frame and its picture fitted to the box (premultiplied).
  std::shared_ptr<const hostsim::Image> fitted(const PictureValues& picture, Box& box);
  hostsim::text::FontLibrary& fonts() const { return sources_.fonts(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // How many layers compose() has drawn (not reused) so far; for tests and benchmarks.
  int64_t layersDrawn() const { return drawn_; }

private:
  struct Cached {
    std::optional<LayerValues> values;
    Drawn drawn;
  };
  Drawn drawCached(size_t index, const LayerValues& layer);
  void lay(hostsim::Image& canvas, const LayerValues& layer, size_t index,
           std::span<const hostsim::Image* const> effects, size_t& nextEffect, Rect* touched);
  void rebuildBase(std::span<const LayerValues> bottom);

  const Sources& sources_;
  int32_t width_, height_;
  hostsim::Depth depth_;
  std::vector<Cached> cache_;
  std::map<int32_t, hostsim::media::PictureSource> videos_; // this worker's own decoders
  // The bottom layers that stay put, laid once; the frame starts from them.
  std::vector<LayerValues> baseLayers_;
  std::optional<hostsim::Image> base_;
  bool baseOpaque_ = false;
  hostsim::Image canvas_, straight_;
  std::optional<hostsim::Image> group_;
  Rect dirty_; // what the last frame laid over the base
  int64_t drawn_ = 0;
};

} // namespace sonotrace::compose
