// Reading an effect's parameters for one trace: a table of where each fetched value goes in the
// effect's own parameter struct, in the host's order of fetches. How a value is read follows
// from its parameter's declared type, and the table is checked against the declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "host/error_chain.h"
#include "host/param_read.h"
#include "host/records.h"
#include "place/placement.h"

namespace phonarc {

template <class Params>
using ParamField =
    std::variant<int32_t Params::*, double Params::*, PixelF Params::*, LayerPoint Params::*>;

template <class Params> struct ParamRead {
  int32_t index;
  ParamField<Params> field;
};

// The form of each declared type, by the kind of field it fills: a popup's choice, a path's id or
// an integer; a float or fixed slider's value; a colour at float precision (another host call);
// a point.
[[nodiscard]] Err readValue(HostCallInfo& info, HostReply& reply, ParamType type,
                            const ParamSlot& slot, int32_t& out);
[[nodiscard]] Err readValue(HostCallInfo& info, HostReply& reply, ParamType type,
                            const ParamSlot& slot, double& out);
[[nodiscard]] Err readValue(HostCallInfo& info, HostReply& reply, ParamType type,
                            const ParamSlot& slot, PixelF& out);
[[nodiscard]] Err readValue(HostCallInfo& info, HostReply& reply, ParamType type,
                            const ParamSlot& slot, LayerPoint& out);

// True when a field of variant alternative `kind` can take a value of `type`.
constexpr bool fieldFits(ParamType type, size_t kind) {
  switch (kind) {
  case 0:
    return type == ParamType::intSlider || type == ParamType::popup || type == ParamType::path;
  case 1:
    return type == ParamType::floatSlider || type == ParamType::fixedSlider;
  case 2:
    return type == ParamType::color;
  default:
    return type == ParamType::point;
  }
}

// Every read fits the type of the row that declares its position (row i declares i + 1).
template <class Params, size_t N, class Row, size_t R>
constexpr bool everyReadFits(const ParamRead<Params> (&reads)[N], const Row (&rows)[R]) {
  for (const ParamRead<Params>& read : reads)
    if (read.index < 1 || read.index > static_cast<int32_t>(R) ||
        !fieldFits(rows[read.index - 1].type, read.field.index()))
      return false;
  return true;
}

// Fetches every parameter of `reads` in order, each read in the form its row's type gives and
// released at once; the first failing fetch, colour query or release ends it with its code.
template <class Params, size_t N, class Row, size_t R>
[[nodiscard]] Err fetchParams(HostCallInfo& info, HostReply& reply,
                              const ParamRead<Params> (&reads)[N], const Row (&rows)[R],
                              Params& p) {
  ErrorChain chain;
  for (const ParamRead<Params>& read : reads) {
    const ParamType type = rows[read.index - 1].type;
    const bool fetched = chain.add(readParam(info, read.index, [&](const ParamSlot& slot) {
      return std::visit([&](auto field) { return readValue(info, reply, type, slot, p.*field); },
                        read.field);
    }));
    if (!fetched) break;
  }
  return chain.code();
}

// True when the host supplies every operation a trace calls.
[[nodiscard]] bool hostCanTrace(const HostCallInfo& info, bool reportsProgress);

} // namespace phonarc
