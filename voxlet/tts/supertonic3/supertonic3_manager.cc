/*
 * Brings the engine up, splits text into chunks the models can take, and joins the audio of the
 * chunks. Initialisation builds a loaded store and an indexer table outside the lock and then
 * publishes both as one synthesizer. Each synthesis copies that synthesizer and the random source
 * under the lock and works on the copies, so cleanup can run meanwhile. A synthesizer being
 * present is what marks the manager as ready.
 */
#include "voxlet/tts/supertonic3/supertonic3_manager.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/supertonic3/supertonic3_model_store.h"
#include "voxlet/tts/supertonic3/supertonic3_text_chunker.h"

namespace voxlet::tts {
namespace {

// Reads the whole file and accepts a flat JSON list of integers. Parse errors and the exceptions
// thrown inside the try block leave as unicodeIndexerLoadFailed, so callers meet one kind.
std::vector<int64_t> readIndexer(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Supertonic3Error::unicodeIndexerLoadFailed("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const auto doc = nlohmann::json::parse(text.str());
    if (!doc.is_array()) throw std::runtime_error("not a JSON list");
    std::vector<int64_t> table;
    table.reserve(doc.size());
    for (const auto& v : doc) {
      // One entry is pushed per accepted element, so table.size() is the zero-based index of the
      // bad one: [1, 2, "three"] reports element 2.
      if (!v.is_number_integer()) throw std::runtime_error("element " + std::to_string(table.size()) + " is not an integer");
      table.push_back(v.get<int64_t>());
    }
    return table;
  } catch (const std::exception& e) {
    throw Supertonic3Error::unicodeIndexerLoadFailed(e.what());
  }
}

// Cuts a chunk until every piece fits the text positions: by the chunker at
// a smaller limit while it finds boundaries, then between characters.
void fit(const std::string& chunk, const std::string& language, std::vector<std::string>& into) {
  constexpr int64_t T = Supertonic3Constants::textTFixed;
  // The count is taken on the normalized, wrapped form, which can be much longer than the chunk
  // itself.
  if (Supertonic3UnicodeProcessor::scalarCount(chunk, language) <= T) {
    into.push_back(chunk);
    return;
  }
  const int length = Supertonic3TextChunker::length(chunk);
  // A single character cannot be divided further, so this ends the recursion with an error.
  if (length <= 1) throw Supertonic3Error::textTooLong(Supertonic3UnicodeProcessor::scalarCount(chunk, language), T);
  // Halving the limit makes the chunker look for a finer boundary: a chunk of length 57 is tried
  // again at 28.
  auto pieces = Supertonic3TextChunker::chunk(chunk, length / 2);
  if (pieces.size() < 2) {
    const icu::UnicodeString u = toUnicode(chunk);
    const auto graphemes = graphemeRanges(u);
    // The cut falls on a grapheme boundary, so a base letter stays with its combining marks.
    const int32_t middle = graphemes[graphemes.size() / 2].first;
    pieces = {trimWhiteSpace(toUtf8(icu::UnicodeString(u, 0, middle))),
              trimWhiteSpace(toUtf8(icu::UnicodeString(u, middle)))};
  }
  // Pieces are handled in reading order and each is measured again; those left empty by trimming
  // are dropped.
  for (const auto& piece : pieces)
    if (!piece.empty()) fit(piece, language, into);
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory, ml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(
    std::optional<std::filesystem::path> cacheDirectory, ml::MLComputeUnits computeUnits,
    Supertonic3VectorEstimator vectorEstimator) {
  auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
  // If this throws, the unique_ptr destroys the manager and the caller receives no half-ready
  // object.
  manager->initialize();
  return manager;
}

bool Supertonic3Manager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return synthesizer_.has_value();
}

void Supertonic3Manager::initialize() {
  {
    std::lock_guard lock(mutex_);
    if (synthesizer_) return;
  }
  // Loading works on locals with the lock released, so a failure leaves the manager unready and
  // initialize can be called again.
  auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
  store->loadIfNeeded();
  auto indexer = readIndexer(store->unicodeIndexerURL());
  {
    // Store, synthesizer and indexer are set under one lock, so a concurrent synthesize sees
    // either none of them or all.
    std::lock_guard lock(mutex_);
    store_ = store;
    synthesizer_.emplace();
    synthesizer_->store = store;
    synthesizer_->processor.indexer = std::move(indexer);
  }
  logger_.info("Supertonic-3 ready (compute units: " + std::string(ml::computeUnitsName(computeUnits_)) + ")");
}

std::vector<std::string> Supertonic3Manager::speakableChunks(const std::string& text, const std::string& language) {
  const int limit = Supertonic3Constants::cjkLanguages().count(language) ? Supertonic3Constants::maxChunkLengthCJK
                                                                         : Supertonic3Constants::maxChunkLengthLatin;
  std::vector<std::string> chunks;
  for (const auto& chunk : Supertonic3TextChunker::chunk(text, limit)) fit(chunk, language, chunks);
  return chunks;
}

Supertonic3Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                 const Supertonic3VoiceStyle& style, int totalSteps, float speed,
                                                 float silenceDuration) {
  std::optional<Supertonic3Synthesizer> synthesizer;
  Supertonic3LatentSampler::RandomSource rng;
  {
    std::lock_guard lock(mutex_);
    // The copy shares ownership of the store, which keeps the object alive for this call even if
    // cleanup drops the manager's own references.
    synthesizer = synthesizer_;
    rng = rng_;
  }
  if (!synthesizer) throw Supertonic3Error::notInitialized();
  // No steps at all is a valid request: the noise goes straight to the vocoder.
  if (totalSteps < 0)
    throw Supertonic3Error::invalidArgument("totalSteps must be at least 0, got " + std::to_string(totalSteps));
  // Arguments that need no model are checked around this step, so a refused request costs no
  // inference.
  const auto chunks = speakableChunks(text, language);
  if (chunks.empty()) throw Supertonic3Error::emptyText();
  // Uses the loaded configuration's rate, not the compile-time constant: 0.05 s at 44100 Hz is
  // 2205 samples.
  const double silenceSamples = double(silenceDuration) * double(synthesizer->store->config().ae.sampleRate);
  if (!std::isfinite(silenceSamples) || silenceSamples > 1e9)
    throw Supertonic3Error::invalidArgument("silenceDuration must be finite and at most a few hours");
  const std::vector<float> silence(silenceSamples >= 1 ? static_cast<size_t>(silenceSamples) : 0, 0.0f);

  Supertonic3Result result;
  for (size_t i = 0; i < chunks.size(); ++i) {
    auto part = synthesizer->infer(chunks[i], language, style, totalSteps, speed, rng);
    // The first part is moved in whole, so a one-chunk text returns exactly what the synthesizer
    // produced, with no silence added.
    if (i == 0) {
      result = std::move(part);
      continue;
    }
    result.samples.insert(result.samples.end(), silence.begin(), silence.end());
    result.samples.insert(result.samples.end(), part.samples.begin(), part.samples.end());
    // Silence is counted between chunks, not after the last: three parts of 0.5 s with 0.05 s gaps
    // give 1.6 s.
    result.duration += part.duration + silenceDuration;
  }
  return result;
}

void Supertonic3Manager::cleanup() {
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    std::lock_guard lock(mutex_);
    // References are taken out under the lock and unload runs after it is released, so other
    // callers do not wait for the models to go.
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
  }
  if (store) store->unload();
}

}  // namespace voxlet::tts
