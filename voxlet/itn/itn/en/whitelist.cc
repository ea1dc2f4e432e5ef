/*
 * Turns fixed phrases, spoken punctuation names and letter codes with a number into written form
 * by matching the text against constant tables or reading its last word as a number. The
 * sentence-wide phrase pass edits its own copy of the text one table entry at a time, so a later
 * entry searches what earlier ones left. The single-span variant compares the whole span instead,
 * but asks the same helpers about titles and capitals, so a change there affects both. No match
 * gives nullopt, never the input back.
 */
#include "voxlet/itn/itn/en/whitelist.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en {
namespace whitelist {
namespace {

struct Replacement {
  std::string_view spoken;
  std::string_view written;
  // Set when the phrase counts only as the entire trimmed input; its written form is then returned
  // as it stands, with no capital adjusted.
  bool whole_text;
  bool title;  // written short only before a name
};

// Spoken forms must be lower case, because they are compared with lowered text. Entries are tried
// in table order.
constexpr std::array<Replacement, 12> kReplacements = {{
    {"l g a eleven fifty", "LGA 1150", false, false},
    {"p c i e x eight", "PCIe x8", true, false},
    {"s and p five hundred", "S&P 500", false, false},
    {"seven eleven", "7-eleven", false, false},
    {"cat five e", "CAT5e", true, false},
    {"c u d n n", "cuDNN", true, false},
    {"r t x", "RTX", true, false},
    {"for example", "e.g.", false, false},
    {"doctor", "dr.", false, true},
    {"misses", "mrs.", false, true},
    {"mister", "mr.", false, true},
    {"saint", "st.", false, true},
}};

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a two-byte letter is
// decoded whole. At the start of the text it gives 0, which is_alnum takes as a word boundary.
char32_t char_before(std::string_view s, size_t pos) {
  if (pos == 0) return 0;
  size_t b = pos - 1;
  while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
  size_t len;
  return text::decode_at(s, b, &len);
}

char32_t char_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  size_t len;
  return text::decode_at(s, pos, &len);
}

bool is_alnum(char32_t c) { return c != 0 && u_isalnum(static_cast<UChar32>(c)); }

// First occurrence of `phrase` in `s`, from `from` on, that stands as whole words.
size_t find_word(std::string_view s, std::string_view phrase, size_t from) {
  while (true) {
    size_t p = s.find(phrase, from);
    if (p == std::string_view::npos) return p;
    if (!is_alnum(char_before(s, p)) && !is_alnum(char_at(s, p + phrase.size()))) return p;
    // Resumes one byte on, not after the phrase, so an overlapping match is not missed. In "saints
    // saint" the match at 0 is followed by a letter, and the search goes on from 1 to find the one
    // at 7.
    from = p + 1;
  }
}

// A name: a capital letter and at least one more letter ("Smith", "Louis"),
// not the pronoun "I"; punctuation after it is not part of it.
bool is_name_like(std::string_view word) {
  size_t end = word.size();
  while (end > 0 && std::string_view(".,;:!?)\"'").find(word[end - 1]) != std::string_view::npos) --end;
  // "Smith," is judged as "Smith"; a digit or mark left inside the word refuses it below.
  word = word.substr(0, end);
  size_t i = 0, letters = 0;
  bool first_upper = false;
  while (i < word.size()) {
    size_t len;
    char32_t c = text::decode_at(word, i, &len);
    if (!u_isalpha(static_cast<UChar32>(c))) return false;
    if (letters == 0) first_upper = u_isupper(static_cast<UChar32>(c));
    ++letters;
    i += len;
  }
  // An empty word has no letters and fails here, so a title at the end of the text is left as
  // said.
  return first_upper && letters >= 2;
}

// Whether a title may be written short where it stands. "misses" is also a
// verb ("she misses London"): as a title it is capitalised or opens the
// sentence.
bool title_reads(const Replacement& r, std::string_view typed, std::string_view next, bool opens_sentence) {
  if (!is_name_like(next)) return false;
  if (r.spoken != "misses") return true;
  return opens_sentence || u_isupper(static_cast<UChar32>(char_at(typed, 0)));
}

// The written form, its first letter a capital when the phrase was typed with one.
std::string written_as_typed(const Replacement& r, std::string_view typed) {
  std::string written(r.written);
  // Only an ASCII lower-case first letter is changed: "Doctor" gives "Dr." (100 - 32 = 68, 'D'),
  // while "7-eleven" starts with a digit and stays.
  if (u_isupper(static_cast<UChar32>(char_at(typed, 0))) && text::is_ascii_lower(written[0]))
    written[0] = static_cast<char>(written[0] - 32);
  return written;
}

// The first word of `s` from `pos` on.
std::string_view word_at(std::string_view s, size_t pos) {
  // The clamp matters because substr throws when its start lies beyond the end.
  std::string_view rest = text::trim_start(s.substr(std::min(pos, s.size())));
  auto words = text::split_ws(rest);
  return words.empty() ? std::string_view() : words[0];
}

bool opens_sentence_at(std::string_view s, size_t pos) {
  std::string_view before = text::trim_end(s.substr(0, pos));
  return before.empty() || before.back() == '.' || before.back() == '!' || before.back() == '?';
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  // Must outlive k, which is a view into it.
  std::string l = text::to_lower(input);
  std::string_view k = text::trim(l);
  std::string w(input);
  bool touched = false;
  for (const Replacement& r : kReplacements) {
    if (r.whole_text) {
      // Compared with the input as given, not with the partly rewritten w.
      if (k == r.spoken) return std::string(r.written);
      continue;
    }
    // The first occurrence that stands as the phrase: whole words and, for a
    // title, before a name.
    for (size_t from = 0;;) {
      // Lowering can change byte lengths, so a position in the lowered text is not one in w;
      // begin_of and end_of map it back. It is rebuilt for each search because w changes between
      // entries. `from` counts in lowered bytes and stays valid within an entry, as w is edited
      // only just before the loop ends.
      text::Lowered lw(w);
      size_t at = find_word(lw.str(), r.spoken, from);
      if (at == std::string_view::npos) break;
      size_t ob = lw.begin_of(at);
      size_t oe = lw.end_of(at + r.spoken.size());
      std::string_view typed = std::string_view(w).substr(ob, oe - ob);
      if (r.title && !title_reads(r, typed, word_at(w, oe), opens_sentence_at(w, ob))) {
        // In "the doctor saw Doctor Smith" the first match, at 4, is followed by "saw" and
        // refused; the search resumes at 5 and finds the one at 15, giving "the doctor saw Dr.
        // Smith".
        from = at + 1;
        continue;
      }
      // `typed` points into w, so the new string is built in full before it replaces w; editing w
      // in place first would spoil the view.
      w = w.substr(0, ob) + written_as_typed(r, typed) + w.substr(oe);
      touched = true;
      break;
    }
  }
  if (!touched) return std::nullopt;
  return w;
}

std::optional<std::string> parse_phrase(std::string_view span, const Around& around) {
  std::string_view typed = text::trim(span);
  std::string lower = text::to_lower(typed);
  for (const Replacement& r : kReplacements) {
    if (lower != r.spoken) continue;
    // The span stands for the whole text here, so "r t x" inside a longer sentence can become
    // "RTX", which `parse` allows only when it is the entire input.
    if (r.whole_text) return std::string(r.written);
    // Giving up at once loses nothing, since no two entries share a spoken form.
    if (r.title && !title_reads(r, typed, around.next, around.opens_sentence)) return std::nullopt;
    return written_as_typed(r, typed);
  }
  return std::nullopt;
}

}  // namespace whitelist

namespace punctuation {

std::optional<std::string> parse(std::string_view input) {
  // The size must equal the number of pairs. A larger one would leave empty pairs at the end, and
  // blank input would match those and return an empty string.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kNames = {{
      {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
      {"open parenthesis", "("}, {"close parenthesis", ")"}, {"left parenthesis", "("},
      {"right parenthesis", ")"}, {"open bracket", "["}, {"close bracket", "]"},
      {"left bracket", "["}, {"right bracket", "]"}, {"open brace", "{"}, {"close brace", "}"},
      {"left brace", "{"}, {"right brace", "}"}, {"double quote", "\""}, {"single quote", "'"},
      {"forward slash", "/"}, {"pipe", "|"}, {"back slash", "\\"}, {"period", "."},
      {"dot", "."}, {"comma", ","}, {"colon", ":"}, {"semicolon", ";"}, {"hyphen", "-"},
      {"dash", "-"}, {"ellipsis", "..."}, {"ampersand", "&"}, {"asterisk", "*"},
      {"at sign", "@"}, {"hash", "#"}, {"percent", "%"}, {"plus", "+"}, {"equals", "="},
      {"tilde", "~"}, {"underscore", "_"}, {"slash", "/"}}};
  std::string lower = text::to_lower(input);
  std::string_view t = text::trim(lower);
  for (const auto& [name, symbol] : kNames)
    if (t == name) return std::string(symbol);
  return std::nullopt;
}

}  // namespace punctuation

namespace word {

std::optional<std::string> parse(std::string_view input) {
  auto words = text::split_ws(input);
  if (words.size() >= 2) {
    // Only the last word is read as the number and each word before it must be a single ASCII
    // letter: "F sixteen" gives "F" and 16, while "F twenty two" fails on "twenty" and falls
    // through to the punctuation case.
    if (auto v = cardinal::words_to_number(words.back())) {
      std::string letters;
      bool ok = true;
      for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i].size() != 1 || !text::is_ascii_alpha(words[i][0])) {
          ok = false;
          break;
        }
        letters += words[i];
      }
      if (ok) return letters + text::to_string_i128(*v);
    }
  }
  if (input.size() > 1) {
    char last = input.back();
    // The four ranges are the ASCII punctuation marks, which lie between and around the digits and
    // letters. Bytes of multi-byte characters fall outside them, whether char is signed or not.
    bool punct = (last >= 0x21 && last <= 0x2F) || (last >= 0x3A && last <= 0x40) ||
                 (last >= 0x5B && last <= 0x60) || (last >= 0x7B && last <= 0x7E);
    if (punct) {
      if (auto x = cardinal::parse_with_reading(input.substr(0, input.size() - 1),
                                                &cardinal::words_to_number))
        return *x + " " + std::string(1, last);
    }
  }
  return std::nullopt;
}

}  // namespace word
}  // namespace voxlet::itn::itn::en
