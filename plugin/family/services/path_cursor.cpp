/*
 * Walks a path of the host by distance and gives a point and unit normal at each stop. open()
 * takes the two suites, the path and a table of segment lengths; advance() moves on by a step and
 * uses that table to see when a segment is used up; close() gives everything back. currentSegment_
 * is -1 before the walk and segmentCount_ after it, and segmentDistance_ is the distance into the
 * current segment. At most one prepared segment is kept between calls, in segmentPrep_.
 */
#include "services/path_cursor.h"

#include "host/error_chain.h"

namespace phonarc {

PathCursor::PathCursor(HostCallInfo& info, HostReply& reply, int32_t pathId)
    : info_(info), frameTime_(info.frameTime), frameStep_(info.frameStep),
      timeScale_(info.timeScale), pathId_(pathId),
      queryTable_(info, reply, kPathQuerySuiteName, kPathSuiteVersion),
      dataTable_(info, reply, kPathDataSuiteName, kPathSuiteVersion) {}

Err PathCursor::open() {
  if (opened_) return kErrNone;
  // A cursor can be opened again after close() or a failed open, so the state of an earlier walk
  // is wiped first.
  path_ = nullptr;
  segmentPrep_ = nullptr;
  segmentTable_ = nullptr;
  entries_ = nullptr;
  isOpen_ = 0;
  segmentCount_ = -1;
  currentSegment_ = -1;
  totalLength_ = 0;
  segmentDistance_ = 0;

  ErrorChain chain;
  if (chain.add(queryTable_.acquire())) chain.add(dataTable_.acquire());
  const PathQuerySuite* query = queryTable_.get();
  const PathDataSuite* data = dataTable_.get();
  // The suite pointers are read only while the chain is good, that is, after both suites were
  // acquired.
  if (chain.ok() && (query->fetchPath == nullptr || query->givePathBack == nullptr ||
                     data->pathIsOpen == nullptr || data->pathSegmentCount == nullptr ||
                     data->prepareSegment == nullptr || data->segmentLength == nullptr ||
                     data->pointAtDistance == nullptr || data->releaseSegmentPrep == nullptr))
    chain.add(kErrBadCallbackParam);
  if (chain.ok()) {
    chain.add(
        query->fetchPath(info_.effectHandle, pathId_, frameTime_, frameStep_, timeScale_, &path_));
    if (!chain.ok()) path_ = nullptr; // a failed call hands out nothing
    if (chain.ok() && path_ == nullptr) chain.add(kErrNoPath);
  }
  if (chain.ok()) chain.add(data->pathIsOpen(info_.effectHandle, path_, &isOpen_));
  if (chain.ok()) chain.add(data->pathSegmentCount(info_.effectHandle, path_, &segmentCount_));
  if (chain.ok()) {
    const HostServices* services = info_.services;
    // A negative count asks for an empty table. Too many segments are refused below before a size
    // is computed from the count.
    const int32_t entries = segmentCount_ > 0 ? segmentCount_ : 0;
    if (entries > kMaxSegments || services == nullptr || services->newHandle == nullptr ||
        services->lockHandle == nullptr || services->unlockHandle == nullptr ||
        services->disposeHandle == nullptr) {
      chain.add(kErrOutOfMemory);
    } else {
      segmentTable_ = services->newHandle(uint64_t(entries) * sizeof(SegmentEntry));
      if (segmentTable_ != nullptr)
        entries_ = static_cast<SegmentEntry*>(services->lockHandle(segmentTable_));
      if (entries_ == nullptr) chain.add(kErrOutOfMemory);
    }
  }
  // Each segment is prepared just long enough to measure it: lengths 10 and 5 give a total of 15.
  // The first error ends the loop, but a preparation already handed out still goes back.
  for (int32_t i = 0; chain.ok() && i < segmentCount_; ++i) {
    void* prep = nullptr;
    const bool prepared =
        chain.add(data->prepareSegment(info_.effectHandle, path_, i, kResolution, &prep));
    if (!prepared) prep = nullptr;
    if (prepared) {
      double length = 0;
      if (chain.add(data->segmentLength(info_.effectHandle, path_, i, nullptr, &length))) {
        entries_[i] = {length};
        totalLength_ += length;
      }
    }
    // A preparation the host refused is nothing to give back: only what was handed out goes
    // back, here and in the walk.
    if (prep != nullptr) chain.add(data->releaseSegmentPrep(info_.effectHandle, path_, i, prep));
  }
  if (chain.ok()) {
    opened_ = true;
    return kErrNone;
  }

  // Everything taken so far goes back; the first code stays the answer.
  giveBackTable();
  // opened_ is still false here, so close() would do nothing and the path has to go back now,
  // before the suite it is returned through.
  if (path_ != nullptr) {
    (void)query->givePathBack(info_.effectHandle, pathId_, 0, path_);
    path_ = nullptr;
  }
  (void)queryTable_.release();
  (void)dataTable_.release();
  return chain.code();
}

Err PathCursor::prepare(int32_t segment) {
  const Err code =
      dataTable_->prepareSegment(info_.effectHandle, path_, segment, kResolution, &segmentPrep_);
  // The pointer is overwritten by each call, so an earlier preparation must have been released
  // before.
  if (code != kErrNone) segmentPrep_ = nullptr;
  return code;
}

void PathCursor::releasePrep(int32_t segment, Err* code) {
  if (segmentPrep_ == nullptr) return;
  const Err released =
      dataTable_->releaseSegmentPrep(info_.effectHandle, path_, segment, segmentPrep_);
  segmentPrep_ = nullptr;
  // With a null code the host's answer is dropped; otherwise an error already in code wins over
  // this one.
  if (code != nullptr) *code = firstError(*code, released);
}

void PathCursor::giveBackTable() {
  if (segmentTable_ == nullptr) return;
  // A null entries_ means the handle was never locked, so it is only disposed of.
  if (entries_ != nullptr) info_.services->unlockHandle(segmentTable_);
  info_.services->disposeHandle(segmentTable_);
  segmentTable_ = nullptr;
  entries_ = nullptr;
}

Err PathCursor::firstPoint(PathPoint& out) {
  if (!opened_) return kErrBadCallbackParam;
  // Meant for use before the walk: the index is set to 0 for pointAt() and afterwards back to -1,
  // so the next advance() enters segment 0.
  currentSegment_ = 0;
  const Err prepared = prepare(0);
  if (prepared != kErrNone) return prepared; // close() gives back what the host left
  const Err code = pointAt(0, out);
  releasePrep(0, nullptr); // the release's answer does not change the point's
  currentSegment_ = -1;
  return code;
}

Err PathCursor::pointAt(double distance, PathPoint& out) {
  if (!opened_) return kErrBadCallbackParam;
  double x = 0, y = 0, dx = 0, dy = 0;
  const Err code = dataTable_->pointAtDistance(info_.effectHandle, path_, segmentPrep_,
                                               currentSegment_, distance, &x, &y, &dx, &dy);
  if (code != kErrNone) return code;
  const double length = info_.services->squareRoot(dx * dx + dy * dy);
  out.x = x;
  out.y = y;
  if (length > 0) {
    // The normal is the direction turned by a quarter: (3, 4) has length 5 and gives (0.8, -0.6).
    // The fallback (0, -1) is the normal of direction (1, 0).
    out.nx = dy / length;
    out.ny = -dx / length;
  } else { // also NaN: no direction to take a normal from
    out.nx = 0;
    out.ny = -1;
  }
  return kErrNone;
}

Err PathCursor::advance(double step, PathPoint& out) {
  if (!opened_) return kErrBadCallbackParam;
  segmentDistance_ += step;
  Err code = kErrNone;
  if (inTable(currentSegment_)) {
    const double length = entries_[currentSegment_].length;
    // With length 10, distance 8 and step 5, the sum 13 passes the end and leaves 3 for the next
    // segment. Landing exactly on the end counts as the next segment's start. One call passes at
    // most one segment end.
    if (segmentDistance_ >= length) {
      segmentDistance_ -= length;
      releasePrep(currentSegment_, &code);
      ++currentSegment_;
    }
  } else if (currentSegment_ < segmentCount_) {
    // Before the first segment: enter it without spending any of the step. Past the end the
    // index stays at segmentCount, which reads the same as any index beyond it.
    ++currentSegment_;
  }
  if (code != kErrNone) return code;
  if (inTable(currentSegment_) && segmentPrep_ == nullptr) {
    code = prepare(currentSegment_);
    if (code != kErrNone) return code;
  }
  // Past the last segment the answer is success and out keeps its old contents.
  if (!inTable(currentSegment_)) return kErrNone;
  return pointAt(segmentDistance_, out);
}

Err PathCursor::close() {
  if (!opened_) return kErrNone;
  opened_ = false;
  // The order matters: the preparation goes back while its path is held, and the path while its
  // suite is. The length table needs only the host's services, so it can go last.
  if (inTable(currentSegment_)) releasePrep(currentSegment_, nullptr);
  ErrorChain chain;
  chain.add(queryTable_->givePathBack(info_.effectHandle, pathId_, 0, path_));
  path_ = nullptr;
  chain.add(queryTable_.release());
  chain.add(dataTable_.release());
  giveBackTable();
  return chain.code();
}

} // namespace phonarc
