/*
 * Keeps the recognizer's model set and does the work around inference: building the preprocessor
 * input, turning token ids into text and timings, and removing tokens repeated between windows.
 * install() copies one model set into the separate members that the other methods read, and
 * cleanup() empties the model members again. Text and timing methods depend on the vocabulary of
 * the installed set. Only loadModels() and cleanup() take the mutex here, so the read methods rely
 * on the caller not swapping models while they run.
 */
#include "voxlet/asr/parakeet/tdt/asr_manager.h"

#include <cmath>
#include <cstdlib>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_v3.h"
#include "voxlet/asr/parakeet/token_deduplication/sequence_matcher.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/ml_array_cache.h"

namespace voxlet {

namespace {

// Moves on by the length of the inserted text after each replacement, so what was inserted is not
// searched again.
std::string replaceMarks(std::string s, const std::string& by) {
  for (size_t at = 0; (at = s.find(ASRConstants::sentencePieceWordBoundary, at)) != std::string::npos; at += by.size())
    s.replace(at, ASRConstants::sentencePieceWordBoundary.size(), by);
  return s;
}

// Used until a vocabulary is installed, and whenever removeDuplicateTokenSequence() is called
// without a set of its own.
std::set<int> defaultPunctuation() {
  return std::set<int>(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
}

}  // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : preprocessorModel(nullptr),
      punctuationTokenIds(defaultPunctuation()),
      logger_("ASR"),
      config_(std::move(config)),
      progressEmitter_(std::make_shared<ProgressEmitter>()) {
  if (models) install(*models);
  // Prepares arrays in the shared cache ahead of the first use. The first shape is the one
  // preparePreprocessorInput() requests for 240000 samples.
  sharedMLArrayCache().prewarm({{{1, 240000}, ml::MLMultiArrayDataType::float32},
                                {{1}, ml::MLMultiArrayDataType::int32},
                                {{2, 1, 640}, ml::MLMultiArrayDataType::float32}});
}

// Takes no lock itself: the constructor runs it before the object can be shared, and loadModels()
// holds the mutex around it.
void AsrManager::install(const AsrModels& models) {
  asrModels = models;
  preprocessorModel = models.preprocessor;
  encoderModel = models.encoder;
  decoderModel = models.decoder;
  jointModel = models.joint;
  vocabulary = models.vocabulary;
  // Has to come after the vocabulary assignment, since the ids are looked up in the new
  // vocabulary.
  punctuationTokenIds = ASRConstants::punctuationTokenIds(vocabulary);
}

void AsrManager::loadModels(const AsrModels& models) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading AsrManager with provided models");
  install(models);
  logger_.info("AsrManager loaded successfully with provided models");
}

int64_t AsrManager::decoderLayerCount() const {
  // Reads as (models installed and version is tdtCtc110m) ? 1 : 2, so a manager without models
  // answers 2.
  return asrModels && asrModels->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
  if (!asrModels) return std::nullopt;
  return asrModels->version;
}

// An explicit override wins. Otherwise the answer is true for every version but v3, and also true
// while no models are installed.
bool AsrManager::melChunkContext() const {
  if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
  return !(asrModels && asrModels->version == AsrModelVersion::v3);
}

bool AsrManager::isAvailable() const {
  if (!decoderModel || !jointModel || !preprocessorModel) return false;
  // The encoder is demanded only of an installed set other than tdtCtc110m. If the three models
  // above were assigned directly and asrModels is empty, the manager counts as available without
  // one.
  if (!asrModels || asrModels->version == AsrModelVersion::tdtCtc110m) return true;
  return encoderModel != nullptr;
}

// The clone gets the same configuration and model set but its own mutex and progress emitter. With
// nothing installed there is nothing to share, and the result is null.
std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
  if (!asrModels) return nullptr;
  return std::make_unique<AsrManager>(config_, asrModels);
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

// Drops cached arrays only; models and vocabulary stay, so no reload is needed afterwards.
void AsrManager::reset() { sharedMLArrayCache().clear(); }

// Leaves vocabulary and punctuation ids in place, but with the model pointers null isAvailable()
// returns false until loadModels() is called again.
void AsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  asrModels.reset();
  preprocessorModel = encoderModel = decoderModel = jointModel = nullptr;
  sharedMLArrayCache().clear();
  logger_.info("AsrManager resources cleaned up");
}

std::string AsrManager::normalizedTimingToken(const std::string& piece) const { return replaceMarks(piece, " "); }

// Joins the pieces before replacing marks and trims only the ends, so spaces between words
// survive: mark+"he", "llo", mark+"you" become "hello you". Ids missing from the vocabulary are
// skipped, and a result of nothing but blanks becomes empty.
std::string AsrManager::convertTokensToText(const std::vector<int64_t>& ids) const {
  if (ids.empty()) return "";
  std::string joined;
  for (int64_t id : ids) {
    auto it = vocabulary.find(static_cast<int>(id));
    if (it != vocabulary.end()) joined += it->second;
  }
  joined = replaceMarks(joined, " ");
  size_t b = joined.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = joined.find_last_not_of(" \t");
  return joined.substr(b, e - b + 1);
}

ml::MLMultiArrayPtr AsrManager::createScalarArray(int64_t value, const std::vector<int64_t>& shape,
                                                  ml::MLMultiArrayDataType dataType) {
  auto a = ml::MLMultiArray::make(shape, dataType);
  // Writes element 0 only, so a shape with more than one element would leave the rest unset.
  a->setNumber(0, static_cast<double>(value));
  return a;
}

std::shared_ptr<ml::MLFeatureProvider> AsrManager::preparePreprocessorInput(const std::vector<float>& samples,
                                                                            std::optional<int64_t> actualLength) const {
  const int64_t n = static_cast<int64_t>(samples.size());
  auto audio = sharedMLArrayCache().getArray({1, n}, ml::MLMultiArrayDataType::float32);
  std::copy(samples.begin(), samples.end(), audio->data<float>());
  // For padded audio the caller passes the real length here, while the array still holds every
  // sample; without it the full count is declared.
  auto length = createScalarArray(actualLength.value_or(n), {1}, ml::MLMultiArrayDataType::int32);
  return std::make_shared<ml::MLDictionaryFeatureProvider>(std::map<std::string, ml::MLFeatureValue>{
      {"audio_signal", ml::MLFeatureValue::multiArray(audio)},
      {"audio_length", ml::MLFeatureValue::multiArray(length)}});
}

ml::MLMultiArrayPtr AsrManager::extractFeatureValue(const ml::MLFeatureProvider& from, const std::string& key,
                                                    const std::string& errorMessage) {
  return extractMultiArrayFeature(from, key, errorMessage);
}

std::map<std::string, ml::MLMultiArrayPtr> AsrManager::extractFeatureValues(
    const ml::MLFeatureProvider& from, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::map<std::string, ml::MLMultiArrayPtr> out;
  // The second half of each pair completes the error text: the pair ("mel", " output") gives
  // "Missing mel output".
  for (const auto& [key, suffix] : keys) out[key] = extractMultiArrayFeature(from, key, "Missing " + key + suffix);
  return out;
}

std::function<void(double)> AsrManager::progressHandler() {
  // A weak reference lets the callback outlive the manager: once the emitter is gone, calls do
  // nothing.
  std::weak_ptr<ProgressEmitter> weak = progressEmitter_;
  return [weak](double fraction) {
    if (auto emitter = weak.lock()) emitter->report(fraction);
  };
}

// Token post-processing -----------------------------------------------------

float AsrManager::calculateConfidence(int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const {
  if (isEmpty) return 0.1f;
  // A count mismatch is treated like missing confidences. Passing this check also means tokenCount
  // is above zero, so the division below is defined.
  if (tokenConfidences.empty() || static_cast<int64_t>(tokenConfidences.size()) != tokenCount) {
    logger_.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  float sum = 0;
  for (float c : tokenConfidences) sum += c;
  float mean = sum / static_cast<float>(tokenCount);
  // Keeps the mean within 0.1 and 1: 0.9 and 0.7 give 0.8, while a lone 0.02 is raised to 0.1.
  return std::max(0.1f, std::min(mean, 1.0f));
}

// Anything but an optional sign and digits, or a value out of range, gives the default of 1. The
// digits are checked by hand because stoll alone would accept leading blanks. A negative value is
// allowed and moves timings later.
int64_t AsrManager::emissionDelayFrames() {
  const char* v = std::getenv("TDT_EMISSION_DELAY_FRAMES");
  if (!v || !*v) return 1;
  std::string s(v);
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return 1;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return 1;
  try {
    size_t used = 0;
    long long n = std::stoll(s, &used, 10);
    return used == s.size() ? n : 1;
  } catch (...) {
    return 1;
  }
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int64_t>& ids,
                                                        const std::vector<int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int64_t>& tokenDurations) const {
  // Ids, timestamps and confidences are read by the same index, so unequal lengths give no timings
  // at all.
  if (ids.empty() || timestamps.size() != ids.size() || confidences.size() != ids.size()) return {};
  const bool supplied = !tokenDurations.empty();
  // Durations are optional, but a list shorter than the ids cuts the output to its length.
  size_t n = std::min(ids.size(), supplied ? tokenDurations.size() : ids.size());
  struct Row {
    int64_t id, ts;
    float conf;
    int64_t dur;
  };
  std::vector<Row> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) rows.push_back({ids[i], timestamps[i], confidences[i], supplied ? tokenDurations[i] : 0});
  // Sorted by frame because an end time may come from the following row; the stable sort keeps the
  // given order of tokens that share a frame.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ts < b.ts; });
  const int64_t delay = emissionDelayFrames();
  // Saturating so an extreme delay cannot overflow.
  auto startOf = [delay](int64_t ts) {
    int64_t shifted;
    if (__builtin_sub_overflow(ts, delay, &shifted)) shifted = delay > 0 ? INT64_MIN : INT64_MAX;
    // With a delay of 1, frame 10 starts at 9 * 0.08 = 0.72 s, and frame 0 is held at 0 instead of
    // going negative.
    return static_cast<double>(std::max<int64_t>(shifted, 0)) * 0.08;
  };
  std::vector<TokenTiming> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    double start = startOf(rows[i].ts);
    double end;
    // A positive duration decides the end: frame 10 lasting 2 frames runs from 0.72 to 0.88 s.
    // Otherwise the token ends where the next one starts, so a successor at frame 13 gives 0.96 s,
    // and the last token gets one step of 0.08 s.
    if (supplied && rows[i].dur > 0) {
      double d = static_cast<double>(rows[i].dur) * 0.08;
      end = start + std::max(d, 0.08);
    } else if (i + 1 < rows.size()) {
      end = std::max(startOf(rows[i + 1].ts), start + 0.08);
    } else {
      end = start + 0.08;
    }
    end = std::max(end, start + 0.001);
    auto it = vocabulary.find(static_cast<int>(rows[i].id));
    std::string text = it != vocabulary.end() ? it->second : "token_" + std::to_string(rows[i].id);
    out.push_back({replaceMarks(text, " "), rows[i].id, start, end, rows[i].conf});
  }
  return out;
}

std::pair<std::vector<int64_t>, int64_t> AsrManager::removeDuplicateTokenSequence(
    const std::vector<int64_t>& previous, const std::vector<int64_t>& currentIn, int64_t maxOverlap,
    const std::optional<std::vector<int64_t>>& previousTimestamps,
    const std::optional<std::vector<int64_t>>& currentTimestampsIn, int64_t frameTolerance,
    const std::optional<std::set<int>>& punctuationTokens) const {
  // Works in three steps: drop one repeated punctuation token, look for a suffix of previous that
  // begins current, then look for a shared run near the boundary. The returned count covers
  // everything cut from the front of current, so callers can trim parallel lists by it.
  const std::set<int> punctuation = punctuationTokens.value_or(defaultPunctuation());
  std::vector<int64_t> current = currentIn;
  std::optional<std::vector<int64_t>> currentTimestamps = currentTimestampsIn;
  int64_t removed = 0;
  if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
      punctuation.count(static_cast<int>(current.front()))) {
    current.erase(current.begin());
    // The timestamps must shrink with the tokens; with unequal sizes timed() would ignore them and
    // matching would go by id alone.
    if (currentTimestamps && !currentTimestamps->empty()) currentTimestamps->erase(currentTimestamps->begin());
    removed = 1;
  }
  struct TimedToken {
    int64_t id, timestamp;
  };
  auto timed = [](const std::vector<int64_t>& ids, const std::optional<std::vector<int64_t>>& ts) {
    std::vector<TimedToken> out;
    bool use = ts && ts->size() == ids.size();
    // A timestamp of -1 marks an unknown time and makes the comparison below skip the tolerance
    // test.
    for (size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], use ? (*ts)[i] : -1});
    return out;
  };
  auto prev = timed(previous, previousTimestamps);
  auto curr = timed(current, currentTimestamps);
  auto match = [frameTolerance](const TimedToken& a, const TimedToken& b) {
    if (a.id != b.id) return false;
    if (a.timestamp >= 0 && b.timestamp >= 0) return std::llabs(a.timestamp - b.timestamp) <= frameTolerance;
    return true;
  };
  if (auto m = SequenceMatcher::findSuffixPrefixMatch(prev, curr, maxOverlap, match)) {
    logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(m->length));
    return {std::vector<int64_t>(current.begin() + m->length, current.end()), m->length + removed};
  }
  const int64_t boundary = config_.tdtConfig.boundarySearchFrames;
  const int64_t searchLength = std::min<int64_t>(static_cast<int64_t>(prev.size()), 15);
  if (auto m = SequenceMatcher::findBoundedSubstringMatch(prev, curr, searchLength, boundary, match)) {
    logger_.debug("Found duplicate sequence length=" + std::to_string(m->length) +
                  " at currStart=" + std::to_string(m->rightStartIndex) +
                  " (boundarySearch=" + std::to_string(boundary) + ")");
    // Tokens ahead of the match go as well as the match itself: a start index of 2 and a length of
    // 3 remove five tokens.
    int64_t drop = m->rightStartIndex + m->length;
    return {std::vector<int64_t>(current.begin() + drop, current.end()), drop + removed};
  }
  return {current, removed};
}

}  // namespace voxlet
