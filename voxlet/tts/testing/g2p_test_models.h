// A scripted English grapheme-to-phoneme pair and vocabulary for tests: each
// lower-case letter reads as one fixed IPA symbol ("c" as "k"), and the
// decoder ends after the word's last letter.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts::testing {

// Maps letters to phonemes by arithmetic on ids that the vocabulary file and both models must
// agree on: letter i has grapheme id 4 + i and phoneme id 40 + i, where i also indexes this table.
// The encoder passes the input ids through as its hidden states, and the decoder uses the length
// of its own input to choose which of them to translate.
inline const std::vector<std::string>& letterPhonemes() {
  static const std::vector<std::string> p = {"æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "ʤ", "k", "l", "m",
                                             "n", "ɑ", "p", "k", "ɹ", "s", "t", "ʌ", "v", "w", "ks", "j", "z"};
  return p;
}

inline void writeLetterG2P(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string vocab = R"({"grapheme_to_id": {)";
  for (int i = 0; i < 26; ++i) vocab += (i ? "," : "") + std::string("\"") + char('a' + i) + "\": " + std::to_string(4 + i);
  vocab += R"(}, "id_to_phoneme": {)";
  for (int i = 0; i < 26; ++i)
    vocab += (i ? "," : "") + std::string("\"") + std::to_string(40 + i) + "\": \"" + letterPhonemes()[size_t(i)] + "\"";
  vocab += "}}";
  // The temporary stream closes at the end of this statement, so the vocabulary is on disk before
  // the models are written.
  std::ofstream(folder / "g2p_vocab.json") << vocab;
  writeScriptedModel(folder / "G2PEncoder.mlmodelc", "letter-g2p-encoder", [](const ml::MLFeatureProvider& in, ml::MLState*) {
    auto ids = in.featureValue("input_ids")->multiArrayValue();
    return std::map<std::string, ml::MLFeatureValue>{
        {"encoder_hidden_states", voxlet::testing::floatArray({1, ids->count()}, ids->toFloats())}};
  });
  writeScriptedModel(folder / "G2PDecoder.mlmodelc", "letter-g2p-decoder", [](const ml::MLFeatureProvider& in, ml::MLState*) {
    auto src = in.featureValue("encoder_hidden_states")->multiArrayValue()->toFloats();
    const int64_t n = in.featureValue("decoder_input_ids")->multiArrayValue()->count(), v = 70;
    std::vector<float> logits(static_cast<size_t>(n * v), 0.0f);
    // With n decoder inputs the script reads source position n, so position 0 is skipped, and the
    // test below leaves out the last position too. For source ids {s, 6, 4, e}, n = 1 gives 6 + 36
    // = 42 ("k"), n = 2 gives 40 ("æ") and n = 3 gives the end id 2.
    size_t source = static_cast<size_t>(n);
    int64_t id = 2;
    if (source + 1 < src.size()) id = src[source] >= 4 && src[source] < 30 ? int64_t(src[source]) + 36 : 3;
    // Only the last position's row gets a peak, so n must be at least 1; the 70 columns leave room
    // for the highest phoneme id, 65.
    logits[static_cast<size_t>((n - 1) * v + id)] = 1.0f;
    return std::map<std::string, ml::MLFeatureValue>{{"logits", voxlet::testing::floatArray({1, n, v}, logits)}};
  });
}

}  // namespace voxlet::tts::testing
