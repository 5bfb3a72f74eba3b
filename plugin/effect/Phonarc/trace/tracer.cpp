#include "trace/tracer.h"

#include "services/suites.h"
#include "trace/param_read.h"

namespace phonarc {
namespace {

constexpr uint32_t kAudioRate16_16 = 0xAC440000; // 44100 as unsigned 16.16
constexpr int32_t kBytesPerSample = 2;
constexpr int32_t kChannels = 2;
constexpr int32_t kSignedIntegerSamples = 1;

double fixedValue(Fixed raw) {
  return raw / 65536.0;
}

// A resolution factor: numerator over denominator, the numerator alone for a zero denominator.
double factor(int32_t num, uint32_t den) {
  return den == 0 ? double(num) : double(num) / double(den);
}

int32_t saturatedSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

} // namespace

bool hostCanTrace(const HostCallInfo& info, bool reportsProgress) {
  return info.fetchParam != nullptr && info.releaseParam != nullptr && info.fetchAudio != nullptr &&
         info.releaseAudio != nullptr && info.audioSamples != nullptr &&
         (!reportsProgress || info.reportProgress != nullptr) && info.services != nullptr &&
         info.services->squareRoot != nullptr;
}

Err fetchTraceParams(HostCallInfo& info, HostReply& reply, TraceParams& p) {
  const auto intValue = [&](int32_t index, int32_t& out) {
    return readParam(info, index, [&](const ParamSlot& s) {
      out = s.u.intSlider.value;
      return kErrNone;
    });
  };
  const auto popupValue = [&](int32_t index, int32_t& out) {
    return readParam(info, index, [&](const ParamSlot& s) {
      out = s.u.popup.value;
      return kErrNone;
    });
  };
  const auto colorValue = [&](int32_t index, PixelF& out) {
    return readParam(info, index,
                     [&](const ParamSlot& s) { return fetchFloatColor(info, reply, s, &out); });
  };
  const auto pointValue = [&](int32_t index, double& x, double& y) {
    return readParam(info, index, [&](const ParamSlot& s) {
      x = fixedValue(s.u.point.x);
      y = fixedValue(s.u.point.y);
      return kErrNone;
    });
  };
  const auto floatValue = [&](int32_t index, double& out) {
    return readParam(info, index, [&](const ParamSlot& s) {
      out = s.u.floatSlider.value;
      return kErrNone;
    });
  };
  const auto fixedSliderValue = [&](int32_t index, double& out) {
    return readParam(info, index, [&](const ParamSlot& s) {
      out = fixedValue(s.u.fixedSlider.value);
      return kErrNone;
    });
  };
  const auto pathValue = [&](int32_t index, int32_t& out) {
    return readParam(info, index, [&](const ParamSlot& s) {
      out = s.u.path.pathId;
      return kErrNone;
    });
  };

  ErrorChain chain;
  // The host's order of fetches; each step runs only while all before it succeeded.
  chain.add(intValue(kParamRandomSeed, p.seed)) &&
      chain.add(intValue(kParamDisplayedSamples, p.displayed)) &&
      chain.add(pathValue(kParamPath, p.pathId)) &&
      chain.add(popupValue(kParamWaveformOptions, p.channel)) &&
      chain.add(popupValue(kParamDisplayOptions, p.style)) &&
      chain.add(colorValue(kParamInsideColor, p.insideColor)) &&
      chain.add(colorValue(kParamOutsideColor, p.outsideColor)) &&
      chain.add(pointValue(kParamStartPoint, p.xs, p.ys)) &&
      chain.add(pointValue(kParamEndPoint, p.xe, p.ye)) &&
      chain.add(floatValue(kParamAudioDuration, p.durationMs)) &&
      chain.add(floatValue(kParamAudioOffset, p.offsetMs)) &&
      chain.add(fixedSliderValue(kParamMaximumHeight, p.maximumHeight)) &&
      chain.add(fixedSliderValue(kParamThickness, p.thickness)) &&
      chain.add(fixedSliderValue(kParamSoftness, p.softness));
  return chain.code();
}

double renderScale(const HostCallInfo& info) {
  return factor(info.scaleXNum, info.scaleXDen) + factor(info.scaleYNum, info.scaleYDen);
}

AudioWindow audioWindow(const HostCallInfo& info, double durationMs, double offsetMs) {
  const double d = durationMs * 0.001;
  const double o = 0.001 * offsetMs;
  const double ticksPerSecond = double(info.timeScale);
  return {saturatedSum(info.frameTime, roundHalfUp(ticksPerSecond * (o - 0.5 * d))),
          roundHalfUp(ticksPerSecond * d)};
}

int32_t frameParity(int32_t frameTime, int32_t layerFrameStep) {
  if (layerFrameStep == 0) return 0;
  // In 64 bits: INT32_MIN / -1 does not fit an int32.
  return static_cast<int32_t>((int64_t{frameTime} / layerFrameStep) & 1);
}

Err AudioLease::fetch(AudioWindow window) {
  void* audio = nullptr;
  const Err code = info_.fetchAudio(info_.effectHandle, kParamAudioLayer, window.start,
                                    window.duration, info_.timeScale, kAudioRate16_16,
                                    kBytesPerSample, kChannels, kSignedIntegerSamples, &audio);
  // A failed fetch hands out nothing, whatever it left in the out argument.
  if (code == kErrNone) audio_ = audio;
  return code;
}

Err AudioLease::samples(const unsigned char*& data, int32_t& frames) {
  const void* found = nullptr;
  int32_t count = 0;
  const Err code = info_.audioSamples(info_.effectHandle, audio_, &found, &count, nullptr, nullptr,
                                      nullptr, nullptr);
  if (code != kErrNone) return code;
  if (count <= 0 || found == nullptr) {
    data = nullptr;
    frames = 0;
  } else {
    data = static_cast<const unsigned char*>(found);
    frames = count;
  }
  return kErrNone;
}

Err AudioLease::release() {
  if (audio_ == nullptr) return kErrNone;
  void* audio = audio_;
  audio_ = nullptr;
  return info_.releaseAudio(info_.effectHandle, audio);
}

} // namespace phonarc
