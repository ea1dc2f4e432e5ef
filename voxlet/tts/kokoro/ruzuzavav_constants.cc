/*
 * Maps each language variant and chain stage to its names, repository, voices and bundle through
 * switches and lists built once. Parsing from text runs the other way by trying the entries of
 * allVariants() or allStages() against rawValue, so the two directions share one table of names.
 * Lists are function-local statics: they are built on the first call, initialisation is
 * thread-safe, and the returned references stay valid until program exit. A new variant or stage
 * has to be added to its array and to the switches together.
 */
#include "voxlet/tts/kokoro/ruzuzavav_constants.h"

namespace voxlet::tts::kokoro {

// The order is relied on by position in the constants test, so new entries change its table too.
const std::array<RuzuzaVavVariant, 5>& allVariants() {
  static const std::array<RuzuzaVavVariant, 5> all = {RuzuzaVavVariant::english, RuzuzaVavVariant::mandarin,
                                                      RuzuzaVavVariant::japanese, RuzuzaVavVariant::spanish,
                                                      RuzuzaVavVariant::french};
  return all;
}

std::string_view rawValue(RuzuzaVavVariant variant) {
  switch (variant) {
    case RuzuzaVavVariant::english: return "english";
    case RuzuzaVavVariant::mandarin: return "mandarin";
    case RuzuzaVavVariant::japanese: return "japanese";
    case RuzuzaVavVariant::spanish: return "spanish";
    case RuzuzaVavVariant::french: return "french";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it then counts as
  // English.
  return "english";
}

// An unknown or empty string matches no entry and gives nullopt, as does "English" with its
// capital letter.
std::optional<RuzuzaVavVariant> variantFromRawValue(std::string_view raw) {
  for (auto v : allVariants())
    if (rawValue(v) == raw) return v;
  return std::nullopt;
}

// English, Spanish and French share the default repository, so a new variant without a case of its
// own lands there as well.
Repo repo(RuzuzaVavVariant variant) {
  switch (variant) {
    case RuzuzaVavVariant::mandarin: return Repo::ruzuzaVavZh;
    case RuzuzaVavVariant::japanese: return Repo::ruzuzaVavJa;
    default: return Repo::ruzuzaVav;
  }
}

std::string_view defaultVoice(RuzuzaVavVariant variant) {
  switch (variant) {
    case RuzuzaVavVariant::english: return RuzuzaVavConstants::defaultVoice;
    case RuzuzaVavVariant::mandarin: return RuzuzaVavConstants::defaultVoiceMandarin;
    case RuzuzaVavVariant::japanese: return RuzuzaVavConstants::defaultVoiceJapanese;
    case RuzuzaVavVariant::spanish: return RuzuzaVavConstants::defaultVoiceSpanish;
    case RuzuzaVavVariant::french: return RuzuzaVavConstants::defaultVoiceFrench;
  }
  return RuzuzaVavConstants::defaultVoice;
}

// Hands out a reference to the static list, so callers pay no copy and must not expect a list of
// their own.
const std::vector<std::string>& knownVoices(RuzuzaVavVariant variant) {
  switch (variant) {
    case RuzuzaVavVariant::english: return RuzuzaVavConstants::englishVoices();
    case RuzuzaVavVariant::mandarin: return RuzuzaVavConstants::mandarinVoices();
    case RuzuzaVavVariant::japanese: return RuzuzaVavConstants::japaneseVoices();
    case RuzuzaVavVariant::spanish: return RuzuzaVavConstants::spanishVoices();
    case RuzuzaVavVariant::french: return RuzuzaVavConstants::frenchVoices();
  }
  return RuzuzaVavConstants::englishVoices();
}

bool useVoicesSubdir(RuzuzaVavVariant variant) {
  return variant == RuzuzaVavVariant::mandarin || variant == RuzuzaVavVariant::japanese;
}

// This sequence is the chain order that loading and running follow, so reordering it changes more
// than a listing.
const std::array<RuzuzaVavStage, 7>& allStages() {
  static const std::array<RuzuzaVavStage, 7> all = {RuzuzaVavStage::albert,  RuzuzaVavStage::postAlbert,
                                                    RuzuzaVavStage::alignment, RuzuzaVavStage::prosody,
                                                    RuzuzaVavStage::noise,   RuzuzaVavStage::vocoder,
                                                    RuzuzaVavStage::tail};
  return all;
}

std::string_view rawValue(RuzuzaVavStage stage) {
  switch (stage) {
    case RuzuzaVavStage::albert: return "albert";
    case RuzuzaVavStage::postAlbert: return "postAlbert";
    case RuzuzaVavStage::alignment: return "alignment";
    case RuzuzaVavStage::prosody: return "prosody";
    case RuzuzaVavStage::noise: return "noise";
    case RuzuzaVavStage::vocoder: return "vocoder";
    case RuzuzaVavStage::tail: return "tail";
  }
  return "albert";
}

// Takes the stage's raw value, not its bundle name: "noise" matches, while
// "KokoroNoise_v2.mlmodelc" gives nullopt.
std::optional<RuzuzaVavStage> stageFromRawValue(std::string_view raw) {
  for (auto s : allStages())
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

// Bundle names cannot be derived from the raw values, because noise and tail carry a "_v2" suffix
// and the others do not.
std::string_view bundleName(RuzuzaVavStage stage) {
  switch (stage) {
    case RuzuzaVavStage::albert: return "KokoroAlbert.mlmodelc";
    case RuzuzaVavStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
    case RuzuzaVavStage::alignment: return "KokoroAlignment.mlmodelc";
    case RuzuzaVavStage::prosody: return "KokoroProsody.mlmodelc";
    case RuzuzaVavStage::noise: return "KokoroNoise_v2.mlmodelc";
    case RuzuzaVavStage::vocoder: return "KokoroVocoder.mlmodelc";
    case RuzuzaVavStage::tail: return "KokoroTail_v2.mlmodelc";
  }
  // A value outside the enumerators gives an empty name here, where rawValue falls back to
  // "albert".
  return "";
}

// The English list is wider than its name: it also holds the Spanish, French and Japanese lists in
// full, so one voice name can be known to several variants. The Mandarin list shares no name with
// it.
const std::vector<std::string>& RuzuzaVavConstants::englishVoices() {
  static const std::vector<std::string> v = {
      "af_alloy", "af_aoede", "af_bella", "af_heart", "af_jessica", "af_kore", "af_nicole", "af_nova",
      "af_river", "af_sarah", "af_sky", "am_adam", "am_echo", "am_eric", "am_fenrir", "am_liam",
      "am_michael", "am_onyx", "am_puck", "am_santa", "bf_alice", "bf_emma", "bf_isabella", "bf_lily",
      "bm_daniel", "bm_fable", "bm_george", "bm_lewis", "ef_dora", "em_alex", "em_santa", "ff_siwis",
      "hf_alpha", "hf_beta", "hm_omega", "hm_psi", "if_sara", "im_nicola", "jf_alpha", "jf_gongitsune",
      "jf_nezumi", "jf_tebukuro", "jm_kumo", "pf_dora", "pm_alex", "pm_santa", "zf_xiaobei", "zf_xiaoni",
      "zf_xiaoxiao", "zf_xiaoyi", "zm_yunjian", "zm_yunxi", "zm_yunxia", "zm_yunyang"};
  return v;
}

const std::vector<std::string>& RuzuzaVavConstants::mandarinVoices() {
  // The lambda runs once and joins 3 named voices, 55 "zf_" and 45 "zm_" ones into 103 entries.
  // The two number tables do not overlap and together cover 1 to 100, so moving a number means
  // deleting it from the other table.
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out = {"af_maple", "af_sol", "bf_vale"};
    const int female[] = {1,  2,  3,  4,  5,  6,  7,  8,  17, 18, 19, 21, 22, 23, 24, 26, 27, 28, 32, 36,
                          38, 39, 40, 42, 43, 44, 46, 47, 48, 49, 51, 59, 60, 67, 70, 71, 72, 73, 74, 75,
                          76, 77, 78, 79, 83, 84, 85, 86, 87, 88, 90, 92, 93, 94, 99};
    const int male[] = {9,  10, 11, 12, 13, 14, 15, 16, 20, 25, 29, 30, 31, 33, 34, 35, 37, 41, 45, 50, 52, 53,
                        54, 55, 56, 57, 58, 61, 62, 63, 64, 65, 66, 68, 69, 80, 81, 82, 89, 91, 95, 96, 97, 98, 100};
    // Pads to three digits: 1 with "zf_" becomes "zf_001", while 100 is left as it is.
    auto name = [](const char* prefix, int n) {
      std::string digits = std::to_string(n);
      while (digits.size() < 3) digits = "0" + digits;
      return std::string(prefix) + digits;
    };
    // Female voices go first, at indices 3 to 57, and male ones follow at 58 to 102; the constants
    // test checks these borders.
    for (int n : female) out.push_back(name("zf_", n));
    for (int n : male) out.push_back(name("zm_", n));
    return out;
  }();
  return v;
}

const std::vector<std::string>& RuzuzaVavConstants::japaneseVoices() {
  static const std::vector<std::string> v = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
  return v;
}
const std::vector<std::string>& RuzuzaVavConstants::spanishVoices() {
  static const std::vector<std::string> v = {"ef_dora", "em_alex", "em_santa"};
  return v;
}
const std::vector<std::string>& RuzuzaVavConstants::frenchVoices() {
  static const std::vector<std::string> v = {"ff_siwis"};
  return v;
}
// ensureJapaneseG2P walks this list to validate and fetch the files. The names repeat the
// japanese…File constants of the header and have to stay equal to them.
const std::vector<std::string>& RuzuzaVavConstants::japaneseG2PFiles() {
  static const std::vector<std::string> v = {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};
  return v;
}

}  // namespace voxlet::tts::kokoro
