/*
 * Turns preset names into complete configurations, checks a configuration's sizes, words the
 * diarizer's errors and allocates its streaming buffers. The named factories and the lookup by
 * name read one table, so a preset's numbers stand in a single place. Neither construction nor
 * lookup checks the sizes; validate is a separate call, to be made after the last change to a
 * field. A size it refuses is reported as a Nemotron3Error of kind invalidState.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_config.h"

#include <array>
#include <limits>

#include "voxlet/diarizer/nemotron3/nemotron3_types.h"

namespace voxlet {

namespace {

// The left context has no column because fromRow passes 0 for it. Settings that the constructor
// does not take keep their defaults from the header.
struct PresetRow {
  std::string_view name;
  int64_t chunkLen, rightContext, fifoLen, spkcacheLen, updatePeriod;
  std::string_view fileName;
  bool split;
};

// In lookup order.
constexpr std::array<PresetRow, 15> kPresets{{
    {"offline", 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false},
    {"low", 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false},
    {"verylow", 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false},
    {"ultra", 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false},
    {"fast", 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false},
    {"fast24", 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false},
    {"fast32", 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false},
    {"fast128", 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false},
    {"efficient", 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false},
    {"fast32-split", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true},
    {"fast32-split-w8a8", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true},
    {"c128-split", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true},
    {"c128-split-w8a8", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true},
    {"c192-split", 192, 4, 40, 264, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true},
    {"c256-split", 256, 4, 40, 264, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true},
}};

Nemotron3Config fromRow(const PresetRow& r) {
  return Nemotron3Config(r.chunkLen, 0, r.rightContext, r.fifoLen, r.spkcacheLen, r.updatePeriod,
                         std::string(r.fileName), r.split);
}

// The name must be a row of kPresets: the optional is dereferenced unchecked, so renaming a row
// without changing its factory gives undefined behaviour.
Nemotron3Config named(std::string_view name) { return *Nemotron3Config::preset(name); }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text because the replacement may contain the pattern:
  // "_int8.mlmodelc" holds ".mlmodelc" and would otherwise be matched again without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

[[noreturn]] void refuseConfig(const std::string& detail) { throw Nemotron3Error::invalidState(detail); }

}  // namespace

Nemotron3Config::Nemotron3Config(int64_t chunkLen_, int64_t left, int64_t right, int64_t fifo, int64_t cache,
                                 int64_t period, std::string fileName, bool split)
    : chunkLen(chunkLen_),
      chunkLeftContext(left),
      chunkRightContext(right),
      fifoLen(fifo),
      spkcacheLen(cache),
      spkcacheUpdatePeriod(period),
      modelFileName(std::move(fileName)),
      splitGraph(split) {}

Nemotron3Config Nemotron3Config::offline() { return named("offline"); }
Nemotron3Config Nemotron3Config::low() { return named("low"); }
Nemotron3Config Nemotron3Config::veryLow() { return named("verylow"); }
Nemotron3Config Nemotron3Config::ultraLow() { return named("ultra"); }
Nemotron3Config Nemotron3Config::fast() { return named("fast"); }
Nemotron3Config Nemotron3Config::efficient() { return named("efficient"); }
Nemotron3Config Nemotron3Config::fast24() { return named("fast24"); }
Nemotron3Config Nemotron3Config::fast32() { return named("fast32"); }
Nemotron3Config Nemotron3Config::fast128() { return named("fast128"); }

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
  constexpr std::string_view kInt8 = "-int8";
  if (name.size() >= kInt8.size() && name.substr(name.size() - kInt8.size()) == kInt8) {
    // The rest of the name is looked up by the same method, so suffixes stack and each one adds a
    // tag to the file name. If the rest is unknown, control falls through to the table with the
    // full name.
    if (auto base = preset(name.substr(0, name.size() - kInt8.size()))) {
      base->modelFileName = replaceAll(base->modelFileName, ".mlmodelc", "_int8.mlmodelc");
      return base;
    }
  }
  for (const PresetRow& r : kPresets)
    if (r.name == name) return fromRow(r);
  return std::nullopt;
}

// The order matters: the factors and widths are known to be at least 1 before they serve as
// divisors below. The first failed check throws, so one call reports one problem.
void Nemotron3Config::validate() const {
  auto atLeast = [](const char* what, int64_t value, int64_t least) {
    if (value < least)
      refuseConfig(std::string(what) + " must be at least " + std::to_string(least) + ", not " + std::to_string(value));
  };
  atLeast("numSpeakers", numSpeakers, 1);
  atLeast("preEncoderDims", preEncoderDims, 1);
  atLeast("subsamplingFactor", subsamplingFactor, 1);
  atLeast("melFeatures", melFeatures, 1);
  atLeast("sampleRate", sampleRate, 1);
  atLeast("upsampleFactor", upsampleFactor, 1);
  atLeast("chunkLen", chunkLen, 1);
  atLeast("chunkLeftContext", chunkLeftContext, 0);
  atLeast("chunkRightContext", chunkRightContext, 0);
  atLeast("fifoLen", fifoLen, 0);
  atLeast("spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk, 0);
  atLeast("spkcacheUpdatePeriod", spkcacheUpdatePeriod, 0);
  // A compressed cache keeps at least one frame and its silence rows per speaker.
  atLeast("spkcacheLen", spkcacheLen, numSpeakers * (spkcacheSilFramesPerSpk + 1));
  constexpr int64_t kLimit = int64_t{1} << 28;
  // The limit is divided instead of multiplying the frame counts by the widths, so a huge count
  // does not enter another product here. With the default widths the embeddings are the tightest
  // bound on packed frames: 2^28 / 512 = 524288, against 2^28 / 64 = 4194304 for the output
  // values.
  if (packedFrames() > kLimit / (upsampleFactor * numSpeakers) || chunkMelFrames() > kLimit / melFeatures ||
      packedFrames() > kLimit / preEncoderDims)
    refuseConfig("the chunk and memory sizes are too large");
  // Candidates of one compression: the cache, at most the whole FIFO and a
  // chunk's core, and the silence rows; the sentinel must rank after them all.
  const int64_t candidates = spkcacheLen + fifoLen + chunkEncFrames() + spkcacheSilFramesPerSpk;
  // For low() there are 264 + 264 + 13 + 1 = 542 candidates, which over 8 speakers give 4336 score
  // indices, so the smallest accepted maxIndex is 4337.
  if (maxIndex <= candidates * numSpeakers)
    refuseConfig("maxIndex " + std::to_string(maxIndex) + " does not exceed every cache candidate's index");
}

std::string Nemotron3Error::describe(Kind kind, const std::string& detail) {
  switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: " + detail;
    case Kind::inferenceFailed: return "Nemotron 3 diarization inference failed: " + detail;
    case Kind::invalidState: return "Invalid Nemotron 3 diarization state: " + detail;
  }
  // Reached only by a Kind value that has no case above; the text then carries no prefix.
  return detail;
}

// The buffers get their full capacity at once, frames times row width, filled with zeros. The
// sizes must not be negative, since the cast to size_t would turn them into enormous requests.
Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& c)
    : spkcache(static_cast<size_t>(c.spkcacheLen * c.preEncoderDims), 0.0f),
      spkcachePreds(static_cast<size_t>(c.spkcacheLen * c.numSpeakers), 0.0f),
      fifo(static_cast<size_t>(c.fifoLen * c.preEncoderDims), 0.0f),
      fifoPreds(static_cast<size_t>(c.fifoLen * c.numSpeakers), 0.0f) {}

}  // namespace voxlet
