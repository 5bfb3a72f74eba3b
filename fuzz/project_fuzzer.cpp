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
    ParamModel model = declared;
    RenderOptions o;
    const nlohmann::json project =
        parseProjectText(std::string_view(reinterpret_cast<const char*>(data), size), "p.json");
    loadRenderProjectJson(project, "p.json", "/nonexistent", o, model, {});
    o.decodedAudio = audio();
    if (!o.background.empty() && !parseColor(o.background)) o.background.clear();
    o.pathSvg.clear();
    o.pathId.clear();
    if (!o.size.empty()) {
      const auto [w, h] = parseSize(o.size, "--size");
      if (int64_t{w} * h > 512 * 512) o.size = "64x48";
    }
    // Paths from SVG files would be read; path data is parsed.
    bool fileOnly = false;
    for (const PathSource& p : model.paths()) fileOnly = fileOnly || !p.file.empty();
    if (fileOnly) return 0;
    if (o.output.empty()) o.output = "frames";
    (void)prepareRender(o, module(), std::move(model));
  } catch (const UsageError&) {
  } catch (const Failure&) {
  } catch (const hostsim::HostError&) {
  }
  return 0;
}
