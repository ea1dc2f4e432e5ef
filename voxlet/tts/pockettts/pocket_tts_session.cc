#include "voxlet/tts/pockettts/pocket_tts_session.h"

#include <random>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

using namespace PocketTtsSynthesizer;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsSession");
  return log;
}

const AppLogger& synthesizerLogger() {
  static const AppLogger log("PocketTtsSynthesizer");
  return log;
}

}  // namespace

std::unique_ptr<PocketTtsSession> PocketTtsSession::make(const PocketTtsVoiceData& voice, float temperature,
                                                         std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                         const PocketTtsModelSet& models) {
  const auto notFound = [](const std::string& what) { return PocketTTSError::modelNotFound(what); };
  if (!models.constants) throw notFound("PocketTTS constants not loaded");
  if (!models.condModel) throw notFound("PocketTTS cond_step model not loaded");
  if (!models.stepModel) throw notFound("PocketTTS flowlm_step model not loaded");
  if (!models.flowModel) throw notFound("PocketTTS flow_decoder model not loaded");
  if (!models.mimiModel) throw notFound("PocketTTS mimi_decoder model not loaded");
  if (!models.condLayerKeys) throw notFound("PocketTTS cond_step layer keys not discovered");
  if (!models.flowlmLayerKeys) throw notFound("PocketTTS flowlm_step layer keys not discovered");
  if (!models.mimiKeys) throw notFound("PocketTTS mimi_decoder keys not discovered");
  if (!models.languageRoot) throw notFound("PocketTTS repository not loaded");
  auto mimi = loadMimiInitialState(*models.languageRoot, *models.mimiKeys);
  auto bos = createBosEmbedding(models.constants->bosEmbedding);
  const uint64_t actualSeed = seed ? *seed : (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();

  // The voice part of the prefill, done once for the session.
  const bool fast = models.condPrefillModel && models.condPrefillLayerKeys;
  auto state = prefillKVCache(voice, {}, models.constants->bosBeforeVoice, *models.condModel, *models.condLayerKeys,
                              fast ? *models.condPrefillModel : *models.condModel, models.condPrefillLayerKeys, fast);
  const int position = static_cast<int>(state.positions.front()->number(0));
  synthesizerLogger().info("Session voice prefill at position " + std::to_string(position));
  const int maxTokens = effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, position);
  std::unique_ptr<PocketTtsSession> session(new PocketTtsSession(models, std::move(state), std::move(mimi),
                                                                 std::move(bos), actualSeed, temperature, language,
                                                                 maxTokens, position));
  session->worker_ = std::thread([s = session.get()] { s->generateLoop(); });
  return session;
}

PocketTtsSession::PocketTtsSession(const PocketTtsModelSet& models, KVCacheState voiceState, MimiState mimi,
                                   ml::MLMultiArrayPtr bosEmb, uint64_t seed, float temperature,
                                   PocketTtsLanguage language, int maxTokensPerChunk, int voiceCachePosition)
    : models_(models),
      voiceState_(std::move(voiceState)),
      mimi_(std::move(mimi)),
      bosEmb_(std::move(bosEmb)),
      rng_(seed),
      temperature_(temperature),
      language_(language),
      maxTokensPerChunk_(maxTokensPerChunk),
      voiceCachePosition_(voiceCachePosition) {}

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

void PocketTtsSession::cancel() {
  cancelled_.store(true);
  {
    std::lock_guard lock(mutex_);
    inputClosed_ = true;
    texts_.clear();
    changed_.notify_all();
  }
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

std::optional<AudioFrame> PocketTtsSession::nextFrame() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !frames_.empty() || ended_; });
  if (!frames_.empty()) {
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::nullopt;
}

void PocketTtsSession::push(AudioFrame frame) {
  std::lock_guard lock(mutex_);
  frames_.push_back(std::move(frame));
  changed_.notify_all();
}

void PocketTtsSession::generateLoop() {
  int utterance = 0;
  std::exception_ptr failure;
  while (true) {
    std::string text;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !texts_.empty() || inputClosed_; });
      if (texts_.empty() || cancelled_.load()) break;
      text = std::move(texts_.front());
      texts_.pop_front();
    }
    const std::string trimmed = trimWhiteSpace(text);
    if (trimmed.empty()) continue;
    const auto chunks = chunkTextWithMetadata(trimmed, *models_.constants->tokenizer, maxTokensPerChunk_,
                                              std::min(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk),
                                              voiceCachePosition_, language_);
    logger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
    try {
      for (size_t k = 0; k < chunks.size() && !cancelled_.load(); ++k)
        generateChunk(chunks[k], static_cast<int>(k), static_cast<int>(chunks.size()), utterance);
    } catch (...) {
      failure = std::current_exception();
      break;
    }
    ++utterance;
  }
  std::lock_guard lock(mutex_);
  inputClosed_ = true;
  texts_.clear();
  error_ = failure;
  ended_ = true;
  changed_.notify_all();
}

void PocketTtsSession::generateChunk(const TextChunk& chunk, int chunkIndex, int chunkCount, int utterance) {
  const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language_);
  logger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "'");
  const auto& constants = *models_.constants;
  const auto tokens = normalized.text.empty() ? std::vector<int32_t>{} : constants.tokenizer->encode(normalized.text);
  auto cache = cloneKVCacheState(voiceState_);
  conditionText(cache, embedTokens(tokens, constants), models_);
  ChunkRun run(models_, std::move(cache), chunk.text, normalized.framesAfterEos, mimi_, rng_, bosEmb_, temperature_,
               cancelled_, "Session chunk " + std::to_string(chunkIndex));
  while (auto step = run.next()) {
    AudioFrame frame;
    frame.samples = std::move(step->second);
    frame.frameIndex = step->first;
    frame.chunkIndex = chunkIndex;
    frame.chunkCount = chunkCount;
    frame.utteranceIndex = utterance;
    push(std::move(frame));
  }
}

}  // namespace voxlet::tts
