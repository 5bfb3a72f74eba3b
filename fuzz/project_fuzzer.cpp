// Project files with every setting and effect parameter: the text is loaded as `render --project`
// loads it, then resolved as far as a render sets up, short of rendering. Only the errors a user
// is shown may come out; anything else (a crash, a leak, another exception) is a fault.
//
// Files the input names are not read (the fuzzer touches no files), and a valid but large layer
// is shrunk: a 16384 x 16384 float layer is a legitimate 4 GB, not a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include <hostsim/error.h>

#include "base/color.h"
#include "base/errors.h"
#include "model/settings.h"
#include "run/prepare.h"
#include "run/session.h"
#include "support/linked_module.h"

namespace {

const hostsim::Module& module() {
  static const hostsim::Module m = test_support::linkedModule();
  return m;
}

const std::shared_ptr<const hostsim::AudioClip>& audio() {
  static const auto clip = [] {
    auto c = std::make_shared<hostsim::AudioClip>();
    c->samples.assign(2 * 4410, 0); // 0.1 s of stereo silence
    for (size_t i = 0; i < c->samples.size(); i += 7) c->samples[i] = 12000;
    return std::shared_ptr<const hostsim::AudioClip>(std::move(c));
  }();
  return clip;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sonotrace;
  static const ParamModel declared = declaredParams(module());
  try {
    RenderRequest r = makeRequest(declared);
    const nlohmann::json project =
        parseProjectText(std::string_view(reinterpret_cast<const char*>(data), size), "p.json");
    readProject(r, project, "p.json", "/nonexistent");
    r.decodedAudio = audio();
    if (!r.background.file.empty()) r.background = {};
    if (!r.layer.file.empty()) r.layer = {};
    r.pathSvg.clear();
    r.pathId.clear();
    if (r.sizes.size() > 3) r.sizes.resize(3);
    for (FrameSize& s : r.sizes)
      if (int64_t{s.width} * s.height > 512 * 512) s = {64, 48};
    // Paths from SVG files would be read; path data is parsed.
    for (const LayerRequest& layer : r.layers)
      for (const PathSource& p : layer.values.paths())
        if (!p.file.empty()) return 0;
    if (r.output.empty()) r.output = "frames";
    (void)prepareRender(std::move(r), module());
  } catch (const UsageError&) {
  } catch (const Failure&) {
  } catch (const hostsim::HostError&) {
  }
  return 0;
}
