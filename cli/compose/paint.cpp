/*
 * Turns shape and progress layers into premultiplied images cut to the area they touch, and lays
 * an already fitted picture on the frame. Shapes and progress lines take one path: the box is
 * placed, the outline is flattened in box pixels and carried to the frame, coverage fields are
 * built from it, and a per-pixel function mixes colours weighted by that coverage. Pictures are
 * instead sampled backwards, from each frame pixel to the source. The three ways meet in one pixel
 * loop that works at the depth asked for. Colours are mixed premultiplied throughout, so sums and
 * overlays need no division by alpha.
 */
#include "compose/paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "compose/coverage.h"
#include "compose/pixels.h"

namespace sonotrace::compose {
namespace {

using hostsim::Depth;
using hostsim::Image;
using namespace detail;

// Flattened curves stray from the true ones by at most this [frame pixels].
constexpr double kTolerance = 0.05;

// A colour whose channels already carry its alpha. Scaling by a coverage therefore scales alpha
// along with the rest, and weighted sums of such colours stay premultiplied.
struct Premultiplied {
  float r = 0, g = 0, b = 0, a = 0;
  Premultiplied operator*(float k) const { return {r * k, g * k, b * k, a * k}; }
  Premultiplied operator+(const Premultiplied& o) const {
    return {r + o.r, g + o.g, b + o.b, a + o.a};
  }
};

Premultiplied premultiplied(const Color& c) {
  const float a = std::clamp(c.alpha, 0.0f, 1.0f);
  return {c.red * a, c.green * a, c.blue * a, a};
}

// A paint's colour at a point of its box, in fractions of the box.
class PaintAt {
public:
  // Stops are premultiplied before any blending, so a fully transparent stop adds no colour of its
  // own to its neighbours. The sort is stable because two stops at one offset make a hard edge,
  // and their given order decides which colour lies on which side.
  explicit PaintAt(const Paint& paint) : paint_(paint) {
    for (const GradientStop& s : paint.stops) stops_.push_back({s.offset, premultiplied(s.color)});
    std::stable_sort(stops_.begin(), stops_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    solid_ = premultiplied(paint.color);
  }
  bool draws() const { return paint_.kind != Paint::Kind::none; }
  Premultiplied at(double u, double v) const {
    if (paint_.kind == Paint::Kind::solid) return solid_;
    if (stops_.empty()) return {};
    double t = 0;
    if (paint_.kind == Paint::Kind::linear) {
      const double dx = paint_.toX - paint_.fromX, dy = paint_.toY - paint_.fromY;
      const double len2 = dx * dx + dy * dy;
      // Projects the point on the gradient's line: 0 at its start, 1 at its end. From (0,0) to
      // (1,0), u = 0.25 gives t = 0.25 for whatever v. A line of no length would divide by zero,
      // so it gives 0.
      t = len2 > 0 ? ((u - paint_.fromX) * dx + (v - paint_.fromY) * dy) / len2 : 0;
    } else {
      t = paint_.radius > 0 ? std::hypot(u - paint_.fromX, v - paint_.fromY) / paint_.radius : 1;
    }
    // Written as a negation so that a t that is not a number also ends here, with the first stop's
    // colour.
    if (!(t > stops_.front().first)) return stops_.front().second;
    for (size_t i = 1; i < stops_.size(); ++i)
      if (t < stops_[i].first) {
        // The earlier tests leave t0 <= t < t1, so the divisor is above zero even when other stops
        // share an offset.
        const auto& [t0, c0] = stops_[i - 1];
        const auto& [t1, c1] = stops_[i];
        const float k = static_cast<float>((t - t0) / (t1 - t0));
        return c0 * (1 - k) + c1 * k;
      }
    return stops_.back().second;
  }

private:
  const Paint& paint_;
  std::vector<std::pair<double, Premultiplied>> stops_;
  Premultiplied solid_;
};

// An image over `bounds` whose pixel (x, y) of the frame is given by `pixel(x, y)`.
template <class F> Drawn drawn(const Rect& bounds, Depth depth, F&& pixel) {
  if (bounds.empty()) return {};
  auto image = std::make_shared<Image>(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0, depth);
  withImageDepth(depth, [&](auto sample) {
    using P = decltype(sample);
    for (int32_t y = bounds.y0; y < bounds.y1; ++y) {
      // Fetched at the first painted pixel of the row; a row without one is not asked for.
      P* row = nullptr;
      for (int32_t x = bounds.x0; x < bounds.x1; ++x) {
        const Premultiplied c = pixel(x, y);
        // Skips transparent pixels, and alphas that are not numbers too.
        if (!(c.a > 0)) continue;
        if (!row) row = rowOf<P>(*image, y - bounds.y0);
        row[x - bounds.x0] = premultipliedPixel<P>(c.r, c.g, c.b, c.a);
      }
    }
  });
  return {std::move(image), bounds.x0, bounds.y0};
}

} // namespace

Drawn drawShape(const ShapeValues& shape, int32_t frameWidth, int32_t frameHeight, Depth depth) {
  const Box box = placeBox(shape.place, frameWidth, frameHeight);
  if (!(box.width > 0) || !(box.height > 0)) return {};
  // The outline is flattened before it is enlarged, so the tolerance shrinks by the scale: at
  // scale 2 it is 0.025 box pixels, which is 0.05 again on the frame.
  const double scale = largestScale(box.toFrame);
  const std::vector<Polyline> outline =
      transformed(shapeOutline(shape, box.width, box.height, kTolerance / scale), box.toFrame);
  const Rect frame{0, 0, frameWidth, frameHeight};
  const PaintAt fill(shape.fill);
  const Field filled = fill.draws() ? fillCoverage(outline, frame) : Field{};
  const double strokeWidth = shape.strokeWidth * scale;
  const bool stroked = strokeWidth > 0 && shape.stroke.alpha > 0;
  // The field gets no lines when there is no stroke. Its reach is half the width to either side
  // and one pixel more.
  const LineField line(stroked ? outline : std::vector<Polyline>{}, strokeWidth / 2 + 1, frame);
  const Premultiplied stroke = premultiplied(shape.stroke);
  const Affine toBox = box.toFrame.inverse();
  return drawn(filled.bounds.join(line.bounds()), depth, [&](int32_t x, int32_t y) {
    Premultiplied c;
    const Rect& fb = filled.bounds;
    // The image spans fill and stroke together, so a pixel may lie outside the fill's own field,
    // which must not be read there.
    if (x >= fb.x0 && y >= fb.y0 && x < fb.x1 && y < fb.y1)
      if (const float k = filled.at(x, y); k > 0) {
        // The colour is looked up at the pixel's centre, taken back to the box and divided by its
        // size, since gradients are given in fractions of the box.
        const Point p = toBox.apply({x + 0.5, y + 0.5});
        c = fill.at(p.x / box.width, p.y / box.height) * k;
      }
    if (stroked)
      if (const float k = line.coverage(x, y, strokeWidth, -1e300, 1e300); k > 0) {
        const Premultiplied s = stroke * k;
        // The stroke is laid over the fill: at stroke alpha 0.25, three quarters of the fill
        // remain beneath it.
        c = s + c * (1 - s.a);
      }
    return c;
  });
}

Drawn drawProgress(const ProgressValues& progress, int32_t frameWidth, int32_t frameHeight,
                   Depth depth) {
  const Box box = placeBox(progress.place, frameWidth, frameHeight);
  if (!(box.width > 0) || !(box.height > 0)) return {};
  const double scale = largestScale(box.toFrame);
  const double width = progressThickness(progress, box.width, box.height) * scale;
  const std::vector<Polyline> lines =
      transformed(progressLine(progress, box.width, box.height, kTolerance / scale), box.toFrame);
  const Rect frame{0, 0, frameWidth, frameHeight};
  const LineField line(lines, width / 2 + 1, frame);
  // Measured along the line after its transform, so in frame pixels: a fraction of 0.25 on a 400
  // pixel line cuts at 100.
  const double cut = std::clamp(progress.fraction, 0.0, 1.0) * line.length();
  const Premultiplied played = premultiplied(progress.played);
  const Premultiplied unplayed = premultiplied(progress.unplayed);
  Field knob;
  if (progress.knob > 0) {
    const Point at = line.pointAt(cut);
    const double r = progress.knob * scale;
    Polyline circle;
    circle.closed = true;
    // The fewest sides that keep the polygon within the tolerance of the circle: for r = 10,
    // acos(0.995) is about 0.1 and n is 32. Below r = 0.025 the cosine would fall under -1,
    // outside acos's domain, hence the max; the result is then raised to 8.
    const int n = clampToInt(
        std::ceil(std::numbers::pi / std::acos(std::max(-1.0, 1 - kTolerance / r))), 8, 100000);
    for (int i = 0; i < n; ++i)
      circle.points.push_back({at.x + r * std::cos(2 * std::numbers::pi * i / n),
                               at.y + r * std::sin(2 * std::numbers::pi * i / n)});
    knob = fillCoverage({circle}, frame);
  }
  const Premultiplied knobColor = premultiplied(progress.knobColor);
  return drawn(line.bounds().join(knob.bounds), depth, [&](int32_t x, int32_t y) {
    // The two ranges meet at the cut and their colours are added, not laid over each other; the
    // knob then goes on top of the sum.
    Premultiplied c = played * line.coverage(x, y, width, 0, cut) +
                      unplayed * line.coverage(x, y, width, cut, line.length());
    const Rect& kb = knob.bounds;
    if (x >= kb.x0 && y >= kb.y0 && x < kb.x1 && y < kb.y1)
      if (const float k = knob.at(x, y); k > 0) {
        const Premultiplied s = knobColor * k;
        c = s + c * (1 - s.a);
      }
    return c;
  });
}

void fittedSize(const Box& box, int32_t frameWidth, int32_t frameHeight, int32_t& width,
                int32_t& height) {
  double w = box.width, h = box.height;
  // A box that is merely moved keeps its own size, which lets placePicture share the pixels.
  // Otherwise both sides grow by the one largest scale.
  if (!box.toFrame.translationOnly()) {
    const double s = largestScale(box.toFrame);
    w *= s;
    h *= s;
  }
  const double most = 4.0 * std::max(frameWidth, 1) * std::max(frameHeight, 1);
  if (w * h > most) { // also catches what is not finite
    // The root shares the reduction between both sides and so keeps the aspect. On a 1920 x 1080
    // frame the limit is 8294400 pixels, and a box of 8000 x 4000 comes down to 4073 x 2036.
    const double k = std::sqrt(most / (w * h));
    w *= k;
    h *= k;
  }
  const auto side = [](double v) {
    return static_cast<int32_t>(std::clamp(std::round(std::isfinite(v) ? v : 1), 1.0, 32768.0));
  };
  width = side(w);
  height = side(h);
}

Drawn placePicture(std::shared_ptr<const Image> fitted, const Box& box, int32_t frameWidth,
                   int32_t frameHeight) {
  if (!fitted) return {};
  const Affine& t = box.toFrame;
  // Fitting rounded the sides, and these factors undo it: a box 100.4 wide fitted to 100 pixels
  // gives 1.004, so the picture still fills its exact box.
  const double sx = box.width / fitted->width(), sy = box.height / fitted->height();
  // From the fitted picture's pixels to the frame.
  const Affine toFrame{t.a * sx, t.b * sx, t.c * sy, t.d * sy, t.e, t.f};
  // The limit of 1e9 keeps the rounded offsets within int32_t. The shared picture is not cut to
  // the frame and may hang over its edges.
  if (toFrame.translationOnly() && std::abs(toFrame.e) < 1e9 && std::abs(toFrame.f) < 1e9 &&
      std::abs(toFrame.e - std::round(toFrame.e)) < 1e-6 &&
      std::abs(toFrame.f - std::round(toFrame.f)) < 1e-6)
    return {std::move(fitted), static_cast<int32_t>(std::round(toFrame.e)),
            static_cast<int32_t>(std::round(toFrame.f))};
  const double w = fitted->width(), h = fitted->height();
  std::vector<Polyline> corners{Polyline{{{0, 0}, {w, 0}, {w, h}, {0, h}}, true}};
  corners = transformed(std::move(corners), toFrame);
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const Point& p : corners[0].points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  // Rounded outwards to whole pixels, then held to the frame. A picture wholly off the frame ends
  // with an empty rectangle, for which drawn() gives no image.
  const Rect bounds{
      clampToInt(std::floor(x0), 0, frameWidth), clampToInt(std::floor(y0), 0, frameHeight),
      clampToInt(std::ceil(x1), 0, frameWidth), clampToInt(std::ceil(y1), 0, frameHeight)};
  const Affine back = toFrame.inverse();
  const Image& source = *fitted;
  Drawn out;
  withImageDepth(source.depth(), [&](auto sample) {
    using P = decltype(sample);
    // Outside the source everything is transparent, so the picture's edges fade out instead of
    // repeating their last pixels.
    const auto texel = [&](int32_t x, int32_t y) -> Premultiplied {
      if (x < 0 || y < 0 || x >= source.width() || y >= source.height()) return {};
      const P& p = source.at<P>(x, y);
      return {unit<P>(p.red), unit<P>(p.green), unit<P>(p.blue), unit<P>(p.alpha)};
    };
    out = drawn(bounds, source.depth(), [&](int32_t x, int32_t y) {
      const Point p = back.apply({x + 0.5, y + 0.5});
      // Texel centres lie at halves, so half a pixel is taken off: p.x = 3.25 gives u = 2.75,
      // which mixes texels 2 and 3 by 0.25 and 0.75.
      const double u = p.x - 0.5, v = p.y - 0.5;
      const double fu = std::floor(u), fv = std::floor(v);
      // Lets -1 through, where the right or lower neighbour is still inside the source. It must
      // stand before the casts, as it also refuses values that are not numbers or do not fit an
      // integer.
      if (!(fu >= -1 && fv >= -1 && fu < w && fv < h)) return Premultiplied{};
      const auto ix = static_cast<int32_t>(fu), iy = static_cast<int32_t>(fv);
      const float ku = static_cast<float>(u - fu), kv = static_cast<float>(v - fv);
      return (texel(ix, iy) * (1 - ku) + texel(ix + 1, iy) * ku) * (1 - kv) +
             (texel(ix, iy + 1) * (1 - ku) + texel(ix + 1, iy + 1) * ku) * kv;
    });
  });
  return out;
}

} // namespace sonotrace::compose
