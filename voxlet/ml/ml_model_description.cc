/*
 * Translates model descriptions between JSON and plain structs, and decides whether an array shape
 * satisfies a constraint. Reading goes from fromJson through readFeatures and readConstraint down
 * to readShape, with structural problems reported through one helper as io errors that name the
 * offending part. Writing mirrors that path with the same keys, so a key changed on one side must
 * change on the other. Array constraints are stored flat, beside the name and type of their
 * feature, not in a nested object.
 */
#include "voxlet/ml/ml_model_description.h"

#include <nlohmann/json.hpp>

#include "voxlet/ml/ml_error.h"

namespace voxlet::ml {
namespace {

using nlohmann::json;

// Being noreturn lets callers use it as a final statement, as featureTypeFromName does, without a
// dummy return value.
[[noreturn]] void malformed(const std::string& what) {
  throw MLModelError(MLModelError::Kind::io, "Malformed model description: " + what);
}

// Zero is a legal dimension and an empty list gives an empty shape: [2, 0] is read as it stands,
// while [2, -1] and [2, 1.5] are refused.
std::vector<int64_t> readShape(const json& j, const std::string& what) {
  if (!j.is_array()) malformed(what + " is not a list");
  std::vector<int64_t> shape;
  for (const auto& d : j) {
    if (!d.is_number_integer() || d.get<int64_t>() < 0) malformed(what + " holds a bad dimension");
    shape.push_back(d.get<int64_t>());
  }
  return shape;
}

std::string featureTypeName(MLFeatureType type) {
  switch (type) {
    case MLFeatureType::int64: return "int64";
    case MLFeatureType::doubleValue: return "double";
    case MLFeatureType::string: return "string";
    case MLFeatureType::multiArray: return "multiArray";
    case MLFeatureType::invalid: return "invalid";
  }
  return "invalid";
}

// Accepts the spellings featureTypeName writes, except "invalid", which is refused like any
// unknown name.
MLFeatureType featureTypeFromName(const std::string& name) {
  if (name == "int64") return MLFeatureType::int64;
  if (name == "double") return MLFeatureType::doubleValue;
  if (name == "string") return MLFeatureType::string;
  if (name == "multiArray") return MLFeatureType::multiArray;
  malformed("unknown feature type " + name);
}

// Missing keys fall back: the element type to float32, the shape to an empty one, and the shape
// constraint to unspecified. Used for features and states alike.
MLMultiArrayConstraint readConstraint(const json& j, const std::string& name) {
  MLMultiArrayConstraint c;
  // The error is replaced by one that names the feature and has the io kind that other malformed
  // documents get.
  try {
    c.dataType = dataTypeFromName(j.value("dataType", std::string("float32")));
  } catch (const MLModelError&) {
    malformed("feature " + name + " has an unknown data type");
  }
  if (j.contains("shape")) c.shape = readShape(j["shape"], "shape of " + name);
  if (j.contains("enumeratedShapes")) {
    c.shapeConstraint.kind = MLMultiArrayShapeConstraint::Kind::enumerated;
    if (!j["enumeratedShapes"].is_array()) malformed("enumerated shapes of " + name);
    // When both keys are present, the enumerated shapes win and the range is not read.
    for (const auto& s : j["enumeratedShapes"]) c.shapeConstraint.enumeratedShapes.push_back(readShape(s, "enumerated shape of " + name));
  } else if (j.contains("shapeRange")) {
    c.shapeConstraint.kind = MLMultiArrayShapeConstraint::Kind::range;
    if (!j["shapeRange"].is_array()) malformed("shape range of " + name);
    // Each entry is a pair of lower and upper bound for one dimension, so [[1, 4], [1, -1]]
    // describes two dimensions, the second without an upper limit.
    for (const auto& r : j["shapeRange"]) {
      if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer())
        malformed("shape range of " + name);
      c.shapeConstraint.sizeRanges.emplace_back(r[0].get<int64_t>(), r[1].get<int64_t>());
    }
  }
  return c;
}

json writeConstraint(const MLMultiArrayConstraint& c) {
  json j;
  j["dataType"] = std::string(dataTypeName(c.dataType));
  // The default shape is written for every kind, since accepts tests it apart from the enumerated
  // shapes and ranges.
  j["shape"] = c.shape;
  if (c.shapeConstraint.kind == MLMultiArrayShapeConstraint::Kind::enumerated) j["enumeratedShapes"] = c.shapeConstraint.enumeratedShapes;
  if (c.shapeConstraint.kind == MLMultiArrayShapeConstraint::Kind::range) {
    json ranges = json::array();
    for (auto [lo, hi] : c.shapeConstraint.sizeRanges) ranges.push_back({lo, hi});
    j["shapeRange"] = ranges;
  }
  return j;
}

// A missing list means no features, not an error. An entry without a type is taken as a
// multi-array, and one without the optional flag as required.
std::map<std::string, MLFeatureDescription> readFeatures(const json& document, const char* key) {
  std::map<std::string, MLFeatureDescription> out;
  if (!document.contains(key)) return out;
  const json& list = document[key];
  if (!list.is_array()) malformed(std::string(key) + " is not a list");
  for (const auto& f : list) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) malformed(std::string(key) + " entry without a name");
    MLFeatureDescription d;
    d.name = f["name"].get<std::string>();
    d.type = featureTypeFromName(f.value("type", std::string("multiArray")));
    d.isOptional = f.value("optional", false);
    if (d.type == MLFeatureType::multiArray) d.multiArrayConstraint = readConstraint(f, d.name);
    // emplace leaves an existing entry alone and reports false, which is how a repeated name is
    // caught.
    if (!out.emplace(d.name, d).second) malformed("feature " + d.name + " is named twice");
  }
  return out;
}

json writeFeatures(const std::map<std::string, MLFeatureDescription>& features) {
  json list = json::array();
  for (const auto& [name, d] : features) {
    // The constraint's object is the starting point and the feature's own keys are added to it,
    // giving the flat layout readFeatures expects. Features without a constraint start from an
    // empty object.
    json f = d.multiArrayConstraint ? writeConstraint(*d.multiArrayConstraint) : json::object();
    f["name"] = name;
    f["type"] = featureTypeName(d.type);
    if (d.isOptional) f["optional"] = true;
    list.push_back(f);
  }
  return list;
}

// An absent key gives an empty text, so a partly filled metadata block is fine; a value of another
// JSON type is refused.
std::string text(const json& j, const char* key) {
  if (!j.contains(key)) return {};
  if (!j[key].is_string()) malformed(std::string("metadata ") + key + " is not a text");
  return j[key].get<std::string>();
}

}  // namespace

bool MLMultiArrayConstraint::accepts(const std::vector<int64_t>& candidate) const {
  // The default shape is accepted first, even when it is missing from the enumerated shapes or
  // lies outside the ranges.
  if (candidate == shape) return true;
  switch (shapeConstraint.kind) {
    case MLMultiArrayShapeConstraint::Kind::unspecified:
      return false;
    case MLMultiArrayShapeConstraint::Kind::enumerated:
      for (const auto& s : shapeConstraint.enumeratedShapes)
        if (s == candidate) return true;
      return false;
    case MLMultiArrayShapeConstraint::Kind::range:
      // The number of dimensions must match before the ranges can be indexed side by side.
      if (candidate.size() != shapeConstraint.sizeRanges.size()) return false;
      for (size_t k = 0; k < candidate.size(); ++k) {
        auto [lo, hi] = shapeConstraint.sizeRanges[k];
        // Bounds are inclusive, and a negative upper bound switches off the upper check. With
        // ranges (1, 4) and (1, -1), the shape [4, 300] passes and [5, 300] fails on its first
        // dimension.
        if (candidate[k] < lo || (hi >= 0 && candidate[k] > hi)) return false;
      }
      return true;
  }
  return false;
}

// Looks just at the inputs, outputs, states and metadata keys, each of which may be absent, so
// other keys such as the backend name can sit in the same document.
MLModelDescription MLModelDescription::fromJson(const json& document) {
  if (!document.is_object()) malformed("not an object");
  MLModelDescription d;
  d.inputDescriptionsByName = readFeatures(document, "inputs");
  d.outputDescriptionsByName = readFeatures(document, "outputs");
  if (document.contains("states")) {
    if (!document["states"].is_array()) malformed("states is not a list");
    for (const auto& s : document["states"]) {
      if (!s.is_object() || !s.contains("name") || !s["name"].is_string()) malformed("state without a name");
      MLStateDescription state;
      state.name = s["name"].get<std::string>();
      state.arrayConstraint = readConstraint(s, state.name);
      d.stateDescriptionsByName[state.name] = state;
    }
  }
  if (document.contains("metadata")) {
    const json& m = document["metadata"];
    if (!m.is_object()) malformed("metadata is not an object");
    d.metadata.author = text(m, "author");
    d.metadata.description = text(m, "description");
    d.metadata.versionString = text(m, "version");
    d.metadata.license = text(m, "license");
    if (m.contains("creatorDefined")) {
      if (!m["creatorDefined"].is_object()) malformed("creatorDefined is not an object");
      // Creator-defined entries have free keys but must hold texts, as they go into a map of
      // strings.
      for (const auto& [k, v] : m["creatorDefined"].items()) {
        if (!v.is_string()) malformed("creatorDefined value of " + k + " is not a text");
        d.metadata.creatorDefined[k] = v.get<std::string>();
      }
    }
  }
  return d;
}

// Writes all four sections even when they are empty. The backend name is not part of the
// description, so a caller building a loadable model document has to add it.
json MLModelDescription::toJson() const {
  json j;
  j["inputs"] = writeFeatures(inputDescriptionsByName);
  j["outputs"] = writeFeatures(outputDescriptionsByName);
  json states = json::array();
  for (const auto& [name, s] : stateDescriptionsByName) {
    json e = writeConstraint(s.arrayConstraint);
    e["name"] = name;
    states.push_back(e);
  }
  j["states"] = states;
  j["metadata"] = {{"author", metadata.author},
                   {"description", metadata.description},
                   {"version", metadata.versionString},
                   {"license", metadata.license},
                   {"creatorDefined", metadata.creatorDefined}};
  return j;
}

}  // namespace voxlet::ml
