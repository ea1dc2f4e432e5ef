// LuxTtsG2p: the LuxTts engine's English grapheme-to-phoneme front end and
// its data.
//
// The data is two resource files of the speech package: a raw-DEFLATE
// tab-separated lexicon ("luxtts_en_us_lexicon.tsv.zz") in which each word has
// up to seven context forms, and JSON auxiliary tables
// ("luxtts_en_us_g2p_aux.json": phrases, homographs by grammatical context,
// the word sets that drive the context and the pauses, letter names). The
// front end normalizes text, cuts it into clauses, groups words into units
// (phrases, words, hyphenated compounds, literals), works out homograph
// contexts and pauses, and picks each unit's form right to left from what
// follows it. Words the lexicon lacks are pieced together from known words or
// spelled (there are no letter-to-sound rules).
//
// A built LuxTtsG2p never changes; every operation is a pure function of the
// text and the tables, callable from any thread. Building it reads and
// inflates about 1 MB and throws LuxTtsError (tokenizerFailed) for malformed
// data; file errors come through as std::filesystem / std::ios errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace voxlet::tts {

class LuxTtsG2p {
 public:
  // One lexicon entry; every form is IPA with the stress marks "ˈ" and "ˌ".
  struct Row {
    std::string mid;                   // the usual form (may be empty)
    std::optional<std::string> final;  // at the end of a clause
    std::optional<std::string> unstr;  // where no primary stress follows
    std::optional<std::string> vowel;  // before a vowel
    std::optional<std::string> pause;  // before a break
    std::optional<std::string> start;  // at the start of a clause
    std::optional<std::string> rvar;   // before "ɹ"
    bool operator==(const Row&) const = default;
  };

  struct PhraseEntry {
    std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
    bool atEndOnly = false;
    std::vector<std::string> flagWords;
    bool operator==(const PhraseEntry&) const = default;
  };

  // One element of a clause: a word, a hyphenated compound, or a ready
  // phoneme string.
  struct Item {
    enum class Kind { word, hyph, literal };
    Kind kind = Kind::word;
    std::string text;                // word or literal
    std::vector<std::string> parts;  // compound parts
    static Item word(std::string w) { return {Kind::word, std::move(w), {}}; }
    static Item hyph(std::vector<std::string> p) { return {Kind::hyph, {}, std::move(p)}; }
    static Item literal(std::string l) { return {Kind::literal, std::move(l), {}}; }
    bool operator==(const Item&) const = default;
  };

  struct RawToken {
    std::string text;
    int64_t start = 0;  // Unicode scalar positions, end exclusive
    int64_t end = 0;
    bool operator==(const RawToken&) const = default;
  };

  // Context counters of the homograph pass, counting down over the words of
  // a clause.
  struct Counters {
    int verb = 0, thirdPerson = 0, noun = 0, past = 0;
    std::optional<std::string> homographKey(std::string_view token) const;
  };

  // Which column a word's chosen form came from, as far as the form pass
  // needs to know.
  struct WordForm {
    std::string pron;
    bool fromUnstressed = false;
  };

  static constexpr const char* kLexiconResource = "luxtts_en_us_lexicon.tsv.zz";
  static constexpr const char* kAuxResource = "luxtts_en_us_g2p_aux.json";

  // Loads the two resources from the package's resource bundle; throws
  // tokenizerFailed("bundled G2P resources missing") when either is absent.
  static LuxTtsG2p load();
  static LuxTtsG2p load(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

  // The row of the word ("’" read as "'"), else of its lowercase form.
  const Row* lookup(std::string_view word) const;

  // The phoneme string of English text (normalized first).
  std::string phonemize(std::string_view text) const;
  std::string phonemizeNormalized(std::string_view text) const;
  std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                           const std::vector<bool>& breakBefore) const;
  static std::vector<RawToken> rawTokens(std::string_view text);

  // Words outside the lexicon.
  std::string oovPron(std::string_view word) const;
  std::string spellLetters(std::string_view word) const;
  static std::string letterNameWithStress(std::string_view name, std::string_view mark);
  static std::string suffixS(std::string_view pron);
  static std::vector<std::string> camelParts(std::string_view word);
  // The first character (a scalar with its combining marks) that is not a
  // stress mark, or nothing.
  static std::optional<std::string> firstPhone(std::string_view pron);
  static bool isVowelPhone(const std::optional<std::string>& phone);

  // Form selection for one word and for a compound.
  WordForm selectWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                      const std::optional<std::string>& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
  std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag, bool atEnd,
                         bool atStart, const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                         bool stressedAfter) const;

  std::unordered_map<std::string, Row> entries;
  std::unordered_map<std::string, PhraseEntry> phrases;
  int maxPhraseLength = 1;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs;
  std::unordered_set<std::string> verbf, verbsf, nounf, pastf, verbextend;
  std::unordered_set<std::string> pauseWords;
  std::unordered_set<std::string> allcapsWords;
  std::unordered_map<std::string, std::string> letters;

 private:
  bool isSpelledCapitals(std::string_view word) const;
  WordForm rowForm(const Row& row, bool atEnd, bool atStart, bool useStart,
                   const std::optional<std::string>& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
};

}  // namespace voxlet::tts
