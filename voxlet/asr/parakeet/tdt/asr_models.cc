/*
 * Finds, downloads, checks and loads the models and vocabulary that make up one recognizer
 * version. Small switches map a version to its sizes, repository and file names, and the loading
 * code consults them so that the paths agree. load and download work through ModelHub in a
 * repository folder beside the given directory, while loadLocal reads the given directory itself.
 * downloadAndLoad runs download and then load. A missing required part ends in an exception,
 * whereas load treats the CTC head as optional.
 */
#include "voxlet/asr/parakeet/tdt/asr_models.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/shared/vocabulary_json.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;
using download::ModelHub;
using ml::MLComputeUnits;

// The blank id also equals the number of ordinary tokens: loadLocal demands a vocabulary entry for
// each id from 0 up to, but not including, this value. The return after the switch covers a value
// outside the enum and falls back to v3, as repo and caseName do.
int64_t blankId(AsrModelVersion v) {
  switch (v) {
    case AsrModelVersion::v2: return 1024;
    case AsrModelVersion::v3: return 8192;
    case AsrModelVersion::tdtCtc110m: return 1024;
    case AsrModelVersion::tdtJa: return 3072;
  }
  return 8192;
}
int64_t decoderLayers(AsrModelVersion v) { return v == AsrModelVersion::tdtCtc110m ? 1 : 2; }
int64_t encoderHiddenSize(AsrModelVersion v) { return v == AsrModelVersion::tdtCtc110m ? 512 : 1024; }
// True means there is no separate encoder file. The loaders then skip the encoder and run the
// preprocessor on the configured compute units instead of the CPU alone.
bool hasFusedEncoder(AsrModelVersion v) { return v == AsrModelVersion::tdtCtc110m; }
Repo repo(AsrModelVersion v) {
  switch (v) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
  }
  return Repo::parakeetV3;
}
std::string caseName(AsrModelVersion v) {
  switch (v) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
  }
  return "v3";
}

namespace {

std::string unitsText(MLComputeUnits u) {
  switch (u) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  return "unknown(" + std::to_string(static_cast<int>(u)) + ")";
}

// Only v3 is offered in several encoder precisions. For the others no variant is passed on, so the
// precision argument has no effect on them.
std::optional<std::string> variantFor(AsrModelVersion v, ParakeetEncoderPrecision p) {
  if (v == AsrModelVersion::v3) return rawValue(p);
  return std::nullopt;
}

// Leaves the try block in parseVocabulary with its own message. It is not derived from
// std::exception, so the general handler there cannot catch it.
struct UnexpectedFormat {};

}  // namespace

const AppLogger& AsrModels::logger() { return componentLogger<"AsrModels">(); }

std::string AsrModels::vocabularyFileName(AsrModelVersion v) {
  return v == AsrModelVersion::tdtJa ? "vocab.json" : "parakeet_vocab.json";
}
// The voxlet:: qualifier is needed: without it the name would resolve to this member function,
// which hides the free function that takes only a precision.
std::string AsrModels::encoderFileName(AsrModelVersion v, ParakeetEncoderPrecision p) {
  return v == AsrModelVersion::v3 ? voxlet::encoderFileName(p) : "Encoder.mlmodelc";
}
std::string AsrModels::decoderFileName(AsrModelVersion v) {
  return v == AsrModelVersion::tdtJa ? "Decoderv2.mlmodelc" : "Decoder.mlmodelc";
}
// The default branch serves v2 and tdtCtc110m, which use the same joint file name.
std::string AsrModels::jointFileName(AsrModelVersion v) {
  switch (v) {
    case AsrModelVersion::v3: return "JointDecisionv3.mlmodelc";
    case AsrModelVersion::tdtJa: return "Jointerv2.mlmodelc";
    default: return "JointDecision.mlmodelc";
  }
}
// Model files that modelsExist looks for. The vocabulary is not part of this set and is checked
// separately.
NameSet AsrModels::requiredModels(AsrModelVersion v, ParakeetEncoderPrecision p) {
  switch (v) {
    case AsrModelVersion::v2: return ModelNames::ASR::requiredModels();
    case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(p);
    case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
  }
  return {};
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion v) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(v).folderName());
}

ml::MLModelConfiguration AsrModels::defaultConfiguration() {
  return ml::MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true};
}

// The mere presence of the CI environment variable, even with an empty value, selects the CPU;
// elsewhere the Neural Engine is allowed as well. enableFP16 sets the flag for low precision
// accumulation on the GPU.
ml::MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
  bool ci = std::getenv("CI") != nullptr;
  return ml::MLModelConfiguration{ci ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine, enableFP16};
}

// Reads the token table and turns each failure into an AsrModelsError: modelNotFound if the file
// is absent, loadingFailed if it can't be read, parsed or understood. Callers therefore need not
// know about the JSON library's exceptions.
Vocabulary AsrModels::parseVocabulary(const fs::path& file) {
  if (!fs::exists(file)) {
    logger().warning("Vocabulary file not found at " + file.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(file.filename().string(), file);
  }
  Vocabulary vocab;
  try {
    // Binary mode keeps the bytes as they are on disk, without newline translation on platforms
    // that do it.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("The file could not be opened.");
    std::stringstream ss;
    ss << in.rdbuf();
    auto doc = nlohmann::json::parse(ss.str());
    // A bare top-level value is no JSON document to the reader we follow.
    if (!doc.is_array() && !doc.is_object()) throw std::runtime_error("The data is not a JSON document.");
    auto parsed = vocabularyFromJson(doc, VocabularyJsonForms::objectOrArray);
    // Valid JSON of the wrong shape takes this route, so its message differs from that for a file
    // that could not be parsed.
    if (!parsed) throw UnexpectedFormat{};
    vocab = std::move(*parsed);
  } catch (const UnexpectedFormat&) {
    throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
  } catch (const std::exception& e) {
    // The detailed cause goes to the log only; the exception thrown next carries a general
    // message.
    logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + e.what());
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
  logger().info("Loaded vocabulary with " + std::to_string(vocab.size()) + " tokens from " + file.string());
  return vocab;
}

// Loads a set through ModelHub. Only the parent of directory matters: files are looked up in the
// repository's own folder under that parent, so the last path component may have another name.
// computeUnits overrides the units for a separate encoder and nothing else.
AsrModels AsrModels::load(const fs::path& directory, const std::optional<ml::MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<MLComputeUnits> computeUnits, const ProgressHandler& progressHandler) {
  logger().info("Loading ASR models from: " + directory.string());
  const ml::MLModelConfiguration config = configuration.value_or(defaultConfiguration());
  const fs::path root = directory.parent_path();
  const Repo r = repo(version);
  const auto variant = variantFor(version, precision);

  // Requests one file per call so that each model can have its own compute units. A file absent
  // from the result gives nullptr, which the caller must check; exceptions from ModelHub pass
  // through.
  auto loadOne = [&](const std::string& file, MLComputeUnits units) -> ml::MLModelPtr {
    auto models = ModelHub::loadModels(r, {file}, root, units, variant, {}, progressHandler);
    auto it = models.find(file);
    return it == models.end() ? nullptr : it->second;
  };

  AsrModels set;
  set.version = version;
  set.configuration = config;
  if (hasFusedEncoder(version)) {
    if ((set.preprocessor = loadOne("Preprocessor.mlmodelc", config.computeUnits)))
      logger().info("Loaded Preprocessor.mlmodelc with compute units: " + unitsText(config.computeUnits));
  } else {
    // With a separate encoder, the preprocessor runs on the CPU whatever the configuration says.
    if ((set.preprocessor = loadOne("Preprocessor.mlmodelc", MLComputeUnits::cpuOnly)))
      logger().info("Loaded Preprocessor.mlmodelc with compute units: cpuOnly");
    const std::string enc = encoderFileName(version, precision);
    // The explicit override comes first, then the configuration. The decoder and joint below use
    // the configuration directly.
    const MLComputeUnits encUnits = computeUnits.value_or(config.computeUnits);
    if ((set.encoder = loadOne(enc, encUnits)))
      logger().info("Loaded " + enc + " with compute units: " + unitsText(encUnits));
  }
  if (!set.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
  // A missing encoder is an error only for versions that have one; for a fused version the pointer
  // stays null, and users of the set must expect that.
  if (!hasFusedEncoder(version) && !set.encoder)
    throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
  if (!(set.decoder = loadOne(decoderFileName(version), config.computeUnits)))
    throw AsrModelsError::loadingFailed("Failed to load decoder model");
  const std::string jointFile = jointFileName(version);
  if (!(set.joint = loadOne(jointFile, config.computeUnits))) {
    // The joint file for v3 has its own name, so a folder filled earlier may lack it; the longer
    // message tells the user how to get it.
    std::string m = "Failed to load joint model " + jointFile;
    if (version == AsrModelVersion::v3)
      m += " (required for v3; delete the models directory to force a fresh download)";
    throw AsrModelsError::loadingFailed(m);
  }
  logger().info("Loaded " + jointFile);

  // The CTC head is an extra for this version. A copy in the local folder is tried first, then the
  // separate CTC repository; failures at either place are logged and the set is returned without a
  // head.
  if (version == AsrModelVersion::tdtCtc110m) {
    const fs::path local = root / Repo(Repo::parakeetTdtCtc110m).folderName() / "CtcHead.mlmodelc";
    if (fs::exists(local)) {
      try {
        set.ctcHead = ml::MLModel::load(local, ml::MLModelConfiguration{config.computeUnits, false});
        logger().info("[Beta] Loaded CTC head model from local directory");
      } catch (const std::exception&) {
        logger().warning("CTC head model found but failed to load: " + local.string());
      }
    }
    // Reached both when there was no local file and when it failed to load, so a damaged copy does
    // not rule out the repository.
    if (!set.ctcHead) {
      try {
        auto models = ModelHub::loadModels(Repo::parakeetCtc110m, {"CtcHead.mlmodelc"}, root, config.computeUnits,
                                           std::nullopt, {}, progressHandler);
        if (auto it = models.find("CtcHead.mlmodelc"); it != models.end()) {
          set.ctcHead = it->second;
          logger().info("[Beta] Loaded CTC head model from HF repo");
        }
      } catch (const std::exception& e) {
        logger().warning(std::string("CTC head model not available: ") + e.what());
      }
    }
  }
  // Runs last, so a missing or unreadable vocabulary fails the whole load even though the models
  // were loaded.
  set.vocabulary = parseVocabulary(root / r.folderName() / vocabularyFileName(version));
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return set;
}

// Loads a set straight from directory without ModelHub, so nothing is fetched and each required
// file must already be there under its exact name.
AsrModels AsrModels::loadLocal(const fs::path& directory, AsrModelVersion version,
                               const std::optional<ml::MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> computeUnits) {
  const ml::MLModelConfiguration config = configuration.value_or(defaultConfiguration());
  AsrModels set;
  set.version = version;
  set.configuration = config;
  // The vocabulary is read and checked before any model, so an unsuitable folder is turned down
  // before the costly loading starts.
  set.vocabulary = parseVocabulary(directory / vocabularyFileName(version));
  // Every id below the blank must have an entry. For v2 that means 0 to 1023; one gap is enough to
  // throw, while further entries do no harm.
  for (int64_t id = 0; id < blankId(version); ++id)
    if (!set.vocabulary.count(static_cast<int>(id)))
      throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
  // Checks existence first so that a missing file is reported by name as modelNotFound rather than
  // as a loading failure. Only the units vary per model; the precision flag comes from the
  // configuration.
  auto component = [&](const std::string& name, MLComputeUnits units) {
    const fs::path file = directory / name;
    if (!fs::exists(file)) throw AsrModelsError::modelNotFound(name, file);
    return ml::MLModel::load(file, ml::MLModelConfiguration{units, config.allowLowPrecisionAccumulationOnGPU});
  };
  if (!hasFusedEncoder(version))
    set.encoder = component(encoderFileName(version, precision), computeUnits.value_or(config.computeUnits));
  // Here the head is loaded for any version whose folder contains it. Unlike in load, a file that
  // is present but fails to load ends the call.
  if (fs::exists(directory / "CtcHead.mlmodelc")) set.ctcHead = component("CtcHead.mlmodelc", config.computeUnits);
  set.preprocessor =
      component("Preprocessor.mlmodelc", hasFusedEncoder(version) ? config.computeUnits : MLComputeUnits::cpuOnly);
  set.decoder = component(decoderFileName(version), config.computeUnits);
  set.joint = component(jointFileName(version), config.computeUnits);
  return set;
}

// Uses the version's default cache directory and fixes the encoder precision to int8, which
// matters for v3 alone.
AsrModels AsrModels::loadFromCache(const std::optional<ml::MLModelConfiguration>& configuration,
                                   AsrModelVersion version, std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler) {
  return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
              encoderComputeUnits, progressHandler);
}

// Passes straight on to load with v3 and int8 fixed; without a directory it uses the v3 cache.
AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& directory,
                                          const std::optional<ml::MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler) {
  return load(directory.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
              ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

// Looks in the same folder that load derives from the parent directory, so both agree on where a
// set lives. It tests for existence only and opens nothing; isModelValid goes further.
bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const fs::path folder = directory.parent_path() / repo(version).folderName();
  for (const auto& name : requiredModels(version, precision))
    if (!fs::exists(folder / name)) return false;
  return fs::exists(folder / vocabularyFileName(version));
}

// Works out the version by looking for a repository folder name anywhere in the path, ignoring
// case. A path that matches none is checked as v3.
bool AsrModels::modelsExist(const fs::path& directory) {
  std::string path = directory.string();
  // The cast to unsigned char is required because std::tolower is undefined for negative values,
  // which bytes outside ASCII can have where char is signed.
  for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  AsrModelVersion chosen = AsrModelVersion::v3;
  // The first match wins, so this order decides when a path contains more than one of the names.
  for (AsrModelVersion v : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3,
                            AsrModelVersion::tdtJa}) {
    std::string name = repo(v).folderName();
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (path.find(name) != std::string::npos) {
      chosen = v;
      break;
    }
  }
  return modelsExist(directory, chosen, ParakeetEncoderPrecision::int8);
}

// Makes sure the files of one version are on disk and returns the target directory, which load
// accepts as its directory. Without force, a complete set returns at once and ModelHub is not
// called.
fs::path AsrModels::download(const std::optional<fs::path>& directory, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, const ProgressHandler& progressHandler) {
  const fs::path target = directory.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + target.string());
  const fs::path root = target.parent_path();
  const Repo r = repo(version);
  const auto variant = variantFor(version, precision);
  if (force) {
    // Only the cache folder that holds this version's files is ours to remove;
    // the caller's directory may be anything beside it.
    const fs::path cacheFolder = root / r.folderName();
    // symlink_status does not follow links, so a link whose target is gone is still found and
    // removed. remove_all deletes a link itself and leaves its target alone.
    if (fs::exists(fs::symlink_status(cacheFolder))) fs::remove_all(cacheFolder);
  } else if (modelsExist(target, version, precision)) {
    logger().info("ASR models already present at: " + target.string());
    return target;
  }
  // Lists the files with the units load would use by default. The CTC head is not included; load
  // looks for it itself.
  std::vector<std::pair<std::string, MLComputeUnits>> list;
  const MLComputeUnits units = defaultConfiguration().computeUnits;
  if (hasFusedEncoder(version)) {
    list.emplace_back("Preprocessor.mlmodelc", units);
  } else {
    list.emplace_back("Preprocessor.mlmodelc", MLComputeUnits::cpuOnly);
    list.emplace_back(encoderFileName(version, precision), units);
  }
  list.emplace_back(decoderFileName(version), units);
  list.emplace_back(jointFileName(version), units);
  // The loaded models are discarded at once, as the calls are made for the files they leave on
  // disk.
  for (const auto& [file, u] : list) ModelHub::loadModels(r, {file}, root, u, variant, {}, progressHandler);

  // The vocabulary is not among the required models; fetch it on its own when missing.
  const std::string vocabName = vocabularyFileName(version);
  const fs::path vocabPath = root / r.folderName() / vocabName;
  if (!fs::exists(vocabPath)) {
    logger().info("Vocabulary " + vocabName + " missing after model download; fetching directly");
    const std::string url =
        ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(r.remotePath()) + "/resolve/main/" + vocabName;
    // The base address can be configured, so one without an http or https scheme is refused before
    // any request is made.
    if (!url.starts_with("http://") && !url.starts_with("https://")) throw ModelRegistry::Error(url);
    std::string bytes = ModelHub::fetchFile(url, vocabName, 4, 1.0);
    // The folder may not exist yet, and the write below needs it.
    fs::create_directories(vocabPath.parent_path());
    // modelsExist accepts the vocabulary on existence alone, so a partly written file must never
    // appear under this name.
    download::writeFileAtomically(vocabPath, bytes);
    // Integer division rounds down, so a file below 1024 bytes is logged as 0 KB.
    logger().info("Downloaded vocabulary " + vocabName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
  }
  logger().info("Successfully downloaded ASR models");
  return target;
}

// Passes force as false, so files already present are reused. The directory returned by download
// goes into load, which keeps both on the same parent folder even when the default was used.
AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& directory,
                                     const std::optional<ml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<MLComputeUnits> computeUnits,
                                     const ProgressHandler& progressHandler) {
  fs::path folder = download(directory, false, version, precision, progressHandler);
  return load(folder, configuration, version, precision, computeUnits, progressHandler);
}

// Tests the set in the default cache by loading each main model once. Failures derived from
// std::exception are logged and give false. The vocabulary is checked for existence only, and the
// CTC head is not looked at.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  const fs::path dir = defaultCacheDirectory(version);
  if (!modelsExist(dir, version, precision)) {
    logger().info("Model validation failed: model files not found");
    return false;
  }
  const fs::path folder = dir.parent_path() / repo(version).folderName();
  // Each file is paired with a short label so that the log names the part that failed. The encoder
  // is added only for versions that have a separate one.
  std::vector<std::pair<std::string, std::string>> files{{"Preprocessor", "Preprocessor.mlmodelc"}};
  if (!hasFusedEncoder(version)) files.emplace_back("Encoder", encoderFileName(version, precision));
  files.emplace_back("Decoder", decoderFileName(version));
  files.emplace_back("Joint", jointFileName(version));
  for (const auto& [label, file] : files) {
    try {
      // The result is thrown away, since all that counts is whether loading throws. Using the CPU
      // alone keeps the outcome independent of other compute hardware.
      ml::MLModel::load(folder / file, ml::MLModelConfiguration{MLComputeUnits::cpuOnly, false});
    } catch (const std::exception& e) {
      logger().error("Model validation failed: " + label + " - " + e.what());
      return false;
    }
  }
  return true;
}

}  // namespace voxlet
