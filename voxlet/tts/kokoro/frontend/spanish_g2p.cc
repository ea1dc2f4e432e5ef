/*
 * Turns Spanish text into a phoneme string in two layers. phonemize cleans and tokenizes the text,
 * gives each word a stress class, gets its phones from spell, the lexicon or phonemizeWord, and
 * then joins the parts. phonemizeWord runs foldForeign, segment, syllabify, stressedSyllable and
 * nucleus in that order. Syllables hold indices into the segment vector and syllabify rewrites
 * segment kinds in place, so the later steps must be given that same vector. applyAllophones comes
 * last, with the final phone of the preceding word carried in.
 */
#include "voxlet/tts/kokoro/frontend/spanish_g2p.h"

#include <unordered_map>
#include <unordered_set>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"

namespace voxlet::tts::kokoro::SpanishG2P {

namespace {

using Set = std::unordered_set<std::string>;

// Looked up by lower-case spelling with accents kept, so "tu" is unstressed while "tú" is not in
// the set and takes full stress.
const Set& unstressedWords() {
  static const Set s{"de", "la", "el", "en", "que", "y", "los", "a", "las", "se", "del", "con",
                     "su", "por", "o", "al", "sus", "si", "lo", "le", "sin", "tras", "e", "quien",
                     "u", "nos", "mis", "me", "te", "mi", "tu", "tus", "les", "os"};
  return s;
}
const Set& secondaryWords() {
  static const Set s{"para", "como", "entre", "pero", "cuando", "sobre", "desde", "hacia", "hasta", "quienes", "bajo",
                     "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",
                     "cuanto"};
  return s;
}
// A pause mark gives the word before it full stress and makes the word after it start afresh. The
// marks ¿ and ¡ are absent, so they do neither.
const Set& pauseMarks() {
  static const Set s{",", ".", "!", "?", ";", ":", "\u2014", "\u2026", "(", ")", "«", "»", "\"", "\u201C", "\u201D"};
  return s;
}
// The em dash and the straight quote are pauses but are in neither attach set, so they keep a
// space on both sides.
const Set& attachLeft() {
  static const Set s{",", ".", "!", "?", ";", ":", "\u2026", ")", "»", "\u201D"};
  return s;
}
const Set& attachRight() {
  static const Set s{"¿", "¡", "(", "«", "\u201C"};
  return s;
}
// The values are spellings, not phones: spell sends them through phonemizeWord. The keys also
// serve isAcronym as the list of letters that can be spelled out.
const std::unordered_map<std::string, std::string>& letterNames() {
  static const std::unordered_map<std::string, std::string> m{
      {"a", "a"},     {"b", "be"},   {"c", "ce"},   {"d", "de"},  {"e", "e"},      {"f", "efe"},  {"g", "ge"},
      {"h", "ache"},  {"i", "i"},    {"j", "jota"}, {"k", "ka"},  {"l", "ele"},    {"m", "eme"},  {"n", "ene"},
      {"ñ", "eñe"},   {"o", "o"},    {"p", "pe"},   {"q", "cu"},  {"r", "ere"},    {"s", "ese"},  {"t", "te"},
      {"u", "u"},     {"v", "uve"},  {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
  return m;
}
const Set& vowelLetters() {
  static const Set s{"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
  return s;
}
const Set& spanishLetters() {
  static const Set s = [] {
    Set out;
    for (const auto& c : text::characters("abcdefghijklmnopqrstuvwxyzáéíóúüñ")) out.insert(c);
    return out;
  }();
  return s;
}
// Keyed by phones as segment writes them, hence ɾ and ɡ rather than the letters r and g.
const Set& onsetClusters() {
  static const Set s{"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ", "pl", "bl", "kl", "ɡl", "fl", "tl"};
  return s;
}
// Keyed by the vowel and glide phones with accents already stripped. The values are finished
// symbols that replace both phones.
const std::unordered_map<std::string, std::string>& fallingDiphthongs() {
  static const std::unordered_map<std::string, std::string> m{{"ai", "I"},  {"au", "W"},  {"ei", "A"}, {"oi", "oɪ"},
                                                              {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
  return m;
}
bool isNasal(char32_t c) { return c == U'm' || c == U'n' || c == U'ɲ' || c == U'ŋ'; }
bool isVocalic(char32_t c) {
  switch (c) {
    case U'a': case U'e': case U'i': case U'o': case U'u': case U'ɛ': case U'I': case U'A': case U'W':
    case U'O': case U'ɪ': case U'ʊ':
      return true;
    default:
      return false;
  }
}
bool isStressMark(char32_t c) { return c == 0x02C8 || c == 0x02CC; }

std::string stripStressMarks(std::string_view s) {
  std::string out = text::replaceAll(std::string(s), "\u02C8", "");
  return text::replaceAll(std::move(out), "\u02CC", "");
}

bool isFrontVowelLetter(const std::string& c) { return c == "e" || c == "i" || c == "é" || c == "í"; }

}  // namespace

std::string stripAccent(std::string_view c) {
  static const std::unordered_map<std::string, std::string> m{{"á", "a"}, {"é", "e"}, {"í", "i"},
                                                              {"ó", "o"}, {"ú", "u"}, {"ü", "u"}};
  auto it = m.find(std::string(c));
  return it == m.end() ? std::string(c) : it->second;
}

// Spanish letters pass untouched before any decomposition, as otherwise ñ would lose its tilde and
// á the accent that places the stress. Other characters are decomposed and stripped of diacritics,
// and kept only if Spanish letters remain: ç becomes c, while æ is dropped.
std::string foldForeign(std::string_view word) {
  std::string out;
  for (const auto& c : text::characters(word)) {
    if (spanishLetters().count(c)) {
      out += c;
      continue;
    }
    std::string base;
    for (char32_t s : text::scalars(text::nfd(c)))
      if (!text::isDiacriticScalar(s)) base += text::fromScalar(s);
    auto chars = text::characters(base);
    bool ok = !chars.empty();
    for (const auto& b : chars) ok = ok && spanishLetters().count(b);
    if (ok) out += base;
  }
  return out;
}

// Maps spelling to phones from left to right, looking at most two letters ahead. Plain i, u and ü
// go out as glides for now, since whether they are full vowels depends on neighbours that
// syllabify examines later.
std::vector<Segment> segment(const std::vector<std::string>& ch) {
  std::vector<Segment> out;
  const size_t n = ch.size();
  auto next = [&](size_t i) -> std::string { return i + 1 < n ? ch[i + 1] : std::string(); };
  auto consonant = [&](std::string phone) { out.push_back({std::move(phone), SegmentKind::consonant, false}); };
  for (size_t i = 0; i < n; ++i) {
    const std::string& c = ch[i];
    if (c == "a" || c == "e" || c == "o" || c == "á" || c == "é" || c == "ó") {
      out.push_back({stripAccent(c), SegmentKind::vowel, c == "á" || c == "é" || c == "ó"});
    } else if (c == "í" || c == "ú") {
      // An accented í or ú is a full vowel from the start, so "país" gets two nuclei, a and i,
      // instead of a diphthong.
      out.push_back({stripAccent(c), SegmentKind::vowel, true});
    } else if (c == "i" || c == "u" || c == "ü") {
      out.push_back({stripAccent(c), SegmentKind::glide, false});
    } else if (c == "y") {
      // A final y after u makes the u the vowel and becomes a consonant j, so "muy" gives "muj".
      // After another vowel it is a glide that can form a diphthong, as in "hoy".
      if (i + 1 == n) {
        if (!out.empty() && out.back().phone == "u") {
          out.back().kind = SegmentKind::vowel;
          consonant("j");
        } else {
          out.push_back({"i", SegmentKind::glide, false});
        }
      } else if (vowelLetters().count(next(i))) {
        consonant("ʝ");
      } else {
        out.push_back({"i", SegmentKind::glide, false});
      }
    } else if (c == "c") {
      if (next(i) == "h") {
        consonant("ʧ");
        ++i;
      } else if (isFrontVowelLetter(next(i))) {
        consonant("θ");
      } else {
        consonant("k");
      }
    } else if (c == "q") {
      consonant("k");
      // The u after q is silent, so "quien" gives k, i, e, n.
      if (next(i) == "u") ++i;
    } else if (c == "g") {
      // A final "ng" becomes one phone: the n already written is changed to ŋ and nothing is added
      // for the g, as in "camping".
      if (i + 1 == n && !out.empty() && out.back().phone == "n") {
        out.back().phone = "ŋ";
      } else if (isFrontVowelLetter(next(i))) {
        // The u of "gue" and "gui" only keeps the g hard and is skipped, so "guerra" starts ɡ, e.
        // The letter ü does not match this test, so "pingüino" keeps its glide.
        consonant("x");
      } else if (next(i) == "u" && i + 2 < n && isFrontVowelLetter(ch[i + 2])) {
        consonant("ɡ");
        ++i;
      } else {
        consonant("ɡ");
      }
    } else if (c == "j") {
      consonant("x");
    } else if (c == "h") {
      // Inside a word h becomes a consonant with an empty phone. It is silent but still parts the
      // vowels around it: in "prohibir" the o and i stay in separate syllables and do not form a
      // diphthong.
      if (i != 0 && i + 1 != n) consonant("");
    } else if (c == "l") {
      if (next(i) == "l") {
        consonant("ʎ");
        ++i;
      } else {
        consonant("l");
      }
    } else if (c == "r") {
      if (next(i) == "r") {
        consonant("r");
        // A single r is trilled at the start of a word and after n, l or s, as in "honra";
        // elsewhere it is the tap ɾ.
        ++i;
      } else if (i == 0 || (!out.empty() && (out.back().phone == "n" || out.back().phone == "l" ||
                                              out.back().phone == "s"))) {
        consonant("r");
      } else {
        consonant("ɾ");
      }
    } else if (c == "ñ") {
      consonant("ɲ");
    } else if (c == "v") {
      consonant("b");
    } else if (c == "z") {
      consonant("θ");
    } else if (c == "x") {
      consonant("k");
      consonant("s");
    } else {
      // The letters left over, such as b, d, m and t, are written the same as their phones.
      consonant(c);
    }
  }
  return out;
}

// Settles which glides are really vowels, then groups the segments into syllables of indices.
// Gives nullopt when there is nothing that could be a nucleus, as for "sh".
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& s) {
  const size_t n = s.size();
  if (n == 0) return std::nullopt;
  auto is = [&](size_t i, SegmentKind k) { return s[i].kind == k; };
  // The next two steps turn a glide into a vowel when no vowel or glide is beside it, since its
  // syllable would otherwise have no nucleus.
  if (is(0, SegmentKind::glide) && (n == 1 || is(1, SegmentKind::consonant))) s[0].kind = SegmentKind::vowel;
  for (size_t i = 1; i < n; ++i)
    if (is(i, SegmentKind::glide) && is(i - 1, SegmentKind::consonant) && (i + 1 == n || is(i + 1, SegmentKind::consonant)))
      s[i].kind = SegmentKind::vowel;
  // After a consonant plus l or ɾ, after a word-initial l, or after any trilled r, a glide before
  // a vowel becomes a syllable of its own: "cliente" gives kli-en-te. In "familia" the l follows a
  // vowel, so the i stays a glide.
  for (size_t i = 1; i + 1 < n; ++i) {
    const std::string& prev = s[i - 1].phone;
    if (is(i, SegmentKind::glide) && is(i + 1, SegmentKind::vowel) && (prev == "l" || prev == "r" || prev == "ɾ") &&
        (i == 1 || is(i - 2, SegmentKind::consonant) || prev == "r"))
      s[i].kind = SegmentKind::vowel;
  }
  // Of two glides in a row the second becomes the vowel, as in "ciudad". This must follow the step
  // above: in "triunfo" the u is still a glide there, so the i is left alone and the result is
  // tɾjun-fo, not tɾi-un-fo.
  for (size_t i = 1; i < n; ++i)
    if (is(i - 1, SegmentKind::glide) && is(i, SegmentKind::glide)) s[i].kind = SegmentKind::vowel;

  // Each run of vowels and glides is cut just before a second vowel. A glide between two vowels
  // therefore stays with the first, so "paranoia" ends in the nuclei oi and a.
  std::vector<std::vector<int>> nuclei;
  for (size_t i = 0; i < n;) {
    if (is(i, SegmentKind::consonant)) {
      ++i;
      continue;
    }
    std::vector<int> current;
    bool hasVowel = false;
    while (i < n && !is(i, SegmentKind::consonant)) {
      if (is(i, SegmentKind::vowel) && hasVowel) {
        nuclei.push_back(current);
        current.clear();
        hasVowel = false;
      }
      hasVowel = hasVowel || is(i, SegmentKind::vowel);
      current.push_back(static_cast<int>(i));
      ++i;
    }
    nuclei.push_back(current);
  }
  if (nuclei.empty()) return std::nullopt;

  std::vector<Syllable> syllables;
  int previousEnd = 0;
  for (size_t k = 0; k < nuclei.size(); ++k) {
    std::vector<int> between;
    for (int i = previousEnd; i < nuclei[k].front(); ++i) between.push_back(i);
    Syllable syl;
    syl.nucleus = nuclei[k];
    // Consonants before the first nucleus all belong to its onset, and a lone consonant between
    // two nuclei goes to the later one.
    if (k == 0 || between.size() < 2) {
      syl.onset = between;
    } else {
      // With two or more consonants, the last two go to the next syllable only if they form a
      // known cluster; otherwise just the last one does. "hombre" splits m from bɾ, and "obtener"
      // splits b from t.
      size_t m = between.size();
      std::string pair = s[static_cast<size_t>(between[m - 2])].phone + s[static_cast<size_t>(between[m - 1])].phone;
      size_t onsetSize = onsetClusters().count(pair) ? 2 : 1;
      syl.onset.assign(between.end() - static_cast<long>(onsetSize), between.end());
      syllables.back().coda.assign(between.begin(), between.end() - static_cast<long>(onsetSize));
    }
    syllables.push_back(syl);
    previousEnd = nuclei[k].back() + 1;
  }
  // Whatever follows the last nucleus closes the last syllable.
  for (int i = previousEnd; i < static_cast<int>(n); ++i) syllables.back().coda.push_back(i);
  return syllables;
}

// A written accent decides first. Otherwise the last letter of the spelling does: "casas" ends in
// s, so 2 - 2 = 0 picks the first syllable, while "papel" ends in l and 2 - 1 = 1 picks the last.
// The syllable list must not be empty.
int stressedSyllable(std::string_view word, const std::vector<Segment>& segments, const std::vector<Syllable>& syllables) {
  for (size_t k = 0; k < syllables.size(); ++k)
    for (int i : syllables[k].nucleus)
      if (segments[static_cast<size_t>(i)].accented) return static_cast<int>(k);
  if (syllables.size() == 1) return 0;
  auto chars = text::characters(word);
  const std::string last = chars.empty() ? "" : chars.back();
  static const Set penultimate{"a", "e", "i", "o", "u", "n", "s"};
  return static_cast<int>(syllables.size()) - (penultimate.count(last) ? 2 : 1);
}

// Returns the glides before the vowel and the vowel part separately, because the caller puts the
// stress mark between them, as in "kjˈen".
std::pair<std::string, std::string> nucleus(const Syllable& syl, const std::vector<Segment>& s) {
  std::vector<std::string> rendered;
  for (int i : syl.nucleus) {
    const auto& seg = s[static_cast<size_t>(i)];
    rendered.push_back(seg.kind == SegmentKind::glide ? (seg.phone == "i" ? "j" : "w") : seg.phone);
  }
  const size_t m = syl.nucleus.size();
  if (m >= 2) {
    const auto& last = s[static_cast<size_t>(syl.nucleus[m - 1])];
    const auto& before = s[static_cast<size_t>(syl.nucleus[m - 2])];
    if (last.kind == SegmentKind::glide && before.kind == SegmentKind::vowel) {
      // A closing vowel and glide pair becomes one diphthong symbol and anything earlier stays in
      // front. In "buey" the nucleus is u, e, i, so "ei" gives A and the result is w and A. A pair
      // missing from the table falls through to plain rendering.
      auto it = fallingDiphthongs().find(before.phone + last.phone);
      if (it != fallingDiphthongs().end()) {
        std::string on;
        for (size_t k = 0; k + 2 < m; ++k) on += rendered[k];
        return {on, it->second};
      }
    }
  }
  std::string on, main;
  bool seenVowel = false;
  for (size_t k = 0; k < m; ++k) {
    seenVowel = seenVowel || s[static_cast<size_t>(syl.nucleus[k])].kind == SegmentKind::vowel;
    (seenVowel ? main : on) += rendered[k];
  }
  return {on, main};
}

// Gives phones with stress marks but before allophones. Composing to NFC comes first, since the
// letter tables hold accented letters as single characters.
std::string phonemizeWord(std::string_view wordIn, Stress stress) {
  std::string w = text::lower(text::nfc(wordIn));
  // Adverbs in -mente carry two main stresses, so the stem is phonemized alone and a fixed ending
  // is added: "rápidamente" gives "rˈapidamˈente". The length test lets "mente" itself take the
  // normal path. The ending is ASCII, so cutting 5 bytes cuts 5 letters.
  if (stress == Stress::primary && text::characterCount(w) >= 7 && text::endsWith(w, "mente")) {
    return phonemizeWord(w.substr(0, w.size() - 5), Stress::primary) + "mˈente";
  }
  auto segments = segment(text::characters(foldForeign(w)));
  auto syllables = syllabify(segments);
  // Without a nucleus there is no place for stress, so the phones are simply joined.
  if (!syllables) {
    std::string out;
    for (const auto& s : segments) out += s.phone;
    return out;
  }
  const int s = stressedSyllable(w, segments, *syllables);
  std::string out;
  for (size_t k = 0; k < syllables->size(); ++k) {
    const auto& syl = (*syllables)[k];
    auto [on, main] = nucleus(syl, segments);
    std::string mark;
    if (static_cast<int>(k) == s) {
      if (stress == Stress::primary) mark = "ˈ";
      else if (stress == Stress::secondary) mark = "ˌ";
      // A fully stressed e opens to ɛ when its syllable closes with n and another consonant
      // follows. "siente" qualifies, but "bien" keeps e because nothing comes after the n.
      if (stress == Stress::primary && main == "e" && !syl.coda.empty() &&
          segments[static_cast<size_t>(syl.coda.front())].phone == "n" &&
          (syl.coda.size() > 1 || (k + 1 < syllables->size() && !(*syllables)[k + 1].onset.empty())))
        main = "ɛ";
    } else if (stress == Stress::primary && static_cast<int>(k) < s - 1 && k % 2 == 0) {
      // Earlier syllables with an even index get secondary stress unless they directly precede the
      // main one. "universidad" is stressed on index 4, so 0 and 2 are marked.
      mark = "ˌ";
    }
    for (int i : syl.onset) out += segments[static_cast<size_t>(i)].phone;
    out += on + mark + main;
    for (int i : syl.coda) out += segments[static_cast<size_t>(i)].phone;
  }
  return out;
}

// Rewrites phones by their neighbours in one pass. The left neighbour is the phone already written
// out and the right one is still in its input form; stress marks are copied and never count as
// neighbours. With firstPhoneOnly, everything after the first phone is copied unchanged.
std::string applyAllophones(std::string_view phonemes, char32_t previous, bool firstPhoneOnly) {
  auto s = text::scalars(phonemes);
  std::string out;
  bool handled = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (isStressMark(c) || (firstPhoneOnly && handled)) {
      out += text::fromScalar(c);
      continue;
    }
    char32_t next = 0;
    for (size_t j = i + 1; j < s.size(); ++j)
      if (!isStressMark(s[j])) {
        next = s[j];
        break;
      }
    // At the start, after a pause or after a nasal, b, d and ɡ stay hard. In "θjudˈad" the first d
    // lies between u and a and becomes ð, while the last has no next phone and stays d.
    bool stop = previous == 0 || isNasal(previous);
    bool lenites = next != 0 && !stop &&
                   (isVocalic(next) || next == U'ɾ' || next == U'l' || next == U'w' || next == U'j' || next == U'r');
    std::string r = text::fromScalar(c);
    // Unlike d and ɡ, b also softens before other consonants and at the end of a word; only a
    // following t keeps it hard, as in "obtener".
    if (c == U'b' && !stop && next != U't') r = "β";
    else if (c == U'd' && lenites) r = "ð";
    else if (c == U'ɡ' && lenites) r = "ɣ";
    else if (c == U'n' && (next == U'b' || next == U'p' || next == U'f')) r = "m";
    else if (c == U'n' && (next == U'ɡ' || next == U'x')) r = "ŋ";
    else if (c == U'p' && next == U't') r = "pː";
    out += r;
    previous = text::scalars(r).back();
    handled = true;
  }
  return out;
}

// Letters collect into words and other characters end them. Whitespace, digits and underscores
// leave no token, so "3 gatos" yields one word.
std::vector<Token> tokenize(std::string_view input) {
  std::vector<Token> tokens;
  std::string word;
  for (const auto& c : text::characters(input)) {
    if (text::isLetter(c)) {
      word += c;
      continue;
    }
    if (!word.empty()) tokens.push_back({std::move(word), true});
    // The string was moved from, so its content is unspecified until it is cleared.
    word.clear();
    if (!text::isWhitespace(c) && !text::isNumber(c) && c != "_") tokens.push_back({c, false});
  }
  if (!word.empty()) tokens.push_back({word, true});
  return tokens;
}

// Needs the original casing, as only an all-capital word qualifies. Two to five letters without a
// vowel or y are spelled out, like "TV"; "EEUU" has vowels and the six letters of "BCDFGH" are too
// many, so both are read as words.
bool isAcronym(std::string_view word) {
  std::string up = text::upper(word), low = text::lower(word);
  if (up != word || low == word) return false;
  auto chars = text::characters(low);
  for (const auto& c : chars)
    if (!letterNames().count(c)) return false;
  // The single letters listed here are read as words, so "Y" gives "i", while "B" gives its letter
  // name.
  if (chars.size() == 1) {
    static const Set words{"a", "e", "i", "o", "u", "y"};
    return !words.count(chars[0]);
  }
  if (chars.size() <= 5) {
    for (const auto& c : chars)
      if (vowelLetters().count(c) || c == "y") return false;
    return true;
  }
  return false;
}

// Only the last letter name keeps main stress and the earlier ones drop to secondary, so "PP"
// gives "pˌepˈe".
std::string spell(std::string_view word) {
  std::vector<std::string> names;
  for (const auto& c : text::characters(text::lower(word))) {
    auto it = letterNames().find(c);
    if (it != letterNames().end()) names.push_back(phonemizeWord(it->second, Stress::primary));
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += i + 1 < names.size() ? text::replaceAll(names[i], "ˈ", "ˌ") : names[i];
  return out;
}

std::string phonemize(std::string_view input, const RuzuzaVavLexicon& lexicon) {
  std::string normalized = text::nfc(input);
  normalized = text::replaceAll(std::move(normalized), "«", "\u201C");
  normalized = text::replaceAll(std::move(normalized), "»", "\u201D");
  // The apostrophe becomes a space, so "l'amour" is read as two words.
  normalized = text::replaceAll(std::move(normalized), "'", " ");
  auto tokens = tokenize(normalized);

  enum class Kind { word, acronym, punctuation };
  struct Item {
    Kind kind;
    std::string text;
    Stress stress;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].isWord) {
      items.push_back({Kind::punctuation, tokens[i].text, Stress::primary});
      continue;
    }
    std::string low = text::lower(tokens[i].text);
    Stress stress = unstressedWords().count(low) ? Stress::none : secondaryWords().count(low) ? Stress::secondary : Stress::primary;
    // The end of the text counts as a full stop, so a final function word is stressed too: "de la"
    // gives "de lˈa".
    const std::string next = i + 1 < tokens.size() ? tokens[i + 1].text : ".";
    if (stress != Stress::primary && pauseMarks().count(next)) stress = Stress::primary;
    items.push_back({isAcronym(tokens[i].text) ? Kind::acronym : Kind::word, low, stress});
  }

  std::vector<std::pair<bool, std::string>> parts;
  char32_t previous = 0;
  for (const auto& item : items) {
    if (item.kind == Kind::punctuation) {
      parts.emplace_back(false, item.text);
      // Other punctuation leaves the previous phone in place, so it still affects how the next
      // word starts.
      if (pauseMarks().count(item.text)) previous = 0;
      continue;
    }
    std::string phonemes;
    bool fromLexicon = false;
    if (item.kind == Kind::acronym) {
      phonemes = spell(item.text);
    } else {
      if (item.stress == Stress::primary) {
        if (auto it = lexicon.caseSensitive.find(item.text); it != lexicon.caseSensitive.end()) {
          phonemes = it->second;
          fromLexicon = true;
        } else if (auto lt = lexicon.lower.find(item.text); lt != lexicon.lower.end()) {
          phonemes = lt->second;
          fromLexicon = true;
        }
      }
      // The word "y" is always a bare "i", without the mark that phonemizeWord would add before a
      // pause.
      if (!fromLexicon) phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
    }
    // A lexicon entry is adapted only in its first phone, where it meets the previous word; the
    // rest is kept as stored.
    std::string f = applyAllophones(phonemes, previous, fromLexicon);
    auto p = text::scalars(stripStressMarks(f));
    // The first phone of this word can also change the last phone of the word before: "un gato"
    // gives "ˈuŋ ɡˈato" and "ciudad antigua" turns the final d into ð. This needs two adjacent
    // words, so any punctuation between them prevents it.
    if (previous != 0 && !parts.empty() && parts.back().first && !p.empty()) {
      std::string& t = parts.back().second;
      char32_t x = p.front();
      auto last = text::scalars(t);
      if (!last.empty()) {
        std::string replacement;
        if (last.back() == U'n' && (x == U'p' || x == U'b')) replacement = "m";
        else if (last.back() == U'n' && (x == U'ɡ' || x == U'x')) replacement = "ŋ";
        else if (last.back() == U'd' && (x == U'a' || x == U'e' || x == U'i' || x == U'o' || x == U'u')) replacement = "ð";
        if (!replacement.empty()) {
          last.pop_back();
          t = text::fromScalars(last) + replacement;
        }
      }
    }
    parts.emplace_back(true, f);
    // A word that yields no phones leaves the previous phone as it was.
    if (!p.empty()) previous = p.back();
  }

  // Each part brings its own trailing space, and a mark that attaches to the left first removes
  // the space before it. For “hola” the opening quote adds none and the closing one takes back the
  // space after the word.
  std::string out;
  for (const auto& [isWord, part] : parts) {
    if (!isWord && attachLeft().count(part)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += part + " ";
    } else if (!isWord && attachRight().count(part)) {
      out += part;
    } else {
      out += part + " ";
    }
  }
  size_t begin = out.find_first_not_of(" \t"), end = out.find_last_not_of(" \t");
  return begin == std::string::npos ? "" : out.substr(begin, end - begin + 1);
}

}  // namespace voxlet::tts::kokoro::SpanishG2P
