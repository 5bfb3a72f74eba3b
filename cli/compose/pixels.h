// Row access and channel arithmetic by the depth's traits, shared by the compositing code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <hostsim/image.h>

#include "host/depth.h"

namespace sonotrace::compose::detail {

template <class P> using Channel = typename phonarc::DepthTraits<P>::Channel;
template <class P> constexpr bool kFloat = std::is_floating_point_v<Channel<P>>;
template <class P> constexpr float kFull = static_cast<float>(phonarc::DepthTraits<P>::fullScale);

template <class P> P* rowOf(hostsim::Image& image, int32_t y) {
  return reinterpret_cast<P*>(image.row(y).data());
}
template <class P> const P* rowOf(const hostsim::Image& image, int32_t y) {
  return reinterpret_cast<const P*>(image.row(y).data());
}

// A channel as 0..1 (float channels as they are), and back, rounded and clamped.
template <class P> float unit(Channel<P> v) {
  if constexpr (kFloat<P>)
    return v;
  else
    return static_cast<float>(v) * (1.0f / kFull<P>);
}
template <class P> Channel<P> fromUnit(float v) {
  if constexpr (kFloat<P>)
    return v;
  else
    return static_cast<Channel<P>>(std::clamp(v, 0.0f, 1.0f) * kFull<P> + 0.5f);
}

// A premultiplied pixel from 0..1 channels already premultiplied.
template <class P> P premultipliedPixel(float r, float g, float b, float a) {
  return P{fromUnit<P>(a), fromUnit<P>(r), fromUnit<P>(g), fromUnit<P>(b)};
}

// Calls f(Pixel{}) for the image's depth.
template <class F> void withImageDepth(hostsim::Depth depth, F&& f) {
  phonarc::withDepth(static_cast<int32_t>(depth), f);
}

} // namespace sonotrace::compose::detail
