// File names of the Nemotron streaming model sets: the English sets (one per
// chunk size) and the multilingual variant folders, and the sets the model
// registry requires before a repository counts as downloaded. Constants and
// pure functions, callable from any thread.
#pragma once

#include <string_view>

#include "voxlet/model_names.h"

namespace voxlet::ModelNames {

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
// What the registry fetches for an English chunk size.
const NameSet& requiredModels();
// What the recognizer needs before it loads a set (the rest is optional).
const NameSet& loadRequiredFiles();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
// Stems of the step models a variant folder may hold; the file is the stem
// with ".mlmodelc" (compiled) or ".mlpackage".
inline constexpr std::string_view decoderJoint = "decoder_joint";
inline constexpr std::string_view decoderJointArgmax = "decoder_joint_argmax";
inline constexpr std::string_view decoderJointNoEncProj = "decoder_joint_noencproj";
inline constexpr std::string_view jointNoEncProjBatched = "joint_noencproj_batched";
// The repository's bundles as the registry lists them.
const NameSet& requiredModels();
}  // namespace NemotronMultilingualStreaming

}  // namespace voxlet::ModelNames
