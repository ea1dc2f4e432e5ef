/*
 * Writes model folders and synthesises audio so that a recognizer run on them gives a transcript
 * the caller can work out beforehand. Small kernel functions are registered under fixed names, and
 * the model-set writers describe each model in JSON by kernel name, config and feature shapes. An
 * encoder puts a frame's word in channel 0, the decoder echoes the fed token in its own channel 0,
 * and the joint compares the two to answer a token or the blank. Kernels have to be registered
 * before a written model is made, so the writers register them first. Named failure switches are
 * shared between a test and the models it wraps.
 */
#include "voxlet/asr/streaming/testing/streaming_standins.h"

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>

#include <nlohmann/json.hpp>

#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/ml_error.h"
#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using Outputs = std::map<std::string, MLFeatureValue>;

namespace {

constexpr int kMelBands = 128;
constexpr int kEouBlank = 1026;
constexpr int kEouEnd = 1024;
constexpr int kUnifiedBlank = 1024;

// Throws instead of returning null, so the kernels dereference the result without a check. A
// missing feature and one that is not a multi-array fail alike.
ml::MLMultiArrayPtr streamingInput(const ml::MLFeatureProvider& p, const std::string& name) {
  auto v = p.featureValue(name);
  if (!v || !v->multiArrayValue())
    throw ml::MLModelError(ml::MLModelError::Kind::featureType, "stand-in missing input " + name);
  return v->multiArrayValue();
}

ml::MLMultiArrayPtr scalarArray(MLMultiArrayDataType type, double value) {
  auto a = MLMultiArray::make({1}, type);
  a->setNumber(0, value);
  return a;
}

// The prediction networks: "decoder" [1, 640, 1] echoes the fed token in
// channel 0; h counts the runs in its first element.
Outputs decoderEcho(const ml::MLFeatureProvider& in) {
  const double token = streamingInput(in, "targets")->number(0);
  auto hIn = streamingInput(in, "h_in");
  auto cIn = streamingInput(in, "c_in");
  // The state is copied into new arrays, so the caller's input arrays keep their values and a step
  // can be run again from the same state.
  auto h = MLMultiArray::make(hIn->shape(), MLMultiArrayDataType::float32);
  auto c = MLMultiArray::make(cIn->shape(), MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < h->count(); ++i) h->setNumber(i, hIn->number(i));
  for (int64_t i = 0; i < c->count(); ++i) c->setNumber(i, cIn->number(i));
  // Must follow the copy loop, which would otherwise overwrite the count with the old value.
  h->setNumber(0, hIn->number(0) + 1);
  // Only channel 0 carries meaning. The joint reads element 0 of its decoder step and nothing
  // else.
  auto out = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
  out->setNumber(0, token);
  return {{"decoder", MLFeatureValue::multiArray(out)},
          {"h_out", MLFeatureValue::multiArray(h)},
          {"c_out", MLFeatureValue::multiArray(c)}};
}

// A frame's word, when it differs from the token fed last; else the blank.
int64_t jointToken(double frameWord, double fed, int64_t blank, int64_t end) {
  // Tested before the general negative case, which would turn the marker into a blank. The fed
  // token is not consulted, so each marker frame answers the end token.
  if (frameWord == -3) return end;
  // With 45 in the frame and 1026 fed the answer is 45; once 45 is fed back, further frames of 45
  // give the blank. Two equal words in a row therefore yield one token even with silence between
  // them, as long as the fed token stays the same. Rounding is needed because both values travel
  // through float arrays.
  if (frameWord < 0 || std::llround(frameWord) == std::llround(fed)) return blank;
  return std::llround(frameWord);
}

Outputs jointOutputs(int64_t token) {
  return {{"token_id", MLFeatureValue::multiArray(scalarArray(MLMultiArrayDataType::int32, static_cast<double>(token)))},
          {"token_prob", MLFeatureValue::multiArray(scalarArray(MLMultiArrayDataType::float32, 0.9))}};
}

// The end-of-utterance encoder: decoded frame f reads mel frame
// f × hop + hop / 2 and answers its loudest band (-2 silence, -3 the marker).
ml::ScriptFunction eouEncoder(const ml::MLModelDescription&, const json& config) {
  // Mel frames per decoded frame. writeEouModelSet() derives the value from the chunk geometry and
  // stores it in the config.
  const int hop = config.value("frameHop", 8);
  return [hop](const ml::MLFeatureProvider& in, ml::MLState*) -> Outputs {
    auto signal = streamingInput(in, "audio_signal");
    // The mel input is laid out [1, bands, n], so band b of mel frame m is at b * n + m.
    const int64_t n = signal->shape()[2];
    const int64_t valid = std::min<int64_t>(n, static_cast<int64_t>(streamingInput(in, "audio_length")->number(0)));
    // Has to match the frame count writeEouModelSet() declares for the output. With hop 8 and n =
    // 33 this gives 6 frames; the last one would read mel frame 44, past the input, so the final
    // frame is always silence.
    const int64_t frames = (n + hop - 1) / hop + 1;
    // Channel 0 occupies the first `frames` elements, which is why the loop can index by f alone.
    // The other three channels are there for the shape and are never written.
    auto encoded = MLMultiArray::make({1, 4, frames}, MLMultiArrayDataType::float32);
    const float* mel = signal->data<float>();
    for (int64_t f = 0; f < frames; ++f) {
      const int64_t m = f * hop + hop / 2;
      double word = -2;
      // Frames whose middle lies in the padding beyond audio_length stay silence, whatever the
      // padding holds.
      if (m < valid) {
        int best = 0;
        for (int b = 1; b < kMelBands; ++b)
          if (mel[b * n + m] > mel[best * n + m]) best = b;
        // The level test separates a tone from near-silence, where some band is still the loudest
        // but means nothing.
        if (mel[best * n + m] > -5.0f) word = best == kEouMarkerBand ? -3 : best;
      }
      encoded->data<float>()[f] = static_cast<float>(word);
    }
    // The incoming pre-encode cache is used for its length only; its contents do not affect the
    // answer.
    auto pre = streamingInput(in, "pre_cache");
    const int64_t p = pre->shape()[2];
    auto nextPre = MLMultiArray::make({1, kMelBands, p}, MLMultiArrayDataType::float32);
    for (int b = 0; b < kMelBands; ++b)
      for (int64_t t = 0; t < p; ++t) {
        // Counts back from the end of the chunk. With n = 4 and p = 9 the sources run from -5 to
        // 3, so the first five slots are filled with zeros and the last four hold the whole chunk.
        const int64_t source = n - p + t;
        nextPre->data<float>()[b * p + t] = source >= 0 ? mel[b * n + source] : 0.0f;
      }
    auto len = streamingInput(in, "cache_last_channel_len");
    return {{"encoded_output", MLFeatureValue::multiArray(encoded)},
            {"new_pre_cache", MLFeatureValue::multiArray(nextPre)},
            {"new_cache_last_channel", MLFeatureValue::multiArray(streamingInput(in, "cache_last_channel"))},
            {"new_cache_last_time", MLFeatureValue::multiArray(streamingInput(in, "cache_last_time"))},
            {"new_cache_last_channel_len",
             MLFeatureValue::multiArray(scalarArray(MLMultiArrayDataType::int32, len->number(0) + 1))}};
  };
}

// The Unified encoder: runs of active frames become tokens by their length.
ml::ScriptFunction unifiedEncoder(const ml::MLModelDescription&, const json&) {
  return [](const ml::MLFeatureProvider& in, ml::MLState*) -> Outputs {
    auto mel = streamingInput(in, "mel");
    // Same band-major layout as the end-of-utterance encoder, but the number of bins comes from
    // the input, since the configuration sets it.
    const int64_t bins = mel->shape()[1], n = mel->shape()[2];
    const int64_t validMel = std::min<int64_t>(n, static_cast<int64_t>(streamingInput(in, "mel_length")->number(0)));
    // Each encoder frame covers eight mel frames; a remainder of up to seven at the end is
    // dropped.
    const int64_t frames = n / 8;
    const int64_t valid = validMel / 8;
    std::vector<bool> active(static_cast<size_t>(frames), false);
    const float* x = mel->data<float>();
    for (int64_t t = 0; t < valid; ++t) {
      int votes = 0;
      for (int64_t m = 8 * t; m < 8 * t + 8; ++m) {
        float best = -1e9f;
        for (int64_t b = 0; b < bins; ++b) best = std::max(best, x[b * n + m]);
        if (best > 0.5f) ++votes;
      }
      // A frame is active when at least half of its eight mel frames have a bin above 0.5, so a
      // word edge that touches only a few mel frames does not lengthen the run.
      active[static_cast<size_t>(t)] = votes >= 4;
    }
    auto encoded = MLMultiArray::make({1, 4, frames}, MLMultiArrayDataType::float32);
    float* e = encoded->data<float>();
    // Silence is the default, and frames from `valid` on keep it.
    for (int64_t t = 0; t < frames; ++t) e[t] = -2;
    for (int64_t t = 0; t < valid;) {
      if (!active[static_cast<size_t>(t)]) {
        ++t;
        continue;
      }
      int64_t end = t;
      while (end < valid && active[static_cast<size_t>(end)]) ++end;
      // Active frames 4 to 6 give 103 at frame 4 and -1 at frames 5 and 6. The joint answers the
      // blank for -1 just as for -2, so the run yields one token. A run cut by the window's edge
      // is counted by its visible frames only, and so gets a smaller token.
      e[t] = static_cast<float>(kUnifiedTokenBase + (end - t));
      for (int64_t k = t + 1; k < end; ++k) e[k] = -1;
      t = end;
    }
    return {{"encoder", MLFeatureValue::multiArray(encoded)},
            {"encoder_length", MLFeatureValue::multiArray(scalarArray(MLMultiArrayDataType::int32,
                                                                      static_cast<double>(valid)))}};
  };
}

// Runs once, through registerStreamingStandIns(). Each entry is a factory that reads the config
// when a model is made and returns the function called for each prediction.
void registerOnce() {
  using ml::KernelRegistry;
  KernelRegistry::registerKernel("test-eou-encoder", eouEncoder);
  KernelRegistry::registerKernel("test-stream-decoder", [](const ml::MLModelDescription&, const json&) {
    return ml::ScriptFunction([](const ml::MLFeatureProvider& in, ml::MLState*) { return decoderEcho(in); });
  });
  KernelRegistry::registerKernel("test-stream-joint", [](const ml::MLModelDescription&, const json& config) {
    const int64_t blank = config.value("blank", kUnifiedBlank);
    // The Unified joint config has no "end" entry. The default is never returned there, because
    // unifiedEncoder() does not produce the marker value -3.
    const int64_t end = config.value("end", -100);
    return ml::ScriptFunction([blank, end](const ml::MLFeatureProvider& in, ml::MLState*) {
      return jointOutputs(jointToken(streamingInput(in, "encoder_step")->number(0),
                                     streamingInput(in, "decoder_step")->number(0), blank, end));
    });
  });
  KernelRegistry::registerKernel("test-eou-fused", [](const ml::MLModelDescription&, const json&) {
    return ml::ScriptFunction([](const ml::MLFeatureProvider& in, ml::MLState*) {
      // Decoder and joint in one call. The joint gets the fed token straight from the input, the
      // same value the separate decoder would have echoed, so both paths choose the same token.
      Outputs d = decoderEcho(in);
      const double fed = streamingInput(in, "targets")->number(0);
      Outputs out = jointOutputs(jointToken(streamingInput(in, "encoder_step")->number(0), fed, kEouBlank, kEouEnd));
      // The fused model answers the token and the new state, without a probability.
      out.erase("token_prob");
      out["h_out"] = d["h_out"];
      out["c_out"] = d["c_out"];
      return out;
    });
  });
  KernelRegistry::registerKernel("test-unified-encoder", unifiedEncoder);
  // Wraps another kernel: the config names the inner kernel, its own config and the switch. The
  // inner function is built when the model is made, the switch is consulted at each prediction.
  KernelRegistry::registerKernel("test-stream-flaky", [](const ml::MLModelDescription& description, const json& config) {
    auto inner = KernelRegistry::make(config.at("kernel").get<std::string>(), description,
                                      config.value("kernelConfig", json()));
    // Looked up by name, so a test that asks for the same name arms the very object this model
    // holds.
    auto failure = FailureSwitch::named(config.at("switch").get<std::string>());
    return ml::ScriptFunction([inner, failure](const ml::MLFeatureProvider& in, ml::MLState* state) {
      // Waiting comes before the failure test, so a test can hold a prediction, arm the switch and
      // then release it into the failure. A failing prediction throws before the inner kernel
      // runs.
      failure->waitIfHeld();
      if (failure->trip()) throw ml::MLModelError(ml::MLModelError::Kind::generic, "stand-in failure on demand");
      return inner(in, state);
    });
  });
}

// One input or output entry of a model's metadata. The JSON library reads a brace list of pairs
// that start with a string as an object, so this is an object and not an array.
json feature(const std::string& name, const std::string& type, std::vector<int64_t> shape) {
  return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", std::move(shape)}};
}

// One model to write. The config goes to the kernel unchanged; inputs and outputs are the declared
// features, and a kernel may return more than is declared, such as the new caches and states.
struct ModelFile {
  std::string name;
  std::string kernel;
  json config;
  json inputs;
  json outputs;
};

// Creates one folder per model and returns the written paths relative to `folder`. An option name
// that matches no model leaves the whole set unwrapped.
std::vector<std::string> writeModels(const fs::path& folder, const std::vector<ModelFile>& models,
                                     const StandInOptions& options) {
  std::vector<std::string> written;
  for (const auto& m : models) {
    json doc{{"backend", "kernel"}, {"inputs", m.inputs}, {"outputs", m.outputs}};
    json kernel{{"kernel", m.kernel}, {"kernelConfig", m.config}};
    if (m.name == options.failingModel)
      kernel = {{"kernel", "test-stream-flaky"},
                {"kernelConfig", {{"kernel", m.kernel}, {"kernelConfig", m.config}, {"switch", m.name}}}};
    // Applied after the failure wrapper, so when both options name the same model the recorder is
    // outermost and is reached before the switch can throw.
    if (m.name == options.recordingModel)
      kernel = {{"kernel", "recorder"},
                {"kernelConfig", {{"recorder", m.name}, {"kernel", kernel["kernel"]}, {"kernelConfig", kernel["kernelConfig"]}}}};
    doc["kernel"] = kernel["kernel"];
    doc["kernelConfig"] = kernel["kernelConfig"];
    fs::create_directories(folder / m.name);
    std::ofstream(folder / m.name / "metadata.json") << doc.dump(2);
    // Opening the stream is enough to create the file; it holds no bytes, as the model is
    // described entirely by metadata.json.
    std::ofstream(folder / m.name / "coremldata.bin").flush();
    written.push_back(m.name + "/metadata.json");
    written.push_back(m.name + "/coremldata.bin");
  }
  return written;
}

}  // namespace

// Creates the switch on first use and keeps it for the life of the process. Its counts therefore
// outlast a single test until they are used up or clear() is called.
std::shared_ptr<FailureSwitch> FailureSwitch::named(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<FailureSwitch>> switches;
  std::lock_guard lock(mutex);
  auto& s = switches[name];
  if (!s) s = std::make_shared<FailureSwitch>();
  return s;
}

// Decides one prediction's fate. After arm(2, 1) the first call uses up the skip and returns
// false, the next two return true, and the fourth returns false.
bool FailureSwitch::trip() {
  // Checked before the skip count, so predictions made while nothing is armed do not use up skips.
  if (remaining_.load() <= 0) return false;
  // A failed exchange reloads `skip`, so calls running at the same time each take a different
  // skip, and the loop ends once none is left.
  for (int skip = skip_.load(); skip > 0;)
    if (skip_.compare_exchange_weak(skip, skip - 1)) return false;
  int left = remaining_.load();
  // Same scheme for the failures: exactly as many calls as were armed get true, even when several
  // threads compete for the last one.
  while (left > 0)
    if (remaining_.compare_exchange_weak(left, left - 1)) {
      ++tripped_;
      return true;
    }
  return false;
}

void registerStreamingStandIns() {
  // Concurrent callers wait here until the first has finished registering. If registration throws,
  // the flag stays unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, registerOnce);
}

void wrapWithFailureSwitch(const fs::path& modelFolder, const std::string& switchName) {
  registerStreamingStandIns();
  json doc;
  {
    // The inner scope closes the file before the same path is opened for writing below. A missing
    // or empty file makes the parse throw, so nothing is overwritten.
    std::ifstream in(modelFolder / "metadata.json");
    doc = json::parse(in);
  }
  // The old kernel and config become the inner ones. This must come before the kernel name is
  // replaced, or the wrapper would name itself as its inner kernel. Wrapping a folder twice nests
  // the switches.
  doc["kernelConfig"] = {{"kernel", doc.at("kernel")}, {"kernelConfig", doc.value("kernelConfig", json())},
                         {"switch", switchName}};
  doc["kernel"] = "test-stream-flaky";
  std::ofstream(modelFolder / "metadata.json") << doc.dump(2);
}

void writeStandInVocabulary(const fs::path& folder, int count) {
  json vocab = json::object();
  // The U+2581 prefix marks the start of a word, so decoded tokens come out separated by spaces,
  // the form wordsOf() builds.
  for (int i = 0; i < count; ++i) vocab[std::to_string(i)] = "\u2581w" + std::to_string(i);
  fs::create_directories(folder);
  std::ofstream(folder / "vocab.json") << vocab.dump();
}

std::vector<std::string> writeEouModelSet(const fs::path& folder, StreamingChunkSize size,
                                          const StandInOptions& options) {
  registerStreamingStandIns();
  const auto& g = geometry(size);
  // Samples per decoded frame divided by 160 samples per mel frame. A shift of 5,120 samples with
  // 4 valid outputs would give 8.
  const int hop = static_cast<int>(g.shiftSamples / g.validOutputLen / 160);
  // The same formula as in eouEncoder(); change both together, or the declared shape and the
  // returned array will differ.
  const int64_t frames = (g.melFrames + hop - 1) / hop + 1;
  // A list of two objects becomes a JSON array, which is why the models below pick state[0] and
  // state[1]. The separate decoder and the fused model share these shapes.
  const json state = {feature("h_in", "float32", {1, 1, 640}), feature("c_in", "float32", {1, 1, 640})};
  std::vector<ModelFile> models{
      {"streaming_encoder.mlmodelc", "test-eou-encoder", {{"frameHop", hop}},
       {feature("audio_signal", "float32", {1, kMelBands, g.melFrames}), feature("audio_length", "int32", {1}),
        feature("pre_cache", "float32", {1, kMelBands, g.preCacheSize}),
        feature("cache_last_channel", "float32", {17, 1, 70, 512}), feature("cache_last_time", "float32", {17, 1, 512, 8}),
        feature("cache_last_channel_len", "int32", {1})},
       {feature("encoded_output", "float32", {1, 4, frames})}},
      {"decoder.mlmodelc", "test-stream-decoder", json::object(),
       {feature("targets", "int32", {1, 1}), feature("target_length", "int32", {1}), state[0], state[1]},
       {feature("decoder", "float32", {1, 640, 1})}},
      {"joint_decision.mlmodelc", "test-stream-joint", {{"blank", kEouBlank}, {"end", kEouEnd}},
       {feature("encoder_step", "float32", {1, 4, 1}), feature("decoder_step", "float32", {1, 640, 1})},
       {feature("token_id", "int32", {1})}},
  };
  // Opt-in, and appended to the list before writing so that the failure and recording options can
  // name this model too.
  if (options.fused)
    models.push_back({"decoder_joint_decision_fused.mlmodelc", "test-eou-fused", json::object(),
                      {feature("targets", "int32", {1, 1}), state[0], state[1],
                       feature("encoder_step", "float32", {1, 4, 1})},
                      {feature("token_id", "int32", {1})}});
  auto written = writeModels(folder, models, options);
  writeStandInVocabulary(folder, 1024);
  written.push_back("vocab.json");
  return written;
}

std::vector<std::string> writeUnifiedModelSet(const fs::path& folder, const UnifiedConfig& config,
                                              const StandInOptions& options) {
  registerStreamingStandIns();
  const json state = {feature("h_in", "float32", {config.decoderLayers, 1, config.decoderHidden}),
                      feature("c_in", "float32", {config.decoderLayers, 1, config.decoderHidden})};
  const auto encoder = [&](const std::string& name, int64_t windowSamples) {
    // Mel frames at 160 samples each, plus one. Fifteen seconds at 16 kHz are 240,000 samples,
    // giving 1,501 mel frames and 187 encoder frames, with the last 5 mel frames dropped as in
    // unifiedEncoder().
    const int64_t melFrames = windowSamples / 160 + 1;
    return ModelFile{name, "test-unified-encoder", json::object(),
                     {feature("mel", "float32", {1, config.melFeatures, melFrames}), feature("mel_length", "int32", {1})},
                     {feature("encoder", "float32", {1, 4, melFrames / 8})}};
  };
  const std::string suffix = config.contextSuffix();
  // Both precisions use the same kernel and shapes, so a recognizer gives the same text whichever
  // it loads. The streaming and offline encoders differ only in their window length.
  std::vector<ModelFile> models{
      encoder("parakeet_unified_encoder_streaming_" + suffix + "_int8.mlmodelc", config.windowSamples()),
      encoder("parakeet_unified_encoder_streaming_" + suffix + ".mlmodelc", config.windowSamples()),
      encoder("parakeet_unified_encoder_int8.mlmodelc", config.sampleRate * 15),
      encoder("parakeet_unified_encoder.mlmodelc", config.sampleRate * 15),
      {"parakeet_unified_decoder.mlmodelc", "test-stream-decoder", json::object(),
       {feature("targets", "int32", {1, 1}), feature("target_length", "int32", {1}), state[0], state[1]},
       {feature("decoder", "float32", {1, 640, 1})}},
      {"parakeet_unified_joint_decision_single_step.mlmodelc", "test-stream-joint", {{"blank", kUnifiedBlank}},
       {feature("encoder_step", "float32", {1, 4, 1}), feature("decoder_step", "float32", {1, 640, 1})},
       {feature("token_id", "int32", {1})}},
  };
  auto written = writeModels(folder, models, options);
  writeStandInVocabulary(folder, 1024);
  // This file belongs to the set as a whole and sits beside the model folders, each of which has a
  // metadata.json of its own.
  std::ofstream(folder / "metadata.json") << json{{"model", "parakeet-unified stand-in"}}.dump();
  written.push_back("vocab.json");
  written.push_back("metadata.json");
  return written;
}

double melBandFrequency(int band) {
  // Built on the first call and kept, since the filterbank is the same for every band asked for.
  static const std::vector<double> centres = [] {
    AudioMelSpectrogram mel(16000, kMelBands, 512, 160, 400, 0.97f, 1, std::ldexp(1.0f, -24),
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    std::vector<double> out;
    for (const auto& filter : mel.getFilterbank()) {
      size_t peak = 0;
      for (size_t k = 1; k < filter.size(); ++k)
        if (filter[k] > filter[peak]) peak = k;
      // The centre is the strongest FFT bin of the filter, at 31.25 Hz per bin: a peak at bin 32
      // gives 1,000 Hz. A tone there falls exactly on a bin.
      out.push_back(static_cast<double>(peak) * 16000.0 / 512.0);
    }
    return out;
  }();
  // A negative band becomes a huge index in the cast, so it throws like one past the last filter.
  return centres.at(static_cast<size_t>(band));
}

// With the default lengths the first word fills samples 2,560 to 6,399 and the second starts at
// 8,960. At 8 mel frames per decoded frame a word lasts 3 decoded frames, which the joint reduces
// to one token.
std::vector<float> toneSpeech(const std::vector<int>& bands, int64_t leadSamples, int64_t wordSamples,
                              int64_t gapSamples) {
  std::vector<float> audio(static_cast<size_t>(leadSamples), 0.0f);
  for (int band : bands) {
    const double w = 2.0 * std::numbers::pi * melBandFrequency(band) / 16000.0;
    for (int64_t i = 0; i < wordSamples; ++i) audio.push_back(static_cast<float>(0.3 * std::sin(w * static_cast<double>(i))));
    audio.insert(audio.end(), static_cast<size_t>(gapSamples), 0.0f);
  }
  return audio;
}

// Lengths 2 and 3 with the default lead and gaps make 4 + 2 + 4 + 3 + 4 = 17 frames, or 21,760
// samples, and stand for tokens 102 and 103. The pitch is the same for each word because only the
// duration is read back.
std::vector<float> lengthSpeech(const std::vector<int>& frameLengths, int leadFrames, int gapFrames) {
  std::vector<float> audio(static_cast<size_t>(leadFrames) * 1280, 0.0f);
  const double w = 2.0 * std::numbers::pi * 1000.0 / 16000.0;
  for (int length : frameLengths) {
    for (int64_t i = 0; i < int64_t{length} * 1280; ++i)
      audio.push_back(static_cast<float>(0.3 * std::sin(w * static_cast<double>(i))));
    audio.insert(audio.end(), static_cast<size_t>(gapFrames) * 1280, 0.0f);
  }
  return audio;
}

// With the defaults, ids 45 and 58 put level 0.045 in samples 15,360 to 16,639 and 0.058 in
// samples 23,040 to 24,319; the rest stays zero.
std::vector<float> levelSpeech(const std::vector<int64_t>& ids, int64_t totalSamples, int64_t firstFrame,
                               int64_t spacing) {
  std::vector<float> samples(static_cast<size_t>(totalSamples), 0.0f);
  for (size_t i = 0; i < ids.size(); ++i) {
    const int64_t frame = firstFrame + spacing * static_cast<int64_t>(i);
    // A word is written whole or not at all. The first one that would run past the end stops the
    // script, so a short recording holds fewer words than ids.
    if ((frame + 1) * 1280 > totalSamples) break;
    std::fill(samples.begin() + frame * 1280, samples.begin() + (frame + 1) * 1280,
              static_cast<float>(ids[i]) / 1000.0f);
  }
  return samples;
}

AudioPCMBuffer monoBuffer(const std::vector<float>& samples, size_t from, size_t count) {
  // The capacity is at least one frame even for an empty slice, while the frame length below still
  // reports the true count. The caller keeps from + count within the samples.
  AudioPCMBuffer buffer(AudioFormat::monoFloat(16000), static_cast<uint32_t>(std::max<size_t>(count, 1)));
  buffer.setFrameLength(static_cast<uint32_t>(count));
  if (count > 0) std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), count, buffer.floatChannelData()[0]);
  return buffer;
}

// Ten thousand samples in pieces of 4,000 arrive as 4,000, 4,000 and 2,000. The piece size must be
// above zero, as the loop advances by it. The recognizer is not finished here, so the caller calls
// finish() for the final text.
void feed(StreamingAsrManager& recognizer, const std::vector<float>& samples, size_t piece) {
  for (size_t at = 0; at < samples.size(); at += piece) {
    recognizer.appendAudio(monoBuffer(samples, at, std::min(piece, samples.size() - at)));
    recognizer.processBufferedAudio();
  }
}

// Ids 102 and 103 give "w102 w103", and an empty list gives an empty string.
std::string wordsOf(const std::vector<int>& ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "w" : " w") + std::to_string(id);
  return text;
}

}  // namespace voxlet::testing
