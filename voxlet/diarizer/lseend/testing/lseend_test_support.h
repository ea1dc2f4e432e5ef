// Test support for the LS-EEND diarizer: a stand-in model that honours the
// real model's tensor contract and its recurrent behaviour, and folders that
// load (and publish on the loopback hub) like the published models.
//
// The "lseend-band-energy" kernel hears speakers as bands of the spectrum.
// For each output frame of a step it averages, over the frame's mel frames,
// each band's normalised level, counted only as far as it also stands above
// the frame's median level (so a change of the whole spectrum's level is no
// voice); a band's probability is sigmoid(scale × (level − threshold)). Like the real model
// it answers late: output frame j of a step is the frame convDelay frames
// earlier, the frames in between waiting in "cnn_window". Like the real
// model's attractors, speaker slots go to voices in order of appearance: the
// band-to-slot map lives in "dec_kv", so it survives from step to step,
// returns to zero with the state, and an enrolled voice keeps its slot.
// "enc_scale" counts the steps. Every state output is a new array that the
// runtime copies into the input's own buffer (the buffer both are bound to).
// A non-finite feature value makes every probability NaN, as a broken model
// would answer.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/lseend/lseend_metadata.h"
#include "voxlet/diarizer/testing/voice_bands.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The stand-in's geometry: 8 kHz, 23 mel bins, 0.1 s output frames.
inline LSEENDMetadata standInMetadata(int64_t chunkSize = 1, int64_t convDelay = 2) {
  LSEENDMetadata m;
  m.chunkSize = chunkSize;
  m.frameDurationSeconds = 0.1f;
  m.maxSpeakers = 4;
  m.sampleRate = 8000;
  m.maxNspks = 5;
  m.hopLength = 80;
  m.winLength = 200;
  m.nMels = 23;
  m.contextSize = 9;
  m.subsampling = 10;
  m.convDelay = convDelay;
  m.nUnits = 32;
  m.nHeads = 4;
  m.encNLayers = 2;
  m.decNLayers = 2;
  m.convKernelSize = 3;
  return m;
}

// The metadata's JSON with every key in snake_case, as the published models write it.
inline std::string snakeCaseConfig(const LSEENDMetadata& m) {
  json j = json::object();
  const json fields = m.toJson();
  for (const auto& [key, value] : fields.items()) {
    std::string snake;
    for (char c : key) {
      if (std::isupper(static_cast<unsigned char>(c))) {
        snake += '_';
        snake += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        snake += c;
      }
    }
    j[snake] = value;
  }
  return j.dump();
}

struct LSEENDBandSettings {
  std::vector<std::pair<int, int>> bands;  // mel bins [first, last) per voice
  float threshold = 0.6f;
  float scale = 6.0f;
  json toJson() const {
    json b = json::array();
    for (auto [lo, hi] : bands) b.push_back({lo, hi});
    return {{"bands", b}, {"threshold", threshold}, {"scale", scale}};
  }
};

// Bands of the conversation's voices on the stand-in's mel scale.
inline LSEENDBandSettings conversationBandSettings(const LSEENDMetadata& m = standInMetadata()) {
  AudioMelSpectrogram mel(static_cast<int>(m.sampleRate), static_cast<int>(m.nMels), static_cast<int>(m.nFFT()),
                          static_cast<int>(m.hopLength), static_cast<int>(m.winLength), 0.0f, 1, 1e-10f,
                          AudioMelSpectrogram::LogFloorMode::clamped, true);
  LSEENDBandSettings s;
  for (const auto& [lo, hi] : conversationBands()) s.bands.push_back(melBinsOfBand(mel, lo, hi));
  return s;
}

inline void registerLSEENDKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace ml;
    KernelRegistry::registerKernel("lseend-band-energy", [](const MLModelDescription& d, const json& config) {
      const LSEENDMetadata m = LSEENDMetadata::fromJsonText(d.metadata.creatorDefined.at("config"));
      std::vector<std::pair<int, int>> bands;
      for (const auto& b : config.at("bands")) bands.emplace_back(b.at(0).get<int>(), b.at(1).get<int>());
      const float threshold = config.value("threshold", 0.6f), scale = config.value("scale", 6.0f);
      return ScriptFunction([m, bands, threshold, scale](const MLFeatureProvider& in, MLState*) {
        auto array = [&](const char* name) { return in.featureValue(name)->multiArrayValue(); };
        const std::vector<float> features = array("features")->toFloats();
        const int64_t B = static_cast<int64_t>(bands.size()), W = m.nMels, C = m.chunkSize, K = m.convDelay;
        bool broken = false;
        for (float v : features) broken = broken || !std::isfinite(v);
        // Per band, per frame of this step: the band's level above the frame's mean.
        std::vector<float> current(static_cast<size_t>(C * B));
        for (int64_t i = 0; i < C; ++i)
          for (int64_t b = 0; b < B; ++b) {
            const auto [first, last] = bands[static_cast<size_t>(b)];
            double level = 0;
            for (int64_t t = 0; t < m.subsampling; ++t) {
              const float* frame = features.data() + (m.contextSize + i * m.subsampling + t) * W;
              std::vector<float> sorted(frame, frame + W);
              std::nth_element(sorted.begin(), sorted.begin() + W / 2, sorted.end());
              double band = 0;
              for (int k = first; k < last; ++k) band += frame[k];
              band /= static_cast<double>(last - first);
              level += std::min(band, band - sorted[static_cast<size_t>(W / 2)]);
            }
            level /= static_cast<double>(m.subsampling);
            current[static_cast<size_t>(i * B + b)] =
                1.0f / (1.0f + std::exp(-scale * (static_cast<float>(level) - threshold)));
          }
        // Slots in order of appearance.
        std::vector<float> slots = array("dec_kv")->toFloats();
        for (int64_t i = 0; i < C; ++i)
          for (int64_t b = 0; b < B; ++b) {
            if (current[static_cast<size_t>(i * B + b)] <= 0.5f || slots[static_cast<size_t>(b)] != 0) continue;
            for (int64_t s = 0; s < m.maxSpeakers; ++s) {
              bool taken = false;
              for (int64_t o = 0; o < B; ++o) taken = taken || slots[static_cast<size_t>(o)] == static_cast<float>(s + 1);
              if (!taken) {
                slots[static_cast<size_t>(b)] = static_cast<float>(s + 1);
                break;
              }
            }
          }
        // The delay line: the frames still owed from the last step, then this step's.
        std::vector<float> window = array("cnn_window")->toFloats();
        std::vector<float> sequence(window.begin(), window.begin() + K * B);
        sequence.insert(sequence.end(), current.begin(), current.end());
        std::vector<float> probs(static_cast<size_t>(C * m.maxSpeakers), 0.0f);
        for (int64_t j = 0; j < C; ++j)
          for (int64_t b = 0; b < B; ++b) {
            const float slot = slots[static_cast<size_t>(b)];
            if (slot > 0) probs[static_cast<size_t>(j * m.maxSpeakers + static_cast<int64_t>(slot) - 1)] =
                broken ? NAN : sequence[static_cast<size_t>(j * B + b)];
          }
        if (broken)
          for (float& p : probs) p = NAN;
        std::fill(window.begin(), window.end(), 0.0f);
        std::copy(sequence.end() - K * B, sequence.end(), window.begin());
        std::vector<float> steps = array("enc_scale")->toFloats();
        for (float& v : steps) v += 1;

        auto fresh = [&](const char* name, const std::vector<float>& values) {
          auto a = MLMultiArray::make(array(name)->shape(), MLMultiArrayDataType::float32);
          for (int64_t i = 0; i < a->count(); ++i) a->setNumber(i, values[static_cast<size_t>(i)]);
          return MLFeatureValue::multiArray(a);
        };
        std::map<std::string, MLFeatureValue> out;
        auto p = MLMultiArray::make({1, C, m.maxSpeakers}, MLMultiArrayDataType::float32);
        for (int64_t i = 0; i < p->count(); ++i) p->setNumber(i, probs[static_cast<size_t>(i)]);
        out["probs"] = MLFeatureValue::multiArray(p);
        out["enc_kv_new"] = fresh("enc_kv", array("enc_kv")->toFloats());
        out["enc_scale_new"] = fresh("enc_scale", steps);
        out["enc_conv_cache_new"] = fresh("enc_conv_cache", array("enc_conv_cache")->toFloats());
        out["cnn_window_new"] = fresh("cnn_window", window);
        out["dec_kv_new"] = fresh("dec_kv", slots);
        out["dec_scale_new"] = fresh("dec_scale", array("dec_scale")->toFloats());
        return out;
      });
    });
  });
}

inline json lseendFeature(const std::string& name, std::vector<int64_t> shape) {
  return {{"name", name}, {"type", "multiArray"}, {"dataType", "float32"}, {"shape", shape}};
}

// The document of a compiled LS-EEND model folder answered by `kernel`;
// `config` is the metadata's "config" entry (absent: no entry at all).
inline json lseendModelDocument(const LSEENDMetadata& m, const std::optional<std::string>& config,
                                const std::string& kernel = "lseend-band-energy",
                                const json& kernelConfig = conversationBandSettings().toJson()) {
  const int64_t h = m.headDim();
  const std::vector<std::pair<std::string, std::vector<int64_t>>> state = {
      {"enc_kv", {m.encNLayers, 1, m.nHeads, h, h}},
      {"enc_scale", {m.encNLayers, 1}},
      {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
      {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
      {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, h, h}},
      {"dec_scale", {m.decNLayers, 1}}};
  json inputs = json::array({lseendFeature("features", {1, m.melFrames(), m.nMels}),
                             lseendFeature("valid_mask", {m.chunkSize})});
  json outputs = json::array({lseendFeature("probs", {1, m.chunkSize, m.maxSpeakers})});
  for (const auto& [name, shape] : state) {
    inputs.push_back(lseendFeature(name, shape));
    outputs.push_back(lseendFeature(name + "_new", shape));
  }
  json creator = json::object();
  if (config) creator["config"] = *config;
  return {{"backend", "kernel"},
          {"kernel", kernel},
          {"kernelConfig", kernelConfig},
          {"inputs", inputs},
          {"outputs", outputs},
          {"metadata", {{"author", "tests"}, {"creatorDefined", creator}}}};
}

inline fs::path writeLSEENDModelFolder(const fs::path& folder, const json& document) {
  fs::create_directories(folder);
  std::ofstream(folder / "metadata.json") << document.dump(2);
  std::ofstream(folder / "coremldata.bin").flush();
  return folder;
}

}  // namespace voxlet::testing
