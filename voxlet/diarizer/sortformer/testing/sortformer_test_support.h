// Test support for the Sortformer diarizers: a kernel model whose speakers are
// bands of the spectrum, synthetic recordings of speakers as tones in those
// bands, folders that load like published models, and a log recorder.
//
// The "sortformer-band-energy" kernel honours the streaming model's feature
// contract. For each output frame (8 mel frames) of the chunk it takes, per
// speaker slot, the loudest log-mel band within that slot's band range and
// averages it over the frame; the slot's probability is
// sigmoid(scale × (energy − threshold)). The chunk's embedding frames carry
// those energies in their first values, so that the cache and FIFO frames fed
// back in are judged again the same way, as the real model re-judges its
// memory. Predictions are packed as the real model packs them: the valid cache
// frames, the valid FIFO frames, then the chunk's frames. The
// "sortformer-offline-band-energy" kernel does the same for the offline model.
#pragma once

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/sortformer/sortformer_config.h"
#include "voxlet/diarizer/sortformer/sortformer_types.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/testing/log_recorder.h"

namespace voxlet::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct BandKernelSettings {
  std::vector<std::pair<int, int>> bands;  // per slot: [first, last) mel band
  float threshold = -6.0f;
  float scale = 1.0f;
  json toJson() const {
    json b = json::array();
    for (auto [lo, hi] : bands) b.push_back({lo, hi});
    return {{"bands", b}, {"threshold", threshold}, {"scale", scale}};
  }
  static BandKernelSettings fromJson(const json& j) {
    BandKernelSettings s;
    for (const auto& b : j.at("bands")) s.bands.emplace_back(b.at(0).get<int>(), b.at(1).get<int>());
    s.threshold = j.value("threshold", -6.0f);
    s.scale = j.value("scale", 1.0f);
    return s;
  }
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Per-slot energies of one output frame from `frames` mel frames.
inline std::vector<float> bandEnergies(const BandKernelSettings& s, const float* mel, int64_t frames, int64_t nMels,
                                       int64_t frameStride, int64_t bandStride) {
  std::vector<float> e(s.bands.size(), -30.0f);
  if (frames <= 0) return e;
  for (size_t k = 0; k < s.bands.size(); ++k) {
    float sum = 0;
    for (int64_t t = 0; t < frames; ++t) {
      float best = -1e30f;
      for (int b = s.bands[k].first; b < s.bands[k].second && b < nMels; ++b)
        best = std::max(best, mel[t * frameStride + b * bandStride]);
      sum += best;
    }
    e[k] = sum / static_cast<float>(frames);
  }
  return e;
}

inline ml::MLMultiArrayPtr arrayOf(std::vector<int64_t> shape, const std::vector<float>& values,
                                   ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
  auto a = ml::MLMultiArray::make(std::move(shape), type);
  for (int64_t i = 0; i < a->count() && i < static_cast<int64_t>(values.size()); ++i)
    a->setNumber(i, values[static_cast<size_t>(i)]);
  return a;
}

inline void registerBandEnergyKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace ml;
    KernelRegistry::registerKernel("sortformer-band-energy", [](const MLModelDescription& d, const json& config) {
      auto settings = BandKernelSettings::fromJson(config);
      const auto& predsShape = d.outputDescriptionsByName.at("speaker_preds_out").multiArrayConstraint->shape;
      const auto& embsShape = d.outputDescriptionsByName.at("chunk_pre_encoder_embs_out").multiArrayConstraint->shape;
      return ScriptFunction([settings, predsShape, embsShape](const MLFeatureProvider& in, MLState*) {
        auto chunk = in.featureValue("chunk")->multiArrayValue()->toFloats();
        const auto& shape = in.featureValue("chunk")->multiArrayValue()->shape();
        const int64_t nMels = shape[2];
        const int64_t melFrames = static_cast<int64_t>(in.featureValue("chunk_lengths")->multiArrayValue()->number(0));
        const int64_t cacheLength = static_cast<int64_t>(in.featureValue("spkcache_lengths")->multiArrayValue()->number(0));
        const int64_t fifoLength = static_cast<int64_t>(in.featureValue("fifo_lengths")->multiArrayValue()->number(0));
        auto cache = in.featureValue("spkcache")->multiArrayValue()->toFloats();
        auto fifo = in.featureValue("fifo")->multiArrayValue()->toFloats();
        const int64_t S = predsShape[2], D = embsShape[2], maxFrames = embsShape[1];
        const int64_t h = std::min<int64_t>((melFrames + 7) / 8, maxFrames);
        std::vector<float> preds(static_cast<size_t>(predsShape[1] * S), 0.0f);
        std::vector<float> embs(static_cast<size_t>(maxFrames * D), 0.0f);
        int64_t row = 0;
        auto judge = [&](const float* emb) {
          for (int64_t s = 0; s < S && s < static_cast<int64_t>(settings.bands.size()); ++s)
            preds[static_cast<size_t>(row * S + s)] = sigmoid(settings.scale * (emb[s] - settings.threshold));
          ++row;
        };
        for (int64_t i = 0; i < cacheLength; ++i) judge(cache.data() + i * D);
        for (int64_t i = 0; i < fifoLength; ++i) judge(fifo.data() + i * D);
        for (int64_t j = 0; j < h; ++j) {
          const int64_t first = j * 8, count = std::min<int64_t>(8, melFrames - first);
          auto e = bandEnergies(settings, chunk.data() + first * nMels, count, nMels, nMels, 1);
          for (size_t s = 0; s < e.size() && static_cast<int64_t>(s) < D; ++s) embs[static_cast<size_t>(j * D) + s] = e[s];
          judge(embs.data() + j * D);
        }
        std::map<std::string, MLFeatureValue> out;
        out["speaker_preds_out"] = MLFeatureValue::multiArray(arrayOf(predsShape, preds));
        out["chunk_pre_encoder_embs_out"] = MLFeatureValue::multiArray(arrayOf(embsShape, embs));
        out["chunk_pre_encoder_lengths_out"] =
            MLFeatureValue::multiArray(arrayOf({1}, {static_cast<float>(h)}, MLMultiArrayDataType::int32));
        return out;
      });
    });
    KernelRegistry::registerKernel("sortformer-offline-band-energy", [](const MLModelDescription&, const json& config) {
      auto settings = BandKernelSettings::fromJson(config);
      const bool swap = config.value("swapFirstTwoInOddWindows", false);
      auto windows = std::make_shared<std::atomic<int>>(0);
      return ScriptFunction([settings, swap, windows](const MLFeatureProvider& in, MLState*) {
        auto melArray = in.featureValue("mel")->multiArrayValue();
        auto mel = melArray->toFloats();
        const int64_t nMels = melArray->shape()[1], W = melArray->shape()[2];
        const int64_t valid = static_cast<int64_t>(in.featureValue("mel_length")->multiArrayValue()->number(0));
        const int64_t S = 4, frames = W / 8;
        const bool swapped = swap && (windows->fetch_add(1) % 2 == 1);
        std::vector<float> preds(static_cast<size_t>(frames * S), 0.0f);
        for (int64_t j = 0; j < frames; ++j) {
          const int64_t first = j * 8, count = std::max<int64_t>(0, std::min<int64_t>(8, valid - first));
          auto e = bandEnergies(settings, mel.data() + first, count, nMels, 1, W);
          for (int64_t s = 0; s < S && s < static_cast<int64_t>(e.size()); ++s) {
            int64_t slot = swapped && s < 2 ? 1 - s : s;
            preds[static_cast<size_t>(j * S + slot)] = count > 0 ? sigmoid(settings.scale * (e[s] - settings.threshold)) : 0;
          }
        }
        return std::map<std::string, MLFeatureValue>{
            {"speaker_preds", MLFeatureValue::multiArray(arrayOf({1, frames, S}, preds))}};
      });
    });
  });
}

inline json arrayFeature(const std::string& name, const std::string& type, std::vector<int64_t> shape) {
  return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

// The document of a compiled streaming model folder for `config`, answered by `kernel`.
inline json streamingModelDocument(const SortformerConfig& config, const std::string& kernel, const json& kernelConfig,
                                   bool embedSizes = true) {
  const int64_t chunkFrames = config.chunkLen + config.chunkLeftContext + config.chunkRightContext;
  json doc = {{"backend", "kernel"},
              {"kernel", kernel},
              {"kernelConfig", kernelConfig},
              {"inputs", json::array({arrayFeature("chunk", "float32", {1, config.chunkMelFrames(), config.melFeatures}),
                                      arrayFeature("chunk_lengths", "int32", {1}),
                                      arrayFeature("spkcache", "float32", {1, config.spkcacheLen, config.preEncoderDims}),
                                      arrayFeature("spkcache_lengths", "int32", {1}),
                                      arrayFeature("fifo", "float32", {1, config.fifoLen, config.preEncoderDims}),
                                      arrayFeature("fifo_lengths", "int32", {1})})},
              {"outputs", json::array({arrayFeature("speaker_preds_out", "float32",
                                                    {1, config.spkcacheLen + config.fifoLen + chunkFrames, 4}),
                                       arrayFeature("chunk_pre_encoder_lengths_out", "int32", {1}),
                                       arrayFeature("chunk_pre_encoder_embs_out", "float32",
                                                    {1, chunkFrames, config.preEncoderDims})})}};
  json creator = json::object();
  if (embedSizes) {
    creator = {{"chunk_len", std::to_string(config.chunkLen)},
               {"chunk_left_context", std::to_string(config.chunkLeftContext)},
               {"chunk_right_context", std::to_string(config.chunkRightContext)},
               {"fifo_len", std::to_string(config.fifoLen)},
               {"spkcache_len", std::to_string(config.spkcacheLen)}};
  }
  doc["metadata"] = {{"author", "tests"}, {"creatorDefined", creator}};
  return doc;
}

inline json offlineModelDocument(const std::string& kernel, const json& kernelConfig) {
  return {{"backend", "kernel"},
          {"kernel", kernel},
          {"kernelConfig", kernelConfig},
          {"inputs", json::array({arrayFeature("mel", "float32", {1, 128, 3072}), arrayFeature("mel_length", "int32", {1})})},
          {"outputs", json::array({arrayFeature("speaker_preds", "float32", {1, 384, 4})})}};
}

// Writes a compiled model folder: its document and the completeness marker.
inline fs::path writeModelFolder(const fs::path& folder, const json& document) {
  fs::create_directories(folder);
  std::ofstream(folder / "metadata.json") << document.dump(2);
  std::ofstream(folder / "coremldata.bin").flush();
  return folder;
}

// A recording of speakers as tones: each turn is (slot, start s, end s).
struct Turn {
  int speaker;
  double start, end;
};

// Tones well apart on the mel scale, one per slot.
inline const std::vector<double>& speakerFrequencies() {
  static const std::vector<double> f{300.0, 1200.0, 3200.0, 6000.0};
  return f;
}

// The mel band where a tone of `frequency` is loudest.
inline int loudestBand(double frequency) {
  auto mel = makeSortformerMelSpectrogram();
  std::vector<float> tone(8000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * frequency * i / 16000.0));
  auto r = mel->computeFlatTransposed(tone, 0);
  const int64_t mid = r.melLength / 2;
  int best = 0;
  for (int b = 1; b < 128; ++b)
    if (r.mel[static_cast<size_t>(mid * 128 + b)] > r.mel[static_cast<size_t>(mid * 128 + best)]) best = b;
  return best;
}

// Kernel settings whose slot s listens around speakerFrequencies()[s].
inline BandKernelSettings toneKernelSettings(int speakers = 4) {
  BandKernelSettings s;
  for (int k = 0; k < speakers; ++k) {
    int b = loudestBand(speakerFrequencies()[static_cast<size_t>(k)]);
    s.bands.emplace_back(std::max(0, b - 1), std::min(128, b + 2));
  }
  return s;
}

// Tones for each turn over faint noise, at `rate`; turns may overlap.
inline std::vector<float> toneRecording(const std::vector<Turn>& turns, double seconds, double rate,
                                        unsigned seed = 7) {
  std::vector<float> x(static_cast<size_t>(seconds * rate));
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.0005f);
  for (auto& v : x) v = noise(rng);
  for (const Turn& t : turns) {
    const double f = speakerFrequencies()[static_cast<size_t>(t.speaker)];
    const size_t a = static_cast<size_t>(t.start * rate), b = std::min(x.size(), static_cast<size_t>(t.end * rate));
    for (size_t i = a; i < b; ++i) {
      // A short fade keeps the tone's edges from splashing into every band.
      const double fade = std::min({1.0, (i - a) / (0.01 * rate), (b - i) / (0.01 * rate)});
      x[i] += static_cast<float>(0.25 * fade * std::sin(2 * M_PI * f * static_cast<double>(i) / rate));
    }
  }
  return x;
}


}  // namespace voxlet::testing
