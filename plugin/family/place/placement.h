// Placement: where the points of a trace stand, along the layer's path or the straight line from
// the start to the end point, evenly spaced.
#pragma once

#include <cstdint>

#include "host/error_chain.h"
#include "host/records.h"
#include "services/path_cursor.h"

namespace phonarc {

struct LayerPoint {
  double x, y; // [layer pixels]
};

// The points are spaced evenly over their count (over one fewer gap on an open path or the line,
// so that the last point lands on the end). Without `spread` they all stand on the first point.
class Placement {
public:
  Placement(HostCallInfo& info, HostReply& reply, int32_t pathId, LayerPoint start, LayerPoint end)
      : info_(info), pathId_(pathId), start_(start), end_(end), cursor_(info, reply, pathId) {}

  // Finds the first point and the spacing. A path the host does not have falls back to the
  // straight line; any other failure is added to `chain` and nothing can be drawn (false).
  bool start(ErrorChain& chain, int32_t points, bool spread) {
    if (pathId_ != 0) {
      const Err opened = cursor_.open();
      if (opened == kErrNone) {
        alongPath_ = true;
        const double gaps = cursor_.pathIsOpen() ? points - 1.0 : double(points);
        spacing_ = spread ? cursor_.totalLength() / gaps : 0;
        return chain.add(cursor_.firstPoint(p_));
      }
      if (opened != kErrNoPath) {
        chain.add(opened);
        return false;
      }
    }
    const LayerPoint& s = start_;
    const LayerPoint& e = end_;
    const double dx = e.x - s.x, dy = e.y - s.y;
    const double length =
        info_.services->squareRoot((s.x - e.x) * (s.x - e.x) + (s.y - e.y) * (s.y - e.y));
    p_ = {s.x, s.y, 0, 0};
    if (length != 0) {
      p_.nx = dy / length;
      p_.ny = -dx / length;
    }
    if (spread) {
      step_ = {dx / (points - 1.0), dy / (points - 1.0)};
    }
    return true;
  }

  // The current point: position and unit normal (the normal points to the left of the direction
  // of travel in a y-down image).
  const PathPoint& point() const { return p_; }
  [[nodiscard]] Err advance() {
    if (alongPath_) return cursor_.advance(spacing_, p_);
    p_.x += step_.x;
    p_.y += step_.y;
    return kErrNone;
  }
  bool onClosedPath() const { return alongPath_ && !cursor_.pathIsOpen(); }
  [[nodiscard]] Err close() { return cursor_.close(); }

private:
  HostCallInfo& info_;
  int32_t pathId_;
  LayerPoint start_, end_;
  PathCursor cursor_;
  PathPoint p_{start_.x, start_.y, 0, 0};
  bool alongPath_ = false;
  double spacing_ = 0;    // along the path
  LayerPoint step_{0, 0}; // along the straight line
};

} // namespace phonarc
