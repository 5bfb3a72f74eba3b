/*
 * Finds and loads effect modules, reads the parameters they declare, and formats the text that
 * describes a module. A name or path is resolved to a file, the file is opened as a Module, and a
 * Host built on that module is set up before its declarations or about text are read. Errors from
 * the module library become Failure when opening a module or reading a foreign one, while an
 * unknown effect name becomes UsageError. The description functions build their text in a string
 * stream, so a throw yields no partial text.
 */
#include "run/session.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <hostsim/error.h>
#include <hostsim/resource.h>

#include "base/errors.h"

namespace sonotrace {
namespace {

using phonarc::ParamType;

// Pads with zeros to `digits` and cuts nothing off a longer value: 0x1f gives 0x0000001f at the
// default width. The buffer holds the prefix, 13 digits and the terminator.
std::string hex(uint32_t v, int digits = 8) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

// "default 120, valid 1 to 44100, ...": the declaration as `info` shows it.
std::string describeValues(const ParamInfo& entry) {
  const ParamKind& kind = entry.kind();
  const std::string shown = kind.show(entry, entry.defaultValue());
  return "default " + (shown.empty() ? "" : shown + ", ") + kind.describe(entry);
}

} // namespace

std::filesystem::path moduleFile(std::string_view name) {
  const std::filesystem::path beside = hostsim::moduleBesideExecutable(name);
  // Normalizing is purely lexical: it folds any ".." in the joined path without touching the disk.
  const std::filesystem::path installed =
      (beside.parent_path() / SONOTRACE_INSTALLED_MODULE_DIR / beside.filename())
          .lexically_normal();
  // With an error code, a failed existence check counts as "not there" instead of throwing. The
  // installed path is taken only when it exists and the one beside the executable does not; if
  // both are missing, the path beside the executable is returned, so that is the one a load error
  // concerns.
  std::error_code ec;
  return !std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec) ? installed
                                                                                        : beside;
}

hostsim::Module loadModule(const std::filesystem::path& file) {
  const std::filesystem::path path = file.empty() ? moduleFile("Phonarc") : file;
  try {
    return hostsim::Module::open(path);
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
}

// The table is static, so the returned span stays valid for the whole run. loadModule names the
// default module itself, so a change of the first entry has to be made there too.
std::span<const Effect> effects() {
  static constexpr Effect kEffects[] = {{"waveform", "Phonarc"}, {"spectrum", "Spectarc"}};
  return kEffects;
}

hostsim::Module loadEffect(std::string_view name) {
  // Collects the names passed over during the search, so a miss has the full list for its message:
  // "--effect foo: no such effect (waveform, spectrum)".
  std::string known;
  for (const Effect& effect : effects()) {
    if (name == effect.name) return loadModule(moduleFile(effect.module));
    known += std::string(known.empty() ? "" : ", ") + effect.name;
  }
  throw UsageError("--effect " + std::string(name) + ": no such effect (" + known + ")");
}

void setUpHost(hostsim::Host& host, const hostsim::Module& module) {
  const auto check = [&](phonarc::Err code, const char* what) {
    if (code == 0) return;
    std::string text =
        module.file().string() + ": " + what + " failed with code " + std::to_string(code);
    if (!host.message().empty()) text += ": " + host.message();
    throw Failure(text);
  };
  // Global set-up has to succeed first: a non-zero code throws, and parameter set-up is then not
  // attempted.
  check(host.globalSetup(), "global set-up");
  check(host.paramsSetup(), "parameter set-up");
}

ParamModel declaredParams(const hostsim::Module& module) {
  hostsim::Host host(module);
  setUpHost(host, module);
  ParamModel model(host.declarations()); // reads the host's texts while they are alive
  (void)host.globalTeardown();
  return model;
}

DeclaredParams effectDeclarations() {
  struct Read {
    std::mutex mutex;
    std::map<std::string, ParamModel, std::less<>> byEffect;
  };
  // The closure owns the cache through a shared pointer, so it outlives this call and every copy
  // of the closure uses the same map and mutex.
  auto read = std::make_shared<Read>();
  return [read](std::string_view effect) {
    // Held while the module loads as well, so two threads asking for the same effect load it once;
    // requests for other effects wait meanwhile. The result is returned as a copy, made before the
    // lock is released.
    const std::lock_guard lock(read->mutex);
    if (const auto it = read->byEffect.find(effect); it != read->byEffect.end()) return it->second;
    // A throw here leaves the map unchanged, so a later request for the effect tries again.
    ParamModel declared = declaredParams(loadEffect(effect));
    return read->byEffect.emplace(std::string(effect), std::move(declared)).first->second;
  };
}

std::string keyText(const std::string& key) {
  // Splits at the first '=' only: "a=b=c" gives "b=c", and a key without '=' is returned whole.
  const size_t eq = key.find('=');
  return eq == std::string::npos ? key : key.substr(eq + 1);
}

namespace {

// The effect's identity as the registration and the resource both state it.
template <class Identity> void writeIdentity(std::ostream& out, const Identity& id) {
  // The version is packed in bit fields, from the top: major, 4 bits minor, 4 bits fix, 2 bits
  // stage, 9 bits build. The word 0x00090a03 prints as 1.2 (fix 1, stage 1, build 3).
  const uint32_t v = id.versionWord;
  out << "Name          " << keyText(id.nameKey) << "  (key \"" << id.nameKey << "\")\n"
      << "Match name    " << id.matchName << "\n"
      << "Category      " << keyText(id.categoryKey) << "  (key \"" << id.categoryKey << "\")\n"
      << "Entry point   " << id.entryPoint << "\n"
      << "Kind          " << hostsim::fourCcText(static_cast<uint32_t>(id.kind)) << "  ("
      << hex(static_cast<uint32_t>(id.kind)) << ")\n"
      << "Interface     " << id.interfaceMajor << "." << id.interfaceMinor << "\n"
      << "Version       " << (v >> 19) << "." << ((v >> 15) & 0xF) << "  (fix " << ((v >> 11) & 0xF)
      << ", stage " << ((v >> 9) & 0x3) << ", build " << (v & 0x1FF) << "; word " << hex(v) << ")\n"
      << "Flags         " << hex(id.flags) << "  flags 2 " << hex(id.flags2) << "\n";
}

void writeResource(std::ostream& out, const hostsim::Module& module,
                   const hostsim::Registration& reg) {
  // An unreadable resource becomes a line of the report, so the parameters and about text can
  // still follow.
  try {
    const hostsim::PluginResource resource = hostsim::readPluginResource(module.file());
    const std::vector<std::string> mismatches = hostsim::registrationMismatches(resource, reg);
    if (mismatches.empty()) {
      out << "Resource      " << resource.carrier << " agrees with the registration ("
          << resource.propertyCount << " properties, " << resource.bytes.size() << " bytes)\n";
    } else {
      out << "Resource      " << resource.carrier << " DISAGREES with the registration:\n";
      for (const auto& m : mismatches) out << "                " << m << "\n";
    }
  } catch (const hostsim::HostError& e) {
    out << "Resource      unreadable: " << e.what() << "\n";
  }
}

// One declared parameter: its position, name, type and flag, then what it takes.
void writeParameter(std::ostream& out, const ParamInfo& entry) {
  // The search is bounded by the array's size, so a name that fills it without a terminator is
  // still read correctly.
  const std::string declared(
      entry.decl.name, std::find(entry.decl.name, entry.decl.name + sizeof entry.decl.name, '\0'));
  char head[160];
  std::snprintf(
      head, sizeof head, "  %2d  %-32s %-27s", entry.index,
      declared.empty() ? "(no name)" : ("\"" + declared + "\"").c_str(),
      (std::string(entry.kind().typeName) + " (" + std::to_string(int32_t(entry.type)) + ")")
          .c_str());
  out << head;
  if (entry.type == ParamType::layer)
    out << "the audio file";
  else if (entry.type == ParamType::path)
    out << "--path, --path-svg FILE --path-id ID";
  else
    out << "--" << entry.key;
  out << "\n        " << describeValues(entry) << "\n";
}

// The about text, with the host's line-break markup as line breaks.
void writeAbout(std::ostream& out, hostsim::Host& host) {
  if (const phonarc::Err code = host.about(); code != 0) {
    out << "\nAbout failed with code " << code << "\n";
  } else {
    // "#{cr}" is the host's line-break markup.
    const std::string about = host.message();
    const std::string_view markup = "#{cr}";
    out << "\nAbout\n";
    // Each pass writes the text up to the next markup, and the last writes the rest: there `at` is
    // npos, and substr clamps the oversized count. "a#{cr}b" writes "a", a line break, then "b"
    // from offset 6.
    for (size_t from = 0;;) {
      const size_t at = about.find(markup, from);
      out << std::string_view(about).substr(from, at - from);
      if (at == std::string::npos) break;
      out << '\n';
      from = at + markup.size();
    }
    out << "\n";
  }
}

} // namespace

std::string describeForeignModule(const std::filesystem::path& file) {
  hostsim::PluginResource resource;
  try {
    resource = hostsim::readPluginResource(file);
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  std::ostringstream out;
  out << "Module        " << file.string()
      << "  (for another platform: it cannot be loaded here, so this is its resource alone)\n";
  writeIdentity(out, resource);
  out << "Resource      " << resource.carrier << ": " << resource.propertyCount << " properties, "
      << resource.bytes.size() << " bytes\n";
  return out.str();
}

std::string describeModule(const hostsim::Module& module) {
  std::ostringstream out;
  const hostsim::Registration reg = hostsim::registerModule(module);
  // Exactly one callback is required, since the report describes a single registration.
  if (reg.result != 0 || reg.callbackCalls != 1)
    throw Failure(module.file().string() + ": registration failed (code " +
                  std::to_string(reg.result) + ", " + std::to_string(reg.callbackCalls) +
                  " callback calls)");
  out << "Module        " << module.file().string() << "\n";
  writeIdentity(out, reg);
  if (reg.globalSetupResult != 0)
    out << "Global set-up failed with code " << reg.globalSetupResult << "\n";

  writeResource(out, module, reg);
  hostsim::Host host(module);
  setUpHost(host, module);
  const ParamModel params(host.declarations());
  out << "\nParameters    " << params.entries().size()
      << " declared (position 0, the layer the effect is applied to, is the host's)\n";
  for (const ParamInfo& entry : params.entries()) writeParameter(out, entry);
  writeAbout(out, host);
  (void)host.globalTeardown();
  return out.str();
}

} // namespace sonotrace
