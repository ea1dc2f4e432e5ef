/*
 * Turns Chinese text into phonemes in stages that pass a list of segments along. The text is
 * normalized and split into characters, and segment cuts those into readings, syllables,
 * punctuation and literal text. It also notes which single characters have several readings, by
 * segment index and character position, so the list must keep its order and length until the model
 * has replaced its choices. The last stage gathers neighbouring syllables into a run, applies
 * erhua and tone sandhi to the run and encodes it; any segment that already holds text ends the
 * run.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_g2p.h"

#include <algorithm>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/frontend/mandarin_number_normalizer.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro {

using Kind = MandarinG2P::Segment::Kind;

namespace {

MandarinG2P::Segment pinyinSegment(std::vector<std::string> readings, std::vector<std::string> characters) {
  MandarinG2P::Segment s;
  s.kind = Kind::pinyin;
  s.readings = std::move(readings);
  // The count is taken before the characters are moved away.
  s.hanziCount = static_cast<int>(characters.size());
  s.characters = std::move(characters);
  return s;
}

// Only the suffix 儿 r-colours the syllable before it; 二, 而 and 耳 share its
// pinyin but are words of their own.
bool isErhuaSuffix(const std::string& character) { return character == "儿" || character == "兒"; }
MandarinG2P::Segment textSegment(Kind kind, std::string text) {
  MandarinG2P::Segment s;
  s.kind = kind;
  s.text = std::move(text);
  return s;
}

}  // namespace

MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         std::shared_ptr<const MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)) {}

MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::move(customLexicon)) {}

bool MandarinG2P::looksLikeHanzi(std::string_view input) {
  for (char32_t c : text::scalars(input)) {
    // One Han character is enough. U+3007, the zero 〇, lies outside the ideograph blocks and is
    // tested by itself.
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
      return true;
  }
  return false;
}

// Folds full-width marks to their ASCII forms, turns corner brackets into curly quotes and reduces
// each run of white space to one space. "你好，  世界。" becomes "你好, 世界.". Marks not in the table stay
// as they are.
std::string MandarinG2P::normalizeText(std::string_view input) {
  static const std::unordered_map<std::string, std::string> marks{
      {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
      {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "\u201C"}, {"『", "\u201C"}, {"」", "\u201D"},
      {"』", "\u201D"}};
  std::string out;
  bool previousWasSpace = false;
  for (const auto& c : text::characters(input)) {
    if (text::isWhitespace(c)) {
      // Leading white space is never written, so at most one trailing space is left for the final
      // trim.
      if (!out.empty() && !previousWasSpace) out += ' ';
      previousWasSpace = true;
      continue;
    }
    previousWasSpace = false;
    auto it = marks.find(c);
    out += it == marks.end() ? c : it->second;
  }
  return trimWhiteSpace(out);
}

// Tries each position in a fixed order: punctuation, ASCII, custom lexicon, longest dictionary
// phrase. A character that none of them takes joins the Han run, which is resolved when something
// else interrupts it or the text ends.
MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
  SegmentResult result;
  auto& segments = result.segments;
  std::string literal;
  std::vector<std::string> run;
  size_t runStart = 0;
  // At least 2, the shortest length the phrase search tries.
  const int maxLen = std::max(2, dict_->maxPhraseCharCount());

  auto flushLiteral = [&] {
    if (literal.empty()) return;
    segments.push_back(textSegment(Kind::literal, std::move(literal)));
    literal.clear();
  };
  // Resolves the waiting run into segments. Literal text still waiting was read before the run, so
  // it is written first.
  auto flushHanziRun = [&] {
    if (run.empty()) return;
    flushLiteral();
    std::vector<std::string> words;
    if (jiebaHmm_) {
      std::string joined;
      for (const auto& c : run) joined += c;
      words = jiebaHmm_->segment(joined);
    } else {
      // Without a segmenter each character is its own word and goes straight to the
      // single-character lookup.
      words = run;
    }
    size_t offset = 0;
    for (const auto& w : words) {
      auto wordChars = text::characters(w);
      size_t n = wordChars.size();
      // The end iterator stands for "no phrase", both for a single character and for a word that
      // is not in the dictionary.
      auto phrase = n > 1 ? dict_->phrases().find(w) : dict_->phrases().end();
      if (phrase != dict_->phrases().end()) {
        segments.push_back(pinyinSegment(phrase->second, wordChars));
      } else {
        for (size_t j = 0; j < n; ++j) {
          auto single = dict_->singles().find(static_cast<uint32_t>(text::first(wordChars[j])));
          if (single != dict_->singles().end() && !single->second.empty()) {
            // The target must be noted before the push, while segments.size() is still the index
            // the new segment will get. The position adds up run, word and character: a run
            // starting at 2, a first word of two characters and j = 0 give 2 + 2 + 0 = 4.
            if (single->second.size() > 1)
              result.targets.push_back({static_cast<int>(segments.size()), static_cast<int>(runStart + offset + j)});
            segments.push_back(pinyinSegment({single->second.front()}, {wordChars[j]}));
          } else {
            // A character without a reading is kept as literal text and reaches the output
            // unchanged.
            flushLiteral();
            segments.push_back(textSegment(Kind::literal, wordChars[j]));
          }
        }
      }
      offset += n;
    }
    run.clear();
  };
  // Groups neighbouring tokens of the same sort into one segment. A change of sort writes out the
  // other group first, which keeps the token order, so at the end at most one group is left.
  auto emitLexiconHit = [&](const std::vector<MandarinCustomLexicon::Token>& tokens) {
    std::vector<MandarinSyllable> syllables;
    std::string bopomofo;
    for (const auto& t : tokens) {
      if (t.isSyllable()) {
        if (!bopomofo.empty()) segments.push_back(textSegment(Kind::literal, std::move(bopomofo)));
        bopomofo.clear();
        syllables.push_back(t.asSyllable());
      } else {
        if (!syllables.empty()) {
          Segment s;
          s.kind = Kind::syllables;
          s.syllables = std::move(syllables);
          segments.push_back(std::move(s));
          syllables.clear();
        }
        bopomofo += t.asBopomofo();
      }
    }
    if (!syllables.empty()) {
      Segment s;
      s.kind = Kind::syllables;
      s.syllables = std::move(syllables);
      segments.push_back(std::move(s));
    }
    if (!bopomofo.empty()) segments.push_back(textSegment(Kind::literal, std::move(bopomofo)));
  };

  for (size_t i = 0; i < chars.size();) {
    const std::string& c = chars[i];
    if (MandarinBopomofoMap::allowedPunctuation().count(c)) {
      flushHanziRun();
      // Still needed after flushHanziRun, which returns early when there is no run and then leaves
      // the literal waiting.
      flushLiteral();
      segments.push_back(textSegment(Kind::punctuation, c));
      ++i;
      continue;
    }
    if (text::first(c) < 0x80) {
      // The run has to go out before the literal grows, or this later character would be written
      // ahead of it.
      flushHanziRun();
      literal += c;
      ++i;
      continue;
    }
    // Looked up before the dictionary, so a user's word wins even over a longer dictionary phrase
    // starting at the same character.
    if (auto hit = customLexicon_.longestMatch(chars, i)) {
      flushHanziRun();
      flushLiteral();
      emitLexiconHit(*hit->second);
      i += static_cast<size_t>(hit->first);
      continue;
    }
    bool matched = false;
    size_t remaining = chars.size() - i;
    if (remaining >= 2) {
      std::string candidate;
      size_t longest = std::min(remaining, static_cast<size_t>(maxLen));
      for (size_t k = 0; k < longest; ++k) candidate += chars[i + k];
      for (size_t length = longest; length >= 2; --length) {
        auto it = dict_->phrases().find(candidate);
        if (it != dict_->phrases().end()) {
          flushHanziRun();
          flushLiteral();
          segments.push_back(pinyinSegment(it->second, std::vector<std::string>(chars.begin() + static_cast<long>(i),
                                                                                chars.begin() + static_cast<long>(i + length))));
          i += length;
          matched = true;
          break;
        }
        // Shortens the candidate by the bytes of its last character instead of joining it anew. At
        // length 4 it drops chars[i + 3], leaving three characters for the next pass.
        candidate.resize(candidate.size() - chars[i + length - 1].size());
      }
    }
    if (matched) continue;
    // Set only by the first character of a run. Anything that is not part of the run flushes it,
    // so the run is contiguous and positions can be counted from here.
    if (run.empty()) runStart = i;
    run.push_back(c);
    ++i;
  }
  flushHanziRun();
  flushLiteral();
  return result;
}

// The positions given to the model refer to the normalized text, not to the input as the caller
// wrote it.
std::string MandarinG2P::phonemize(std::string_view input) const {
  std::string t = normalizeText(MandarinNumberNormalizer::normalize(input));
  if (t.empty()) throw RuzuzaVavError::inputProcessingFailed("(empty input)");
  auto chars = text::characters(t);
  auto [segments, targets] = segment(chars);

  if (g2pw_ && !targets.empty()) {
    std::vector<int> positions;
    for (const auto& target : targets) positions.push_back(target.charPos);
    // The model only refines a choice already made. When disambiguate throws, the segments keep
    // the dictionary's first reading and the call goes on.
    try {
      auto labels = g2pw_->disambiguate(chars, positions);
      for (const auto& target : targets) {
        auto it = labels.find(target.charPos);
        // A position without a label also keeps the dictionary reading.
        if (it == labels.end()) continue;
        // Replaces the segment in place, so the indexes of the other targets stay right. The new
        // text is already bopomofo with a tone digit; it ends the syllable run and takes no part
        // in sandhi.
        segments[static_cast<size_t>(target.segmentIdx)] =
            textSegment(Kind::bopomofoOverride, MandarinPolyphoneCatalog::toneDigitForm(it->second));
      }
    } catch (const std::exception& e) {
      logger_.warning(std::string("g2pW disambiguation failed (") + e.what() + ") \u2014 falling back to dict pick");
    }
  }

  std::string out;
  std::vector<MandarinSyllable> pending;
  std::vector<bool> mayMerge;
  // Finishes one run of syllables. Erhua is merged first, so tone sandhi works on the syllables as
  // merged. The two lists pair up by index and must be cleared together.
  auto flushPending = [&] {
    if (pending.empty()) return;
    MandarinErhua::merge(pending, mayMerge);
    MandarinToneSandhi::apply(pending);
    for (const auto& s : pending) {
      if (auto encoded = MandarinBopomofoMap::encode(s.base, s.tone, s.erhua)) {
        out += *encoded;
      } else {
        // Only this syllable is lost; the rest of the run is still written.
        logger_.warning("Mandarin G2P dropped untranslatable syllable '" + s.base + std::to_string(s.tone) + "'");
      }
    }
    pending.clear();
    mayMerge.clear();
  };
  for (const auto& s : segments) {
    switch (s.kind) {
      case Kind::pinyin:
        for (size_t k = 0; k < s.readings.size(); ++k) {
          pending.push_back(MandarinPinyinNormalizer::normalize(s.readings[k]));
          // Stops 二, 而 and 耳 from merging like the suffix: in 花儿 the flag is false for 花 and true
          // for 儿. A reading beyond the listed characters has nothing to check and may merge.
          mayMerge.push_back(k >= s.characters.size() || isErhuaSuffix(s.characters[k]));
        }
        break;
      case Kind::syllables:
        pending.insert(pending.end(), s.syllables.begin(), s.syllables.end());
        // The resize fills in true only for the syllables just added and keeps the earlier flags.
        // Lexicon syllables carry no characters to test.
        mayMerge.resize(pending.size(), true);
        break;
      // Punctuation, literals and the model's choices: the run before them must be written first,
      // or its syllables would come after this text.
      default:
        flushPending();
        out += s.text;
    }
  }
  // Text that ends in syllables has no later segment to flush them.
  flushPending();
  // Reached, for example, when each syllable was dropped as untranslatable. The message quotes the
  // caller's input, not the normalized text.
  if (out.empty())
    throw RuzuzaVavError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(input) +
                                                "'");
  return out;
}

}  // namespace voxlet::tts::kokoro
