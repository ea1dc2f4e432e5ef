/*
 * Turns text into audio frames and hands them to a reader while later ones are still being made.
 * Stream::start() either wraps a session, when state models are loaded, or splits the text into
 * chunks and starts a worker thread. The worker conditions a new cache for each chunk, steps a
 * ChunkRun through it and pushes the samples into a bounded FrameQueue, from which Stream::next()
 * takes them. The decoder state and random generator belong to the Stream and are handed to each
 * run in turn. synthesize() drains a Stream into one WAV, and writeFileAtomically() stores bytes
 * on disk.
 */
#include "voxlet/tts/pockettts/pocket_tts_synthesis.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <utility>

#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/tts/pockettts/pocket_tts_session.h"
#include "voxlet/tts/shared/audio_post_processor.h"

namespace voxlet::tts::PocketTtsSynthesizer {
namespace {

PocketTTSError notFound(const std::string& what) { return PocketTTSError::modelNotFound(what); }

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", s);
  return text;
}

}  // namespace

// Throws for the first missing item, so that the later code can dereference these pointers without
// checks. The batch prefill model isn't required, because conditioning can also go one step at a
// time.
void requireCacheModels(const PocketTtsModelSet& models) {
  if (!models.condModel) throw notFound("PocketTTS cond_step model not loaded");
  if (!models.stepModel) throw notFound("PocketTTS flowlm_step model not loaded");
  if (!models.flowModel) throw notFound("PocketTTS flow_decoder model not loaded");
  if (!models.mimiModel) throw notFound("PocketTTS mimi_decoder model not loaded");
  if (!models.condLayerKeys) throw notFound("PocketTTS cond_step layer keys not discovered");
  if (!models.flowlmLayerKeys) throw notFound("PocketTTS flowlm_step layer keys not discovered");
  if (!models.mimiKeys) throw notFound("PocketTTS mimi_decoder keys not discovered");
  if (!models.languageRoot) throw notFound("PocketTTS repository not loaded");
}

// A given seed is used as it is, even 0, because the test is for presence and not for value.
// Otherwise two draws from the random device fill the upper and lower 32 bits.
uint64_t seedOrRandom(std::optional<uint64_t> seed) {
  if (seed) return *seed;
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

std::unique_ptr<Stream> Stream::start(const std::string& text, const PocketTtsVoiceData& voice, float temperature,
                                      std::optional<uint64_t> seed, int maxTokensPerChunk,
                                      PocketTtsLanguage language, const PocketTtsModelSet& models) {
  componentLogger<"PocketTtsSynthesizer">().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
  // Temperature and voice are checked ahead of both paths, so bad arguments throw to the caller of
  // start() and not later from next().
  validateTemperature(temperature);
  const int voicePosition = voiceCachePosition(voice);
  const int maxTokens = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition);
  // With state models the session does the generating: it receives the whole text and is told that
  // no more follows. The Stream gets no chunks and no worker, and next() reads from the session.
  if (models.stateModels) {
    auto session = PocketTtsSession::makeStateSession(voice, temperature, seed, language, maxTokensPerChunk, models);
    session->enqueue(text);
    session->finish();
    std::unique_ptr<Stream> stream(new Stream(models, voice, {}, {}, nullptr, 0, temperature, language));
    stream->session_ = std::move(session);
    return stream;
  }
  if (!models.constants) throw notFound("PocketTTS constants not loaded");
  auto chunks = chunkTextWithMetadata(text, *models.constants->tokenizer, maxTokens,
                                      std::min(maxTokens, PocketTtsConstants::preferredTokensPerChunk), voicePosition,
                                      language);
  requireCacheModels(models);
  auto mimi = loadMimiInitialState(*models.languageRoot, *models.mimiKeys);
  auto bos = createBosEmbedding(models.constants->bosEmbedding);
  const uint64_t actualSeed = seedOrRandom(seed);
  std::unique_ptr<Stream> stream(new Stream(models, voice, std::move(chunks), std::move(mimi), std::move(bos),
                                            actualSeed, temperature, language));
  // Started last, when the Stream is fully built and nothing after it can throw. The thread holds
  // a plain pointer, which stays valid because the destructor joins before the members go away.
  stream->worker_ = std::thread([s = stream.get()] { s->generate(); });
  return stream;
}

Stream::Stream(const PocketTtsModelSet& models, PocketTtsVoiceData voice, std::vector<TextChunk> chunks,
               MimiState mimi, ml::MLMultiArrayPtr bosEmb, uint64_t seed, float temperature,
               PocketTtsLanguage language)
    : models_(models),
      voice_(std::move(voice)),
      chunks_(std::move(chunks)),
      mimi_(std::move(mimi)),
      bosEmb_(std::move(bosEmb)),
      rng_(seed),
      temperature_(temperature),
      language_(language) {}

ChunkRun::ChunkRun(const PocketTtsModelSet& models, KVCacheState cache, const std::string& chunkText,
                   int framesAfterEos, MimiState& mimi, SeededRNG& rng, ml::MLMultiArrayPtr bosEmb, float temperature,
                   const std::atomic<bool>& cancelled, std::string logLabel)
    : models_(models),
      cache_(std::move(cache)),
      mimi_(mimi),
      rng_(rng),
      bosEmb_(std::move(bosEmb)),
      temperature_(temperature),
      cancelled_(cancelled),
      logLabel_(std::move(logLabel)),
      framesAfterEos_(framesAfterEos) {
  position_ = kvCachePosition(cache_);
  // The frame limit is the smaller of the free cache positions and an estimate from the text. If
  // conditioning ends at 400 of 512, 112 remain: an estimate of 200 gives 112 frames, an estimate
  // of 60 gives 60. A negative remainder counts as 0.
  remaining_ = PocketTtsConstants::kvCacheMaxLen - position_;
  maxFrames_ = std::min(std::max(remaining_, 0), estimateMaxFrames(chunkText));
  // The first step has no previous latent to feed back. Models with vCacheKeys start from the BOS
  // embedding, the others from a NaN sequence.
  sequence_ = models_.flowlmLayerKeys->vCacheKeys ? createSequenceFromLatent(models_.constants->bosEmbedding)
                                                  : createNaNSequence();
}

// Ends the run, frees the cache early and decides whether running out of room is an error. It
// always returns false, and a cancelled run never throws here.
bool ChunkRun::finish() {
  done_ = true;
  cache_ = {};
  if (cancelled_.load()) return false;
  const int free = std::max(remaining_, 0);
  // The speech is complete if the end was detected and its tail fits the free positions. With 112
  // free and a tail of 5, an end at step 100 needs 105 and passes, while one at 110 needs 115 and
  // throws. If the text estimate was the smaller limit, reaching it is a normal end.
  const bool complete = eosStep_ && *eosStep_ + framesAfterEos_ + PocketTtsConstants::extraFramesAfterDetection <= free;
  if (maxFrames_ == free && !complete)
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position_) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
  return false;
}

// Runs one step and returns its index with the decoded samples, or nothing once the run is over.
// After that, done_ keeps further calls from touching the released cache.
std::optional<std::pair<int, std::vector<float>>> ChunkRun::next() {
  if (done_) return std::nullopt;
  if (step_ >= maxFrames_ || cancelled_.load()) {
    finish();
    return std::nullopt;
  }
  const int step = step_++;
  const auto result = runFlowLMStep(sequence_, bosEmb_, cache_, *models_.stepModel, *models_.flowlmLayerKeys);
  // The first detection alone is kept, so later high logits don't lengthen the tail.
  if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep_) {
    eosStep_ = step;
    componentLogger<"PocketTtsSynthesizer">().info(logLabel_ + " EOS at step " + std::to_string(step));
  }
  // Tested before decoding, so the step that ends the run costs no decoder work and gives no
  // audio. With an end at step 40 and a tail of 5, steps 40 to 44 still produce frames and step 45
  // stops.
  if (eosStep_ && step >= *eosStep_ + framesAfterEos_ + PocketTtsConstants::extraFramesAfterDetection) {
    finish();
    return std::nullopt;
  }
  const auto latent = flowDecode(result.transformerOut, temperature_, *models_.flowModel, rng_);
  auto samples = runMimiDecoder(latent, mimi_, *models_.mimiModel, *models_.mimiKeys);
  // The latent just made is the input of the next step, so steps can't be reordered or run side by
  // side.
  sequence_ = createSequenceFromLatent(latent);
  return std::make_pair(step, std::move(samples));
}

// Appends embeddings to the cache in order, in batches when both the prefill model and its layer
// keys are present and otherwise one at a time. An empty list changes nothing.
void conditionText(KVCacheState& cache, const std::vector<std::vector<float>>& embeddings,
                   const PocketTtsModelSet& models) {
  if (embeddings.empty()) return;
  if (models.condPrefillModel && models.condPrefillLayerKeys) {
    // Rows are laid end to end and just their number is passed on, so each embedding must be
    // transformerDim long.
    std::vector<float> flat;
    flat.reserve(embeddings.size() * PocketTtsConstants::transformerDim);
    for (const auto& e : embeddings) flat.insert(flat.end(), e.begin(), e.end());
    runCondPrefill(flat, static_cast<int>(embeddings.size()), cache, *models.condPrefillModel,
                   *models.condPrefillLayerKeys);
  } else {
    for (const auto& e : embeddings) runCondStep(e, 0, cache, *models.condModel, *models.condLayerKeys);
  }
}

void Stream::beginChunk() {
  const auto& chunk = chunks_[chunk_];
  const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language_);
  componentLogger<"PocketTtsSynthesizer">().info("Stream chunk " + std::to_string(chunk_ + 1) + "/" +
                                                 std::to_string(chunks_.size()) + ": '" + normalized.text + "'");
  const auto& constants = *models_.constants;
  // Text that is empty after normalizing skips the tokenizer and conditions on no tokens.
  const auto tokens = normalized.text.empty() ? std::vector<int32_t>{} : constants.tokenizer->encode(normalized.text);
  const bool fast = models_.condPrefillModel && models_.condPrefillLayerKeys;
  // Without the batch model, the step model fills the reference parameter so that a null pointer
  // isn't dereferenced; the fast flag tells the callee which path applies.
  auto cache = prefillKVCache(voice_, embedTokens(tokens, constants), constants.bosBeforeVoice, *models_.condModel,
                              *models_.condLayerKeys, fast ? *models_.condPrefillModel : *models_.condModel,
                              models_.condPrefillLayerKeys, fast);
  run_ = std::make_unique<ChunkRun>(models_, std::move(cache), chunk.text, normalized.framesAfterEos, mimi_, rng_,
                                    bosEmb_, temperature_, cancelled_, "Stream chunk " + std::to_string(chunk_ + 1));
}

// Cancelling must come before the join: the worker may be waiting in push() on a full queue, and
// the discard in cancel() wakes it. Otherwise the join could wait forever.
Stream::~Stream() {
  cancel();
  if (worker_.joinable()) worker_.join();
}

void Stream::cancel() {
  // Set before the queue is closed, so a worker whose push() is refused finds the flag at its next
  // loop test and stops. generate() relies on this, as it ignores what push() returns.
  cancelled_.store(true);
  if (session_) session_->cancel();
  // What was made and not read is not wanted any more.
  frames_.discard();
}

// Worker thread body. An exception leaving a thread function would end the process, so it is
// caught and passed to end(), which lets the reader receive it.
void Stream::generate() {
  std::exception_ptr failure;
  try {
    while (chunk_ < chunks_.size() && !cancelled_.load()) {
      if (!run_) beginChunk();
      if (auto step = run_->next()) {
        AudioFrame frame;
        frame.samples = std::move(step->second);
        frame.frameIndex = step->first;
        frame.chunkIndex = static_cast<int>(chunk_);
        frame.chunkCount = static_cast<int>(chunks_.size());
        frames_.push(std::move(frame));
        continue;
      }
      // The run gave nothing more, so the chunk is done. Clearing run_ makes the next pass call
      // beginChunk(), which builds a fresh cache.
      run_.reset();
      ++chunk_;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  run_.reset();
  frames_.end(failure);
}

// The end is final: after an empty result or an exception, finished_ makes later calls return
// nothing without asking the session or queue again.
std::optional<AudioFrame> Stream::next() {
  if (finished_) return std::nullopt;
  try {
    auto frame = session_ ? session_->nextFrame() : frames_.pop();
    if (!frame) finished_ = true;
    return frame;
  } catch (...) {
    finished_ = true;
    throw;
  }
}

// Blocks while framesAheadOfReader frames are waiting, which keeps generation from running far
// ahead of playback. Returns false, dropping the frame, once the queue is closed.
bool FrameQueue::push(AudioFrame frame) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return frames_.size() < static_cast<size_t>(framesAheadOfReader) || closed_; });
  if (closed_) return false;
  frames_.push_back(std::move(frame));
  changed_.notify_all();
  return true;
}

// Waits for a frame, the end or a discard. Frames already queued are delivered before a failure is
// reported, while a discard overrides both.
std::optional<AudioFrame> FrameQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !frames_.empty() || ended_ || discarded_; });
  if (discarded_) return std::nullopt;
  if (!frames_.empty()) {
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    changed_.notify_all();  // room for the generation thread
    return frame;
  }
  // Taking the error out of the queue means it is thrown once; a further call returns nothing.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::nullopt;
}

// Sets the end and its error under one lock, so a reader can't see the end without the error that
// belongs to it. Queued frames stay readable.
void FrameQueue::end(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  ended_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

// Refuses new frames but keeps the queued ones. A reader on an empty queue goes on waiting,
// because pop() looks at ended_ and discarded_, not at closed_.
void FrameQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// Closes both sides at once: a waiting push() returns false and a waiting pop() returns nothing.
void FrameQueue::discard() {
  std::lock_guard lock(mutex_);
  closed_ = discarded_ = true;
  frames_.clear();
  changed_.notify_all();
}

SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voice, float temperature,
                           std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk, PocketTtsLanguage language,
                           const PocketTtsModelSet& models) {
  componentLogger<"PocketTtsSynthesizer">().info("PocketTTS synthesizing with custom voice: '" + text + "'");
  const auto started = std::chrono::steady_clock::now();
  auto stream = Stream::start(text, voice, temperature, seed, maxTokensPerChunk, language, models);
  SynthesisResult result;
  // A failure in next() leaves through this loop, so the caller gets the exception and no partial
  // audio.
  while (auto frame = stream->next()) {
    result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
    ++result.frameCount;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  componentLogger<"PocketTtsSynthesizer">().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                                                 seconds(elapsed) + "s");
  // Must run before the WAV is built, so that the encoded audio includes the processing.
  if (deEss) AudioPostProcessor::applyTtsPostProcessing(result.samples, PocketTtsConstants::audioSampleRate, -3, false);
  result.audio = AudioWAV::data(result.samples, PocketTtsConstants::audioSampleRate, true);
  componentLogger<"PocketTtsSynthesizer">().info(
      "Audio duration: " + seconds(static_cast<double>(result.samples.size()) / PocketTtsConstants::audioSampleRate) +
      "s");
  return result;
}

// Writes a hidden file beside the destination and renames it into place, so a failed write leaves
// an existing file alone. Process 42 writing out.wav uses .out.wav.partial-42. Staying in the same
// directory keeps the rename within one file system.
void writeFileAtomically(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes) {
  namespace fs = std::filesystem;
  const fs::path temporary =
      destination.parent_path() / ("." + destination.filename().string() + ".partial-" + std::to_string(::getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing first brings buffered write errors to light before the check, which also catches a
    // failed open. The enclosing block closes the file before the rename.
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw fs::filesystem_error("cannot write audio file", temporary, std::make_error_code(std::errc::io_error));
    }
  }
  std::error_code error;
  // The form that doesn't throw leaves room to delete the temporary file before the error is
  // raised. The cleanup's own error is dropped so that it can't hide the first one.
  fs::rename(temporary, destination, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw fs::filesystem_error("cannot replace audio file", destination, error);
  }
}

}  // namespace voxlet::tts::PocketTtsSynthesizer
