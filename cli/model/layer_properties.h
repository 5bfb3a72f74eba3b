// The properties of the layers the command draws itself (pictures, video, shapes, progress, text,
// captions) and
// those every layer has (where it lies, how it meets what lies under it), one row each, read and
// written back by the same kinds as the effect's parameters.
#pragma once

#include "model/params.h"

namespace sonotrace {

ParamModel imageProperties(const ParamModel& declared);
ParamModel videoProperties(const ParamModel& declared);
ParamModel shapeProperties(const ParamModel& declared);
ParamModel progressProperties(const ParamModel& declared);
ParamModel textProperties(const ParamModel& declared);
ParamModel captionsProperties(const ParamModel& declared);

// A length as a property holds it: pixels plus a share of the frame's side in percent, so that
// keys in either unit meet linearly ("50%" is {0, 50}, "12" is {12, 0}).
inline double lengthPixels(const Value& v, double side) {
  return v.v[0] + v.v[1] * side / 100;
}

// A fill's value: a colour (red, green, blue, alpha on 0..255), or a gradient whose text is the
// path list's source v[0] (v[3] < 0 marks it).
inline bool isGradient(const Value& v) {
  return v.v[3] < 0;
}

} // namespace sonotrace
