/*
 * Turns text into samples by building a two-stream prompt, running the prefill once, and then
 * alternating between sampling a token and feeding it back to the decoder. Logits and attention
 * from one model call drive the next choice, while the key and value caches live in a decoder
 * state created for the call. The tokens collected in that loop go through the flow stage to a mel
 * and from there to the vocoder. One generator is passed through sampling, flow and vocoder in
 * that order, so an extra draw in an early stage changes all later ones.
 */
#include "voxlet/tts/chatterbox/chatterbox_synthesizer.h"

#include <unicode/locid.h>

#include <algorithm>
#include <cstring>

#include "voxlet/shared/log_numbers.h"
#include "voxlet/tts/chatterbox/chatterbox_alignment_analyzer.h"
#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_ml_support.h"
#include "voxlet/tts/chatterbox/chatterbox_vocoder_stages.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

using C = ChatterboxConstants;
using chatterbox_support::checkedValues;
using chatterbox_support::int32Scalar;
using chatterbox_support::outputArray;
using chatterbox_support::requireCount;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
constexpr int kHeads = 3;
constexpr int kVocab = C::outputVocabSize;

// Ids and positions both come through here, so one outside its table raises an error instead of
// reading past the end. The pointer borrows from the table and must not outlive it.
const float* tableRow(const ChatterboxTable& table, int64_t row, const char* name) {
  if (row < 0 || row >= table.rows) {
    throw ChatterboxError::processingFailed(std::string("row ") + std::to_string(row) + " outside the " + name + " table");
  }
  return table.row(row);
}

// to = a + b, one embedding row.
void addRows(float* to, const float* a, const float* b) {
  for (int i = 0; i < C::hiddenSize; ++i) to[i] = a[i] + b[i];
}

std::string lowerCased(const std::string& text) {
  auto u = toUnicode(text);
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

}  // namespace

std::vector<float> ChatterboxSynthesizer::guide(const std::vector<float>& logits, float w) {
  std::vector<float> guided(kVocab);
  for (int i = 0; i < kVocab; ++i) {
    const float c = logits[i];
    const float u = logits[kVocab + i];
    guided[i] = c + w * (c - u);
  }
  return guided;
}

std::vector<std::vector<float>> ChatterboxSynthesizer::prefillAlignRows(const std::vector<float>& attention,
                                                                        int contextLen) {
  std::vector<std::vector<float>> rows(2, std::vector<float>(contextLen, 0.0f));
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < contextLen; ++k) {
      float sum = 0;
      // The layout is head, row, position, with 1024 positions per row: head 1, row 1, position 5
      // is at 2048 + 1024 + 5 = 3077. contextLen must therefore not exceed 1024.
      for (int h = 0; h < kHeads; ++h) sum += attention[h * 2048 + r * 1024 + k];
      rows[r][k] = sum / kHeads;
    }
  }
  return rows;
}

// A decode step has one row per head, so the heads lie 1024 apart here and not 2048 as in the
// prefill.
std::vector<float> ChatterboxSynthesizer::decodeAlignRow(const std::vector<float>& attention, int contextLen) {
  std::vector<float> row(contextLen);
  for (int j = 0; j < contextLen; ++j) row[j] = (attention[j] + attention[1024 + j] + attention[2048 + j]) / kHeads;
  return row;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text, const std::string& language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                uint64_t seed) const {
  const auto code = lowerCased(language);
  if (!C::supportedLanguages().count(code)) throw ChatterboxError::unsupportedLanguage(code);
  const auto& voice = *models.voice;
  const auto& tables = *models.tables;
  std::vector<int> ids{C::startTextToken};
  for (const int id : models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code)) ids.push_back(id);
  ids.push_back(C::stopTextToken);
  const int n = static_cast<int>(ids.size());
  const int M = static_cast<int>(voice.condEmb.rows);
  // The prompt is the voice rows, the text ids and two start rows: with M = 30 and n = 20, L is 52
  // and the start rows sit at 50 and 51.
  const int L = M + n + 2;
  // n includes the start and stop text tokens, and so does the limit reported with it.
  if (L > C::prefillLength) throw ChatterboxError::textTooLong(n, C::prefillLength - 2 - M);

  Result result;
  auto start = Clock::now();
  auto embeds = MLMultiArray::make({2, C::prefillLength, C::hiddenSize}, MLMultiArrayDataType::float32);
  {
    std::vector<float> startRow(C::hiddenSize);
    // Both start rows use speech position 0, which is why the first sampled token takes position 1
    // in the loop.
    addRows(startRow.data(), tableRow(tables.speechEmb, C::startSpeechToken, "speech"),
            tableRow(tables.speechPos, 0, "speech position"));
    for (int stream = 0; stream < 2; ++stream) {
      float* rows = embeds->data<float>() + static_cast<int64_t>(stream) * C::prefillLength * C::hiddenSize;
      // Copies all voice values to the front of each stream, so they must fill exactly M rows of
      // hiddenSize for the text to follow at row M.
      std::memcpy(rows, voice.condEmb.values.data(), voice.condEmb.values.size() * sizeof(float));
      for (int k = 0; k < n; ++k) {
        float* to = rows + static_cast<int64_t>(M + k) * C::hiddenSize;
        const float* position = tableRow(tables.textPos, k, "text position");
        // Stream 0 carries the text and stream 1 only its positions. guide() relies on this order
        // when it reads the first logits row as conditional.
        if (stream == 0) {
          addRows(to, tableRow(tables.textEmb, ids[k], "text"), position);
        } else {
          std::memcpy(to, position, C::hiddenSize * sizeof(float));
        }
      }
      for (int r = M + n; r < L; ++r) std::memcpy(rows + static_cast<int64_t>(r) * C::hiddenSize, startRow.data(), C::hiddenSize * sizeof(float));
    }
  }
  const auto prefillOut = models.prefill->prediction(
      ml::MLDictionaryFeatureProvider({{"inputs_embeds", MLFeatureValue::multiArray(embeds)},
                                       {"input_length", MLFeatureValue::multiArray(int32Scalar(L))}}));
  const auto logitsArray = outputArray(*prefillOut, "logits");
  const auto alignArray = outputArray(*prefillOut, "align_attn");
  const auto kvK = outputArray(*prefillOut, "kv_k");
  const auto kvV = outputArray(*prefillOut, "kv_v");
  if (!logitsArray || !alignArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
  auto logits = checkedValues(*logitsArray, 2 * kVocab, "prefill logits");
  auto attention = checkedValues(*alignArray, kHeads * 2 * 1024, "prefill align_attn");
  const int64_t cacheValues = C::layerCount * C::layerElements;
  // The caches are checked for size only; their values are not scanned for NaN or infinity.
  requireCount(*kvK, cacheValues, "prefill kv_k");
  requireCount(*kvV, cacheValues, "prefill kv_v");
  result.prefillSeconds = secondsSince(start);

  auto state = models.decode->makeState();
  // The decoder continues from the prefill's caches, so they must be in the state before its first
  // prediction.
  ChatterboxMLSupport::seedState(*state, *kvK, *kvV, C::layerCount, C::layerElements);

  start = Clock::now();
  ChatterboxAlignmentAnalyzer analyzer(M, M + n, C::stopSpeechToken);
  // Starting with the start token gives the analyzer a previous token on the first step and puts
  // that token under the repetition penalty. speechTokens is kept apart because the flow stage
  // must not see start or stop.
  std::vector<int> generated{C::startSpeechToken};
  std::vector<int> speechTokens;
  // The last position written is L + maxSteps - 1, at most maxContext - 2, so the cache is not
  // overrun.
  const int maxSteps = std::min(C::maxContext - 1 - L, C::maxNewTokens);
  SplitMix64 rng(seed);
  auto step = MLMultiArray::make({2, 1, C::hiddenSize}, MLMultiArrayDataType::float32);
  auto position = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  auto alignRows = prefillAlignRows(attention, L);
  for (int k = 0;; ++k) {
    auto guided = guide(logits, cfgWeight);
    // The analyzer gets the guided row before the draw, along with the attention of the latest
    // model call and the token chosen before this one.
    analyzer.step(guided, alignRows, generated.back());
    const int token =
        ChatterboxSampling::sampleMultilingual(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
    generated.push_back(token);
    ++result.decodeSteps;
    // The stop token counts as a step but is neither decoded nor passed on.
    if (token == C::stopSpeechToken) break;
    // Ids from speechVocabSize upward are left out of the audio but still fed back to the decoder
    // below, so its context matches what was sampled.
    if (token < C::speechVocabSize) speechTokens.push_back(token);
    float* rows = step->data<float>();
    addRows(rows, tableRow(tables.speechEmb, token, "speech"), tableRow(tables.speechPos, k + 1, "speech position"));
    // Both streams receive the same token row; they differ only through what their caches hold
    // from the prompt.
    std::memcpy(rows + C::hiddenSize, rows, C::hiddenSize * sizeof(float));
    // The prompt fills positions 0 to L - 1, so the first sampled token goes to L.
    position->data<int32_t>()[0] = L + k;
    const auto out = models.decode->prediction(
        ml::MLDictionaryFeatureProvider({{"inputs_embeds", MLFeatureValue::multiArray(step)},
                                         {"cur_len", MLFeatureValue::multiArray(position)}}),
        *state);
    const auto nextLogits = outputArray(*out, "logits");
    const auto nextAlign = outputArray(*out, "align_attn");
    if (!nextLogits || !nextAlign) throw ChatterboxError::processingFailed("decode outputs missing");
    logits = checkedValues(*nextLogits, 2 * kVocab, "decode logits");
    attention = checkedValues(*nextAlign, kHeads * 1024, "decode align_attn");
    // The context now includes the token just decoded, hence one position more than cur_len.
    alignRows = {decodeAlignRow(attention, L + k + 1)};
    // At the cap the loop ends without a stop token, after exactly maxSteps samples, and the
    // speech so far is still used.
    if (k + 1 == maxSteps) break;
  }
  result.decodeSeconds = secondsSince(start);

  if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  const int promptTokens = static_cast<int>(voice.promptTokens.size());
  // The voice's prompt tokens share the flow bucket with the new ones, so a longer voice prompt
  // leaves less room for speech.
  if (promptTokens + static_cast<int>(speechTokens.size()) > C::flowTokenBucket) {
    throw ChatterboxError::generationTooLong(static_cast<int>(speechTokens.size()), C::flowTokenBucket - promptTokens);
  }
  start = Clock::now();
  const auto mel = ChatterboxVocoderStages::runFlow(*models.flow, voice, speechTokens, C::flowTokenBucket,
                                                    C::melFrameBucket, rng);
  result.flowSeconds = secondsSince(start);
  start = Clock::now();
  // Each token stands for two mel frames: 50 prompt tokens and 100 new ones give the vocoder 100
  // and 200.
  const int melFrames = 2 * static_cast<int>(speechTokens.size());
  result.samples = ChatterboxVocoderStages::runVocoder(*models.vocoder, mel, 2 * promptTokens, melFrames,
                                                       C::melFrameBucket, C::hiftHarmonics, C::samplesPerMelFrame, rng);
  result.vocoderSeconds = secondsSince(start);
  result.speechTokenCount = static_cast<int>(speechTokens.size());
  return result;
}

}  // namespace voxlet::tts
