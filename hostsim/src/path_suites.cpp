// The two path suites: paths fetched by id, their segments measured by arc length.
#include <string>

#include "state.h"

namespace hostsim::detail {
namespace {

// Beyond this a preparation is a request for an absurd amount of work, not a resolution.
constexpr int32_t kMaxResolution = 1 << 16;
// Resolution of the table that stands in when a point is asked for without a preparation.
constexpr int32_t kUnpreparedResolution = 1024;

// Handles are keyed by the address given to the module. The pointer is looked up and not followed,
// so an unknown one or null gives null here instead of a read through it.
PathHandle* findPath(HostState& s, const void* path) {
  const auto it = s.pathHandles.find(path);
  return it != s.pathHandles.end() ? it->second.get() : nullptr;
}

// The sign is tested before the cast, which would otherwise turn -1 into a huge index.
bool validSegment(const PathHandle& p, int32_t segment) {
  return segment >= 0 && static_cast<size_t>(segment) < p.path->segments.size();
}

// The preparation, when it belongs to this path and segment; null otherwise.
SegmentPrep* findPrep(HostState& s, const void* prep, const PathHandle* path, int32_t segment) {
  const auto it = s.segmentPreps.find(prep);
  if (it == s.segmentPreps.end()) return nullptr;
  SegmentPrep* p = it->second.get();
  // The path is compared by handle, not by id. Two fetches of the same path give two handles, and
  // a preparation made through one is refused with the other.
  return p->path == path && p->segment == segment ? p : nullptr;
}

// Each successful call makes a handle of its own, so a path fetched twice must be given back
// twice. The result is cleared before the lookup, which is how the module tells a missing path
// from a found one when both answer 0.
phonarc::Err fetchPath(phonarc::EffectRef effect, int32_t pathId, int32_t, int32_t, uint32_t,
                       void** outPath) {
  return guarded(resolve(effect), Op::fetchPath, pathId, [&](HostState& s) -> phonarc::Err {
    if (outPath == nullptr) return kHostErrBadArgument;
    *outPath = nullptr;
    const auto it = s.paths.find(pathId);
    if (it == s.paths.end()) return 0; // no such path: success without one
    auto handle = std::make_unique<PathHandle>(PathHandle{pathId, it->second});
    // The address is read before the move below, which leaves the local pointer empty. The map
    // then owns the handle until givePathBack erases it.
    void* ref = handle.get();
    s.ledger.acquire(Holding::path, ref, "id " + std::to_string(pathId));
    s.pathHandles.emplace(ref, std::move(handle));
    *outPath = ref;
    return 0;
  });
}

// Takes back a handle even when the id is wrong. The mistake is then reported once as misuse, and
// the path does not also stay behind in the ledger as still held.
phonarc::Err givePathBack(phonarc::EffectRef effect, int32_t pathId, int32_t, void* path) {
  return guardedRelease(resolve(effect), Op::givePathBack, pathId,
                        [&](HostState& s) -> phonarc::Err {
                          PathHandle* p = findPath(s, path);
                          if (p == nullptr) {
                            s.ledger.misuse("givePathBack of a path not fetched");
                            return kHostErrBadArgument;
                          }
                          // Compared before the erase, which destroys the handle p points to.
                          const bool sameId = p->id == pathId;
                          s.ledger.release(Holding::path, path);
                          s.pathHandles.erase(path);
                          if (!sameId) {
                            s.ledger.misuse("givePathBack with another path's id");
                            return kHostErrBadArgument;
                          }
                          return 0;
                        });
}

phonarc::Err pathIsOpen(phonarc::EffectRef effect, void* path, uint8_t* outOpen) {
  return guarded(resolve(effect), Op::pathIsOpen, -1, [&](HostState& s) -> phonarc::Err {
    PathHandle* p = findPath(s, path);
    if (p == nullptr || outOpen == nullptr) return kHostErrBadArgument;
    *outOpen = p->path->closed ? 0 : 1;
    return 0;
  });
}

phonarc::Err pathSegmentCount(phonarc::EffectRef effect, void* path, int32_t* outCount) {
  return guarded(resolve(effect), Op::pathSegmentCount, -1, [&](HostState& s) -> phonarc::Err {
    PathHandle* p = findPath(s, path);
    if (p == nullptr || outCount == nullptr) return kHostErrBadArgument;
    // The count goes out as a signed 32-bit number; a larger one is refused rather than cut.
    if (p->path->segments.size() > static_cast<size_t>(INT32_MAX)) return kHostErrUnsupported;
    *outCount = static_cast<int32_t>(p->path->segments.size());
    return 0;
  });
}

// Builds the arc length table for one segment once, so that later segmentLength and
// pointAtDistance calls can share it. The result is cleared before the other arguments are
// checked, so a refusal leaves null there, not an old pointer.
phonarc::Err prepareSegment(phonarc::EffectRef effect, void* path, int32_t segment,
                            int32_t resolution, void** outPrep) {
  return guarded(resolve(effect), Op::prepareSegment, segment, [&](HostState& s) -> phonarc::Err {
    if (outPrep == nullptr) return kHostErrBadArgument;
    *outPrep = nullptr;
    PathHandle* p = findPath(s, path);
    if (p == nullptr) return kHostErrBadArgument;
    if (!validSegment(*p, segment)) return kHostErrBadIndex;
    // Accepts 1 to 65536. The bound is tested before the table is built, so an oversized request
    // costs no work.
    if (resolution < 1 || resolution > kMaxResolution) return kHostErrBadArgument;
    const auto& cubic = p->path->segments[static_cast<size_t>(segment)];
    // The preparation stores the bare address of the path's handle and does not keep the handle
    // alive. findPrep and releaseSegmentPrep only compare that address; code that follows it must
    // first know that the path is still held.
    auto prep = std::make_unique<SegmentPrep>(SegmentPrep{
        p, segment,
        ArcTable(p->path->segmentStart(static_cast<size_t>(segment)), cubic, resolution)});
    void* ref = prep.get();
    s.ledger.acquire(Holding::segmentPrep, ref,
                     "of segment " + std::to_string(segment) + " of path " + std::to_string(p->id));
    s.segmentPreps.emplace(ref, std::move(prep));
    *outPrep = ref;
    return 0;
  });
}

// The preparation is optional: with one the length is read from its table, without one cubicLength
// works it out from the curve on each call.
phonarc::Err segmentLength(phonarc::EffectRef effect, void* path, int32_t segment, void* prep,
                           double* outLength) {
  return guarded(resolve(effect), Op::segmentLength, segment, [&](HostState& s) -> phonarc::Err {
    PathHandle* p = findPath(s, path);
    if (p == nullptr || outLength == nullptr) return kHostErrBadArgument;
    if (!validSegment(*p, segment)) return kHostErrBadIndex;
    if (prep != nullptr) {
      SegmentPrep* sp = findPrep(s, prep, p, segment);
      // A preparation of another path or segment is an error. Falling back to the unprepared
      // length would hide the module's mistake.
      if (sp == nullptr) return kHostErrBadArgument;
      *outLength = sp->table.length();
      return 0;
    }
    const auto i = static_cast<size_t>(segment);
    *outLength = cubicLength(p->path->segmentStart(i), p->path->segments[i]);
    return 0;
  });
}

// Finds the point at a distance along the segment and the tangent there. All four results are
// required, and they are written only after every check has passed, so a refused call leaves the
// caller's values alone.
phonarc::Err pointAtDistance(phonarc::EffectRef effect, void* path, void* prep, int32_t segment,
                             double distance, double* x, double* y, double* dx, double* dy) {
  return guarded(resolve(effect), Op::pointAtDistance, segment, [&](HostState& s) -> phonarc::Err {
    PathHandle* p = findPath(s, path);
    if (p == nullptr || x == nullptr || y == nullptr || dx == nullptr || dy == nullptr)
      return kHostErrBadArgument;
    if (!validSegment(*p, segment)) return kHostErrBadIndex;
    Vec2 point, tangent;
    if (prep != nullptr) {
      SegmentPrep* sp = findPrep(s, prep, p, segment);
      if (sp == nullptr) return kHostErrBadArgument;
      sp->table.pointAt(distance, point, tangent);
    } else {
      // This table is built for a single point and thrown away, so each unprepared call pays for
      // all 1024 steps. Modules that ask for many points on a segment should prepare it first.
      const auto i = static_cast<size_t>(segment);
      ArcTable(p->path->segmentStart(i), p->path->segments[i], kUnpreparedResolution)
          .pointAt(distance, point, tangent);
    }
    *x = point.x;
    *y = point.y;
    *dx = tangent.x;
    *dy = tangent.y;
    return 0;
  });
}

// As with givePathBack, a known preparation is released even when the path or segment given with
// it is wrong, and the mismatch is then reported.
phonarc::Err releaseSegmentPrep(phonarc::EffectRef effect, void* path, int32_t segment,
                                void* prep) {
  return guardedRelease(
      resolve(effect), Op::releaseSegmentPrep, segment, [&](HostState& s) -> phonarc::Err {
        const auto it = s.segmentPreps.find(prep);
        if (it == s.segmentPreps.end()) {
          s.ledger.misuse("releaseSegmentPrep of a preparation not made");
          return kHostErrBadArgument;
        }
        const SegmentPrep& sp = *it->second;
        // Worked out before the erase, since sp refers to the entry being removed. If the path has
        // already been given back, findPath returns null and nothing matches, so a module must
        // release its preparations before the path they belong to.
        const bool matches = sp.path == findPath(s, path) && sp.segment == segment;
        s.ledger.release(Holding::segmentPrep, prep);
        s.segmentPreps.erase(it);
        if (!matches) {
          s.ledger.misuse("releaseSegmentPrep with another path or segment");
          return kHostErrBadArgument;
        }
        return 0;
      });
}

} // namespace

// Fetching and giving back belong to the query suite; everything that works on a fetched path
// belongs to the data suite.
void installPathOps(HostState& s) {
  s.pathQuerySuite.fetchPath = fetchPath;
  s.pathQuerySuite.givePathBack = givePathBack;
  s.pathDataSuite.pathIsOpen = pathIsOpen;
  s.pathDataSuite.pathSegmentCount = pathSegmentCount;
  s.pathDataSuite.prepareSegment = prepareSegment;
  s.pathDataSuite.segmentLength = segmentLength;
  s.pathDataSuite.pointAtDistance = pointAtDistance;
  s.pathDataSuite.releaseSegmentPrep = releaseSegmentPrep;
}

} // namespace hostsim::detail
