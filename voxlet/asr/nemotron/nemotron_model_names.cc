/*
 * Builds each set of model file names once, on the first call, as a function-local static; callers
 * share it by reference for the life of the process.
 */
#include "voxlet/asr/nemotron/nemotron_model_names.h"

namespace voxlet::ModelNames {

namespace NemotronStreaming {
const NameSet& requiredModels() {
  static const NameSet s{std::string(preprocessorFile), std::string(encoderInt8File), std::string(decoderFile),
                         std::string(jointFile),        std::string(decoderJointFile), std::string(tokenizer),
                         std::string(metadata)};
  return s;
}
const NameSet& loadRequiredFiles() {
  // Smaller than requiredModels(): a folder lacking only the preprocessor, decoder_joint or
  // metadata file still holds everything listed here.
  static const NameSet s{std::string(encoderInt8File), std::string(decoderFile), std::string(jointFile),
                         std::string(tokenizer)};
  return s;
}
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
const NameSet& requiredModels() {
  static const NameSet s{"preprocessor.mlmodelc",   "encoder.mlmodelc",
                         "decoder.mlmodelc",        "joint.mlmodelc",
                         "decoder_joint.mlmodelc",  "decoder_joint_noencproj.mlmodelc",
                         "joint_noencproj_batched.mlmodelc"};
  return s;
}
}  // namespace NemotronMultilingualStreaming

}  // namespace voxlet::ModelNames
