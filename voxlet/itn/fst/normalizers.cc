#include "voxlet/itn/fst/normalizers.h"

#include "voxlet/itn/fst/driver.h"
#include "voxlet/itn/fst/grammars.h"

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

// English text sentence by sentence: the search over a whole text costs more
// than the sum of its sentences. A sentence ends at white space after ".",
// "!" or "?" when a capital opens the next one; not after "a.m." or "p.m.",
// whose time zone may follow ("3 p.m. EST"). The pieces are joined with one
// space, as the grammars join everything they read.
std::string run_english(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::string_view piece = text.substr(start, end - start);
    const std::string said = run(en::CLASSIFY, en::VERBALIZE, &en::POST, piece, " ");
    if (said.empty()) return;
    if (!out.empty()) out += ' ';
    out += said;
  };
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i - 1];
    if (text[i] != ' ' || (c != '.' && c != '!' && c != '?')) continue;
    std::size_t next = i;
    while (next < text.size() && text[next] == ' ') ++next;
    if (next == text.size() || !is_ascii_upper(text[next])) continue;
    std::string_view before = text.substr(start, i - start);
    if (ends_with_ci(before, "a.m.") || ends_with_ci(before, "p.m.")) continue;
    flush(i);
    start = next;
    i = next;
  }
  if (start == 0) return run(en::CLASSIFY, en::VERBALIZE, &en::POST, text, " ");
  flush(text.size());
  return out;
}

}  // namespace

namespace de { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, " "); } }
namespace en { std::string normalize(std::string_view t) { return run_english(t); } }
namespace es { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, " "); } }
namespace fr { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, " "); } }
namespace hi { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, &POST, t, " "); } }
namespace ja { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, ""); } }
namespace zh { std::string normalize(std::string_view t) { return run(CLASSIFY, VERBALIZE, nullptr, t, ""); } }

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
