/*
 * Builds a small, deterministic CTC world for tests: a letter-level vocabulary, log-probability
 * rows, audio and a model folder. Token ids can enter directly as rows with one sharp peak, or be
 * coded as sample levels in audio that two scripted kernels turn back into logits. The audio
 * writer and the encoder kernel share one level code and must change together. The kernels have to
 * be registered before a model folder naming them can run. The vocabulary, tokenizer and
 * text-to-id conversion rest on the same id layout.
 */
#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/vocabulary/ctc_keyword_spotter.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::testing {

namespace fs = std::filesystem;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

// Ids 2 to 27 are "a" to "z", so the caller must stay within 0 to 28. ctcIds() does the reverse by
// hand and has to follow a change made here.
std::string pieceOf(int64_t id) {
  if (id == 0) return "<unk>";
  if (id == 1) return "\u2581";
  if (id == 28) return "'";
  return std::string(1, static_cast<char>('a' + id - 2));
}

ml::MLMultiArrayPtr ctcInput(const ml::MLFeatureProvider& in, const std::string& name) {
  // An absent feature gives null. The kernels below use the result unchecked, so their inputs must
  // be present.
  auto v = in.featureValue(name);
  return v ? v->multiArrayValue() : nullptr;
}

}  // namespace

CtcVocabulary ctcVocabulary() {
  CtcVocabulary v;
  // The loop stops before the blank, which therefore has no piece.
  for (int64_t id = 0; id < kCtcBlank; ++id) v[id] = pieceOf(id);
  return v;
}

void writeCtcTokenizer(const fs::path& folder) {
  nlohmann::json vocab = nlohmann::json::object();
  for (int64_t id = 0; id < kCtcBlank; ++id) vocab[pieceOf(id)] = id;
  // Merges into pieces the vocabulary lacks would map to "<unk>"; these pairs
  // never occur in the fixtures' words.
  nlohmann::json doc{{"version", "1.0"},
                     {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array({"q z", "x q"})}}},
                     {"added_tokens", nlohmann::json::array({{{"id", 0}, {"content", "<unk>"}}})}};
  // An output stream does not create missing folders, so they must exist first.
  fs::create_directories(folder);
  std::ofstream(folder / "tokenizer.json") << doc.dump();
}

void writeCtcVocabulary(const fs::path& folder) {
  nlohmann::json doc = nlohmann::json::object();
  // Keys are ids as decimal strings, the reverse of the tokenizer's map from piece to id.
  for (const auto& [id, piece] : ctcVocabulary()) doc[std::to_string(id)] = piece;
  fs::create_directories(folder);
  std::ofstream(folder / "vocab.json") << doc.dump();
}

std::vector<int64_t> ctcIds(const std::string& text) {
  // The leading 1 is the word-boundary piece, as if a space came first. "Hi you" becomes 1, 9, 10,
  // 1, 26, 16, 22. Case is folded, and other characters give 0 for each byte, so a two-byte UTF-8
  // letter yields two zeros.
  std::vector<int64_t> ids{1};
  for (char c : text) {
    if (c == ' ') ids.push_back(1);
    else if (c >= 'a' && c <= 'z') ids.push_back(c - 'a' + 2);
    else if (c >= 'A' && c <= 'Z') ids.push_back(c - 'A' + 2);
    else if (c == '\'') ids.push_back(28);
    else ids.push_back(0);
  }
  return ids;
}

std::vector<float> peakedRow(int64_t index, int64_t outputs) {
  std::vector<float> logits(static_cast<size_t>(outputs), 0.0f);
  // A lead of 50 over the zeros leaves the peak's log-probability near 0 and the others near -50.
  // The index is not checked against the row's length.
  logits[static_cast<size_t>(index)] = 50.0f;
  return CtcKeywordSpotter::logSoftmax(logits, 1.0f);
}

// Each id takes three frames, so 4 ids after 5 leading blanks make 17 rows.
CtcLogProbs speak(const std::vector<int64_t>& ids, int leadingBlanks) {
  CtcLogProbs rows;
  for (int i = 0; i < leadingBlanks; ++i) rows.push_back(peakedRow(kCtcBlank));
  for (int64_t id : ids) {
    rows.push_back(peakedRow(id));
    rows.push_back(peakedRow(id));
    // CTC merges equal neighbours, so without this blank a doubled letter would be read as one.
    rows.push_back(peakedRow(kCtcBlank));
  }
  return rows;
}

// What is said shapes the frames, while what is written shapes the transcript and token timings.
// Giving a pair different words imitates a misrecognition that the acoustic evidence contradicts.
SpokenScene spokenScene(const std::vector<std::pair<std::string, std::string>>& words) {
  SpokenScene scene;
  const int lead = 5;
  for (int i = 0; i < lead; ++i) scene.logProbs.push_back(peakedRow(kCtcBlank));
  for (size_t w = 0; w < words.size(); ++w) {
    const auto& [said, written] = words[w];
    const size_t startFrame = scene.logProbs.size();
    // The boundary id counts too: "hi" has 3 ids and fills 9 frames. As the first word it spans
    // frames 5 to 14, and after three blanks the next word starts at 17.
    auto ids = ctcIds(said);
    for (int64_t id : ids) {
      scene.logProbs.push_back(peakedRow(id));
      scene.logProbs.push_back(peakedRow(id));
      scene.logProbs.push_back(peakedRow(kCtcBlank));
    }
    for (int i = 0; i < 3; ++i) scene.logProbs.push_back(peakedRow(kCtcBlank));
    const double start = static_cast<double>(startFrame) * kCtcFrameSeconds;
    // The three gap frames just added are not part of the word's time.
    const double end = static_cast<double>(scene.logProbs.size() - 3) * kCtcFrameSeconds;
    // The written word's pieces share the said word's time span.
    const size_t pieces = written.size();
    // Pieces are single bytes, so the written word should be ASCII. Over a span of 9 frames, three
    // letters get 3 frames each.
    for (size_t k = 0; k < pieces; ++k) {
      const double a = start + (end - start) * static_cast<double>(k) / static_cast<double>(pieces);
      const double b = start + (end - start) * static_cast<double>(k + 1) / static_cast<double>(pieces);
      // Just the first piece carries the word-start mark, which lets pieces be joined back into
      // words.
      std::string piece = k == 0 ? "\u2581" + written.substr(0, 1) : written.substr(k, 1);
      scene.tokens.push_back(TokenTiming{piece, 0, a, b, 0.9f});
    }
    scene.transcript += (w ? " " : "") + written;
  }
  return scene;
}

void registerCtcKernels() {
  using ml::KernelRegistry;
  // The mel kernel reduces each frame of audio to its mean sample, which carries the token code.
  // The config flags choose the output's rank and whether a length output exists, so tests can
  // cover each model shape.
  KernelRegistry::registerKernel("test-ctc-mel", [](const ml::MLModelDescription&, const nlohmann::json& cfg) {
    const bool lengthOutput = cfg.value("melLengthOutput", true);
    const bool rank4 = cfg.value("rank4", false);
    return ml::ScriptFunction([lengthOutput, rank4](const ml::MLFeatureProvider& in, ml::MLState*) {
      auto audio = ctcInput(in, "audio");
      const int64_t length = static_cast<int64_t>(ctcInput(in, "audio_length")->number(0));
      // The count comes from the full model window, not from the audio given, so the output shape
      // is fixed.
      const int64_t frames = CtcKeywordSpotter::maxModelSamples / kCtcFrameSamples;
      auto mel = MLMultiArray::make(rank4 ? std::vector<int64_t>{1, 1, frames, 1} : std::vector<int64_t>{1, 1, frames},
                                    MLMultiArrayDataType::float32);
      for (int64_t f = 0; f < frames; ++f) {
        double sum = 0;
        int64_t n = 0;
        // Samples at or beyond the stated length are ignored. A frame wholly past it has n = 0 and
        // level 0, which the encoder reads as blank.
        for (int64_t i = f * kCtcFrameSamples; i < std::min(length, (f + 1) * kCtcFrameSamples); ++i, ++n)
          sum += audio->number(i);
        // A flat index fits both ranks because the other dimensions are 1.
        mel->setNumber(f, n ? sum / static_cast<double>(n) : 0);
      }
      std::map<std::string, MLFeatureValue> out{{"melspectrogram_features", MLFeatureValue::multiArray(mel)}};
      if (lengthOutput) {
        auto len = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        len->setNumber(0, static_cast<double>(frames));
        out.emplace("mel_length", MLFeatureValue::multiArray(len));
      }
      return out;
    });
  });
  KernelRegistry::registerKernel("test-ctc-encoder", [](const ml::MLModelDescription&, const nlohmann::json& cfg) {
    const bool rank4 = cfg.value("rank4", false);
    const std::string name = cfg.value("output", "ctc_head_raw_output");
    return ml::ScriptFunction([rank4, name](const ml::MLFeatureProvider& in, ml::MLState*) {
      auto mel = ctcInput(in, "melspectrogram_features");
      // The encoder reads mel_length even if the mel kernel was told not to produce it; the caller
      // must then supply it.
      const int64_t T = static_cast<int64_t>(ctcInput(in, "mel_length")->number(0));
      const int64_t V = kCtcOutputs;
      auto logits = MLMultiArray::make(rank4 ? std::vector<int64_t>{1, V, 1, T} : std::vector<int64_t>{1, T, V},
                                       MLMultiArrayDataType::float32);
      for (int64_t t = 0; t < T; ++t) {
        const double level = mel->number(t);
        // Undoes the level code (id + 1) / 1000: for id 2 a mean of 0.003 rounds to 3 and gives 2.
        // The cut at 0.0005 is half a step, so silence stays apart from id 0 at 0.001, and
        // rounding absorbs float error.
        const int64_t id = level < 0.0005 ? kCtcBlank : std::llround(level * 1000) - 1;
        // The flat index follows the shape: time varies fastest in {1, V, 1, T}, the token in {1,
        // T, V}.
        for (int64_t v = 0; v < V; ++v)
          logits->setNumber(rank4 ? v * T + t : t * V + v, v == id ? 50.0 : 0.0);
      }
      return std::map<std::string, MLFeatureValue>{{name, MLFeatureValue::multiArray(logits)}};
    });
  });
}

// Returns the paths of the written files relative to the folder, so a caller can list or copy
// them.
std::vector<std::string> writeCtcModelFolder(const fs::path& folder, const CtcModelOptions& o) {
  auto feature = [](const std::string& name, const std::string& type, std::vector<int64_t> shape) {
    return nlohmann::json{{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
  };
  std::vector<std::pair<std::string, nlohmann::json>> models{
      {"MelSpectrogram.mlmodelc",
       {{"backend", "kernel"},
        {"kernel", "test-ctc-mel"},
        {"kernelConfig", {{"melLengthOutput", o.melLengthOutput}, {"rank4", o.rank4Mel}}},
        {"inputs", nlohmann::json::array({feature("audio", o.halfPrecisionAudio ? "float16" : "float32", {1, 240000}),
                                          feature("audio_length", "int32", {1})})},
        {"outputs", nlohmann::json::array()}}},
      {"AudioEncoder.mlmodelc",
       {{"backend", "kernel"},
        {"kernel", "test-ctc-encoder"},
        {"kernelConfig", {{"rank4", o.rank4Logits}, {"output", o.logitsName}}},
        {"inputs", nlohmann::json::array()},
        {"outputs", nlohmann::json::array()}}},
  };
  std::vector<std::string> written;
  for (const auto& [name, doc] : models) {
    fs::create_directories(folder / name);
    std::ofstream(folder / name / "metadata.json") << doc.dump(2);
    // Opening the stream is enough to create the file, which stays empty.
    std::ofstream(folder / name / "coremldata.bin").flush();
    written.push_back(name + "/metadata.json");
    written.push_back(name + "/coremldata.bin");
  }
  writeCtcVocabulary(folder);
  writeCtcTokenizer(folder);
  written.push_back("vocab.json");
  written.push_back("tokenizer.json");
  return written;
}

std::vector<float> ctcAudio(const std::vector<int64_t>& frameTokens) {
  std::vector<float> audio;
  audio.reserve(frameTokens.size() * kCtcFrameSamples);
  for (int64_t id : frameTokens) {
    // The + 1 keeps id 0 from sharing level 0 with the blank.
    const float level = id == kCtcBlank ? 0.0f : static_cast<float>(id + 1) / 1000.0f;
    // Each token fills exactly one frame. Audio shifted off the frame grid would mix two levels in
    // one mean and decode to a different id.
    audio.insert(audio.end(), kCtcFrameSamples, level);
  }
  return audio;
}

}  // namespace voxlet::testing
