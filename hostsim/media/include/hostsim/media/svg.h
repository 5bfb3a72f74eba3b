// SVG out (a frame's segments) and in (a layer path).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <hostsim/host.h>
#include <hostsim/path.h>

namespace hostsim::media {

// One exported stroke segment as Host::exportSegments collects it: colour (alpha, red, green,
// blue), full stroke width [pixels], start and end point in layer pixels (y down).
using SvgSegment = Host::Segment;

// An SVG document width x height pixels (viewBox "0 0 width height", so one user unit is one
// layer pixel) with one round-capped <line> per segment, in order (later segments on top):
// stroke="#rrggbb" from the colour's red, green and blue, stroke-width = width.
// The colour's alpha is not used, exactly as the render does not use it (the stroke's centre is
// always opaque): the export sends the "Inside Color" alpha unchanged, and it is 0 by default,
// so mapping it onto stroke-opacity would make the default waveform invisible.
// Zero-length segments (the dots style) draw as round dots because of the round caps.
// Segments with a non-finite coordinate or width are left out.
std::string svgDocument(int width, int height, std::span<const SvgSegment> segments);
// svgDocument, written through an AtomicOutput. Throws hostsim::HostError "FILE: REASON".
void writeSvg(const std::filesystem::path& file, int width, int height,
              std::span<const SvgSegment> segments);

// Parses SVG path data (M L H V C S Q T A Z, absolute and lower-case relative forms, implicit
// repeated commands, numbers such as "1e-3" and "-.5.5", packed arc flags) into one path:
// lines, quadratics and arcs become cubics (arcs in pieces of at most 90 degrees); Z closes the
// path with a line back to the start when it is not already there. Exactly one subpath: a second
// moveto, or anything after Z, is an error.
// Throws hostsim::HostError "path data: REASON at position N" (N counts characters from 1),
// e.g. "expected a number", "expected a command", "a second subpath", "no segments".
BezierPath parseSvgPathData(std::string_view data);

// Reads the element with id `id` from an SVG file: a <path d>, <polyline>/<polygon points>,
// <line>, <rect> without rounded corners, <circle> or <ellipse> (closed, clockwise from
// the rightmost point), and parses it. The transform attributes of the
// element and of its ancestors (matrix, translate, scale, rotate, skewX, skewY) are applied, so
// the path is in the document's user units. Throws hostsim::HostError "FILE: REASON" (unreadable
// file, XML error, no such id, an unsupported element or attribute, bad path data).
BezierPath readSvgPath(const std::filesystem::path& file, std::string_view id);

} // namespace hostsim::media
