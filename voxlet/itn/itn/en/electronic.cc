#include "voxlet/itn/itn/en/electronic.h"

#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::electronic {
namespace {

bool is_stop_word(std::string_view lw) {
  static constexpr std::array<std::string_view, 38> k = {
      "or", "an", "is", "in", "on", "at", "to", "of", "by", "as", "it", "be", "do",
      "and", "the", "for", "but", "not", "are", "was", "has", "had", "did", "may", "can",
      "with", "from", "this", "that", "were", "been", "have", "does", "will", "would",
      "could", "might", "shall"};
  for (std::string_view x : k)
    if (lw == x) return true;
  return lw == "should";
}

std::optional<std::string_view> domain_symbol(std::string_view lw) {
  if (lw == "dot") return ".";
  if (lw == "dash" || lw == "hyphen") return "-";
  if (lw == "slash") return "/";
  if (lw == "colon") return ":";
  return std::nullopt;
}

std::optional<char> digit(std::string_view lw, bool user_part) {
  static constexpr std::array<std::string_view, 10> k = {"zero", "one", "two",   "three", "four",
                                                        "five", "six", "seven", "eight", "nine"};
  for (size_t i = 0; i < k.size(); ++i)
    if (lw == k[i]) return static_cast<char>('0' + i);
  if (lw == "oh" || (user_part && lw == "o")) return '0';
  return std::nullopt;
}

// The written domain (up to a stop word) and what followed it.
struct Domain {
  std::string host;
  std::string rest;
};

Domain walk_domain(std::string_view s) {
  auto words = text::split_ws(s);
  Domain d;
  auto stop_at = [&](size_t i) {
    std::vector<std::string_view> tail(words.begin() + i, words.end());
    d.rest = text::join(tail, " ");
  };
  // A label is one word, or letters and digits spelled one by one; labels
  // are joined by spoken symbols. A word right after a label is no part of
  // the domain ("visit example dot com" is not "visitexample.com").
  enum { kLabelStart, kSpelled, kWord } state = kLabelStart;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    std::string lw = text::ascii_lower(w);
    if (w.size() >= 2 && is_stop_word(lw)) {
      stop_at(i);
      break;
    }
    if (auto sym = domain_symbol(lw)) {
      d.host += *sym;
      state = kLabelStart;
    } else if (auto dg = digit(lw, false)) {
      if (state == kWord) {
        stop_at(i);
        break;
      }
      d.host.push_back(*dg);
      state = kSpelled;
    } else if (w.size() >= 2 && text::all_ascii_alpha(w)) {
      if (state != kLabelStart) {
        stop_at(i);
        break;
      }
      d.host += w;
      state = kWord;
    } else if (w.size() == 1 && (text::is_ascii_alpha(w[0]) || text::is_ascii_digit(w[0]))) {
      if (state == kWord) {
        stop_at(i);
        break;
      }
      if (state == kLabelStart && text::is_ascii_alpha(w[0]) && i + 1 < words.size() &&
          words[i + 1].size() >= 2 && text::all_ascii_alpha(words[i + 1]) &&
          !domain_symbol(text::ascii_lower(words[i + 1])) && !is_stop_word(text::ascii_lower(words[i + 1]))) {
        d.host += text::ascii_lower(w);
        d.host += words[i + 1];
        ++i;
        state = kWord;
      } else {
        d.host += w;
        state = kSpelled;
      }
    } else {
      stop_at(i);
      break;
    }
  }
  return d;
}

std::string render(const Domain& d) {
  if (d.rest.empty()) return d.host;
  if (d.host.empty()) return d.rest;
  return d.host + " " + d.rest;
}

// A written host that reads as a domain: a dot, no empty label, and a last
// label of a few letters or of digits.
bool is_dotted_domain(std::string_view host) {
  host = host.substr(0, host.find('/'));
  if (host.find('.') == std::string_view::npos) return false;
  auto labels = text::split(host, ".");
  for (std::string_view l : labels)
    if (l.empty()) return false;
  std::string_view last = labels.back();
  if (text::all_ascii_digits(last)) return true;
  return text::all_ascii_alpha(last) && last.size() >= 2 && last.size() <= 6;
}

}  // namespace

std::string parse_domain_part_with_case(std::string_view s) { return render(walk_domain(s)); }

std::optional<std::string> parse(std::string_view input) {
  std::string_view trimmed = text::trim(input);
  // Every form holds a spoken dot or opens with a web prefix.
  if (!text::icontains_ascii(trimmed, "dot") &&
      !(!trimmed.empty() && (trimmed[0] == 'h' || trimmed[0] == 'H' || trimmed[0] == 'w' || trimmed[0] == 'W')))
    return std::nullopt;
  text::Lowered lowered(trimmed);
  std::string_view s = lowered.str();

  size_t at = s.find(" at ");
  if (at != std::string_view::npos && text::contains(s.substr(at + 4), " dot ")) {
    std::string_view user = lowered.original_range(0, at);
    std::string_view domain = text::trim(lowered.original_range(at + 4, s.size()));
    Domain d = walk_domain(domain);
    // A dot in the written domain itself, not only somewhere after a stop word.
    // A stop word, or two plain words in a row (which would be glued
    // together), make the user part a phrase of running text, not a name.
    bool phrase = false;
    bool prev_plain = false;
    for (std::string_view w : text::split_ws(user)) {
      std::string lw = text::ascii_lower(w);
      bool plain = w.size() >= 2 && !digit(lw, true) && lw != "dot" && lw != "dash" &&
                   lw != "hyphen" && lw != "underscore";
      phrase = phrase || (w.size() >= 2 && is_stop_word(lw)) || (plain && prev_plain);
      prev_plain = plain;
    }
    if (!user.empty() && !phrase && is_dotted_domain(d.host)) {
      std::string out;
      bool prev_dotted_word = false;
      auto words = text::split_ws(user);
      for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        std::string lw = text::ascii_lower(w);
        if (i == 0 && lw == "dot") {
          out += std::string(w) + " ";
          prev_dotted_word = false;
          continue;
        }
        std::string piece;
        bool symbol = false;
        if (auto dg = digit(lw, true)) piece = std::string(1, *dg);
        else if (lw == "dot") { piece = "."; symbol = true; }
        else if (lw == "dash" || lw == "hyphen") { piece = "-"; symbol = true; }
        else if (lw == "underscore") { piece = "_"; symbol = true; }
        else piece = std::string(w);
        if (!symbol && prev_dotted_word) out += " ";
        out += piece;
        prev_dotted_word = !symbol && piece.size() >= 2 && text::contains(piece, ".");
      }
      return out + "@" + render(d);
    }
  }

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPrefixes = {{
      {"h t t p s colon slash slash ", "https://"}, {"h t t p colon slash slash ", "http://"},
      {"https colon slash slash ", "https://"}, {"http colon slash slash ", "http://"},
      {"w w w dot ", "www."}, {"w w w. ", "www."}, {"w w w . ", "www."}}};
  for (const auto& [prefix, written] : kPrefixes) {
    if (s.size() >= prefix.size() && s.starts_with(prefix)) {
      std::string_view after = text::trim(lowered.original_range(prefix.size(), s.size()));
      return std::string(written) + parse_domain_part_with_case(after);
    }
  }

  if (text::contains(s, " dot ")) {
    Domain d = walk_domain(trimmed);
    if (is_dotted_domain(d.host)) return render(d);
  }
  return std::nullopt;
}

}  // namespace voxlet::itn::itn::en::electronic
