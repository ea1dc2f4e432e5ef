/*
 * Turns Japanese text into phonemes in stages: normalize folds character forms and spells digit
 * runs in hiragana, the tokenizer splits the result into words with readings, romajiTokens groups
 * and converts them, and phonemize joins the tokens and settles the spacing. Conversion looks at
 * one kana at a time with its two neighbours, so singleMapping returns an empty string where the
 * sound is emitted at another position. The stages must keep their order, because later lookups
 * expect the spellings that earlier steps produce.
 */
#include "voxlet/tts/kokoro/frontend/japanese_cutlet.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"

namespace voxlet::tts::kokoro {

namespace {

using Table = std::unordered_map<std::string, std::string>;

// Apart from ヷ to ヺ, which katakanaToHiragana leaves unchanged, katakana has no keys, so readings
// must be converted before the lookup. The two combining sound marks map to an empty string, which
// differs from being absent: for type 3 words romajiWord drops them but copies an absent symbol
// through.
const Table& kanaTable() {
  static const Table table = [] {
    const char* pairs[][2] = {
        // vowels
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"}, {"ぇ", "e"}, {"え", "e"},
        {"ぉ", "o"}, {"お", "o"},
        // k
        {"か", "ka"}, {"が", "ɡa"}, {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"}, {"ぐ", "ɡɯ"}, {"け", "ke"},
        {"げ", "ɡe"}, {"こ", "ko"}, {"ご", "ɡo"},
        // s
        {"さ", "sa"}, {"ざ", "ʣa"}, {"し", "ɕi"}, {"じ", "ʥi"}, {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"},
        {"ぜ", "ʣe"}, {"そ", "so"}, {"ぞ", "ʣo"},
        // t
        {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"}, {"て", "te"},
        {"で", "de"}, {"と", "to"}, {"ど", "do"},
        // n
        {"な", "na"}, {"に", "ɲi"}, {"ぬ", "nɯ"}, {"ね", "ne"}, {"の", "no"},
        // h
        {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"}, {"ひ", "çi"}, {"び", "bʲi"}, {"ぴ", "pʲi"}, {"ふ", "ɸɯ"},
        {"ぶ", "bɯ"}, {"ぷ", "pɯ"}, {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"}, {"ほ", "ho"}, {"ぼ", "bo"},
        {"ぽ", "po"},
        // m
        {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"}, {"も", "mo"},
        // y
        {"ゃ", "ja"}, {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"},
        // r
        {"ら", "ɾa"}, {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"},
        // w and others
        {"ゎ", "βa"}, {"わ", "βa"}, {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"},
        {"ヷ", "va"}, {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"},
        // two-kana keys
        {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"},
        {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
        {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
        // punctuation
        {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"}, {"「", "\u201C"}, {"」", "\u201D"}, {"『", "\u201C"},
        {"』", "\u201D"}, {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"}, {"《", "("}, {"》", ")"},
        {"【", "["}, {"】", "]"}, {"・", " "}, {"，", ","}, {"～", "\u2014"}, {"〜", "\u2014"},
        {"\u2014", "\u2014"}, {"«", "\u201C"}, {"»", "\u201D"}, {"\u309A", ""}, {"\u3099", ""},
    };
    Table t;
    for (const auto& p : pairs) t.emplace(p[0], p[1]);
    return t;
  }();
  return table;
}

std::string lookup(const std::string& key) {
  const auto& t = kanaTable();
  auto it = t.find(key);
  return it == t.end() ? std::string() : it->second;
}

bool isSutegana(const std::string& c) {
  static const std::unordered_set<std::string> set{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
  return set.count(c) != 0;
}

bool isOdoriji(const std::string& c) {
  static const std::unordered_set<std::string> set{"〃", "々", "ゝ", "ゞ", "ヽ", "ヾ"};
  return set.count(c) != 0;
}

// The last user-perceived character removed.
std::string dropLastCharacter(const std::string& s) {
  // Works on whole characters, because a vowel such as ɨ takes two bytes and cutting one would
  // leave broken UTF-8.
  auto chars = text::characters(s);
  if (chars.empty()) return s;
  chars.pop_back();
  std::string out;
  for (const auto& c : chars) out += c;
  return out;
}

// The key 01000 is a marker, not a number: it holds いっせん, the form four uses for a leading 1
// inside a longer number.
const Table& numberTable() {
  static const Table table{{".", "てん"},   {"0", "ゼロ"},       {"1", "いち"},       {"2", "に"},
                           {"3", "さん"},   {"4", "よん"},       {"5", "ご"},         {"6", "ろく"},
                           {"7", "なな"},   {"8", "はち"},       {"9", "きゅう"},     {"10", "じゅう"},
                           {"100", "ひゃく"}, {"1000", "せん"},  {"10000", "まん"},   {"100000000", "おく"},
                           {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"},
                           {"3000", "さんぜん"},  {"8000", "はっせん"},   {"01000", "いっせん"}};
  return table;
}

std::string numberWord(const std::string& key) {
  auto it = numberTable().find(key);
  return it == numberTable().end() ? std::string() : it->second;
}

using Digits = std::vector<char>;

// Zero reads ゼロ here, so the multi-digit functions filter out silent zeros first; otherwise 20
// would become にじゅうゼロ.
std::string one(char d) { return numberWord(std::string(1, d)); }

std::string two(char a, char b) {
  // Needed for numbers such as 1001, where four passes the last digits 0 and 1. The caller must
  // rule out two zeros, which would read ゼロ.
  if (a == '0') return one(b);
  if (a == '1' && b == '0') return "じゅう";
  if (a == '1') return "じゅう" + one(b);
  if (b == '0') return one(a) + "じゅう";
  return one(a) + "じゅう" + one(b);
}

std::string three(char a, char b, char c) {
  std::string head;
  switch (a) {
    case '1': head = "ひゃく"; break;
    case '3': head = "さんびゃく"; break;
    case '6': head = "ろっぴゃく"; break;
    case '8': head = "はっぴゃく"; break;
    default: head = one(a) + "ひゃく";
  }
  if (b == '0' && c == '0') return head;
  if (b == '0') return head + one(c);
  return head + two(b, c);
}

// Reads a group of up to four digits. A leading 1 is せん only when the group is the whole number:
// 1000 gives せん, but 11000 gives いちまんいっせん.
std::string four(Digits d, bool standalone) {
  if (d.size() == 4 && d[0] == '0' && d[1] == '0' && d[2] == '0' && d[3] == '0') return "";
  while (!d.empty() && d.front() == '0') d.erase(d.begin());
  // With leading zeros gone the size is the group's real length, so 0120 is read as 120, ひゃくにじゅう.
  if (d.size() == 3) return three(d[0], d[1], d[2]);
  if (d.size() == 2) return two(d[0], d[1]);
  if (d.size() == 1) return one(d[0]);
  if (d.size() != 4) return "";
  std::string head;
  switch (d[0]) {
    case '1': head = standalone ? "せん" : numberWord("01000"); break;
    case '3': head = "さんぜん"; break;
    case '8': head = "はっせん"; break;
    default: head = one(d[0]) + "せん";
  }
  if (d[1] == '0' && d[2] == '0' && d[3] == '0') return head;
  if (d[1] == '0') return head + two(d[2], d[3]);
  return head + three(d[1], d[2], d[3]);
}

// Needs five to nine digits without leading zeros; with fewer than four the iterators would leave
// the vector. The last four digits form the lower group, and the one to five before them are
// counted in まん.
std::string longNumber(const Digits& d) {
  Digits lower(d.end() - 4, d.end());
  Digits upper(d.begin(), d.end() - 4);
  std::string out;
  switch (upper.size()) {
    case 1: out = one(upper[0]) + "まん"; break;
    case 2: out = two(upper[0], upper[1]) + "まん"; break;
    case 3: out = three(upper[0], upper[1], upper[2]) + "まん"; break;
    case 4: out = four(upper, false) + "まん"; break;
    default: {
      Digits rest(upper.begin() + 1, upper.end());
      // Nine digits leave exactly four in rest. If all are zero, まん is omitted: 100000000 is いちおく,
      // while 120000000 is いちおくにせんまん.
      bool zeros = rest[0] == '0' && rest[1] == '0' && rest[2] == '0' && rest[3] == '0';
      out = one(upper[0]) + "おく" + four(rest, false) + (zeros ? "" : "まん");
    }
  }
  return out + four(lower, false);
}

std::string convert(const Digits& d) {
  switch (d.size()) {
    case 1: return one(d[0]);
    case 2: return two(d[0], d[1]);
    case 3: return three(d[0], d[1], d[2]);
    case 4: return four(d, true);
    default: return d.size() >= 5 && d.size() <= 9 ? longNumber(d) : "";
  }
}

}  // namespace

namespace JapaneseNumberReader {

std::string hiragana(std::string_view input) {
  Digits d;
  for (char c : input)
    if (c != ',') d.push_back(c);
  if (d.empty()) return "";
  // The length is tested before leading zeros are stripped, so ten or more digits are read one by
  // one, leading zeros included.
  if (d.size() > 9) {
    std::string out;
    for (char c : d) out += numberWord(std::string(1, c));
    return out;
  }
  while (d.size() > 1 && d.front() == '0') d.erase(d.begin());
  // The readings are built without separators, so nothing is left to remove.
  return convert(d);
}

}  // namespace JapaneseNumberReader

namespace JapaneseCutlet {

bool isDecimalDigit(std::string_view character) {
  auto s = text::scalars(character);
  return s.size() == 1 && text::isDecimalDigitScalar(s[0]);
}

std::string foldingHalfWidthForms(std::string_view input) {
  auto s = text::scalars(input);
  std::string out;
  // Half-width characters are normalized as one run because the voicing mark is a character of its
  // own: ｶ and ﾞ compose to ガ only when NFKC sees them together.
  std::vector<char32_t> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    out += text::nfkc(text::fromScalars(pending));
    pending.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xFF61 && c <= 0xFF9F) {
      pending.push_back(c);
    } else if (c == 0xFF5E && i + 1 < s.size() && text::isDecimalDigitScalar(s[i + 1])) {
      flush();
      out += "\u301C";
    } else {
      flush();
      out += text::fromScalar(c);
    }
  }
  flush();
  return out;
}

std::string normalize(std::string_view input) {
  static const std::unordered_map<std::string, std::string> small{
      {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
      {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"}};
  auto chars = text::characters(input);
  std::string first;
  for (size_t i = 0; i < chars.size(); ++i) {
    const auto& c = chars[i];
    // Must run before nfkc, which turns the full-width ～ into an ASCII ~ that this test would
    // miss. So 5〜10 becomes 5から10, while a mark not followed by a digit is passed on.
    if ((c == "〜" || c == "～") && i + 1 < chars.size() && isDecimalDigit(chars[i + 1])) {
      first += "から";
    } else if (auto it = small.find(c); it != small.end()) {
      first += it->second;
    } else {
      first += c;
    }
  }
  std::string composed = text::nfkc(first);
  std::string out, run;
  auto flush = [&] {
    if (run.empty()) return;
    // The leading space keeps the reading apart from the text before it, and is added at the start
    // of the text too.
    out += " " + JapaneseNumberReader::hiragana(run);
    run.clear();
  };
  for (const auto& c : text::characters(composed)) {
    if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
      run += c;
    } else {
      flush();
      out += c;
    }
  }
  flush();
  return out;
}

std::string katakanaToHiragana(std::string_view input) {
  // The two kana blocks run in parallel, 0x60 apart: カ U+30AB becomes か U+304B. The long mark ー
  // and ヷ to ヺ lie above the range and stay.
  auto s = text::scalars(input);
  for (auto& c : s)
    if (c >= 0x30A1 && c <= 0x30F6) c -= 0x60;
  return text::fromScalars(s);
}

std::optional<std::string> addDakuten(std::string_view kana) {
  static const std::unordered_map<std::string, std::string> voiced{
      {"か", "が"}, {"き", "ぎ"}, {"く", "ぐ"}, {"け", "げ"}, {"こ", "ご"}, {"さ", "ざ"}, {"し", "じ"},
      {"す", "ず"}, {"せ", "ぜ"}, {"そ", "ぞ"}, {"た", "だ"}, {"ち", "ぢ"}, {"つ", "づ"}, {"て", "で"},
      {"と", "ど"}, {"は", "ば"}, {"ひ", "び"}, {"ふ", "ぶ"}, {"へ", "べ"}, {"ほ", "ぼ"}};
  auto it = voiced.find(std::string(kana));
  if (it == voiced.end()) return std::nullopt;
  return it->second;
}

// Returns the phonemes one kana adds between its neighbours p and n. The order of the tests
// matters: iteration marks, then pairs, then small kana, then the plain table. A pair is emitted
// at its second kana: in きゃ, き returns nothing because きゃ is a key, and ゃ returns kʲa.
std::string singleMapping(const std::optional<std::string>& p, const std::string& c,
                          const std::optional<std::string>& n) {
  const auto& t = kanaTable();
  if (isOdoriji(c)) {
    // Repeats the single kana before it, so さゝ gives sasa; at the start of a reading there is
    // nothing to repeat and the mark is silent.
    if (c == "ゝ" || c == "ヽ") return p ? lookup(*p) : "";
    if (c == "ゞ" || c == "ヾ") {
      if (!p) return "";
      auto v = addDakuten(*p);
      return v ? lookup(*v) : "";
    }
    return "";
  }
  if (p && t.count(*p + c)) return t.at(*p + c);
  if (n && t.count(c + *n)) return "";
  // The two kana have no pair key, so the small one replaces the vowel: in すぃ, sɨ loses ɨ and
  // gains i, giving si. The small kana then returns nothing on its own turn.
  if (n && isSutegana(*n)) {
    if (c == "っ") return "";
    return dropLastCharacter(lookup(c)) + lookup(*n);
  }
  if (isSutegana(c)) return "";
  if (c == "ー") return "\u02D0";
  if (c == "っ") return "\u0294";
  if (c == "ん") {
    // ん follows the first phoneme of the next kana: さんぽ gives m, さんか ŋ and さんた n. At the end of
    // the reading, or before a vowel or a character without phonemes, it is ɴ.
    std::string v = n ? lookup(*n) : "";
    if (v.empty()) return "\u0274";
    char32_t f = text::first(v);
    if (f == U'm' || f == U'p' || f == U'b') return "m";
    if (f == U'k' || f == U'\u0261') return "\u014B";
    if (f == U'\u0272' || f == U'\u02A8' || f == U'\u02A5') return "\u0272";
    if (f == U'n' || f == U't' || f == U'd' || f == U'\u027E' || f == U'z') return "n";
    return "\u0274";
  }
  return lookup(c);
}

// ASCII surfaces pass unchanged whatever their type. Type 3 is mapped from the surface, with
// symbols missing from the table copied through; type 6 is read from hira; other types yield an
// empty string.
std::string romajiWord(const Word& word) {
  auto chars = text::characters(word.surface);
  bool ascii = !chars.empty();
  for (const auto& c : chars) ascii = ascii && text::isAscii(c);
  if (ascii) return word.surface;
  if (word.charType == 3) {
    std::string out;
    for (const auto& c : chars) {
      auto it = kanaTable().find(c);
      out += it == kanaTable().end() ? c : it->second;
    }
    return out;
  }
  if (word.charType != 6) return "";
  auto hira = text::characters(word.hira);
  std::string out;
  for (size_t i = 0; i < hira.size(); ++i) {
    std::optional<std::string> prev = i > 0 ? std::optional<std::string>(hira[i - 1]) : std::nullopt;
    std::optional<std::string> next = i + 1 < hira.size() ? std::optional<std::string>(hira[i + 1]) : std::nullopt;
    out += singleMapping(prev, hira[i], next);
  }
  return out;
}

// Merges neighbouring words whose joined surface is listed, converts each result and decides
// whether a space follows it. Readings are merged too, so the context rules of singleMapping reach
// across the old word borders.
std::vector<Token> romajiTokens(const std::vector<Word>& words, const std::unordered_set<std::string>& dictionaryWords) {
  static const std::unordered_set<std::string> openingSurfaces{"「", "『", "«"}, openingPhonemes{"(", "["};
  static const std::unordered_set<std::string> closingSurfaces{"」", "』", "»"},
      closingPhonemes{"]", ")", ".", ",", "?", "!", ":"};
  // No listed word is longer than this, so longer groups need not be tried.
  size_t longestListed = 0;
  for (const auto& w : dictionaryWords) longestListed = std::max(longestListed, w.size());
  std::vector<Word> merged;
  std::string joined;
  for (size_t i = 0; i < words.size();) {
    size_t j = i + 1;
    while (j < words.size() && words[j].charType == words[i].charType) ++j;
    size_t end = i + 1;
    joined.clear();
    size_t k = i;
    while (k < j && joined.size() + words[k].surface.size() <= longestListed) joined += words[k++].surface;
    // Tries the longest group first: joined holds the surfaces from word i up to k, and a miss
    // cuts the last word off. A single word needs no lookup, since it stands alone either way.
    for (; k > i + 1; --k) {
      if (dictionaryWords.count(joined)) {
        end = k;
        break;
      }
      joined.resize(joined.size() - words[k - 1].surface.size());
    }
    Word w{"", "", words[i].charType};
    for (size_t m = i; m < end; ++m) {
      w.surface += words[m].surface;
      w.hira += words[m].hira;
    }
    merged.push_back(std::move(w));
    i = end;
  }
  std::vector<Token> tokens;
  for (const auto& w : merged) {
    std::string r = romajiWord(w);
    // An opening mark gets a space before it and none after, a closing mark the reverse. In ねこ「いぬ」
    // the four flags end as true, false, false, true.
    if (openingSurfaces.count(w.surface) || openingPhonemes.count(r)) {
      if (!tokens.empty()) tokens.back().space = true;
      tokens.push_back({r, false});
    } else if (closingSurfaces.count(w.surface) || closingPhonemes.count(r)) {
      if (!tokens.empty()) tokens.back().space = false;
      tokens.push_back({r, true});
    } else {
      tokens.push_back({r, r != " "});
    }
  }
  // A type 3 word can still carry っ, because characters without a table entry are copied through.
  for (auto& t : tokens) t.surface = text::replaceAll(t.surface, "っ", "");
  return tokens;
}

std::string removingSpacesAroundGlottalStop(std::string_view input) {
  static const std::unordered_set<std::string> closing{"!", "\"", ",", ".", ":", ";", "?", "»", "\u2014", "\u2026", "\u201D"};
  static const std::unordered_set<std::string> opening{"\"", "«", "\u201C"};
  auto chars = text::characters(input);
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    const auto& c = chars[i];
    // A space at index 0 is kept, which also makes chars[i - 1] valid below.
    if (c != " " || i == 0) {
      out += c;
      continue;
    }
    const auto& before = chars[i - 1];
    if (i + 1 < chars.size() && chars[i + 1] == "\u0294") {
      if (closing.count(before)) out += c;
      continue;
    }
    if (before == "\u0294") {
      if (i + 1 < chars.size() && opening.count(chars[i + 1])) out += c;
      continue;
    }
    out += c;
  }
  return out;
}

std::string phonemize(std::string_view input, const JapaneseTokenizer& tokenizer,
                      const std::unordered_set<std::string>& dictionaryWords) {
  if (input.empty()) return "";
  std::vector<Word> words;
  for (auto& w : tokenizer.tokenize(normalize(input))) {
    const std::string& reading = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
    // Known words, and unknown ones of type 7, become type 6 so that romajiWord converts their
    // reading. Other unknown words keep their type and may yield nothing.
    int charType = (w.isUnknown && w.charType != 7) ? w.charType : 6;
    words.push_back({w.surface, katakanaToHiragana(reading), charType});
  }
  std::string joined;
  for (const auto& t : romajiTokens(words, dictionaryWords)) {
    joined += t.surface;
    if (t.space) joined += ' ';
  }
  std::string out;
  size_t pos = 0;
  // Collapses runs of spaces and trims both ends. Empty tokens and the space that ・ maps to can
  // leave such runs. After the last piece pos passes the size, which ends the loop.
  while (pos <= joined.size()) {
    size_t next = joined.find(' ', pos);
    if (next == std::string::npos) next = joined.size();
    if (next > pos) {
      if (!out.empty()) out += ' ';
      out.append(joined, pos, next - pos);
    }
    pos = next + 1;
  }
  // Parentheses are swapped only after romajiTokens, which recognizes ( and ) for spacing, and
  // before the final step, which recognizes « and ».
  out = text::replaceAll(std::move(out), "(", "«");
  out = text::replaceAll(std::move(out), ")", "»");
  return removingSpacesAroundGlottalStop(out);
}

}  // namespace JapaneseCutlet

}  // namespace voxlet::tts::kokoro
