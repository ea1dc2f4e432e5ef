/*
 * Loads the four models of the offline diarizer and decodes the PLDA psi values that go with them.
 * load makes two calls to the model hub, because a call takes a single compute-unit setting and
 * the filterbank model is pinned to the CPU. takeModel then picks each model out of the returned
 * map, or throws. loadPLDAPsi reads only from disk, so it runs after the hub calls: it finds a
 * JSON file under the same base directory, decodes its base64 text with decodeBase64 and rebuilds
 * floats from the bytes. A failure at any step leaves load as an exception, so no half-filled
 * value is returned.
 */
#include "voxlet/diarizer/offline/offline_diarizer_models.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/offline/offline_diarizer_config.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace {

namespace fs = std::filesystem;

std::string unitsLabel(ml::MLComputeUnits units) {
  switch (units) {
    case ml::MLComputeUnits::cpuOnly: return ".cpuOnly";
    case ml::MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
    case ml::MLComputeUnits::all: return ".all";
    case ml::MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
  }
  // Reached only for a value outside the listed enumerators; the switch has no default.
  return ".unknown";
}

// Standard alphabet; characters outside it are skipped.
std::vector<uint8_t> decodeBase64(const std::string& text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    if (value < 0) continue;
    // Old bits fall off the top of the 32-bit buffer, which does no harm: fewer than 8 unread bits
    // remain before each shift, so at most 13 matter after it.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// An absent entry and a null pointer are treated alike, so callers get a non-null model or a
// modelNotLoaded error carrying the short name.
ml::MLModelPtr takeModel(const download::ModelHub::LoadedModels& models, std::string_view file, const char* name) {
  auto it = models.find(std::string(file));
  if (it == models.end() || !it->second) throw OfflineDiarizationError::modelNotLoaded(name);
  return it->second;
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo>());
}

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  const std::optional<ml::MLModelConfiguration>& configuration,
                                                  const download::ProgressHandler& progressHandler) {
  namespace names = ModelNames::OfflineDiarizer;
  const fs::path base = directory ? *directory : defaultModelsDirectory();
  componentLogger<"OfflineDiarizerModels">().info("Loading offline diarization models from " + base.string());
  const auto start = std::chrono::steady_clock::now();
  // Only computeUnits is taken from the configuration; its other settings have no effect here.
  const ml::MLComputeUnits units = configuration ? configuration->computeUnits : ml::MLComputeUnits::all;
  const download::DownloadConfig config{};
  const Repo repo(Repo::diarizer);
  const auto main = download::ModelHub::loadModels(
      repo, {std::string(names::segmentationFile), std::string(names::embeddingFile), std::string(names::pldaRhoFile)},
      base, units, std::string("offline"), config, progressHandler);
  OfflineDiarizerModels models;
  models.segmentationModel = takeModel(main, names::segmentationFile, "Segmentation");
  models.embeddingModel = takeModel(main, names::embeddingFile, "Embedding");
  models.pldaRhoModel = takeModel(main, names::pldaRhoFile, "PldaRho");
  const auto fbank = download::ModelHub::loadModels(repo, {std::string(names::fbankFile)}, base,
                                                    ml::MLComputeUnits::cpuOnly, std::string("offline"), config,
                                                    progressHandler);
  models.fbankModel = takeModel(fbank, names::fbankFile, "FBank");
  models.pldaPsi = loadPLDAPsi(base);
  // The clock started before the first hub call, so this figure includes any fetching done there
  // and the psi parsing, not compilation alone.
  models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[256];
  std::snprintf(line, sizeof line,
                "Offline diarization models ready (compile: %.3fs, computeUnits: segmentation/embedding/plda=%s, "
                "fbank=.cpuOnly)",
                models.compilationDuration, unitsLabel(units).c_str());
  componentLogger<"OfflineDiarizerModels">().info(line);
  return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
  // Tried in this order, and the first existing path wins, so a file directly in the directory
  // hides one in a subdirectory.
  const char* candidates[] = {"plda-parameters.json", "speaker-diarization/plda-parameters.json",
                              "speaker-diarization-coreml/plda-parameters.json",
                              "speaker-diarization-offline/plda-parameters.json"};
  std::optional<fs::path> found;
  for (const char* candidate : candidates) {
    if (fs::exists(directory / candidate)) {
      found = directory / candidate;
      break;
    }
  }
  if (!found) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
  std::ifstream file(*found, std::ios::binary);
  if (!file) throw std::runtime_error("The file \"" + found->filename().string() + "\" couldn't be opened.");
  std::stringstream text;
  text << file.rdbuf();
  // Malformed JSON raises nlohmann's own parse exception, not an OfflineDiarizationError.
  const auto document = nlohmann::json::parse(text.str());
  const nlohmann::json* data = nullptr;
  // Each level is tested before it is indexed, because operator[] on a const json object has
  // undefined behaviour when the key is absent. Keep the tests in this order.
  if (document.is_object() && document.contains("tensors") && document["tensors"].is_object() &&
      document["tensors"].contains("psi") && document["tensors"]["psi"].is_object() &&
      document["tensors"]["psi"].contains("data_base64") && document["tensors"]["psi"]["data_base64"].is_string()) {
    data = &document["tensors"]["psi"]["data_base64"];
  }
  if (data == nullptr) throw OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
  const auto bytes = decodeBase64(data->get<std::string>());
  if (bytes.size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  // Four bytes make one value, and a remainder of one to three bytes is ignored: 10 bytes give 2
  // values.
  std::vector<double> psi(bytes.size() / 4);
  for (size_t i = 0; i < psi.size(); ++i) {
    // The bytes are little-endian, and joining them by shifts gives the same word on any host. 00
    // 00 80 3F becomes 0x3F800000, which is 1.0 as a float.
    const uint32_t word = static_cast<uint32_t>(bytes[4 * i]) | (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
                          (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) |
                          (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    float value = 0;
    // Copying the bits reinterprets them as a float without breaking the aliasing rules.
    std::memcpy(&value, &word, sizeof value);
    psi[i] = value;
  }
  return psi;
}

}  // namespace voxlet
