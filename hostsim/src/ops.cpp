/*
 * Gives each operation a printable name and builds the list of operations in value order. Both
 * rest on kOpCount and on values that run from 0 without gaps, so the name table has to follow the
 * order of the Op enumeration.
 */
#include <array>

#include "hostsim/host.h"

namespace hostsim {

const char* opName(Op op) {
  // Indexed by the Op's value. A surplus name fails to compile, but a lacking one leaves a null
  // pointer at the end.
  static constexpr std::array<const char*, kOpCount> names = {
      "fetchParam",    "releaseParam",        "declareParam",
      "checkAbort",    "reportProgress",      "fetchAudio",
      "releaseAudio",  "audioSamples",        "openStringTable",
      "lookUpString",  "closeStringTable",    "copyPixels",
      "fillPixels",    "releaseBuffer",       "compositeRect",
      "newHandle",     "lockHandle",          "unlockHandle",
      "disposeHandle", "squareRoot",          "formatText",
      "copyText",      "obtainSuite",         "returnSuite",
      "newBuffer",     "disposeBuffer",       "bufferPixelFormat",
      "floatColorOf",  "fetchPath",           "givePathBack",
      "pathIsOpen",    "pathSegmentCount",    "prepareSegment",
      "segmentLength", "pointAtDistance",     "releaseSegmentPrep",
      "checkoutLayer", "checkoutLayerPixels", "checkoutOutput",
      "addSegment",
  };
  const auto i = static_cast<size_t>(op);
  // A negative value wraps to a huge index in the cast, so this one comparison covers both ends.
  return i < names.size() ? names[i] : "?";
}

const std::vector<Op>& allOps() {
  static const std::vector<Op> ops = [] {
    std::vector<Op> all;
    for (int i = 0; i < kOpCount; ++i) all.push_back(static_cast<Op>(i));
    return all;
  }();
  return ops;
}

} // namespace hostsim
