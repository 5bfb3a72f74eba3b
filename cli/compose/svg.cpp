/*
 * Writes a stack of layers as one SVG document, with vector elements for shapes, progress lines
 * and glyph outlines, and embedded PNGs for pictures and colour glyphs. The layers are taken in
 * order and each appends its elements to a shared body, so later ones lie on top. On the way they
 * also gather gradient definitions, running numbers for ids, and a flag for embedded pictures. The
 * header and definitions depend on what was gathered, so the document is put together after the
 * last layer. Geometry comes from the same placing and flattening functions the raster uses.
 */
#include "compose/svg.h"

#include <hostsim/media/image_file.h>
#include <hostsim/text/raster.h>

#include "compose/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <hostsim/error.h>
#include <hostsim/media/image_file.h>

#include "compose/blend.h"
#include "compose/geometry.h"
#include "compose/pixels.h"

namespace sonotrace::compose {
namespace {

using hostsim::Depth;
using hostsim::Image;
using hostsim::media::svgNumber;
using namespace detail;

// Flattened curves stray from the true ones by at most this [frame pixels], as in the raster.
constexpr double kTolerance = 0.05;

// Takes three bytes at a time as one 24-bit number and writes it as four digits of six bits. Bytes
// missing at the end count as zero and their digits become '=': the single byte 0x4D gives "TQ==".
std::string base64(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = uint32_t{bytes[i]} << 16 |
                       (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// A premultiplied picture as a PNG with straight alpha: 8 bits from 8, else 16.
std::vector<uint8_t> pngOf(const Image& premultiplied) {
  // Sources deeper than 8 bits, float ones included, are written at 16.
  Image out(premultiplied.width(), premultiplied.height(),
            premultiplied.depth() == Depth::bits8 ? Depth::bits8 : Depth::bits16);
  withImageDepth(premultiplied.depth(), [&](auto sample) {
    using P = decltype(sample);
    for (int32_t y = 0; y < out.height(); ++y) {
      const P* in = rowOf<P>(premultiplied, y);
      for (int32_t x = 0; x < out.width(); ++x) {
        const P& p = in[x];
        // The output has 8 bits exactly when the source has, so P is Pixel8 whenever this branch
        // runs. The cast is there because the lambda is compiled for the other depths as well.
        if (out.depth() == Depth::bits8)
          out.at<phonarc::Pixel8>(x, y) = reinterpret_cast<const phonarc::Pixel8&>(p);
        else
          out.at<phonarc::Pixel16>(x, y) = premultipliedPixel<phonarc::Pixel16>(
              unit<P>(p.red), unit<P>(p.green), unit<P>(p.blue), unit<P>(p.alpha));
      }
    }
  });
  // PNG stores straight alpha, so the division comes last, once the pixels have their final depth.
  unpremultiply(out);
  return hostsim::media::encodePng(out);
}

// Leaves alpha out; paintAttributes() writes it beside the colour. Channels are clamped and
// rounded, so 0.5 becomes 127.5, then 128, written 80.
std::string hex(const Color& c) {
  const auto byte = [](float v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
  };
  // Seven characters and the closing zero, which the clamping in byte() guarantees is enough.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
  return text;
}

// SVG's matrix() takes its six numbers in the order of Affine's fields and with the same meaning,
// so none are swapped.
std::string matrix(const Affine& t) {
  return "matrix(" + svgNumber(t.a) + " " + svgNumber(t.b) + " " + svgNumber(t.c) + " " +
         svgNumber(t.d) + " " + svgNumber(t.e) + " " + svgNumber(t.f) + ")";
}

// Starts with a space so that calls can be chained straight after an element's name. The 4
// reserved beyond name and value are that space, the equals sign and two quotes.
std::string attribute(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() + value.size() + 4);
  out.append(" ").append(name).append("=\"").append(value).append("\"");
  return out;
}

// `attribute`-opacity beside a colour, when it is not opaque.
std::string paintAttributes(const char* name, const Color& c) {
  std::string out = attribute(name, hex(c));
  if (c.alpha < 1)
    out += attribute(std::string(name).append("-opacity"), svgNumber(std::max(0.0f, c.alpha)));
  return out;
}

// Pairs as "x,y" with spaces between them, the form a polyline's or polygon's points attribute
// takes.
std::string points(const Polyline& l) {
  std::string out;
  for (const Point& p : l.points) {
    if (!out.empty()) out += ' ';
    out += svgNumber(p.x) + "," + svgNumber(p.y);
  }
  return out;
}

// What a document gathers as its layers are written: definitions (gradients), the body, and
// whether it embeds pictures (and so needs the xlink namespace).
struct SvgParts {
  // Held by reference: it supplies the fonts, the fitted pictures and the frame's size, and must
  // outlive the parts.
  Compositor& compositor;
  std::string defs, body;
  // Running numbers, raised before each use, that keep the ids of gradients ("g1") and of texts
  // ("t1_") apart within one document.
  int gradients = 0;
  int texts = 0;
  bool pictures = false;
};

// A colour glyph's picture as a PNG data URL.
std::string glyphImage(const hostsim::text::VectorItem& item) {
  Image image(item.imageWidth, item.imageHeight, hostsim::Depth::bits8);
  for (int y = 0; y < item.imageHeight; ++y)
    for (int x = 0; x < item.imageWidth; ++x) {
      const uint8_t* s = &item.pixels[(static_cast<size_t>(y) * item.imageWidth + x) * 4];
      // The source bytes run red, green, blue, alpha, while the pixel is built with alpha first.
      // They are encoded as they stand, without the unpremultiply step of pngOf().
      image.at<phonarc::Pixel8>(x, y) = phonarc::Pixel8{s[3], s[0], s[1], s[2]};
    }
  return "data:image/png;base64," + base64(hostsim::media::encodePng(image));
}

// "t1_", "t2_", ...: the ids of one text's gradients and filters. (Built step by step: GCC 12
// warns about a false overlap in the chained concatenation.)
std::string textIds(int n) {
  std::string id(1, 't');
  id += std::to_string(n);
  id += '_';
  return id;
}

// Text as its glyphs' outlines (colour glyphs as PNG images), so the SVG shows the raster's
// letters whatever fonts its viewer has.
void writeText(SvgParts& out, const PlacedText& p) {
  // A turned layer is written in its own drawing space inside a group that turns it.
  const auto items = hostsim::text::vectorise(out.compositor.fonts(), p.layout, p.paint, p.x, p.y,
                                              p.looks, p.decorations);
  if (p.turned) out.body += "<g" + attribute("transform", matrix(p.turn)) + ">\n";
  out.body += hostsim::text::svgElements(
      items,
      [&out](const hostsim::text::VectorItem& item) {
        // Set from the callback, so text made of outlines alone does not ask for the xlink
        // namespace.
        out.pictures = true;
        return glyphImage(item);
      },
      textIds(++out.texts));
  if (p.turned) out.body += "</g>\n";
}

void writePicture(SvgParts& out, const PictureValues& p) {
  Box box;
  // Also sets `box`, which the element's size and transform are taken from below.
  const std::shared_ptr<const Image> fitted = out.compositor.fitted(p, box);
  if (!fitted) return;
  out.pictures = true;
  // The size written is the box's, not the PNG's pixel size. With preserveAspectRatio off the
  // viewer stretches the PNG to it, which makes up for the rounding in fitting: 100 pixels may
  // fill a box 100.4 wide.
  out.body += "<image" + attribute("width", svgNumber(box.width)) +
              attribute("height", svgNumber(box.height)) +
              attribute("preserveAspectRatio", "none") +
              attribute("transform", matrix(box.toFrame)) +
              attribute("xlink:href", "data:image/png;base64," + base64(pngOf(*fitted))) + "/>\n";
}

// A gradient in the box's fractions, stretched over the box as the raster does, as a definition
// named `id`.
std::string gradientDefinition(const Paint& paint, const Box& box, const std::string& id) {
  const bool linear = paint.kind == Paint::Kind::linear;
  std::string def = linear ? "<linearGradient" : "<radialGradient";
  // The matrix stretches fractions of the box to its pixels. In a 200 x 100 box a radial gradient
  // of radius 0.5 becomes an ellipse reaching 100 pixels sideways and 50 up and down, as it does
  // when distances are measured in fractions.
  def += attribute("id", id) + attribute("gradientUnits", "userSpaceOnUse") +
         attribute("gradientTransform", matrix({box.width, 0, 0, box.height, 0, 0}));
  if (linear)
    def += attribute("x1", svgNumber(paint.fromX)) + attribute("y1", svgNumber(paint.fromY)) +
           attribute("x2", svgNumber(paint.toX)) + attribute("y2", svgNumber(paint.toY));
  else
    def += attribute("cx", svgNumber(paint.fromX)) + attribute("cy", svgNumber(paint.fromY)) +
           attribute("r", svgNumber(paint.radius));
  def += ">\n";
  std::vector<GradientStop> stops = paint.stops;
  // Stable for the same reason as in the raster: stops at one offset form a hard edge whose sides
  // follow their given order.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const auto& a, const auto& b) { return a.offset < b.offset; });
  for (const GradientStop& s : stops)
    def += "<stop" + attribute("offset", svgNumber(std::clamp(s.offset, 0.0, 1.0))) +
           attribute("stop-color", hex(s.color)) +
           attribute("stop-opacity", svgNumber(std::clamp(s.color.alpha, 0.0f, 1.0f))) + "/>\n";
  def += linear ? "</linearGradient>\n" : "</radialGradient>\n";
  return def;
}

// A shape's fill and stroke attributes, its gradient (if any) added to the definitions.
std::string shapePaint(SvgParts& out, const ShapeValues& s, const Box& box) {
  std::string paint;
  if (s.fill.kind == Paint::Kind::solid) {
    paint = paintAttributes("fill", s.fill.color);
  } else if (s.fill.kind == Paint::Kind::none) {
    // Has to be said outright, because an SVG shape without a fill attribute is filled black.
    paint = attribute("fill", "none");
  } else {
    std::string id = std::to_string(++out.gradients);
    id.insert(0, 1, 'g');
    // The definition is written in the box's own coordinates. That suits the shape, whose element
    // carries the box's transform and so takes its gradient along.
    out.defs += gradientDefinition(s.fill, box, id);
    paint = attribute("fill", "url(#" + id + ")");
  }
  // Leaving the attributes out is enough for no stroke, as that is SVG's default. The width stays
  // in box pixels because the transform written below enlarges it.
  if (s.strokeWidth > 0 && s.stroke.alpha > 0)
    paint += paintAttributes("stroke", s.stroke) +
             attribute("stroke-width", svgNumber(s.strokeWidth)) +
             attribute("stroke-linejoin", "round");
  return paint + attribute("transform", matrix(box.toFrame));
}

// The shape's element in the box's own coordinates, with `paint`'s attributes.
std::string shapeElement(const ShapeValues& s, const Box& box, const std::string& paint) {
  switch (s.kind) {
  case ShapeValues::Kind::rect: {
    // A corner can take up at most half the shorter side: a radius of 30 on a 200 x 40 box becomes
    // 20. The caller has refused boxes without a size, so the upper limit is above zero.
    const double r = std::clamp(s.radius, 0.0, std::min(box.width, box.height) / 2);
    return "<rect" + attribute("width", svgNumber(box.width)) +
           attribute("height", svgNumber(box.height)) +
           (r > 0 ? attribute("rx", svgNumber(r)) + attribute("ry", svgNumber(r)) : "") + paint +
           "/>\n";
  }
  case ShapeValues::Kind::ellipse:
    return "<ellipse" + attribute("cx", svgNumber(box.width / 2)) +
           attribute("cy", svgNumber(box.height / 2)) + attribute("rx", svgNumber(box.width / 2)) +
           attribute("ry", svgNumber(box.height / 2)) + paint + "/>\n";
  case ShapeValues::Kind::path:
    (void)hostsim::media::parseSvgPathData(s.path); // refused as the raster refuses it
    // The curves are written as given, not flattened, so they stay smooth at whatever zoom the
    // viewer uses.
    return "<path" + attribute("d", s.path) + paint + "/>\n";
  }
  return {};
}

// An empty box is turned away before shapePaint(), which would otherwise add a gradient that no
// element refers to.
void writeShape(SvgParts& out, const ShapeValues& s) {
  const Box box = placeBox(s.place, out.compositor.width(), out.compositor.height());
  if (!(box.width > 0) || !(box.height > 0)) return;
  const std::string paint = shapePaint(out, s, box);
  out.body += shapeElement(s, box, paint);
}

// Adds up the segments of the pieces linePart() returns for the whole range. For a closed piece
// the loop runs one step further and the modulo joins the last point to the first: a closed square
// of side 10 has four points and a length of 40.
double lineLength(const std::vector<Polyline>& lines) {
  double length = 0;
  for (const Polyline& l : linePart(lines, 0, 1e300))
    for (size_t i = 1; i < l.points.size() + (l.closed ? 1 : 0); ++i) {
      const Point a = l.points[i - 1], b = l.points[i % l.points.size()];
      length += std::hypot(b.x - a.x, b.y - a.y);
    }
  return length;
}

// The knob at the end of the played part (the line's start before any is played).
std::string progressKnob(const ProgressValues& g, const std::vector<Polyline>& lines, double cut,
                         double scale) {
  // The knob sits on the last point of the played part. The tiny minimum keeps that part from
  // being empty when nothing is played, so its end is then practically the line's start.
  const std::vector<Polyline> before = linePart(lines, 0, std::max(cut, 1e-9));
  // Stands in when no part comes back: the first line's first point, or the origin without any
  // points.
  Point at = lines.empty() || lines[0].points.empty() ? Point{} : lines[0].points[0];
  if (!before.empty() && !before.back().points.empty()) at = before.back().points.back();
  return "<circle" + attribute("cx", svgNumber(at.x)) + attribute("cy", svgNumber(at.y)) +
         attribute("r", svgNumber(g.knob * scale)) + paintAttributes("fill", g.knobColor) + "/>\n";
}

void writeProgress(SvgParts& out, const ProgressValues& g) {
  const Box box = placeBox(g.place, out.compositor.width(), out.compositor.height());
  if (!(box.width > 0) || !(box.height > 0)) return;
  const double scale = largestScale(box.toFrame);
  // The lines are taken to the frame here, so their elements carry no transform. Thickness and
  // knob radius must therefore be multiplied by the scale, unlike a shape's stroke width.
  const std::vector<Polyline> lines =
      transformed(progressLine(g, box.width, box.height, kTolerance / scale), box.toFrame);
  const double length = lineLength(lines);
  const double cut = std::clamp(g.fraction, 0.0, 1.0) * length;
  const std::string width =
      attribute("stroke-width", svgNumber(progressThickness(g, box.width, box.height) * scale));
  // Writes one element for each piece between two positions, and nothing for a fully transparent
  // colour.
  const auto part = [&](double from, double to, const Color& c) {
    if (c.alpha <= 0) return;
    for (const Polyline& l : linePart(lines, from, to))
      out.body += std::string(l.closed ? "<polygon" : "<polyline") +
                  attribute("points", points(l)) + attribute("fill", "none") +
                  paintAttributes("stroke", c) + width + attribute("stroke-linejoin", "round") +
                  "/>\n";
  };
  // Both ranges meet at the cut: at a fraction of 0.25 on a length of 400 they are 0 to 100 and
  // 100 to 400. The order matters where they touch, as the unplayed part is painted over the
  // played one, and the knob over both.
  part(0, cut, g.played);
  part(cut, length, g.unplayed);
  if (g.knob > 0) out.body += progressKnob(g, lines, cut, scale);
}

// The group's attributes for a layer's opacity and blend mode; none for an opaque normal layer.
std::string mixAttributes(const Mix& mix) {
  std::string group;
  if (mix.opacity < 1) group += attribute("opacity", svgNumber(std::max(0.0, mix.opacity)));
  // Indexed by the number of the Blend value, so the order here must follow the enum's.
  static const char* const modes[] = {"normal", "plus-lighter", "screen", "multiply"};
  if (mix.blend != Blend::normal)
    group += attribute("style", std::string("mix-blend-mode:") + modes[int(mix.blend)]);
  return group;
}

// One layer, in a group when it is not an opaque normal one; an effect layer by its `segments`.
void writeLayer(SvgParts& out, const LayerValues& values,
                const std::vector<hostsim::media::SvgSegment>* segments) {
  // Works for whichever layer type is held, which obliges each type in the variant to have a `mix`
  // member.
  const Mix& mix = std::visit([](const auto& v) -> const Mix& { return v.mix; }, values);
  const std::string group = mixAttributes(mix);
  const int32_t w = out.compositor.width(), h = out.compositor.height();
  // Opacity and blend mode sit on a group so that they act on the layer as a whole. In a progress
  // layer at half opacity the line does not show through the knob. The same test on `group` below
  // closes it.
  if (!group.empty()) out.body += "<g" + group + ">\n";
  if (segments) out.body += hostsim::media::svgSegmentGroup(*segments);
  // The variant holds one type, so at most one of these branches runs. An effect layer matches
  // none of them; its content is the segments written above.
  if (const auto* p = std::get_if<PictureValues>(&values)) writePicture(out, *p);
  if (const auto* s = std::get_if<ShapeValues>(&values)) writeShape(out, *s);
  if (const auto* g = std::get_if<ProgressValues>(&values)) writeProgress(out, *g);
  if (const auto* t = std::get_if<TextValues>(&values))
    writeText(out, placeText(out.compositor.fonts(), *t, w, h));
  // Captions may place several texts. Each passes through writeText() on its own and so gets its
  // own id prefix.
  if (const auto* c = std::get_if<CaptionsValues>(&values))
    for (const PlacedText& p : placeCaptions(out.compositor.fonts(), *c, w, h)) writeText(out, p);
  if (!group.empty()) out.body += "</g>\n";
}

// The viewBox matches the width and height, so one unit in the body is one frame pixel.
// Definitions and the xlink namespace are written just when a layer has called for them.
std::string document(const SvgParts& parts) {
  const std::string w = std::to_string(parts.compositor.width()),
                    h = std::to_string(parts.compositor.height());
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\"";
  if (parts.pictures) out += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
  out += " version=\"1.1\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
         "\">\n";
  if (!parts.defs.empty()) out += "<defs>\n" + parts.defs + "</defs>\n";
  return out + parts.body + "</svg>\n";
}

} // namespace

// Effect layers carry no drawing of their own here: the first takes the first entry of `effects`,
// the second the next, whatever other layers lie between. The caller must pass the entries in
// layer order, and running out of them throws before any document is returned.
std::string svgComposition(Compositor& compositor, std::span<const LayerValues> layers,
                           std::span<const std::vector<hostsim::media::SvgSegment>> effects) {
  SvgParts parts{compositor, {}, {}, 0, 0, false};
  size_t next = 0;
  for (const LayerValues& layer : layers) {
    const std::vector<hostsim::media::SvgSegment>* segments = nullptr;
    if (std::holds_alternative<EffectValues>(layer)) {
      if (next >= effects.size())
        throw hostsim::HostError("composition: an effect layer without its segments");
      segments = &effects[next++];
    }
    writeLayer(parts, layer, segments);
  }
  return document(parts);
}

} // namespace sonotrace::compose
