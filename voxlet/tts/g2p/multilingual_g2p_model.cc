#include "voxlet/tts/g2p/multilingual_g2p_model.h"

#include <array>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/g2p/g2p_support.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

struct G2pLanguageRow {
  MultilingualG2PLanguage language;
  std::string_view code;
  std::string_view voices[2];
};

constexpr std::array<G2pLanguageRow, 9> kG2pLanguages{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", {"af", "am"}},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", {"bf", "bm"}},
    {MultilingualG2PLanguage::spanish, "spa", {"ef", "em"}},
    {MultilingualG2PLanguage::french, "fra", {"ff", "fm"}},
    {MultilingualG2PLanguage::hindi, "hin", {"hf", "hm"}},
    {MultilingualG2PLanguage::italian, "ita", {"if", "im"}},
    {MultilingualG2PLanguage::japanese, "jpn", {"jf", "jm"}},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", {"pf", "pm"}},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", {"zf", "zm"}},
}};

}  // namespace

const std::vector<MultilingualG2PLanguage>& allMultilingualG2PLanguages() {
  static const std::vector<MultilingualG2PLanguage> all = [] {
    std::vector<MultilingualG2PLanguage> v;
    for (const auto& r : kG2pLanguages) v.push_back(r.language);
    return v;
  }();
  return all;
}

std::string_view charsiuCode(MultilingualG2PLanguage language) {
  return kG2pLanguages[static_cast<size_t>(language)].code;
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw) {
  for (const auto& r : kG2pLanguages)
    if (r.code == raw) return r.language;
  return std::nullopt;
}

std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(charsiuCode(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) {
  auto chars = StringUtils::characters(voice);
  if (chars.size() < 2) return std::nullopt;
  std::string head = chars[0] + chars[1];
  for (const auto& r : kG2pLanguages)
    if (r.voices[0] == head || r.voices[1] == head) return r.language;
  return std::nullopt;
}

MultilingualG2PModel& MultilingualG2PModel::shared() {
  static MultilingualG2PModel instance;
  return instance;
}

MultilingualG2PModel::MultilingualG2PModel() = default;

void MultilingualG2PModel::ensureModelsAvailable() {
  std::lock_guard lock(mutex_);
  loadIfNeeded();
}

void MultilingualG2PModel::loadIfNeeded() {
  if (encoder_ && decoder_) return;
  const auto folder = g2p::modelFolder();
  for (const char* name : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"})
    if (!std::filesystem::exists(folder / name))
      throw MultilingualG2PError::modelLoadFailed(std::string(name) + " not found at " + (folder / name).string());
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
  encoder_ = ml::MLModel::load(folder / "MultilingualG2PEncoder.mlmodelc", configuration);
  decoder_ = ml::MLModel::load(folder / "MultilingualG2PDecoder.mlmodelc", configuration);
  logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
  std::lock_guard lock(mutex_);
  try {
    loadIfNeeded();
  } catch (...) {
    if (!g2p::runningInCI()) throw;
    logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
    return std::nullopt;
  }
  if (!encoder_ || !decoder_) return std::nullopt;

  const std::string text = prefix(language) + std::string(word);
  std::vector<int32_t> ids;
  for (unsigned char b : text) ids.push_back(static_cast<int32_t>(b) + kByteOffset);
  const int64_t length = static_cast<int64_t>(ids.size());
  auto mask = g2p::int32Array(std::vector<int32_t>(ids.size(), 1), {1, length});

  auto hiddenArray = g2p::predictOutput(
      *encoder_, {{"input_ids", g2p::int32Array(ids, {1, length})}, {"attention_mask", mask}}, "last_hidden_state");
  if (!hiddenArray) throw MultilingualG2PError::encoderPredictionFailed();
  const auto hidden = ml::MLFeatureValue::multiArray(hiddenArray);

  std::vector<int32_t> decoded;
  for (int step = 0; step < kMaxDecodeSteps; ++step) {
    std::vector<int32_t> input{kPadTokenId};
    input.insert(input.end(), decoded.begin(), decoded.end());
    const int64_t n = static_cast<int64_t>(input.size());
    auto logits = g2p::predictOutput(*decoder_,
                                     {{"decoder_input_ids", g2p::int32Array(input, {1, n})},
                                      {"encoder_hidden_states", hidden},
                                      {"encoder_attention_mask", mask}},
                                     "logits");
    if (!logits) throw MultilingualG2PError::decoderPredictionFailed();
    int64_t next = g2p::argmaxAt(*logits, n - 1);
    if (next == kEosTokenId) break;
    decoded.push_back(static_cast<int32_t>(next));
  }

  std::string bytes;
  for (int32_t id : decoded)
    if (id >= kByteOffset && id <= 255 + kByteOffset) bytes.push_back(static_cast<char>(id - kByteOffset));
  if (bytes.empty() || !StringUtils::isValidUtf8(bytes)) return std::nullopt;
  std::vector<std::string> characters;
  for (auto& ch : StringUtils::characters(bytes))
    if (!isSpaceOrTab(firstScalar(ch))) characters.push_back(std::move(ch));
  return characters;
}

}  // namespace voxlet::tts
