#include "voxlet/itn/fst/normalizers.h"

#include <unicode/uchar.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/driver.h"
#include "voxlet/itn/fst/engine.h"
#include "voxlet/itn/fst/grammars.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::fst {

namespace {

std::string run(const LazyGrammar& classify, const LazyGrammar& verbalize, const LazyGrammar* post,
                std::string_view text, std::string_view separator) {
  const Grammar& c = classify.get();
  const Grammar& v = verbalize.get();
  const Grammar* p = post != nullptr ? &post->get() : nullptr;
  return driver::normalize(c, v, p, text, separator);
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool ends_with_ci(std::string_view word, std::string_view tail) {
  if (word.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = word[word.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// Reads `text` piece by piece, each piece cut at a place `ends_at(text, i)`
// accepts (returning where the next piece starts, or 0 for no cut), and
// joins what the pieces say with `joiner`. A piece longer than a sentence
// can be is refused: the search over it would grow without bound.
template <typename EndsAt>
std::string run_pieces(std::string_view text, const EndsAt& ends_at, const std::string_view joiner,
                       const std::function<std::string(std::string_view)>& say) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t start = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const std::size_t next = ends_at(text, start, i);
    if (next == 0) continue;
    pieces.push_back({start, i});
    start = next;
    i = next;
  }
  pieces.push_back({start, text.size()});
  for (const auto& [b, e] : pieces) {
    if (e - b > kMaxSentenceBytes) {
      throw TextTooLong("a sentence of " + std::to_string(e - b) + " bytes is longer than the " +
                        std::to_string(kMaxSentenceBytes) +
                        " bytes read at once, and the text has no sentence end or line break to cut it at");
    }
  }
  if (pieces.size() == 1) return say(text);
  std::string out;
  for (const auto& [b, e] : pieces) {
    const std::string said = say(text.substr(b, e - b));
    if (said.empty()) continue;
    if (!out.empty()) out += joiner;
    out += said;
  }
  return out;
}

// English text sentence by sentence: the search over a whole text costs more
// than the sum of its sentences. A sentence ends at white space after ".",
// "!" or "?" when a capital opens the next one; not after "a.m." or "p.m.",
// whose time zone may follow ("3 p.m. EST"). The pieces are joined with one
// space, as the grammars join everything they read.
std::string run_english(std::string_view text) {
  const auto ends_at = [](std::string_view t, std::size_t start, std::size_t i) -> std::size_t {
    const char c = t[i - 1];
    if (t[i] != ' ' || (c != '.' && c != '!' && c != '?') || i + 1 == t.size()) return 0;
    std::size_t next = i;
    while (next < t.size() && t[next] == ' ') ++next;
    if (next == t.size() || !is_ascii_upper(t[next])) return 0;
    std::string_view before = t.substr(start, i - start);
    if (ends_with_ci(before, "a.m.") || ends_with_ci(before, "p.m.")) return 0;
    return next;
  };
  return run_pieces(text, ends_at, " ", [](std::string_view piece) {
    return run(en::CLASSIFY, en::VERBALIZE, &en::POST, piece, " ");
  });
}

bool is_cased_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) != 0; }
// Whether the full stop in `around` (the two words before it, the stop, and
// the word after it) ends a sentence: the CLASSIFY grammar reads it as a
// token of its own with the next word after it, not as part of an abbreviation ("inkl.", "z. T."), a
// unit ("15 Min."), an ordinal or a date ("der 3. Oktober") or a Roman
// numeral ("Richard III. war").
bool stop_ends_sentence(const Grammar& classify, std::string_view around) {
  const std::optional<std::string> tagged = engine::apply(classify, around);
  return tagged && tagged->find("tokens { name: \".\" } tokens") != std::string::npos;
}

// The start of the `n`th word before `end` (words split at spaces and tabs).
std::size_t words_before(std::string_view t, std::size_t start, std::size_t end, int n) {
  std::size_t at = end;
  for (int k = 0; k < n && at > start; ++k) {
    while (at > start && (t[at - 1] == ' ' || t[at - 1] == '\t')) --at;
    while (at > start && t[at - 1] != ' ' && t[at - 1] != '\t') --at;
  }
  return at;
}

// Text in a language written with spaces, sentence by sentence and line by
// line. A sentence ends at white space after "!", "?", "।" or "॥", or after a
// full stop that ends a sentence (above), when a letter opens the next one
// (a capital in a script with case).
std::string run_spaced(const LazyGrammar& classify, const LazyGrammar& verbalize, const LazyGrammar* post,
                       std::string_view text) {
  const Grammar& c = classify.get();
  const auto ends_at = [&c](std::string_view t, std::size_t start, std::size_t i) -> std::size_t {
    if (t[i] == '\n') return i + 1;
    if (t[i] != ' ' && t[i] != '\t') return 0;
    std::size_t next = i;
    while (next < t.size() && (t[next] == ' ' || t[next] == '\t')) ++next;
    if (next == t.size() || t[next] == '\n') return 0;
    std::size_t len = 0;
    const char32_t opener = text::decode_at(t, next, &len);
    const bool capital = u_isupper(static_cast<UChar32>(opener)) != 0;
    const bool uncased = u_isalpha(static_cast<UChar32>(opener)) && !is_cased_letter(opener);
    if (!capital && !uncased) return 0;
    const std::string_view before = t.substr(start, i - start);
    if (before.empty()) return 0;
    if (before.back() == '!' || before.back() == '?' || ends_with_ci(before, "\u0964") || ends_with_ci(before, "\u0965")) {
      return next;
    }
    if (before.back() != '.') return 0;
    std::size_t after = next;
    while (after < t.size() && !text::is_white_space(text::decode_at(t, after, &len))) after += len;
    const std::size_t from = words_before(t, start, i, 2);
    return stop_ends_sentence(c, t.substr(from, after - from)) ? next : 0;
  };
  return run_pieces(text, ends_at, " ", [&](std::string_view piece) { return run(classify, verbalize, post, piece, " "); });
}

// Japanese and Chinese sentence by sentence: a sentence ends after "。", "！"
// or "？" when a character other than white space or a closing mark follows.
// The pieces are joined directly, as the tokens are.
std::string run_unspaced(const LazyGrammar& classify, const LazyGrammar& verbalize, std::string_view text) {
  const auto ends_at = [](std::string_view t, std::size_t, std::size_t i) -> std::size_t {
    for (std::string_view mark : {"\u3002", "\uFF01", "\uFF1F"}) {
      if (i < mark.size() || t.substr(i - mark.size(), mark.size()) != mark) continue;
      std::size_t len = 0;
      const char32_t c = text::decode_at(t, i, &len);
      if (text::is_white_space(c) || u_charType(static_cast<UChar32>(c)) == U_END_PUNCTUATION ||
          u_charType(static_cast<UChar32>(c)) == U_FINAL_PUNCTUATION) {
        return 0;
      }
      return i;
    }
    return 0;
  };
  return run_pieces(text, ends_at, "", [&](std::string_view piece) { return run(classify, verbalize, nullptr, piece, ""); });
}

}  // namespace

namespace de { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, nullptr, t); } }
namespace en { std::string normalize(std::string_view t) { return run_english(t); } }
namespace es { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, nullptr, t); } }
namespace fr { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, nullptr, t); } }
namespace hi { std::string normalize(std::string_view t) { return run_spaced(CLASSIFY, VERBALIZE, &POST, t); } }
namespace ja { std::string normalize(std::string_view t) { return run_unspaced(CLASSIFY, VERBALIZE, t); } }
namespace zh { std::string normalize(std::string_view t) { return run_unspaced(CLASSIFY, VERBALIZE, t); } }

std::optional<std::string> normalize_language(std::string_view text, std::string_view code) {
  if (code == "en") return en::normalize(text);
  if (code == "zh") return zh::normalize(text);
  if (code == "ja") return ja::normalize(text);
  if (code == "fr") return fr::normalize(text);
  if (code == "es") return es::normalize(text);
  if (code == "de") return de::normalize(text);
  if (code == "hi") return hi::normalize(text);
  return std::nullopt;
}

}  // namespace voxlet::itn::fst
