// The spectrum effect through the stand-in host: what each style draws from known sound, and
// that a frame is the same however it is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "analysis/spectrum.h"
#include "spectarc/spectarc_fixture.h"

namespace phonarc::spectarc::testing {
namespace {

using hostsim::Depth;
using hostsim::Image;
using Segment = hostsim::Host::Segment;

// Bars along y = 300 from x = 0, 10 px apart: a bar's band is its x / 10, its level its length
// over the maximum height.
std::map<int32_t, double> barLevels(const std::vector<Segment>& segments, double height) {
  std::map<int32_t, double> levels;
  for (const Segment& s : segments) {
    const auto band = static_cast<int32_t>(std::lround(s.x0 / 10));
    levels[band] = std::hypot(s.x1 - s.x0, s.y1 - s.y0) / height;
  }
  return levels;
}

class SpectrumTrace : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(s_.ok());
    s_.setInt(kParamBands, 64);
    s_.setLine(0, 300, 630, 300);
    s_.setFixed(kParamMaximumHeight, 200);
    s_.setFixed(kParamThickness, 4);
  }
  void TearDown() override { EXPECT_TRUE(s_.host().nothingHeld()) << s_.host().heldReport(); }

  SpectrumHost s_;
};

TEST_F(SpectrumTrace, ASineRaisesTheBarOfItsBandAndNoneTwoAway) {
  // Long after the tone's onset, whose click reaches every band, has been released.
  s_.host().setAudio(toneOf(1000, 4));
  s_.atFrame(90);
  const auto edges = bandEdges(kScaleLogarithmic, 64, 40, 16000);
  const auto band =
      static_cast<int32_t>(std::upper_bound(edges.begin(), edges.end(), 1000.0) - edges.begin()) -
      1;
  const auto levels = barLevels(s_.exportSegments(), 200);
  ASSERT_TRUE(levels.contains(band));
  EXPECT_GT(levels.at(band), 0.6);
  for (const auto& [b, level] : levels)
    EXPECT_LE(std::abs(b - band), 1) << "band " << b << " level " << level;
  // Bars stand up from the line (towards smaller y).
  for (const Segment& seg : s_.exportSegments()) EXPECT_LE(seg.y1, seg.y0);
}

TEST_F(SpectrumTrace, StereoMirrorsTheRightChannelBelowTheLine) {
  s_.host().setAudio(audioOf(44100, [](int64_t i) {
    return std::pair{0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100), 0.0};
  }));
  s_.setPopup(kParamChannels, kChannelsStereo);
  s_.atFrame(15);
  const auto up = s_.exportSegments();
  ASSERT_FALSE(up.empty());
  for (const Segment& seg : up) EXPECT_LT(seg.y1, 300.0); // only the left channel sounds
  s_.host().setAudio(audioOf(44100, [](int64_t i) {
    return std::pair{0.0, 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100)};
  }));
  for (const Segment& seg : s_.exportSegments()) EXPECT_GT(seg.y1, 300.0);
}

TEST_F(SpectrumTrace, ABurstRisesWithinTheAttackAndFallsByTheRelease) {
  // A tone from 1 s to 1.5 s; frames at 1 ms steps (ticks of 1000 a second).
  s_.host().setAudio(audioOf(3 * 44100, [](int64_t i) {
    const double v = i >= 44100 && i < 66150
                         ? 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100)
                         : 0.0;
    return std::pair{v, v};
  }));
  s_.setFloat(kParamAttack, 40);
  s_.setFloat(kParamRelease, 200);
  const auto levelAt = [&](int32_t ms) {
    s_.host().setFrame(ms, 1, 1000, 1);
    double top = 0;
    for (const auto& [b, level] : barLevels(s_.exportSegments(), 200)) top = std::max(top, level);
    return top;
  };
  const double steady = levelAt(1450);
  ASSERT_GT(steady, 0.5);
  EXPECT_EQ(levelAt(1000 - 47), 0.0); // the window does not reach the onset yet
  // Within one attack time (and the FFT window's half, 46 ms) of the onset, most of the way up.
  EXPECT_GT(levelAt(1000 + 40 + 46), 0.6 * steady);
  // After the end (and the window's half), each release time takes the level down by e.
  const double a = levelAt(1500 + 46 + 100), b = levelAt(1500 + 46 + 300);
  EXPECT_NEAR(b / a, std::exp(-1.0), 0.08);
}

TEST_F(SpectrumTrace, AFrameIsTheSameAloneInAChunkAndInAWholeRender) {
  s_.host().setAudio(audioOf(2 * 44100, [](int64_t i) {
    const double t = double(i) / 44100;
    const double v = 0.4 * std::sin(2 * std::numbers::pi * (200 + 800 * t) * t) *
                     (std::fmod(t, 0.3) < 0.15 ? 1.0 : 0.2);
    return std::pair{v, 0.7 * v};
  }));
  // A short FFT and release keep the many frames quick; the history still spans frames.
  s_.setPopup(kParamFftSize, 2); // 1024
  s_.setFloat(kParamRelease, 60);
  s_.setFloat(kParamPeakHold, 120);
  s_.setLine(0, 150, 320, 150);
  s_.setFixed(kParamMaximumHeight, 120);
  s_.host().setLayerSize(320, 160);
  // Each look whose frame could depend on what came before: the motion of bars, a scrolling and
  // a fixed spectrogram (its page and playhead), colours by level and by band.
  struct Look {
    int32_t style, view, colorBy;
  };
  for (const Look look : {Look{kStyleBars, kSpectrogramScrolling, kColorByStroke},
                          Look{kStyleSpectrogram, kSpectrogramScrolling, kColorByStroke},
                          Look{kStyleSpectrogram, kSpectrogramFixed, kColorByBand},
                          Look{kStyleBars, kSpectrogramScrolling, kColorByLevel}}) {
    const int32_t style = look.style;
    s_.setPopup(kParamStyle, style);
    s_.setPopup(kParamSpectrogram, look.view);
    s_.setPopup(kParamColorBy, look.colorBy);
    s_.setFloat(kParamTimeSpan, 1000);
    const auto frameBytes = [&](int32_t k) {
      Image out(320, 160, Depth::bits8);
      s_.atFrame(k);
      EXPECT_EQ(s_.host().renderClassic(out, nullptr), 0) << s_.host().message();
      std::vector<std::byte> bytes;
      for (int y = 0; y < out.height(); ++y) {
        const auto row = out.row(y);
        bytes.insert(bytes.end(), row.begin(), row.end());
      }
      return bytes;
    };
    const auto alone = frameBytes(40);
    std::vector<std::byte> inChunk, inWhole;
    for (int32_t k = 36; k <= 44; ++k) {
      auto bytes = frameBytes(k);
      if (k == 40) inChunk = bytes;
    }
    for (int32_t k = 0; k < 48; ++k) {
      auto bytes = frameBytes(k);
      if (k == 40) inWhole = bytes;
    }
    EXPECT_EQ(alone, inChunk) << style << " " << look.view << " " << look.colorBy;
    EXPECT_EQ(alone, inWhole) << style << " " << look.view << " " << look.colorBy;
    EXPECT_NE(std::count(alone.begin(), alone.end(), std::byte{0}), std::ptrdiff_t(alone.size()));
  }
}

// Noise loud enough to light every band of every column, from a seed of its own.
hostsim::AudioClip noiseOf(double seconds) {
  uint32_t state = 12345;
  return audioOf(int64_t(seconds * 44100), [&](int64_t) {
    state = state * 1664525u + 1013904223u;
    const double v = (double(state >> 8) / double(1u << 24) - 0.5) * 0.8;
    return std::pair{v, v};
  });
}

// A spectrogram's cells, by their column's x along y = 300, and the playhead (a segment as long
// as the whole height, drawn last) when there is one.
struct Spectrogram {
  std::map<int64_t, std::vector<Segment>> columns;
  std::vector<Segment> playheads;
};
Spectrogram spectrogramOf(const std::vector<Segment>& segments, double height) {
  Spectrogram g;
  for (const Segment& s : segments) {
    if (std::hypot(s.x1 - s.x0, s.y1 - s.y0) > height * 0.99) {
      g.playheads.push_back(s);
    } else {
      g.columns[std::llround(s.x0 * 1000)].push_back(s);
    }
  }
  return g;
}

TEST_F(SpectrumTrace, TheTimeSpanSetsTheSpectrogramsColumns) {
  s_.host().setAudio(noiseOf(110));
  s_.setPopup(kParamStyle, kStyleSpectrogram);
  s_.setFloat(kParamRelease, 0);
  s_.setFloat(kParamAttack, 0);
  s_.setInt(kParamBands, 16);
  // Columns a quarter of the FFT size apart (1024 samples at 4096), up to 512 of them; a span
  // of 100 s takes its audio in several fetches.
  struct Case {
    int32_t view;
    float spanMs;
    int32_t frame;
    size_t columns;
  };
  for (const Case c :
       {Case{kSpectrogramScrolling, 3000, 300, 129}, Case{kSpectrogramScrolling, 1000, 300, 43},
        Case{kSpectrogramScrolling, 100000, 3150, 512}, Case{kSpectrogramFixed, 2000, 300, 86},
        Case{kSpectrogramFixed, 100000, 1500, 512}}) {
    s_.setPopup(kParamSpectrogram, c.view);
    s_.setFloat(kParamTimeSpan, c.spanMs);
    s_.atFrame(c.frame);
    const Spectrogram g = spectrogramOf(s_.exportSegments(), 200);
    EXPECT_EQ(g.columns.size(), c.columns) << c.spanMs;
    EXPECT_EQ(g.playheads.size(), c.view == kSpectrogramFixed ? 1u : 0u) << c.spanMs;
    // Every column lit in every band, the columns sharing the line from the start point to the
    // end point: the first and last middles half a column in.
    for (const auto& [x, cells] : g.columns) ASSERT_EQ(cells.size(), 16u) << c.spanMs;
    const double half = 630.0 / double(c.columns) / 2;
    EXPECT_NEAR(g.columns.begin()->second.front().x0, half, 1e-6);
    EXPECT_NEAR(g.columns.rbegin()->second.front().x0, 630.0 - half, 1e-6);
  }
}

TEST_F(SpectrumTrace, AFixedSpectrogramStandsStillWhileItsPlayheadMoves) {
  s_.host().setAudio(noiseOf(5));
  s_.setPopup(kParamStyle, kStyleSpectrogram);
  s_.setPopup(kParamSpectrogram, kSpectrogramFixed);
  s_.setFloat(kParamTimeSpan, 2000);
  s_.setInt(kParamBands, 16);
  const auto at = [&](int32_t frame) {
    s_.atFrame(frame);
    return spectrogramOf(s_.exportSegments(), 200);
  };
  const auto cellsOf = [](const Spectrogram& g) {
    std::vector<double> v;
    for (const auto& [x, cells] : g.columns)
      for (const Segment& s : cells) v.insert(v.end(), {s.x0, s.y0, s.y1, double(s.color.alpha)});
    return v;
  };
  const Spectrogram first = at(6);
  ASSERT_EQ(first.playheads.size(), 1u);
  // The page of 0 to 2 s: the same cells at every frame of it, the playhead at the frame's time
  // (to a column, 630 / 86 px), across the whole height from the line.
  struct Frame {
    int32_t frame;
    double seconds;
  };
  for (const Frame f : {Frame{6, 0.2}, Frame{30, 1.0}, Frame{57, 1.9}}) {
    const Spectrogram g = at(f.frame);
    EXPECT_EQ(cellsOf(g), cellsOf(first)) << f.frame;
    ASSERT_EQ(g.playheads.size(), 1u);
    EXPECT_NEAR(g.playheads[0].x0, 630.0 * f.seconds / 2.0, 630.0 / 86) << f.frame;
    EXPECT_NEAR(g.playheads[0].y0, 300.0, 1e-6);
    EXPECT_NEAR(g.playheads[0].y1, 100.0, 1e-6);
  }
  // The next page: other sound, the playhead back near the start.
  const Spectrogram next = at(75);
  EXPECT_NE(cellsOf(next), cellsOf(first));
  EXPECT_NEAR(next.playheads[0].x0, 630.0 * 0.25, 630.0 / 86);
}

TEST_F(SpectrumTrace, ColorByBandOrLevelIsAGradientFromInsideToOutside) {
  // A tone near 1 kHz and a quieter one at 4 kHz, red inside, blue outside.
  s_.host().setAudio(audioOf(2 * 44100, [](int64_t i) {
    const double t = double(i) / 44100;
    const double v = 0.5 * std::sin(2 * std::numbers::pi * 1000 * t) +
                     0.02 * std::sin(2 * std::numbers::pi * 4000 * t);
    return std::pair{v, v};
  }));
  s_.host().param(kParamInsideColor).u.color.value = {255, 255, 0, 0};
  s_.host().param(kParamOutsideColor).u.color.value = {255, 0, 0, 255};
  s_.setFloat(kParamFloor, -100);
  s_.atFrame(40);
  const auto red = [](const Segment& s) { return int(s.color.red) - int(s.color.blue); };
  for (int32_t style : {kStyleBars, kStyleDots, kStyleLines}) {
    s_.setPopup(kParamStyle, style);
    s_.setPopup(kParamColorBy, kColorByStroke);
    SCOPED_TRACE(style);
    for (const Segment& seg : s_.exportSegments()) EXPECT_EQ(red(seg), 255) << style;

    // By band: red at the first band, blue at the last, redder towards the low end.
    s_.setPopup(kParamColorBy, kColorByBand);
    auto segments = s_.exportSegments();
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.x0 + a.x1 < b.x0 + b.x1; });
    ASSERT_GT(segments.size(), 60u) << style;
    EXPECT_GT(red(segments.front()), 240) << style;
    EXPECT_LT(red(segments.back()), -240) << style;
    for (size_t i = 1; i < segments.size(); ++i)
      EXPECT_LE(red(segments[i]), red(segments[i - 1])) << style << " segment " << i;

    // By level: the loudest the reddest, a quiet one bluer (lines take the mean of their two
    // ends, which the check below does not follow).
    if (style == kStyleLines) continue;
    s_.setPopup(kParamColorBy, kColorByLevel);
    segments = s_.exportSegments();
    const auto length = [](const Segment& s) { return std::hypot(s.x1 - s.x0, s.y1 - s.y0); };
    const auto level = [&](const Segment& s) {
      return style == kStyleBars ? length(s) : 300.0 - std::min(s.y0, s.y1);
    };
    const auto loudest = std::max_element(segments.begin(), segments.end(),
                                          [&](auto& a, auto& b) { return level(a) < level(b); });
    const auto quietest = std::min_element(segments.begin(), segments.end(),
                                           [&](auto& a, auto& b) { return level(a) < level(b); });
    EXPECT_GT(red(*loudest), 150) << style;
    EXPECT_LT(red(*quietest), red(*loudest) - 150) << style;
    for (const Segment& a : segments)
      for (const Segment& b : {*loudest, *quietest})
        if (level(a) > level(b) + 20) {
          EXPECT_GE(red(a), red(b)) << style;
        }
  }
}

TEST_F(SpectrumTrace, AColorByBandSpectrogramKeepsItsLevelsInTheOpacity) {
  s_.host().setAudio(toneOf(1000, 4));
  s_.host().param(kParamInsideColor).u.color.value = {255, 255, 0, 0};
  s_.host().param(kParamOutsideColor).u.color.value = {255, 0, 0, 255};
  s_.setPopup(kParamStyle, kStyleSpectrogram);
  s_.setPopup(kParamColorBy, kColorByBand);
  s_.setInt(kParamBands, 16);
  s_.atFrame(90);
  const Spectrogram g = spectrogramOf(s_.exportSegments(), 200);
  ASSERT_FALSE(g.columns.empty());
  // The newest column: its cells coloured by band (lower bands, nearer the line, redder), the
  // band of the tone the most opaque.
  const std::vector<Segment>& cells = g.columns.rbegin()->second;
  const auto loudest = std::max_element(
      cells.begin(), cells.end(), [](auto& a, auto& b) { return a.color.alpha < b.color.alpha; });
  EXPECT_GT(loudest->color.alpha, 150);
  EXPECT_NEAR(loudest->y0, 300 - 200.0 / 16 * 7,
              200.0 / 16 * 1.5); // 1 kHz: band 7 of 40 Hz to 16 kHz
  for (const Segment& a : cells)
    for (const Segment& b : cells)
      if (a.y0 > b.y0 + 1) {
        EXPECT_GE(a.color.red, b.color.red);
      }
}

// The alpha of a rendered pixel as a share of full, at any depth.
double alphaAt(const Image& image, int x, int y) {
  switch (image.depth()) {
  case Depth::bits8:
    return image.at<Pixel8>(x, y).alpha / 255.0;
  case Depth::bits16:
    return image.at<Pixel16>(x, y).alpha / 32768.0;
  default:
    return image.at<PixelF>(x, y).alpha;
  }
}

// A loud tone at 1 kHz and a quiet one at 4 kHz: their bands' rows of cells run along the whole
// box, each cell as opaque as its level and the columns meeting without a seam, the outline soft.
TEST_F(SpectrumTrace, ASpectrogramsCellsTileTheBoxWithTheirLevelAsOpacity) {
  s_.host().setAudio(audioOf(4 * 44100, [](int64_t i) {
    const double t = double(i) / 44100;
    const double v = 0.5 * std::sin(2 * std::numbers::pi * 1000 * t) +
                     0.01 * std::sin(2 * std::numbers::pi * 4000 * t);
    return std::pair{v, v};
  }));
  s_.setPopup(kParamStyle, kStyleSpectrogram);
  s_.setFloat(kParamTimeSpan, 2000);
  s_.setInt(kParamBands, 32);
  s_.host().setLayerSize(640, 320);
  s_.setLine(0.3, 300.4, 630.3, 300.4); // the box's edges off the pixel grid
  s_.atFrame(90);
  // The rows through the middle of each tone's band, from the newest column's cells.
  const Spectrogram g = spectrogramOf(s_.exportSegments(), 200);
  ASSERT_FALSE(g.columns.empty());
  std::vector<Segment> cells = g.columns.rbegin()->second;
  std::sort(cells.begin(), cells.end(),
            [](const Segment& a, const Segment& b) { return a.color.alpha > b.color.alpha; });
  ASSERT_GE(cells.size(), 2u);
  const auto rowOf = [](const Segment& s) { return int(std::lround((s.y0 + s.y1) / 2)); };
  const int loud = rowOf(cells[0]);
  const auto quietCell = std::find_if(cells.begin(), cells.end(), [&](const Segment& s) {
    return std::abs(rowOf(s) - loud) > 30; // 4 kHz, two octaves above
  });
  ASSERT_NE(quietCell, cells.end());
  const int quiet = rowOf(*quietCell);
  // Each cell's export carries the column's width: the columns share the line between them.
  EXPECT_NEAR(cells[0].width, 630.0 / g.columns.size(), 1e-6);

  struct Case {
    Depth depth;
    double step; // one step of the depth's alpha
  };
  for (const Case c : {Case{Depth::bits8, 1 / 255.0}, Case{Depth::bits16, 1 / 32768.0},
                       Case{Depth::bits32, 1e-6}}) {
    SCOPED_TRACE(int(c.depth));
    Image out(640, 320, c.depth);
    ASSERT_EQ(s_.host().renderClassic(out, nullptr), 0) << s_.host().message();
    const double loudAlpha = alphaAt(out, 300, loud), quietAlpha = alphaAt(out, 300, quiet);
    EXPECT_GT(loudAlpha, 0.5);
    EXPECT_GT(quietAlpha, 0.05);
    EXPECT_LT(quietAlpha, loudAlpha - 0.2);
    // Every pixel of the two rows within the box as opaque as the others: no gap and no seam
    // between the columns.
    for (const auto& [row, alpha] : {std::pair{loud, loudAlpha}, std::pair{quiet, quietAlpha}})
      for (int x = 1; x <= 629; ++x)
        ASSERT_NEAR(alphaAt(out, x, row), alpha, 2 * c.step) << "row " << row << " x " << x;
    // The ends of the box anti-aliased by the share of their pixel inside it (0.8 and 0.3), and
    // nothing beyond them.
    EXPECT_NEAR(alphaAt(out, 0, loud), 0.2 * loudAlpha, 0.01);
    EXPECT_NEAR(alphaAt(out, 630, loud), 0.8 * loudAlpha, 0.01);
    EXPECT_EQ(alphaAt(out, 631, loud), 0.0);
  }
}

// A frame whose time lies far beyond what 32 bits of samples reach (a time scale of one tick a
// second): no audio is asked for there (not two thousand million samples), nothing is drawn and
// nothing held, for every way the audio is fetched.
TEST_F(SpectrumTrace, AFrameBeyondTheSampleRangeDrawsNothing) {
  s_.host().setAudio(noiseOf(1));
  struct Look {
    int32_t style, view;
    float spanMs;
  };
  for (const Look look : {Look{kStyleBars, kSpectrogramScrolling, 3000},
                          Look{kStyleSpectrogram, kSpectrogramScrolling, 100000},
                          Look{kStyleSpectrogram, kSpectrogramFixed, 100000},
                          Look{kStyleOscilloscope, kSpectrogramScrolling, 3000}}) {
    s_.setPopup(kParamStyle, look.style);
    s_.setPopup(kParamSpectrogram, look.view);
    s_.setFloat(kParamTimeSpan, look.spanMs);
    for (int32_t seconds : {INT32_MAX, INT32_MIN, 60000}) {
      s_.host().setFrame(seconds, 1, 1, 1);
      EXPECT_TRUE(s_.exportSegments().empty()) << look.style << " at " << seconds << " s";
    }
  }
}

TEST_F(SpectrumTrace, TheOscilloscopeOfASteadyToneStandsStill) {
  s_.host().setAudio(toneOf(441.0 * 1.37, 3)); // a period of no whole number of samples
  s_.setPopup(kParamStyle, kStyleOscilloscope);
  s_.setPopup(kParamFftSize, 3); // 2048: a trace of 512 samples
  s_.atFrame(10);
  const auto first = s_.exportSegments();
  ASSERT_EQ(first.size(), 511u);
  for (int32_t k : {11, 23, 47, 60}) {
    s_.atFrame(k);
    const auto again = s_.exportSegments();
    ASSERT_EQ(again.size(), first.size());
    double worst = 0;
    for (size_t i = 0; i < first.size(); ++i)
      worst = std::max(
          {worst, std::abs(first[i].y0 - again[i].y0), std::abs(first[i].y1 - again[i].y1)});
    // Within a fiftieth of a pixel at 200 px: the rounding of 16-bit samples.
    EXPECT_LT(worst, 0.02) << "frame " << k;
  }
  // The trace starts on its rising crossing, at the line.
  EXPECT_NEAR(first[0].y0, 300.0, 0.5);
  EXPECT_LT(first[5].y1, first[0].y0);
}

TEST_F(SpectrumTrace, XYOfIdenticalChannelsIsADiagonal) {
  s_.host().setAudio(audioOf(44100, [](int64_t i) {
    const double v = 0.3 * std::sin(double(i) * 0.01) + 0.2 * std::sin(double(i) * 0.173);
    return std::pair{v, v};
  }));
  s_.setPopup(kParamStyle, kStyleXY);
  s_.atFrame(12);
  const auto segments = s_.exportSegments();
  ASSERT_GT(segments.size(), 1000u);
  // About the middle (315, 300), left across and right up: (x - 315) = -(y - 300).
  double spread = 0;
  for (const Segment& seg : segments) {
    EXPECT_NEAR(seg.x0 - 315, -(seg.y0 - 300), 1e-9);
    spread = std::max(spread, std::abs(seg.x0 - 315));
  }
  EXPECT_GT(spread, 20.0);
  // Older quarters fainter: four alphas, rising.
  EXPECT_LT(segments.front().color.alpha, segments.back().color.alpha);
}

// Every style at every depth and through both render commands: something drawn, nothing held.
TEST_F(SpectrumTrace, EveryStyleDrawsAtEveryDepth) {
  s_.host().setAudio(toneOf(700, 2));
  s_.host().setLayerSize(160, 80);
  s_.setLine(0, 70, 160, 70);
  s_.setFixed(kParamMaximumHeight, 60);
  s_.setPopup(kParamFftSize, 2); // 1024
  s_.setFloat(kParamRelease, 50);
  s_.setFloat(kParamPeakHold, 100);
  for (int32_t style = kStyleBars; style <= kStyleXY; ++style) {
    for (Depth depth : {Depth::bits8, Depth::bits16, Depth::bits32}) {
      s_.setPopup(kParamStyle, style);
      s_.atFrame(20);
      Image classic(160, 80, depth), smart(160, 80, depth);
      ASSERT_EQ(s_.host().renderClassic(classic, nullptr), 0) << s_.host().message();
      ASSERT_EQ(s_.host().smartRender(smart, nullptr), 0) << s_.host().message();
      bool drawn = false;
      for (int y = 0; y < classic.height() && !drawn; ++y) {
        const auto row = classic.row(y);
        drawn = std::any_of(row.begin(), row.end(), [](std::byte b) { return b != std::byte{0}; });
      }
      EXPECT_TRUE(drawn) << "style " << style;
      for (int y = 0; y < classic.height(); ++y) {
        const auto a = classic.row(y), b = smart.row(y);
        ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "style " << style << " row " << y;
      }
    }
  }
}

TEST_F(SpectrumTrace, BarsGoRoundAClosedPath) {
  s_.host().setAudio(toneOf(1000, 2));
  s_.host().addPath(
      3, hostsim::BezierPath::polyline({{100, 100}, {300, 100}, {300, 300}, {100, 300}}, true));
  s_.host().param(kParamPath).u.path.pathId = 3;
  s_.setPopup(kParamStyle, kStyleLines);
  s_.atFrame(15);
  const auto segments = s_.exportSegments();
  // A closed polyline: as many pieces as bands, the last back to the first point.
  ASSERT_EQ(segments.size(), 64u);
  EXPECT_NEAR(segments.back().x1, segments.front().x0, 1e-9);
  EXPECT_NEAR(segments.back().y1, segments.front().y0, 1e-9);
}

} // namespace
} // namespace phonarc::spectarc::testing
