// The rasterizer's baseline: representative stroke segments drawn through the segment drawer
// into a 1920 x 1080 buffer, at every depth, soft and hard, thin, default and thick, by the
// module's fast scan and by the reference scan it must match.
//
// Counters: frames per second (the frame cases only); segments per second; pixels visited per
// second (every plot call, on the buffer or off it, and every pixel the fast scan only peeks at);
// visited / written, the share of the scan's work that lands as a pixel. Each iteration prepares
// the stroke once, as the tracer does per frame. Visits and writes are
// counted once per case, outside the timed loop, by drawing the case into a clear buffer through a
// counting plot; the timed loop runs the module's own plot.
//
// With cairo present (SONOTRACE_BENCH_CAIRO), the default-frame segments are also stroked by
// cairo, the yardstick the project measures itself against; see strokeFrameCairo below.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/records.h"
#include "raster/reference_scan.h"
#include "raster/segment_drawer.h"

#ifdef SONOTRACE_BENCH_CAIRO
#include <cairo.h>
#endif

namespace phonarc {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

extern "C" Err neverAbort(EffectRef) {
  return 0;
}
extern "C" double hostSqrt(double v) {
  return std::sqrt(v);
}

struct Host {
  HostServices services{};
  HostCallInfo info{};
  Host() {
    std::memset(&services, 0, sizeof services);
    std::memset(&info, 0, sizeof info);
    services.squareRoot = hostSqrt;
    info.services = &services;
    info.checkAbort = neverAbort;
    info.pixelAspectNum = 1;
    info.pixelAspectDen = 1;
  }
};

template <class Pixel> struct Frame {
  std::vector<Pixel> pixels;
  PixelBuffer desc{};
  Frame() : pixels(size_t{kWidth} * kHeight) {
    std::memset(&desc, 0, sizeof desc);
    desc.pixels = pixels.data();
    desc.rowStride = kWidth * static_cast<int32_t>(sizeof(Pixel));
    desc.width = kWidth;
    desc.height = kHeight;
  }
  void clear() { std::memset(pixels.data(), 0, pixels.size() * sizeof(Pixel)); }
};

struct Seg {
  double x0, y0, x1, y1;
};

struct Shape {
  const char* name;
  std::vector<Seg> segs;
};

// A default frame: 120 displayed points joined as a polyline across the buffer.
std::vector<Seg> waveformFrame() {
  std::vector<Seg> segs;
  double px = 0, py = 0;
  for (int32_t i = 0; i < 120; ++i) {
    const double x = 60.0 + i * (1800.0 / 119.0);
    const double y = 540.0 + 300.0 * std::sin(i * 0.37) * std::cos(i * 0.11);
    if (i > 0) segs.push_back(Seg{px, py, x, y});
    px = x;
    py = y;
  }
  return segs;
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"dot", {{960.3, 540.6, 960.3, 540.6}}},
      {"short_x", {{954.2, 543.1, 966.1, 538.7}}},
      {"long_x", {{160.3, 700.2, 1760.7, 380.4}}},
      {"short_y", {{958.1, 546.3, 962.4, 534.2}}},
      {"long_y", {{900.3, 1000.6, 1020.8, 80.2}}},
      {"short_diag", {{955.2, 545.2, 965.2, 535.2}}},
      {"long_diag", {{500.4, 1000.4, 1400.4, 100.4}}},
      {"frame120", waveformFrame()},
  };
  return all;
}

template <class Pixel> StrokeStyle<Pixel> styleFor(double width, int32_t quality) {
  constexpr auto F = PixelTraits<Pixel>::fullScale;
  return StrokeStyle<Pixel>{Pixel{F, F, F, F}, Pixel{F, 0, 0, F}, width, 0.5, quality};
}

// Counts every plot call and peek, and the calls that changed a pixel of the buffer.
struct CountingPlot {
  int64_t* visited;
  int64_t* written;
  template <class Pixel>
  void operator()(PlotState<Pixel>& st, int32_t x, int32_t y, double d,
                  const PixelBuffer& buffer) const {
    ++*visited;
    const bool inside = x >= 0 && y >= 0 && x < buffer.width && y < buffer.height;
    Pixel before{};
    if (inside) std::memcpy(&before, pixelAddress<Pixel>(buffer, x, y), sizeof before);
    plotPixel(st, x, y, d, buffer);
    if (inside && std::memcmp(&before, pixelAddress<Pixel>(buffer, x, y), sizeof before) != 0)
      ++*written;
  }
  template <class Pixel> bool peek(const PlotState<Pixel>& st, double d) const {
    ++*visited;
    return plotAlpha(st, std::fabs(d)) != 0;
  }
};

template <class Pixel, class Scanner>
void drawShape(benchmark::State& state, const Shape& shape, double width, int32_t quality) {
  Host host;
  Frame<Pixel> frame;
  const auto style = styleFor<Pixel>(width, quality);
  const ClipRect clip{0, 0, kWidth, kHeight};

  int64_t visited = 0, written = 0;
  for (const Seg& s : shape.segs)
    if (drawSegmentWith(host.info, clip, s.x0, s.y0, s.x1, s.y1, style, frame.desc,
                        CountingPlot{&visited, &written}, Scanner{}) != kErrNone)
      state.SkipWithError("the drawer failed");

  // The frame clears its buffer before each iteration, untimed, so that every pixel is a fresh
  // write as in a rendered frame. A single segment is drawn over itself instead (clearing
  // 1080p per microsecond-long iteration would swamp the run): its plots after the first
  // iteration compare and keep, which costs about the same as a write.
  const bool clearEach = shape.segs.size() > 1;
  for (auto _ : state) {
    if (clearEach) {
      state.PauseTiming();
      frame.clear();
      state.ResumeTiming();
    }
    // Prepared once per stroke, as the tracer does for a frame.
    const PreparedStroke<Pixel> stroke(style);
    for (const Seg& s : shape.segs)
      benchmark::DoNotOptimize(drawSegmentWith(host.info, clip, s.x0, s.y0, s.x1, s.y1, stroke,
                                               frame.desc, PixelPlot{}, Scanner{}));
    benchmark::ClobberMemory();
  }
  const double iterations = static_cast<double>(state.iterations());
  const double segments = static_cast<double>(shape.segs.size());
  if (clearEach)
    state.counters["frames/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
  state.counters["segments/s"] =
      benchmark::Counter(iterations * segments, benchmark::Counter::kIsRate);
  state.counters["visited/s"] =
      benchmark::Counter(iterations * static_cast<double>(visited), benchmark::Counter::kIsRate);
  state.counters["visited/seg"] = static_cast<double>(visited) / segments;
  state.counters["visited/written"] =
      written > 0 ? static_cast<double>(visited) / static_cast<double>(written) : 0.0;
}

#ifdef SONOTRACE_BENCH_CAIRO
// cairo strokes the default frame's segments, taken from shapes() so they are exactly the ones
// the frame cases draw: a 1920 x 1080 ARGB32 image surface (8 bits a channel), the line width
// equal to the stroke width, round caps, cairo's default anti-aliasing, and one
// move_to / line_to / stroke per segment, as the module draws segment by segment. The surface
// is cleared before each iteration, untimed, as in the frame cases.
//
// What is compared is the work, not the image: cairo composites each stroke with OVER in one
// solid colour, while our plot shades from the inside to the outside colour and keeps the
// stronger alpha. Both visit and blend about the same pixels, so the work per pixel is
// comparable; the results are not meant to be equal.
void strokeFrameCairo(benchmark::State& state, const Shape& shape, double width) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    state.SkipWithError("cairo could not create the surface");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return;
  }
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

  unsigned char* const data = cairo_image_surface_get_data(surface);
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(surface)) * kHeight;
  for (auto _ : state) {
    state.PauseTiming();
    cairo_surface_flush(surface);
    std::memset(data, 0, bytes);
    cairo_surface_mark_dirty(surface);
    state.ResumeTiming();
    for (const Seg& s : shape.segs) {
      cairo_move_to(cr, s.x0, s.y0);
      cairo_line_to(cr, s.x1, s.y1);
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) state.SkipWithError("cairo failed to stroke");

  const double iterations = static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
  state.counters["segments/s"] = benchmark::Counter(
      iterations * static_cast<double>(shape.segs.size()), benchmark::Counter::kIsRate);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void registerCairo() {
  for (const Shape& shape : shapes()) {
    if (std::string(shape.name) != "frame120") continue;
    for (const double width : {0.6, 3.0, 24.0}) {
      const std::string name = std::string("8bit/cairo/") + shape.name + "/w" +
                               (width == 0.6 ? std::string("0.6") : std::to_string(int(width))) +
                               "/aa";
      benchmark::RegisterBenchmark(name.c_str(), [&shape, width](benchmark::State& st) {
        strokeFrameCairo(st, shape, width);
      })->Unit(benchmark::kMicrosecond);
    }
  }
}
#endif

template <class Pixel, class Scanner> void registerDepth(const char* depth, const char* form) {
  for (const Shape& shape : shapes())
    for (const double width : {0.6, 3.0, 24.0})
      for (const int32_t quality : {1, 0}) {
        const std::string name = std::string(depth) + "/" + form + "/" + shape.name + "/w" +
                                 (width == 0.6 ? std::string("0.6") : std::to_string(int(width))) +
                                 (quality == 1 ? "/soft" : "/hard");
        benchmark::RegisterBenchmark(name.c_str(), [&shape, width, quality](benchmark::State& st) {
          drawShape<Pixel, Scanner>(st, shape, width, quality);
        })->Unit(benchmark::kMicrosecond);
      }
}

template <class Pixel> void registerDepth(const char* depth) {
  registerDepth<Pixel, FastScan>(depth, "fast");
  registerDepth<Pixel, ReferenceScan>(depth, "reference");
}

} // namespace
} // namespace phonarc

int main(int argc, char** argv) {
  phonarc::registerDepth<phonarc::Pixel8>("8bit");
  phonarc::registerDepth<phonarc::Pixel16>("16bit");
  phonarc::registerDepth<phonarc::PixelF>("float");
#ifdef SONOTRACE_BENCH_CAIRO
  phonarc::registerCairo();
  benchmark::AddCustomContext("cairo", std::string(cairo_version_string()) +
                                           ": OVER in one colour, vs our stronger-alpha plot;"
                                           " comparable work per pixel, not equal images");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
