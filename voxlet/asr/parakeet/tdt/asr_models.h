// A loaded Parakeet model set, its versions, and the static operations that
// bring a set into the model cache and load it from there.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

// The version drives everything that differs between sets: the constants below, the file names and
// the list of required models. Functions take it as an argument, so code that passes one version
// to load() and another to blankId() mixes facts of two sets.
enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

// Token ids below this value are vocabulary pieces, which is why loadLocal() refuses a vocabulary
// that doesn't cover them. For tdtJa the value is 3072, so ids 0 to 3071 need a piece.
int64_t blankId(AsrModelVersion v);
// Must agree with the count ChunkProcessor::process() works out by itself when it makes decoder
// states: 1 for tdtCtc110m, 2 otherwise.
int64_t decoderLayers(AsrModelVersion v);
int64_t encoderHiddenSize(AsrModelVersion v);
bool hasFusedEncoder(AsrModelVersion v);
Repo repo(AsrModelVersion v);
std::string caseName(AsrModelVersion v);

// Built through the four factories, since the constructor is private; that keeps kind() and the
// wording of what() in step. what() is the full sentence for display, message() the bare detail
// passed in.
class AsrModelsError : public std::runtime_error {
 public:
  enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };
  // message() holds just the model name here; the location appears in what() alone.
  static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location) {
    return AsrModelsError(Kind::modelNotFound, "ASR model '" + name + "' not found at: " + location.string(), name);
  }
  static AsrModelsError downloadFailed(const std::string& m) {
    return AsrModelsError(Kind::downloadFailed, "Failed to download ASR models: " + m, m);
  }
  static AsrModelsError loadingFailed(const std::string& m) {
    return AsrModelsError(Kind::loadingFailed, "Failed to load ASR models: " + m, m);
  }
  // The advice to delete and download again is added to what() and left out of message().
  static AsrModelsError modelCompilationFailed(const std::string& m) {
    return AsrModelsError(Kind::modelCompilationFailed,
                          "Failed to compile ASR models: " + m + ". Try deleting the models and re-downloading.", m);
  }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  // `message` is taken by value and moved into the member, while the base class keeps its own copy
  // of the description.
  AsrModelsError(Kind kind, const std::string& description, std::string message)
      : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

struct AsrModels {
  ml::MLModelPtr encoder;  // null for the fused front end
  ml::MLModelPtr preprocessor;
  ml::MLModelPtr decoder;
  ml::MLModelPtr joint;
  // Can be null after a successful load, as it is for the fused set in the tests, so check it
  // before use.
  ml::MLModelPtr ctcHead;
  ml::MLModelConfiguration configuration;
  Vocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  // Decided by the version and not by whether `encoder` is null, so code that fills in a set by
  // hand has to keep the two consistent.
  bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }
  // Takes no version or precision; use requiredModels() when the list has to match a particular
  // set.
  static const NameSet& requiredModelNames() { return ModelNames::ASR::requiredModels(); }
  static const AppLogger& logger();

  using ProgressHandler = download::ProgressHandler;

  // `directory` names the version folder; only its parent (the models root) is used.
  static AsrModels load(const std::filesystem::path& directory,
                        const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                        AsrModelVersion version = AsrModelVersion::v3,
                        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                        std::optional<ml::MLComputeUnits> computeUnits = std::nullopt,
                        const ProgressHandler& progressHandler = nullptr);
  // Reads every file straight from `directory`, never through the hub.
  static AsrModels loadLocal(const std::filesystem::path& directory, AsrModelVersion version = AsrModelVersion::v3,
                             const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                             std::optional<ml::MLComputeUnits> computeUnits = std::nullopt);
  // Has no directory or encoder precision parameter, so a caller who needs either goes through
  // load() or downloadAndLoad().
  static AsrModels loadFromCache(const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                                 AsrModelVersion version = AsrModelVersion::v3,
                                 std::optional<ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                 const ProgressHandler& progressHandler = nullptr);
  // Has no version parameter, unlike the other loaders.
  static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                        const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                                        std::optional<ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                        const ProgressHandler& progressHandler = nullptr);

  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
  static ml::MLModelConfiguration defaultConfiguration();
  // The environment matters as well as the argument: with CI set the compute units are cpuOnly,
  // without it cpuAndNeuralEngine.
  static ml::MLModelConfiguration optimizedConfiguration(bool enableFP16);
  static ml::MLPredictionOptions optimizedPredictionOptions() { return {}; }

  // Download and cache checks.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                        bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                        const ProgressHandler& progressHandler = nullptr);
  static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                   std::optional<ml::MLComputeUnits> computeUnits = std::nullopt,
                                   const ProgressHandler& progressHandler = nullptr);
  // The version and precision have no defaults here, because with defaults a call that passes just
  // a directory would be ambiguous with the overload below.
  static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                          ParakeetEncoderPrecision encoderPrecision);
  static bool modelsExist(const std::filesystem::path& directory);
  static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

  // Vocabulary file: a JSON array of pieces or an object keyed by decimal ids.
  static Vocabulary parseVocabulary(const std::filesystem::path& file);
  static std::string vocabularyFileName(AsrModelVersion version);
  // Precision doesn't change the name for every version: with int4, v3 reads EncoderInt4.mlmodelc
  // while v2 still reads Encoder.mlmodelc.
  static std::string encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision);
  static std::string decoderFileName(AsrModelVersion version);
  // Version-dependent too: tdtJa uses Jointerv2.mlmodelc.
  static std::string jointFileName(AsrModelVersion version);
  static NameSet requiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision);
};

}  // namespace voxlet
