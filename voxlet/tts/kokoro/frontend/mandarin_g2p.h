// MandarinG2P: Mandarin text to the phoneme string of the Kokoro zh voices.
// Numbers are read out and punctuation folded; the text is cut into segments
// (custom lexicon, longest dictionary phrase, the jieba HMM for what is left,
// single characters); polyphonic single characters may be decided by the g2pW
// model; erhua and tone sandhi apply per run of syllables; each syllable is
// written in bopomofo with a tone digit.
//
// A value: the dictionary, segmenter and model are shared read-only (the model
// serialises its own calls), so copies may phonemize on several threads. Only
// the custom lexicon changes after construction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/kokoro/frontend/mandarin_custom_lexicon.h"
#include "voxlet/tts/kokoro/frontend/mandarin_g2pw_model.h"
#include "voxlet/tts/kokoro/frontend/mandarin_jieba_hmm.h"
#include "voxlet/tts/kokoro/frontend/mandarin_pinyin_dict.h"

namespace voxlet::tts::kokoro {

class MandarinG2P {
 public:
  struct Segment {
    enum class Kind { pinyin, syllables, punctuation, literal, bopomofoOverride };
    Kind kind = Kind::literal;
    std::vector<std::string> readings;          // pinyin
    std::vector<std::string> characters;        // pinyin: the characters read, one per reading
    int hanziCount = 0;                         // pinyin
    std::vector<MandarinSyllable> syllables;    // syllables
    std::string text;                           // punctuation, literal, bopomofoOverride
    bool operator==(const Segment&) const = default;
  };
  struct PolyphoneTarget {
    int segmentIdx = 0;
    int charPos = 0;
    bool operator==(const PolyphoneTarget&) const = default;
  };
  struct SegmentResult {
    std::vector<Segment> segments;
    std::vector<PolyphoneTarget> targets;
  };

  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
              std::shared_ptr<MandarinG2pwModel> g2pw);
  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon);

  // Throws RuzuzaVavError (inputProcessingFailed) for empty text and for text
  // that yields nothing.
  std::string phonemize(std::string_view text) const;
  static bool looksLikeHanzi(std::string_view text);
  static std::string normalizeText(std::string_view text);
  SegmentResult segment(const std::vector<std::string>& chars) const;

  const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
  void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

 private:
  std::shared_ptr<const MandarinPinyinDict> dict_;
  std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
  std::shared_ptr<MandarinG2pwModel> g2pw_;
  MandarinCustomLexicon customLexicon_;
  AppLogger logger_{"MandarinG2P"};
};

}  // namespace voxlet::tts::kokoro
