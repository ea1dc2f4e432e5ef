// One loader for Parakeet model sets published per language. Everything that
// differs between languages comes from a configuration type with these static
// members: blankId, repo, modelDisplayName, loggerCategory, preprocessorFile,
// encoderFile, decoderFile, vocabularyFile, jointFile (optional),
// hasInt8Encoder, fp32EncoderFile (optional).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/parakeet/tdt/asr_models.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

// The vocabulary file of a language set: an array of pieces or an object of
// decimal ids. Throws AsrModelsError.
Vocabulary loadLanguageVocabulary(const std::filesystem::path& file, const std::string& displayName,
                                  const AppLogger& logger);

// Binds one Config to a set of loaded models. download() makes sure the files are on disk and
// returns their folder, load() turns such a folder into a filled instance, and downloadAndLoad()
// runs the two in that order. The methods are static and share no state beyond Config, so each
// load gives an independent set.
template <class Config>
struct ParakeetLanguageModels {
  ml::MLModelPtr preprocessor;
  ml::MLModelPtr encoder;
  ml::MLModelPtr decoder;
  ml::MLModelPtr joint;  // null when the set has no joint network
  // The configuration load() settled on, either the caller's or the default; the hub call itself
  // receives only its compute units.
  ml::MLModelConfiguration configuration;
  Vocabulary vocabulary;
  // Comes from Config and not from the vocabulary file, so the two have to describe the same
  // model.
  int64_t blankId = Config::blankId;

  using ProgressHandler = download::ProgressHandler;

  static AppLogger logger() { return AppLogger(Config::loggerCategory); }

  static ml::MLModelConfiguration defaultConfiguration() {
    return ml::MLModelConfiguration{ml::MLComputeUnits::cpuAndNeuralEngine, true};
  }

  static std::filesystem::path defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo(Config::repo).folderName());
  }

  // Falls back to encoderFile in every case but one: the set offers a choice, full precision was
  // asked for, and Config names an fp32 file. A set without that file therefore still gets an
  // encoder when useInt8Encoder is false.
  static std::string chosenEncoder(bool useInt8Encoder) {
    if (!Config::hasInt8Encoder || useInt8Encoder) return Config::encoderFile;
    return std::optional<std::string>(Config::fp32EncoderFile).value_or(Config::encoderFile);
  }

  // Tests for names on disk only and opens nothing. Where the set has two encoders either one is
  // enough, so a true result does not tell which precision is present.
  static bool modelsExist(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    const std::optional<std::string> fp32 = Config::fp32EncoderFile;
    bool encoder = (Config::hasInt8Encoder && fp32)
                       ? fs::exists(directory / Config::encoderFile) || fs::exists(directory / *fp32)
                       : fs::exists(directory / Config::encoderFile);
    // A set without a joint network leaves this empty, and the check below then passes without
    // looking for a file.
    const std::optional<std::string> jointFile = Config::jointFile;
    return encoder && fs::exists(directory / Config::preprocessorFile) &&
           fs::exists(directory / Config::decoderFile) && (!jointFile || fs::exists(directory / *jointFile)) &&
           fs::exists(directory / Config::vocabularyFile);
  }

  // The hub is given the parent of directory, while the vocabulary is read from directory itself,
  // so directory has to be the repository folder that the hub fills beneath that parent. A
  // trailing slash would break this, since parent_path() of "a/b/" is "a/b" and not "a".
  static ParakeetLanguageModels load(const std::filesystem::path& directory, bool useInt8Encoder = true,
                                     const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                                     const ProgressHandler& progressHandler = nullptr) {
    const std::string name = Config::modelDisplayName;
    logger().info("Loading " + name + " models from: " + directory.string());
    const ml::MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const std::string encoderFile = chosenEncoder(useInt8Encoder);
    const std::optional<std::string> jointFile = Config::jointFile;
    std::vector<std::string> names{Config::preprocessorFile, encoderFile, Config::decoderFile};
    if (jointFile) names.push_back(*jointFile);
    auto models = download::ModelHub::loadModels(Config::repo, names, directory.parent_path(), config.computeUnits,
                                                 std::nullopt, {}, progressHandler);
    // Maps an absent entry to null, so that the checks below can report it as an AsrModelsError
    // with the set's name.
    auto find = [&](const std::string& file) -> ml::MLModelPtr {
      auto it = models.find(file);
      return it == models.end() ? nullptr : it->second;
    };
    ParakeetLanguageModels set;
    set.preprocessor = find(Config::preprocessorFile);
    set.encoder = find(encoderFile);
    set.decoder = find(Config::decoderFile);
    if (!set.preprocessor || !set.encoder || !set.decoder)
      throw AsrModelsError::loadingFailed("Failed to load " + name + " models (preprocessor, encoder, or decoder missing)");
    // The assignment inside the condition stores the joint and tests it at once. Without a
    // configured joint file the left side is false and set.joint stays null.
    if (jointFile && !(set.joint = find(*jointFile)))
      throw AsrModelsError::loadingFailed("Failed to load " + name + " joint model");
    const std::string precision = Config::hasInt8Encoder ? (useInt8Encoder ? "int8" : "fp32") : "default";
    logger().info("Loaded preprocessor, encoder (" + precision + "), decoder" + (set.joint ? ", and joint" : ""));
    set.configuration = config;
    // Read after the models are in place; a missing or malformed file throws, and the caller then
    // gets no half-filled set.
    set.vocabulary = loadLanguageVocabulary(directory / Config::vocabularyFile, name, logger());
    logger().info("Successfully loaded " + name + " models with " + std::to_string(set.vocabulary.size()) + " tokens");
    return set;
  }

  // Returns the folder to pass to load(). Without force, a complete folder is returned before any
  // hub call; with force, that check is skipped and the cached folder is deleted first, so the
  // files have to be fetched again.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                        bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                        bool force = false, const ProgressHandler& progressHandler = nullptr) {
    namespace fs = std::filesystem;
    const std::string name = Config::modelDisplayName;
    const fs::path target = directory.value_or(defaultCacheDirectory());
    logger().info("Preparing " + name + " models at: " + target.string());
    if (force) {
      // Only the repository's own cache folder beside the target is removed.
      const fs::path cacheFolder = target.parent_path() / Repo(Config::repo).folderName();
      // symlink_status() does not follow links, so a dangling link is found too, and remove_all()
      // deletes a link itself and not the folder it points to.
      if (fs::exists(fs::symlink_status(cacheFolder))) fs::remove_all(cacheFolder);
    } else if (modelsExist(target)) {
      logger().info(name + " models already present at: " + target.string());
      return target;
    }
    const std::string chosen = chosenEncoder(useInt8Encoder);
    std::vector<std::string> names{Config::preprocessorFile, Config::decoderFile, chosen};
    const std::optional<std::string> fp32 = Config::fp32EncoderFile;
    // Adds whichever encoder was not chosen: if chosen is encoderFile the fp32 file joins the
    // list, otherwise encoderFile does. Both conditions matter, because a set without an fp32 file
    // has no second encoder to name.
    if (downloadBothEncoders && Config::hasInt8Encoder && fp32)
      names.push_back(chosen == std::string(Config::encoderFile) ? *fp32 : std::string(Config::encoderFile));
    const std::optional<std::string> jointFile = Config::jointFile;
    if (jointFile) names.push_back(*jointFile);
    // The models returned here are dropped, as this step is only about the files; load() asks the
    // hub for them again with the caller's compute units.
    download::ModelHub::loadModels(Config::repo, names, target.parent_path(), ml::MLComputeUnits::cpuAndNeuralEngine,
                                   std::nullopt, {}, progressHandler);
    logger().info("Successfully downloaded " + name + " models");
    return target;
  }

  // Passes the same useInt8Encoder to both steps, so the encoder requested in the first is the one
  // loaded in the second. The progress handler also goes to both, and the first does not call on
  // it when the files are already present.
  static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                bool useInt8Encoder = true,
                                                const std::optional<ml::MLModelConfiguration>& configuration =
                                                    std::nullopt,
                                                const ProgressHandler& progressHandler = nullptr) {
    auto folder = download(directory, useInt8Encoder, false, false, progressHandler);
    return load(folder, useInt8Encoder, configuration, progressHandler);
  }
};

}  // namespace voxlet
