// Pronunciations of single words: words outside the lexicon (pieced together
// from known words or spelled) and the choice among a row's context forms.
#include <unicode/uchar.h>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/luxtts/luxtts_g2p.h"

namespace voxlet::tts {
namespace {

namespace text = kokoro::text;

constexpr std::string_view kPrimary = "ˈ";
constexpr std::string_view kSecondary = "ˌ";

bool isVowelScalar(char32_t c) {
  static const std::u32string vowels = U"aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ";
  return vowels.find(c) != std::u32string::npos;
}

bool isStressScalar(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

bool isCombining(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// A character as the phone sets count it: one scalar with its combining marks.
std::vector<std::u32string> phoneCharacters(std::string_view pron) {
  std::vector<std::u32string> out;
  for (char32_t c : text::scalars(pron)) {
    if (!out.empty() && isCombining(c))
      out.back() += c;
    else
      out.emplace_back(1, c);
  }
  return out;
}

// Both comparisons are needed: a digit is unchanged by either mapping and so counts as neither
// upper nor lower case.
bool isUpper(char32_t c) { return u_toupper(static_cast<UChar32>(c)) == static_cast<UChar32>(c) &&
                                  u_tolower(static_cast<UChar32>(c)) != static_cast<UChar32>(c); }
bool isLower(char32_t c) { return u_tolower(static_cast<UChar32>(c)) == static_cast<UChar32>(c) &&
                                  u_toupper(static_cast<UChar32>(c)) != static_cast<UChar32>(c); }

std::string withApostrophe(std::string_view word) { return text::replaceAll(std::string(word), "’", "'"); }

// The row of a word as written, else lowercased ("’" read as "'").
const LuxTtsG2p::Row* rowOf(const LuxTtsG2p& g, std::string_view word) {
  const std::string w = withApostrophe(word);
  if (auto it = g.entries.find(w); it != g.entries.end()) return &it->second;
  if (auto it = g.entries.find(text::lower(w)); it != g.entries.end()) return &it->second;
  return nullptr;
}

}  // namespace

// The first character that isn't a stress mark, with its combining marks: "ˈæt" gives "æ". Nothing
// is returned for an empty pronunciation or one made of stress marks alone.
std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pron) {
  for (const auto& c : phoneCharacters(pron)) {
    if (c.size() == 1 && isStressScalar(c[0])) continue;
    std::string out;
    for (char32_t s : c) out += text::fromScalar(s);
    return out;
  }
  return std::nullopt;
}

bool LuxTtsG2p::isVowelPhone(const std::optional<std::string>& phone) {
  if (!phone) return false;
  const auto s = text::scalars(*phone);
  return s.size() == 1 && isVowelScalar(s[0]);
}

// Adds the English ending for a plural or possessive s, chosen by the last character: "bʌs"
// becomes "bʌsɪz", "kæt" becomes "kæts", "dɔɡ" becomes "dɔɡz". The affricates "tʃ" and "dʒ" end in
// ʃ and ʒ and so take "ɪz" too.
std::string LuxTtsG2p::suffixS(std::string_view pron) {
  if (pron.empty()) return std::string(pron);
  const auto chars = phoneCharacters(pron);
  const std::u32string& last = chars.back();
  // A last character with combining marks becomes 0 here, matches neither group and takes "z".
  const char32_t c = last.size() == 1 ? last[0] : 0;
  if (c == U's' || c == U'z' || c == U'ʃ' || c == U'ʒ') return std::string(pron) + "ɪz";
  if (c == U'p' || c == U't' || c == U'k' || c == U'f' || c == U'θ') return std::string(pron) + "s";
  return std::string(pron) + "z";
}

// Drops the stress marks the name came with and puts one mark before its first vowel: "dˈʌbəljuː"
// with "ˌ" becomes "dˌʌbəljuː". Without a vowel the mark goes in front.
std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
  std::string bare = text::replaceAll(text::replaceAll(std::string(name), kPrimary, ""), kSecondary, "");
  std::string out;
  bool placed = false;
  for (const auto& c : phoneCharacters(bare)) {
    if (!placed && c.size() == 1 && isVowelScalar(c[0])) {
      out += mark;
      placed = true;
    }
    for (char32_t s : c) out += text::fromScalar(s);
  }
  if (!placed) return std::string(mark) + out;
  return out;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
  std::vector<std::string> names;
  for (char32_t c : text::scalars(text::lower(word))) {
    if (!text::isLetterScalar(c)) continue;
    auto it = letters.find(text::fromScalar(c));
    // A letter missing from the table still takes a place with an empty name, which adds just its
    // stress mark to the result.
    names.push_back(it == letters.end() ? std::string() : it->second);
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += letterNameWithStress(names[i], i + 1 == names.size() ? kPrimary : kSecondary);
  return out;
}

// Splits at case changes, an upper-case run giving its last letter to the lower-case text after
// it: "HTMLParser" gives "HTML" and "Parser", "iPhone" gives "i" and "Phone". A scalar without
// case, such as a digit, starts a new part.
std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
  const auto s = text::scalars(word);
  std::vector<std::string> parts;
  std::u32string current;
  auto finish = [&](std::u32string part) {
    if (!part.empty()) parts.push_back(text::fromScalars(std::vector<char32_t>(part.begin(), part.end())));
  };
  size_t i = 0;
  while (i < s.size()) {
    if (isUpper(s[i])) {
      size_t j = i;
      while (j < s.size() && isUpper(s[j])) ++j;
      if (j == s.size()) {
        finish(std::u32string(s.begin() + static_cast<long>(i), s.end()));
        i = j;
        break;
      }
      if (isLower(s[j]) || s[j] == U'\'') {
        // For a run of one capital this range is empty and finish drops it; the capital waits in
        // current for the lower-case letters.
        finish(std::u32string(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(j - 1)));
        current = std::u32string(1, s[j - 1]);
      } else {
        finish(std::u32string(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(j)));
      }
      i = j;
      continue;
    }
    current += s[i++];
    while (i < s.size() && (isLower(s[i]) || s[i] == U'\'')) current += s[i++];
    finish(current);
    current.clear();
  }
  finish(current);
  return parts;
}

// Tries in a fixed order: a known base plus an s ending, capitals spelled out, camel-case parts,
// and last the whole word spelled.
std::string LuxTtsG2p::oovPron(std::string_view word) const {
  const std::string w = withApostrophe(text::lower(word));
  for (std::string_view suffix : {"'s", "s'"}) {
    if (!text::endsWith(w, suffix)) continue;
    const std::string base = w.substr(0, w.size() - suffix.size());
    auto it = entries.find(base);
    if (it == entries.end()) it = entries.find(text::lower(base));
    if (it != entries.end()) return suffixS(it->second.mid);
  }
  // This comes before the capitals check, so with a row for "cat", "CATS" is read as its plural
  // and not spelled.
  if (text::endsWith(w, "s"))
    if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - 1))) return suffixS(row->mid);
  if (text::scalars(word).size() > 1 && text::upper(word) == word && word.find('\'') == std::string_view::npos)
    return spellLetters(word);
  const auto parts = camelParts(word);
  // A word that doesn't split is spelled here, which also ends the recursion below: with two or
  // more non-empty parts, each is shorter than the word.
  if (parts.size() < 2) return spellLetters(word);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    std::string pron;
    const auto scalars = text::scalars(part);
    // Checked before the lexicon, so the "i" of "iPhone" is read as a letter name even if a row
    // for "i" exists.
    if (scalars.size() == 1 && text::isLetterScalar(scalars[0])) {
      auto it = letters.find(text::lower(part));
      pron = letterNameWithStress(it == letters.end() ? std::string() : it->second, kPrimary);
    } else if (const Row* row = rowOf(*this, part)) {
      pron = row->mid;
    } else {
      pron = oovPron(part);
    }
    out += (i ? " " : "") + pron;
  }
  return out;
}

// A single capital such as "A" or "I" isn't spelled, and allcapsWords, keyed in lower case,
// exempts the words it lists.
bool LuxTtsG2p::isSpelledCapitals(std::string_view word) const {
  const auto s = text::scalars(word);
  if (s.size() < 2 || text::upper(word) != word) return false;
  for (char32_t c : s)
    if (!text::isLetterScalar(c)) return false;
  return !allcapsWords.contains(text::lower(word));
}

// The first rule that fits wins: final form at the end, unstressed form, pause form before a
// break, then the forms for a following ɹ or vowel, the start form, and mid as the fallback. The
// second value of the result is true just for the unstressed forms.
LuxTtsG2p::WordForm LuxTtsG2p::rowForm(const Row& row, bool atEnd, bool atStart, bool useStart,
                                       const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                                       bool stressedAfter) const {
  const bool nextVowel = isVowelPhone(nextFirstPhone);
  if (atEnd) return {row.final.value_or(row.mid), false};
  if (row.unstr && !nextIsBreak && !stressedAfter) {
    const std::string& u = *row.unstr;
    if (!row.vowel || !nextVowel || row.mid.empty()) return {u, true};
    const auto midChars = phoneCharacters(row.mid);
    std::string m;
    for (char32_t c : midChars.back()) m += text::fromScalar(c);
    const std::string midWithoutLast = row.mid.substr(0, row.mid.size() - m.size());
    // Carries the linking ɹ of the vowel form over to the unstressed one: mid "wˈɜː", vowel
    // "wˈɜːɹ" and unstressed "wɜː" give "wɜːɹ".
    if (*row.vowel == row.mid + "ɹ" && text::endsWith(u, m)) return {u + "ɹ", true};
    // The same for a flapped ending: mid "ðˈæt", vowel "ðˈæɾ" and unstressed "ðət" give "ðəɾ".
    if (*row.vowel == midWithoutLast + "ɾ" && text::endsWith(u, m))
      return {u.substr(0, u.size() - m.size()) + "ɾ", true};
    return {u, true};
  }
  if (nextIsBreak) return {row.pause.value_or(row.mid), false};
  if (nextFirstPhone && *nextFirstPhone == "ɹ" && row.rvar) return {*row.rvar, false};
  if (nextVowel && row.vowel) return {*row.vowel, false};
  // selectHyph passes useStart as false for the last part of a compound, so a start form isn't
  // used there.
  if (useStart && atStart && row.start) return {*row.start, false};
  return {row.mid, false};
}

LuxTtsG2p::WordForm LuxTtsG2p::selectWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd,
                                          bool atStart, const std::optional<std::string>& nextFirstPhone,
                                          bool nextIsBreak, bool stressedAfter) const {
  // Capitals are settled before homographs and the lexicon, so a flag has no effect on them; a
  // flag without a matching form falls through to the row.
  if (isSpelledCapitals(word)) return {spellLetters(word), false};
  if (flag) {
    if (auto it = homographs.find(text::lower(word)); it != homographs.end())
      if (auto form = it->second.find(*flag); form != it->second.end()) return {form->second, false};
  }
  const Row* row = lookup(word);
  if (!row) return {oovPron(word), false};
  return rowForm(*row, atEnd, atStart, true, nextFirstPhone, nextIsBreak, stressedAfter);
}

// Uses the lexicon's entry for the hyphenated word if there is one, else runs the parts together
// without a separator. Context shapes just the last part; those before it take mid or the
// out-of-lexicon pronunciation. parts must not be empty, since back() is called on it.
std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                                  bool atEnd, bool atStart, const std::optional<std::string>& nextFirstPhone,
                                  bool nextIsBreak, bool stressedAfter) const {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "-" : "") + parts[i];
  if (lookup(joined)) return selectWord(joined, flag, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter).pron;
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const Row* row = lookup(parts[i]);
    out += row ? row->mid : oovPron(parts[i]);
  }
  const std::string& last = parts.back();
  if (isSpelledCapitals(last)) return out + spellLetters(last);
  const Row* row = lookup(last);
  if (!row) return out + oovPron(last);
  return out + rowForm(*row, atEnd, atStart, false, nextFirstPhone, nextIsBreak, stressedAfter).pron;
}

}  // namespace voxlet::tts
