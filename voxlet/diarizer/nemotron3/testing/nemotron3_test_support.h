// Test support for the Nemotron 3 diarizer: stand-in graphs of both layouts
// that honour the real model's tensor contract, the weight files beside them,
// and folders that load (and publish on the loopback hub) like the published
// model set.
//
// The stand-ins hear speakers as bands of the spectrum. An encoder frame's
// embedding holds, for each band, how far the band's log-mel level stands
// above the frame's mean level, averaged over the frame's 8 mel frames; that
// is a linear map of the frame's 1,024 mel values, which is exactly what the
// split layout's projection file holds, so both layouts embed alike (the
// single graph rounds its embeddings to float16, as its output is).
// Probabilities are sigmoid(scale × (level − threshold)) per band, slot b for
// band b, judged on every valid row of the packed sequence (speaker cache,
// FIFO, chunk), the memory re-judged with every pass as the real model does.
// Like the real model's look-ahead, a row between two active rows at most
// `bridge` rows away on either side counts as active, so short pauses inside
// a turn do not split it. Probabilities repeat upsampleFactor times in the
// 10 ms output. The learned silence embedding is a level far below any voice.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/nemotron3/nemotron3_config.h"
#include "voxlet/diarizer/nemotron3/nemotron3_streaming_frontend.h"
#include "voxlet/diarizer/testing/voice_bands.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/model_names.h"

namespace voxlet::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Nemotron3BandSettings {
  std::vector<std::pair<int, int>> bands;  // mel bins [first, last) per voice
  float threshold = 2.0f;
  float scale = 3.0f;
  int bridge = 4;  // encoder frames
  json toJson() const {
    json b = json::array();
    for (auto [lo, hi] : bands) b.push_back({lo, hi});
    return {{"bands", b}, {"threshold", threshold}, {"scale", scale}, {"bridge", bridge}};
  }
  static Nemotron3BandSettings fromJson(const json& j) {
    Nemotron3BandSettings s;
    for (const auto& b : j.at("bands")) s.bands.emplace_back(b.at(0).get<int>(), b.at(1).get<int>());
    s.threshold = j.value("threshold", 2.0f);
    s.scale = j.value("scale", 3.0f);
    s.bridge = j.value("bridge", 4);
    return s;
  }
};

inline Nemotron3BandSettings conversationNemotron3Settings() {
  auto mel = makeNemotron3MelSpectrogram(0.97f);
  Nemotron3BandSettings s;
  for (const auto& [lo, hi] : conversationBands()) s.bands.push_back(melBinsOfBand(*mel, lo, hi));
  return s;
}

// The linear map from one encoder frame's 8 × 128 mel values to its
// embedding: [1024, 512], row-major.
inline std::vector<float> standInProjection(const Nemotron3BandSettings& s, int64_t D = 512, int64_t sub = 8,
                                            int64_t W = 128) {
  std::vector<float> p(static_cast<size_t>(sub * W * D), 0.0f);
  for (size_t b = 0; b < s.bands.size(); ++b) {
    const auto [first, last] = s.bands[b];
    for (int64_t t = 0; t < sub; ++t)
      for (int64_t k = 0; k < W; ++k) {
        const float inBand = k >= first && k < last ? 1.0f / static_cast<float>(last - first) : 0.0f;
        p[static_cast<size_t>((t * W + k) * D) + b] = (inBand - 1.0f / static_cast<float>(W)) / static_cast<float>(sub);
      }
  }
  return p;
}

inline std::string floatFileBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

inline std::vector<float> standInSilence(int64_t D = 512) { return std::vector<float>(static_cast<size_t>(D), -20.0f); }

inline float nemotron3Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Probabilities of the first `rows` embedding rows, rows beyond them zero.
inline std::vector<float> judgeRows(const Nemotron3BandSettings& s, const std::vector<float>& embs, int64_t D,
                                    int64_t rows, int64_t capacity, int64_t S) {
  std::vector<float> raw(static_cast<size_t>(capacity * S), 0.0f);
  for (int64_t r = 0; r < rows; ++r)
    for (size_t b = 0; b < s.bands.size() && static_cast<int64_t>(b) < S; ++b)
      raw[static_cast<size_t>(r * S) + b] =
          nemotron3Sigmoid(s.scale * (embs[static_cast<size_t>(r * D) + b] - s.threshold));
  std::vector<float> out = raw;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t b = 0; b < S; ++b) {
      float before = 0, after = 0;
      for (int64_t k = std::max<int64_t>(0, r - s.bridge); k < r; ++k) before = std::max(before, raw[static_cast<size_t>(k * S + b)]);
      for (int64_t k = r + 1; k <= std::min(rows - 1, r + s.bridge); ++k) after = std::max(after, raw[static_cast<size_t>(k * S + b)]);
      float& p = out[static_cast<size_t>(r * S + b)];
      p = std::max(p, std::min(before, after));
    }
  return out;
}

inline ml::MLFeatureValue halfArray(std::vector<int64_t> shape, const std::vector<float>& values) {
  auto a = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::float16);
  auto* data = a->data<ml::Float16>();
  for (int64_t i = 0; i < a->count(); ++i) data[i] = static_cast<ml::Float16>(values[static_cast<size_t>(i)]);
  return ml::MLFeatureValue::multiArray(a);
}

inline void registerNemotron3Kernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace ml;
    KernelRegistry::registerKernel("nemotron3-band-energy", [](const MLModelDescription& d, const json& config) {
      const auto s = Nemotron3BandSettings::fromJson(config);
      const auto preds = d.outputDescriptionsByName.at("speaker_preds").multiArrayConstraint->shape;
      const auto hires = d.outputDescriptionsByName.at("speaker_preds_10ms").multiArrayConstraint->shape;
      const auto embsShape = d.outputDescriptionsByName.at("chunk_pre_encode_embs").multiArrayConstraint->shape;
      const auto projection = standInProjection(s, embsShape[2]);
      return ScriptFunction([=](const MLFeatureProvider& in, MLState*) {
        auto value = [&](const char* name) { return in.featureValue(name)->multiArrayValue(); };
        const auto chunk = value("chunk")->toFloats();
        const int64_t P = preds[1], S = preds[2], U = hires[1] / P, E = embsShape[1], D = embsShape[2];
        const int64_t melRows = static_cast<int64_t>(value("chunk_lengths")->number(0));
        const int64_t C = static_cast<int64_t>(value("spkcache_lengths")->number(0));
        const int64_t F = static_cast<int64_t>(value("fifo_lengths")->number(0));
        const int64_t c = std::min<int64_t>((melRows + 7) / 8, E);
        std::vector<float> embs(static_cast<size_t>(E * D), 0.0f);
        for (int64_t j = 0; j < E; ++j)
          for (int64_t k = 0; k < 1024; ++k) {
            const float x = chunk[static_cast<size_t>(j * 1024 + k)];
            if (x == 0) continue;
            for (size_t b = 0; b < s.bands.size(); ++b)
              embs[static_cast<size_t>(j * D) + b] += x * projection[static_cast<size_t>(k * D) + b];
          }
        for (float& v : embs) v = static_cast<float>(static_cast<Float16>(v));  // as the float16 output holds them
        std::vector<float> packed(static_cast<size_t>(P * D), 0.0f);
        const auto cache = value("spkcache")->toFloats(), fifo = value("fifo")->toFloats();
        std::copy_n(cache.begin(), C * D, packed.begin());
        std::copy_n(fifo.begin(), F * D, packed.begin() + C * D);
        std::copy_n(embs.begin(), c * D, packed.begin() + (C + F) * D);
        const auto p = judgeRows(s, packed, D, C + F + c, P, S);
        std::vector<float> h(static_cast<size_t>(P * U * S));
        for (int64_t r = 0; r < P * U; ++r) std::copy_n(p.begin() + (r / U) * S, S, h.begin() + r * S);
        return std::map<std::string, MLFeatureValue>{{"speaker_preds", halfArray(preds, p)},
                                                     {"speaker_preds_10ms", halfArray(hires, h)},
                                                     {"chunk_pre_encode_embs", halfArray(embsShape, embs)}};
      });
    });
    KernelRegistry::registerKernel("nemotron3-split-band-energy", [](const MLModelDescription& d, const json& config) {
      const auto s = Nemotron3BandSettings::fromJson(config);
      const auto preds = d.outputDescriptionsByName.at("speaker_preds").multiArrayConstraint->shape;
      const auto hires = d.outputDescriptionsByName.at("speaker_preds_10ms").multiArrayConstraint->shape;
      return ScriptFunction([=](const MLFeatureProvider& in, MLState*) {
        const auto packedArray = in.featureValue("packed")->multiArrayValue();
        const auto packed = packedArray->toFloats();
        const auto mask = in.featureValue("output_mask")->multiArrayValue()->toFloats();
        const int64_t P = preds[1], S = preds[2], U = hires[1] / P, D = packedArray->shape()[2];
        const int64_t n = static_cast<int64_t>(std::count(mask.begin(), mask.end(), 1.0f));
        const auto p = judgeRows(s, packed, D, n, P, S);
        std::vector<float> h(static_cast<size_t>(P * U * S));
        for (int64_t r = 0; r < P * U; ++r) std::copy_n(p.begin() + (r / U) * S, S, h.begin() + r * S);
        return std::map<std::string, MLFeatureValue>{{"speaker_preds", halfArray(preds, p)},
                                                     {"speaker_preds_10ms", halfArray(hires, h)}};
      });
    });
  });
}

inline json nemotron3Feature(const std::string& name, const std::string& type, std::vector<int64_t> shape) {
  return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

inline json nemotron3ModelDocument(const Nemotron3Config& c, const json& kernelConfig) {
  const int64_t E = c.chunkEncFrames(), P = c.packedFrames(), D = c.preEncoderDims, S = c.numSpeakers;
  json outputs = json::array({nemotron3Feature("speaker_preds", "float16", {1, P, S}),
                              nemotron3Feature("speaker_preds_10ms", "float16", {1, P * c.upsampleFactor, S})});
  json inputs;
  if (c.splitGraph) {
    inputs = json::array({nemotron3Feature("packed", "float32", {1, P, D}),
                          nemotron3Feature("attn_bias", "float32", {1, 1, 1, P}),
                          nemotron3Feature("output_mask", "float32", {1, P, 1})});
  } else {
    inputs = json::array({nemotron3Feature("chunk", "float32", {1, c.chunkMelFrames(), c.melFeatures}),
                          nemotron3Feature("chunk_lengths", "int32", {1}),
                          nemotron3Feature("spkcache", "float32", {1, c.spkcacheLen, D}),
                          nemotron3Feature("spkcache_lengths", "int32", {1}),
                          nemotron3Feature("fifo", "float32", {1, c.fifoLen, D}),
                          nemotron3Feature("fifo_lengths", "int32", {1})});
    outputs.push_back(nemotron3Feature("chunk_pre_encode_embs", "float16", {1, E, D}));
  }
  return {{"backend", "kernel"},
          {"kernel", c.splitGraph ? "nemotron3-split-band-energy" : "nemotron3-band-energy"},
          {"kernelConfig", kernelConfig},
          {"inputs", inputs},
          {"outputs", outputs}};
}

// Every file of a model set, by its path in the repository (or a local folder).
inline std::vector<std::pair<std::string, std::string>> nemotron3Files(
    const Nemotron3Config& c, const Nemotron3BandSettings& s = conversationNemotron3Settings(),
    const std::string& graphFolder = "") {
  const std::string graph = (graphFolder.empty() ? "" : graphFolder + "/") + c.modelFileName;
  std::vector<std::pair<std::string, std::string>> files = {
      {graph + "/metadata.json", nemotron3ModelDocument(c, s.toJson()).dump(2)},
      {graph + "/coremldata.bin", ""},
      {std::string(ModelNames::Nemotron3::silenceEmbeddingFile), floatFileBytes(standInSilence(c.preEncoderDims))}};
  if (c.splitGraph)
    files.push_back({std::string(ModelNames::Nemotron3::preEncodeProjectionFile), floatFileBytes(standInProjection(s))});
  return files;
}

inline void writeNemotron3Folder(const fs::path& folder, const Nemotron3Config& c,
                                 const Nemotron3BandSettings& s = conversationNemotron3Settings()) {
  for (const auto& [path, content] : nemotron3Files(c, s)) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << content;
  }
}

}  // namespace voxlet::testing
