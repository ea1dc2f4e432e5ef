// The recognizer's side of the custom-vocabulary bias: the terms, the matcher
// built from them and the tokenizer, a logits-giving step model when only the
// fused arg-max one is loaded, and the choice of a token from one step's logits.
#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <cstdio>

#include "voxlet/asr/nemotron/nemotron_arrays.h"
#include "voxlet/asr/nemotron/nemotron_model_names.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;

namespace {

// Goes to the matcher builder as the default bonus, in logit units. The warning in
// rebuildVocabularyBias spells out 4.5 and 6.0 as text, so a changed number must be changed there
// too.
constexpr float kDefaultBoost = 4.5f;

// The shortest text that reads back as the same float ("8.0", "-3.5", "1e+10").
}  // namespace

// The terms are kept even when no tokenizer is loaded, since the rebuild then only leaves the
// matcher empty. An empty list switches the bias off.
void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
  SerialOperation op(mutex_, partials_);
  vocabularyTerms_ = std::move(terms);
  rebuildVocabularyBias();
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasPrefersLogits() const {
  std::lock_guard lock(mutex_);
  return vocabularyBias_ && (decoderJoint_ || (decoder_ && joint_));
}

// Builds the matcher afresh from the stored terms. Each way out leaves either a usable matcher or
// none, so the rest of the code can test vocabularyBias_ alone.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
  if (vocabularyTerms_.empty() || !tokenizer_) {
    vocabularyBias_.reset();
    return;
  }
  // The arg-max model yields a token and no scores, so nothing could be boosted. The extra load is
  // tried only if neither fused logits model is there and the bare pair is incomplete; arg-max
  // plus both decoder and joint skips it.
  if (!decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && (!decoder_ || !joint_)) {
    loadLogitsStepDecoderForVocabulary();
    // The loader returns nothing, and an absent file and a failed load both leave the slot empty,
    // so the slot itself is the result.
    if (!decoderJoint_) {
      vocabularyBias_.reset();
      logger_.error(
          "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
          "decoder_joint_noencproj or decoder_joint asset to enable it.");
      return;
    }
  }
  int heavy = 0;
  // This loop only counts for the warning. The terms reach the builder unchanged, and a weight
  // exactly at the limit is not counted.
  for (const auto& term : vocabularyTerms_)
    if (term.weight && *term.weight > NemotronVocabularyBias::kMaxWeight) ++heavy;
  if (heavy > 0)
    logger_.warning("Custom vocabulary: " + std::to_string(heavy) + " term(s) with weight > 6.0 use the 4.5 " +
                    "default instead (a weight that large is a CTC rescoring value, not a per-token " + "logit bonus)");
  // Only ids from 0 to vocabSize - 1 are offered for matching. With a vocabSize of 13087, a piece
  // stored under 13087 is left out.
  std::map<int64_t, std::string> pieces;
  for (const auto& [id, piece] : tokenizer_->base().vocabulary())
    if (id >= 0 && id < config_.vocabSize) pieces[id] = piece;
  vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, kDefaultBoost);
  if (!vocabularyBias_) {
    logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
  } else if (!decoderJointNoEncProj_ && decoderJointArgmax_) {
    logger_.info(
        "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
        "(decoder_joint_argmax) asset so emissions can be biased");
  }
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
  // A recognizer without a recorded folder has nowhere to load from.
  if (decoderJoint_ || !modelDirectory_) return;
  const std::string stem(names::decoderJoint);
  // An absent asset is an ordinary case and returns quietly; the caller then reports that biasing
  // is off.
  if (!pathExists(*modelDirectory_ / (stem + ".mlmodelc")) && !pathExists(*modelDirectory_ / (stem + ".mlpackage")))
    return;
  // A failed load must not stop the vocabulary call. The slot is assigned only after load returns,
  // so an exception leaves it empty.
  try {
    const fs::path bundle = locateModelBundle(*modelDirectory_, stem + ".mlmodelc", stem + ".mlpackage");
    decoderJoint_ = ml::MLModel::load(bundle, mlConfiguration_);
    logger_.info(
        "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so biased "
        "decoding uses B1");
  } catch (const std::exception& e) {
    logger_.warning("Custom vocabulary: failed to load decoder_joint from " + modelDirectory_->string() + ": " +
                    e.what());
  }
}

int64_t StreamingNemotronMultilingualAsrManager::selectToken(const ml::MLMultiArray& logits) {
  const int64_t n = logits.count();
  const int64_t a = NemotronArrays::argmax(logits);
  // A negative index means no maximum was found, and the step then counts as blank.
  if (a < 0) return config_.blankIdx;
  if (!vocabularyBias_) return a;
  return chooseWithBias(a, n, LogitRow{&logits, 0, 1, true});
}

// A logical row is indexed by element and ignores base and stride. Otherwise v is turned into a
// raw position: base 10, stride 2 and v 3 read position 16.
float StreamingNemotronMultilingualAsrManager::LogitRow::at(int64_t v) const {
  return logical ? NemotronArrays::valueAt(*array, v) : NemotronArrays::readFloatAt(*array, base + v * stride);
}

int64_t StreamingNemotronMultilingualAsrManager::chooseWithBias(int64_t a, int64_t vocabulary,
                                                                const LogitRow& row) {
  auto logitAt = [&row](int64_t v) { return row.at(v); };
  if (!vocabularyBias_) return a;
  const auto& candidates = vocabularyBias_->candidates();
  if (candidates.empty()) return a;
  int64_t best = a;
  // A winner outside the row has no logit to read, so it starts from the lowest finite float.
  float bestScore = a >= 0 && a < vocabulary ? logitAt(a) : -FLT_MAX;
  for (const auto& candidate : candidates) {
    if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary) continue;
    const float score = logitAt(candidate.tokenId) + candidate.boost;
    if (score > bestScore) {
      best = candidate.tokenId;
      bestScore = score;
    }
  }
  // Both logits are logged without the boost, so the chosen token can show the lower number.
  if (best != a && NemotronMultilingualSettings::process().biasLogEnabled)
    writeBiasFlip(a, a >= 0 && a < vocabulary ? logitAt(a) : -FLT_MAX, best, logitAt(best));
  return best;
}

// Builds the whole line first and hands it to one write call on standard error. A failed write is
// ignored, so logging cannot disturb decoding.
void StreamingNemotronMultilingualAsrManager::writeBiasFlip(int64_t from, float fromLogit, int64_t to,
                                                            float toLogit) const {
  auto pieceOf = [&](int64_t id) -> std::string {
    if (id == config_.blankIdx) return "<blank>";
    const std::string* p = tokenizer_ ? tokenizer_->piece(id) : nullptr;
    return p ? *p : "?";
  };
  const std::string line = "bias-flip: '" + pieceOf(from) + "'(" + shortestFloatDecimal(fromLogit) + ") -> '" +
                           (tokenizer_ && tokenizer_->piece(to) ? *tokenizer_->piece(to) : std::string("?")) + "'(" +
                           shortestFloatDecimal(toLogit) + ")\n";
  const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

}  // namespace voxlet
