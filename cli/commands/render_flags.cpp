/*
 * Turns command-line flags into a RenderRequest. declare binds an option to each setting row, each
 * settable parameter and --set; after parsing, request makes a request for the chosen effect,
 * reads the project into it, then applies the flags that were given. The options write straight
 * into this object's maps, so declare has to come before parsing and the object has to stay where
 * it is until request has run. The free functions check a finished request and look up presets
 * beside the command.
 */
#include "commands/render_flags.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include <hostsim/module.h>

#include "base/errors.h"
#include "run/session.h"

namespace sonotrace {

void RenderFlags::declare(CLI::App& app, const ParamModel& declared) {
  for (const SettingRow& s : settingRows()) {
    // CLI11 keeps a reference to the map's value; entries of a std::map stay in place as more are
    // added.
    CLI::Option* opt = s.toggle ? app.add_flag(s.flags, toggles_[s.key], s.help)
                                : app.add_option(s.flags, texts_[s.key], s.help);
    settings_.emplace_back(&s, opt);
  }
  app.add_option("--set", sets_,
                 "ID.PROPERTY=VALUE: a property of the layer ID (\"wave\" without a \"layers\" "
                 "list), e.g. --set wave.thickness=8; may be repeated")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  for (const ParamInfo* entry : declared.settable()) {
    std::string help = entry->name + ": " + entry->accepted();
    const std::string shown = entry->kind().show(*entry, entry->defaultValue());
    if (!shown.empty()) help += " (default " + shown + ")";
    // The "--" in the map key keeps a parameter's text apart from that of a setting row with the
    // same key.
    CLI::Option* opt = app.add_option("--" + entry->key, texts_["--" + entry->key], help);
    opt->group("Effect parameters (as the module declares them; every layer of the effect's)");
    if (entry->type == phonarc::ParamType::checkbox) opt->expected(0, 1);
    params_.emplace_back(entry->key, opt);
  }
}

std::filesystem::path RenderFlags::projectGiven() const {
  const auto it = texts_.find("project");
  return it == texts_.end() || it->second.empty() ? std::filesystem::path()
                                                  : projectFile(it->second);
}

RenderRequest RenderFlags::request(const ParamModel& declared,
                                   const std::optional<std::string>& afterDashes,
                                   bool withProject) const {
  // The request is made for one effect, so this flag is read ahead of the others; without it the
  // first of effects() is used.
  const auto effect = texts_.find("effect");
  RenderRequest request = makeRequest(declared, effect == texts_.end() || effect->second.empty()
                                                    ? effects().front().name
                                                    : effect->second);
  request.declaredOf = effectDeclarations();
  // The project first, then every flag given over it.
  if (const std::filesystem::path project = projectGiven(); !project.empty() && withProject)
    readProjectFile(request, project);
  for (const auto& [row, opt] : settings_) {
    const bool audio = std::string_view(row->key) == "audio";
    // Audio after the dashes counts as given even when its own option was not, and wins below when
    // both are.
    if (opt->count() == 0 && !(audio && afterDashes)) continue;
    // The file was read above if it was wanted; here the request records which one, also when
    // withProject is false.
    if (std::string_view(row->key) == "project") {
      request.project = projectGiven();
      request.origins["project"] = Origin::flag("--project", request.project.string());
      continue;
    }
    // Toggles are tested first: declare gave them no entry in texts_, so at() would throw.
    const std::string text = row->toggle            ? std::string()
                             : audio && afterDashes ? *afterDashes
                                                    : texts_.at(row->key);
    setSetting(request, *row, text, Origin::flag(audio ? "AUDIO" : row->flagName(), text));
  }
  for (const auto& [key, opt] : params_)
    if (opt->count() > 0) setParameterFlag(request, key, texts_.at("--" + key));
  for (const std::string& set : sets_) setLayerProperty(request, set);
  return request;
}

void requireAudioAndOutput(const RenderRequest& request, const std::string& command) {
  if (request.audio.empty())
    throw UsageError(command +
                     ": no AUDIO file given (as the argument, or \"audio\" in a project)");
  if (request.output.empty())
    throw UsageError(command + ": no output given (-o, or \"output\" in a project)");
}

// The folders of the presets shipped beside the command.
static std::vector<std::filesystem::path> presetFolders() {
  // A command in /opt/x/bin looks in /opt/x/bin/presets, then in /opt/x/share/sonotrace/presets;
  // projectFile takes the first match.
  const std::filesystem::path dir = hostsim::moduleBesideExecutable().parent_path();
  return {dir / "presets", dir / "../share/sonotrace/presets"};
}

bool isShippedPreset(const std::filesystem::path& file) {
  std::error_code ec;
  // Links and ".." are resolved before the parent is taken, and the file itself need not exist
  // yet.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(file, ec).parent_path();
  for (const std::filesystem::path& presets : presetFolders())
    if (std::filesystem::equivalent(folder, presets, ec)) return true;
  return false;
}

std::filesystem::path projectFile(const std::filesystem::path& given) {
  // Such a path is returned even when nothing is there, since preview may create it. "look.json"
  // and "v1.5" (extension ".5") pass through; "look" is searched for as look.json, unless a file
  // "look" exists here.
  if (given.has_parent_path() || given.has_extension() || std::filesystem::exists(given))
    return given;
  std::vector<std::string> names;
  for (const std::filesystem::path& folder : presetFolders()) {
    const std::filesystem::path preset = folder / (given.string() + ".json");
    if (std::filesystem::is_regular_file(preset)) return preset;
    std::error_code ec;
    // With the error code, a missing folder gives an empty listing instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  std::string message = "--project " + given.string() + ": no such file or preset";
  if (const std::string near = nearestName(given.string(), names); !near.empty())
    message += "; did you mean " + near + "?";
  else if (!names.empty())
    message += "; the presets are " + [&] {
      std::string all;
      for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
      return all;
    }();
  throw UsageError(message);
}

} // namespace sonotrace
