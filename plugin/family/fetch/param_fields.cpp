/*
 * Converts a fetched slot's value to the field type of the effect's struct: the type of out picks
 * the overload, and the declared type picks the union member where several are possible.
 */
#include "fetch/param_fields.h"

#include "services/suites.h"

namespace phonarc {
namespace {

double fixedValue(Fixed raw) {
  // Undoes the 16.16 scaling: a raw 98304 gives 1.5.
  return raw / 65536.0;
}

} // namespace

Err readValue(HostCallInfo&, HostReply&, ParamType type, const ParamSlot& s, int32_t& out) {
  // A type other than popup or path is read as an integer slider, so type and field must already
  // match.
  out = type == ParamType::popup  ? s.u.popup.value
        : type == ParamType::path ? s.u.path.pathId
                                  : s.u.intSlider.value;
  return kErrNone;
}

Err readValue(HostCallInfo&, HostReply&, ParamType type, const ParamSlot& s, double& out) {
  out = type == ParamType::floatSlider ? s.u.floatSlider.value : fixedValue(s.u.fixedSlider.value);
  return kErrNone;
}

Err readValue(HostCallInfo& info, HostReply& reply, ParamType, const ParamSlot& s, PixelF& out) {
  return fetchFloatColor(info, reply, s, &out);
}

Err readValue(HostCallInfo&, HostReply&, ParamType, const ParamSlot& s, LayerPoint& out) {
  out = {fixedValue(s.u.point.x), fixedValue(s.u.point.y)};
  return kErrNone;
}

bool hostCanTrace(const HostCallInfo& info, bool reportsProgress) {
  // The order matters at the end: services is tested before squareRoot is read through it.
  return info.fetchParam != nullptr && info.releaseParam != nullptr && info.fetchAudio != nullptr &&
         info.releaseAudio != nullptr && info.audioSamples != nullptr &&
         (!reportsProgress || info.reportProgress != nullptr) && info.services != nullptr &&
         info.services->squareRoot != nullptr;
}

} // namespace phonarc
