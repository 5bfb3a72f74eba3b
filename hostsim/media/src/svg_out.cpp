/*
 * Turns coloured line segments into SVG text and writes it to a file. A document is an XML header
 * and an svg element around one group of lines, and that group can also be built alone. Segment
 * coordinates and widths all pass through appendNumber, so their text does not depend on the
 * locale.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fail.h"
#include "hostsim/media/atomic_file.h"
#include "hostsim/media/svg.h"

namespace hostsim::media {

namespace {

// Shortest text that reads back as the same double ("10", "40.125", "1e+300").
void appendNumber(std::string& out, double v) {
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so 32
  // are enough.
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  out.append(text, ec == std::errc() ? end : text);
}

} // namespace

std::string svgNumber(double v) {
  std::string out;
  appendNumber(out, v);
  return out;
}

std::string svgSegmentGroup(std::span<const SvgSegment> segments) {
  std::string out;
  out.reserve(100 + segments.size() * 110);
  out += "<g fill=\"none\" stroke-linecap=\"round\">\n";
  for (const SvgSegment& s : segments) {
    // A NaN or infinity would print as "nan" or "inf", which SVG does not read as a number, so
    // that segment is dropped and the others stay.
    if (!std::isfinite(s.width) || !std::isfinite(s.x0) || !std::isfinite(s.y0) ||
        !std::isfinite(s.x1) || !std::isfinite(s.y1))
      continue;
    // Seven characters and the terminating zero: 255, 128, 0 becomes "#ff8000".
    char color[8];
    std::snprintf(color, sizeof color, "#%02x%02x%02x", s.color.red, s.color.green, s.color.blue);
    out += "<line x1=\"";
    appendNumber(out, s.x0);
    out += "\" y1=\"";
    appendNumber(out, s.y0);
    out += "\" x2=\"";
    appendNumber(out, s.x1);
    out += "\" y2=\"";
    appendNumber(out, s.y1);
    out += "\" stroke=\"";
    out += color;
    out += "\" stroke-width=\"";
    appendNumber(out, s.width);
    out += "\"/>\n";
  }
  out += "</g>\n";
  return out;
}

std::string svgDocument(int width, int height, std::span<const SvgSegment> segments) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" +
         h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
  out += svgSegmentGroup(segments);
  out += "</svg>\n";
  return out;
}

void writeSvg(const std::filesystem::path& file, int width, int height,
              std::span<const SvgSegment> segments) {
  // Only this function checks the size; svgDocument writes zero or negative sizes as given.
  if (width < 1 || height < 1)
    detail::failFile(file, "document size " + std::to_string(width) + "x" + std::to_string(height) +
                               " is empty");
  const std::string text = svgDocument(width, height, segments);
  writeFileAtomically(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

} // namespace hostsim::media
