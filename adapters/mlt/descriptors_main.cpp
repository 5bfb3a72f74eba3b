// Writes the editors' descriptors of the filter from what the module declares:
//   mlt_descriptors MODULE OUTDIR VERSION
// OUTDIR/filter_sonotrace.yml, OUTDIR/kdenlive/sonotrace.xml, OUTDIR/shotcut/sonotrace/*.qml.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "descriptors.h"
#include "run/session.h"

namespace {

// Creates missing parent folders and replaces an existing file; a failure in either step throws,
// which main turns into exit code 1.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
  // A failed open also surfaces here, since the stream stays failed through the write. Flushing
  // first matters because the destructor would swallow a late write error.
  if (!out.flush()) throw std::runtime_error(file.string() + ": cannot write");
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mlt_descriptors MODULE OUTDIR VERSION\n");
    return 2;
  }
  try {
    using namespace sonotrace;
    const hostsim::Module module = loadModule(argv[1]);
    // One list feeds all four writers, so the editors' descriptors agree on keys, ranges and
    // defaults.
    const std::vector<mlt::Control> controls = mlt::filterControls(declaredParams(module));
    const std::filesystem::path out = argv[2];
    // The files are written in turn, so a failure leaves the earlier ones in place.
    write(out / "filter_sonotrace.yml", mlt::mltMetadata(controls, argv[3]));
    write(out / "kdenlive" / "sonotrace.xml", mlt::kdenliveEffect(controls));
    write(out / "shotcut" / "sonotrace" / "meta.qml", mlt::shotcutMeta(controls));
    write(out / "shotcut" / "sonotrace" / "ui.qml", mlt::shotcutUi(controls));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mlt_descriptors: %s\n", e.what());
    return 1;
  }
  return 0;
}
