// The fixed vocabulary of the Kokoro engine: its five language variants (with
// their repository folders, default voices and voice lists), the seven stages
// of the synthesis chain with their compiled bundle names, and the engine's
// numbers and file names. Plain immutable data, readable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/repo.h"

namespace voxlet::tts::kokoro {

// A new enumerator needs an entry in allVariants(), whose array size is fixed at five, and a case
// in the switches that map variants. Otherwise it cannot be parsed from text and takes their
// fallback values.
enum class RuzuzaVavVariant { english, mandarin, japanese, spanish, french };

// english, mandarin, japanese, spanish, french.
const std::array<RuzuzaVavVariant, 5>& allVariants();
// The text form that variantFromRawValue reads back: english gives "english" and returns to
// english.
std::string_view rawValue(RuzuzaVavVariant variant);
// Exact, case-sensitive match of the raw value.
std::optional<RuzuzaVavVariant> variantFromRawValue(std::string_view raw);
// Several variants can share a repository, so the result does not identify the variant.
Repo repo(RuzuzaVavVariant variant);
std::string_view defaultVoice(RuzuzaVavVariant variant);
// The reference points to a list that lives for the rest of the program. The variant's default
// voice is among its entries.
const std::vector<std::string>& knownVoices(RuzuzaVavVariant variant);
// Mandarin and Japanese keep their voice packs in "voices/".
bool useVoicesSubdir(RuzuzaVavVariant variant);

// Besides allStages() and the name switches, stageMember depends on these names: a record passed
// to it needs a member for each stage.
enum class RuzuzaVavStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

// In chain order, the order the synthesizer runs and the store loads them.
const std::array<RuzuzaVavStage, 7>& allStages();
std::string_view rawValue(RuzuzaVavStage stage);
// Exact and case-sensitive like the variant lookup: "noise" is found, "Noise" gives nullopt.
std::optional<RuzuzaVavStage> stageFromRawValue(std::string_view raw);
std::string_view bundleName(RuzuzaVavStage stage);

// The member named after the stage of a per-stage record (albert … tail).
template <class Record>
auto& stageMember(Record& record, RuzuzaVavStage stage) {
  // Returns a reference, so the result can be assigned through; a const record gives a const
  // reference. The deduced return type has to agree across the branches, so the seven members must
  // share one type, or the template does not compile.
  switch (stage) {
    case RuzuzaVavStage::albert: return record.albert;
    case RuzuzaVavStage::postAlbert: return record.postAlbert;
    case RuzuzaVavStage::alignment: return record.alignment;
    case RuzuzaVavStage::prosody: return record.prosody;
    case RuzuzaVavStage::noise: return record.noise;
    case RuzuzaVavStage::vocoder: return record.vocoder;
    case RuzuzaVavStage::tail: return record.tail;
  }
  return record.albert;
}

// The list accessors are functions because a vector of strings cannot be a constexpr member; they
// also avoid any dependence on static initialisation order.
struct RuzuzaVavConstants {
  static constexpr int sampleRate = 24000;
  // Start and end share the id 0, so the id alone does not tell which end of a sequence a token
  // marks.
  static constexpr int32_t bosTokenId = 0;
  static constexpr int32_t eosTokenId = 0;
  // RuzuzaVavError::kMaxPhonemeLength repeats this limit for its message; change both together.
  static constexpr int maxPhonemeLength = 510;
  // The phoneme limit plus one start and one end token: 510 + 2 = 512.
  static constexpr int maxInputTokens = 512;
  static constexpr int voicePackRows = 510;
  static constexpr int voicePackCols = 256;
  static constexpr int maxAcousticFrames = 2000;
  static constexpr float defaultSpeed = 1.0f;

  static constexpr std::string_view defaultVoice = "af_heart";
  // Generated from the number 1 in knownVoices; a default missing from its variant's list fails
  // the constants test.
  static constexpr std::string_view defaultVoiceMandarin = "zf_001";
  static constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
  static constexpr std::string_view defaultVoiceSpanish = "ef_dora";
  static constexpr std::string_view defaultVoiceFrench = "ff_siwis";

  static const std::vector<std::string>& englishVoices();
  static const std::vector<std::string>& mandarinVoices();
  static const std::vector<std::string>& japaneseVoices();
  static const std::vector<std::string>& spanishVoices();
  static const std::vector<std::string>& frenchVoices();

  static constexpr std::string_view g2pRemoteRepo = "Voxworks/kokoro-82m-coreml";
  // Folder under the variant's local repository directory. The Mandarin and Japanese files both go
  // there, although their remote folders differ.
  static constexpr std::string_view g2pSubdir = "g2p";
  static constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
  // The Mandarin download steps build both the remote URL and the cache path from the local name,
  // so each local and remote pair has to stay equal.
  static constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
  static constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
  static constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
  static constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
  static constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
  static constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
  static constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
  static constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
  static constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
  static constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
  static constexpr std::string_view g2pwSubdir = "g2pw";
  static constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
  // ensureMandarinG2pw looks for this bundle but does not fetch it.
  static constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
  static constexpr std::string_view g2pwVocabFile = "vocab.txt";
  static constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
  static constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
  static constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
  static constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
  // These five names appear again in japaneseG2PFiles(), which drives the download; a rename has
  // to be made in both places.
  static constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
  static constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
  static constexpr std::string_view japaneseCharCategoryFile = "char.bin";
  static constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
  static constexpr std::string_view japaneseWordListFile = "ja_words.txt";
  static constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
  static constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";
  static const std::vector<std::string>& japaneseG2PFiles();
};

}  // namespace voxlet::tts::kokoro
