/*
 * Loads a text-to-speech language pack and hands out snapshots of its models, voices by name, and
 * voices cloned from recordings. A load builds a whole PocketTtsModelSet in a local variable and
 * moves it into loaded_ as its last step, so readers see either nothing or a complete pack. Voice
 * lookups need that pack because the download goes under its language root. Cloning needs
 * loadMimiEncoderIfNeeded() first, and takes the speaker projection from the loaded pack's files
 * when the shared encoder is in use. Where a load mutex and mutex_ are both held, the load mutex
 * is taken first; keep that order to avoid a deadlock.
 */
#include "voxlet/tts/pockettts/pocket_tts_model_store.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/pockettts/pocket_tts_resource_downloader.h"
#include "voxlet/tts/shared/safetensors_file.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
using Kind = PocketTtsLayerKeys::ModelKind;

// Elapsed time since the given point with two decimals, so 1.234 s gives "1.23". The steady clock
// keeps the figure right when the system time is changed during a load.
std::string seconds(std::chrono::steady_clock::time_point since) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
  return text;
}

// Loads one model of the pack and logs the compute units the loaded model reports in its own
// configuration, not the ones passed in.
ml::MLModelPtr open(const fs::path& root, const std::string& file, ml::MLComputeUnits units) {
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  auto model = ml::MLModel::load(root / file, configuration);
  componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info(
      "Loaded " + file + " (computeUnits=" + pocketTtsLabel(model->configuration().computeUnits) + ")");
  return model;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

// Both branches follow the same order: files on disk, models, output names, constants, then
// publication under mutex_. An exception at any point drops the local set and leaves loaded_
// empty.
void PocketTtsModelStore::loadIfNeeded() {
  // One load at a time; the state lock is taken only to look and to publish,
  // so isLoaded() and friends answer while the pack comes down.
  std::lock_guard loading(loadMutex_);
  // Checked after loadMutex_ is taken, so a caller that waited for another thread's load returns
  // here without a second download.
  if (isLoaded()) return;
  const fs::path root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);
  componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info(
      "Loading PocketTTS CoreML models (language=" + std::string(rawValue(language_)) +
      ", precision=" + (precision_ == PocketTtsPrecision::fp16 ? "fp16" : "int8") + ")...");
  // This placement fills only the state models, the Mimi decoder with its keys, the constants and
  // the root. The conditioner, step and flow models and the layer keys of the set stay at their
  // defaults, so users of the set must go by the placement.
  if (placement_ == PocketTtsModelPlacement::aneState) {
    const auto started = std::chrono::steady_clock::now();
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_.stateModelUnits();
    PocketTtsModelSet set;
    // The same model file is opened twice, once per function, and both share one configuration.
    set.stateModels = PocketTtsStateModels{ml::MLModel::loadFunction(root / "pocket_state.mlmodelc", "prefill", configuration),
                                           ml::MLModel::loadFunction(root / "pocket_state.mlmodelc", "generate", configuration)};
    componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info(
        "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" +
        pocketTtsLabel(configuration.computeUnits) + ")");
    // Without an explicit choice the Mimi decoder runs on the CPU here; the other placements take
    // their units from resolved() instead.
    set.mimiModel = open(root, "mimi_decoder.mlmodelc", computeUnits_.mimiDecoder.value_or(ml::MLComputeUnits::cpuOnly));
    set.mimiKeys = PocketTtsMimiKeys::discover(*set.mimiModel);
    componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("PocketTTS state-pipeline models loaded in " +
                                                                    seconds(started) + "s");
    set.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("PocketTTS constants loaded");
    set.languageRoot = root;
    // Taken only now, when the slow work is done, so readers wait no longer than the move takes.
    std::lock_guard lock(mutex_);
    loaded_ = std::move(set);
    return;
  }

  // Everything is assembled aside and kept only once every step succeeded.
  const auto started = std::chrono::steady_clock::now();
  const auto units = computeUnits_.resolved(placement_);
  const bool ane = placement_ == PocketTtsModelPlacement::ane;
  PocketTtsModelSet set;
  set.condModel = open(root, ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc", units.conditioner);
  // Precision picks the step model's file only outside the ane placement, which has a single fixed
  // file name.
  set.stepModel = open(root,
                       ane ? "flowlm_step_ane.mlmodelc" : ModelNames::PocketTTS::flowlmStepFile(precision_),
                       units.flowLM);
  set.flowModel = open(root, "flow_decoder_fused.mlmodelc", units.flowDecoder);
  set.mimiModel = open(root, "mimi_decoder.mlmodelc", units.mimiDecoder);
  // The prefill slot points to the same model as the conditioner, which is why its layer keys are
  // copied from the conditioner's below rather than discovered again.
  set.condPrefillModel = set.condModel;
  const int layers = transformerLayers(language_);
  // The ane keys follow from the layer count alone. For the other models the output names have to
  // be read from the model that was just opened, so this must come after the open calls.
  if (ane) {
    set.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::cond);
    set.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowlm);
  } else {
    set.condLayerKeys = PocketTtsLayerKeys::discover(*set.condModel, Kind::cond, layers, "cond_prefill");
    set.flowlmLayerKeys = PocketTtsLayerKeys::discover(*set.stepModel, Kind::flowlm, layers, "flowlm_step");
  }
  set.condPrefillLayerKeys = set.condLayerKeys;
  set.mimiKeys = PocketTtsMimiKeys::discover(*set.mimiModel);
  componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("All PocketTTS models loaded in " + seconds(started) +
                                                                  "s");
  // Held by shared pointer, so each snapshot from models() refers to the same constants instead of
  // copying the tables.
  set.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
  componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("PocketTTS constants loaded");
  set.languageRoot = root;
  std::lock_guard lock(mutex_);
  loaded_ = std::move(set);
}

bool PocketTtsModelStore::isLoaded() const {
  std::lock_guard lock(mutex_);
  return loaded_.has_value();
}

PocketTtsModelSet PocketTtsModelStore::models() const {
  std::lock_guard lock(mutex_);
  if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
  return *loaded_;
}

fs::path PocketTtsModelStore::repoDir() const {
  std::lock_guard lock(mutex_);
  if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
  // The optional root can be dereferenced without a check because both load branches set it before
  // they publish the set.
  return *loaded_->languageRoot;
}

// Looks in the cache first and downloads on a miss, then stores the result under the exact string
// given. Two spellings of one voice therefore make two entries and two downloads. A miss before
// the pack is loaded throws modelNotFound.
PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice) {
  // Gives either the cached voice with an empty path, or no voice with the language root to
  // download into. Both come from one locked look, so the lock is free again before the download
  // starts.
  auto cached = [&]() -> std::pair<std::optional<PocketTtsVoiceData>, fs::path> {
    std::lock_guard lock(mutex_);
    if (const auto it = voiceCache_.find(voice); it != voiceCache_.end()) return {it->second, {}};
    if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    return {std::nullopt, *loaded_->languageRoot};
  };
  // One download per voice at a time; a caller that waited for it finds the
  // voice it brought (or, when it failed, tries again itself).
  while (true) {
    auto [found, root] = cached();
    if (found) return *found;
    PocketTtsVoiceData data;
    // Captured by name: clang does not let a lambda capture a structured binding.
    if (voiceDownloads_.run(voice, [&, &root = root] {
          data = PocketTtsResourceDownloader::ensureVoice(voice, language_, root);
          // The voice enters the cache inside the single-flight work, so it is already there when
          // waiting callers go round the loop and look again.
          std::lock_guard lock(mutex_);
          voiceCache_[voice] = data;
        }))
      return data;
  }
}

// Works from the language and directory alone, so it does not need loadIfNeeded() to have run. A
// second call returns at once when an encoder is held; a failed load leaves mimiEncoder_ empty and
// the next call starts over.
void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
  std::lock_guard loading(encoderMutex_);
  {
    std::lock_guard lock(mutex_);
    if (mimiEncoder_) return;
  }
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits_.mimiEncoderUnits();
  const auto started = std::chrono::steady_clock::now();
  // English goes straight to the shared encoder. Other languages try the pack's own one first and
  // fall through to the shared one when the downloader returns no path.
  if (language_ != PocketTtsLanguage::english) {
    if (const auto packLocal = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_)) {
      componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("Loading pack-local Mimi encoder (" +
                                                                      std::string(rawValue(language_)) + ")...");
      auto encoder = ml::MLModel::load(*packLocal, configuration);
      {
        // The encoder and its flag change under one lock, because clone() reads them together to
        // decide whether a projection is needed. Apart, a shared encoder could be taken for a
        // pack-local one and run without its projection.
        std::lock_guard lock(mutex_);
        mimiEncoder_ = std::move(encoder);
        mimiEncoderIsPackLocal_ = true;
      }
      componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("Mimi encoder loaded in " + seconds(started) +
                                                                      "s");
      return;
    }
  }
  const auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
  componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("Loading Mimi encoder for voice cloning...");
  auto encoder = ml::MLModel::load(shared, configuration);
  {
    std::lock_guard lock(mutex_);
    mimiEncoder_ = std::move(encoder);
    mimiEncoderIsPackLocal_ = false;
  }
  componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().info("Mimi encoder loaded in " + seconds(started) + "s");
}

// Looks only at the disk and loads nothing. The shared encoder lies two levels above the language
// root: with a root of /m/a/b the second test is for /m/mimi_encoderv2.mlmodelc. Before the pack
// is loaded there is no root, so the answer is false.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
  std::lock_guard lock(mutex_);
  if (!loaded_) return false;
  const fs::path root = *loaded_->languageRoot;
  return fs::exists(root / "mimi_encoderv3.mlmodelc") ||
         fs::exists(root.parent_path().parent_path() / "mimi_encoderv2.mlmodelc");
}

namespace {
// Reads a raw float file whose size must match exactly: 32768 values need 131072 bytes. An
// unreadable file gives nullopt quietly, since it may simply be absent, while a wrong size also
// logs a warning. The bytes are copied as they are, in the machine's own byte order.
std::optional<std::vector<float>> loadFloatBin(const fs::path& file, size_t expectedCount) {
  std::vector<uint8_t> bytes;
  try {
    bytes = readFileBytes(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (bytes.size() != expectedCount * 4) {
    componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().warning(
        "PocketTTS projection file " + file.filename().string() + " has " + std::to_string(bytes.size()) +
        " bytes, expected " + std::to_string(expectedCount * 4) + "; ignoring.");
    return std::nullopt;
  }
  std::vector<float> values(expectedCount);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}
}  // namespace

// Call with mutex_ held, as clone() does. It reads loaded_ directly because isLoaded() and
// repoDir() would lock the same non-recursive mutex again. Only a complete projection is kept, so
// after a failure the next clone tries the files again.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
  if (projection_) return projection_;
  if (!loaded_) return std::nullopt;
  const fs::path root = *loaded_->languageRoot;
  auto pinv = loadFloatBin(root.parent_path().parent_path() / "encoder_recover_pinv.bin", 32768);
  std::optional<std::vector<float>> target;
  // The second file is read only when the first one was good, as neither is of use alone.
  if (pinv) target = loadFloatBin(root / "constants_bin" / "speaker_proj_weight.bin", 32768);
  if (pinv && target) {
    projection_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
    return projection_;
  }
  const std::string raw(rawValue(language_));
  if (language_ == PocketTtsLanguage::english) return std::nullopt;
  // The layer count only chooses the wording of the warning. Either way the result is empty and
  // clone() goes on without a projection.
  if (transformerLayers(language_) == 6)
    componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().warning(
        "PocketTTS live voice cloning for the " + raw +
        " (6-layer) pack requires the pack-local "
        "mimi_encoderv3.mlmodelc, which is unavailable — the shared-encoder fallback produces "
        "garbled/truncated output for this pack. Retry once the encoder can be downloaded, or use the "
        "24-layer variant (" +
        raw + "_24l) (#793).");
  else
    componentLogger<"com.voxlet.tts", "PocketTtsModelStore">().warning(
        "PocketTTS speaker projection assets missing for " + raw +
        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
        "Live voice cloning will not place the voice correctly until they are available (#793).");
  return std::nullopt;
}

// Shared body of the two cloneVoice overloads. The template can stay in this source file because
// both of its instantiations are made here, just below.
template <class Source>
PocketTtsVoiceData PocketTtsModelStore::clone(const Source& source) {
  ml::MLModelPtr encoder;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection;
  {
    std::lock_guard lock(mutex_);
    if (!mimiEncoder_)
      throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    // The copied pointer is what the call below uses, so the encoder can run after the lock is
    // released.
    encoder = mimiEncoder_;
    if (!mimiEncoderIsPackLocal_) projection = loadSpeakerProjection();
  }
  // The encoder runs outside the lock: the store's reads do not wait for it.
  return PocketTtsVoiceCloner::cloneVoice(source, *encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) { return clone(samples); }
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& recording) { return clone(recording); }

}  // namespace voxlet::tts
