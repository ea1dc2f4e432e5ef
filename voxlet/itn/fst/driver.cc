#include "voxlet/itn/fst/driver.h"

#include <algorithm>
#include <numeric>

#include <unicode/uchar.h>

#include "voxlet/itn/fst/engine.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::fst::driver {

namespace {

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) out.push_back(text::decode_at(s, i, &len));
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

bool is_key_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

// The value of a decimal digit of any script the grammars read (ASCII,
// full-width, Devanagari), or -1.
int digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'\uFF10' && c <= U'\uFF19') return static_cast<int>(c - U'\uFF10');
  if (c >= U'\u0966' && c <= U'\u096F') return static_cast<int>(c - U'\u0966');
  return -1;
}

bool has_preserve_order(const FieldList& fields) {
  return std::any_of(fields.begin(), fields.end(),
                     [](const Field& f) { return f.val.kind == Val::Kind::PreserveOrder; });
}

}  // namespace

Val Val::Text(std::string t) {
  Val v;
  v.kind = Kind::Text;
  v.text = std::move(t);
  return v;
}
Val Val::Group(std::vector<Field> g) {
  Val v;
  v.kind = Kind::Group;
  v.group = std::move(g);
  return v;
}
Val Val::PreserveOrder() {
  Val v;
  v.kind = Kind::PreserveOrder;
  return v;
}
bool Val::operator==(const Val& o) const {
  return kind == o.kind && text == o.text && group == o.group;
}

TagParser::TagParser(std::string_view tagged) : chars_(decode(tagged)) {}

void TagParser::skipWhiteSpace() {
  while (!atEnd() && text::is_white_space(chars_[pos_])) ++pos_;
}

FieldList TagParser::fields() {
  FieldList out;
  while (true) {
    skipWhiteSpace();
    if (atEnd() || chars_[pos_] == U'}') break;
    std::size_t b = pos_;
    while (!atEnd() && is_key_char(chars_[pos_])) ++pos_;
    if (pos_ == b) break;
    std::string key = encode(chars_.substr(b, pos_ - b));
    skipWhiteSpace();
    if (key == "preserve_order") {
      if (!atEnd() && chars_[pos_] == U':') ++pos_;
      skipWhiteSpace();
      while (!atEnd() && is_ascii_letter(chars_[pos_])) ++pos_;
      out.push_back({std::move(key), Val::PreserveOrder()});
      continue;
    }
    if (!atEnd() && chars_[pos_] == U':') {
      ++pos_;
      skipWhiteSpace();
      if (!atEnd() && chars_[pos_] == U'"') ++pos_;
      std::u32string value;
      while (!atEnd()) {
        char32_t c = chars_[pos_];
        if (c == U'"' && (pos_ + 1 == chars_.size() || chars_[pos_ + 1] == U' ')) {
          ++pos_;
          break;
        }
        value.push_back(c);
        ++pos_;
      }
      out.push_back({std::move(key), Val::Text(encode(value))});
      continue;
    }
    if (!atEnd() && chars_[pos_] == U'{') ++pos_;
    FieldList nested = fields();
    skipWhiteSpace();
    if (!atEnd() && chars_[pos_] == U'}') ++pos_;
    out.push_back({std::move(key), Val::Group(std::move(nested))});
  }
  return out;
}

std::vector<FieldList> perms(const FieldList& fields) {
  if (fields.size() < 2) return {fields};
  // Each field in turn as the head, followed by the orders of the rest, is
  // the lexicographic order of the index sequences.
  std::vector<std::size_t> idx(fields.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::vector<FieldList> out;
  do {
    FieldList order;
    order.reserve(fields.size());
    for (std::size_t i : idx) order.push_back(fields[i]);
    out.push_back(std::move(order));
  } while (out.size() < kMaxOrders && std::next_permutation(idx.begin(), idx.end()));
  return out;
}

std::vector<std::string> permute(const FieldList& fields) {
  std::vector<FieldList> orders = has_preserve_order(fields) ? std::vector<FieldList>{fields} : perms(fields);
  // A group's serializations do not depend on where the group stands.
  std::vector<std::vector<std::string>> group_sers(fields.size());
  std::vector<std::string> out;
  for (const FieldList& order : orders) {
    std::vector<std::string> working{""};
    for (const Field& f : order) {
      switch (f.val.kind) {
        case Val::Kind::Text:
          for (auto& w : working) w += f.key + ": \"" + f.val.text + "\" ";
          break;
        case Val::Kind::PreserveOrder:
          for (auto& w : working) w += f.key + ": true ";
          break;
        case Val::Kind::Group: {
          std::vector<std::string> sub = permute(f.val.group);
          std::vector<std::string> next;
          for (const auto& a : working) {
            for (const auto& s : sub) {
              if (next.size() == kMaxSerializations) break;
              next.push_back(a + " " + f.key + " { " + s + " } ");
            }
          }
          working = std::move(next);
          break;
        }
      }
    }
    for (auto& w : working) {
      if (out.size() == kMaxSerializations) return out;
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::string written_text(const FieldList& fields) {
  std::string out;
  for (const Field& f : fields) {
    std::string part = f.val.kind == Val::Kind::Text    ? f.val.text
                       : f.val.kind == Val::Kind::Group ? written_text(f.val.group)
                                                        : std::string();
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

std::string post_process_punct(std::string_view input_text, std::string_view normalized) {
  std::string in_text(input_text);
  if (in_text.find("``") != std::string::npos && normalized.find("``") == std::string_view::npos) {
    in_text = text::replace_all(in_text, "``", "\"");
  }
  const std::u32string in = decode(in_text);
  std::vector<std::u32string> out;
  for (char32_t c : decode(normalized)) out.push_back(std::u32string(1, c));

  auto is = [](const std::u32string& entry, char32_t c) { return entry.size() == 1 && entry[0] == c; };
  for (char32_t p = 33; p <= 126; ++p) {
    bool punct = (p <= 47) || (p >= 58 && p <= 64) || (p >= 91 && p <= 96) || (p >= 123);
    if (!punct || in.find(p) == std::u32string::npos) continue;
    const auto in_count = std::count(in.begin(), in.end(), p);
    const auto out_count = std::count_if(out.begin(), out.end(), [&](const auto& e) { return is(e, p); });
    const bool equal = in_count == out_count;
    std::size_t icur = 0, ocur = 0;
    while (true) {
      std::size_t i = in.find(p, icur);
      if (i == std::u32string::npos || ocur >= out.size()) break;
      std::size_t o = ocur;
      while (o < out.size() && !is(out[o], p)) ++o;
      if (o == out.size()) break;
      const bool valid = (i > 0 && o > 0 && is(out[o - 1], in[i - 1])) ||
                         (o + 1 < out.size() && i + 1 < in.size() && is(out[o + 1], in[i + 1]));
      if (!equal && !valid) {
        icur = i + 1;
        continue;
      }
      if (i > 0 && o > 0) {
        if (is(out[o - 1], U' ') && in[i - 1] != U' ') {
          out[o - 1].clear();
        } else if (!is(out[o - 1], U' ') && in[i - 1] == U' ') {
          out[o - 1].push_back(U' ');
        }
      }
      if (i + 1 < in.size() && o + 1 < out.size()) {
        if (is(out[o + 1], U' ') && in[i + 1] != U' ') {
          out[o + 1].clear();
        } else if (!is(out[o + 1], U' ') && in[i + 1] == U' ') {
          out[o].push_back(U' ');
        }
      }
      icur = i + 1;
      ocur = o + 1;
    }
  }
  std::string joined;
  for (const auto& e : out) joined += encode(e);
  return collapse_spaces(joined);
}

namespace {

// A run of digits written together, as byte offsets into the text.
struct DigitRun {
  std::size_t begin = 0, end = 0;
};

// The digits of `s` in order (as ASCII), and where each run of them stands.
std::string digits_of(std::string_view s, std::vector<DigitRun>* runs) {
  std::string out;
  bool in_run = false;
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const int d = digit_value(text::decode_at(s, i, &len));
    if (d >= 0) {
      out.push_back(static_cast<char>('0' + d));
      if (runs != nullptr) {
        if (!in_run) runs->push_back({i, i + len});
        runs->back().end = i + len;
      }
    }
    in_run = d >= 0;
  }
  return out;
}

std::string token_digits(const FieldList& fields) {
  std::string out;
  for (const Field& f : fields) {
    if (f.val.kind == Val::Kind::Text) out += digits_of(f.val.text, nullptr);
    if (f.val.kind == Val::Kind::Group) out += token_digits(f.val.group);
  }
  return out;
}

// The runs of digits that the classification cut between two tokens
// ("300元" read as 30 and a price of 0): such a reading says another value
// than the one written, whatever each token then says. Only judged where the
// tokens hold exactly the text's digits in the text's order; a token that
// writes digits of its own (a Roman numeral, a vulgar fraction) leaves
// nothing to compare, and then nothing is judged.
std::vector<DigitRun> runs_cut_between_tokens(std::string_view text, const FieldList& tokens) {
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  if (written.empty()) return {};
  std::vector<std::size_t> run_ends;  // in digits
  std::vector<std::size_t> run_starts;
  std::size_t count = 0;
  for (const DigitRun& r : runs) {
    run_starts.push_back(count);
    count += digits_of(text.substr(r.begin, r.end - r.begin), nullptr).size();
    run_ends.push_back(count);
  }
  std::string said;
  std::vector<std::size_t> cuts;  // in digits, where one token's digits end
  for (const Field& token : tokens) {
    const std::string d = token_digits({token});
    if (d.empty()) continue;
    said += d;
    cuts.push_back(said.size());
  }
  if (said != written) return {};
  std::vector<DigitRun> cut;
  for (std::size_t c : cuts) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (c > run_starts[r] && c < run_ends[r]) {
        if (cut.empty() || cut.back().begin != runs[r].begin) cut.push_back(runs[r]);
      }
    }
  }
  return cut;
}

bool is_dash(std::string_view s) {
  return s == "-" || s == "\u2013" || s == "\u2014" || s == "~" || s == "\u301C" || s == "\uFF5E";
}

// The second numbers of ranges the classification left unread: a dash
// written straight between two numbers that came back as a bare dash between
// two tokens, most often because a unit or currency after the second number
// kept the range from being read as one. Cut after that number, the range is
// read as a range and what followed it on its own.
std::vector<DigitRun> ranges_left_unread(std::string_view text, const FieldList& tokens) {
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  std::vector<DigitRun> out;
  std::size_t digits_before = 0;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const std::string d = token_digits({tokens[t]});
    const FieldList& g = tokens[t].val.group;
    const bool bare_dash = d.empty() && g.size() == 1 && g[0].key == "name" &&
                           g[0].val.kind == Val::Kind::Text && is_dash(g[0].val.text);
    // Only where the number after the dash came with its unit or currency:
    // a dash between two plain numbers is a score or a ratio the grammar read
    // as written ("won 3-1").
    const bool next_has_unit = t + 1 < tokens.size() && !token_digits({tokens[t + 1]}).empty() &&
                               tokens[t + 1].val.group.size() == 1 && tokens[t + 1].val.group[0].key != "cardinal";
    if (bare_dash && digits_before > 0 && next_has_unit) {
      // The run that starts where the digits read so far end, if the text
      // writes it straight after a dash that follows the run before it.
      std::size_t count = 0;
      for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
        count += digits_of(text.substr(runs[r].begin, runs[r].end - runs[r].begin), nullptr).size();
        if (count != digits_before) continue;
        const std::string_view between = text.substr(runs[r].end, runs[r + 1].begin - runs[r].end);
        if (is_dash(text::trim(between)) && runs[r + 1].end < text.size()) out.push_back(runs[r + 1]);
        break;
      }
    }
    digits_before += d.size();
  }
  if (digits_before != written.size()) return {};
  return out;
}

// A minus sign written straight before a number at the start of a value
// ("-5〜3℃", "-3–5 °C") that the classification left as a bare mark beside
// the number: the number is given its sign, which its reading then says;
// left apart, the sign is never said and the value heard is another.
FieldList with_signs_given(std::string_view text, const FieldList& tokens) {
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  FieldList out;
  std::size_t digits_before = 0;
  std::size_t run = 0, run_digits = 0;  // the run where the digits read so far end
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const FieldList& g = tokens[t].val.group;
    const bool bare_minus = g.size() == 1 && g[0].key == "name" && g[0].val.kind == Val::Kind::Text &&
                            (g[0].val.text == "-" || g[0].val.text == "\u2212");
    if (bare_minus && t + 1 < tokens.size() && tokens[t + 1].val.kind == Val::Kind::Group &&
        tokens[t + 1].val.group.size() == 1 && tokens[t + 1].val.group[0].val.kind == Val::Kind::Group) {
      // The run the next token starts with.
      while (run < runs.size() && run_digits < digits_before) {
        run_digits += digits_of(text.substr(runs[run].begin, runs[run].end - runs[run].begin), nullptr).size();
        ++run;
      }
      const Field& value = tokens[t + 1].val.group[0];
      const bool numeric = value.key == "cardinal" || value.key == "decimal" || value.key == "measure" ||
                           value.key == "money";
      bool signed_already = false;
      for (const Field& f : value.val.group) signed_already = signed_already || f.key == "negative";
      if (numeric && !signed_already && run_digits == digits_before && run < runs.size()) {
        const std::size_t at = runs[run].begin;
        std::size_t mark = at;
        while (mark > 0 && (static_cast<unsigned char>(text[mark - 1]) & 0xC0) == 0x80) --mark;
        if (mark > 0) --mark;
        const std::string_view sign = text.substr(mark, at - mark);
        std::size_t before = mark;
        while (before > 0 && (static_cast<unsigned char>(text[before - 1]) & 0xC0) == 0x80) --before;
        if (before > 0) --before;
        std::size_t prev_len = 0;
        const char32_t prev = mark == 0 ? U' ' : text::decode_at(text, before, &prev_len);
        const bool at_value_start = text::is_white_space(prev) || u_ispunct(static_cast<UChar32>(prev)) != 0 ||
                                    u_hasBinaryProperty(static_cast<UChar32>(prev), UCHAR_IDEOGRAPHIC) != 0 ||
                                    mark == 0;
        if ((sign == "-" || sign == "\u2212") && at_value_start && digit_value(prev) < 0) {
          Field given = value;
          given.val.group.insert(given.val.group.begin(), Field{"negative", Val::Text("-")});
          out.push_back(Field{tokens[t + 1].key, Val::Group({given})});
          digits_before += token_digits({tokens[t + 1]}).size();
          ++t;
          continue;
        }
      }
    }
    out.push_back(tokens[t]);
    digits_before += token_digits({tokens[t]}).size();
  }
  if (digits_before != written.size()) return tokens;
  return out;
}

std::string normalize_checked(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                              std::string_view text, std::string_view separator, int depth);

// Reads a text whose classification cut a written number apart: the text is
// cut at both edges of each such number and its pieces read on their own, so
// that no piece can join the number's digits to what stood around it. A
// piece that still cuts a number at the end of the search leaves it as
// written; a number may be read plainly, never as another value.
std::string normalize_in_pieces(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                                std::string_view text, std::string_view separator,
                                const std::vector<DigitRun>& cut, int depth) {
  // A number is most often cut where what follows it was read with its last
  // digits (a unit, a currency); the text is cut after it first, and before
  // it only where nothing follows it.
  std::vector<std::size_t> edges{0};
  for (const DigitRun& r : cut) {
    if (r.end > edges.back() && r.end < text.size()) edges.push_back(r.end);
  }
  if (edges.size() == 1) {
    for (const DigitRun& r : cut) {
      if (r.begin > edges.back()) edges.push_back(r.begin);
    }
  }
  if (edges.size() == 1) return std::string(text);
  edges.push_back(text.size());
  std::string out;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    std::string_view piece = text.substr(edges[k], edges[k + 1] - edges[k]);
    // White space at a cut goes back between the pieces as it stood.
    const bool space_before = !piece.empty() && (piece.front() == ' ' || piece.front() == '\t');
    const std::string_view trimmed = text::trim(piece);
    if (trimmed.empty()) continue;
    std::string said = normalize_checked(classify, verbalize, post, trimmed, separator, depth + 1);
    if (said.empty()) continue;
    // Words of two pieces are kept apart in a language written with spaces;
    // a mark of punctuation keeps to the word before it as it was written.
    std::size_t len = 0;
    const bool opens_with_mark = u_ispunct(static_cast<UChar32>(text::decode_at(said, 0, &len))) != 0;
    if (!out.empty() && out.back() != ' ' && (space_before || (!separator.empty() && !opens_with_mark))) out += ' ';
    out += said;
  }
  return out;
}

std::string normalize_checked(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                              std::string_view text, std::string_view separator, int depth) {
  std::optional<std::string> tagged = engine::apply(classify, text);
  if (!tagged) return std::string(text);
  TagParser parser(*tagged);
  const FieldList tokens = parser.fields();
  if (const std::vector<DigitRun> cut = runs_cut_between_tokens(text, tokens); !cut.empty()) {
    // Each round cuts the text further; past a few rounds, or where no cut
    // is left to make, the text is left as written.
    if (depth >= 4) return std::string(text);
    return normalize_in_pieces(classify, verbalize, post, text, separator, cut, depth);
  }
  if (const std::vector<DigitRun> unread = ranges_left_unread(text, tokens); !unread.empty() && depth < 4) {
    return normalize_in_pieces(classify, verbalize, post, text, separator, unread, depth);
  }
  const FieldList tokens_read = with_signs_given(text, tokens);
  std::string joined;
  for (std::size_t t = 0; t < tokens_read.size(); ++t) {
    const FieldList one{tokens_read[t]};
    std::optional<std::string> spoken;
    for (const std::string& s : permute(one)) {
      spoken = engine::apply(verbalize, s);
      if (spoken) break;
    }
    if (t > 0) joined += separator;
    joined += spoken ? *spoken : written_text(one);
  }
  std::string result(text::trim(collapse_spaces(joined)));
  if (post != nullptr) {
    if (auto p = engine::apply(*post, result)) result = std::move(*p);
  }
  for (std::string_view punct : {".", ",", "!", "?", ";", ":"}) {
    result = text::replace_all(result, std::string(" ") + std::string(punct), punct);
  }
  return post_process_punct(text, result);
}

}  // namespace

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                      std::string_view text, std::string_view separator) {
  return normalize_checked(classify, verbalize, post, text, separator, 0);
}

}  // namespace voxlet::itn::fst::driver
