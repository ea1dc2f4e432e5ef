/*
 * Encodes a character list once per request, then runs one prediction for each target that has
 * catalog candidates, changing only the target position between runs. The scores are compared
 * among that character's own candidates, and the winning class index is turned back into label
 * text. Targets that cannot be decided are left out of the result, whereas a failed prediction
 * throws and discards the whole request. Loading checks the vocabulary up front, so a constructed
 * tokenizer has its four special ids.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_g2pw_model.h"

#include <limits>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro {

// A token's id is its line number, so blank lines must still be counted: dropping one would shift
// every later id.
std::unordered_map<std::string, int32_t> MandarinBertTokenizer::parseVocab(std::string_view content) {
  std::unordered_map<std::string, int32_t> vocab;
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  for (;;) {
    size_t end = content.find('\n', pos);
    pieces.push_back(content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // A final newline leaves one empty piece that is not a line: "a\nb\n" splits into "a", "b" and
  // "", and the last is removed. Only one is removed, so a real blank line at the end keeps its
  // number.
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  for (size_t i = 0; i < pieces.size() && i <= static_cast<size_t>(std::numeric_limits<int32_t>::max()); ++i) {
    std::string_view p = pieces[i];
    if (!p.empty() && p.back() == '\r') p.remove_suffix(1);
    // Assignment lets the last of several equal tokens win, and the loop bound above keeps the
    // index within int32_t.
    vocab[std::string(p)] = static_cast<int32_t>(i);
  }
  return vocab;
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
  std::string content = readWholeFile(vocabURL);
  if (!StringUtils::isValidUtf8(content))
    throw std::runtime_error("The file " + vocabURL.string() + " is not valid UTF-8.");
  // Only a file of zero bytes is reported as empty. One holding just a newline goes on and fails
  // in the constructor for lack of [CLS].
  if (content.empty()) throw LoadError::emptyVocab(vocabURL);
  return MandarinBertTokenizer(parseVocab(content));
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, int32_t> vocab) : vocab_(std::move(vocab)) {
  // Searches the member, because the parameter has already been moved from.
  auto id = [&](const char* token) {
    auto it = vocab_.find(token);
    if (it == vocab_.end()) throw LoadError::missingSpecialToken(token);
    return it->second;
  };
  clsId_ = id("[CLS]");
  sepId_ = id("[SEP]");
  padId_ = id("[PAD]");
  unkId_ = id("[UNK]");
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             int maxLength) const {
  Encoded e;
  // Two places are reserved for [CLS] and [SEP]. With maxLength 8, three characters give [CLS],
  // three ids, [SEP] and three [PAD]. The inner max keeps a small maxLength from turning into a
  // huge unsigned count.
  size_t n = std::min(chars.size(), static_cast<size_t>(std::max(0, maxLength - 2)));
  e.inputIds.push_back(clsId_);
  for (size_t i = 0; i < n; ++i) {
    // The offset of one accounts for [CLS]. Dropped characters get no entry, and disambiguate
    // relies on this shorter length to recognise them.
    e.tokenPositionForChar.push_back(static_cast<int>(i) + 1);
    auto it = vocab_.find(chars[i]);
    e.inputIds.push_back(it == vocab_.end() ? unkId_ : it->second);
  }
  e.inputIds.push_back(sepId_);
  // The mask is filled before padding so that its ones cover exactly the real tokens; the loop
  // below adds a zero with each [PAD].
  e.attentionMask.assign(e.inputIds.size(), 1);
  while (static_cast<int>(e.inputIds.size()) < maxLength) {
    e.inputIds.push_back(padId_);
    e.attentionMask.push_back(0);
  }
  // One segment, hence all zeros. The length agrees with inputIds as long as maxLength is at least
  // 2; otherwise predict reports a shape mismatch.
  e.tokenTypeIds.assign(static_cast<size_t>(std::max(0, maxLength)), 0);
  return e;
}

MandarinG2pwModel::MandarinG2pwModel(ml::MLModelPtr model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

namespace {

ml::MLFeatureValue int32Input(const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
  int64_t expected = 1;
  for (int64_t d : shape) expected *= d;
  // The count must match before the copy, since the array is sized from the shape and the copy
  // from the values. A shape of {1, 16} needs exactly 16 values.
  if (expected != static_cast<int64_t>(values.size())) {
    std::string dims;
    for (size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
    throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(expected) +
                                                           " elements for shape [" + dims + "], got " +
                                                           std::to_string(values.size()));
  }
  auto a = ml::MLMultiArray::make(shape, ml::MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), a->data<int32_t>());
  return ml::MLFeatureValue::multiArray(a);
}

}  // namespace

std::vector<float> MandarinG2pwModel::predict(const MandarinBertTokenizer::Encoded& e, int targetPosition) const {
  const int64_t length = static_cast<int64_t>(e.inputIds.size());
  std::map<std::string, ml::MLFeatureValue> inputs{
      {"input_ids", int32Input(e.inputIds, {1, length})},
      {"attention_mask", int32Input(e.attentionMask, {1, length})},
      {"token_type_ids", int32Input(e.tokenTypeIds, {1, length})},
      {"target_position", int32Input({static_cast<int32_t>(targetPosition)}, {1})},
  };
  auto out = model_->prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
  auto value = out ? out->featureValue("logits") : std::nullopt;
  // A null result, an absent feature and a feature that holds no array all end in the same error.
  if (!value || !value->multiArrayValue()) throw InferenceError::missingOutput("logits");
  const auto& logits = *value->multiArrayValue();
  std::vector<float> scores(static_cast<size_t>(logits.count()));
  // Reading through number() and converting lets the model answer in different element types, such
  // as float32 or float64.
  for (int64_t i = 0; i < logits.count(); ++i) scores[static_cast<size_t>(i)] = static_cast<float>(logits.number(i));
  return scores;
}

std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                           const std::vector<int>& targets) {
  // Held across all predictions of the request, so a second caller waits for the whole batch.
  std::lock_guard lock(mutex_);
  std::map<int, std::string> result;
  if (targets.empty()) return result;
  auto encoded = tokenizer_.encode(chars, maxLength_);
  for (int t : targets) {
    // The sign is tested before the casts. The last test drops characters cut off by encode: with
    // maxLength 16 only positions 0 to 13 have a token.
    if (t < 0 || static_cast<size_t>(t) >= chars.size() ||
        static_cast<size_t>(t) >= encoded.tokenPositionForChar.size())
      continue;
    const auto* candidates = catalog_.candidates(chars[static_cast<size_t>(t)]);
    if (!candidates || candidates->empty()) continue;
    auto scores = predict(encoded, encoded.tokenPositionForChar[static_cast<size_t>(t)]);
    // The first candidate is the fallback when no score can be compared, and the strict comparison
    // below also leaves it in place on a tie. A NaN score never wins.
    int choice = candidates->front();
    float best = -std::numeric_limits<float>::infinity();
    for (int index : *candidates) {
      // The catalog may name more classes than the model returned, so an index is checked before
      // it is used on the scores.
      if (index < 0 || static_cast<size_t>(index) >= scores.size()) continue;
      if (scores[static_cast<size_t>(index)] > best) {
        best = scores[static_cast<size_t>(index)];
        choice = index;
      }
    }
    // The class index names a reading only through the catalog's label list.
    if (auto label = catalog_.bopomofo(choice)) result[t] = *label;
  }
  return result;
}

}  // namespace voxlet::tts::kokoro
