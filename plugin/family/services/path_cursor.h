// The walk along a path of the layer: its length and closedness, then positions and unit normals
// at even steps. The path and all arc-length arithmetic are the host's; the cursor remembers
// which segment it is in and how far into it.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "services/suites.h"

namespace phonarc {

// A position on the path and the unit normal there (or (0, -1) where the path has no direction).
struct PathPoint {
  double x, y;
  double nx, ny;
};

// One trace's walk. open() takes the path, both path tables and the segment table from the host;
// close() gives them back, and a cursor still open when it ends closes itself.
class PathCursor {
public:
  static constexpr int32_t kResolution = 50; // chords per segment for the host's length tables

  // The path `pathId` (non-zero) at the request's frameTime, frameStep and timeScale.
  PathCursor(HostCallInfo& info, HostReply& reply, int32_t pathId);
  PathCursor(const PathCursor&) = delete;
  PathCursor& operator=(const PathCursor&) = delete;
  ~PathCursor() { (void)close(); }

  // 0 with everything held; kErrNoPath when the host has no such path; any other code after
  // giving back what was taken.
  [[nodiscard]] Err open();
  // Position and normal at distance 0 of segment 0; leaves the cursor before the first segment.
  [[nodiscard]] Err firstPoint(PathPoint& out);
  // Position and normal `distance` into the current segment.
  [[nodiscard]] Err pointAt(double distance, PathPoint& out);
  // Moves `step` further, crossing at most one segment boundary; past the last segment it
  // answers 0 and leaves `out` as it was.
  [[nodiscard]] Err advance(double step, PathPoint& out);
  // Gives back everything open() took; 0 when nothing is held.
  [[nodiscard]] Err close();

  bool opened() const { return opened_; }
  bool pathIsOpen() const { return isOpen_ != 0; }
  int32_t segmentCount() const { return segmentCount_; }
  double totalLength() const { return totalLength_; }

private:
  struct SegmentEntry {
    double length; // of the segment
  };
  // The segment table's size travels through the host as bytes; a count whose table would not
  // fit an int32 byte size is refused as out of memory rather than asked of the host.
  static constexpr int32_t kMaxSegments = INT32_MAX / int32_t{sizeof(SegmentEntry)};

  bool inTable(int32_t segment) const { return segment >= 0 && segment < segmentCount_; }
  [[nodiscard]] Err prepare(int32_t segment);
  void releasePrep(int32_t segment, Err* code);
  void giveBackTable();

  HostCallInfo& info_;
  int32_t frameTime_;
  int32_t frameStep_;
  uint32_t timeScale_;
  int32_t pathId_;
  SuiteLease<PathQuerySuite> queryTable_;
  SuiteLease<PathDataSuite> dataTable_;
  void* path_ = nullptr;
  void* segmentPrep_ = nullptr;
  MemHandle segmentTable_ = nullptr;
  SegmentEntry* entries_ = nullptr; // the locked segment table
  uint8_t isOpen_ = 0;
  int32_t segmentCount_ = -1;
  int32_t currentSegment_ = -1;
  double totalLength_ = 0;
  double segmentDistance_ = 0;
  bool opened_ = false;
};

} // namespace phonarc
