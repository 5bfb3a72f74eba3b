/*
 * Records where a value was written and formats that as the start of a message.
 */
#include "model/origin.h"

#include <nlohmann/json.hpp>

namespace sonotrace {

std::string jsonText(const nlohmann::json& value) {
  if (value.is_object()) return "{...}";
  if (value.is_array()) return "[...]";
  std::string s = value.is_string() ? value.get<std::string>() : value.dump();
  // A text of 61 bytes is cut to 57 plus three dots, so an excerpt stays within 60.
  if (s.size() > 60) s = s.substr(0, 57) + "...";
  return s;
}

Origin Origin::flag(std::string name, std::string text) {
  Origin o;
  o.name = std::move(name);
  o.text = std::move(text);
  return o;
}

Origin Origin::project(std::string name, std::string key, const nlohmann::json& value,
                       Source source) {
  Origin o;
  o.source = source;
  o.name = std::move(name);
  o.key = std::move(key);
  // A null leaves the text empty, and where() then ends at the key.
  o.text = value.is_null() ? std::string() : jsonText(value);
  return o;
}

// Works on a copy and appends to the element, so the caller's origin can be reused for the next
// keyframe.
Origin Origin::at(const std::string& element, const nlohmann::json& value) const {
  Origin o = *this;
  o.element += element;
  o.text = value.is_null() ? std::string() : jsonText(value);
  return o;
}

std::string Origin::where() const {
  if (source == Source::flag) return text.empty() ? name : name + " " + text;
  std::string out = name + ": ";
  if (!scope.empty()) out += scope + ": ";
  out += "\"" + key + "\"" + element;
  if (!text.empty()) out += ": " + text;
  return out;
}

} // namespace sonotrace
