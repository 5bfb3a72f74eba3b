#include "compose/compositor.h"

#include "compose/text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <hostsim/error.h>

namespace sonotrace::compose {
namespace {

using hostsim::Image;
namespace media = hostsim::media;

// Fitted sizes kept per still picture: a few for layers that show it at several sizes, without
// growing through a zoom that asks for a new size every frame.
constexpr size_t kFittedKept = 8;

const Mix& mixOf(const LayerValues& layer) {
  return std::visit([](const auto& v) -> const Mix& { return v.mix; }, layer);
}

// The layer's values without what cannot change its pixels: the time into a still picture.
LayerValues settled(LayerValues layer, const Sources& sources) {
  if (auto* p = std::get_if<PictureValues>(&layer); p && sources.still(p->source)) p->seconds = 0;
  return layer;
}

// The layer as drawn: its values without the mix, which only the laying uses.
LayerValues content(LayerValues layer, const Sources& sources) {
  std::visit([](auto& v) { v.mix = Mix{}; }, layer);
  return settled(std::move(layer), sources);
}

} // namespace

int32_t Sources::add(const std::filesystem::path& file) {
  Entry e;
  e.file = file;
  e.picture = std::make_unique<media::PictureSource>(file);
  e.still = e.picture->still();
  e.width = e.picture->width();
  e.height = e.picture->height();
  e.lock = std::make_unique<std::mutex>();
  if (!e.still) e.picture.reset(); // every worker decodes a video of its own
  entries_.push_back(std::move(e));
  return static_cast<int32_t>(entries_.size() - 1);
}

int32_t Sources::add(const Image& picture) {
  Entry e;
  auto decoded = std::make_shared<Image>(picture);
  premultiply(*decoded);
  e.decoded = std::move(decoded);
  e.still = true;
  e.width = picture.width();
  e.height = picture.height();
  e.lock = std::make_unique<std::mutex>();
  entries_.push_back(std::move(e));
  return static_cast<int32_t>(entries_.size() - 1);
}

bool Sources::still(int32_t source) const {
  return entries_.at(static_cast<size_t>(source)).still;
}
const std::filesystem::path& Sources::file(int32_t source) const {
  return entries_.at(static_cast<size_t>(source)).file;
}
int32_t Sources::width(int32_t source) const {
  return entries_.at(static_cast<size_t>(source)).width;
}
int32_t Sources::height(int32_t source) const {
  return entries_.at(static_cast<size_t>(source)).height;
}

std::shared_ptr<const Image> Sources::fitted(int32_t source, int32_t width, int32_t height,
                                             media::PictureFit fit, hostsim::Depth depth) const {
  const Entry& e = entries_.at(static_cast<size_t>(source));
  if (e.decoded) {
    if (width != e.width || height != e.height || e.decoded->depth() != depth)
      throw hostsim::HostError("picture: shown at " + std::to_string(e.width) + "x" +
                               std::to_string(e.height) + " only");
    return e.decoded;
  }
  std::lock_guard guard(*e.lock);
  const auto key = std::make_tuple(width, height, static_cast<int>(fit), static_cast<int>(depth));
  if (const auto found = e.fitted.find(key); found != e.fitted.end()) return found->second;
  if (e.fitted.size() >= kFittedKept) e.fitted.erase(e.fitted.begin());
  auto image = std::make_shared<const Image>(
      e.picture->frameAt(0, width, height, fit, depth, media::PictureAlpha::premultiplied));
  e.fitted.emplace(key, image);
  return image;
}

Compositor::Compositor(const Sources& sources, int32_t width, int32_t height, hostsim::Depth depth)
    : sources_(sources), width_(width), height_(height), depth_(depth),
      canvas_(width, height, depth), straight_(width, height, depth) {}

std::shared_ptr<const Image> Compositor::fitted(const PictureValues& picture, Box& box) {
  box = placeBox(picture.place, width_, height_, sources_.width(picture.source),
                 sources_.height(picture.source));
  if (!(box.width > 0) || !(box.height > 0)) return nullptr;
  int32_t w = 0, h = 0;
  fittedSize(box, width_, height_, w, h);
  if (sources_.still(picture.source))
    return sources_.fitted(picture.source, w, h, picture.fit, depth_);
  auto video = videos_.find(picture.source);
  if (video == videos_.end())
    video =
        videos_.emplace(picture.source, media::PictureSource(sources_.file(picture.source))).first;
  return std::make_shared<const Image>(video->second.frameAt(
      picture.seconds, w, h, picture.fit, depth_, media::PictureAlpha::premultiplied));
}

hostsim::text::FontLibrary& Sources::fonts() const {
  std::call_once(fontsOpened_, [this] { fonts_ = std::make_unique<hostsim::text::FontLibrary>(); });
  return *fonts_;
}

Drawn Compositor::draw(const LayerValues& layer) {
  if (const auto* p = std::get_if<PictureValues>(&layer)) {
    Box box;
    std::shared_ptr<const Image> picture = fitted(*p, box);
    return placePicture(std::move(picture), box, width_, height_);
  }
  if (const auto* s = std::get_if<ShapeValues>(&layer))
    return drawShape(*s, width_, height_, depth_);
  if (const auto* g = std::get_if<ProgressValues>(&layer))
    return drawProgress(*g, width_, height_, depth_);
  if (const auto* t = std::get_if<TextValues>(&layer))
    return drawText(fonts(), *t, width_, height_, depth_);
  if (const auto* c = std::get_if<CaptionsValues>(&layer))
    return drawCaptions(fonts(), *c, width_, height_, depth_);
  return {};
}

Drawn Compositor::drawCached(size_t index, const LayerValues& layer) {
  if (cache_.size() <= index) cache_.resize(index + 1);
  Cached& c = cache_[index];
  LayerValues drawnValues = content(layer, sources_);
  if (!c.values || !(*c.values == drawnValues)) {
    c.drawn = draw(layer);
    ++drawn_;
    c.values = std::move(drawnValues);
  }
  return c.drawn;
}

void Compositor::lay(Image& canvas, const LayerValues& layer, size_t index,
                     std::span<const Image* const> effects, size_t& nextEffect, Rect* touched) {
  Rect changed;
  if (const auto* effect = std::get_if<EffectValues>(&layer)) {
    const size_t n = static_cast<size_t>(std::max(effect->images, 1));
    if (nextEffect + n > effects.size())
      throw hostsim::HostError("composition: an effect layer without its image");
    const std::span<const Image* const> images = effects.subspan(nextEffect, n);
    nextEffect += n;
    if (n == 1) {
      changed = composite(canvas, *images[0], 0, 0, Alpha::straight, effect->mix);
    } else {
      // An effect applied once per subpath is one layer: its instances over each other first.
      group_ = *images[0];
      premultiply(*group_);
      for (size_t i = 1; i < n; ++i) composite(*group_, *images[i], 0, 0, Alpha::straight, {});
      changed = composite(canvas, *group_, 0, 0, Alpha::premultiplied, effect->mix);
    }
  } else {
    const Drawn d = drawCached(index, layer);
    if (d.image)
      changed = composite(canvas, *d.image, d.x, d.y, Alpha::premultiplied, mixOf(layer));
  }
  if (touched) *touched = touched->join(changed);
}

void Compositor::rebuildBase(std::span<const LayerValues> bottom) {
  base_.emplace(width_, height_, depth_);
  size_t none = 0;
  for (size_t i = 0; i < bottom.size(); ++i) lay(*base_, bottom[i], i, {}, none, nullptr);
  baseLayers_.clear();
  for (const LayerValues& layer : bottom) baseLayers_.push_back(settled(layer, sources_));
  baseOpaque_ = opaque(*base_);
  canvas_ = *base_;
  dirty_ = {};
}

const Image& Compositor::compose(std::span<const LayerValues> layers,
                                 std::span<const Image* const> effects) {
  if (layers.size() == 1 && effects.size() == 1)
    if (const auto* e = std::get_if<EffectValues>(&layers[0]);
        e && e->images <= 1 && e->mix.blend == Blend::normal && e->mix.opacity >= 1)
      return *effects[0];
  // The bottom layers that can stay put: neither effects nor videos.
  size_t bottom = 0;
  while (bottom < layers.size()) {
    const auto* p = std::get_if<PictureValues>(&layers[bottom]);
    if (std::holds_alternative<EffectValues>(layers[bottom]) || (p && !sources_.still(p->source)))
      break;
    ++bottom;
  }
  const std::span<const LayerValues> still = layers.first(bottom);
  const auto same = [&](const LayerValues& given, const LayerValues& laid) {
    return settled(given, sources_) == laid;
  };
  if (!base_ ||
      !std::equal(still.begin(), still.end(), baseLayers_.begin(), baseLayers_.end(), same)) {
    rebuildBase(still);
  } else if (!dirty_.empty()) {
    // Only what the last frame laid over the base is put back.
    const size_t px = static_cast<size_t>(canvas_.pixelSize());
    for (int32_t y = dirty_.y0; y < dirty_.y1; ++y) {
      if (base_->rowKnownZero(y) && canvas_.rowKnownZero(y)) continue;
      std::memcpy(canvas_.row(y).data() + dirty_.x0 * px, base_->row(y).data() + dirty_.x0 * px,
                  (dirty_.x1 - dirty_.x0) * px);
    }
  }
  Rect touched;
  size_t nextEffect = 0;
  for (size_t i = bottom; i < layers.size(); ++i)
    lay(canvas_, layers[i], i, effects, nextEffect, &touched);
  dirty_ = touched;
  if (baseOpaque_) return canvas_;
  straight_ = canvas_;
  unpremultiply(straight_);
  return straight_;
}

} // namespace sonotrace::compose
