// The flags every command that renders takes (render, plan, preview): one per setting row, one
// per declared parameter, and --set; read into a request over the project they name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/request.h"
#include "model/settings.h"

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace sonotrace {

class RenderFlags {
public:
  void declare(CLI::App& app, const ParamModel& declared);
  // The project (when --project names one and `withProject`) with every flag given over it.
  RenderRequest request(const ParamModel& declared, const std::optional<std::string>& afterDashes,
                        bool withProject = true) const;
  // The project file --project named, resolved to a preset when it is a bare name; empty when
  // none.
  std::filesystem::path projectGiven() const;

private:
  std::map<std::string, std::string> texts_;
  std::map<std::string, bool> toggles_;
  std::vector<std::pair<const SettingRow*, CLI::Option*>> settings_;
  std::vector<std::pair<std::string, CLI::Option*>> params_;
  std::vector<std::string> sets_;
};

// Throws UsageError naming `command` when the request has no audio file or no output.
void requireAudioAndOutput(const RenderRequest& request, const std::string& command);

// `--project NAME`: a bare name (no folder, no extension) is one of the presets shipped beside
// the command.
std::filesystem::path projectFile(const std::filesystem::path& given);

// A file of the shipped presets, however it is named: never a place to save to.
bool isShippedPreset(const std::filesystem::path& file);

} // namespace sonotrace
