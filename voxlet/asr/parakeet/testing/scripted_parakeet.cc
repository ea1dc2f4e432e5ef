/*
 * Provides predictable speech models for tests, in two forms. ScriptedTdt answers from a script
 * looked up by frame number, while the registered kernels take the token from the loudness of the
 * audio itself. On the kernel route the mean level of each 1280-sample frame passes from the
 * preprocessor through the encoder to the joint, which turns it into a token id. Both forms share
 * a decoder step that echoes the fed token, which tells the joint what was emitted last.
 * Preprocessor runs update process-wide counters under one mutex, so tests reset them before a run
 * and read them afterwards.
 */
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/scripted_backend.h"

namespace voxlet::testing {

namespace fs = std::filesystem;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

ml::MLMultiArrayPtr parakeetInput(const ml::MLFeatureProvider& p, const std::string& name) {
  return p.featureValue(name)->multiArrayValue();
}

// Writes element 0 alone, so the shape must hold exactly one value; the length outputs pass {1} in
// place of the default.
ml::MLMultiArrayPtr scalar(MLMultiArrayDataType type, double v, std::vector<int64_t> shape = {1, 1, 1}) {
  auto a = MLMultiArray::make(std::move(shape), type);
  a->setNumber(0, v);
  return a;
}

// The decoder of both stand-ins: echoes the fed token, counts runs in h[0].
std::map<std::string, MLFeatureValue> decoderStep(const ml::MLFeatureProvider& in) {
  const int64_t token = static_cast<int64_t>(parakeetInput(in, "targets")->number(0));
  auto hIn = parakeetInput(in, "h_in");
  auto cIn = parakeetInput(in, "c_in");
  auto h = MLMultiArray::make(hIn->shape(), MLMultiArrayDataType::float32);
  auto c = MLMultiArray::make(cIn->shape(), MLMultiArrayDataType::float32);
  // The state is copied into new arrays, which leaves the caller's input state as it was.
  for (int64_t i = 0; i < h->count(); ++i) h->setNumber(i, hIn->number(i));
  for (int64_t i = 0; i < c->count(); ++i) c->setNumber(i, cIn->number(i));
  // Starting from zero, three steps leave 3 here, so a test can tell how many decoder runs went
  // into a state.
  h->setNumber(0, hIn->number(0) + 1);
  auto out = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
  // The joints read the token back from this first element; the other 639 carry nothing.
  out->setNumber(0, static_cast<double>(token));
  return {{"decoder", MLFeatureValue::multiArray(out)},
          {"h_out", MLFeatureValue::multiArray(h)},
          {"c_out", MLFeatureValue::multiArray(c)}};
}

std::map<std::string, MLFeatureValue> parakeetJointOutputs(int64_t token, float probability, int64_t duration) {
  return {{"token_id", MLFeatureValue::multiArray(scalar(MLMultiArrayDataType::int32, static_cast<double>(token)))},
          {"token_prob", MLFeatureValue::multiArray(scalar(MLMultiArrayDataType::float32, probability))},
          {"duration", MLFeatureValue::multiArray(scalar(MLMultiArrayDataType::int32, static_cast<double>(duration)))}};
}

// Guards the counters below, which the preprocessor kernel changes from several threads.
std::mutex gCounterMutex;
int gActivePreprocessors = 0;
int gMaxPreprocessors = 0;
int gRendezvous = 0;  // runs that wait for each other; 0: none
std::condition_variable gCounterChanged;
int gPreprocessorRuns = 0;
std::set<std::thread::id> gPreprocessorThreads;

}  // namespace

ScriptedTdt::ScriptedTdt() {
  // The lambdas capture copies of these pointers and not the object, so they see changes made to
  // the script after construction.
  auto runs = decoderRuns;
  decoder = std::make_shared<ml::MLModel>(
      ml::MLModelDescription{}, ml::MLModelConfiguration{},
      std::make_unique<ml::ScriptedBackend>([runs](const ml::MLFeatureProvider& in, ml::MLState*) {
        ++*runs;
        return decoderStep(in);
      }));
  auto s = script;
  auto jr = jointRuns;
  joint = std::make_shared<ml::MLModel>(
      ml::MLModelDescription{}, ml::MLModelConfiguration{},
      std::make_unique<ml::ScriptedBackend>([s, jr](const ml::MLFeatureProvider& in, ml::MLState*) {
        ++*jr;
        auto enc = parakeetInput(in, "encoder_step");
        auto dec = parakeetInput(in, "decoder_step");
        // The encoder value is the frame number itself, as written by encoderOutput.
        const int64_t frame = std::llround(enc->number(0));
        const int64_t last = std::llround(dec->number(0));
        std::map<std::string, MLFeatureValue> out;
        auto it = s->frames.find(frame);
        size_t k = 0;
        // An entry in always wins over the frame's list and ignores the token fed, so it is
        // emitted again on each call for that frame.
        if (auto a = s->always.find(frame); a != s->always.end()) {
          out = parakeetJointOutputs(a->second.token, a->second.probability, a->second.durationClass);
        } else if (it != s->frames.end()) {
          // Picks the entry after the last one that matches the fed token. With tokens 5 and 9 on
          // a frame, blank leads to 5, 5 leads to 9, and 9 leaves the list used up, which falls
          // through to blank below.
          for (size_t i = 0; i < it->second.size(); ++i)
            if (it->second[i].token == last) k = i + 1;
          if (k < it->second.size())
            out = parakeetJointOutputs(it->second[k].token, it->second[k].probability, it->second[k].durationClass);
        }
        if (out.empty()) out = parakeetJointOutputs(s->blankId, 0.99f, s->blankDurationClass);
        if (s->topK) {
          const auto n = static_cast<int64_t>(s->topK->size());
          auto ids = MLMultiArray::make({1, 1, 1, n}, MLMultiArrayDataType::int32);
          auto logits = MLMultiArray::make({1, 1, 1, n}, MLMultiArrayDataType::float32);
          for (int64_t i = 0; i < n; ++i) {
            ids->setNumber(i, (*s->topK)[static_cast<size_t>(i)].first);
            logits->setNumber(i, (*s->topK)[static_cast<size_t>(i)].second);
          }
          out["top_k_ids"] = MLFeatureValue::multiArray(ids);
          // Leaving the logits out lets a test present ids without their scores.
          if (!s->topKIdsOnly) out["top_k_logits"] = MLFeatureValue::multiArray(logits);
        }
        return out;
      }));
}

ml::MLMultiArrayPtr ScriptedTdt::encoderOutput(int64_t frames, int64_t hidden) {
  auto a = MLMultiArray::make({1, hidden, frames}, MLMultiArrayDataType::float32);
  // The layout is hidden by frames, so the first row of floats is channel 0 over time, and that is
  // the channel the joint reads.
  for (int64_t t = 0; t < frames; ++t) a->data<float>()[t] = static_cast<float>(t);
  return a;
}

void registerAudioCodedKernels() {
  using ml::KernelRegistry;
  KernelRegistry::registerKernel("test-parakeet-frames", [](const ml::MLModelDescription&, const nlohmann::json&) {
    return ml::ScriptFunction([](const ml::MLFeatureProvider& in, ml::MLState*) {
      {
        std::unique_lock lock(gCounterMutex);
        // Incremented before the comparison, so a run counts itself and a lone one records 1.
        gMaxPreprocessors = std::max(gMaxPreprocessors, ++gActivePreprocessors);
        gCounterChanged.notify_all();
        if (gRendezvous > 0) {
          // Waiting releases the mutex so that other runs can arrive, and after 30 s the run goes
          // on alone instead of hanging.
          gCounterChanged.wait_for(lock, std::chrono::seconds(30), [] { return gActivePreprocessors >= gRendezvous; });
          // Zero turns the rendezvous off for later runs and also makes the condition true for
          // those still waiting, even if a partner has already finished.
          gRendezvous = 0;
        }
        ++gPreprocessorRuns;
        gPreprocessorThreads.insert(std::this_thread::get_id());
      }
      // Long enough that chunks handed to different workers overlap in time.
      std::this_thread::sleep_for(std::chrono::milliseconds(kAudioCodedSleepMs));
      auto audio = parakeetInput(in, "audio_signal");
      // The stated length is capped at the buffer, so the sums below stay inside the audio.
      const int64_t length =
          std::min<int64_t>(static_cast<int64_t>(parakeetInput(in, "audio_length")->number(0)), audio->shape()[1]);
      // Rounds up, so 240000 samples give 188 frames, the last one half filled.
      const int64_t frames = (length + 1279) / 1280;
      auto mel = MLMultiArray::make({1, 1, 188}, MLMultiArrayDataType::float32);
      const float* x = audio->data<float>();
      for (int64_t f = 0; f < std::min<int64_t>(frames, 188); ++f) {
        double sum = 0;
        int64_t n = 0;
        for (int64_t i = f * 1280; i < std::min(length, (f + 1) * 1280); ++i, ++n) sum += x[i];
        // A word keeps its level only if it fills the frame: one at 0.1 covering half of it would
        // read as 0.05 and so as another id. Chunks therefore have to start on a frame boundary.
        mel->setNumber(f, n ? sum / static_cast<double>(n) : 0);
      }
      {
        // Done after the sleep and the averaging, so both count as time in which the run is
        // active.
        std::lock_guard lock(gCounterMutex);
        --gActivePreprocessors;
      }
      return std::map<std::string, MLFeatureValue>{
          {"mel", MLFeatureValue::multiArray(mel)},
          {"mel_length", MLFeatureValue::multiArray(scalar(MLMultiArrayDataType::int32, static_cast<double>(frames),
                                                            {1}))}};
    });
  });
  KernelRegistry::registerKernel("test-parakeet-encoder", [](const ml::MLModelDescription&, const nlohmann::json&) {
    return ml::ScriptFunction([](const ml::MLFeatureProvider& in, ml::MLState*) {
      auto mel = parakeetInput(in, "mel");
      auto encoder = MLMultiArray::make({1, 1024, 188}, MLMultiArrayDataType::float32);
      // The levels go into channel 0 unchanged; the remaining 1023 channels carry no information.
      for (int64_t f = 0; f < 188; ++f) encoder->data<float>()[f] = mel->data<float>()[f];
      const double frames = std::min<double>(188, parakeetInput(in, "mel_length")->number(0));
      return std::map<std::string, MLFeatureValue>{
          {"encoder", MLFeatureValue::multiArray(encoder)},
          {"encoder_length", MLFeatureValue::multiArray(scalar(MLMultiArrayDataType::int32, frames, {1}))}};
    });
  });
  KernelRegistry::registerKernel("test-parakeet-decoder", [](const ml::MLModelDescription&, const nlohmann::json&) {
    return ml::ScriptFunction([](const ml::MLFeatureProvider& in, ml::MLState*) { return decoderStep(in); });
  });
  KernelRegistry::registerKernel("test-parakeet-joint", [](const ml::MLModelDescription&, const nlohmann::json& cfg) {
    // The blank id is the one writeAudioCodedModelSet stores for the version, with 1024 as the
    // fallback.
    const int64_t blank = cfg.value("blank", 1024);
    return ml::ScriptFunction([blank](const ml::MLFeatureProvider& in, ml::MLState*) {
      const double level = parakeetInput(in, "encoder_step")->number(0);
      const int64_t fed = std::llround(parakeetInput(in, "decoder_step")->number(0));
      // Rounding removes the float error, so 0.123 gives 123. Levels under 0.05 are silence, hence
      // ids below 50 cannot be spoken this way.
      const int64_t token = level >= 0.05 ? std::llround(level * 1000) : blank;
      // Comes before the comparison with the fed token, so the failure does not depend on what was
      // decoded earlier.
      if (token == kAudioCodedFailingToken) throw std::runtime_error("scripted joint failure");
      // Scripts number their words in increasing order, so a word is new when
      // its id is above the last one fed to the prediction network.
      if (token != blank && (fed == blank || token > fed)) return parakeetJointOutputs(token, 0.95f, 1);
      // Silence and a word that was already emitted both end here, which lets the decoder move on.
      return parakeetJointOutputs(blank, 0.99f, 1);
    });
  });
}

int audioCodedMaxConcurrentPreprocessors() {
  std::lock_guard lock(gCounterMutex);
  return gMaxPreprocessors;
}

// Call it after the counters are reset and with a count the run can reach; otherwise the first run
// waits out its 30 s.
void awaitConcurrentPreprocessors(int count) {
  std::lock_guard lock(gCounterMutex);
  gRendezvous = count;
}

int audioCodedPreprocessorRuns() {
  std::lock_guard lock(gCounterMutex);
  return gPreprocessorRuns;
}

// Counts distinct threads and not runs, so a pool that reuses its workers stays at the size of the
// pool.
int audioCodedPreprocessorThreads() {
  std::lock_guard lock(gCounterMutex);
  return static_cast<int>(gPreprocessorThreads.size());
}

// Call it while no preprocessor is running: a run in progress would still subtract itself
// afterwards and leave the active count at -1. A pending rendezvous is cancelled as well.
void resetAudioCodedCounters() {
  std::lock_guard lock(gCounterMutex);
  gRendezvous = 0;
  gMaxPreprocessors = 0;
  gActivePreprocessors = 0;
  gPreprocessorRuns = 0;
  gPreprocessorThreads.clear();
}

// Each piece begins with the word marker, so each token forms a word of its own: id 100 reads as
// "w100". The blank id gets no entry.
Vocabulary audioCodedVocabulary(int64_t blankId) {
  Vocabulary v;
  for (int64_t i = 0; i < blankId; ++i) v[static_cast<int>(i)] = "\u2581w" + std::to_string(i);
  return v;
}

// Writes model folders that name the kernels above and returns their paths relative to folder,
// ready to be used as file names on a hub.
std::vector<std::string> writeAudioCodedModelSet(const fs::path& folder, const std::string& version) {
  // A version not named here gets 1024, so "v2" has word ids 0 to 1023.
  int64_t blank = version == "v3" ? 8192 : version == "tdtJa" ? 3072 : 1024;
  std::vector<std::pair<std::string, nlohmann::json>> models{
      {"Preprocessor.mlmodelc", {{"backend", "kernel"}, {"kernel", "test-parakeet-frames"}}},
      {version == "tdtJa" ? "Decoderv2.mlmodelc" : "Decoder.mlmodelc",
       {{"backend", "kernel"}, {"kernel", "test-parakeet-decoder"}}},
      {version == "v3" ? "JointDecisionv3.mlmodelc" : version == "tdtJa" ? "Jointerv2.mlmodelc" : "JointDecision.mlmodelc",
       {{"backend", "kernel"}, {"kernel", "test-parakeet-joint"}, {"kernelConfig", {{"blank", blank}}}}},
  };
  // The tdtCtc110m set has no encoder folder.
  if (version != "tdtCtc110m")
    models.push_back({"Encoder.mlmodelc", {{"backend", "kernel"}, {"kernel", "test-parakeet-encoder"}}});
  std::vector<std::string> written;
  for (auto& [name, doc] : models) {
    doc["inputs"] = nlohmann::json::array();
    doc["outputs"] = nlohmann::json::array();
    fs::create_directories(folder / name);
    std::ofstream(folder / name / "metadata.json") << doc.dump(2);
    // Opening the stream is enough to create the file, which stays empty.
    std::ofstream(folder / name / "coremldata.bin").flush();
    written.push_back(name + "/metadata.json");
    written.push_back(name + "/coremldata.bin");
  }
  const std::string vocabName = version == "tdtJa" ? "vocab.json" : "parakeet_vocab.json";
  nlohmann::json pieces = nlohmann::json::array();
  // The position in the array is the token id, and the pieces equal those of audioCodedVocabulary
  // for the same blank.
  for (int64_t i = 0; i < blank; ++i) pieces.push_back("\u2581w" + std::to_string(i));
  std::ofstream(folder / vocabName) << pieces.dump();
  written.push_back(vocabName);
  return written;
}

}  // namespace voxlet::testing
