/*
 * Builds a RenderRequest out of a project's JSON and command-line flags, and turns one back into
 * flag words or project JSON. makeRequest gives the first layer, whose declared parameters
 * readProject needs to read the others; a "layers" list then replaces the whole list, so values
 * set on layers before it are lost. setParameterFlag and setLayerProperty write into the layers
 * and note each flag in `origins`, which flagWords later reads to tell flags from project values.
 * applyTitleAndCaptions looks for layers already there, so it belongs after the project is read.
 * Wrong input is thrown as UsageError that says where it came from.
 */
#include "model/request.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "base/errors.h"
#include "model/layer_types.h"
#include "model/settings.h"

namespace sonotrace {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The origin keys of parameter flags and of --set, beside the settings' own keys.
constexpr std::string_view kParamOrigin = "param:";
// An ID.KEY follows the prefix, so flagWords can cut the prefix off and have the target of the
// --set back.
constexpr std::string_view kSetOrigin = "set:";

// The reference points into request.layers and holds only until that list grows or is replaced. An
// unknown id throws, with the ids there are as the choices.
LayerRequest& layerById(RenderRequest& request, std::string_view id, const Origin& origin) {
  for (LayerRequest& layer : request.layers)
    if (layer.id == id) return layer;
  std::vector<std::string> ids;
  for (const LayerRequest& layer : request.layers) ids.push_back(layer.id);
  throw UsageError(origin.where() + unknownName("layer id", id, ids));
}

std::vector<std::string> propertyKeys(const ParamModel& values) {
  std::vector<std::string> keys;
  for (const ParamInfo* p : values.settable()) keys.push_back(p->key);
  return keys;
}

// A value as its flag takes it back.
std::string valueText(const ParamModel& values, const ParamInfo& entry) {
  // Starts from the project form of the track, which is null for a value not given; null,
  // keyframes and objects all end as an empty text.
  const json v = values.trackJson(entry);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "on" : "off";
  // A point, e.g. [10, 50], becomes "10,50". The check on the first item keeps a list of two
  // keyframes, whose items are objects, from being taken for a point.
  if (v.is_array() && v.size() == 2 && v[0].is_number())
    return numberText(v[0].get<double>()) + "," + numberText(v[1].get<double>());
  if (v.is_number()) return numberText(v.get<double>());
  return {};
}

// What a project without "layers" can say: one visible waveform layer, the same at every aspect.
bool isDefaultLayerOnly(const RenderRequest& request) {
  // Without "layers" a project has keys for property values only, so another id or type, a hidden
  // layer or values by aspect make projectJson write the full list.
  if (request.layers.size() != 1) return false;
  const LayerRequest& layer = request.layers[0];
  return layer.id == kDefaultLayerId && layer.type == request.effect && !layer.hidden &&
         layer.aspects.empty();
}

// The properties a layer of `type` starts from: the declarations of its effect's module, or the
// rows the command declares. `own` are those of the request's own effect.
ParamModel startingProperties(const LayerType& type, const RenderRequest& request,
                              const ParamModel& own, const Origin& at) {
  // Only an effect other than the request's own needs its module asked for declarations;
  // `declaredOf` may be unset, and calling an empty std::function would throw bad_function_call
  // instead of a message about the layer.
  if (!type.effect || type.name == request.effect) return type.properties(own);
  if (!request.declaredOf)
    throw UsageError(at.where() + ": a " + type.name +
                     " layer is drawn by its own module, which this host does not load");
  try {
    return type.properties(request.declaredOf(type.name));
  } catch (const Failure& e) {
    // The module's error does not say which layer wanted it, so the layer's place is put in front.
    throw Failure(at.where() + ": " + e.what());
  }
}

std::optional<Aspect> aspectNamed(std::string_view key) {
  // The position in kAspectNames is taken as the enum's value, so both must keep the same order:
  // "vertical" at 1 gives Aspect::vertical. projectJson relies on the same order the other way
  // round.
  for (size_t i = 0; i < std::size(kAspectNames); ++i)
    if (key == kAspectNames[i]) return static_cast<Aspect>(i);
  return std::nullopt;
}

// `values` is what gets written, either the layer's own or those of one aspect; `layer` serves
// only the message. `origin` comes by value because it is changed before the throw.
void setProperty(ParamModel& values, const LayerRequest& layer, const std::string& key,
                 const json& value, Origin origin, const fs::path& baseDir) {
  if (values.setFromJson(key, value, origin, baseDir)) return;
  origin.text.clear(); // the key is what is wrong, not its value
  std::vector<std::string> keys = propertyKeys(layer.values);
  keys.insert(keys.end(), std::begin(kAspectNames), std::end(kAspectNames));
  keys.emplace_back("hidden");
  throw UsageError(origin.where() +
                   unknownName("property of a " + layer.type + " layer", key, keys));
}

// A layer's properties for one aspect of the frame, over its own.
ParamModel readAspect(const LayerRequest& layer, const std::string& aspect, const json& value,
                      const Origin& origin, const fs::path& baseDir) {
  if (!value.is_object())
    throw UsageError(origin.where() + ": expected an object of the layer's properties for " +
                     aspect + " frames");
  // Starts with the same parameters but no values, so that valuesFor lays over just what this
  // object gives. A copy with the layer's values would count those as given for the aspect too.
  ParamModel values = layer.values.unset();
  for (const auto& [key, v] : value.items()) {
    Origin property = Origin::project(origin.name, key, v, origin.source);
    // Messages then name the aspect as well, e.g. layers[1] "wave" vertical.
    property.scope = layer.scope + " " + aspect;
    setProperty(values, layer, key, v, property, baseDir);
  }
  return values;
}

// One entry of a "layers" list.
LayerRequest readLayer(const json& item, size_t index, const RenderRequest& request,
                       const std::vector<LayerRequest>& below, const ParamModel& declared,
                       const std::string& name, const fs::path& baseDir, Origin::Source source) {
  // Until the id is known to be good, messages can name the entry only by its position, counted
  // from 0; from then on `scope` adds the id.
  Origin origin = Origin::project(name, "layers", nullptr, source);
  origin.element = "[" + std::to_string(index) + "]";
  if (!item.is_object())
    throw UsageError(origin.where() + ": expected a layer {\"id\": ..., \"type\": ...}");
  if (!item.contains("id") || !item["id"].is_string() || item["id"].get<std::string>().empty())
    throw UsageError(origin.where() + ": expected an \"id\", a text naming the layer");
  LayerRequest layer;
  layer.id = item["id"].get<std::string>();
  layer.scope = "layers[" + std::to_string(index) + "] \"" + jsonText(layer.id) + "\"";
  // Ids must differ because layerById and --set take an id to mean one layer. `below` holds the
  // layers read so far, so the later of two equal ids is the one reported.
  for (const LayerRequest& other : below)
    if (other.id == layer.id)
      throw UsageError(origin.where() + ": the id \"" + jsonText(layer.id) +
                       "\" is taken by another layer; each layer's id is its own");
  // A missing type reads as null here, so the origin exists before the check that reports it. The
  // item is known to be an object by now, which value() requires.
  Origin at = Origin::project(name, "type", item.value("type", json()), source);
  at.scope = layer.scope;
  std::vector<std::string> types;
  for (const LayerType& t : layerTypes()) types.emplace_back(t.name);
  if (!item.contains("type") || !item["type"].is_string())
    throw UsageError(at.where() + ": expected the layer's type: " + quotedList(types));
  const LayerType* type = findLayerType(item["type"].get<std::string>());
  if (!type) throw UsageError(at.where() + unknownName("layer type", at.text, types));
  layer.type = type->name;
  // Must come before the loop below: properties can only be set on declared parameters, and
  // readAspect takes its parameters from here.
  layer.values = startingProperties(*type, request, declared, at);
  // The JSON library walks an object in key order, not file order, so "landscape" is read before
  // "thickness". That does no harm, as an aspect takes no values from the layer until valuesFor.
  for (const auto& [key, value] : item.items()) {
    if (key == "id" || key == "type") continue;
    Origin property = Origin::project(name, key, value, source);
    property.scope = layer.scope;
    if (key == "hidden") {
      if (!value.is_boolean()) throw UsageError(property.where() + ": expected true or false");
      layer.hidden = value.get<bool>();
    } else if (const auto aspect = aspectNamed(key))
      layer.aspects[*aspect] = readAspect(layer, key, value, property, baseDir);
    else
      setProperty(layer.values, layer, key, value, property, baseDir);
  }
  return layer;
}

} // namespace

// Works on a copy, so the layer's own values stay as they are for other frames. A 1080x1920 frame
// takes the "vertical" values where given and the layer's own for the rest.
ParamModel LayerRequest::valuesFor(FrameSize size) const {
  const auto it = aspects.find(aspectOf(size));
  if (it == aspects.end()) return values;
  ParamModel merged = values;
  merged.overlay(it->second);
  return merged;
}

RenderRequest makeRequest(const ParamModel& declared, std::string_view effect) {
  RenderRequest request;
  request.effect = effect;
  // The members are given by position, in the order LayerRequest declares them: id, type, values,
  // scope, aspects, hidden. The empty scope means messages name no layer.
  request.layers.push_back({kDefaultLayerId, request.effect, declared, {}, {}, false});
  return request;
}

bool RenderRequest::sameAs(const RenderRequest& o) const {
  for (const SettingRow& row : settingRows()) {
    // Being default is compared beside the text, so two settings that read alike still differ when
    // only one of them counts as default.
    if (row.isDefault(*this) != row.isDefault(o) || row.text(*this) != row.text(o)) return false;
  }
  return layers == o.layers;
}

void setParameterFlag(RenderRequest& request, std::string_view key, std::string_view text) {
  const Origin origin = Origin::flag("--" + std::string(key), std::string(text));
  bool found = false;
  // The call stands before `|| found` on purpose: the other way round, the first layer that takes
  // the value would keep later layers of the same effect from getting it.
  for (LayerRequest& layer : request.layers)
    if (layer.type == request.effect) found = layer.values.setFromText(key, text, origin) || found;
  if (!found) throw UsageError(origin.where() + ": no such parameter");
  // Without this entry flagWords would not repeat the flag. Giving the flag again replaces the
  // entry, as it does the value.
  request.origins[std::string(kParamOrigin) + std::string(key)] = origin;
}

void setLayerProperty(RenderRequest& request, std::string_view assignment) {
  const Origin origin = Origin::flag("--set", std::string(assignment));
  // The first dot ends the id and the first equals sign ends the key, so the value may hold more
  // of both. In "wave.thickness=8" they are at 4 and 14, which gives "wave", "thickness" and "8";
  // "wave=0.5" is refused, as its equals sign comes before the dot.
  const size_t dot = assignment.find('.'), equals = assignment.find('=');
  if (dot == std::string_view::npos || equals == std::string_view::npos || equals < dot)
    throw UsageError(origin.where() + ": expected ID.PROPERTY=VALUE (e.g. " +
                     std::string(kDefaultLayerId) + ".thickness=8)");
  LayerRequest& layer = layerById(request, assignment.substr(0, dot), origin);
  const std::string key(assignment.substr(dot + 1, equals - dot - 1));
  if (!layer.values.setFromText(key, assignment.substr(equals + 1), origin))
    throw UsageError(
        origin.where() + ": layer \"" + layer.id + "\"" +
        unknownName("property of a " + layer.type + " layer", key, propertyKeys(layer.values)));
  request.origins[std::string(kSetOrigin) + layer.id + "." + key] = origin;
}

namespace {

// What --title and --captions add when the request has no such layer: the title bold at the top
// centre, the captions two lines at most at the bottom centre on a dark box, the spoken word in
// yellow and the words to come dimmer than those spoken; both kept inside the title-safe area.
const char* const kTitleLayer = R"({"id": "title", "type": "text", "font-size": "6.67%",
  "weight": "bold", "align": "center", "x": "50%", "y": "6%", "anchor": "top", "width": "90%",
  "shadow-color": "#00000099", "shadow-x": 0, "shadow-y": 3, "shadow-blur": 8, "safe-area": "5%"})";
const char* const kCaptionsLayer = R"({"id": "captions", "type": "captions", "font-size": "4.44%",
  "weight": "bold", "align": "center", "lines": 2, "color": "#ffffffb0", "active-color": "#ffd400",
  "spoken-color": "white", "x": "50%", "y": "92%", "anchor": "bottom", "width": "80%",
  "box": "lines", "box-color": "#0000008c", "box-padding-x": 19, "box-padding-y": 6,
  "box-radius": 14, "safe-area": "5%"})";

// The layer `id` of `type`, or the first of `type` when `id` is empty; added on top from
// `added` when there is none.
LayerRequest& layerFor(RenderRequest& request, const std::string& id, const std::string& type,
                       const char* added, const Origin& origin) {
  // With an id, the layer of that id must be of `type`, or it is an error; with an empty id,
  // layers of other types are passed over.
  for (LayerRequest& layer : request.layers) {
    if (!id.empty() && layer.id != id) continue;
    if (layer.type == type) return layer;
    if (!id.empty())
      throw UsageError(origin.where() + ": the layer \"" + id + "\" is a " + layer.type +
                       " layer; the title is the text of a text layer");
  }
  // Read like a project's entry at the next free position, so an id already taken by another layer
  // is reported, not doubled. No declarations are passed, as the added layers are not of the
  // request's effect.
  LayerRequest layer = readLayer(json::parse(added), request.layers.size(), request, request.layers,
                                 ParamModel(), origin.name, {}, Origin::Source::flag);
  request.layers.push_back(std::move(layer));
  // Good until the next layer is added, so callers use it at once.
  return request.layers.back();
}

} // namespace

void applyTitleAndCaptions(RenderRequest& request) {
  const auto originOf = [&](const char* key, const std::string& text) {
    const auto it = request.origins.find(key);
    // A title or captions set on the request without an origin is reported as if its flag had been
    // given.
    return it != request.origins.end() ? it->second : Origin::flag(std::string("--") + key, text);
  };
  if (!request.title.empty()) {
    const Origin origin = originOf("title", request.title);
    layerFor(request, "title", "text", kTitleLayer, origin)
        .values.setFromText("text", request.title, origin);
  }
  if (!request.captions.empty()) {
    const Origin origin = originOf("captions", request.captions.string());
    layerFor(request, "", "captions", kCaptionsLayer, origin)
        .values.setFromText("source", request.captions.string(), origin);
  }
}

void readProject(RenderRequest& request, const json& project, const std::string& name,
                 const fs::path& baseDir, Origin::Source source) {
  if (!project.is_object())
    throw UsageError(name + ": expected an object of settings, e.g. {\"fps\": 25, "
                            "\"displayed-samples\": 200}");
  // Copied before the list is replaced, since the new layers of this effect and the messages below
  // still need the parameters. It relies on the first layer being one of the request's effect.
  const ParamModel declared = request.layers.empty() ? ParamModel() : request.layers[0].values;
  const bool layered = project.contains("layers");
  if (layered) {
    const json& list = project["layers"];
    const Origin origin = Origin::project(name, "layers", list, source);
    if (!list.is_array() || list.empty())
      throw UsageError(origin.where() + ": expected a list of layers, bottom to top");
    // Filled apart from the request, so an error in a later layer leaves request.layers untouched,
    // and each entry is checked against those before it.
    std::vector<LayerRequest> layers;
    for (size_t i = 0; i < list.size(); ++i)
      layers.push_back(readLayer(list[i], i, request, layers, declared, name, baseDir, source));
    request.layers = std::move(layers);
  }
  for (const auto& [key, value] : project.items()) {
    if (key == "layers") continue;
    const Origin origin = Origin::project(name, key, value, source);
    // Settings come before parameters, so a key that is a project setting never reaches the layer.
    if (const SettingRow* row = findSetting(key); row && row->inProject()) {
      row->fromJson(request, value, origin, baseDir);
      request.origins[key] = origin;
      continue;
    }
    // Only a project without "layers" may give parameters at the top level. They get no entry in
    // `origins`, so flagWords does not take them for flags.
    if (!layered && request.layers.size() == 1 &&
        request.layers[0].values.setFromJson(key, value, origin, baseDir))
      continue;
    // The key is known but in the wrong place, which deserves a better message than an unknown
    // key.
    if (layered && declared.find(key))
      throw UsageError(origin.where() + ": a parameter of a " + request.effect +
                       " layer; with \"layers\", give it in the layer");
    std::vector<std::string> keys = {"layers"};
    for (const SettingRow& row : settingRows())
      if (row.inProject()) keys.emplace_back(row.key);
    for (const ParamInfo* p : declared.settable()) keys.push_back(p->key);
    Origin unknown = origin;
    unknown.text.clear(); // the key is what is wrong, not its value
    throw UsageError(unknown.where() + unknownName("key", key, keys));
  }
}

void readProjectFile(RenderRequest& request, const fs::path& file) {
  // Relative file names in the project count from the project's own folder, not the working
  // directory.
  readProject(request, sonotrace::readProjectFile(file), file.string(), file.parent_path());
  request.project = file;
}

std::vector<std::string> chunkFlags(const RenderRequest& request) {
  return flagWords(request, true);
}

std::vector<std::string> flagWords(const RenderRequest& request, bool forChunk) {
  std::vector<std::string> words;
  for (const SettingRow& row : settingRows()) {
    const auto it = request.origins.find(row.key);
    // Settings from the project or never given yield no word; only flags are repeated.
    if (it == request.origins.end() || it->second.source != Origin::Source::flag) continue;
    if (forChunk && row.scope != Scope::project && row.scope != Scope::source) continue;
    if (std::string_view(row.flags) == "AUDIO") { // the positional argument
      words.push_back(row.text(request));
      continue;
    }
    // A value keeps its flag's word, so that a value starting with '-' is no flag.
    words.push_back(row.toggle ? (row.text(request) == "on" ? row.flagName() : std::string())
                               : row.flagName() + "=" + row.text(request));
    // A toggle that is off has no word, so the empty one just added is taken out again.
    if (words.back().empty()) words.pop_back();
  }
  // Parameter flags in the order the module declares them, then each --set.
  for (const LayerRequest& layer : request.layers) {
    if (layer.type != request.effect) continue;
    for (const ParamInfo* entry : layer.values.settable())
      if (request.origins.count(std::string(kParamOrigin) + entry->key))
        words.push_back("--" + entry->key + "=" + valueText(layer.values, *entry));
    // Stops at the first layer of the effect, or a parameter flag would be repeated for each such
    // layer.
    break;
  }
  // The map holds one entry per target, so a property set twice gives one word with its present
  // value, and the words come in key order, not as typed.
  for (const auto& [key, origin] : request.origins) {
    if (!key.starts_with(kSetOrigin)) continue;
    const std::string target = key.substr(kSetOrigin.size());
    const size_t dot = target.find('.');
    for (const LayerRequest& layer : request.layers)
      if (layer.id == target.substr(0, dot))
        if (const ParamInfo* entry = layer.values.find(target.substr(dot + 1)))
          words.push_back("--set=" + target + "=" + valueText(layer.values, *entry));
  }
  return words;
}

json projectJson(const RenderRequest& request, const fs::path& baseDir) {
  json project = json::object();
  for (const SettingRow& row : settingRows())
    if (row.inProject() && !row.isDefault(request)) project[row.key] = row.toJson(request, baseDir);
  const auto properties = [&](const LayerRequest& layer, json& into) {
    // A property never given has a null track and is left out, so reading the project back leaves
    // it at its default.
    for (const ParamInfo* entry : layer.values.settable())
      if (json v = layer.values.trackJson(*entry); !v.is_null()) {
        // File names are made absolute from the working directory and then relative to the
        // project's folder: from /work, art/a.svg for a project in /work/looks becomes
        // ../art/a.svg. With an empty `baseDir` an object's file stays absolute.
        if (v.is_object() && v.contains("file"))
          v["file"] = fs::absolute(v["file"].get<std::string>())
                          .lexically_normal()
                          .lexically_proximate(baseDir)
                          .string();
        else if (&entry->kind() == &fileKind() && v.is_string() && !baseDir.empty())
          v = fs::absolute(v.get<std::string>())
                  .lexically_normal()
                  .lexically_proximate(baseDir)
                  .string();
        into[entry->key] = v;
      }
  };
  if (isDefaultLayerOnly(request)) {
    properties(request.layers[0], project);
    return project;
  }
  json layers = json::array();
  for (const LayerRequest& layer : request.layers) {
    json item{{"id", layer.id}, {"type", layer.type}};
    if (layer.hidden) item["hidden"] = true;
    properties(layer, item);
    for (const auto& [aspect, values] : layer.aspects) {
      json over = json::object();
      // The aspect's values are wrapped in a layer only so that `properties` can write them by the
      // same rules.
      properties(LayerRequest{layer.id, layer.type, values, {}, {}, false}, over);
      item[kAspectNames[static_cast<size_t>(aspect)]] = std::move(over);
    }
    layers.push_back(std::move(item));
  }
  project["layers"] = std::move(layers);
  return project;
}

json settingControls() {
  json controls = json::array();
  for (const SettingRow& row : settingRows()) {
    if (!row.page) continue;
    json c = row.control();
    c["key"] = row.key;
    std::string label = row.key; // "background-fit" -> "Background fit"
    std::replace(label.begin(), label.end(), '-', ' ');
    // The cast to unsigned char is needed because toupper is undefined for negative values; the
    // key must not be empty.
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    c["label"] = label;
    c["help"] = row.help;
    // The default comes from a fresh request, so it cannot drift from the member initialisers in
    // RenderRequest.
    c["default"] = row.toJson(RenderRequest{}, {});
    controls.push_back(std::move(c));
  }
  return controls;
}

std::vector<fs::path> filesRead(const RenderRequest& request) {
  std::vector<fs::path> files;
  // Each settings row adds the files it reads itself. A file named in several places is listed as
  // often.
  for (const SettingRow& row : settingRows()) row.reads(request, files);
  for (const LayerRequest& layer : request.layers)
    for (const PathSource& source : layer.values.paths())
      if (!source.file.empty()) files.push_back(source.file);
  return files;
}

} // namespace sonotrace
