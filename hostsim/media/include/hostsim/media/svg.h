// SVG out (a frame's segments) and in (a layer path).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// The segments as svgDocument draws them, as one <g> element (for documents that hold more).
std::string svgSegmentGroup(std::span<const SvgSegment> segments);
// The shortest text that reads back as the same number ("10", "40.125", "1e+300").
std::string svgNumber(double v);
// svgDocument, written through an AtomicOutput. Throws hostsim::HostError "FILE: REASON".
void writeSvg(const std::filesystem::path& file, int width, int height,
              std::span<const SvgSegment> segments);

// Parses SVG path data (M L H V C S Q T A Z, absolute and lower-case relative forms, implicit
// repeated commands, numbers such as "1e-3" and "-.5.5", packed arc flags) into its subpaths,
// one per moveto, in order: lines, quadratics and arcs become cubics (arcs in pieces of at most
// 90 degrees); Z closes a subpath with a line back to its start when it is not already there,
// and drawing on after Z starts a new subpath there. A subpath without segments ("M 1 1",
// "M 1 1 Z") draws nothing and is left out.
// Throws hostsim::HostError "path data: REASON at position N" (N counts characters from 1),
// e.g. "expected a number", "expected a command", "no segments", "arc out of range".
std::vector<BezierPath> parseSvgPathData(std::string_view data);

// SVG documents larger than this are refused before they are read.
inline constexpr uint64_t kMaxSvgBytes = uint64_t{32} << 20;

// One shape of an SVG document laid on a layer of `layerWidth` x `layerHeight` pixels: its
// subpaths in layer pixels. The document's viewport is its width and height (px, mm, cm, in, pt,
// pc, or % of the layer; missing means 100%) with its top-left corner on the layer's; the
// viewBox maps onto it by preserveAspectRatio (default xMidYMid meet), and the transforms of the
// element and its ancestors apply. Shapes: <path d>, <polyline>/<polygon points>, <line>,
// <rect> (with rounded corners rx/ry), <circle> and <ellipse> (closed, clockwise on screen from
// the rightmost point; a rounded rectangle from the end of its top-left corner); their lengths
// take the same units, % of the viewBox.
//
// `id` names the element; empty takes the document's only shape outside <defs> and other
// never-drawn containers, and with several the error lists them by id (or, without one, by
// element name and line). Throws hostsim::HostError "NAME: REASON".
std::vector<BezierPath> parseSvgShape(std::string_view document, std::string_view id,
                                      double layerWidth, double layerHeight,
                                      const std::string& name);
// parseSvgShape of a file, read whole after its size is checked (kMaxSvgBytes).
std::vector<BezierPath> readSvgShape(const std::filesystem::path& file, std::string_view id,
                                     double layerWidth, double layerHeight);

// How a path is fitted to the frame: `none` keeps it where it is; `contain` scales it uniformly
// about its centre until its bounds fill the frame less `margin` [pixels] on every side, without
// passing it; `cover` until they reach at least that far on both axes. Subpaths fit together.
enum class PathFit { none, contain, cover };
// Applies `fit` to `subpaths` on a `width` x `height` frame. A path whose bounds have no width
// and no height (a dot) is only centred. Throws hostsim::HostError when the margin leaves no
// room or the result leaves the range of finite coordinates.
void fitPaths(std::vector<BezierPath>& subpaths, PathFit fit, double margin, double width,
              double height);

// The tight bounds of the curves (not of their control points): min and max corner.
void pathBounds(const std::vector<BezierPath>& subpaths, Vec2& min, Vec2& max);

} // namespace hostsim::media
