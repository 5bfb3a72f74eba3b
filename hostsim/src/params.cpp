// Parameters: the declarations the module makes, the values the host serves, the colour suite.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "declare/params.h"
#include "state.h"

namespace hostsim::detail {
namespace {

using phonarc::ParamSlot;
using phonarc::ParamType;

// Hands the module a copy of a slot, so what it writes there does not reach the host's values. The
// two unnamed arguments are ignored, and the time matters only to a value source.
phonarc::Err fetchParam(phonarc::EffectRef effect, int32_t index, int32_t time, int32_t, uint32_t,
                        ParamSlot* slot) {
  return guarded(resolve(effect), Op::fetchParam, index, [&](HostState& s) -> phonarc::Err {
    if (slot == nullptr) return kHostErrBadArgument;
    if (index < 0 || static_cast<size_t>(index) >= s.params.size()) return kHostErrBadIndex;
    *slot = s.params[static_cast<size_t>(index)];
    // Runs on the copy, so a value made for one time does not linger for the next fetch.
    if (s.valueSource) s.valueSource(index, time, *slot);
    // The holding is keyed by the slot's address, so releaseParam must be given the same slot that
    // was filled here.
    s.ledger.acquire(Holding::param, slot, "at position " + std::to_string(index));
    return 0;
  });
}

phonarc::Err releaseParam(phonarc::EffectRef effect, ParamSlot* slot) {
  return guardedRelease(resolve(effect), Op::releaseParam, -1, [&](HostState& s) -> phonarc::Err {
    // Only the address is matched; the slot's contents are neither read nor cleared.
    if (!s.ledger.release(Holding::param, slot)) {
      s.ledger.misuse("releaseParam of a slot not fetched");
      return kHostErrBadArgument;
    }
    return 0;
  });
}

phonarc::Err declareParam(phonarc::EffectRef effect, int32_t position, const ParamSlot* slot) {
  return guarded(resolve(effect), Op::declareParam, position, [&](HostState& s) -> phonarc::Err {
    if (slot == nullptr) return kHostErrBadArgument;
    // Positions count from 1 (0 is the effect's layer); -1 appends.
    const int32_t next = static_cast<int32_t>(s.declarations.size()) + 1;
    // With two declarations made, next is 3: positions -1 and 3 append, 1 and 2 replace, and 0 or
    // 4 is refused, so the list has no gaps.
    if (position == -1 || position == next) {
      s.declarations.push_back(*slot);
    } else if (position >= 1 && position < next) {
      s.declarations[static_cast<size_t>(position - 1)] = *slot;
    } else {
      return kHostErrBadIndex;
    }
    // The module zero-fills the name, but a copy that is not terminated must not run on.
    s.declarations.back().name[sizeof(slot->name) - 1] = '\0';
    return 0;
  });
}

phonarc::Err floatColorOf(phonarc::EffectRef effect, const ParamSlot* colorSlot,
                          phonarc::PixelF* out) {
  return guarded(resolve(effect), Op::floatColorOf, -1, [&](HostState&) -> phonarc::Err {
    if (colorSlot == nullptr || out == nullptr) return kHostErrBadArgument;
    // Channels scale by 255, so 255 becomes 1.0 and 51 becomes 0.2.
    const phonarc::Pixel8 c = colorSlot->u.color.value;
    *out = {c.alpha / 255.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
    return 0;
  });
}

// Percent of the layer's size [16.16] to a position in its pixels [16.16].
phonarc::Fixed percentToPixels(phonarc::Fixed percent, int32_t size) {
  // The product needs 64 bits: 50% is 3276800, and times a width of 1920 it is 6291456000.
  // Dividing by 100 gives 62914560, which is 960 pixels in 16.16.
  const int64_t v = static_cast<int64_t>(percent) * size / 100;
  // 16.16 ends just below 32768 pixels, so 100% of a 40000-pixel layer is held at the limit and
  // does not wrap to a negative position.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<phonarc::Fixed>(v);
}

} // namespace

// Grows but does not shrink, and new slots are zeroed. The pointer array is rebuilt in full, one
// entry per slot, because command() passes it to the module.
void HostState::ensureParamPositions(size_t count) {
  if (params.size() < count) params.resize(count, ParamSlot{});
  paramPointers.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) paramPointers[i] = &params[i];
}

void HostState::resetParamValues() {
  // One more than the declarations, for the layer at position 0, and at least kParamCount.
  ensureParamPositions(std::max<size_t>(phonarc::kParamCount, declarations.size() + 1));
  params[0].paramType = ParamType::layer;
  for (size_t i = 0; i < declarations.size(); ++i) {
    // Works on a copy, so the declarations keep what the module declared and can be applied again
    // after a change of layer size.
    ParamSlot v = declarations[i];
    switch (v.paramType) {
    case ParamType::intSlider:
      v.u.intSlider.value = v.u.intSlider.defaultValue;
      break;
    case ParamType::fixedSlider:
      v.u.fixedSlider.value = v.u.fixedSlider.defaultValue;
      break;
    case ParamType::floatSlider:
      v.u.floatSlider.value = v.u.floatSlider.defaultValue;
      break;
    case ParamType::checkbox:
      v.u.checkbox.value = v.u.checkbox.defaultValue;
      break;
    case ParamType::color:
      v.u.color.value = v.u.color.defaultValue;
      break;
    case ParamType::popup:
      v.u.popup.value = v.u.popup.defaultValue;
      break;
    case ParamType::point:
      // A point's default is a percentage of the layer, so it depends on the layer size in force
      // now; setLayerSize calls this method again for that reason.
      v.u.point.x = percentToPixels(v.u.point.defaultX, layerWidth);
      v.u.point.y = percentToPixels(v.u.point.defaultY, layerHeight);
      break;
    case ParamType::layer:
      // A layer's value is its image, which this host serves only for the effect's own layer.
      std::memset(&v.u, 0, sizeof v.u);
      break;
    case ParamType::path:
      break; // pathId as declared: 0, no path chosen
    }
    // Declaration 0 lands at position 1, matching the numbering in declareParam.
    params[i + 1] = v;
  }
}

// The first three callbacks go into the info block, which each command receives; the colour one is
// reached only by obtaining its suite.
void installParamOps(HostState& s) {
  s.info.fetchParam = fetchParam;
  s.info.releaseParam = releaseParam;
  s.info.declareParam = declareParam;
  s.colorSuite.floatColorOf = floatColorOf;
}

} // namespace hostsim::detail
