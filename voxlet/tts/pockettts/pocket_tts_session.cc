/*
 * Builds a session on the caller's thread and then hands all speaking to one worker thread. The
 * factories check the models, place the voice in the cache or keep it for later, and start the
 * worker last. The worker takes texts from a locked queue, splits them into chunks, and generates
 * each chunk from the voice onward with either the cache models or the stateful engine. Frames
 * leave through a bounded queue, which also carries the end of the session or its error. The
 * decoder state and noise generator pass from chunk to chunk, so chunks must run in order.
 */
#include "voxlet/tts/pockettts/pocket_tts_session.h"

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {

// Prefills the voice before the worker exists, so errors in that step reach the caller directly. A
// model set with state models goes to makeStateSession instead, and the cache models are then not
// required.
std::unique_ptr<PocketTtsSession> PocketTtsSession::make(const PocketTtsVoiceData& voice, float temperature,
                                                         std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                         const PocketTtsModelSet& models) {
  PocketTtsSynthesizer::validateTemperature(temperature);
  const auto notFound = [](const std::string& what) { return PocketTTSError::modelNotFound(what); };
  if (models.stateModels)
    return makeStateSession(voice, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk, models);
  if (!models.constants) throw notFound("PocketTTS constants not loaded");
  PocketTtsSynthesizer::requireCacheModels(models);
  auto mimi = PocketTtsSynthesizer::loadMimiInitialState(*models.languageRoot, *models.mimiKeys);
  auto bos = PocketTtsSynthesizer::createBosEmbedding(models.constants->bosEmbedding);
  const uint64_t actualSeed = PocketTtsSynthesizer::seedOrRandom(seed);

  // The voice part of the prefill, done once for the session.
  const bool fast = models.condPrefillModel && models.condPrefillLayerKeys;
  // The empty second argument means that no text is conditioned here; generateChunk adds each
  // chunk's text to its own copy. The separate prefill model is used when both it and its layer
  // keys are present, otherwise the conditioning model does the work.
  auto state = PocketTtsSynthesizer::prefillKVCache(
      voice, {}, models.constants->bosBeforeVoice, *models.condModel, *models.condLayerKeys,
      fast ? *models.condPrefillModel : *models.condModel, models.condPrefillLayerKeys, fast);
  const int position = PocketTtsSynthesizer::kvCachePosition(state);
  componentLogger<"PocketTtsSynthesizer">().info("Session voice prefill at position " + std::to_string(position));
  // The token limit depends on the position the voice has reached, because voice, text and
  // generated frames share one cache.
  const int maxTokens =
      PocketTtsSynthesizer::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, position);
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<PocketTtsSession> session(new PocketTtsSession(models, std::move(state), std::move(mimi),
                                                                 std::move(bos), actualSeed, temperature, language,
                                                                 maxTokens, position));
  session->start();
  return session;
}

// Runs no language model here: the voice position is computed from the voice data, and the voice
// snapshot is made by the worker on the first chunk. An error in making that snapshot therefore
// comes out of nextFrame(), not out of this call.
std::unique_ptr<PocketTtsSession> PocketTtsSession::makeStateSession(const PocketTtsVoiceData& voice,
                                                                     float temperature, std::optional<uint64_t> seed,
                                                                     PocketTtsLanguage language, int maxTokensPerChunk,
                                                                     const PocketTtsModelSet& models) {
  // Checked again because callers can also enter here without going through make().
  PocketTtsSynthesizer::validateTemperature(temperature);
  const auto notFound = [](const std::string& what) { return PocketTTSError::modelNotFound(what); };
  // The worker dereferences the constants, state models, decoder and decoder keys without testing
  // them again, so they must all be present before it starts.
  if (!models.constants) throw notFound("PocketTTS constants not loaded");
  if (!models.stateModels) throw notFound("PocketTTS state models not loaded");
  if (!models.mimiModel) throw notFound("PocketTTS mimi_decoder model not loaded");
  if (!models.mimiKeys) throw notFound("PocketTTS mimi_decoder keys not discovered");
  if (!models.languageRoot) throw notFound("PocketTTS repository not loaded");
  auto mimi = PocketTtsSynthesizer::loadMimiInitialState(*models.languageRoot, *models.mimiKeys);
  auto bos = PocketTtsSynthesizer::createBosEmbedding(models.constants->bosEmbedding);
  const uint64_t actualSeed = PocketTtsSynthesizer::seedOrRandom(seed);
  const int position = PocketTtsSynthesizer::voiceCachePosition(voice);
  const int maxTokens = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
  // The cache state stays empty: with state models set, generateChunk branches away before it
  // would copy it.
  std::unique_ptr<PocketTtsSession> session(new PocketTtsSession(models, {}, std::move(mimi), std::move(bos),
                                                                 actualSeed, temperature, language, maxTokens,
                                                                 position));
  // Must be set before start(), since the worker reads it without a lock.
  session->stateVoice_ = voice;
  session->start();
  return session;
}

// The thread holds a plain pointer to this session, so the object must be complete at this point
// and must outlive the thread; the destructor joins it.
void PocketTtsSession::start() {
  worker_ = std::thread([this] { generateLoop(); });
}

// Builds the voice's starting state once and then returns the kept copy. A stored cache is
// converted, a voice without a prompt gives a zeroed state, and a cloned voice is run through the
// engine. The second and third cases need engine_, which generateChunkStateful creates first.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceSnapshot() {
  if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
  if (!stateVoice_) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
  const int layers = transformerLayers(language_);
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  if (stateVoice_->cacheSnapshot) {
    snapshot = PocketTtsStateEngine::fp16Snapshot(*stateVoice_->cacheSnapshot, layers);
  } else if (stateVoice_->promptLength <= 0) {
    engine_->resetToZero();
    snapshot = engine_->captureSnapshot();
  } else {
    const auto& before = models_.constants->bosBeforeVoice;
    if (!before)
      throw PocketTTSError::processingFailed(
          "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack (Voxlet "
          "#592 fix).");
    const size_t promptValues = static_cast<size_t>(stateVoice_->promptLength) * PocketTtsConstants::transformerDim;
    // The leading vector must be exactly one row. The prompt may hold more than promptLength rows,
    // and the surplus is ignored, but with fewer the copy below would read past its end.
    if (before->size() != static_cast<size_t>(PocketTtsConstants::transformerDim) ||
        stateVoice_->audioPrompt.size() < promptValues)
      throw PocketTTSError::processingFailed("PocketTTS cloned voice or bos_before_voice has the wrong size");
    // The row before the voice comes first, then the prompt. A prompt of 2 rows of 1024 values
    // gives 3 rows, 3072 values, hence the promptLength + 1 passed to prefill.
    std::vector<float> flat(*before);
    flat.insert(flat.end(), stateVoice_->audioPrompt.begin(),
                stateVoice_->audioPrompt.begin() + static_cast<ptrdiff_t>(promptValues));
    engine_->resetToZero();
    engine_->prefill(flat, stateVoice_->promptLength + 1);
    snapshot = engine_->captureSnapshot();
  }
  // Checks the position before the snapshot is kept, so one that cannot index the cache is not
  // reused by later chunks.
  const int position = PocketTtsStateEngine::cachePosition(snapshot.position, "PocketTTS voice snapshot position");
  stateVoiceSnapshot_ = std::move(snapshot);
  componentLogger<"PocketTtsSession">().info("Session state voice snapshot ready at position " +
                                             std::to_string(position));
  return *stateVoiceSnapshot_;
}

// Restores the voice, prefills the chunk's text, then generates one frame per step, feeding each
// latent back as the next input.
void PocketTtsSession::generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex,
                                             int chunkCount, int utterance) {
  // Created on the worker at the first chunk and reused afterwards; reset() below makes it ready
  // for each new chunk.
  if (!engine_) engine_ = std::make_unique<PocketTtsStateEngine>(*models_.stateModels, transformerLayers(language_));
  const auto& snapshot = stateVoiceSnapshot();
  const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, language_);
  componentLogger<"PocketTtsSession">().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" +
                                             normalized.text + "'");
  const auto& constants = *models_.constants;
  const auto tokens = normalized.text.empty() ? std::vector<int32_t>{} : constants.tokenizer->encode(normalized.text);
  std::vector<float> flat;
  for (const auto& e : PocketTtsSynthesizer::embedTokens(tokens, constants))
    flat.insert(flat.end(), e.begin(), e.end());
  // Without this restore the chunk would continue after the text and frames of the previous one,
  // and the cache would fill up over the session.
  engine_->reset(snapshot);
  engine_->prefill(flat, static_cast<int>(tokens.size()));
  const int position = engine_->cachePosition();
  componentLogger<"PocketTtsSession">().info("State KV prefilled to position " + std::to_string(position));
  const int remaining = PocketTtsConstants::kvCacheMaxLen - position;
  // Each step takes one cache position, so the frame count is bounded by the room left as well as
  // by the estimate. With capacity 512 and conditioning ending at 110, at most 402 frames fit.
  const int maxFrames = std::min(std::max(remaining, 0), PocketTtsSynthesizer::estimateMaxFrames(chunk.text));
  const int tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
  std::vector<float> sequence = constants.bosEmbedding;
  std::optional<int> eosStep;
  for (int step = 0; step < maxFrames; ++step) {
    if (cancelled_.load()) break;
    // The generator is shared by all chunks, so adding or removing a draw here changes the noise
    // of everything spoken later.
    const auto noise = PocketTtsSynthesizer::flowNoise(temperature_, rng_);
    const auto frame = engine_->generateFrame(sequence, noise);
    // The first detection counts; later high logits do not move the end.
    if (frame.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
      eosStep = step;
      componentLogger<"PocketTtsSession">().info("Session chunk " + std::to_string(chunkIndex) +
                                                 " (state) EOS at step " + std::to_string(step));
    }
    // With the end detected at step 5 and a tail of 3, steps 5, 6 and 7 are still spoken and step
    // 8 is dropped, which gives 8 frames. Leaving before the decoder runs keeps the dropped frame
    // out of the Mimi state.
    if (eosStep && step >= *eosStep + tail) break;
    PocketTtsSynthesizer::AudioFrame out;
    out.samples = PocketTtsSynthesizer::runMimiDecoder(frame.latent, mimi_, *models_.mimiModel, *models_.mimiKeys);
    out.frameIndex = step;
    out.chunkIndex = chunkIndex;
    out.chunkCount = chunkCount;
    out.utteranceIndex = utterance;
    frames_.push(std::move(out));
    sequence = frame.latent;
  }
  // A cancelled loop often has no end of speech either, and must not be reported below as a full
  // cache.
  if (cancelled_.load()) return;
  const int free = std::max(remaining, 0);
  // Applies when the cache, not the estimate, set the limit. With 40 free positions and a tail of
  // 6, an end at step 34 just fits, while one at step 35 needs 41 and throws. No free position at
  // all throws too. Stopping at a smaller estimate without an end of speech is accepted.
  if (maxFrames == free && (!eosStep || *eosStep + tail > free))
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
}

PocketTtsSession::PocketTtsSession(const PocketTtsModelSet& models, PocketTtsSynthesizer::KVCacheState voiceState,
                                   PocketTtsSynthesizer::MimiState mimi, ml::MLMultiArrayPtr bosEmb, uint64_t seed,
                                   float temperature, PocketTtsLanguage language, int maxTokensPerChunk,
                                   int voiceCachePosition)
    : models_(models),
      voiceState_(std::move(voiceState)),
      mimi_(std::move(mimi)),
      bosEmb_(std::move(bosEmb)),
      rng_(seed),
      temperature_(temperature),
      language_(language),
      maxTokensPerChunk_(maxTokensPerChunk),
      voiceCachePosition_(voiceCachePosition) {}

// Joining here matters twice: the worker uses the members about to be destroyed, and destroying a
// joinable std::thread ends the program.
PocketTtsSession::~PocketTtsSession() { cancel(); }

void PocketTtsSession::enqueue(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (inputClosed_) return;
  texts_.push_back(text);
  changed_.notify_all();
}

void PocketTtsSession::finish() {
  std::lock_guard lock(mutex_);
  inputClosed_ = true;
  changed_.notify_all();
}

// The flag is set before the waits are released, so a worker that wakes up sees the cancellation.
// The mutex is released before the join because the worker takes it once more on its way out.
void PocketTtsSession::cancel() {
  cancelled_.store(true);
  {
    std::lock_guard lock(mutex_);
    inputClosed_ = true;
    texts_.clear();
    changed_.notify_all();
  }
  frames_.close();  // a generation waiting for the reader stops too
  // The first test lets the destructor call this again after an explicit cancel; the second keeps
  // the worker from joining itself.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

std::optional<PocketTtsSynthesizer::AudioFrame> PocketTtsSession::nextFrame() { return frames_.pop(); }

// Speaks texts until the input is closed and drained, the session is cancelled or a chunk fails,
// then ends the frame queue.
void PocketTtsSession::generateLoop() {
  int utterance = 0;
  std::exception_ptr failure;
  while (true) {
    std::string text;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !texts_.empty() || inputClosed_; });
      // An empty queue after the wait means that the input was closed. After finish() the
      // remaining texts are still taken first, whereas a cancellation leaves at once.
      if (texts_.empty() || cancelled_.load()) break;
      text = std::move(texts_.front());
      texts_.pop_front();
    }
    const std::string trimmed = trimWhiteSpace(text);
    // Blank text uses no utterance number, so the next spoken text follows on without a gap.
    if (trimmed.empty()) continue;
    // The preferred chunk size may not exceed the hard limit, which a long voice can lower: a
    // limit of 20 with a preference of 30 gives 20.
    const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(
        trimmed, *models_.constants->tokenizer, maxTokensPerChunk_,
        std::min(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk), voiceCachePosition_, language_);
    componentLogger<"PocketTtsSession">().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) +
                                               " chunk(s)");
    try {
      for (size_t k = 0; k < chunks.size() && !cancelled_.load(); ++k)
        generateChunk(chunks[k], static_cast<int>(k), static_cast<int>(chunks.size()), utterance);
    } catch (...) {
      // An exception may not leave the thread function, so it is kept and handed to the reader
      // through the frame queue.
      failure = std::current_exception();
      break;
    }
    ++utterance;
  }
  {
    // After a failure this closes the input as well: waiting texts are dropped and later enqueue()
    // calls do nothing.
    std::lock_guard lock(mutex_);
    inputClosed_ = true;
    texts_.clear();
  }
  frames_.end(failure);
}

void PocketTtsSession::generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                                     int utterance) {
  if (models_.stateModels) {
    generateChunkStateful(chunk, chunkIndex, chunkCount, utterance);
    return;
  }
  if (!models_.condModel || !models_.stepModel || !models_.flowModel || !models_.condLayerKeys ||
      !models_.flowlmLayerKeys)
    throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
  const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, language_);
  componentLogger<"PocketTtsSession">().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text +
                                             "'");
  const auto& constants = *models_.constants;
  const auto tokens = normalized.text.empty() ? std::vector<int32_t>{} : constants.tokenizer->encode(normalized.text);
  // Conditioning and generation write into the cache, so they work on a copy and the voice prefill
  // stays as it was for the next chunk.
  auto cache = PocketTtsSynthesizer::cloneKVCacheState(voiceState_);
  PocketTtsSynthesizer::conditionText(cache, PocketTtsSynthesizer::embedTokens(tokens, constants), models_);
  // Receives the session's own decoder state, generator and cancel flag, so sound and noise
  // continue from the last chunk and a cancellation can stop the run between steps.
  PocketTtsSynthesizer::ChunkRun run(models_, std::move(cache), chunk.text, normalized.framesAfterEos, mimi_, rng_,
                                     bosEmb_, temperature_, cancelled_, "Session chunk " + std::to_string(chunkIndex));
  while (auto step = run.next()) {
    PocketTtsSynthesizer::AudioFrame frame;
    frame.samples = std::move(step->second);
    frame.frameIndex = step->first;
    frame.chunkIndex = chunkIndex;
    frame.chunkCount = chunkCount;
    frame.utteranceIndex = utterance;
    frames_.push(std::move(frame));
  }
}

}  // namespace voxlet::tts
