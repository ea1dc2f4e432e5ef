/*
 * Builds model folders whose models run as in-process kernels with predictable answers. The
 * encoder kernel finds the loudest mel bin of each frame and writes position, bin and prompt into
 * the first three channels; the step kernels read those back and answer with one word per voiced
 * frame, then blank. Tones rendered at a bin's own frequency therefore decode to token ids a test
 * can compute. The stream position lives in the channel cache, so fresh caches restart the count.
 * Descriptions and kernel configurations come from the same options and must agree.
 */
#include "voxlet/asr/nemotron/testing/nemotron_standins.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "voxlet/asr/nemotron/nemotron_mel_extractor.h"
#include "voxlet/ml/kernel_backend.h"

namespace voxlet::testing {

namespace fs = std::filesystem;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;
using nlohmann::json;

namespace {

// Width of one projected frame: row r starts at value r * 640, and only its first three values
// carry information.
constexpr int64_t kProjection = 640;
constexpr int64_t kDecoderOut = 640;

// An absent input and one that is not an array both end in a featureType error naming the input,
// so a recognizer that forgets to feed something fails with a readable message.
MLMultiArrayPtr nemotronInput(const ml::MLFeatureProvider& in, const std::string& name) {
  auto value = in.featureValue(name);
  if (!value || !value->multiArrayValue())
    throw ml::MLModelError(ml::MLModelError::Kind::featureType, "Stand-in needs input " + name);
  return value->multiArrayValue();
}

// State outputs are made this way so that changing them leaves the caller's input arrays as they
// were.
MLMultiArrayPtr copyOf(const MLMultiArray& a) {
  auto copy = MLMultiArray::make(a.shape(), a.dataType());
  ml::copyArrayElements(a, *copy);
  return copy;
}

std::string typeName(MLMultiArrayDataType t) { return std::string(ml::dataTypeName(t)); }

// What one encoder frame says: its position in the stream, its word bin (or
// silence) and the prompt it was encoded with.
struct Frame {
  // Minus one stands for nothing in all three fields, which is also what an all-zero encoder frame
  // decodes to.
  int64_t position = -1;
  int bin = -1;
  int64_t prompt = -1;
};

// The encoder stores each value plus one, so zero can mean absent. Stored 3, 41 and 2 give
// position 2, bin 40 and prompt 1. Rounding comes before the subtraction to absorb small losses
// from the storage type.
Frame frameFrom(double positionPlusOne, double binPlusOne, double promptPlusOne) {
  return {std::llround(positionPlusOne) - 1, static_cast<int>(std::lround(binPlusOne)) - 1,
          std::llround(promptPlusOne) - 1};
}

// One-time faults fire once per model set, whichever of its models meets them first.
bool fireOnce(const std::string& key) {
  // Both statics live as long as the process, so loading the same folder again does not arm its
  // faults again.
  static std::mutex mutex;
  static std::set<std::string> fired;
  std::lock_guard lock(mutex);
  // insert reports true only for a key not yet present, which makes the test and the marking one
  // step under the lock.
  return fired.insert(key).second;
}

[[noreturn]] void fault(const std::string& what) {
  throw ml::MLModelError(ml::MLModelError::Kind::generic, "Stand-in fault: " + what);
}

struct StepConfig {
  std::string kind;
  // Compared with the frame's position in the current decode, not in the whole stream: a second
  // decode that starts at frame 37 meets the word of frame 54 at position 17.
  int64_t failOnceAt = -1;
  int failOnBin = -1;
  std::string faultKey;
  // Also the last index of a logits row, so every row is blank + 1 wide.
  int64_t blank = kNemotronStandInBlank;
  bool tags = true;
  float chosenLogit = 8;
  MLMultiArrayDataType logitsType = MLMultiArrayDataType::float32;
  // Sizes the prebuilt batched answer only; the scoring kernel takes its row count from the input.
  int64_t k = 4;
};

// The cases follow the prompt_dictionary of the multilingual metadata. Prompt 1, the automatic
// prompt 0 and -1 for a model without prompts all take the default.
int64_t tagFor(int64_t prompt) {
  switch (prompt) {
    case 2: return kNemotronStandInTagDe;
    case 3: return kNemotronStandInTagFr;
    case 4: return kNemotronStandInTagJa;
    default: return kNemotronStandInTagEn;
  }
}

// Scores one frame given the last token fed. At position 2 with bin 40 and tags on, feeding blank
// yields the language tag, feeding the tag yields word 2 * 128 + 40 = 296, and feeding 296 yields
// blank, which ends the frame. Faults are checked first, and fireOnce is asked last so that a
// frame which does not match cannot use up the fault.
int64_t candidate(const Frame& f, int64_t fed, const StepConfig& c) {
  if (f.bin >= 0 && f.position >= 0 && f.position == c.failOnceAt && fireOnce(c.faultKey + "/step"))
    fault("step at " + std::to_string(f.position));
  // Unlike the one-time fault, this one fires on every meeting with the bin.
  if (f.bin >= 0 && f.bin == c.failOnBin) fault("step on bin " + std::to_string(f.bin));
  // Silence answers blank before the tag is considered, so a stream that has heard no word yet has
  // no tag either.
  if (f.bin < 0 || f.position < 0) return c.blank;
  if (fed == c.blank && c.tags) return tagFor(f.prompt);
  const int64_t word = nemotronStandInWord(f.position, f.bin);
  return fed == word ? c.blank : word;
}

// One row per token, with the chosen logit raised at r * (blank + 1) + token. With blank 1040,
// token 7 in row 2 lands at 2 * 1041 + 7 = 2089.
MLMultiArrayPtr logitsFor(const std::vector<int64_t>& tokens, const StepConfig& c) {
  const auto rows = static_cast<int64_t>(tokens.size());
  auto logits = MLMultiArray::make({1, rows, 1, c.blank + 1}, c.logitsType);
  for (int64_t r = 0; r < rows; ++r) logits->setNumber(r * (c.blank + 1) + tokens[static_cast<size_t>(r)], c.chosenLogit);
  return logits;
}

// The prediction network: h counts the tokens fed, c remembers the last one.
std::map<std::string, MLFeatureValue> nemotronDecoderStep(const ml::MLFeatureProvider& in, int64_t& fed) {
  // Handed back through the reference because the fused models need the same token to score their
  // frame.
  fed = static_cast<int64_t>(nemotronInput(in, "token")->number(0));
  auto h = copyOf(*nemotronInput(in, "h_in"));
  auto c = copyOf(*nemotronInput(in, "c_in"));
  h->setNumber(0, h->number(0) + 1);
  c->setNumber(0, static_cast<double>(fed));
  return {{"h_out", MLFeatureValue::multiArray(h)}, {"c_out", MLFeatureValue::multiArray(c)}};
}

// Prebuilt answers: blank everywhere, the state passed through.
ml::ScriptFunction freeStepKernel(const StepConfig& c) {
  // Everything that can be prepared is built here, once per loaded kernel, so that a call only
  // fills the output map.
  const auto logits = MLFeatureValue::multiArray(logitsFor(std::vector<int64_t>(static_cast<size_t>(c.k), c.blank), c));
  const auto single = MLFeatureValue::multiArray(logitsFor({c.blank}, c));
  const auto decoderOut = MLFeatureValue::multiArray(MLMultiArray::make({1, kDecoderOut, 2}, MLMultiArrayDataType::float32));
  auto id = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  id->data<int32_t>()[0] = static_cast<int32_t>(c.blank);
  const auto tokenId = MLFeatureValue::multiArray(id);
  const std::string kind = c.kind;
  return [=](const ml::MLFeatureProvider& in, ml::MLState*) {
    std::map<std::string, MLFeatureValue> out;
    if (kind == "joint") {
      out.emplace("logits", single);
    } else if (kind == "joint_batched") {
      out.emplace("logits", logits);
    } else {
      // Both state inputs must be present, as they are dereferenced without the check
      // nemotronInput makes.
      out.emplace("h_out", *in.featureValue("h_in"));
      out.emplace("c_out", *in.featureValue("c_in"));
      if (kind == "decoder") out.emplace("decoder_out", decoderOut);
      else if (kind == "decoder_joint_argmax") out.emplace("token_id", tokenId);
      else out.emplace("logits", single);
    }
    return out;
  };
}

// Turns a model's stored configuration into its kernel. Only the kind is required, and reading it
// throws when it is missing; other absent keys fall back to defaults that leave the faults off.
ml::ScriptFunction stepKernel(const json& config) {
  StepConfig c;
  c.kind = config.at("kind").get<std::string>();
  c.blank = config.value("blank", kNemotronStandInBlank);
  c.tags = config.value("tags", true);
  c.chosenLogit = config.value("chosenLogit", 8.0f);
  c.logitsType = ml::dataTypeFromName(config.value("logitsType", std::string("float32")));
  c.k = config.value("k", int64_t{4});
  c.failOnceAt = config.value("failOnceAt", int64_t{-1});
  c.failOnBin = config.value("failOnBin", -1);
  c.faultKey = config.value("faultKey", std::string());
  // Free mode is settled before the scoring kernel is built, so the configured faults and tags
  // have no effect in it.
  if (config.value("free", false)) return freeStepKernel(c);
  // The configuration is captured by value because the returned function outlives this call.
  return [c](const ml::MLFeatureProvider& in, ml::MLState*) {
    std::map<std::string, MLFeatureValue> out;
    if (c.kind == "decoder") {
      int64_t fed = 0;
      out = nemotronDecoderStep(in, fed);
      auto decoderOut = MLMultiArray::make({1, kDecoderOut, 2}, MLMultiArrayDataType::float32);
      float* d = decoderOut->data<float>();
      // The layout is {1, 640, 2}, so step 1 of channel i sits at i * 2 + 1. A reader that took it
      // would hand the joint -1, which equals neither blank nor a word, and the same word would be
      // answered again and again.
      for (int64_t i = 0; i < kDecoderOut; ++i) d[i * 2 + 1] = -1.0f;  // step 1 must never be read
      // Channel 0 of step 0 carries the fed token to the separate joint, which has no token input
      // of its own.
      d[0] = static_cast<float>(fed);
      out["decoder_out"] = MLFeatureValue::multiArray(decoderOut);
      return out;
    }
    if (c.kind == "joint") {
      auto enc = nemotronInput(in, "encoder");
      // Recovers the token that the decoder kernel placed in its first output value.
      const int64_t fed = std::llround(nemotronInput(in, "decoder")->number(0));
      const Frame f = frameFrom(enc->number(0), enc->number(1), enc->number(2));
      out["logits"] = MLFeatureValue::multiArray(logitsFor({candidate(f, fed, c)}, c));
      return out;
    }
    if (c.kind == "joint_batched") {
      auto proj = nemotronInput(in, "encoder_proj");
      const int64_t fed = std::llround(nemotronInput(in, "decoder")->number(0));
      std::vector<int64_t> tokens;
      // Every row is scored against the same fed token. Once a row answers something other than
      // blank, the rows after it were scored with a token that is no longer the newest.
      for (int64_t r = 0; r < proj->shape()[1]; ++r) {
        const int64_t base = r * kProjection;
        tokens.push_back(candidate(frameFrom(proj->number(base), proj->number(base + 1), proj->number(base + 2)), fed, c));
      }
      out["logits"] = MLFeatureValue::multiArray(logitsFor(tokens, c));
      return out;
    }
    // The fused step models consume the token and then score the frame.
    int64_t fed = 0;
    // Must run before candidate, because it is what sets fed.
    out = nemotronDecoderStep(in, fed);
    Frame f;
    if (c.kind == "decoder_joint_noencproj") {
      auto proj = nemotronInput(in, "encoder_proj");
      f = frameFrom(proj->number(0), proj->number(1), proj->number(2));
    } else {
      auto enc = nemotronInput(in, "encoder");
      f = frameFrom(enc->number(0), enc->number(1), enc->number(2));
    }
    const int64_t token = candidate(f, fed, c);
    // This kind returns only the id. With no logits there is nothing for a vocabulary bias to
    // raise, which is why the recognizer needs another step model for that.
    if (c.kind == "decoder_joint_argmax") {
      auto id = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
      id->data<int32_t>()[0] = static_cast<int32_t>(token);
      out["token_id"] = MLFeatureValue::multiArray(id);
    } else {
      out["logits"] = MLFeatureValue::multiArray(logitsFor({token}, c));
    }
    return out;
  };
}

struct EncoderConfig {
  int64_t chunkFrames = 14;
  int64_t preEncodeCache = 9;
  int64_t melFeatures = 128;
  bool prompt = true;
  bool projection = false;
  MLMultiArrayDataType projectionType = MLMultiArrayDataType::float32;
  // When set, the caches live in the model's state object instead of travelling as inputs and
  // outputs.
  bool stateful = false;
  std::set<std::string> omitted;
  // Together with fragileBefore this makes a word audible only early in a decode: the bin is
  // silenced from that position on.
  int fragileBin = -1;
  int64_t fragileBefore = 0;
  // A frame is speech when the mean mel value of its loudest bin is above this. encoderKernel
  // reads no configuration key for it, so it is the same for every set.
  double level = -5.0;
  // Compared with the first frame of a chunk, so for a stream begun at zero it has to be a
  // multiple of chunkFrames to match. failAt instead fails every chunk that starts at or after its
  // value.
  int64_t failOnceAt = -1;
  int64_t failAt = -1;
  std::string faultKey;
};

// Builds the encoder from its configuration. The two chunk sizes are required because the mel
// indexing depends on them; the other keys have defaults.
ml::ScriptFunction encoderKernel(const json& config) {
  EncoderConfig c;
  c.chunkFrames = config.at("chunkFrames").get<int64_t>();
  c.preEncodeCache = config.at("preEncodeCache").get<int64_t>();
  c.prompt = config.value("prompt", true);
  c.projection = config.value("projection", false);
  c.projectionType = ml::dataTypeFromName(config.value("projectionType", std::string("float32")));
  c.stateful = config.value("stateful", false);
  c.omitted = config.value("omitted", std::set<std::string>{});
  c.fragileBin = config.value("fragileBin", -1);
  c.fragileBefore = config.value("fragileBefore", int64_t{0});
  c.failOnceAt = config.value("failOnceAt", int64_t{-1});
  c.failAt = config.value("failAt", int64_t{-1});
  c.faultKey = config.value("faultKey", std::string());
  if (config.value("free", false)) {
    // May differ from the chunk's own frame count, which lets a set return an output of another
    // length.
    const int64_t frames = config.value("freeFrames", c.chunkFrames);
    auto silent = MLMultiArray::make({1, kNemotronStandInEncoderDim, frames}, MLMultiArrayDataType::float32);
    // Channel 3 carries nothing the joints read; non-zero, it passes the load-time probe.
    for (int64_t t = 0; t < frames; ++t) silent->data<float>()[3 * frames + t] = 1.0f;
    const auto encoded = MLFeatureValue::multiArray(silent);
    const auto proj = MLFeatureValue::multiArray(MLMultiArray::make({1, frames, kProjection}, c.projectionType));
    const bool projection = c.projection;
    // Caches go out as they came in, so the position does not advance between chunks in this mode.
    return ml::ScriptFunction([=](const ml::MLFeatureProvider& in, ml::MLState*) {
      std::map<std::string, MLFeatureValue> out{{"encoded", encoded},
                                                {"cache_channel_out", *in.featureValue("cache_channel")},
                                                {"cache_time_out", *in.featureValue("cache_time")},
                                                {"cache_len_out", *in.featureValue("cache_len")}};
      if (projection) out.emplace("encoder_proj", proj);
      return out;
    });
  }
  return [c](const ml::MLFeatureProvider& in, ml::MLState* state) {
    auto mel = nemotronInput(in, "mel");
    const int64_t total = mel->shape()[2];
    const int64_t bins = mel->shape()[1];
    // Has to come before the state's buffer is fetched on the next line.
    if (c.stateful && !state) fault("the stateful encoder was called without its state");
    MLMultiArrayPtr channelCache = c.stateful ? state->buffer("cache_channel") : nemotronInput(in, "cache_channel");
    // The first cache value counts the encoder frames already consumed. A zeroed cache means frame
    // 0, so a decode begun afresh at stream frame 37 sees stream frame 40 as position 3.
    const auto base = static_cast<int64_t>(std::llround(channelCache->number(0)));
    // Both faults are raised before the cache is advanced, so a failed chunk leaves the position
    // where it was and the same chunk can be given again.
    if (c.failAt >= 0 && base >= c.failAt) fault("encoder at " + std::to_string(base));
    if (base == c.failOnceAt && fireOnce(c.faultKey + "/encoder")) fault("encoder at " + std::to_string(base));
    const int64_t prompt = c.prompt ? static_cast<int64_t>(nemotronInput(in, "prompt_id")->number(0)) : -1;
    const int64_t frames = c.chunkFrames;
    auto encoded = MLMultiArray::make({1, kNemotronStandInEncoderDim, frames}, MLMultiArrayDataType::float32);
    auto proj = MLMultiArray::make({1, frames, kProjection}, c.projectionType);
    const float* m = mel->data<float>();
    for (int64_t j = 0; j < frames; ++j) {
      int best = -1;
      double bestLevel = -1e30;
      for (int64_t b = 0; b < bins; ++b) {
        double sum = 0;
        for (int64_t i = 0; i < 8; ++i) {
          // Skips the mel columns carried over from the previous chunk, then takes eight per
          // frame. With a carry of 9, frame 2 averages columns 25 to 32.
          const int64_t t = c.preEncodeCache + 8 * j + i;
          // The bound keeps a short mel from being read past its end.
          if (t < total) sum += m[b * total + t];
        }
        // The strict comparison gives a tie to the lowest bin.
        if (sum / 8 > bestLevel) {
          bestLevel = sum / 8;
          best = static_cast<int>(b);
        }
      }
      const int64_t position = base + j;
      bool speech = bestLevel > c.level;
      // Position counts from the fresh state, so with a limit of 30 a word at stream frame 40 is
      // silent in the main decode but heard when decoding starts again at frame 37.
      if (speech && best == c.fragileBin && position >= c.fragileBefore) speech = false;
      // Silence writes 0 for the bin but keeps its position and prompt. The plus one is undone by
      // frameFrom.
      const double values[3] = {static_cast<double>(position + 1), speech ? best + 1.0 : 0.0,
                                static_cast<double>(prompt + 1)};
      for (int64_t ch = 0; ch < 3; ++ch) {
        // The two outputs are laid out differently: encoded keeps a channel's frames together,
        // while the projection keeps a frame's channels together. setNumber is used for the
        // projection because its element type is configurable.
        encoded->data<float>()[ch * frames + j] = static_cast<float>(values[ch]);
        proj->setNumber(j * kProjection + ch, values[ch]);
      }
    }
    std::map<std::string, MLFeatureValue> out{{"encoded", MLFeatureValue::multiArray(encoded)}};
    if (c.projection) out["encoder_proj"] = MLFeatureValue::multiArray(proj);
    auto len = copyOf(*nemotronInput(in, "cache_len"));
    // The cap keeps a very long stream within the int32 type this value is declared with.
    len->setNumber(0, std::min<double>(len->number(0) + static_cast<double>(frames), 1e6));
    out["cache_len_out"] = MLFeatureValue::multiArray(len);
    if (c.stateful) {
      // The stateful form advances the buffer in place, and only once the outputs are computed.
      // The other form returns changed copies, so the new position takes effect only if the caller
      // feeds them back.
      channelCache->setNumber(0, static_cast<double>(base + frames));
    } else {
      auto channel = copyOf(*channelCache);
      channel->setNumber(0, static_cast<double>(base + frames));
      out["cache_channel_out"] = MLFeatureValue::multiArray(channel);
      out["cache_time_out"] = MLFeatureValue::multiArray(copyOf(*nemotronInput(in, "cache_time")));
    }
    // Done last so that it removes outputs whichever branch produced them. The description still
    // declares them, which lets a test see how an absent output is handled.
    for (const auto& name : c.omitted) out.erase(name);
    return out;
  };
}

ml::MLFeatureDescription nemotronFeature(const std::string& name, std::vector<int64_t> shape,
                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  ml::MLFeatureDescription d;
  d.name = name;
  d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), type, {}};
  return d;
}

void add(std::map<std::string, ml::MLFeatureDescription>& into, ml::MLFeatureDescription d) {
  // The key is read before the description is moved from, since std::move alone moves nothing.
  // Adding a name twice keeps the later description.
  into[d.name] = std::move(d);
}

struct Writer {
  fs::path folder;
  // Held by reference, so the options must outlive the writer.
  const NemotronStandInOptions& options;
  // Paths relative to the folder, in the order written; both public writers return this list.
  std::vector<std::string> written;

  void model(const std::string& stem, const ml::MLModelDescription& description, const std::string& kernel,
             const json& config, const std::string& relativeFolder = "") {
    // A stem encoder_int8 in the subfolder encoder becomes encoder/encoder_int8.mlmodelc, or ends
    // in .mlpackage when packages are asked for.
    const std::string name = (relativeFolder.empty() ? "" : relativeFolder + "/") + stem +
                             (options.packages ? ".mlpackage" : ".mlmodelc");
    json doc = description.toJson();
    doc["backend"] = "kernel";
    if (options.recorderPrefix.empty()) {
      doc["kernel"] = kernel;
      doc["kernelConfig"] = config;
    } else {
      doc["kernel"] = "recorder";
      // The recorder is given the real kernel's name and configuration to wrap. Its own name is
      // prefix plus stem, so the prefix bias- makes bias-decoder_joint, the name a test uses to
      // look up the recorded calls.
      doc["kernelConfig"] = {{"recorder", options.recorderPrefix + stem}, {"kernel", kernel}, {"kernelConfig", config}};
    }
    fs::create_directories(folder / name);
    // The stream is a temporary and closes at the end of the statement, so the content is written
    // out before anything loads the folder.
    std::ofstream(folder / name / "metadata.json") << doc.dump(2);
    // Opening the stream is what creates this file; it stays empty.
    std::ofstream(folder / name / "coremldata.bin").flush();
    written.push_back(name + "/metadata.json");
    written.push_back(name + "/coremldata.bin");
  }

  void file(const std::string& name, const std::string& content) {
    fs::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary) << content;
    written.push_back(name);
  }
};

// Both cache shapes hold 64 values but differ in their last two dimensions, so an exchange of the
// two shows in the shape although not in the size.
std::vector<int64_t> channelShape() { return {1, 2, 4, 8}; }
std::vector<int64_t> timeShape() { return {1, 2, 8, 4}; }

ml::MLModelDescription encoderDescription(const NemotronStandInOptions& o, bool prompt) {
  const int64_t total = o.preEncodeCache + o.chunkMelFrames;
  // One encoder frame covers eight mel frames, so 112 give 14. The override must match the
  // freeFrames entry of encoderConfig, which uses the same expression.
  const int64_t frames = o.freeEncoderFrames.value_or(o.chunkMelFrames / 8);
  ml::MLModelDescription d;
  add(d.inputDescriptionsByName, nemotronFeature("mel", {1, 128, total}));
  add(d.inputDescriptionsByName, nemotronFeature("mel_length", {1}, MLMultiArrayDataType::int32));
  add(d.inputDescriptionsByName, nemotronFeature("cache_len", {1}, MLMultiArrayDataType::int32));
  if (prompt) add(d.inputDescriptionsByName, nemotronFeature("prompt_id", {1}, MLMultiArrayDataType::int32));
  add(d.outputDescriptionsByName, nemotronFeature("encoded", {1, kNemotronStandInEncoderDim, frames}));
  if (o.projection)
    add(d.outputDescriptionsByName, nemotronFeature("encoder_proj", {1, frames, kProjection}, o.projectionType));
  // Takes its description by value and marks it optional, because omittedEncoderOutputs may leave
  // these outputs out of an answer.
  auto optional = [&](ml::MLFeatureDescription f) {
    f.isOptional = true;
    add(d.outputDescriptionsByName, std::move(f));
  };
  optional(nemotronFeature("cache_len_out", {1}, MLMultiArrayDataType::int32));
  // Mirrors the kernel's two forms: caches declared as state appear neither as inputs nor as
  // outputs. cache_len stays an ordinary input and output in both.
  if (o.statefulEncoder) {
    d.stateDescriptionsByName["cache_channel"] = {"cache_channel", {channelShape(), MLMultiArrayDataType::float32, {}}};
    d.stateDescriptionsByName["cache_time"] = {"cache_time", {timeShape(), MLMultiArrayDataType::float32, {}}};
  } else {
    add(d.inputDescriptionsByName, nemotronFeature("cache_channel", channelShape()));
    add(d.inputDescriptionsByName, nemotronFeature("cache_time", timeShape()));
    optional(nemotronFeature("cache_channel_out", channelShape()));
    optional(nemotronFeature("cache_time_out", timeShape()));
  }
  return d;
}

json encoderConfig(const NemotronStandInOptions& o, bool prompt, const fs::path& folder) {
  // The absolute folder keeps one-time faults of different sets apart. Each kernel adds its own
  // suffix, so one set can have both an encoder fault and a step fault. Keys must be spelled as
  // encoderKernel reads them, since an optional key it does not find silently becomes a default.
  return {{"faultKey", fs::absolute(folder).string()},{"chunkFrames", o.chunkMelFrames / 8},
          {"preEncodeCache", o.preEncodeCache},
          {"prompt", prompt},
          {"projection", o.projection},
          {"projectionType", typeName(o.projectionType)},
          {"stateful", o.statefulEncoder},
          {"omitted", o.omittedEncoderOutputs},
          {"fragileBin", o.fragileBin.value_or(-1)},
          {"fragileBefore", o.fragileBefore},
          {"failOnceAt", o.encoderFailsOnceAt.value_or(-1)},
          {"failAt", o.encoderFailsAt.value_or(-1)},
          {"free", o.free},
          {"freeFrames", o.freeEncoderFrames.value_or(o.chunkMelFrames / 8)}};
}

ml::MLModelDescription stepDescription(const std::string& kind, const NemotronStandInOptions& o, int64_t blank) {
  const std::vector<int64_t> state{2, 1, kNemotronStandInDecoderHidden};
  ml::MLModelDescription d;
  // The joints keep no state: the decoder output brings them all they need to know about earlier
  // tokens.
  if (kind != "joint" && kind != "joint_batched") {
    add(d.inputDescriptionsByName, nemotronFeature("token", {1, 1}, MLMultiArrayDataType::int32));
    add(d.inputDescriptionsByName, nemotronFeature("token_length", {1}, MLMultiArrayDataType::int32));
    add(d.inputDescriptionsByName, nemotronFeature("h_in", state));
    add(d.inputDescriptionsByName, nemotronFeature("c_in", state));
    add(d.outputDescriptionsByName, nemotronFeature("h_out", state));
    add(d.outputDescriptionsByName, nemotronFeature("c_out", state));
  }
  const std::vector<int64_t> logits{1, 1, 1, blank + 1};
  if (kind == "decoder") {
    add(d.outputDescriptionsByName, nemotronFeature("decoder_out", {1, kDecoderOut, 2}));
  } else if (kind == "joint") {
    add(d.inputDescriptionsByName, nemotronFeature("encoder", {1, kNemotronStandInEncoderDim, 1}));
    add(d.inputDescriptionsByName, nemotronFeature("decoder", {1, kDecoderOut, 1}));
    add(d.outputDescriptionsByName, nemotronFeature("logits", logits, o.logitsType));
  } else if (kind == "joint_batched") {
    // The row count is fixed in the declared shape, so the batch size is part of the model and not
    // a choice made per call.
    add(d.inputDescriptionsByName, nemotronFeature("encoder_proj", {1, o.batchedK, kProjection}));
    add(d.inputDescriptionsByName, nemotronFeature("decoder", {1, kDecoderOut, 1}));
    add(d.outputDescriptionsByName, nemotronFeature("logits", {1, o.batchedK, 1, blank + 1}, o.logitsType));
  } else if (kind == "decoder_joint_noencproj") {
    add(d.inputDescriptionsByName, nemotronFeature("encoder_proj", {1, 1, kProjection}));
    add(d.outputDescriptionsByName, nemotronFeature("logits", logits, o.logitsType));
  } else {
    // Left for the two fused kinds that take the raw encoder frame; they differ only in answering
    // with an id or with logits.
    add(d.inputDescriptionsByName, nemotronFeature("encoder", {1, kNemotronStandInEncoderDim, 1}));
    if (kind == "decoder_joint_argmax")
      add(d.outputDescriptionsByName, nemotronFeature("token_id", {1}, MLMultiArrayDataType::int32));
    else
      add(d.outputDescriptionsByName, nemotronFeature("logits", logits, o.logitsType));
  }
  return d;
}

// Blank and tags are separate arguments because the English set uses its own blank id and has no
// language tags, whatever the options say.
json stepConfig(const std::string& kind, const NemotronStandInOptions& o, int64_t blank, bool tags,
                const fs::path& folder) {
  return {{"faultKey", fs::absolute(folder).string()},{"kind", kind},
          {"blank", blank},
          {"tags", tags},
          {"chosenLogit", o.chosenLogit},
          {"logitsType", typeName(o.logitsType)},
          {"k", o.batchedK},
          {"failOnceAt", o.stepFailsOnceAt.value_or(-1)},
          {"failOnBin", o.stepFailsOnBin.value_or(-1)},
          {"free", o.free}};
}

// Ids 0 to 1023 are the words in both sets. The multilingual one adds tags, punctuation, a bare
// word mark and blank at 1040; ids 1031 to 1039 have no entry.
std::string vocabularyJson(bool multilingual) {
  json v = json::object();
  for (int64_t id = 0; id < 1024; ++id) v[std::to_string(id)] = nemotronStandInPiece(id);
  if (multilingual) {
    v["1024"] = "<en>";
    v["1025"] = "<de>";
    v["1026"] = "<fr>";
    v["1027"] = "<ja>";
    v["1028"] = ".";
    v["1029"] = "\u2581";
    v["1030"] = "<unk>";
    v["1040"] = "<blank>";
  }
  return v.dump();
}

}  // namespace

void registerNemotronStandInKernels() {
  static std::once_flag once;
  // Test fixtures and both writers call this, so registration has to happen once per process
  // however often it is asked for.
  std::call_once(once, [] {
    ml::KernelRegistry::registerKernel("nemotron-test-encoder", [](const ml::MLModelDescription&, const json& config) {
      return encoderKernel(config);
    });
    ml::KernelRegistry::registerKernel("nemotron-test-step", [](const ml::MLModelDescription&, const json& config) {
      return stepKernel(config);
    });
  });
}

// Position 70 with bin 40 gives 6 * 128 + 40 = 808. For bins 0 to 127 the result stays below 1024.
// Ids repeat every eight frames, so bin 40 at frames 2 and 10 gives 296 both times; a script needs
// another word between such a pair, or the second is taken for already emitted.
int64_t nemotronStandInWord(int64_t position, int bin) { return (position % 8) * 128 + bin; }

// Spells the two parts of a word id: 424 becomes b40p3 after the word mark. Tags, blank and other
// ids outside the word range give an empty string.
std::string nemotronStandInPiece(int64_t token) {
  if (token >= 0 && token < 1024) return "\u2581b" + std::to_string(token % 128) + "p" + std::to_string(token / 128);
  return "";
}

// Writes one encoder, whichever step models the options ask for, the metadata and the vocabulary,
// and returns their relative paths. Calling it is enough before loading, as it registers the
// kernels itself.
std::vector<std::string> writeNemotronMultilingualStandIn(const fs::path& folder, const NemotronStandInOptions& o) {
  registerNemotronStandInKernels();
  Writer w{folder, o, {}};
  const int64_t blank = kNemotronStandInBlank;
  w.model("encoder", encoderDescription(o, true), "nemotron-test-encoder", encoderConfig(o, true, folder));
  const std::pair<bool, const char*> steps[] = {{o.decoder, "decoder"},
                                                {o.joint, "joint"},
                                                {o.decoderJoint, "decoder_joint"},
                                                {o.decoderJointArgmax, "decoder_joint_argmax"},
                                                {o.decoderJointNoEncProj, "decoder_joint_noencproj"},
                                                {o.jointBatched, "joint_batched"}};
  for (const auto& [wanted, kind] : steps) {
    if (!wanted) continue;
    // The batched joint is the one kind whose file name differs from its kernel kind.
    const std::string stem = std::string(kind) == "joint_batched" ? "joint_noencproj_batched" : kind;
    w.model(stem, stepDescription(kind, o, blank), "nemotron-test-step", stepConfig(kind, o, blank, o.languageTags, folder));
  }
  // Sizes repeat those in the model descriptions and come from the same options, so a change to
  // one has to reach the other. The prompt numbers here are the ones tagFor switches on.
  json metadata = {{"chunk_mel_frames", o.chunkMelFrames},
                   {"pre_encode_cache", o.preEncodeCache},
                   {"total_mel_frames", o.chunkMelFrames + o.preEncodeCache},
                   {"mel_features", 128},
                   {"vocab_size", kNemotronStandInVocab},
                   {"blank_idx", blank},
                   {"encoder_dim", kNemotronStandInEncoderDim},
                   {"decoder_hidden", kNemotronStandInDecoderHidden},
                   {"decoder_layers", 2},
                   {"cache_channel_shape", channelShape()},
                   {"cache_time_shape", timeShape()},
                   {"num_prompts", 5},
                   {"default_prompt_id", 0},
                   {"prompt_dictionary", {{"auto", 0}, {"en", 1}, {"de", 2}, {"fr", 3}, {"ja", 4}}},
                   {"lang_tag_token_ids", {kNemotronStandInTagEn, kNemotronStandInTagDe, kNemotronStandInTagFr,
                                           kNemotronStandInTagJa}}};
  w.file("metadata.json", metadata.dump(2));
  w.file("tokenizer.json", vocabularyJson(true));
  return w.written;
}

// The English layout differs in more than its vocabulary: the encoder sits in a subfolder and
// takes no prompt, blank is 1024, and decoder and joint are written whatever the options say. Of
// the fused models only decoder_joint can be added.
std::vector<std::string> writeNemotronEnglishStandIn(const fs::path& folder, const NemotronStandInOptions& o) {
  registerNemotronStandInKernels();
  Writer w{folder, o, {}};
  const int64_t blank = 1024;
  w.model("encoder_int8", encoderDescription(o, false), "nemotron-test-encoder", encoderConfig(o, false, folder), "encoder");
  w.model("decoder", stepDescription("decoder", o, blank), "nemotron-test-step", stepConfig("decoder", o, blank, false, folder));
  w.model("joint", stepDescription("joint", o, blank), "nemotron-test-step", stepConfig("joint", o, blank, false, folder));
  if (o.decoderJoint)
    w.model("decoder_joint", stepDescription("decoder_joint", o, blank), "nemotron-test-step",
            stepConfig("decoder_joint", o, blank, false, folder));
  // Present so that the folder is complete; it declares no features and runs the noop kernel.
  w.model("preprocessor", ml::MLModelDescription{}, "noop", json::object());
  json metadata = {{"chunk_mel_frames", o.chunkMelFrames},
                   {"chunk_ms", o.chunkMelFrames * 10},
                   {"pre_encode_cache", o.preEncodeCache},
                   {"total_mel_frames", o.chunkMelFrames + o.preEncodeCache},
                   {"mel_features", 128},
                   {"vocab_size", 1024},
                   {"blank_idx", blank},
                   {"encoder_dim", kNemotronStandInEncoderDim},
                   {"decoder_hidden", kNemotronStandInDecoderHidden},
                   {"decoder_layers", 2},
                   {"cache_channel_shape", channelShape()},
                   {"cache_time_shape", timeShape()}};
  w.file("metadata.json", metadata.dump(2));
  w.file("tokenizer.json", vocabularyJson(false));
  return w.written;
}

double nemotronStandInToneFrequency(int bin) {
  static const NemotronMelExtractor extractor = NemotronMelExtractor::make(128);
  const auto& row = extractor.mel->getFilterbank().at(static_cast<size_t>(bin));
  size_t best = 0;
  for (size_t k = 1; k < row.size(); ++k)
    if (row[k] > row[best]) best = k;
  return static_cast<double>(best) * 16000.0 / 512.0;
}

// Lists, in ascending order, the bins that can serve as words. Each candidate is tried by running
// its tone through the real mel extractor, once per process, because a filter's peak line may
// excite a neighbouring bin more strongly.
const std::vector<int>& nemotronStandInBins() {
  static const std::vector<int> bins = [] {
    const NemotronMelExtractor extractor = NemotronMelExtractor::make(128);
    std::vector<int> usable;
    for (int b = 24; b < 120; ++b) {
      std::vector<float> tone(1280 * 3);
      const double f = nemotronStandInToneFrequency(b);
      for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * f * static_cast<double>(n) / 16000.0));
      auto mel = extractor.melSpectrogram(tone);
      const int64_t frames = mel->shape()[2];
      int best = -1;
      double bestLevel = -1e30;
      for (int64_t m = 0; m < 128; ++m) {
        double sum = 0;
        // Leaves out four mel frames at each end, where the window reaches past the tone and would
        // blur the comparison.
        for (int64_t t = 4; t < frames - 4; ++t) sum += mel->data<float>()[m * frames + t];
        if (sum > bestLevel) {
          bestLevel = sum;
          best = static_cast<int>(m);
        }
      }
      // The bin must win for its own tone, since the encoder kernel names a word by its loudest
      // bin. A tone equal to that of the last accepted bin is passed over.
      if (best == b && (usable.empty() || nemotronStandInToneFrequency(usable.back()) != nemotronStandInToneFrequency(b)))
        usable.push_back(b);
    }
    return usable;
  }();
  return bins;
}

// Each word fills one encoder frame of 1280 samples, 80 ms at 16 kHz, and the rest is silence. A
// word that runs past the end is cut there, and of two words in one frame the later in the list
// replaces the earlier.
std::vector<float> renderNemotronWords(const std::vector<NemotronSpokenWord>& words, int64_t totalSamples) {
  std::vector<float> samples(static_cast<size_t>(totalSamples), 0.0f);
  for (const auto& w : words) {
    const double f = nemotronStandInToneFrequency(w.bin);
    for (int64_t n = w.frame * 1280; n < std::min(totalSamples, (w.frame + 1) * 1280); ++n)
      samples[static_cast<size_t>(n)] = static_cast<float>(0.3 * std::sin(2 * M_PI * f * static_cast<double>(n) / 16000.0));
  }
  return samples;
}

// Sorts a copy by frame because decoding follows time, not list order. Language tags are not
// included, and positions are those of a stream decoded from frame 0, so words recovered by a
// second decode need their ids worked out from its own start.
std::vector<int64_t> expectedNemotronWords(const std::vector<NemotronSpokenWord>& words) {
  std::vector<NemotronSpokenWord> sorted = words;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  std::vector<int64_t> tokens;
  for (const auto& w : sorted) tokens.push_back(nemotronStandInWord(w.frame, w.bin));
  return tokens;
}

// Steps through the usable bins by seven, wrapping at the end of the list. A count of 4 from frame
// 2 with spacing 3 gives frames 2, 5, 8 and 11 with list entries 0, 7, 14 and 21, each wrapped to
// the list's size.
std::vector<NemotronSpokenWord> nemotronWordScript(int64_t count, int64_t firstFrame, int64_t spacing) {
  const auto& bins = nemotronStandInBins();
  std::vector<NemotronSpokenWord> words;
  for (int64_t i = 0; i < count; ++i)
    words.push_back({firstFrame + spacing * i, bins[static_cast<size_t>((i * 7) % static_cast<int64_t>(bins.size()))]});
  return words;
}

}  // namespace voxlet::testing
