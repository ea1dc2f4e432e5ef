/*
 * Chains four models: voice, text and start rows form one prefill input, the prefill's caches seed
 * a fresh decode state, the loop samples one token at a time, and the collected speech tokens pass
 * through flow and vocoder. A single generator made from the seed serves sampling, flow and
 * vocoder in turn, so changing the order or number of draws in one stage changes the later ones.
 * Input arrays, decode state and token lists are local to the call.
 */
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_synthesizer.h"

#include <algorithm>
#include <cstring>

#include "voxlet/shared/log_numbers.h"
#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_ml_support.h"
#include "voxlet/tts/chatterbox/chatterbox_sampling.h"
#include "voxlet/tts/chatterbox/chatterbox_vocoder_stages.h"

namespace voxlet::tts {
namespace {

using C = ChatterboxNanoConstants;
using chatterbox_support::checkedValues;
using chatterbox_support::int32Scalar;
using chatterbox_support::outputArray;
using chatterbox_support::requireCount;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// The copy length is fixed, which relies on the table widths having been checked at load time. The
// row is tested here because memcpy would otherwise read outside the table for a bad id.
void copyTableRow(const ChatterboxTable& table, int64_t row, float* to) {
  if (row < 0 || row >= table.rows) throw ChatterboxError::processingFailed("token " + std::to_string(row) + " outside its table");
  std::memcpy(to, table.row(row), static_cast<size_t>(C::hiddenSize) * sizeof(float));
}

}  // namespace

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string& text, float temperature,
                                                                        int topK, float topP, float repetitionPenalty,
                                                                        uint64_t seed) const {
  const auto& voice = *models.voice;
  const auto& tables = *models.tables;
  const auto ids = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
  const int condRows = static_cast<int>(voice.condEmb.rows);
  // The extra row is the start-of-speech embedding that closes the prompt: 4 conditioning rows and
  // 3 text ids give L = 8.
  const int L = condRows + static_cast<int>(ids.size()) + 1;
  // Text that does not fit is refused, not cut. The error also reports how many ids would fit:
  // with a window of 512 and 500 conditioning rows that is 512 - 1 - 500 = 11.
  if (L > C::prefillLength) throw ChatterboxError::textTooLong(static_cast<int>(ids.size()), C::prefillLength - 1 - condRows);

  Result result;
  auto embeds = MLMultiArray::make({1, C::prefillLength, C::hiddenSize}, MLMultiArrayDataType::float32);
  float* rows = embeds->data<float>();
  // Must stay after the length check, which guarantees that the conditioning rows fit the array.
  // Rows from L onward are not written here; input_len passes on how many are filled.
  std::memcpy(rows, voice.condEmb.values.data(), voice.condEmb.values.size() * sizeof(float));
  for (size_t k = 0; k < ids.size(); ++k) copyTableRow(tables.textEmb, ids[k], rows + (condRows + k) * C::hiddenSize);
  copyTableRow(tables.speechEmb, C::startSpeechToken, rows + static_cast<int64_t>(L - 1) * C::hiddenSize);

  auto start = Clock::now();
  const auto prefillOut = models.prefill->prediction(ml::MLDictionaryFeatureProvider(
      {{"inputs_embeds", MLFeatureValue::multiArray(embeds)}, {"input_len", MLFeatureValue::multiArray(int32Scalar(L))}}));
  result.prefillSeconds = secondsSince(start);
  const auto logitsArray = outputArray(*prefillOut, "logits");
  const auto kvK = outputArray(*prefillOut, "kv_k");
  const auto kvV = outputArray(*prefillOut, "kv_v");
  if (!logitsArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
  const int64_t cacheValues = C::layerCount * C::layerElements;
  // Seeding takes its sizes from the constants and not from the arrays, so the arrays' real counts
  // have to be matched first.
  requireCount(*kvK, cacheValues, "prefill kv_k");
  requireCount(*kvV, cacheValues, "prefill kv_v");
  auto logits = checkedValues(*logitsArray, C::outputVocabSize, "prefill logits");
  // Drops values past the vocabulary, so the sampler sees exactly one logit for each token id.
  logits.resize(C::outputVocabSize);

  auto state = models.decode->makeState();
  ChatterboxMLSupport::seedState(*state, *kvK, *kvV, C::layerCount, C::layerElements);

  start = Clock::now();
  SplitMix64 rng(seed);
  std::vector<int> generated;
  std::vector<int> speechTokens;
  auto step = MLMultiArray::make({1, 1, C::hiddenSize}, MLMultiArrayDataType::float32);
  auto position = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // Step n uses position L + n, so the context bounds the loop as well as maxNewTokens does; the
  // last position fed is at most maxContext - 2.
  const int maxSteps = std::min(C::maxContext - 1 - L, C::maxNewTokens);
  const int budget = generationBudget(models.capacity, static_cast<int>(voice.promptTokens.size()));
  // Each pass samples from the logits of the prediction before it; the first pass uses those of
  // the prefill.
  for (int n = 0;; ++n) {
    const int token = ChatterboxSampling::sampleNano(logits, generated, temperature, topK, topP, repetitionPenalty, rng);
    // The sampler gets the full history, including tokens that are not speech, for its repetition
    // penalty.
    generated.push_back(token);
    if (token == C::stopSpeechToken) {
      // The stop token counts as a step although it is not fed back: five tokens and a stop give
      // 6.
      result.decodeSteps = n + 1;
      break;
    }
    // The start-of-speech token and higher ids are kept out of the audio but are still fed back
    // below, so the model's sequence has no gap.
    if (token < C::startSpeechToken) speechTokens.push_back(token);
    // A run over budget fails instead of being shortened. With a budget of 7, the eighth speech
    // token throws before it is fed.
    if (static_cast<int>(speechTokens.size()) > budget) {
      throw ChatterboxError::generationTooLong(static_cast<int>(speechTokens.size()), budget);
    }
    copyTableRow(tables.speechEmb, token, step->data<float>());
    // Sampled tokens continue right after the prefill rows: with L = 8 the first goes to position
    // 8, the next to 9.
    position->data<int32_t>()[0] = L + n;
    const auto out = models.decode->prediction(
        ml::MLDictionaryFeatureProvider({{"inputs_embeds", MLFeatureValue::multiArray(step)},
                                         {"cur_len", MLFeatureValue::multiArray(position)}}),
        *state);
    const auto next = outputArray(*out, "logits");
    if (!next) throw ChatterboxError::processingFailed("decode outputs missing");
    logits = checkedValues(*next, C::outputVocabSize, "decode logits");
    logits.resize(C::outputVocabSize);
    // Reaching the limit is not an error: the newest logits stay unsampled and the tokens so far
    // are spoken.
    if (n + 1 == maxSteps) {
      result.decodeSteps = maxSteps;
      break;
    }
  }
  result.decodeSeconds = secondsSince(start);
  // Has to come before the silence is appended, which would make an empty run look like speech.
  if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  speechTokens.insert(speechTokens.end(), C::silenceTokenCount, C::silenceToken);

  start = Clock::now();
  const int tokenBucket = flowTokenBucket(models.capacity);
  const int melBucket = melFrameBucket(models.capacity);
  const auto mel = ChatterboxVocoderStages::runFlow(*models.flow, voice, speechTokens, tokenBucket, melBucket, rng);
  result.flowSeconds = secondsSince(start);

  start = Clock::now();
  // Each token stands for two mel frames: 10 prompt and 8 speech tokens give 20 and 16 frames. At
  // 480 samples a frame, the 16 make 7,680 samples.
  const int promptFrames = 2 * static_cast<int>(voice.promptTokens.size());
  const int melFrames = 2 * static_cast<int>(speechTokens.size());
  result.samples = ChatterboxVocoderStages::runVocoder(*models.vocoder, mel, promptFrames, melFrames, melBucket,
                                                       C::hiftHarmonics, C::samplesPerMelFrame, rng);
  result.vocoderSeconds = secondsSince(start);
  // Includes the appended silence tokens, so it matches the length of the samples.
  result.speechTokenCount = static_cast<int>(speechTokens.size());
  return result;
}

}  // namespace voxlet::tts
