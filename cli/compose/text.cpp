#include "compose/text.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "compose/pixels.h"

namespace sonotrace::compose {
namespace {

using hostsim::Image;
namespace text = hostsim::text;

// The look scaled with the letters, so that an outline, a shadow or a box grows with them.
text::Paint scaled(text::Paint p, float s) {
  p.outlineWidth *= s;
  if (p.shadow) {
    p.shadow->dx *= s;
    p.shadow->dy *= s;
    p.shadow->blur *= s;
  }
  if (p.backdrop) {
    p.backdrop->padX *= s;
    p.backdrop->padY *= s;
    p.backdrop->radius *= s;
  }
  return p;
}

text::CaptionLook scaled(text::CaptionLook look, float s) {
  look.activeEmbolden *= s;
  look.spokenEmbolden *= s;
  look.upcomingEmbolden *= s;
  look.pillPadX *= s;
  look.pillPadY *= s;
  return look;
}

// How far the paint draws beyond the glyphs' box at each side [pixels]: the outline, the box,
// the shadow's offset and blur.
double growthX(const text::Paint& paint) {
  return paint.outlineWidth + (paint.backdrop ? paint.backdrop->padX : 0) +
         (paint.shadow ? std::abs(paint.shadow->dx) + paint.shadow->blur : 0);
}
double growthY(const text::Paint& paint) {
  return paint.outlineWidth + (paint.backdrop ? paint.backdrop->padY : 0) +
         (paint.shadow ? std::abs(paint.shadow->dy) + paint.shadow->blur : 0);
}

// The widest the lines may be for what the paint draws around them to stay in the safe area.
double availableWidth(const SafeArea& safe, int32_t frameWidth, const text::Paint& paint) {
  return std::max(1.0, frameWidth - safe.left - safe.right - 2 * growthX(paint));
}

// The style shaped on the frame: scaled with the layer, its lines as wide as the box but never
// wider than the safe area (as wide as the safe area when `fill` and the layer gives no width).
// `paint` is already scaled.
text::TextStyle styleOnFrame(text::TextStyle style, const text::Paint& paint,
                             const Placement& place, const SafeArea& safe, int32_t frameWidth,
                             bool fill) {
  const double s = place.scale;
  style.size *= s;
  style.letterSpacing *= s;
  const double room = availableWidth(safe, frameWidth, paint);
  style.boxWidth = place.width ? std::min(std::max(0.0, place.width->pixels(frameWidth)) * s, room)
                   : fill      ? room
                               : 0;
  return style;
}

// How far [lo, hi] must move to lie inside [a, b] (centred on it when it is wider).
double moveInside(double lo, double hi, double a, double b) {
  if (hi - lo > b - a) return (a + b) / 2 - (lo + hi) / 2;
  if (lo < a) return a - lo;
  if (hi > b) return b - hi;
  return 0;
}

// Moves the placed texts so that their ink's box (grown by what the paint draws around the
// glyphs) lies inside the safe area.
void keepInside(std::vector<PlacedText>& placed, const SafeArea& safe, int32_t frameWidth,
                int32_t frameHeight) {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const PlacedText& p : placed) {
    const double growX = growthX(p.paint), growY = growthY(p.paint);
    const double w = p.layout.width, h = p.layout.height;
    for (const Point corner : {Point{-growX, -growY}, Point{w + growX, -growY},
                               Point{-growX, h + growY}, Point{w + growX, h + growY}}) {
      const Point q = p.turn.apply({p.x + corner.x, p.y + corner.y});
      x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x),
      y1 = std::max(y1, q.y);
    }
  }
  if (placed.empty() || !std::isfinite(x0) || !std::isfinite(y0)) return;
  const double dx = moveInside(x0, x1, safe.left, frameWidth - safe.right);
  const double dy = moveInside(y0, y1, safe.top, frameHeight - safe.bottom);
  for (PlacedText& p : placed) {
    p.turn.e += dx;
    p.turn.f += dy;
  }
}

// Lays out `contents`, each in its style (already on the frame's scale), and places them as one
// stack: the first at the layer's anchor, scaled and turned with the layer; the others beside it
// away from the anchor (above it when `upwards`), `gap` pixels apart; then the stack moved inside
// the safe area. Without a box width, a line wider than the safe area breaks to fit it.
std::vector<PlacedText> placeStack(text::FontLibrary& fonts,
                                   const std::vector<std::string_view>& contents,
                                   const std::vector<text::TextStyle>& styles,
                                   const text::Paint& paint, const Placement& place,
                                   const SafeArea& safe, int32_t frameWidth, int32_t frameHeight,
                                   bool upwards, double gap) {
  const double s = place.scale;
  std::vector<PlacedText> out;
  if (!(s > 1e-4) || contents.empty() || !(styles.front().size > 0)) return out;
  const text::Paint drawn = scaled(paint, static_cast<float>(s));
  const double room = availableWidth(safe, frameWidth, drawn);
  for (size_t i = 0; i < contents.size(); ++i) {
    const text::TextStyle& style = styles[i];
    PlacedText& p = out.emplace_back();
    p.layout = text::shapeText(fonts, contents[i], style);
    if (style.boxWidth == 0 && p.layout.width > room) {
      text::TextStyle fitted = style;
      fitted.boxWidth = room;
      p.layout = text::shapeText(fonts, contents[i], fitted);
    }
    p.paint = drawn;
  }
  // The box of the first, in the layer's unscaled pixels, gives the drawing's place on the frame.
  const text::TextLayout& first = out.front().layout;
  Placement own = place;
  own.width = Length{std::max(first.width, 1.0f) / s, false};
  own.height.reset();
  const Box box = placeBox(own, frameWidth, frameHeight, std::max(first.width, 1.0f) / s,
                           std::max(first.height, 1.0f) / s);
  const Affine& t = box.toFrame;
  const Affine turn{t.a / s, t.b / s, t.c / s, t.d / s, t.e, t.f};
  const double column = static_cast<int>(place.anchor) % 3 * 0.5;
  double y = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    PlacedText& p = out[i];
    if (i > 0) y = upwards ? y - gap - p.layout.height : y + out[i - 1].layout.height + gap;
    p.x = (first.width - p.layout.width) * column;
    p.y = y;
    p.turn = turn;
  }
  keepInside(out, safe, frameWidth, frameHeight);
  const bool turned = !(turn.a == 1 && turn.b == 0 && turn.c == 0 && turn.d == 1);
  for (PlacedText& p : out) {
    p.turned = turned;
    if (turned) continue;
    p.x += p.turn.e;
    p.y += p.turn.f;
    p.turn = Affine{};
  }
  return out;
}

// Rasters laid over each other into one premultiplied image at the render depth.
Drawn toImage(const std::vector<text::TextRaster>& rasters, hostsim::Depth depth) {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (const text::TextRaster& r : rasters) {
    if (r.width <= 0 || r.height <= 0) continue;
    left = any ? std::min(left, r.left) : r.left;
    top = any ? std::min(top, r.top) : r.top;
    right = any ? std::max(right, r.left + r.width) : r.left + r.width;
    bottom = any ? std::max(bottom, r.top + r.height) : r.top + r.height;
    any = true;
  }
  if (!any) return {};
  std::vector<float> rgba(static_cast<size_t>(right - left) * (bottom - top) * 4, 0.0f);
  for (const text::TextRaster& r : rasters)
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const float* s = &r.rgba[(static_cast<size_t>(y) * r.width + x) * 4];
        float* d =
            &rgba[(static_cast<size_t>(y + r.top - top) * (right - left) + (x + r.left - left)) *
                  4];
        for (int c = 0; c < 4; ++c) d[c] = s[c] + d[c] * (1 - s[3]);
      }
  auto image = std::make_shared<Image>(right - left, bottom - top, depth);
  detail::withImageDepth(depth, [&](auto pixel) {
    using P = decltype(pixel);
    for (int y = 0; y < image->height(); ++y) {
      P* row = detail::rowOf<P>(*image, y);
      for (int x = 0; x < image->width(); ++x) {
        const float* s = &rgba[(static_cast<size_t>(y) * image->width() + x) * 4];
        row[x] = detail::premultipliedPixel<P>(s[0], s[1], s[2], std::min(s[3], 1.0f));
      }
    }
  });
  return {image, left, top};
}

// The placed texts drawn: straight onto the frame's pixels, or for a turned layer in its own
// drawing space and then turned onto the frame.
Drawn drawPlaced(text::FontLibrary& fonts, const std::vector<PlacedText>& placed,
                 int32_t frameWidth, int32_t frameHeight, hostsim::Depth depth) {
  std::vector<text::TextRaster> rasters;
  for (const PlacedText& p : placed)
    rasters.push_back(text::rasterise(fonts, p.layout, p.paint, p.x, p.y, p.looks, p.decorations));
  Drawn drawn = toImage(rasters, depth);
  if (placed.empty() || !placed.front().turned || !drawn.image) return drawn;
  const Affine& t = placed.front().turn;
  Box box;
  box.width = drawn.image->width();
  box.height = drawn.image->height();
  box.toFrame = {
      t.a, t.b, t.c, t.d, t.a * drawn.x + t.c * drawn.y + t.e, t.b * drawn.x + t.d * drawn.y + t.f};
  return placePicture(std::move(drawn.image), box, frameWidth, frameHeight);
}

bool fromBottom(Anchor anchor) {
  return anchor == Anchor::bottomLeft || anchor == Anchor::bottom || anchor == Anchor::bottomRight;
}

} // namespace

PlacedText placeText(text::FontLibrary& fonts, const TextValues& t, int32_t frameWidth,
                     int32_t frameHeight) {
  const text::TextStyle style =
      styleOnFrame(t.style, scaled(t.paint, static_cast<float>(t.place.scale)), t.place, t.safe,
                   frameWidth, false);
  std::vector<PlacedText> placed = placeStack(fonts, {t.text}, {style}, t.paint, t.place, t.safe,
                                              frameWidth, frameHeight, false, 0);
  return placed.empty() ? PlacedText{} : std::move(placed.front());
}

text::TextStyle drawnStyle(const CaptionsValues& c, int32_t frameWidth, int32_t) {
  return styleOnFrame(c.style, scaled(c.paint, static_cast<float>(c.place.scale)), c.place, c.safe,
                      frameWidth, true);
}

std::vector<PlacedText> placeCaptions(text::FontLibrary& fonts, const CaptionsValues& c,
                                      int32_t frameWidth, int32_t frameHeight) {
  if (!c.pages || c.shown.empty()) return {};
  // Each page in the style with its own italic words.
  const text::TextStyle style = drawnStyle(c, frameWidth, frameHeight);
  std::vector<std::string_view> contents;
  std::vector<text::TextStyle> styles;
  for (const ShownPage& shown : c.shown) {
    const text::CaptionPage& page = c.pages->pages.at(static_cast<size_t>(shown.index));
    contents.push_back(page.text);
    styles.push_back(text::pageStyle(page, style));
  }
  std::vector<PlacedText> placed =
      placeStack(fonts, contents, styles, c.paint, c.place, c.safe, frameWidth, frameHeight,
                 fromBottom(c.place.anchor), style.size * 0.25);
  const text::CaptionLook look = scaled(c.look, static_cast<float>(c.place.scale));
  for (size_t i = 0; i < placed.size(); ++i) {
    const ShownPage& shown = c.shown[i];
    text::captionLooks(c.pages->pages.at(static_cast<size_t>(shown.index)), placed[i].layout,
                       shown.seconds, look, placed[i].looks, placed[i].decorations);
  }
  return placed;
}

Drawn drawText(text::FontLibrary& fonts, const TextValues& t, int32_t frameWidth,
               int32_t frameHeight, hostsim::Depth depth) {
  PlacedText placed = placeText(fonts, t, frameWidth, frameHeight);
  if (placed.layout.glyphs.empty() && !placed.paint.backdrop) return {};
  return drawPlaced(fonts, {std::move(placed)}, frameWidth, frameHeight, depth);
}

Drawn drawCaptions(text::FontLibrary& fonts, const CaptionsValues& c, int32_t frameWidth,
                   int32_t frameHeight, hostsim::Depth depth) {
  return drawPlaced(fonts, placeCaptions(fonts, c, frameWidth, frameHeight), frameWidth,
                    frameHeight, depth);
}

std::vector<ShownPage> shownPages(const CaptionPages& pages, const text::CaptionLook& look,
                                  double seconds) {
  std::vector<ShownPage> shown;
  for (size_t i = 0; i < pages.pages.size(); ++i) {
    const text::CaptionPage& page = pages.pages[i];
    if (!(page.start <= seconds && seconds < page.end)) continue;
    ShownPage s;
    s.index = static_cast<int32_t>(i);
    s.active = text::activeWord(page, seconds);
    for (const text::PageWord& w : page.words) s.spoken += w.end <= seconds;
    s.entering = text::entering(page, seconds, look);
    s.seconds = seconds;
    shown.push_back(s);
  }
  return shown;
}

} // namespace sonotrace::compose
