// Where a value of a request came from, so that a message about it names what the user wrote
// where they wrote it: a flag, a key of a project file, or a field of the preview page.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sonotrace {

struct Origin {
  enum class Source { flag, project, page };
  Source source = Source::flag;
  std::string name;    // the flag ("--protocol"), or the project's name ("look.json", "page")
  std::string scope;   // in a project: the layer, as `layers[1] "wave"`; empty at the top
  std::string key;     // in a project: the key ("protocol"), with a keyframe's place after it
  std::string text;    // the value as given; empty for a flag without one
  std::string element; // in a project: where in the value ("[1].value")

  static Origin flag(std::string name, std::string text);
  // A project's key; the value's text is shown as written (a text without its quotes).
  static Origin project(std::string name, std::string key, const nlohmann::json& value,
                        Source source = Source::project);

  // "--protocol smrt", `look.json: "protocol": smrt`, `look.json: layers[1] "wave": "size": 10x`.
  std::string where() const;
  // The same origin at an element of its value: a keyframe's time or value.
  Origin at(const std::string& element, const nlohmann::json& value) const;
};

// A short, flat excerpt of a JSON value for messages: texts without quotes, never a whole
// object or list (a deeply nested one would take unbounded time and stack to print).
std::string jsonText(const nlohmann::json& value);

} // namespace sonotrace
