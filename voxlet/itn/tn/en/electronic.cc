/*
 * Reads e-mail addresses, web addresses, bare domains, dotted IPv4 numbers and slash-joined words
 * aloud, or gives nullopt. The main entry tests the shapes in a fixed order and hands the text to
 * a renderer, which cuts it at dots, slashes and colons and passes the parts down to render_label
 * and then case_word. Two flags travel along: upper allows more words to be written in capitals,
 * and last marks the final label of a host name. The word sets are constants, and their keys are
 * lower-case because words are lowered before the lookup.
 */
#include "voxlet/itn/tn/en/electronic.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::electronic {
namespace {

bool in(std::string_view w, std::initializer_list<std::string_view> set) {
  for (std::string_view x : set)
    if (w == x) return true;
  return false;
}

bool is_protocol_upper(std::string_view w) { return in(w, {"http", "https", "www", "ftp"}); }
bool is_gtld(std::string_view w) {
  return in(w, {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"});
}
bool is_cctld(std::string_view w) {
  return in(w, {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"});
}
bool is_brand(std::string_view w) { return in(w, {"nvidia", "cuda", "dgx", "rtx", "basepod"}); }
bool is_ext_upper(std::string_view w) {
  return in(w, {"html", "htm", "xml", "css", "json", "php", "asp", "sql"});
}
// Used to cut run-together words apart. Entries of is_brand have to be listed here too if they are
// to be found inside a longer word.
bool is_vocabulary(std::string_view w) {
  return in(w, {"drive", "sim", "early", "access", "program", "rtx", "developer", "basepod",
                "cuda", "cv", "enterprise", "services", "nvidia", "dgx", "pro", "help"});
}

std::string_view digit_word(char c) {
  static constexpr std::array<std::string_view, 10> k = {"zero", "one", "two",   "three", "four",
                                                        "five", "six", "seven", "eight", "nine"};
  return text::is_ascii_digit(c) ? k[static_cast<size_t>(c - '0')] : std::string_view();
}

// A character without a reading gives an empty view, which add then drops, so it vanishes from the
// output.
std::string_view symbol_word(char c) {
  switch (c) {
    case '&': return "ampersand";
    case '+': return "plus";
    case '-': return "dash";
    case '_': return "underscore";
    case '~': return "tilde";
    default: return "";
  }
}

void add(std::vector<std::string>& words, std::string w) {
  if (!w.empty()) words.push_back(std::move(w));
}

// Parts may have spaces around them, so "yes / no" gives "yes slash no". That is why parse calls
// this before it refuses white space.
std::optional<std::string> parse_slash_words(std::string_view t) {
  if (!text::contains(t, "/") || text::contains(t, ".") || text::contains(t, "@")) return std::nullopt;
  if (text::ascii_lower(t) == "and/or") return std::nullopt;
  auto parts = text::split(t, "/");
  if (parts.size() < 2) return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view p : parts) {
    p = text::trim(p);
    if (!text::all_ascii_alpha(p)) return std::nullopt;
    out.push_back(text::ascii_lower(p));
  }
  return text::join(out, " slash ");
}

std::optional<std::string> parse_ipv4(std::string_view t) {
  auto parts = text::split(t, ".");
  if (parts.size() != 4) return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view p : parts) {
    if (p.size() < 1 || p.size() > 3 || !text::all_ascii_digits(p)) return std::nullopt;
    std::vector<std::string_view> ds;
    for (char c : p) ds.push_back(digit_word(c));
    out.push_back(text::join(ds, " "));
  }
  return text::join(out, " dot ");
}

}  // namespace

// The order of the tests below matters, since a word can be in several sets and the first match
// decides. The input case is discarded; capitals in the result come from the sets and the two
// flags.
std::string case_word(std::string_view word, bool upper, bool last) {
  std::string w = text::ascii_lower(word);
  if (upper && !last) {
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < w.size()) {
      size_t best = 0;
      // The longest match goes first: in "developerprogram" the second step takes "program", where
      // "pro" would leave "gram" with no match.
      for (size_t len = w.size() - i; len > 0; --len)
        if (is_vocabulary(std::string_view(w).substr(i, len))) {
          best = len;
          break;
        }
      if (best == 0) break;
      std::string piece = w.substr(i, best);
      pieces.push_back(is_brand(piece) ? text::ascii_upper(piece) : piece);
      i += best;
    }
    // The split counts only if it used up the whole word and found at least two pieces; otherwise
    // the word goes on uncut to the rules below.
    if (i == w.size() && pieces.size() >= 2) return text::join(pieces, " ");
  }
  if (w == "jpg") return "jpeg";
  if (is_protocol_upper(w)) return text::ascii_upper(w);
  if (upper && is_brand(w)) return text::ascii_upper(w);
  // Several country codes are also ordinary words, such as "it" or "in", so without upper they get
  // capitals only as the final label.
  if (is_cctld(w)) return (upper || last) ? text::ascii_upper(w) : w;
  // This has to come before the next rule, which would turn "com" at the end of an e-mail domain
  // into "COM".
  if (last && is_gtld(w)) return w;
  if (last && upper) return text::ascii_upper(w);
  return w;
}

// A purely alphabetic label is treated as one word. Otherwise letter runs are words and other
// characters are read singly: "abc-12" gives "abc dash one two".
std::string render_label(std::string_view label, bool upper, bool last) {
  if (label.empty()) return std::string();
  if (text::all_ascii_alpha(label)) return case_word(label, upper, last);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < label.size()) {
    char c = label[i];
    if (text::is_ascii_alpha(c)) {
      size_t j = i;
      while (j < label.size() && text::is_ascii_alpha(label[j])) ++j;
      // A letter run inside a mixed label is not a whole final label, so last is false here
      // whatever the caller passed.
      add(words, case_word(label.substr(i, j - i), upper, false));
      i = j;
      continue;
    }
    if (text::is_ascii_digit(c)) add(words, std::string(digit_word(c)));
    else add(words, std::string(symbol_word(c)));
    ++i;
  }
  return text::join(words, " ");
}

std::string render_remainder(std::string_view t, bool upper) {
  std::vector<std::string> words;
  std::string chunk;
  auto flush = [&] {
    if (!chunk.empty()) add(words, render_label(chunk, upper, false));
    chunk.clear();
  };
  for (char c : t) {
    if (c == '.' || c == '/' || c == ':') {
      flush();
      words.push_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
    } else {
      chunk.push_back(c);
    }
  }
  flush();
  // A final part after a dot is treated as a file extension: "index.html" ends in "HTML", while an
  // unlisted ending is lowered, even a country code that case_word had put in capitals.
  if (words.size() >= 2 && words[words.size() - 2] == "dot") {
    std::string l = text::ascii_lower(words.back());
    words.back() = is_ext_upper(l) ? text::ascii_upper(l) : l;
  }
  return text::join(words, " ");
}

// Only the host part knows its final label; what follows the first slash goes through
// render_remainder instead.
std::string render_domain_path(std::string_view t, bool upper) {
  size_t slash = t.find('/');
  std::string_view host = t.substr(0, slash);
  auto labels = text::split(host, ".");
  std::vector<std::string> out;
  for (size_t i = 0; i < labels.size(); ++i) out.push_back(render_label(labels[i], upper, i + 1 == labels.size()));
  std::string h = text::join(out, " dot ");
  if (slash == std::string_view::npos) return h;
  return h + " slash " + render_remainder(t.substr(slash + 1), upper);
}

bool is_bare_domain(std::string_view t) {
  std::string_view host = t.substr(0, t.find('/'));
  auto labels = text::split(host, ".");
  if (labels.size() < 2) return false;
  for (std::string_view l : labels)
    if (l.empty()) return false;
  std::string_view last = labels.back();
  if (last.size() < 2 || last.size() > 4 || !text::all_ascii_alpha(last)) return false;
  // A letter is required before the final label, so "12.pm" is not taken for a domain.
  for (size_t i = 0; i + 1 < labels.size(); ++i)
    for (char c : labels[i])
      if (text::is_ascii_alpha(c)) return true;
  return false;
}

// Needs one "@" with text on both sides. The domain is not tested with is_bare_domain, so a host
// without a dot is accepted: "a@b" gives "a at B".
std::optional<std::string> parse_email(std::string_view t) {
  size_t at = t.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view local = t.substr(0, at), domain = t.substr(at + 1);
  if (local.empty() || domain.empty() || text::contains(domain, "@")) return std::nullopt;
  std::vector<std::string> pieces;
  for (std::string_view p : text::split(local, ".")) pieces.push_back(render_label(p, true, false));
  return text::join(pieces, " dot ") + " at " + render_domain_path(domain, true);
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty()) return std::nullopt;
  char first = t.front(), last = t.back();
  if (!(text::is_ascii_alpha(first) || text::is_ascii_digit(first))) return std::nullopt;
  if (!(text::is_ascii_alpha(last) || text::is_ascii_digit(last) || last == '/')) return std::nullopt;
  if (auto r = parse_slash_words(t)) return r;
  if (text::contains_ws(t)) return std::nullopt;
  if (auto r = parse_ipv4(t)) return r;
  if (text::contains(t, "@")) return parse_email(t);
  std::string lower = text::ascii_lower(t);
  for (std::string_view p : {std::string_view("https"), std::string_view("http"),
                             std::string_view("ftp"), std::string_view("file")}) {
    // The colon right after the name tells "http" from "https". The length test comes first so
    // that the index stays inside the string.
    if (lower.size() > p.size() && std::string_view(lower).starts_with(p) && lower[p.size()] == ':') {
      std::string word = p == "file" ? std::string("file") : text::ascii_upper(p);
      return word + " " + render_remainder(t.substr(p.size()), true);
    }
  }
  if (std::string_view(lower).starts_with("www.")) return render_remainder(t, true);
  // Bare domains are rendered with upper off, unlike the web and e-mail forms, so brand words in
  // them stay lower-case.
  if (is_bare_domain(t)) return render_domain_path(t, false);
  return std::nullopt;
}

}  // namespace voxlet::itn::tn::en::electronic
