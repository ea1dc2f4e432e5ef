/*
 * Turns French text into one phoneme string in two passes. The first pass normalises and tokenises
 * the text, then settles each token as a fixed phrase, a spelled acronym, or a word whose elided
 * prefix, stress and pronunciation are worked out through the caller's lookup. The second pass
 * adds liaison consonants, which has to wait because it depends on how the following word sounds;
 * joining the items comes last. Phoneme strings are edited as Unicode scalars, with a stress mark
 * placed directly before its vowel and a nasal tilde as a separate scalar after it. The shared
 * state is constant tables and patterns, built on first use.
 */
#include "voxlet/tts/kokoro/frontend/french_phonology.h"

#include <algorithm>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro::FrenchPhonology {

namespace {

using Set = std::unordered_set<std::string>;
using Map = std::unordered_map<std::string, std::string>;

// A nasal vowel is a base vowel followed by U+0303. The tilde itself is not a vowel here, so code
// that cares about nasality has to look at the next scalar.
bool isVowel(char32_t c) {
  switch (c) {
    case U'a': case U'e': case U'i': case U'o': case U'u': case U'y': case U'ø': case U'œ': case U'ɛ':
    case U'ɔ': case U'ɑ': case U'ə': case U'ɜ':
      return true;
    default:
      return false;
  }
}
// Contains the IPA ɡ but not the ASCII letter g, so mapToEspeak converts that letter before it
// asks. The glides j and w count as consonants here, although startsWithVowel lets them trigger
// liaison.
bool isConsonant(char32_t c) {
  switch (c) {
    case U'b': case U'd': case U'f': case U'ɡ': case U'k': case U'l': case U'm': case U'n': case U'p': case U's':
    case U't': case U'v': case U'z': case U'ʃ': case U'ʒ': case U'ʁ': case U'j': case U'w': case U'ɲ': case U'ŋ':
      return true;
    default:
      return false;
  }
}
// Sounds that join a preceding consonant in one onset, so the pair does not close the syllable
// before it.
bool isOnsetSecond(char32_t c) { return c == U'ʁ' || c == U'l' || c == U'j'; }
bool isStressMark(char32_t c) { return c == 0x02C8 || c == 0x02CC; }

// Keys are unaccented lower-case letters; callers must lowercase first, and an accented letter
// finds no name.
const Map& letterNames() {
  static const Map m{{"a", "a"},  {"b", "be"}, {"c", "se"},  {"d", "de"},  {"e", "ə"},       {"f", "ɛf"}, {"g", "ʒe"},
                     {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"},  {"k", "ka"},  {"l", "ɛl"},      {"m", "ɛm"}, {"n", "ɛn"},
                     {"o", "o"},  {"p", "pe"}, {"q", "ky"},  {"r", "ɛʁ"},  {"s", "ɛs"},      {"t", "te"}, {"u", "y"},
                     {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
  return m;
}
// Short forms used after a hyphen, so that "est-ce" ends in a bare "s".
const Map& reducedClitics() {
  static const Map m{{"je", "ʒ"}, {"ce", "s"}};
  return m;
}
// Words are compared in lower case with whole tokens, which is why "c'est-à-dire" is one element.
// The phonemes carry their final stress and bypass lookup and mapping.
const std::vector<std::pair<std::vector<std::string>, std::string>>& phrases() {
  static const std::vector<std::pair<std::vector<std::string>, std::string>> p{
      {{"tout", "le", "monde"}, "tulmˈɔ̃d"}, {{"parce", "que"}, "paʁskˌə"}, {{"est-ce", "que"}, "ɛs kə"},
      {{"c'est-à-dire"}, "sɛtadˈiʁ"},       {{"etc"}, "ɛtseteʁˈa"}};
  return p;
}
// Guillemets are absent because phonemize has turned them into curly quotes before this set is
// consulted.
const Set& pauseMarks() {
  static const Set s{",", ".", "!", "?", ";", ":", "\u2014", "\u2026", "(", ")", "\"", "\u201C", "\u201D"};
  return s;
}
// Applies to pieces after a hyphen in compound; stress in the running sentence comes from the two
// sets below.
const Set& unstressedClitics() {
  static const Set s{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
  return s;
}
const Set& secondaryWords() {
  static const Set s{"avec",    "aussi",   "plusieurs", "cela",   "ainsi",     "beaucoup", "après",  "plupart", "quelques",
                     "encore",  "soit",    "assez",     "parmi",  "toujours",  "afin",     "presque", "alors",  "avant",
                     "mieux",   "durant",  "tandis",    "rien",   "depuis",    "comment",  "quelque", "néanmoins",
                     "jamais",  "loin",    "autour",    "toutefois", "lorsque", "puisque", "lui"};
  return s;
}
const Set& unstressedWords() {
  static const Set s{"de",    "les",   "la",     "et",     "le",    "des",   "à",      "un",    "est",   "du",
                     "en",    "une",   "que",    "qui",    "a",     "il",    "pour",   "dans",  "plus",  "sur",
                     "au",    "ce",    "ou",     "se",     "qu",    "leur",  "aux",    "par",   "comme", "mais",
                     "autres", "vous", "ne",     "tout",   "y",     "ils",   "on",     "leurs", "peu",   "tous",
                     "son",   "elle",  "cette",  "car",    "ces",   "sa",    "autre",  "elles", "toute", "ses",
                     "chaque", "sans", "sous",   "nous",   "entre", "très",  "nos",    "dont",  "où",    "vos",
                     "tel",   "quand", "lors",   "vers",   "eu",    "toutes", "tels",  "près",  "non",   "celles",
                     "furent", "me",   "ceux",   "notre",  "quel",  "cet",   "telle",  "quelle", "je",   "ni",
                     "mes",   "chez",  "ça",     "quant",  "dès",   "votre", "faut",   "sommes", "l",    "d",
                     "j",     "m",     "n",      "s",      "t",     "c",     "jusqu",  "lorsqu", "puisqu", "te",
                     "tu",    "mon",   "ma",     "ton",    "ta",    "pas",   "contre"};
  return s;
}
// Consulted before the ending exception in applyLiaison. Words such as "nous" and "depuis" end in
// "us" or "is" and would otherwise be denied their z.
const Set& sLiaisonWords() {
  static const Set s{"plus",  "nous",  "vous",    "sous",  "dans", "pas",  "mais",     "très",   "jamais", "trois",
                     "moins", "puis",  "depuis",  "alors", "toujours", "après", "dès", "chez", "assez"};
  return s;
}
const Set& tLiaisonWords() {
  static const Set s{"tout",   "sont",  "ont",   "fait",    "peut",   "doit",  "vont",   "font",
                     "dont",   "quand", "grand", "petit",   "avant",  "pendant", "devant", "était",
                     "est",    "soit",  "furent", "sept",   "huit",   "vingt", "fort"};
  return s;
}
const Set& nasalLiaisonWords() {
  static const Set s{"en", "on", "un", "bien", "son", "mon", "ton", "aucun", "rien", "bon", "certain", "plein", "lun"};
  return s;
}

// Searches anywhere in the text; a pattern meant for the end of a word has to carry its own `$`.
bool matches(const IcuRegex& re, std::string_view text) { return re.firstMatch(toUnicode(text)).has_value(); }

std::string lastCharacter(std::string_view s) {
  auto chars = text::characters(s);
  return chars.empty() ? std::string() : chars.back();
}

}  // namespace

// Takes precedence over the lexicon and gives the form of the word on its own, before liaison:
// "six" is "sis" here and becomes "siz" before a vowel. The values are IPA and still pass through
// mapToEspeak.
const Map& citationOverrides() {
  static const Map m{{"est", "ɛ"}, {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"}, {"six", "sis"}, {"dix", "dis"},
                     {"fils", "fis"}, {"y", "i"},  {"os", "ɔs"},  {"ai", "e"},  {"es", "ɛ"},    {"as", "a"},
                     {"eu", "y"},  {"eus", "y"},   {"eut", "y"},  {"août", "ut"}, {"ces", "se"}, {"pays", "pɛi"}};
  return m;
}

// Keys omit the apostrophe. The values are IPA, so phonemize maps them before putting them in
// front of a word.
const Map& elisionPrefixes() {
  static const Map m{{"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
                     {"l", "l"},        {"c", "s"},          {"d", "d"},          {"j", "ʒ"},         {"m", "m"},
                     {"n", "n"},        {"s", "s"},          {"t", "t"}};
  return m;
}

// Scans from the end for the vowel that takes the stress. A schwa yields to the nearest vowel
// before it, so "ɛtʁə" gives 0, while "lə" gives 1 for lack of another. The result is -1 without
// any vowel, which callers must check before using it as an index.
int lastVowelIndex(const std::vector<char32_t>& s) {
  for (int i = static_cast<int>(s.size()) - 1; i >= 0; --i) {
    if (!isVowel(s[static_cast<size_t>(i)])) continue;
    if (s[static_cast<size_t>(i)] == U'ə')
      for (int j = i - 1; j >= 0; --j)
        if (isVowel(s[static_cast<size_t>(j)])) return j;
    return i;
  }
  return -1;
}

// Puts the mark before the vowel and not before the syllable: "ami" becomes "amˈi". Existing marks
// are left in place, so a caller that wants a single mark strips them first.
std::string addStress(std::string_view phonemes, Stress stress) {
  if (stress == Stress::none) return std::string(phonemes);
  auto s = text::scalars(phonemes);
  int index = lastVowelIndex(s);
  if (index < 0) return std::string(phonemes);
  s.insert(s.begin() + index, stress == Stress::primary ? char32_t{0x02C8} : char32_t{0x02CC});
  return text::fromScalars(s);
}

std::string stripStress(std::string_view phonemes) {
  std::string out;
  for (char32_t c : text::scalars(phonemes))
    if (!isStressMark(c)) out += text::fromScalar(c);
  return out;
}

// Decides whether a word can receive a liaison. Stress marks are skipped, the glides w and j count
// as vowels, and an empty string gives false, so a word without phonemes attracts no consonant.
bool startsWithVowel(std::string_view phonemes) {
  for (char32_t c : text::scalars(phonemes)) {
    if (isStressMark(c)) continue;
    return isVowel(c) || c == U'w' || c == U'j';
  }
  return false;
}

// Returns the phonemes and whether the word starts with h aspiré. Lexicon entries need just their
// stress adjusted, other pronunciations are mapped first, and an unknown word is tried piece by
// piece if it has a hyphen or apostrophe.
std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookupFn) {
  auto found = lookupFn(word);
  if (!found) {
    if (!text::contains(word, "-") && !text::contains(word, "'")) return {"", false};
    std::string joined, piece;
    // Pieces contain neither separator, so the recursion goes one level deep. They are fetched
    // unstressed because the joined result gets a single mark: "porte-monnaie" becomes
    // "pɔʁtmɔnˈɛ".
    auto flush = [&] {
      if (!piece.empty()) joined += wordPhonemes(piece, Stress::none, lookupFn).first;
      piece.clear();
    };
    // Going byte by byte works for UTF-8, since no byte of a multi-byte character equals an ASCII
    // separator.
    for (char c : word) {
      if (c == '-' || c == '\'') flush();
      else piece += c;
    }
    flush();
    return {addStress(joined, stress), false};
  }
  if (!found->isEntry) {
    // Read the marker before mapping, because mapToEspeak removes it.
    bool hAspire = text::startsWith(found->phonemes, "\u02BC");
    return {addStress(mapToEspeak(found->phonemes, word), stress), hAspire};
  }
  // The lexicon's own marks survive when primary stress is wanted and present. In the other cases
  // they are stripped first, or the word could end up with two marks.
  if (stress == Stress::primary && text::contains(found->phonemes, "\u02C8")) return {found->phonemes, found->hAspire};
  return {addStress(stripStress(found->phonemes), stress), found->hAspire};
}

// True for capitals that are to be read letter by letter. The comparison with the lower-case form
// rejects text without case. Two to five characters qualify if none is a vowel, with Y counted as
// one: "SNCF" is spelled, "NASA" is read as a word.
bool isSpelledAcronym(std::string_view t) {
  if (text::upper(t) != t || text::lower(t) == t) return false;
  auto chars = text::characters(t);
  // A and Y are French words in their own right and go through normal lookup.
  if (chars.size() == 1) return letterNames().count(text::lower(chars[0])) && t != "A" && t != "Y";
  if (chars.size() >= 2 && chars.size() <= 5) {
    static const Set vowels = [] {
      Set s;
      for (const auto& c : text::characters("AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ")) s.insert(c);
      return s;
    }();
    for (const auto& c : chars)
      if (vowels.count(c)) return false;
    return true;
  }
  return false;
}

// Expects lower-case input. Each letter name gets a secondary mark except the last, which gets the
// primary one; characters without a name are skipped, and nothing is returned if none has one.
std::string spell(std::string_view word) {
  std::vector<std::string> names;
  for (const auto& c : text::characters(word))
    if (auto it = letterNames().find(c); it != letterNames().end()) names.push_back(it->second);
  if (names.empty()) return "";
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto s = text::scalars(names[i]);
    int index = lastVowelIndex(s);
    if (index >= 0) s.insert(s.begin() + index, char32_t{0x02CC});
    out += text::fromScalars(s);
  }
  return out + addStress(names.back(), Stress::primary);
}

// Adds or changes the final consonant that is heard before a vowel. The last written letter
// selects the rule and the last sound `p` decides whether it applies. The caller has already
// checked the next word, including its h aspiré.
std::string applyLiaison(std::string_view wordIn, std::string_view phonemes) {
  static const IcuRegex zException(u"(is|us|és)$");
  static const IcuRegex tPattern(u"(ait|aient|eut|ont)$");
  // Drops apostrophes, so "l'un" is compared as "lun", the form listed among the nasal words.
  std::string word = text::replaceAll(std::string(wordIn), "'", "");
  std::string last = lastCharacter(word);
  if (last.empty()) return std::string(phonemes);
  auto s = text::scalars(phonemes);
  char32_t p = 0;
  // For a word ending in a nasal vowel this finds the tilde U+0303, which the rule for final n
  // tests.
  for (auto it = s.rbegin(); it != s.rend(); ++it)
    if (!isStressMark(*it)) {
      p = *it;
      break;
    }
  if (p == 0) return std::string(phonemes);
  std::string base(phonemes);
  auto replaceLast = [&](const char* with) {
    auto t = s;
    t.pop_back();
    return text::fromScalars(t) + with;
  };
  if (last == "s" || last == "x" || last == "z") {
    // The word already ends in a sounded s or z. "six" turns "sis" into "siz", a written "es"
    // still adds z, as in "klasz" for "classes", and other words stay as they are.
    if (p == U's' || p == U'z') {
      if (word == "six" || word == "dix") return replaceLast("z");
      if (text::endsWith(word, "es")) return base + "z";
      return base;
    }
    // The word list must come before the ending test, which would reject several of its members.
    if (sLiaisonWords().count(word)) return base + "z";
    if (matches(zException, word)) return base;
    return base + "z";
  }
  if (last == "n") return (nasalLiaisonWords().count(word) && p == 0x0303) ? base + "n" : base;
  if (last == "t" || last == "d") {
    // A consonant sound before written "ent" points to a silent verb ending: "parlent" goes from
    // "paʁl" to "paʁlt". Where a vowel or a nasal tilde is last, the later rules decide.
    if (text::endsWith(word, "ent") && isConsonant(p)) return base + "t";
    // Prevents a doubled consonant in words whose t is already heard, such as "sept".
    if (p == U't' || p == U'd') return base;
    if (tLiaisonWords().count(word) || matches(tPattern, word)) return base + "t";
    return base;
  }
  if (last == "f") return (word == "neuf" && p == U'f') ? replaceLast("v") : base;
  if (last == "p") return ((word == "trop" || word == "beaucoup") && p != U'p') ? base + "p" : base;
  return base;
}

// Rewrites IPA step by step, using the spelling to recover distinctions the phonemes lack. The
// order matters: sounds are unified first, a missing schwa is restored before the stressed vowel
// is located, and length comes last. An empty word switches off the steps that depend on spelling,
// which is how elided prefixes are mapped.
std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
  static const IcuRegex spelledB(u"b[tsc]");
  static const IcuRegex doubled(u"e(ll|ss|tt|nn|mm|rr)");
  static const IcuRegex openO(u"o(mm|nn|pp|ll|tt|rr|ff|cc)");
  static const IcuRegex longFinal(u"[ôû][^aeiouyéèêàâîôû]*e?s?$");
  std::vector<char32_t> p;
  // Later steps compare against one symbol per sound, so g and ɥ are unified here, and the h
  // aspiré marker and the linking tie are dropped.
  for (char32_t c : text::scalars(phonemes)) {
    if (c == U'g') c = U'ɡ';
    if (c == U'ɥ') c = U'y';
    if (c == 0x02BC || c == 0x203F) continue;
    p.push_back(c);
  }
  // Undoes devoicing where the spelling has b before t, s or c. One p at most is changed: "ɔpse"
  // for "obsédé" becomes "ɔbse".
  if (matches(spelledB, word)) {
    for (size_t i = 0; i + 1 < p.size(); ++i)
      if (p[i] == U'p' && (p[i + 1] == U't' || p[i + 1] == U's' || p[i + 1] == U'k')) {
        p[i] = U'b';
        break;
      }
  }
  auto w = text::characters(word);
  auto in = [](const std::string& c, std::string_view set) {
    for (const auto& x : text::characters(set))
      if (x == c) return true;
    return false;
  };
  // Restores a dropped schwa in the first syllable: "pti" for "petit" becomes "pəti". A doubled
  // consonant after the e rules this out, and the length test keeps w[3] from being read in a
  // three-letter word. Pairs ending in ʁ, l or j are left alone as normal onsets.
  if (w.size() >= 3 && w[1] == "e" && !in(w[0], "aeiouy") && !in(w[2], "aeiouysx") &&
      (w.size() == 3 || w[2] != w[3]) && p.size() >= 2 && isConsonant(p[0]) && isConsonant(p[1]) &&
      !isOnsetSecond(p[1]))
    p.insert(p.begin() + 1, U'ə');
  // An e before a doubled consonant is open, so "teʁ" for "terre" becomes "tɛʁ". Each match
  // changes the first remaining e before that sound. Written rr needs translating to ʁ, whereas
  // the other letters equal their phonemes.
  for (const auto& m : doubled.findAll(toUnicode(word))) {
    std::string capture = m.groups[1] ? toUtf8(*m.groups[1]) : "";
    char32_t c = capture == "rr" ? U'ʁ' : static_cast<char32_t>(capture.empty() ? 0 : capture[0]);
    for (size_t i = 0; i + 1 < p.size(); ++i)
      if (p[i] == U'e' && p[i + 1] == c) {
        p[i] = U'ɛ';
        break;
      }
  }
  // Taken after the schwa insertion, which shifts positions. The next loop replaces scalars in
  // place, so the index stays valid throughout it.
  const int stressed = lastVowelIndex(p);
  const bool open = matches(openO, word);
  const bool writtenOe = text::contains(word, "œ");
  for (size_t i = 0; i < p.size(); ++i) {
    const size_t n = p.size();
    bool nasal = i + 1 < n && p[i + 1] == 0x0303;
    // Before the stressed vowel œ closes to ø. From there on it does so when v, p, t or b follows
    // and the word is not written with œ. Nasal œ̃ is left as it is.
    if (p[i] == U'œ' && !nasal) {
      if (static_cast<int>(i) < stressed) {
        p[i] = U'ø';
      } else if (i + 1 < n && (p[i + 1] == U'v' || p[i + 1] == U'p' || p[i + 1] == U't' || p[i + 1] == U'b') &&
                 !writtenOe) {
        p[i] = U'ø';
      }
    } else if (p[i] == U'ɔ' && !nasal && static_cast<int>(i) < stressed) {
      // Two consonants that cannot share an onset close the syllable and keep ɔ, as in "ɔbse". In
      // "osé" one consonant follows, so "ɔse" becomes "ose".
      bool closed = i + 2 < n && isConsonant(p[i + 1]) && isConsonant(p[i + 2]) && !isOnsetSecond(p[i + 2]);
      if (!closed && !open) p[i] = U'o';
    }
  }
  // Drops a schwa standing between single consonants with vowels on both sides: "samədi" becomes
  // "samdi". A nasal vowel two places earlier prevents this, because its tilde is in that
  // position. After an erase the index passes over the scalar that moved up, which is known to be
  // a consonant.
  if (p.size() >= 5)
    for (size_t i = 2; i + 2 < p.size(); ++i)
      if (p[i] == U'ə' && isConsonant(p[i - 1]) && isConsonant(p[i + 1]) && isVowel(p[i - 2]) && isVowel(p[i + 2]))
        p.erase(p.begin() + static_cast<long>(i));
  std::vector<char32_t> q;
  // Splits ɲ into n and j wherever another sound follows. A final ɲ is split after a, e or ɛ
  // alone, so "kaɲ" becomes "kanj" but "liɲ" stays.
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'ɲ' && i + 1 < p.size()) {
      q.push_back(U'n');
      q.push_back(U'j');
    } else {
      q.push_back(p[i]);
    }
  }
  if (q.size() >= 2 && q.back() == U'ɲ' && (q[q.size() - 2] == U'a' || q[q.size() - 2] == U'e' || q[q.size() - 2] == U'ɛ')) {
    q.back() = U'n';
    q.push_back(U'j');
  }
  p.clear();
  auto obstruent = [](char32_t c) {
    return c == U'b' || c == U'd' || c == U'f' || c == U'ɡ' || c == U'k' || c == U'p' || c == U's' || c == U't' ||
           c == U'v';
  };
  auto glideVowel = [](char32_t c) {
    return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'y' || c == U'ø' || c == U'œ' ||
           c == U'ɛ' || c == U'ɔ' || c == U'ɑ' || c == U'ə';
  };
  for (size_t i = 0; i < q.size(); ++i) {
    // After an obstruent plus l or ʁ, the j between i and a vowel is dropped: "pʁijɛʁ" becomes
    // "pʁiɛʁ". The extra increment skips that j.
    if (q[i] == U'i' && i + 2 < q.size() && q[i + 1] == U'j' && glideVowel(q[i + 2]) && i >= 2 &&
        obstruent(q[i - 2]) && (q[i - 1] == U'l' || q[i - 1] == U'ʁ')) {
      p.push_back(U'i');
      ++i;
      continue;
    }
    p.push_back(q[i]);
  }
  // A circumflex on ô or û in the last written syllable lengthens the vowel if it sounds as o or
  // y: "kot" for "côte" becomes "koːt".
  if (matches(longFinal, word)) {
    int index = lastVowelIndex(p);
    if (index >= 0 && (p[static_cast<size_t>(index)] == U'o' || p[static_cast<size_t>(index)] == U'y'))
      p.insert(p.begin() + index + 1, char32_t{0x02D0});
  }
  return text::fromScalars(p);
}

// Tries the overrides, then the exact spelling, then the lower-case form. phonemize passes
// lower-case words, so a key with capitals is reached just by calling this directly. Overrides
// report no h aspiré.
std::optional<Pronunciation> lookup(const std::string& word, const RuzuzaVavLexicon& lexicon) {
  if (auto it = citationOverrides().find(word); it != citationOverrides().end()) return Pronunciation::ipa(it->second);
  std::string low = text::lower(word);
  bool hAspire = lexicon.hAspireWords.count(low) != 0;
  if (auto it = lexicon.caseSensitive.find(word); it != lexicon.caseSensitive.end())
    return Pronunciation::entry(it->second, hAspire);
  if (auto it = lexicon.lower.find(low); it != lexicon.lower.end()) return Pronunciation::entry(it->second, hAspire);
  return std::nullopt;
}

// Splits text into words and single symbols, and notes on each token whether white space came
// before it, however much there was.
std::vector<Token> tokenize(std::string_view input) {
  auto ch = text::characters(input);
  std::vector<Token> tokens;
  bool space = false;
  for (size_t i = 0; i < ch.size();) {
    const auto& c = ch[i];
    if (text::isWhitespace(c)) {
      space = true;
      ++i;
    } else if (text::isLetter(c)) {
      std::string word;
      while (i < ch.size() && text::isLetter(ch[i])) word += ch[i++];
      // An apostrophe or hyphen joins the word if a letter follows, so "est-ce" and "qu'il" stay
      // whole while a loose dash becomes its own token.
      while (i + 1 < ch.size() && (ch[i] == "'" || ch[i] == "-") && text::isLetter(ch[i + 1])) {
        word += ch[i++];
        while (i < ch.size() && text::isLetter(ch[i])) word += ch[i++];
      }
      // A closing apostrophe is kept so that phonemize can recognise "l'" written apart from its
      // noun.
      if (i < ch.size() && ch[i] == "'") word += ch[i++];
      tokens.push_back({word, true, space});
      space = false;
    } else if (text::isNumber(c) || c == "_") {
      ++i;
    } else {
      tokens.push_back({c, false, space});
      space = false;
      ++i;
    }
  }
  return tokens;
}

// Returns how many tokens the phrase covers along with its phonemes, so the caller can step over
// them. A phrase that would run past the last token is skipped.
std::optional<std::pair<int, std::string>> matchPhrase(const std::vector<Token>& tokens, size_t index) {
  for (const auto& [words, phonemes] : phrases()) {
    if (index + words.size() > tokens.size()) continue;
    bool ok = true;
    for (size_t k = 0; k < words.size() && ok; ++k)
      ok = tokens[index + k].isWord && text::lower(tokens[index + k].text) == words[k];
    if (ok) return std::make_pair(static_cast<int>(words.size()), phonemes);
  }
  return std::nullopt;
}

namespace {

// `word` holds the spelling used to choose a liaison consonant; for a phrase it is the last word,
// and for punctuation it is empty.
struct Item {
  bool isWord;
  std::string phonemes;
  std::string word;
  bool hAspire;
  bool spaceBefore;
};

// Items without phonemes disappear, but their space carries over to the next visible item, so an
// unknown word before a comma leaves a space there. Two words in a row get a space even if the
// text had none, and the output does not begin with one.
std::string join(const std::vector<Item>& items) {
  std::string out;
  bool previousWasWord = false, space = false;
  for (const auto& item : items) {
    space = space || item.spaceBefore;
    if (item.phonemes.empty()) continue;
    if (!out.empty() && (space || (item.isWord && previousWasWord))) out += ' ';
    out += item.phonemes;
    previousWasWord = item.isWord;
    space = false;
  }
  return out;
}

// Gives each piece its own stress, unlike the fallback in wordPhonemes: "peut-être" becomes
// "pˈøtˈɛtʁ". The flag returned is that of the first piece, since that is what the preceding word
// meets.
std::pair<std::string, bool> compound(const std::string& w, const Lookup& lookupFn) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : w) {
    if (c == '-') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  std::vector<std::pair<std::string, bool>> parts;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const auto& p = pieces[k];
    if (k == 0) {
      parts.push_back(wordPhonemes(p, unstressedWords().count(p) ? Stress::none : Stress::primary, lookupFn));
    } else if (p == "t") {
      parts.push_back({"t", false});
    } else if (auto it = reducedClitics().find(p); it != reducedClitics().end()) {
      parts.push_back({it->second, false});
    } else if (unstressedClitics().count(p)) {
      parts.push_back(wordPhonemes(p, Stress::none, lookupFn));
    } else if (p == "moi" || p == "toi") {
      parts.push_back(wordPhonemes(p, Stress::secondary, lookupFn));
    } else {
      parts.push_back(wordPhonemes(p, Stress::primary, lookupFn));
    }
  }
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    // Liaison also works inside the compound, and a piece with h aspiré blocks it as between
    // words.
    if (k + 1 < parts.size() && !parts[k + 1].second && startsWithVowel(parts[k + 1].first))
      parts[k].first = applyLiaison(pieces[k], parts[k].first);
    out += parts[k].first;
  }
  return {out, parts.empty() ? false : parts.front().second};
}

}  // namespace

// Drives both passes over the text. Words that the lookup does not know leave an empty item, which
// join later skips.
std::string phonemize(std::string_view input, const IsLexiconEntry& isLexiconEntry, const Lookup& lookupFn) {
  // Composed characters are needed to match the accented table keys, and the later steps recognise
  // just the plain apostrophe.
  std::string normalized = text::nfc(input);
  normalized = text::replaceAll(std::move(normalized), "\u2019", "'");
  normalized = text::replaceAll(std::move(normalized), "«", "\u201C");
  normalized = text::replaceAll(std::move(normalized), "»", "\u201D");
  auto tokens = tokenize(normalized);
  std::vector<Item> items;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (!t.isWord) {
      items.push_back({false, t.text, "", false, t.spaceBefore});
      continue;
    }
    // Phrases come first because their words would otherwise be pronounced singly. The loop adds
    // one itself, so the index advances by the phrase length minus one.
    if (auto phrase = matchPhrase(tokens, i)) {
      items.push_back({true, phrase->second, text::lower(tokens[i + static_cast<size_t>(phrase->first) - 1].text), false,
                       t.spaceBefore});
      i += static_cast<size_t>(phrase->first) - 1;
      continue;
    }
    std::string w = text::lower(t.text);
    bool endedWithApostrophe = text::endsWith(w, "'");
    while (text::endsWith(w, "'")) w.pop_back();
    // Tested on the text as written, since `w` has already lost its capitals.
    if (isSpelledAcronym(t.text)) {
      items.push_back({true, spell(w), w, false, t.spaceBefore});
      continue;
    }
    std::string prefix;
    // For "l' homme" the token is nothing but a prefix. Clearing `w` avoids a lookup, and the noun
    // follows as its own item.
    if (endedWithApostrophe && elisionPrefixes().count(w)) {
      prefix = elisionPrefixes().at(w);
      // A word the caller reports as an entry stays whole. Otherwise the part before the first
      // apostrophe must be a known prefix for the word to be split.
      w.clear();
    } else if (size_t apostrophe = w.find('\''); apostrophe != std::string::npos && !isLexiconEntry(w)) {
      auto it = elisionPrefixes().find(w.substr(0, apostrophe));
      if (it != elisionPrefixes().end()) {
        prefix = it->second;
        w = w.substr(apostrophe + 1);
      }
    }
    // Stress and liaison depend on the word behind the prefix even when `w` was left whole:
    // "qu'il" is treated as "il" and so is unstressed.
    std::string v = w;
    if (size_t apostrophe = w.find('\''); apostrophe != std::string::npos && elisionPrefixes().count(w.substr(0, apostrophe)))
      v = w.substr(apostrophe + 1);
    Stress stress = unstressedWords().count(v) ? Stress::none : secondaryWords().count(v) ? Stress::secondary : Stress::primary;
    // The end of the text counts as a full stop. Weak words before a pause are raised to primary
    // stress, so "les, amis" starts with "lˈe".
    const std::string next = i + 1 < tokens.size() ? tokens[i + 1].text : ".";
    if (stress != Stress::primary && pauseMarks().count(next)) stress = Stress::primary;
    std::pair<std::string, bool> result{"", false};
    if (text::contains(w, "-") && stress == Stress::primary) {
      result = compound(w, lookupFn);
    } else if (!w.empty()) {
      result = wordPhonemes(w, stress, lookupFn);
    }
    // Prefixes are IPA and need the same alphabet as the word: "pɥisk" becomes "pyisk" before it
    // is prepended.
    if (!prefix.empty()) result.first = mapToEspeak(prefix, "") + result.first;
    items.push_back({true, result.first, v, result.second, t.spaceBefore});
  }
  // Punctuation between two words blocks liaison, and so does a word without phonemes. Liaison
  // alters the end of an item alone, so the start that the previous word looks at does not change.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (!items[i].isWord || !items[i + 1].isWord) continue;
    if (!items[i + 1].hAspire && startsWithVowel(items[i + 1].phonemes))
      items[i].phonemes = applyLiaison(items[i].word, items[i].phonemes);
  }
  return join(items);
}

}  // namespace voxlet::tts::kokoro::FrenchPhonology
