/*
 * Keeps one shared model set and, per source, at most one stream and one engine. A creation takes
 * its creation lock, looks in the map under mutex_, does the slow loading with mutex_ free, and
 * takes it again to publish the finished object. Readers take just mutex_, so they find a source's
 * object ready for use or not at all. Locks nest in the order streamMutex_, loadMutex_, mutex_;
 * mutex_ is not recursive, so code holding it must not call loadModels() or modelsLoaded().
 */
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_session.h"

namespace voxlet {

namespace {

// What the source already has, with the warning that it is given again.
template <class Map>
typename Map::mapped_type existing(const Map& map, AudioSource source, const AppLogger& logger,
                                   const std::string& noun) {
  // Reads the map without locking, so the caller must hold mutex_. Null means the source has no
  // entry and the caller goes on to create one.
  auto it = map.find(source);
  if (it == map.end()) return nullptr;
  std::string title = noun;
  // Turns "stream" into "Stream" by shifting one letter; noun must be non-empty and start with a
  // lowercase ASCII letter.
  title[0] = static_cast<char>(title[0] - 'a' + 'A');
  logger.warning(title + " already exists for source: " + std::string(toString(source)) + ". Returning existing " +
                 noun + ".");
  return it->second;
}

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

void SlidingWindowAsrSession::loadModels() {
  // One load at a time; the state lock is taken only to look and to publish,
  // so getStream() and the other reads answer while the models come down.
  std::lock_guard loading(loadMutex_);
  // Checked with loadMutex_ held: a caller that waited out another's load finds the models here
  // and does not load them twice.
  if (modelsLoaded()) {
    logger_.info("Models already loaded, skipping initialization");
    return;
  }
  logger_.info("Loading ASR models for session...");
  // A throw from the download or the load leaves loadedModels_ empty, so a later call starts over.
  const auto folder =
      AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, nullptr);
  auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                std::nullopt, nullptr);
  {
    std::lock_guard lock(mutex_);
    loadedModels_ = std::move(models);
  }
  logger_.info("ASR models loaded successfully");
}

bool SlidingWindowAsrSession::modelsLoaded() {
  std::lock_guard lock(mutex_);
  return loadedModels_.has_value();
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
  // Creations wait for each other (one stream per source), not the reads.
  std::lock_guard creating(streamMutex_);
  {
    std::lock_guard lock(mutex_);
    if (auto stream = existing(streams_, source, logger_, "stream")) return stream;
  }
  const std::string name(toString(source));
  loadModels();
  std::optional<AsrModels> models;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock because cleanup() can clear loadedModels_ even between loadModels()
    // returning and this line; the check below catches that case.
    models = loadedModels_;
  }
  if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
  logger_.info("Creating new stream for source: " + name);
  auto stream = std::make_shared<SlidingWindowAsrManager>(config);
  stream->loadModels(*models);
  stream->startStreaming(source);
  // Published last: if loading or starting throws, the source gets no entry and can be tried
  // again. streamMutex_ is still held, so no other creation has filled the slot.
  std::lock_guard lock(mutex_);
  streams_[source] = stream;
  return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(source);
  return it == streams_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
  std::lock_guard lock(mutex_);
  if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + std::string(toString(source)));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() {
  std::lock_guard lock(mutex_);
  // A copy of the map, so the caller can walk it without the lock; the streams in it are shared.
  return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
  // Engines load (and download) their models outside the state lock.
  std::lock_guard creating(engineMutex_);
  {
    std::lock_guard lock(mutex_);
    if (auto engine = existing(engines_, source, logger_, "engine")) return engine;
  }
  const std::string name(toString(source));
  logger_.info("Creating " + StreamingModelVariants::displayName(variant) + " engine for source: " + name);
  std::shared_ptr<StreamingAsrManager> engine = StreamingModelVariants::createManager(variant);
  // Loaded before it goes into the map, so a failed load drops the engine and getEngine() still
  // finds none.
  engine->loadModels();
  std::lock_guard lock(mutex_);
  engines_[source] = engine;
  return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) {
  std::lock_guard lock(mutex_);
  auto it = engines_.find(source);
  return it == engines_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
  std::lock_guard lock(mutex_);
  if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + std::string(toString(source)));
}

void SlidingWindowAsrSession::cleanup() {
  std::lock_guard lock(mutex_);
  logger_.info("Cleaning up SlidingWindowAsrSession...");
  for (auto& [source, stream] : streams_) {
    stream->cancel();
    logger_.info("Cancelled stream for source: " + std::string(toString(source)));
  }
  for (auto& [source, engine] : engines_) {
    // One engine's failed reset must not keep the others from being reset or the maps from being
    // cleared.
    try {
      engine->reset();
    } catch (const std::exception&) {
    }
    logger_.info("Reset engine for source: " + std::string(toString(source)));
  }
  streams_.clear();
  engines_.clear();
  loadedModels_.reset();
  logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace voxlet
