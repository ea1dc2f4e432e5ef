/*
 * Carries Mandarin syllables from pinyin to the symbols used for speech. normalize and
 * parseDigitForm split pinyin into a base and a tone, merge folds a separate "er" into the
 * syllable before it, the sandhi functions change tones according to neighbours, and encode spells
 * a syllable as initial, final and tone digit. merge and the sandhi functions edit the vector in
 * place, and merge also shortens it, so word ranges passed to sandhi must index the vector as it
 * stands at that call.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_syllables.h"

#include "voxlet/tts/kokoro/frontend/frontend_text.h"

namespace voxlet::tts::kokoro {

namespace MandarinPinyinNormalizer {

namespace {
// ü is written as v throughout, matching the keys of finalMap. Tone 0 marks a letter that carries
// no tone.
const std::unordered_map<std::string, std::pair<char, int>>& toneMarks() {
  static const std::unordered_map<std::string, std::pair<char, int>> table{
      {"ā", {'a', 1}}, {"á", {'a', 2}}, {"ǎ", {'a', 3}}, {"à", {'a', 4}}, {"ē", {'e', 1}}, {"é", {'e', 2}},
      {"ě", {'e', 3}}, {"è", {'e', 4}}, {"ī", {'i', 1}}, {"í", {'i', 2}}, {"ǐ", {'i', 3}}, {"ì", {'i', 4}},
      {"ō", {'o', 1}}, {"ó", {'o', 2}}, {"ǒ", {'o', 3}}, {"ò", {'o', 4}}, {"ū", {'u', 1}}, {"ú", {'u', 2}},
      {"ǔ", {'u', 3}}, {"ù", {'u', 4}}, {"ǖ", {'v', 1}}, {"ǘ", {'v', 2}}, {"ǚ", {'v', 3}}, {"ǜ", {'v', 4}},
      {"ü", {'v', 0}}, {"ń", {'n', 2}}, {"ň", {'n', 3}}, {"ǹ", {'n', 4}}, {"ḿ", {'m', 2}}};
  return table;
}
}  // namespace

Syllable normalize(std::string_view pinyin) {
  Syllable s;
  for (const auto& c : text::characters(pinyin)) {
    auto it = toneMarks().find(c);
    if (it == toneMarks().end()) {
      s.base += c;
      continue;
    }
    s.base += it->second.first;
    // A plain ü must not set a tone: "lüè" gives base "lve" with tone 4 from the è. Without any
    // mark, the tone keeps the default of Syllable.
    if (it->second.second != 0) s.tone = it->second.second;
  }
  return s;
}

std::optional<Syllable> parseDigitForm(std::string_view token) {
  auto chars = text::characters(token);
  if (chars.empty()) return std::nullopt;
  const std::string& last = chars.back();
  // The size test rejects multi-byte characters before the byte is compared with the tone range.
  if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
  std::string rest;
  for (size_t i = 0; i + 1 < chars.size(); ++i) rest += chars[i];
  // Lowercasing comes first because the check below accepts just a to z and ü. "Hang2" gives base
  // "hang" and tone 2; one other character rejects the whole token.
  rest = text::lower(rest);
  if (rest.empty()) return std::nullopt;
  std::string base;
  for (const auto& c : text::characters(rest)) {
    if (c == "ü") {
      base += 'v';
    } else if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') {
      base += c;
    } else {
      return std::nullopt;
    }
  }
  return Syllable{base, last[0] - '0', false};
}

}  // namespace MandarinPinyinNormalizer

namespace MandarinBopomofoMap {

// The first match wins, so the two-letter initials lead the list; otherwise "zhang" would split
// into "z" and "hang", and "hang" is no final.
const std::vector<std::string>& initials() {
  static const std::vector<std::string> list{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                             "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
  return list;
}

const std::unordered_map<std::string, std::string>& initialMap() {
  static const std::unordered_map<std::string, std::string> map{
      {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
      {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
      {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
  return map;
}

// The values are output symbols, and some are hanzi, such as 言 for "ian". The short spellings
// "ui", "un" and "iu" have no entry, so encode expands them before the lookup.
const std::unordered_map<std::string, std::string>& finalMap() {
  static const std::unordered_map<std::string, std::string> map{
      {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},    {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
      {"ao", "ㄠ"},  {"ou", "ㄡ"},   {"an", "ㄢ"},   {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
      {"i", "ㄧ"},   {"u", "ㄨ"},    {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},  {"ve", "月"},
      {"ia", "压"},  {"ian", "言"},  {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},   {"ing", "应"},
      {"er", "ㄦ"},  {"iong", "用"}, {"iou", "又"},  {"ong", "中"},  {"ua", "穵"},   {"uai", "外"},
      {"uan", "万"}, {"uang", "王"}, {"uei", "为"},  {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},
      {"van", "元"}, {"vn", "云"}};
  return map;
}

const std::unordered_set<std::string>& allowedPunctuation() {
  static const std::unordered_set<std::string> set{";", ":", ",", ".", "!", "?", "/", "\u2014",
                                                   "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
  return set;
}

// Syllables written with y or w have no initial here. The whole syllable is replaced by its final,
// such as "yuan" by "van", and encode then finds no initial in it.
std::string normalizePinyinForLookup(std::string_view syllable) {
  static const std::unordered_map<std::string, std::string> rewrite{
      {"yi", "i"},      {"ya", "ia"},    {"ye", "ie"},     {"yao", "iao"}, {"you", "iou"}, {"yan", "ian"},
      {"yin", "in"},    {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},  {"wa", "ua"},
      {"wo", "uo"},     {"wai", "uai"},  {"wei", "uei"},   {"wan", "uan"}, {"wen", "uen"}, {"wang", "uang"},
      {"weng", "ueng"}, {"yu", "v"},     {"yue", "ve"},    {"yuan", "van"}, {"yun", "vn"}};
  auto it = rewrite.find(std::string(syllable));
  return it == rewrite.end() ? std::string(syllable) : it->second;
}

// The letter i stands for different sounds after these initials, so it gets its own key: "zi" uses
// "ii" and "shi" uses "iii".
std::string sibilantIFix(std::string_view initial, std::string_view final) {
  if (final != "i") return std::string(final);
  if (initial == "z" || initial == "c" || initial == "s") return "ii";
  if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") return "iii";
  return std::string(final);
}

std::optional<std::string> encode(std::string_view syllableIn, int tone, bool erhua) {
  if (syllableIn.empty()) return std::nullopt;
  std::string syllable = normalizePinyinForLookup(syllableIn);
  std::string initial;
  for (const auto& i : initials())
    if (text::startsWith(syllable, i)) {
      initial = i;
      break;
    }
  std::string final = syllable.substr(initial.size());
  final = sibilantIFix(initial, final);
  // After j, q and x a written u is ü, so "xue" with tone 2 becomes x plus "ve", or ㄒ月2. This has
  // to precede the expansion below: "jun" must reach "vn", whereas "uen" would turn into "ven",
  // which has no entry.
  if ((initial == "j" || initial == "q" || initial == "x") && !final.empty() && final[0] == 'u') final[0] = 'v';
  // These contractions occur only after an initial: "gui" with tone 4 has final "uei" and gives
  // ㄍ为4.
  if (!initial.empty()) {
    if (final == "ui") final = "uei";
    else if (final == "un") final = "uen";
    else if (final == "iu") final = "iou";
  }
  std::string out;
  if (!initial.empty()) out += initialMap().at(initial);
  // An initial alone is accepted, so "m" encodes as ㄇ; an unknown final fails the whole syllable.
  if (!final.empty()) {
    auto it = finalMap().find(final);
    if (it == finalMap().end()) return std::nullopt;
    out += it->second;
  }
  // The erhua symbol goes before the tone digit: "hua" with tone 1 gives ㄏ穵ㄦ1. A tone outside 1 to
  // 5 adds no digit.
  if (erhua) out += "ㄦ";
  if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace MandarinBopomofoMap

namespace MandarinErhua {

void merge(std::vector<MandarinSyllable>& s) { merge(s, std::vector<bool>(s.size(), true)); }

void merge(std::vector<MandarinSyllable>& s, std::vector<bool> mayMerge) {
  if (s.size() < 2) return;
  // mayMerge[i] says whether the syllable at i may be folded into the one before; absent flags
  // count as yes.
  mayMerge.resize(s.size(), true);
  // Going backwards keeps the flags aligned, since an erase shifts only entries already visited.
  // The index is signed because stepping by 2 can take it to -1.
  for (int64_t i = static_cast<int64_t>(s.size()) - 1; i > 0;) {
    auto& prev = s[static_cast<size_t>(i - 1)];
    if (s[static_cast<size_t>(i)].base == "er" && mayMerge[static_cast<size_t>(i)] && !prev.base.empty() &&
        prev.base != "er") {
      // The "er" disappears along with its tone, and the previous syllable keeps its own. That
      // syllable is not "er" itself, so the step of 2 can skip it.
      prev.erhua = true;
      s.erase(s.begin() + i);
      i -= 2;
    } else {
      i -= 1;
    }
  }
}

}  // namespace MandarinErhua

namespace {

// Works on the half-open range from..to. In a run of two or more third tones, all but the last
// become second: 3 3 3 turns into 2 2 3. A lone third tone is left as it is.
void thirdToneRuns(std::vector<MandarinSyllable>& s, size_t from, size_t to) {
  for (size_t i = from; i < to;) {
    if (s[i].tone != 3) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < to && s[j].tone == 3) ++j;
    if (j - i >= 2)
      for (size_t k = i; k + 1 < j; ++k) s[k].tone = 2;
    i = j;
  }
}

}  // namespace

namespace MandarinToneSandhi {

void apply(std::vector<MandarinSyllable>& s) {
  if (s.size() < 2) return;
  for (size_t i = 1; i < s.size(); ++i) {
    auto& left = s[i - 1];
    // This syllable is changed, if at all, one step later when it is on the left, so decisions use
    // its tone before sandhi: yi1 bu4 shi4 becomes yi2 bu2 shi4.
    int right = s[i].tone;
    if (left.base == "bu" && left.tone == 4 && right == 4) {
      left.tone = 2;
    } else if (left.base == "yi" && left.tone == 1) {
      if (right >= 1 && right <= 3) left.tone = 4;
      else if (right == 4) left.tone = 2;
    }
  }
  thirdToneRuns(s, 0, s.size());
}

}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {

void applyBuYiSandhi(std::vector<MandarinSyllable>& s, const std::vector<std::pair<int, int>>& words,
                     const std::vector<std::string>& tags) {
  // Maps each syllable to its word, with -1 for none. Positions outside the vector are ignored,
  // and where ranges overlap the later word wins.
  std::vector<int> wordOf(s.size(), -1);
  for (size_t w = 0; w < words.size(); ++w)
    for (int i = words[w].first; i < words[w].second; ++i)
      if (i >= 0 && static_cast<size_t>(i) < s.size()) wordOf[static_cast<size_t>(i)] = static_cast<int>(w);
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    int next = s[i + 1].tone;
    if (s[i].base == "bu" && s[i].tone == 4 && next == 4) {
      // The same base on both sides, as in shi bu shi, is a choice question, where bu keeps its
      // fourth tone. Bases are compared without their tones.
      bool question = i > 0 && s[i - 1].base == s[i + 1].base;
      if (!question) s[i].tone = 2;
    } else if (s[i].base == "yi" && s[i].tone == 1) {
      // A yi that forms a word by itself with the tag "m" keeps its first tone. A yi with no word
      // or no tag still goes through the change below.
      int w = wordOf[i];
      if (w >= 0 && words[static_cast<size_t>(w)].second - words[static_cast<size_t>(w)].first == 1 &&
          static_cast<size_t>(w) < tags.size() && tags[static_cast<size_t>(w)] == "m")
        continue;
      if (next >= 1 && next <= 3) s[i].tone = 4;
      else if (next == 4) s[i].tone = 2;
    }
  }
}

void applyThirdToneSandhi(std::vector<MandarinSyllable>& s, const std::vector<std::pair<int, int>>& words) {
  auto clampTo = [&](int v) { return static_cast<size_t>(std::max(0, std::min(v, static_cast<int>(s.size())))); };
  // Each word settles its own runs first; syllables outside the ranges are not touched here.
  for (const auto& [a, b] : words) thirdToneRuns(s, clampTo(a), clampTo(b));
  // Left to right matters: three one-syllable words 3|3|3 give 2 2 3, because each right-hand tone
  // is still 3 when compared. Grouping matters too: 3|3 3 gives 3 2 3, as the second word already
  // starts with 2.
  for (size_t w = 0; w + 1 < words.size(); ++w) {
    auto [a1, b1] = words[w];
    auto [a2, b2] = words[w + 1];
    if (b1 <= a1 || b2 <= a2) continue;
    size_t last = clampTo(b1 - 1), first = clampTo(a2);
    // clampTo can return the size itself, which is fine as the end of a range but not as an index.
    if (last >= s.size() || first >= s.size()) continue;
    if (s[last].tone == 3 && s[first].tone == 3) s[last].tone = 2;
  }
}

void apply(std::vector<MandarinSyllable>& s, const std::vector<std::pair<int, int>>& words,
           const std::vector<std::string>& tags) {
  if (s.size() < 2) return;
  applyBuYiSandhi(s, words, tags);
  applyThirdToneSandhi(s, words);
}

}  // namespace MandarinToneSandhiPOS

}  // namespace voxlet::tts::kokoro
