// What a loaded model takes, gives and keeps: named features with their types
// and shape constraints, state buffers, and the creator's metadata.
//
// The description is read from the "metadata.json" file of a compiled model
// folder (see ml_model.h for the folder layout) or built in code by a backend.
// It is a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::ml {

// Which shapes a multi-array feature accepts besides its default shape.
struct MLMultiArrayShapeConstraint {
  enum class Kind { unspecified, enumerated, range };
  Kind kind = Kind::unspecified;
  std::vector<std::vector<int64_t>> enumeratedShapes;
  // One closed range per dimension; an upper bound of -1 means unbounded.
  std::vector<std::pair<int64_t, int64_t>> sizeRanges;
  bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

struct MLMultiArrayConstraint {
  std::vector<int64_t> shape;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  MLMultiArrayShapeConstraint shapeConstraint;

  // The default shape, one of the enumerated shapes, or a shape inside the ranges.
  bool accepts(const std::vector<int64_t>& candidate) const;
  bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::multiArray;
  bool isOptional = false;
  std::optional<MLMultiArrayConstraint> multiArrayConstraint;
  bool operator==(const MLFeatureDescription&) const = default;
};

// State buffers a stateful model keeps between predictions.
struct MLStateDescription {
  std::string name;
  MLMultiArrayConstraint arrayConstraint;
  bool operator==(const MLStateDescription&) const = default;
};

struct MLModelMetadata {
  std::string author;
  std::string description;
  std::string versionString;
  std::string license;
  std::map<std::string, std::string> creatorDefined;
  bool operator==(const MLModelMetadata&) const = default;
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
  std::map<std::string, MLStateDescription> stateDescriptionsByName;
  MLModelMetadata metadata;
  bool operator==(const MLModelDescription&) const = default;

  // Reads the description part of a model folder's metadata document; throws
  // MLModelError(io) when it is malformed.
  static MLModelDescription fromJson(const nlohmann::json& document);
  nlohmann::json toJson() const;
};

}  // namespace voxlet::ml
