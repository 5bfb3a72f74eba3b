// A frame composed from its layers, bottom to top, by one render worker: what did not change
// since the last frame (a still cover, a shape without keys) is neither drawn nor laid again, and
// a layer above the effect that did not change and that nothing changed under (a title over the
// waveform) stays on the canvas as the last frame left it.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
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

  // A text or captions layer (`content`: its values as drawn) on a frame of that size and depth,
  // drawn by `draw` only when no worker has drawn it lately (a worker that asks while another
  // draws it waits for that drawing): the workers take frames in turn, so each sees the active
  // word change far more often than the render does.
  Drawn sharedDrawing(const LayerValues& content, int32_t width, int32_t height,
                      hostsim::Depth depth, const std::function<Drawn()>& draw) const;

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
  struct Drawing {
    LayerValues content;
    int32_t width, height;
    hostsim::Depth depth;
    std::shared_future<Drawn> drawn;
  };
  mutable std::mutex drawingsLock_;
  mutable std::deque<Drawing> drawings_; // the latest first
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
  // How many layers compose() has laid over the canvas above its still bottom layers so far.
  int64_t layersLaid() const { return laidCount_; }

private:
  struct Cached {
    std::optional<LayerValues> values;
    Drawn drawn;
  };
  Drawn drawCached(size_t index, const LayerValues& layer);
  void lay(hostsim::Image& canvas, const LayerValues& layer, size_t index,
           std::span<const hostsim::Image* const> effects, size_t& nextEffect, Rect* touched);
  Rect layEffect(hostsim::Image& canvas, std::span<const hostsim::Image* const> images,
                 const Mix& mix);
  void rebuildBase(std::span<const LayerValues> bottom);
  // Lays the layers above the base (the first is layer `first`) over the canvas as it was left.
  void layAbove(std::span<const LayerValues> layers, size_t first,
                std::span<const hostsim::Image* const> effects, bool rebuilt);
  // Which of laying_ are laid again (redo_), and the parts of the frame put back (restore_).
  void chooseRelaid(bool rebuilt, const Rect& frame);
  void restoreFromBase(const Rect& frame);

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
  // What a layer above the base put on the canvas: its drawing (kept, so that the same image
  // at the same place is known for unchanged) or an effect's images, and the part of the frame
  // it covers.
  struct Laid {
    Drawn drawn;
    std::span<const hostsim::Image* const> images; // an effect's, during compose() only
    Mix mix;
    Rect rect;
    bool effect = false;
  };
  std::vector<Laid> laid_, laying_; // the last frame's layers above the base; this frame's
  std::vector<Rect> restore_;       // the parts put back from the base this frame
  std::vector<char> redo_;          // which layers are laid again
  int64_t drawn_ = 0, laidCount_ = 0;
};

} // namespace sonotrace::compose
