/*
 * Puts a frame together from its layers, redoing just the parts that differ from the frame before.
 * Sources holds what workers share: still pictures, the font library and text drawings, behind
 * locks. A Compositor holds one worker's state: its open videos, a drawing per layer, a base of
 * the unmoving bottom layers, and the canvas as last laid. compose rebuilds the base when its
 * layers change, then layAbove gathers the other layers, chooseRelaid marks which to lay again,
 * restoreFromBase clears their places, and they are blended bottom to top. Sources are added
 * before workers start, as the entries are read without a lock.
 */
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
// Text drawings kept for all workers: the pages and words of the frames in flight, and more.
constexpr size_t kDrawingsKept = 16;

// The reference points into the layer given, which has to outlive it.
const Mix& mixOf(const LayerValues& layer) {
  return std::visit([](const auto& v) -> const Mix& { return v.mix; }, layer);
}

// The layer's values without what cannot change its pixels: the time into a still picture.
LayerValues settled(LayerValues layer, const Sources& sources) {
  // With its time zeroed, a still picture compares equal from frame to frame, so neither its
  // drawing nor the base is made again.
  if (auto* p = std::get_if<PictureValues>(&layer); p && sources.still(p->source)) p->seconds = 0;
  return layer;
}

// The layer as drawn: its values without the mix, which only the laying uses.
// The rows of a frame-sized image that are not known to be clear, across its width: what
// compositing it may touch.
Rect inkRows(const Image& image) {
  // Trimmed from the top and bottom alone: with rows 0-9 and 90-99 of 100 clear the result is rows
  // 10 to 90, whatever is clear in between.
  int32_t y0 = 0, y1 = image.height();
  while (y0 < y1 && image.rowKnownZero(y0)) ++y0;
  while (y1 > y0 && image.rowKnownZero(y1 - 1)) --y1;
  return y0 < y1 ? Rect{0, y0, image.width(), y1} : Rect{};
}

// A fade that changes just the opacity therefore finds its earlier drawing again.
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
  // Held by pointer because a mutex cannot move, while entries do when the vector grows.
  e.lock = std::make_unique<std::mutex>();
  if (!e.still) e.picture.reset(); // every worker decodes a video of its own
  entries_.push_back(std::move(e));
  return static_cast<int32_t>(entries_.size() - 1);
}

int32_t Sources::add(const Image& picture) {
  Entry e;
  // A copy, so the caller's picture keeps its straight alpha. The entry has no file and is marked
  // still, which keeps it away from the video path.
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
  // at() throws on an index out of range, and a negative one becomes a huge size_t and is caught
  // the same way.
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
    // A picture given as pixels has no file to decode from, so it exists at one size and depth;
    // another request is an error, not a resize.
    if (width != e.width || height != e.height || e.decoded->depth() != depth)
      throw hostsim::HostError("picture: shown at " + std::to_string(e.width) + "x" +
                               std::to_string(e.height) + " only");
    return e.decoded;
  }
  // Held through the decode: a second worker wanting the same size waits and finds it ready, while
  // other pictures, having their own locks, go on.
  std::lock_guard guard(*e.lock);
  const auto key = std::make_tuple(width, height, static_cast<int>(fit), static_cast<int>(depth));
  if (const auto found = e.fitted.find(key); found != e.fitted.end()) return found->second;
  // Drops the first entry in the map's order, not the oldest. A frame still using that image keeps
  // it alive through its shared_ptr.
  if (e.fitted.size() >= kFittedKept) e.fitted.erase(e.fitted.begin());
  auto image = std::make_shared<const Image>(
      e.picture->frameAt(0, width, height, fit, depth, media::PictureAlpha::premultiplied));
  e.fitted.emplace(key, image);
  return image;
}

Drawn Sources::sharedDrawing(const LayerValues& content, int32_t width, int32_t height,
                             hostsim::Depth depth, const std::function<Drawn()>& draw) const {
  std::shared_future<Drawn> drawing;
  std::promise<Drawn> mine;
  {
    // Search and insertion share one lock, so of several workers asking for the same drawing one
    // becomes its maker and the others get its future.
    std::lock_guard guard(drawingsLock_);
    const auto it = std::find_if(drawings_.begin(), drawings_.end(), [&](const Drawing& d) {
      return d.width == width && d.height == height && d.depth == depth && d.content == content;
    });
    if (it != drawings_.end()) {
      drawing = it->drawn;
    } else {
      drawings_.push_front({content, width, height, depth, mine.get_future().share()});
      // The entry added longest ago goes; being found again does not move one forward. Workers
      // waiting on a dropped entry hold their own copy of the future.
      if (drawings_.size() > kDrawingsKept) drawings_.pop_back();
    }
  }
  // Another worker's drawing, done or under way; what its draw threw is thrown here too.
  if (drawing.valid()) return drawing.get();
  // Drawn outside the lock, so workers with other drawings are not held up.
  try {
    Drawn drawn = draw();
    mine.set_value(drawn);
    return drawn;
  } catch (...) {
    // The waiting workers must get an answer too. The failed entry stays in the list, so the same
    // content throws again until it is pushed out.
    mine.set_exception(std::current_exception());
    throw;
  }
}

// The sources are held by reference and have to outlive the compositor.
Compositor::Compositor(const Sources& sources, int32_t width, int32_t height, hostsim::Depth depth)
    : sources_(sources), width_(width), height_(height), depth_(depth),
      canvas_(width, height, depth), straight_(width, height, depth) {}

std::shared_ptr<const Image> Compositor::fitted(const PictureValues& picture, Box& box) {
  box = placeBox(picture.place, width_, height_, sources_.width(picture.source),
                 sources_.height(picture.source));
  // A NaN size fails this test as well; the caller gets no picture, though box has been set.
  if (!(box.width > 0) || !(box.height > 0)) return nullptr;
  int32_t w = 0, h = 0;
  fittedSize(box, width_, height_, w, h);
  if (sources_.still(picture.source))
    return sources_.fitted(picture.source, w, h, picture.fit, depth_);
  // Opened at first use and kept for later frames. Each compositor has its own, so no lock is
  // needed.
  auto video = videos_.find(picture.source);
  if (video == videos_.end())
    video =
        videos_.emplace(picture.source, media::PictureSource(sources_.file(picture.source))).first;
  return std::make_shared<const Image>(video->second.frameAt(
      picture.seconds, w, h, picture.fit, depth_, media::PictureAlpha::premultiplied));
}

hostsim::text::FontLibrary& Sources::fonts() const {
  // Whichever worker first needs fonts opens them while others wait; if opening throws, the next
  // call tries again.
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
  // Text and captions go through the shared list, as several workers often show the same words.
  // The key leaves out the mix, so workers at different points of a fade share a drawing.
  if (const auto* t = std::get_if<TextValues>(&layer))
    return sources_.sharedDrawing(content(layer, sources_), width_, height_, depth_,
                                  [&] { return drawText(fonts(), *t, width_, height_, depth_); });
  if (const auto* c = std::get_if<CaptionsValues>(&layer))
    return sources_.sharedDrawing(content(layer, sources_), width_, height_, depth_, [&] {
      return drawCaptions(fonts(), *c, width_, height_, depth_);
    });
  return {};
}

Drawn Compositor::drawCached(size_t index, const LayerValues& layer) {
  if (cache_.size() <= index) cache_.resize(index + 1);
  Cached& c = cache_[index];
  LayerValues drawnValues = content(layer, sources_);
  // The values are stored after the draw, so one that throws leaves the slot matching its old
  // drawing. Unchanged values return the same image pointer, which chooseRelaid relies on.
  if (!c.values || !(*c.values == drawnValues)) {
    c.drawn = draw(layer);
    ++drawn_;
    c.values = std::move(drawnValues);
  }
  return c.drawn;
}

Rect Compositor::layEffect(Image& canvas, std::span<const Image* const> images, const Mix& mix) {
  // A single image can take the mix directly, with no group to build.
  if (images.size() == 1) return composite(canvas, *images[0], 0, 0, Alpha::straight, mix);
  // An effect applied once per subpath is one layer: its instances over each other first.
  group_ = *images[0];
  premultiply(*group_);
  for (size_t i = 1; i < images.size(); ++i)
    composite(*group_, *images[i], 0, 0, Alpha::straight, {});
  return composite(canvas, *group_, 0, 0, Alpha::premultiplied, mix);
}

void Compositor::lay(Image& canvas, const LayerValues& layer, size_t index,
                     std::span<const Image* const> effects, size_t& nextEffect, Rect* touched) {
  Rect changed;
  if (const auto* effect = std::get_if<EffectValues>(&layer)) {
    const size_t n = static_cast<size_t>(std::max(effect->images, 1));
    // Effect images arrive as one flat list in layer order, and nextEffect is the place reached.
    // With image counts 2 and 1 the layers take entries 0-1 and 2.
    if (nextEffect + n > effects.size())
      throw hostsim::HostError("composition: an effect layer without its image");
    changed = layEffect(canvas, effects.subspan(nextEffect, n), effect->mix);
    nextEffect += n;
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
  // The mix is kept here, unlike in the drawing cache: it is baked into the base, so a changed
  // opacity has to rebuild it.
  for (const LayerValues& layer : bottom) baseLayers_.push_back(settled(layer, sources_));
  // Tested once per rebuild, as normal mixing over an alpha of 1 keeps it: sa + 1 * (1 - sa) = 1.
  baseOpaque_ = opaque(*base_);
  canvas_ = *base_;
  // The canvas is now the bare base, so nothing from an earlier frame counts as laid.
  laid_.clear();
}

void Compositor::chooseRelaid(bool rebuilt, const Rect& frame) {
  // Laid again: what changed (its old and new parts put back from the base), then, until none
  // is left, every layer over a part put back, whose whole part is put back with it.
  const bool sameLayers = !rebuilt && laid_.size() == laying_.size();
  redo_.assign(laying_.size(), 0);
  restore_.clear();
  // With a different number of layers the old and new cannot be paired, so the whole frame is put
  // back and every layer laid again.
  if (!rebuilt && !sameLayers) restore_.push_back(frame);
  for (size_t k = 0; k < laying_.size(); ++k) {
    const Laid& now = laying_[k];
    if (sameLayers) {
      const Laid& was = laid_[k];
      // Images are compared by pointer, not by pixels. An effect layer is treated as changed in
      // every frame.
      if (!now.effect && !was.effect && now.drawn.image == was.drawn.image &&
          now.drawn.x == was.drawn.x && now.drawn.y == was.drawn.y && now.mix == was.mix)
        continue;
      restore_.push_back(was.rect);
      restore_.push_back(now.rect);
    }
    redo_[k] = 1;
  }
  const auto overRestored = [&](const Rect& r) {
    return std::any_of(restore_.begin(), restore_.end(),
                       [&](const Rect& p) { return !p.meet(r).empty(); });
  };
  // If A at columns 0-10 changes, B at 5-20 is laid again and its place restored, which then
  // reaches C at 15-30. Without restoring B's whole place, B would be blended twice where its old
  // pixels remain. Passes repeat because a newly restored part can touch a layer lower down; each
  // one marks another layer, so they end.
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t k = 0; k < laying_.size(); ++k)
      if (!redo_[k] && overRestored(laying_[k].rect)) {
        redo_[k] = 1;
        restore_.push_back(laying_[k].rect);
        grew = true;
      }
  }
}

void Compositor::restoreFromBase(const Rect& frame) {
  const size_t px = static_cast<size_t>(canvas_.pixelSize());
  for (const Rect& given : restore_) {
    const Rect r = given.meet(frame);
    if (r.empty()) continue;
    for (int32_t y = r.y0; y < r.y1; ++y) {
      // Two rows known to be zero already match.
      if (base_->rowKnownZero(y) && canvas_.rowKnownZero(y)) continue;
      // Canvas and base share size and depth, so the same byte offset fits both: column 10 at 4
      // bytes a pixel starts at byte 40.
      std::memcpy(canvas_.row(y).data() + r.x0 * px, base_->row(y).data() + r.x0 * px,
                  static_cast<size_t>(r.x1 - r.x0) * px);
    }
  }
}

void Compositor::layAbove(std::span<const LayerValues> layers, size_t first,
                          std::span<const Image* const> effects, bool rebuilt) {
  const Rect frame{0, 0, width_, height_};
  // This loop leaves canvas_ and laid_ alone, so a missing image or a failed drawing throws while
  // the two still agree.
  laying_.clear();
  size_t nextEffect = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    Laid l;
    l.mix = mixOf(layers[i]);
    if (const auto* effect = std::get_if<EffectValues>(&layers[i])) {
      const size_t n = static_cast<size_t>(std::max(effect->images, 1));
      if (nextEffect + n > effects.size())
        throw hostsim::HostError("composition: an effect layer without its image");
      l.images = effects.subspan(nextEffect, n);
      nextEffect += n;
      l.effect = true;
      for (const Image* image : l.images) l.rect = l.rect.join(inkRows(*image));
    } else {
      // Cache slots are numbered through the whole stack: with two layers in the base, the first
      // one above it uses slot 2.
      l.drawn = drawCached(first + i, layers[i]);
      if (l.drawn.image)
        l.rect = Rect{l.drawn.x, l.drawn.y, l.drawn.x + l.drawn.image->width(),
                      l.drawn.y + l.drawn.image->height()}
                     .meet(frame);
    }
    laying_.push_back(l);
  }
  chooseRelaid(rebuilt, frame);
  // Every part is restored before anything is laid; restoring later would wipe out layers just
  // drawn. A rebuilt canvas is already the base.
  if (!rebuilt) restoreFromBase(frame);
  // Bottom to top, so relaid layers keep their order over one another.
  for (size_t k = 0; k < laying_.size(); ++k) {
    if (!redo_[k]) continue;
    ++laidCount_;
    const Laid& l = laying_[k];
    if (l.effect)
      layEffect(canvas_, l.images, l.mix);
    else if (l.drawn.image)
      composite(canvas_, *l.drawn.image, l.drawn.x, l.drawn.y, Alpha::premultiplied, l.mix);
  }
  // Kept for comparison with the next frame. The image spans of effects point at this call's
  // arguments, so just their flag and rectangle may be read then.
  laid_.swap(laying_);
}

const Image& Compositor::compose(std::span<const LayerValues> layers,
                                 std::span<const Image* const> effects) {
  // A lone effect at full opacity is already the finished frame in straight alpha. The caller's
  // own image is returned, and the base and canvas keep the last frame composed.
  if (layers.size() == 1 && effects.size() == 1)
    if (const auto* e = std::get_if<EffectValues>(&layers[0]);
        e && e->images <= 1 && e->mix.blend == Blend::normal && e->mix.opacity >= 1)
      return *effects[0];
  // The bottom layers that can stay put: neither effects nor videos.
  size_t bottom = 0;
  // Stops at the first effect or video, even with still layers above it: picture, text, effect,
  // text gives a base of two.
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
  // Comparing both ranges to their ends means a layer added to or removed from the base also
  // rebuilds it.
  const bool rebuilt = !base_ || !std::equal(still.begin(), still.end(), baseLayers_.begin(),
                                             baseLayers_.end(), same);
  if (rebuilt) rebuildBase(still);
  layAbove(layers.subspan(bottom), bottom, effects, rebuilt);
  if (baseOpaque_) return canvas_;
  // Converted in a copy, because the next frame builds on the premultiplied canvas. The result is
  // a member either way, overwritten by a later call.
  straight_ = canvas_;
  unpremultiply(straight_);
  return straight_;
}

} // namespace sonotrace::compose
