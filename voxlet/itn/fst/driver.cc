#include "voxlet/itn/fst/driver.h"

#include <algorithm>
#include <numeric>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "voxlet/itn/fst/engine.h"
#include "voxlet/itn/fst/value_readback.h"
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
      // A sign written before digits and the hyphen inside the words that
      // now say them ("-23" as "moins vingt-trois") are not one mark: spaced
      // like the sign, the hyphen would cut the number word in two.
      const bool sign_in = p == U'-' && i + 1 < in.size() &&
                           (digit_value(in[i + 1]) >= 0 || u_charType(static_cast<UChar32>(in[i + 1])) == U_CURRENCY_SYMBOL);
      const bool inside_word = o > 0 && o + 1 < out.size() && out[o - 1].size() == 1 && out[o + 1].size() == 1 &&
                               u_isalpha(static_cast<UChar32>(out[o - 1][0])) != 0 &&
                               u_isalpha(static_cast<UChar32>(out[o + 1][0])) != 0;
      if (sign_in && inside_word) {
        icur = i + 1;
        ocur = o + 1;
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

// The numbers of a text as runs of digits, a decimal mark or a group mark
// ("1.5", "1,5", "1.500") written between two digits taken into its run: a
// range's end is a whole number ("1.5–2 Mio.", "$1.5–2 billion"), never the
// digits after its mark alone.
std::vector<DigitRun> number_runs(std::string_view text) {
  std::vector<DigitRun> runs;
  digits_of(text, &runs);
  std::vector<DigitRun> out;
  for (const DigitRun& r : runs) {
    if (!out.empty() && r.begin == out.back().end + 1 && (text[out.back().end] == '.' || text[out.back().end] == ',')) {
      out.back().end = r.end;
    } else {
      out.push_back(r);
    }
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

bool holds_group(const Field& f, std::string_view key);
const std::string* sole_text(const Field& token, std::string_view kind, std::string_view key);

// Whether a word opens with a capital, as a German noun does.
bool opens_with_capital(std::string_view word) {
  std::size_t len = 0;
  return !word.empty() && u_isupper(static_cast<UChar32>(text::decode_at(word, 0, &len))) != 0;
}

// The kind of a token ("date", "money"): the key of its first group.
std::string_view kind_of(const Field& token) {
  if (token.val.kind != Val::Kind::Group || token.val.group.empty()) return {};
  return token.val.group.front().key;
}

// The word a language joins the two ends of a range with, as its grammars
// say a range they read whole ("5–10 km": "five to ten kilometers").
std::string_view range_word(std::string_view lang) {
  if (lang == "en") return "to";
  if (lang == "de") return "bis";
  if (lang == "es") return "a";
  if (lang == "fr") return "\u00E0";
  if (lang == "hi") return "\u0938\u0947";
  if (lang == "ja") return "\u304B\u3089";
  if (lang == "zh") return "\u5230";
  return {};
}

bool is_dash_char(char32_t c) {
  return c == U'-' || c == U'\u2010' || c == U'\u2013' || c == U'\u2014' || c == U'~' || c == U'\u301C' ||
         c == U'\uFF5E';
}

bool is_currency_sign(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CURRENCY_SYMBOL; }

// A word for a part of the day, said before a clock time's hour ("午後5時",
// "下午5点", "शाम 5 बजे"); standing after a range's dash, it belongs to the
// second end as a currency sign does.
bool is_part_of_day(std::string_view word, std::string_view lang) {
  static const std::vector<std::string_view> kJa = {"\u5348\u524D", "\u5348\u5F8C", "\u671D", "\u663C", "\u591C",
                                                    "\u5915\u65B9", "\u6DF1\u591C", "\u660E\u3051\u65B9"};
  static const std::vector<std::string_view> kZh = {"\u4E0A\u5348", "\u4E0B\u5348", "\u65E9\u4E0A", "\u665A\u4E0A",
                                                    "\u4E2D\u5348", "\u51CC\u6668", "\u508D\u665A", "\u65E9\u6668",
                                                    "\u591C\u91CC"};
  static const std::vector<std::string_view> kHi = {"\u0938\u0941\u092C\u0939", "\u0926\u094B\u092A\u0939\u0930",
                                                    "\u0936\u093E\u092E", "\u0930\u093E\u0924"};
  const std::vector<std::string_view>* words = lang == "ja" ? &kJa : lang == "zh" ? &kZh : lang == "hi" ? &kHi : nullptr;
  return words != nullptr && std::find(words->begin(), words->end(), word) != words->end();
}

bool has_clause_mark(std::string_view s) {
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t c = text::decode_at(s, i, &len);
    if (c == U',' || c == U';' || c == U':' || c == U'\u3001' || c == U'\uFF0C' || c == U'\uFF1B' || c == U'\uFF1A' ||
        c == U'\u3002' || c == U'!' || c == U'?' || c == U'\u0964') {
      return true;
    }
  }
  return false;
}

// The code point that ends before byte `at`, and where it starts.
char32_t code_point_before(std::string_view s, std::size_t at, std::size_t* start) {
  std::size_t b = at;
  while (b > 0 && (static_cast<unsigned char>(s[b - 1]) & 0xC0) == 0x80) --b;
  if (b > 0) --b;
  *start = b;
  std::size_t len = 0;
  return at == 0 ? 0 : text::decode_at(s, b, &len);
}

// A range the classification left apart where a currency, a unit, a date or
// a year stands beside one of its ends ("200–300 €", "£10–15",
// "3月1日〜3月5日", "vom 1.–3. Oktober", "2020–2022年"), written again with
// the language's range word in place of the dash; a currency sign written
// before the first end moves to the second, and a year's "年" after the
// second is given to the first, so that the grammar reads each end with
// what belongs to it and the range says both ends and its currency. A dash
// between two plain numbers (a score, "won 2-1") is left as the grammar
// read it. Nothing where no such range stands.
std::optional<std::string> range_with_its_word(std::string_view text, const FieldList& tokens,
                                               std::string_view lang) {
  const std::string_view word = range_word(lang);
  if (word.empty()) return std::nullopt;
  const bool spaced = lang != "ja" && lang != "zh";
  const std::string written = digits_of(text, nullptr);
  const std::vector<DigitRun> runs = number_runs(text);
  // Where each token's digits end, counted in digits, and the kind of the
  // token that holds each digit and which token it is.
  std::vector<std::size_t> token_ends;
  std::vector<std::string_view> kind_at;
  std::vector<std::size_t> token_at;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const std::string d = token_digits({tokens[t]});
    if (d.empty()) continue;
    for (std::size_t i = 0; i < d.size(); ++i) {
      kind_at.push_back(kind_of(tokens[t]));
      token_at.push_back(t);
    }
    token_ends.push_back(kind_at.size());
  }
  // Tokens that write digits of their own (a month's number for its name)
  // tell nothing of where the text's numbers went; then only a mark beside
  // an end shows a range beside what belongs to it.
  const bool tokens_tell = kind_at.size() == written.size();
  std::string out;
  std::size_t copied = 0;   // bytes of the text already in `out`
  std::size_t counted = 0;  // digits up to the end of run r
  bool changed = false;
  for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
    const std::size_t first_digit = counted;
    counted += digits_of(text.substr(runs[r].begin, runs[r].end - runs[r].begin), nullptr).size();
    const std::size_t second_end =
        counted + digits_of(text.substr(runs[r + 1].begin, runs[r + 1].end - runs[r + 1].begin), nullptr).size();
    // A currency sign written straight before the first end.
    std::size_t sign_at = runs[r].begin;
    const bool sign_before = is_currency_sign(code_point_before(text, runs[r].begin, &sign_at)) && sign_at >= copied;
    // Both ends read as one token are a range the grammar read whole; only
    // a currency sign before it may still have been left apart ("$5–10").
    const bool apart = std::find(token_ends.begin(), token_ends.end(), counted) != token_ends.end();
    const bool whole = tokens_tell && token_at[first_digit] == token_at[second_end - 1];
    // A currency sign after the second end that the grammar left as written
    // ("10–15 $") is read only after a single number: the range is then
    // written with its word, so that the second end takes the sign.
    bool sign_left_after = false;
    if (tokens_tell && kind_at[second_end - 1] == "cardinal") {
      const std::size_t next = token_at[second_end - 1] + 1;
      const std::string* sign = next < tokens.size() ? sole_text(tokens[next], "name", "") : nullptr;
      std::size_t sign_len = 0;
      sign_left_after = sign != nullptr && !sign->empty() && is_currency_sign(text::decode_at(*sign, 0, &sign_len)) &&
                        sign_len == sign->size();
    }
    if (tokens_tell && whole && !sign_before && !sign_left_after) continue;
    // A first end with a decimal mark ("1.5–2万元"), which the grammar reads
    // apart from its range, and a dash it took for the second end's sign.
    const std::string_view first_end = text.substr(runs[r].begin, runs[r].end - runs[r].begin);
    const bool decimal = first_end.find_first_of(".,") != std::string_view::npos;
    const bool dash_as_sign = tokens_tell && holds_group(tokens[token_at[counted]], "negative");
    // What stands between the two ends: a mark of the first end ("日", ".",
    // "km"), one dash, and a currency sign of the second end.
    std::string_view between = text.substr(runs[r].end, runs[r + 1].begin - runs[r].end);
    // A minus glued to the second end after a range's dash of its own ("-5
    // – -3 €", "-5〜-3℃") is that end's sign; a hyphen with spaces around
    // it there may be a subtraction's minus ("-5 - -3") and is left alone.
    std::string_view second_sign;
    {
      std::size_t sign_at = 0, dash_at = 0;
      const char32_t sign = between.empty() ? 0 : code_point_before(between, between.size(), &sign_at);
      std::string_view rest = text::trim_end(between.substr(0, sign_at));
      const char32_t dash = rest.empty() ? 0 : code_point_before(rest, rest.size(), &dash_at);
      if ((sign == U'-' || sign == U'\u2212') && sign_at >= rest.size() && dash != U'-' && is_dash_char(dash)) {
        second_sign = between.substr(sign_at);
        between = rest;
      }
    }
    std::size_t dash_at = std::string_view::npos, dash_len = 0;
    bool other = false;
    for (std::size_t i = 0, len = 0; i < between.size(); i += len) {
      const char32_t c = text::decode_at(between, i, &len);
      if (is_dash_char(c)) {
        other = other || dash_at != std::string_view::npos;
        dash_at = i;
        dash_len = len;
      } else if (is_currency_sign(c) && dash_at == std::string_view::npos) {
        other = true;
      }
    }
    if (dash_at == std::string_view::npos || other) continue;
    std::string pre(text::trim_end(between.substr(0, dash_at)));
    const std::string after_dash(text::trim(between.substr(dash_at + dash_len)));
    std::size_t sign_len = 0;
    if (!after_dash.empty() && !is_part_of_day(after_dash, lang) &&
        (!is_currency_sign(text::decode_at(after_dash, 0, &sign_len)) || sign_len != after_dash.size())) {
      continue;
    }
    if (pre.size() > 12) continue;
    // A hyphen between a code's Latin letters, written as a word of their
    // own, and digits ("plan B-52", "X-0042") joins the code, never two ends
    // of a range; letters glued to the first end are its unit ("5km-10km").
    if (dash_at + dash_len == between.size()) {
      std::size_t letters_at = dash_at;
      while (letters_at > 0) {
        std::size_t at = 0;
        const char32_t c = code_point_before(between, letters_at, &at);
        UErrorCode status = U_ZERO_ERROR;
        if (u_isalpha(static_cast<UChar32>(c)) == 0 || uscript_getScript(static_cast<UChar32>(c), &status) != USCRIPT_LATIN) {
          break;
        }
        letters_at = at;
      }
      if (letters_at < dash_at && letters_at > 0) {
        std::size_t at = 0;
        const char32_t c = code_point_before(between, letters_at, &at);
        if (text::is_white_space(c) || is_dash_char(c)) continue;
      }
    }
    // A dash glued to the second end after a word that already joins the
    // two ("-5 to -10", "von -5 bis -3", "-18から-6℃") is that end's minus
    // sign: said as the range's word, the word is said twice and the sign
    // lost.
    // The dash glued to the second end, or to the currency sign written
    // before it ("or -$5", "降到-¥5").
    const bool glued_after = dash_at + dash_len == between.size() ||
                             (!after_dash.empty() && between.substr(dash_at + dash_len) == after_dash &&
                              !is_part_of_day(after_dash, lang));
    if (glued_after && !pre.empty()) {
      const bool white_before = dash_at > 0 && (between[dash_at - 1] == ' ' || between[dash_at - 1] == '\t');
      bool letters = false;
      for (std::size_t i = 0, len = 0; i < pre.size(); i += len)
        letters = letters || u_isalpha(static_cast<UChar32>(text::decode_at(pre, i, &len))) != 0;
      const bool joining_word =
          pre == word || (lang == "zh" && pre == "\u81F3") || (lang == "ja" && pre == "\u307E\u3067");
      if (spaced ? white_before && letters : joining_word) continue;
      // A currency sign glued after the dash, a word before it: the
      // second value's sign ("然后-$5").
      if (!spaced && !after_dash.empty() && letters) continue;
      // Written without spaces, a word of its own between the first end and
      // the dash ("5℃降到-5℃", "100円から-50円", "3还是-3") joins two
      // values; a range's first end keeps its unit or counter in its own
      // token ("5℃-10℃", "9時-17時"), and one character after its digits is
      // its counter even where read apart ("9時5分-8時13分"). In Japanese a
      // particle in kana says so whatever the tokens.
      std::size_t pre_chars = 0;
      for (std::size_t i = 0, len = 0; i < pre.size(); i += len, ++pre_chars) text::decode_at(pre, i, &len);
      if (!spaced && after_dash.empty() && dash_as_sign && tokens_tell && pre_chars > 1) {
        bool word_between = false;
        for (std::size_t t = token_at[counted - 1] + 1; t < token_at[counted]; ++t) {
          const std::string w = written_text({tokens[t]});
          for (std::size_t i = 0, len = 0; i < w.size(); i += len) {
            const char32_t c = text::decode_at(w, i, &len);
            word_between = word_between || u_isalpha(static_cast<UChar32>(c)) != 0;
          }
        }
        if (word_between) continue;
      }
      {
        std::size_t last_at = 0;
        UErrorCode status = U_ZERO_ERROR;
        const char32_t last = code_point_before(pre, pre.size(), &last_at);
        if (lang == "ja" && uscript_getScript(static_cast<UChar32>(last), &status) == USCRIPT_HIRAGANA) continue;
      }
      // Written without spaces, a word read on its own between a bare count
      // and a number read below zero ("-46と-89", "-55和-18") joins two
      // values; a range's first end keeps its own marks in its token.
      const char32_t dash = text::decode_at(between, dash_at, &dash_len);
      // Japanese joins values with a particle in kana, Chinese with a
      // conjunction; a counter or a unit there ("分", "時") ends a range's
      // first end.
      bool kana = true;
      for (std::size_t i = 0, len = 0; i < pre.size() && kana; i += len) {
        UErrorCode status = U_ZERO_ERROR;
        kana = uscript_getScript(static_cast<UChar32>(text::decode_at(pre, i, &len)), &status) == USCRIPT_HIRAGANA;
      }
      const bool conjunction = lang == "zh" && (pre == "\u548C" || pre == "\u4E0E" || pre == "\u53CA" ||
                                                pre == "\u6216" || pre == "\u8DDF" || pre == "\u540C");
      if (!spaced && dash_as_sign && tokens_tell && kind_at[counted - 1] == "cardinal" &&
          (dash == U'-' || dash == U'\u2212') && ((lang == "ja" && kana) || conjunction)) {
        continue;
      }
    }
    // A comma or another clause mark before the dash ends the first value:
    // the dash then signs the next one ("-5 overnight, -3 by noon", "札幌-5、
    // 旭川-3"), and no range has a clause mark between its ends.
    if (has_clause_mark(pre)) continue;
    const bool sign_first = sign_before && after_dash.empty();
    // A year's mark after the second end only ("2020–2022年"); a count of
    // years ("3-5年") keeps its one mark, as it is said.
    const std::string_view nian = "\u5E74";
    const bool year_mark = !spaced && pre.empty() && text.substr(runs[r + 1].end, nian.size()) == nian &&
                           runs[r].end - runs[r].begin == 4 && runs[r + 1].end - runs[r + 1].begin == 4;
    // Read apart around a bare dash, the grammar's own tokens are kept and
    // given the range word (with_range_words): the first end is then read
    // as the count it was classified as, never as a year it might be alone.
    // Written without spaces, a range's dash set apart by spaces is read as
    // a mark of its own between them ("10 - 20元").
    const bool spaced_dash = !spaced && between.size() > dash_len;
    // A first end the grammar cut in two ("-16~23℃" read as "-1" and the
    // range "6~23℃"): cut apart again, its dash would be left as written.
    const bool first_cut = tokens_tell && token_at[first_digit] != token_at[counted - 1];
    if (tokens_tell && apart && pre.empty() && after_dash.empty() && !sign_before && !year_mark && !decimal &&
        !dash_as_sign && !spaced_dash && !sign_left_after && !first_cut && second_sign.empty()) {
      continue;
    }
    const bool marked = !pre.empty() || !after_dash.empty() || sign_first || decimal || dash_as_sign ||
                        sign_left_after || first_cut || !second_sign.empty();
    const bool beside = tokens_tell ? kind_at[counted - 1] != "cardinal" || kind_at[counted] != "cardinal" : false;
    if (!marked && !beside) continue;
    std::string second_mark;
    if (sign_first) second_mark = std::string(text.substr(sign_at, runs[r].begin - sign_at));
    second_mark += after_dash;
    second_mark += second_sign;
    if (year_mark) pre = nian;
    // Chinese says a percentage's "百分之" before its number, so a range
    // whose "%" is written after the second end only gives it to the first
    // too ("0.5-1.5%": "百分之零点五到百分之一点五"), as the grammar says "5-8%".
    if (lang == "zh" && pre.empty() && after_dash.empty()) {
      for (std::string_view percent : {std::string_view("%"), std::string_view("\uFF05")}) {
        if (text.substr(runs[r + 1].end, percent.size()) == percent) pre = std::string(percent);
      }
    }
    out += text.substr(copied, (sign_first ? sign_at : runs[r].begin) - copied);
    out += text.substr(runs[r].begin, runs[r].end - runs[r].begin);
    out += pre;
    if (spaced) out += ' ';
    out += word;
    if (spaced) out += ' ';
    out += second_mark;
    if (spaced && is_part_of_day(second_mark, lang)) out += ' ';
    copied = runs[r + 1].begin;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out += text.substr(copied);
  return out;
}

// Currency signs written after a number ("10 $", "464£", "39¥-296¥") in a
// language whose grammar reads them only before one (English, Japanese,
// Chinese): left there, the sign is never said, and the dash after it is
// read as a minus before the next number. Each such sign is written again
// before its number, so that the amount says its currency and a range its
// range word. Nothing where no such sign stands.
std::optional<std::string> currency_signs_before(std::string_view text, const FieldList& tokens, std::string_view lang) {
  if (lang != "en" && lang != "ja" && lang != "zh") return std::nullopt;
  // Only a sign the grammar left as written, in a word of its own or glued
  // to one ("464£", "¥y"): one it read after its number ("99¢") stays.
  std::string left_as_written;
  for (const Field& token : tokens) {
    if (token.val.kind != Val::Kind::Group) continue;
    for (const Field& f : token.val.group) {
      if (f.key == "name" && f.val.kind == Val::Kind::Text) left_as_written += f.val.text;
    }
  }
  const std::vector<DigitRun> runs = number_runs(text);
  std::string out;
  std::size_t copied = 0;
  for (const DigitRun& run : runs) {
    if (run.begin < copied) continue;
    std::size_t at = run.end;
    if (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) continue;
    std::size_t sign_len = 0;
    if (!is_currency_sign(text::decode_at(text, at, &sign_len)) || sign_len == 0 ||
        left_as_written.find(text.substr(at, sign_len)) == std::string::npos) {
      continue;
    }
    // A sign that opens a word or a number of its own ("$HOME", "10 $20")
    // is no sign of the number before it.
    std::size_t next_len = 0;
    const char32_t next = at + sign_len < text.size() ? text::decode_at(text, at + sign_len, &next_len) : U' ';
    // Only a scale abbreviation may be glued after it ("2.5 $M": two point
    // five million dollars).
    if (is_ascii_letter(next)) {
      std::size_t end = at + sign_len;
      while (end < text.size() && is_ascii_letter(static_cast<unsigned char>(text[end]))) ++end;
      const std::string_view letters = text.substr(at + sign_len, end - at - sign_len);
      const bool scale = letters == "K" || letters == "k" || letters == "M" || letters == "m" || letters == "mn" ||
                         letters == "B" || letters == "bn" || letters == "tn";
      if (!scale || (end < text.size() && (text[end] == '_' || digit_value(static_cast<unsigned char>(text[end])) >= 0)))
        continue;
    } else if (digit_value(next) >= 0 || next == U'_') {
      continue;
    }
    out += text.substr(copied, run.begin - copied);
    out += text.substr(at, sign_len);
    out += text.substr(run.begin, run.end - run.begin);
    copied = at + sign_len;
  }
  if (copied == 0) return std::nullopt;
  out += text.substr(copied);
  return out;
}

// A range whose ends the classification read apart around a bare dash, one
// end with its unit or currency ("200–300 €": a count, "–", a price;
// "£10–15": a price, "–", a count): the dash is said as the language's range
// word, and a currency read with the first end only goes to the second, so
// that the range says both ends and what they count. A dash between two
// plain counts (a score) stays as the grammar read it.
FieldList with_range_words(const FieldList& tokens, std::string_view lang) {
  const std::string_view word = range_word(lang);
  if (word.empty() || tokens.size() < 3) return tokens;
  FieldList out = tokens;
  for (std::size_t t = 1; t + 1 < out.size(); ++t) {
    const FieldList& g = out[t].val.group;
    const bool bare_dash = out[t].val.kind == Val::Kind::Group && g.size() == 1 && g[0].key == "name" &&
                           g[0].val.kind == Val::Kind::Text && is_dash(g[0].val.text);
    if (!bare_dash || token_digits({out[t - 1]}).empty() || token_digits({out[t + 1]}).empty()) continue;
    // A dash before a code's letters ("AU-646-SU-334") joins two parts of
    // one code; a range's second end starts with its number or its sign.
    if (const std::string next = written_text({out[t + 1]}); !next.empty()) {
      std::size_t len = 0;
      UErrorCode status = U_ZERO_ERROR;
      const char32_t c = text::decode_at(next, 0, &len);
      if (u_isalpha(static_cast<UChar32>(c)) != 0 && uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_LATIN) {
        continue;
      }
    }
    // A lone four-digit end beside a price or a measure is a count of the
    // same thing, not a year ("1690-4430 €").
    const auto counts = [](std::string_view kind) { return kind == "money" || kind == "measure"; };
    const auto as_count = [](Field& token) {
      const Field& value = token.val.group.front();
      if (value.key != "date" || value.val.group.size() != 1 || value.val.group[0].key != "year") return;
      token = Field{token.key, Val::Group({Field{"cardinal", Val::Group({Field{"integer", value.val.group[0].val}})}})};
    };
    if (counts(kind_of(out[t + 1]))) as_count(out[t - 1]);
    if (counts(kind_of(out[t - 1]))) as_count(out[t + 1]);
    const std::string_view first = kind_of(out[t - 1]);
    const std::string_view second = kind_of(out[t + 1]);
    if (first == "cardinal" && second == "cardinal") continue;
    if (first == "money" && second == "cardinal") {
      // The price's fields but its number, and the second count as its number.
      const Field& price = out[t - 1].val.group.front();
      const Field& count = out[t + 1].val.group.front();
      const bool plain_price = std::all_of(price.val.group.begin(), price.val.group.end(), [](const Field& f) {
        return f.val.kind == Val::Kind::Text && (f.key == "currency" || f.key == "integer_part");
      });
      if (!plain_price || count.val.group.size() != 1 || count.val.group[0].key != "integer") continue;
      Field second_price = price;
      std::string first_number;
      for (Field& f : second_price.val.group) {
        if (f.key != "integer_part") continue;
        first_number = f.val.text;
        f.val.text = count.val.group[0].val.text;
      }
      out[t - 1] = Field{out[t - 1].key, Val::Group({Field{"cardinal", Val::Group({Field{"integer", Val::Text(first_number)}})}})};
      out[t + 1] = Field{out[t + 1].key, Val::Group({second_price})};
    }
    out[t] = Field{out[t].key, Val::Group({Field{"name", Val::Text(std::string(word))}})};
  }
  return out;
}

Field token_of(std::string_view kind, FieldList fields) {
  return Field{"tokens", Val::Group({Field{std::string(kind), Val::Group(std::move(fields))}})};
}

// The one text field of a token of one field ("name", "integer"), or nothing.
const std::string* sole_text(const Field& token, std::string_view kind, std::string_view key) {
  if (token.val.kind != Val::Kind::Group || token.val.group.size() != 1) return nullptr;
  const Field& value = token.val.group.front();
  if (kind == "name") return value.key == "name" && value.val.kind == Val::Kind::Text ? &value.val.text : nullptr;
  if (value.key != kind || value.val.kind != Val::Kind::Group || value.val.group.size() != 1) return nullptr;
  const Field& f = value.val.group.front();
  return f.key == key && f.val.kind == Val::Kind::Text ? &f.val.text : nullptr;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Three or more groups of three or more digits parted by single spaces, one
// of them after the first not of three ("1800 3000 1947", "643 388 2260
// 4908"): a telephone number, whatever tokens the grammar read it as (a
// year, counts, a number grouped by spaces and a count). Groups of three
// after the first are one number grouped by spaces ("382 051 874" in German
// or French) and are left to the grammar. The tokens that hold exactly such
// a number's digits become one telephone token, said group by group, digit
// by digit.
FieldList with_digit_groups_read(std::string_view text, const FieldList& tokens) {
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  std::vector<std::size_t> ends;  // digits up to the end of each token
  std::size_t total = 0;
  for (const Field& token : tokens) {
    total += token_digits({token}).size();
    ends.push_back(total);
  }
  if (total != written.size()) return tokens;
  const auto digits_in = [&](const DigitRun& r) { return digits_of(text.substr(r.begin, r.end - r.begin), nullptr); };
  FieldList out;
  std::size_t next_token = 0, counted = 0;
  for (std::size_t r = 0; r < runs.size();) {
    // Groups parted by single spaces, or by single hyphens ("4-0-2-1").
    const char parting = runs[r].end < text.size() && text[runs[r].end] == '-' ? '-' : ' ';
    std::size_t last = r;
    while (last + 1 < runs.size() && runs[last + 1].begin == runs[last].end + 1 && text[runs[last].end] == parting) ++last;
    std::vector<std::string> groups;
    for (std::size_t k = r; k <= last; ++k) groups.push_back(digits_in(runs[k]));
    const bool hyphens = parting == '-';
    // Three numbers or more joined by hyphens are a code or a number to
    // dial, never a range (a range has two ends) nor a sum with signs.
    const bool long_groups = hyphens || std::all_of(groups.begin(), groups.end(), [](const std::string& g) { return g.size() >= 3; });
    // A number grouped by spaces opens with one to three digits, never with
    // a zero: "0800 123 456" is a number to dial.
    const bool grouped_number =
        !hyphens && groups.front().size() <= 3 && groups.front()[0] != '0' &&
        std::all_of(groups.begin() + 1, groups.end(), [](const std::string& g) { return g.size() == 3; });
    const bool at_edges = (runs[r].begin == 0 || std::string_view(" (\u00A0").find(text[runs[r].begin - 1]) != std::string_view::npos ||
                           static_cast<unsigned char>(text[runs[r].begin - 1]) >= 0x80) &&
                          (runs[last].end == text.size() ||
                           !(text[runs[last].end] == '.' || text[runs[last].end] == ',' || text[runs[last].end] == '-') ||
                           runs[last].end + 1 == text.size() || digit_value(static_cast<unsigned char>(text[runs[last].end + 1])) < 0);
    std::size_t span_digits = 0;
    for (const std::string& g : groups) span_digits += g.size();
    // Thousands parted by spaces that the grammar read as several tokens
    // ("1 000 000" as "one 000 000"): one number, whose groups of three
    // would otherwise be said as counts of their own or left as written.
    const bool thousands = groups.size() >= 2 && grouped_number && at_edges;
    if ((groups.size() >= 3 && long_groups && !grouped_number && at_edges) || thousands) {
      // The tokens that hold exactly the span's digits.
      // Tokens before the span's first digit hold none of its digits
      // ("Call" in "Call 020 7946 0958").
      std::size_t first = next_token;
      while (first < tokens.size() &&
             ((first == 0 ? 0 : ends[first - 1]) < counted || token_digits({tokens[first]}).empty())) {
        ++first;
      }
      std::size_t stop = first;
      while (stop < tokens.size() && ends[stop] < counted + span_digits) ++stop;
      const bool aligned = first < tokens.size() && (first == 0 ? 0 : ends[first - 1]) == counted &&
                           stop < tokens.size() && ends[stop] == counted + span_digits &&
                           !token_digits({tokens[first]}).empty();
      // Read as one token ("2024-03-05", "555-123-4567"), hyphened groups
      // are the grammar's date or number.
      if (aligned && thousands && stop > first) {
        for (std::size_t t = next_token; t < first; ++t) out.push_back(tokens[t]);
        std::string joined;
        for (const std::string& g : groups) joined += g;
        out.push_back(Field{"tokens", Val::Group({Field{"cardinal", Val::Group({Field{"integer", Val::Text(joined)}})}})});
        next_token = stop + 1;
      } else if (aligned && !thousands && (!hyphens || stop > first)) {
        for (std::size_t t = next_token; t < first; ++t) out.push_back(tokens[t]);
        std::string joined;
        for (const std::string& g : groups) joined += (joined.empty() ? "" : " ") + g;
        out.push_back(Field{"tokens", Val::Group({Field{"telephone", Val::Group({Field{"number_part", Val::Text(joined)}})}})});
        next_token = stop + 1;
      }
    }
    counted += span_digits;
    r = last + 1;
  }
  for (std::size_t t = next_token; t < tokens.size(); ++t) out.push_back(tokens[t]);
  return out;
}

bool is_dialling_word(std::string_view w) {
  for (std::string_view d : {"call", "dial", "phone", "ring", "text", "fax"}) {
    if (w.size() != d.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < d.size() && same; ++i) same = (w[i] | 0x20) == d[i];
    if (same) return true;
  }
  return false;
}

// What may follow a number to dial: the sentence's end, a mark, or a word
// that says when or how to dial it.
bool ends_a_number_to_dial(const Field& next) {
  const std::string* word = sole_text(next, "name", "");
  if (word == nullptr || word->empty()) return false;
  if (u_ispunct(static_cast<UChar32>(static_cast<unsigned char>((*word)[0]))) != 0) return true;
  for (std::string_view w : {"now", "today", "tonight", "immediately", "anytime", "at", "or", "and", "if", "for",
                             "from", "to", "in", "on", "right", "toll"}) {
    if (*word == w) return true;
  }
  return false;
}

// How a token that the grammar read as words or counts is said when its
// shape shows what it is. `spaced_code` marks a code whose letters and
// digits the reading parts with a space rather than the code's hyphen;
// `halves` a whole number that takes "einhalb" after it.
struct Shapes {
  FieldList tokens;
  std::vector<bool> spaced_code, halves;
};

// Numbers whose shape tells how they are said, where the grammar read them
// as counts or left them as written:
// - the number after "extension" ("Dial extension 4021"): its digits;
// - a code of capitals and digits written together ("LH441", "N95"): its
//   letters and then its digits, as the same code with a hyphen is read;
// - "6 ft 2 in": the inches of a length in feet, not the word "in";
// - German "1½", "1 ½": "eineinhalb";
// - Chinese "在2班": a class, a floor or a group named by its number (二),
//   not a count of them (两).
Shapes with_shapes_read(const FieldList& tokens, std::string_view lang) {
  Shapes out;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const Field& token = tokens[t];
    const std::string* name = sole_text(token, "name", "");
    Field read = token;
    bool spaced = false, half = false;
    if (lang == "en" && t > 0) {
      std::size_t b = t - 1;
      if (b > 0 && sole_text(tokens[b], "name", "") != nullptr && *sole_text(tokens[b], "name", "") == ".") --b;
      const std::string* before = sole_text(tokens[b], "name", "");
      const std::string* number = sole_text(token, "cardinal", "integer");
      if (number == nullptr) number = sole_text(token, "date", "year");
      if (number == nullptr) number = name;
      if (before != nullptr && number != nullptr && all_ascii_digits(*number) &&
          (*before == "extension" || *before == "Extension" || *before == "ext" || *before == "Ext")) {
        read = token_of("telephone", {Field{"number_part", Val::Text(*number)}});
      }
      // A number of three digits or more to call or dial ("Call 911!",
      // "Dial 999 now") is dialled digit by digit; one that a noun follows
      // is a count of people or things to call ("Call 100 guests").
      if (before != nullptr && number != nullptr && number->size() >= 3 && all_ascii_digits(*number) &&
          is_dialling_word(*before) && (t + 1 == tokens.size() || ends_a_number_to_dial(tokens[t + 1]))) {
        read = token_of("telephone", {Field{"number_part", Val::Text(*number)}});
      }
    }
    if (lang == "en" && name != nullptr) {
      std::size_t letters = 0;
      while (letters < name->size() && (*name)[letters] >= 'A' && (*name)[letters] <= 'Z') ++letters;
      const std::string_view digits = std::string_view(*name).substr(letters);
      if (letters >= 1 && letters <= 3 && digits.size() <= 4 && all_ascii_digits(digits)) {
        read = token_of("code", {Field{"parts", Val::Text(name->substr(0, letters) + "-" + std::string(digits))}});
        spaced = true;
      }
    }
    if (lang == "en" && t + 2 < tokens.size()) {
      const Field& feet = token.val.group.empty() ? token : token.val.group.front();
      const std::string* inches = sole_text(tokens[t + 1], "cardinal", "integer");
      const std::string* word = sole_text(tokens[t + 2], "name", "");
      bool in_feet = false;
      if (feet.key == "measure" && feet.val.kind == Val::Kind::Group) {
        for (const Field& f : feet.val.group) in_feet = in_feet || (f.key == "units" && f.val.text == "ft");
      }
      if (in_feet && inches != nullptr && word != nullptr && *word == "in") {
        out.tokens.push_back(token);
        out.tokens.push_back(token_of("measure", {Field{"integer_part", Val::Text(*inches)}, Field{"units", Val::Text("in")}}));
        out.spaced_code.insert(out.spaced_code.end(), 2, false);
        out.halves.insert(out.halves.end(), 2, false);
        t += 2;
        continue;
      }
    }
    if (lang == "de") {
      const std::string_view half_sign = "\u00BD";
      const std::string* whole = sole_text(token, "cardinal", "integer");
      if (name != nullptr && name->size() > half_sign.size() &&
          std::string_view(*name).substr(name->size() - half_sign.size()) == half_sign &&
          all_ascii_digits(std::string_view(*name).substr(0, name->size() - half_sign.size()))) {
        read = token_of("cardinal", {Field{"integer", Val::Text(name->substr(0, name->size() - half_sign.size()))}});
        half = true;
      } else if (whole != nullptr && t + 1 < tokens.size() && tokens[t + 1].val.group.size() == 1 &&
                 tokens[t + 1].val.group.front().key == "fraction" &&
                 written_text({tokens[t + 1]}) == "1 2") {
        half = true;
        ++t;
      }
    }
    if (lang == "zh" && t > 0) {
      const std::string* before = sole_text(tokens[t - 1], "name", "");
      const Field& value = token.val.group.empty() ? token : token.val.group.front();
      static const std::vector<std::string_view> kNamedBy = {"\u73ED", "\u697C", "\u5C42", "\u7EC4",
                                                             "\u5BA4", "\u680B", "\u961F", "\u6392"};
      std::string number, unit;
      if (value.key == "measure" && value.val.kind == Val::Kind::Group && value.val.group.size() == 2) {
        for (const Field& f : value.val.group) (f.key == "integer_part" ? number : unit) = f.val.text;
      }
      const std::string_view at = "\u5728";
      if (before != nullptr && before->size() >= at.size() && before->compare(before->size() - at.size(), at.size(), at) == 0 &&
          number == "2" && std::find(kNamedBy.begin(), kNamedBy.end(), unit) != kNamedBy.end()) {
        out.tokens.push_back(token_of("cardinal", {Field{"integer", Val::Text(number)}}));
        out.tokens.push_back(Field{"tokens", Val::Group({Field{"name", Val::Text(unit)}})});
        out.spaced_code.insert(out.spaced_code.end(), 2, false);
        out.halves.insert(out.halves.end(), 2, false);
        continue;
      }
    }
    out.tokens.push_back(std::move(read));
    out.spaced_code.push_back(spaced);
    out.halves.push_back(half);
  }
  return out;
}

// German "3-2", "2-2": a dash straight between two plain numbers whose first
// is not below the second is no range (a range goes up) but a score or a
// result, said "drei zu zwei"; the grammar reads every such dash as "bis".
// "1-3" may be either and stays as the grammar read it.
FieldList with_scores_said(std::string_view text, const FieldList& tokens, std::string_view lang) {
  if (lang != "de" || tokens.size() < 3) return tokens;
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  FieldList out = tokens;
  std::size_t digits_before = 0, run = 0, run_digits = 0;
  for (std::size_t t = 0; t + 2 < out.size(); ++t) {
    const std::string* first = sole_text(out[t], "cardinal", "integer");
    const std::string* to = sole_text(out[t + 1], "name", "");
    const std::string* second = sole_text(out[t + 2], "cardinal", "integer");
    if (first != nullptr && to != nullptr && *to == "bis" && second != nullptr && all_ascii_digits(*first) &&
        all_ascii_digits(*second) && first->size() <= 3 && second->size() <= 3) {
      while (run < runs.size() && run_digits < digits_before) {
        run_digits += runs[run].end - runs[run].begin;
        ++run;
      }
      if (run_digits == digits_before && run + 1 < runs.size() &&
          text.substr(runs[run].begin, runs[run].end - runs[run].begin) == *first &&
          text.substr(runs[run + 1].begin, runs[run + 1].end - runs[run + 1].begin) == *second) {
        std::size_t len = 0;
        const std::string_view between = text.substr(runs[run].end, runs[run + 1].begin - runs[run].end);
        const bool one_dash = !between.empty() && is_dash_char(text::decode_at(between, 0, &len)) && len == between.size();
        if (one_dash && std::stoi(*first) >= std::stoi(*second)) {
          out[t + 1] = Field{out[t + 1].key, Val::Group({Field{"name", Val::Text("zu")}})};
        }
      }
    }
    digits_before += token_digits({out[t]}).size();
  }
  if (digits_before + token_digits({out[out.size() - 2]}).size() + token_digits({out.back()}).size() != written.size()) {
    return tokens;
  }
  return out;
}

// A minus sign written straight before a number at the start of a value
// ("-5〜3℃", "-3–5 °C") that the classification left as a bare mark beside
// the number: the number is given its sign, which its reading then says;
// left apart, the sign is never said and the value heard is another.
// A kana: Japanese writes a value straight after its particle ("気温は-5〜3℃"),
// so a mark after one may open the value as after a space.
bool written_without_spaces(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return U_SUCCESS(status) && (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA);
}

FieldList with_signs_given(std::string_view text, const FieldList& tokens) {
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  FieldList out;
  std::size_t digits_before = 0;
  std::size_t run = 0, run_digits = 0;  // the run where the digits read so far end
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const FieldList& g = tokens[t].val.group;
    // The sign may also close a word of marks or a particle read with it
    // ("と-3", "、-2"): it is taken from that word and given to the number.
    const bool name = g.size() == 1 && g[0].key == "name" && g[0].val.kind == Val::Kind::Text;
    const std::string_view name_text = name ? std::string_view(g[0].val.text) : std::string_view();
    const auto ends_with = [&](std::string_view sign) {
      return name_text.size() >= sign.size() && name_text.substr(name_text.size() - sign.size()) == sign;
    };
    const std::size_t sign_size = ends_with("\u2212") ? 3 : ends_with("-") ? 1 : 0;
    const bool bare_minus = sign_size > 0;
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
        std::size_t at = runs[run].begin;
        std::size_t mark = at;
        while (mark > 0 && (static_cast<unsigned char>(text[mark - 1]) & 0xC0) == 0x80) --mark;
        if (mark > 0) --mark;
        // A currency sign may stand between the minus and the digits ("-₹5", "-$5").
        if (std::size_t len = 0; mark < at && is_currency_sign(text::decode_at(text, mark, &len)) &&
                                  value.key == "money") {
          at = mark;
          while (mark > 0 && (static_cast<unsigned char>(text[mark - 1]) & 0xC0) == 0x80) --mark;
          if (mark > 0) --mark;
        }
        const std::string_view sign = text.substr(mark, at - mark);
        std::size_t before = mark;
        while (before > 0 && (static_cast<unsigned char>(text[before - 1]) & 0xC0) == 0x80) --before;
        if (before > 0) --before;
        std::size_t prev_len = 0;
        const char32_t prev = mark == 0 ? U' ' : text::decode_at(text, before, &prev_len);
        const bool at_value_start = text::is_white_space(prev) || u_ispunct(static_cast<UChar32>(prev)) != 0 ||
                                    u_hasBinaryProperty(static_cast<UChar32>(prev), UCHAR_IDEOGRAPHIC) != 0 ||
                                    written_without_spaces(prev) || mark == 0;
        if ((sign == "-" || sign == "\u2212") && at_value_start && digit_value(prev) < 0) {
          if (name_text.size() > sign_size) {
            Field rest = tokens[t];
            rest.val.group[0].val.text = std::string(name_text.substr(0, name_text.size() - sign_size));
            out.push_back(rest);
          }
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

// The runs of digits a token was written with, in the order its fields hold
// them, each with the sign written straight before it.
void collect_runs(const FieldList& fields, std::vector<readback::WrittenRun>* runs, bool* sign_pending) {
  for (const Field& f : fields) {
    if (f.val.kind == Val::Kind::Group) {
      collect_runs(f.val.group, runs, sign_pending);
      continue;
    }
    if (f.val.kind != Val::Kind::Text) continue;
    if (f.key == "negative") {
      *sign_pending = true;
      continue;
    }
    // A unit's digits ("m2", "km³") are its name, said as words, no value.
    if (f.key == "units") continue;
    const std::string& s = f.val.text;
    char32_t prev = 0;
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
      const char32_t c = text::decode_at(s, i, &len);
      const int d = digit_value(c);
      if (d >= 0) {
        if (digit_value(prev) < 0) {
          const bool signed_here = (prev == U'-' && i == 1) || (prev == U'\u2212' && i == 3);
          runs->push_back({"", *sign_pending || signed_here, f.key.find("fractional") != std::string::npos});
          *sign_pending = false;
        }
        runs->back().digits.push_back(static_cast<char>('0' + d));
      }
      prev = c;
    }
  }
}

std::vector<readback::WrittenRun> written_runs(const Field& token) {
  std::vector<readback::WrittenRun> runs;
  bool sign = false;
  collect_runs({token}, &runs, &sign);
  return runs;
}


bool has_letters(const FieldList& fields) {
  for (const Field& f : fields) {
    if (f.val.kind == Val::Kind::Group && has_letters(f.val.group)) return true;
    if (f.val.kind != Val::Kind::Text || f.key == "negative") continue;
    for (std::size_t i = 0, len = 0; i < f.val.text.size(); i += len) {
      if (u_isalpha(static_cast<UChar32>(text::decode_at(f.val.text, i, &len))) != 0) return true;
    }
  }
  return false;
}

bool holds_group(const Field& f, std::string_view key) {
  if (f.key == key || (key == "fraction" && f.key == "denominator")) return true;
  if (f.val.kind != Val::Kind::Group) return false;
  return std::any_of(f.val.group.begin(), f.val.group.end(), [&](const Field& g) { return holds_group(g, key); });
}

bool says_its_values(std::string_view lang, const Field& token, std::string_view spoken) {
  const std::vector<readback::WrittenRun> runs = written_runs(token);
  if (runs.empty()) return true;
  // Past nineteen digits the reader's spell-out has no words ("垓" has none
  // in ICU): it cannot hear such a value, right or wrong, and leaves it to
  // the grammar rather than say it digit by digit.
  if (std::any_of(runs.begin(), runs.end(), [](const readback::WrittenRun& r) { return r.digits.size() > 18; })) {
    return true;
  }
  const std::string_view kind = kind_of(token);
  // A one declined with its noun phrase ("einen ... Zweitwohnsitz") is read
  // by the German case rules, which the reader cannot follow yet.
  if (holds_group(token, "adjectives")) return true;
  // Halves, thirds and quarters have words of their own in every language
  // ("eineinhalb", "dos y medio", "ढाई"), which say the value but hold no
  // number to read back.
  if (holds_group(token, "fraction") && runs.size() >= 2) {
    const std::string& denominator = runs.back().digits;
    if (denominator.size() == 1 && denominator[0] >= '2' && denominator[0] <= '4') return true;
  }
  readback::Leeway leeway;
  leeway.any_order = kind == "date" || kind == "fraction";
  leeway.last_may_be_a_word = kind == "fraction";
  leeway.scale_may_follow = kind != "date" && kind != "time" && token.val.kind == Val::Kind::Group &&
                            has_letters(token.val.group);
  // Words the text itself wrote in letters ("1 zweiunddreißigstes ...") are
  // said as written; they are not values the token was written with.
  FieldList as_written;
  std::vector<const Field*> open{&token};
  while (!open.empty()) {
    const Field* f = open.back();
    open.pop_back();
    if (f->val.kind == Val::Kind::Group) {
      for (auto it = f->val.group.rbegin(); it != f->val.group.rend(); ++it) open.push_back(&*it);
    } else if (f->val.kind == Val::Kind::Text && f->key != "morph") {
      as_written.push_back(*f);
    }
  }
  std::vector<std::string> written_words;
  // The words are views into this text, which must outlive them.
  const std::string written = written_text(as_written);
  for (std::string_view w : text::split_ws(written)) {
    bool letters = !w.empty();
    for (std::size_t i = 0, len = 0; i < w.size() && letters; i += len) {
      const auto c = static_cast<UChar32>(text::decode_at(w, i, &len));
      letters = u_isalpha(c) != 0 || c == 0xAD;
    }
    // Soft hyphens that the grammars set in long words part nothing.
    if (letters) written_words.push_back(text::replace_all(w, "\u00AD", ""));
  }
  std::string heard;
  for (std::string_view w : text::split_ws(spoken)) {
    if (!heard.empty()) heard += ' ';
    const bool as_in_text = std::find(written_words.begin(), written_words.end(), text::replace_all(w, "\u00AD", "")) !=
                            written_words.end();
    heard += as_in_text ? std::string_view("\u00B7") : w;
  }
  return readback::says_written_values(lang, runs, heard, leeway);
}

// Where the digits of the tokens `which` stand in the text; nothing where the
// tokens do not hold exactly the text's digits.
std::vector<DigitRun> text_runs_of(std::string_view text, const FieldList& tokens,
                                   const std::vector<std::size_t>& which) {
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  std::string said;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // in digits, per token
  for (const Field& token : tokens) {
    const std::size_t from = said.size();
    said += token_digits({token});
    spans.push_back({from, said.size()});
  }
  if (said != written) return {};
  std::vector<DigitRun> out;
  std::size_t count = 0;
  for (const DigitRun& r : runs) {
    const std::size_t n = digits_of(text.substr(r.begin, r.end - r.begin), nullptr).size();
    for (std::size_t t : which) {
      if (count < spans[t].second && count + n > spans[t].first) {
        out.push_back(r);
        break;
      }
    }
    count += n;
  }
  return out;
}

// A reading of a token that cannot change its values: each number said by
// the reader's own spell-out (a code or a group with a leading zero digit by
// digit), in the order written, with the token's other written parts; a
// fraction's digits are said one by one after the spell-out's decimal word,
// so "-3,99" stays minus three point nine nine and never becomes two numbers.
void say_value_safely(std::string_view lang, const FieldList& fields, std::string_view gap, bool* negative,
                      std::string* out) {
  const auto flush = [&](std::string& run) {
    if (run.empty()) return;
    std::string said;
    if (run.size() > 1 && run[0] == '0') {
      for (char d : run) {
        if (!said.empty()) said += gap;
        said += readback::spell_out(lang, std::string(1, d), false);
      }
      if (*negative) said = "-" + said;
    } else {
      said = readback::spell_out(lang, run, *negative);
    }
    if (said.empty()) said = (*negative ? "-" : "") + run;
    if (!out->empty() && out->back() != ' ') *out += gap;
    *out += said;
    *out += gap;
    run.clear();
    *negative = false;
  };
  for (const Field& f : fields) {
    if (f.val.kind == Val::Kind::Group) {
      say_value_safely(lang, f.val.group, gap, negative, out);
      continue;
    }
    if (f.val.kind != Val::Kind::Text || f.key == "morph") continue;
    if (f.key == "negative") {
      *negative = true;
      continue;
    }
    const std::string& written = f.val.text;
    if (f.key.find("fractional") != std::string::npos && !written.empty() &&
        std::all_of(written.begin(), written.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const std::string point = readback::decimal_word(lang);
      if (!out->empty() && out->back() != ' ') *out += gap;
      *out += point.empty() ? std::string(".") : point;
      for (char d : written) {
        *out += gap.empty() && !point.empty() ? std::string_view() : std::string_view(" ");
        *out += readback::spell_out(lang, std::string(1, d), false);
      }
      *out += gap;
      continue;
    }
    std::string run;
    char32_t prev = 0;
    for (std::size_t i = 0, len = 0; i < written.size(); i += len) {
      const char32_t c = text::decode_at(written, i, &len);
      const char32_t before = prev;
      prev = c;
      if (const int d = digit_value(c); d >= 0) {
        run.push_back(static_cast<char>('0' + d));
        continue;
      }
      flush(run);
      std::size_t next_len = 0;
      const bool sign = (c == U'-' || c == U'\u2212') && i + len < written.size() &&
                        digit_value(text::decode_at(written, i + len, &next_len)) >= 0 && digit_value(before) < 0;
      if (sign) {
        *negative = true;
        continue;
      }
      *out += written.substr(i, len);
    }
    flush(run);
    if (!out->empty() && out->back() != ' ') *out += ' ';
  }
}

std::string value_safe_reading(std::string_view lang, const Field& token, std::string_view separator) {
  std::string out;
  bool negative = false;
  say_value_safely(lang, {token}, separator.empty() ? std::string_view() : std::string_view(" "), &negative, &out);
  return collapse_spaces(std::string(text::trim(out)));
}

// German days in a range ("vom 1. bis 3.", "vom 1.–3. hier"): the second
// end's full stop makes it a day as the first is, whether the grammar read
// it as an ordinal of its own or, at a sentence's end, as a count before the
// stop ("bis drei."). It is said in the first end's form ("vom ersten bis
// dritten").
FieldList with_ordinal_range_ends(const FieldList& tokens, std::string_view lang) {
  if (lang != "de") return tokens;
  FieldList out = tokens;
  for (std::size_t t = 0; t + 2 < out.size(); ++t) {
    const Field& first = out[t].val.group.empty() ? out[t] : out[t].val.group.front();
    const std::string* to = sole_text(out[t + 1], "name", "");
    if (first.key != "ordinal" || first.val.kind != Val::Kind::Group || to == nullptr || *to != "bis") continue;
    const Field* morph = nullptr;
    for (const Field& f : first.val.group)
      if (f.key == "morph") morph = &f;
    if (morph == nullptr) continue;
    const std::string* day = sole_text(out[t + 2], "ordinal", "integer");
    if (day == nullptr) {
      day = sole_text(out[t + 2], "cardinal", "integer");
      // A count is a day only where the stop written after it ends the text.
      const std::string* stop = t + 3 < out.size() ? sole_text(out[t + 3], "name", "") : nullptr;
      if (day == nullptr || stop == nullptr || *stop != "." || t + 4 != out.size()) continue;
    }
    out[t + 2] = token_of("ordinal", {Field{"integer", Val::Text(*day)}, *morph});
  }
  return out;
}

// German "1/2" before a noun ("1/2 Tasse", "1/2 Liter"): a half of one, said
// as "ein" is before that noun in its clause, with "halb" declined after it
// ("eine halbe Tasse", "einen halben Liter", "ein halbes Kilo"); the grammar
// alone says "ein halb Tasse". `as_one` is the text with that "1/2" written
// as "1", whose classification gives the clause's case for the noun.
std::optional<std::string> half_before_noun(const Grammar& classify, const Grammar& verbalize, std::string_view as_one,
                                            std::size_t token, const std::string& noun) {
  const std::optional<std::string> tagged = engine::apply(classify, as_one);
  if (!tagged) return std::nullopt;
  TagParser parser(*tagged);
  const FieldList tokens = parser.fields();
  if (token >= tokens.size() || tokens[token].val.group.empty()) return std::nullopt;
  const Field& one = tokens[token].val.group.front();
  std::string morph, said_noun;
  for (const Field& f : one.val.kind == Val::Kind::Group ? one.val.group : FieldList{}) {
    if (f.key == "morph") morph = f.val.text;
    if (f.key == "noun") said_noun = f.val.text;
  }
  if (one.key != "cardinal" || morph.empty() || said_noun != noun) return std::nullopt;
  const auto say = [&](const std::string& m) -> std::optional<std::string> {
    const FieldList fields{token_of("cardinal", {Field{"integer", Val::Text("1")}, Field{"morph", Val::Text(m)},
                                                 Field{"noun", Val::Text(noun)}})};
    for (const std::string& s : permute(fields)) {
      if (std::optional<std::string> spoken = engine::apply(verbalize, s)) {
        // The article alone: the noun is said by its own token.
        std::string said(text::trim(*spoken));
        if (said.size() > noun.size() && said.compare(said.size() - noun.size(), noun.size(), noun) == 0) {
          said = std::string(text::trim(std::string_view(said).substr(0, said.size() - noun.size())));
        }
        return said;
      }
    }
    return std::nullopt;
  };
  const std::optional<std::string> article = say(morph);
  // Before a noun in the accusative, "ein" tells the gender: "einen" a
  // masculine noun, "ein" a neuter one.
  const std::optional<std::string> accusative = say("Akk");
  if (!article || !accusative) return std::nullopt;
  std::string half = "halben";
  if (*article == "eine") {
    half = "halbe";
  } else if (*article == "ein") {
    if (*accusative == "einen") half = "halber";
    else if (*accusative == "ein") half = "halbes";
    else return std::nullopt;
  } else if (*article != "einen" && *article != "einem" && *article != "einer" && *article != "eines") {
    return std::nullopt;
  }
  return *article + " " + half;
}

// The verbalizer's reading of a token given a sign, without the sign;
// nothing where it holds none or has no reading even so.
std::optional<std::string> said_without_sign(const Grammar& verbalize, const Field& token) {
  if (token.val.kind != Val::Kind::Group || token.val.group.size() != 1 ||
      token.val.group[0].val.kind != Val::Kind::Group) {
    return std::nullopt;
  }
  Field plain = token;
  FieldList& fields = plain.val.group[0].val.group;
  const auto sign = std::find_if(fields.begin(), fields.end(), [](const Field& f) { return f.key == "negative"; });
  if (sign == fields.end()) return std::nullopt;
  fields.erase(sign);
  for (const std::string& s : permute({plain})) {
    if (std::optional<std::string> spoken = engine::apply(verbalize, s)) return spoken;
  }
  return std::nullopt;
}

// Where the first code of Roman numeral letters and digits joined by a
// hyphen ("XV-653", "IV‐12") starts after a word; npos where none does.
std::size_t roman_code_start(std::string_view text) {
  const auto roman = [](char c) {
    return c == 'I' || c == 'V' || c == 'X' || c == 'L' || c == 'C' || c == 'D' || c == 'M';
  };
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!roman(text[i]) || (text[i - 1] != ' ' && text[i - 1] != '\t' && text[i - 1] != '(')) continue;
    std::size_t e = i;
    while (e < text.size() && roman(text[e])) ++e;
    if (e - i < 2) continue;
    std::size_t after = e;
    if (text.substr(e, 1) == "-") {
      after = e + 1;
    } else if (text.substr(e, 3) == "\u2010" || text.substr(e, 3) == "\u2011") {
      after = e + 3;
    }
    if (after > e && after < text.size() && text[after] >= '0' && text[after] <= '9') return i;
  }
  return std::string_view::npos;
}

struct Checks {
  std::string_view lang;  // the language's code: its range word, its reader
  bool read_back = false;  // whether what each token says is read back
};

std::string normalize_checked(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                              std::string_view text, std::string_view separator, Checks checks, int depth);

// Reads a text whose classification cut a written number apart: the text is
// cut at both edges of each such number and its pieces read on their own, so
// that no piece can join the number's digits to what stood around it. A
// piece that still cuts a number at the end of the search leaves it as
// written; a number may be read plainly, never as another value.
std::string normalize_in_pieces(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                                std::string_view text, std::string_view separator, Checks checks,
                                const std::vector<DigitRun>& cut, int depth) {
  // A number is most often cut where what follows it was read with its last
  // digits (a unit, a currency); the text is cut after it first, and before
  // it only where nothing follows it.
  std::vector<std::size_t> edges{0};
  // A number's decimals go with it: cut before them, they would be said as
  // a number of their own ("-545" and ".20元": "负五百四十五.二十元").
  const auto past_decimals = [&text](std::size_t end) {
    while (end + 1 < text.size() && (text[end] == '.' || text[end] == ',') && text[end + 1] >= '0' &&
           text[end + 1] <= '9') {
      ++end;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    }
    return end;
  };
  for (const DigitRun& r : cut) {
    const std::size_t end = past_decimals(r.end);
    if (end > edges.back() && end < text.size()) edges.push_back(end);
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
    std::string said = normalize_checked(classify, verbalize, post, trimmed, separator, checks, depth + 1);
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

// Spanish writes a count of hundreds of millions and a nine-digit telephone
// number alike, in groups of three ("988 000 000", "912 345 678"), and the
// grammar reads both as a telephone number. Groups that end in zeros before
// a word in lower case that no number to dial stands before (the noun it
// counts: "988 000 000 votos"), with no word of dialling just before them,
// are the count: the text comes back with its groups written together, for
// the grammar to read as one number. Nothing where no such count stands.
std::optional<std::string> spanish_counts_joined(std::string_view text, const FieldList& tokens) {
  static const std::vector<std::string_view> kDialling = {
      "tel", "tel.", "tlf", "tlf.", "tel\u00E9fono", "telefono", "m\u00F3vil", "movil", "fax", "whatsapp", "llame",
      "llama", "llamar", "ll\u00E1menos", "ll\u00E1manos", "marque", "marca", "n\u00FAmero", "numero", "contacto",
      "celular"};
  static const std::vector<std::string_view> kNotCounted = {
      "y",  "e",  "o",  "u",   "ni",  "para",  "por",   "en",  "a",  "hasta",  "desde",  "entre",  "con",
      "sin", "si", "que", "pero", "cuando", "ma\u00F1ana", "hoy", "ahora", "ya", "luego", "despu\u00E9s",
      "antes", "gratis", "tambi\u00E9n", "siempre", "el", "la", "los", "las", "del", "al"};
  std::string out(text);
  std::size_t from = 0;
  bool changed = false;
  for (std::size_t t = 0; t + 1 < tokens.size(); ++t) {
    if (kind_of(tokens[t]) != "telephone") continue;
    const std::string* number = sole_text(tokens[t], "telephone", "number_part");
    if (number == nullptr || number->size() != 11 || (*number)[0] == '0') continue;
    bool groups = true;
    for (std::size_t i = 0; i < number->size(); ++i) {
      groups = groups && ((i == 3 || i == 7) ? (*number)[i] == ' ' : ((*number)[i] >= '0' && (*number)[i] <= '9'));
    }
    // Only trailing groups of zeros make them plainly a count: a number to
    // dial ("612 345 678") needs no word of dialling before it.
    if (!groups || number->compare(4, 7, "000 000") != 0) continue;
    const std::string* next = sole_text(tokens[t + 1], "name", "");
    if (next == nullptr || next->empty()) continue;
    std::size_t len = 0;
    if (!u_islower(static_cast<UChar32>(text::decode_at(*next, 0, &len)))) continue;
    if (std::find(kNotCounted.begin(), kNotCounted.end(), *next) != kNotCounted.end()) continue;
    bool dialled = false;
    for (std::size_t back = 1; back <= 3 && back <= t; ++back) {
      const std::string* before = sole_text(tokens[t - back], "name", "");
      if (before == nullptr) continue;
      std::string word = text::to_lower(*before);
      while (!word.empty() && (word.back() == ':' || word.back() == ',')) word.pop_back();
      dialled = dialled || std::find(kDialling.begin(), kDialling.end(), word) != kDialling.end();
    }
    if (dialled) continue;
    const std::size_t at = out.find(*number, from);
    if (at == std::string::npos) continue;
    std::string joined = *number;
    joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
    out.replace(at, number->size(), joined);
    from = at + joined.size();
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

// German, French and Spanish write a decimal with a comma, but figures
// pasted from elsewhere come with a point ("2.5 kg"); before a unit or a
// currency the grammar reads such a point as a full stop between two
// numbers, and says another value ("zwei.fünf Kilogramm", "deux.cinq
// kilogrammes"), and before a percent sign it leaves the sign unsaid. Where a point between one and two digits
// after it parts a count from a measure or a price, the text comes back
// with a comma there, the decimal mark German reads; a price's one digit of
// cents is written whole ("83,3 €" as "83,30 €"), unless a scale word
// follows it ("1.5 Mio. €"). A point before three
// digits groups thousands ("1.500 kg") and is left as it is. Nothing where
// no such point stands.
std::optional<std::string> points_as_commas(std::string_view text, const FieldList& tokens) {
  std::vector<DigitRun> runs;
  const std::string written = digits_of(text, &runs);
  std::vector<std::size_t> token_at;
  std::vector<std::string_view> kind_at;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const std::string d = token_digits({tokens[t]});
    for (std::size_t i = 0; i < d.size(); ++i) {
      token_at.push_back(t);
      kind_at.push_back(kind_of(tokens[t]));
    }
  }
  if (token_at.size() != written.size()) return std::nullopt;
  const auto digit = [&text](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  std::string out(text);
  bool changed = false;
  std::size_t counted = 0, shift = 0;
  for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
    counted += runs[r].end - runs[r].begin;
    const DigitRun& a = runs[r];
    const DigitRun& b = runs[r + 1];
    const char mark = b.begin == a.end + 1 ? text[a.end] : '\0';
    if ((mark != '.' && mark != ',') || b.end - b.begin > 2) continue;
    // Not a date or a version ("1.2.2020", "2.5.1"), nor digits of another script.
    if ((a.begin > 0 && (text[a.begin - 1] == '.' || text[a.begin - 1] == ',')) ||
        (b.end + 1 < text.size() && (text[b.end] == '.' || text[b.end] == ',') && digit(b.end + 1)) ||
        !digit(a.begin) || !digit(b.begin)) {
      continue;
    }
    const std::size_t first = counted - 1, second = counted;
    // Read whole as digits or a decimal, a percent sign after it is left
    // unsaid ("zwei Punkt fünf %").
    const std::size_t after = token_at[second] + 1;
    const std::string* sign = after < tokens.size() ? sole_text(tokens[after], "name", "") : nullptr;
    const bool percent = mark == '.' && token_at[first] == token_at[second] &&
                         (kind_at[first] == "digit_groups" || kind_at[first] == "decimal") && sign != nullptr &&
                         *sign == "%" && text::trim(text.substr(b.end, text.find('%', b.end) - b.end)).empty();
    if (!percent && (token_at[first] == token_at[second] || kind_at[first] != "cardinal" ||
                     (kind_at[second] != "measure" && kind_at[second] != "money"))) {
      continue;
    }
    // A price with one digit of cents ("83,3 €") is read as two numbers
    // even with a comma: its cents are written whole ("83,30 €").
    // Before a scale word ("1.5 Mio. €", "1.5 M€") the price is that many millions,
    // and its digit is a tenth of them, not cents.
    std::size_t word = b.end;
    while (word < text.size() && text[word] == ' ') ++word;
    std::size_t word_end = word;
    while (word_end < text.size()) {
      std::size_t len = 0;
      const char32_t c = text::decode_at(text, word_end, &len);
      if (len == 0 || !u_isalpha(static_cast<UChar32>(c))) break;
      word_end += len;
    }
    const std::string scale = text::to_lower(text.substr(word, word_end - word));
    static constexpr std::string_view kScales[] = {
        "mio",      "mrd",       "tsd",      "bio",      "million",  "millionen", "milliarde", "milliarden", "billion",
        "billionen", "tausend",  "m",        "md",       "mds",      "millions",  "milliard",  "milliards",  "mill\u00F3n",
        "millones", "mil",       "millardo", "millardos", "bill\u00F3n", "billones"};
    const bool scaled = std::find(std::begin(kScales), std::end(kScales), scale) != std::end(kScales);
    const bool cents = kind_at[second] == "money" && b.end - b.begin == 1 && !scaled;
    if (mark == ',' && !cents) continue;
    out[a.end + shift] = ',';
    if (cents) {
      out.insert(b.end + shift, "0");
      ++shift;
    }
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::string normalize_checked(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                              std::string_view text, std::string_view separator, Checks checks, int depth) {
  const std::string_view lang = checks.read_back ? checks.lang : std::string_view();
  std::optional<std::string> tagged = engine::apply(classify, text);
  if (!tagged) return std::string(text);
  // A plus-minus sign glued to a value: the grammars read no value after it
  // whole ("±6,8" as "±6," and "acht"). The text is read in two pieces cut
  // after the sign, which stays as written before the value said whole.
  if (const std::size_t pm = text.find("\u00B1"); pm != std::string_view::npos && depth < 4) {
    const std::size_t after = pm + std::string_view("\u00B1").size();
    if (after < text.size() && text[after] >= '0' && text[after] <= '9') {
      std::string out = normalize_checked(classify, verbalize, post, text.substr(0, after), separator, checks,
                                          depth + 1);
      if (!separator.empty()) out += ' ';
      out += normalize_checked(classify, verbalize, post, text.substr(after), separator, checks, depth + 1);
      return out;
    }
  }
  TagParser parser(*tagged);
  const FieldList tokens = with_digit_groups_read(text, parser.fields());
  // Letters of a Roman numeral joined by a hyphen to digits ("Plan XV-653")
  // are a code's letters: read as a numeral after the word before them, the
  // code says another value. Where the tokens hold digits the text does not
  // write, the text is read again cut before such letters, where no word
  // stands before them to make them a numeral.
  if (depth < 4 && token_digits(tokens) != digits_of(text, nullptr)) {
    if (const std::size_t at = roman_code_start(text); at != std::string_view::npos) {
      std::string out = normalize_checked(classify, verbalize, post, text::trim_end(text.substr(0, at)), separator,
                                          checks, depth + 1);
      if (!out.empty()) out += ' ';
      out += normalize_checked(classify, verbalize, post, text.substr(at), separator, checks, depth + 1);
      return out;
    }
  }
  if ((checks.lang == "de" || checks.lang == "fr" || checks.lang == "es") && depth < 4) {
    if (const std::optional<std::string> commas = points_as_commas(text, tokens)) {
      return normalize_checked(classify, verbalize, post, *commas, separator, checks, depth + 1);
    }
  }
  if (checks.lang == "es" && depth < 4) {
    if (const std::optional<std::string> counts = spanish_counts_joined(text, tokens)) {
      return normalize_checked(classify, verbalize, post, *counts, separator, checks, depth + 1);
    }
  }
  if (depth < 4) {
    if (const std::optional<std::string> signed_first = currency_signs_before(text, tokens, checks.lang)) {
      return normalize_checked(classify, verbalize, post, *signed_first, separator, checks, depth + 1);
    }
  }
  // A range is given its word before the cuts are looked for: read apart,
  // its first end may be cut at its decimal mark ("15.86–22万円").
  if (depth < 4) {
    if (const std::optional<std::string> range = range_with_its_word(text, tokens, checks.lang)) {
      return normalize_checked(classify, verbalize, post, *range, separator, checks, depth + 1);
    }
  }
  if (const std::vector<DigitRun> cut = runs_cut_between_tokens(text, tokens); !cut.empty()) {
    // Each round cuts the text further; past a few rounds, or where no cut
    // is left to make, the text is left as written.
    if (depth >= 4) return std::string(text);
    return normalize_in_pieces(classify, verbalize, post, text, separator, checks, cut, depth);
  }
  const FieldList ranged = with_range_words(tokens, checks.lang);
  if (const std::vector<DigitRun> unread = ranges_left_unread(text, ranged); !unread.empty() && depth < 4) {
    return normalize_in_pieces(classify, verbalize, post, text, separator, checks, unread, depth);
  }
  const Shapes shapes = with_shapes_read(
      with_ordinal_range_ends(with_scores_said(text, with_signs_given(text, ranged), checks.lang), checks.lang),
      checks.lang);
  const FieldList& tokens_read = shapes.tokens;
  std::vector<std::string> said(tokens_read.size());
  std::vector<std::size_t> said_wrong;
  for (std::size_t t = 0; t < tokens_read.size(); ++t) {
    const FieldList one{tokens_read[t]};
    std::optional<std::string> spoken;
    for (const std::string& s : permute(one)) {
      spoken = engine::apply(verbalize, s);
      if (spoken) break;
    }
    if (!spoken) {
      // A value below zero that the verbalizer has no reading for ("-3,99 €"
      // as money): its reading without the sign, after the spell-out's word
      // for minus, says the same value.
      if (std::optional<std::string> unsigned_said = said_without_sign(verbalize, tokens_read[t])) {
        const std::string minus = readback::minus_word(checks.lang);
        if (!minus.empty()) spoken = minus + std::string(separator) + *unsigned_said;
      }
    }
    said[t] = spoken ? *spoken : written_text(one);
    // A hyphen between a code's letters and its digits ("PIN-7048") is no
    // minus: the digits are said one by one, as a code's are.
    if (!checks.lang.empty() && holds_group(tokens_read[t], "negative")) {
      const std::vector<DigitRun> runs = text_runs_of(text, tokens_read, {t});
      std::size_t before = 0, letter_at = 0;
      const char32_t sign = runs.empty() ? 0 : code_point_before(text, runs[0].begin, &before);
      const char32_t letter = runs.empty() ? 0 : code_point_before(text, before, &letter_at);
      UErrorCode status = U_ZERO_ERROR;
      const bool latin = letter != 0 && (u_isalnum(static_cast<UChar32>(letter)) != 0) &&
                         uscript_getScript(static_cast<UChar32>(letter), &status) == USCRIPT_LATIN;
      if ((sign == U'-' || sign == U'\u2212') && latin && runs.size() == 1) {
        std::string digits;
        for (const char c : std::string(text.substr(runs[0].begin, runs[0].end - runs[0].begin))) {
          if (c < '0' || c > '9') continue;
          if (!digits.empty()) digits += separator;
          digits += readback::spell_out(checks.lang, std::string(1, c), false);
        }
        said[t] = digits;
        continue;
      }
    }
    // Nothing read it: its fields written side by side lose the marks
    // between its numbers ("-3 99 EUR"); a reading that keeps them is said.
    if (!spoken && !token_digits(one).empty() && !checks.lang.empty()) {
      said[t] = value_safe_reading(checks.lang, tokens_read[t], separator);
      continue;
    }
    if (checks.lang == "de" && t + 1 < tokens_read.size() && kind_of(tokens_read[t]) == "fraction" &&
        written_text(one) == "1 2") {
      const std::string* noun = sole_text(tokens_read[t + 1], "name", "");
      const std::vector<DigitRun> runs = text_runs_of(text, tokens_read, {t});
      if (noun != nullptr && !noun->empty() && opens_with_capital(*noun) && runs.size() == 2 &&
          text.substr(runs[0].end, runs[1].begin - runs[0].end) == "/") {
        const std::string as_one =
            std::string(text.substr(0, runs[0].begin)) + "1" + std::string(text.substr(runs[1].end));
        if (std::optional<std::string> half = half_before_noun(classify, verbalize, as_one, t, *noun)) {
          said[t] = *half;
          continue;
        }
      }
    }
    // Read back as the grammar said it: what follows only parts a code's
    // letters from its digits or adds the half a token was written with.
    if (!lang.empty() && !says_its_values(lang, tokens_read[t], said[t])) {
      said_wrong.push_back(t);
      continue;
    }
    if (spoken && shapes.spaced_code[t]) {
      if (const std::size_t hyphen = said[t].find('-'); hyphen != std::string::npos) said[t][hyphen] = ' ';
    }
    if (spoken && shapes.halves[t]) {
      // "eins" before "einhalb" is "ein": "eineinhalb", "einundzwanzigeinhalb".
      if (said[t].size() >= 4 && said[t].compare(said[t].size() - 4, 4, "eins") == 0) said[t].pop_back();
      said[t] += "einhalb";
    }
  }
  if (!said_wrong.empty()) {
    // A value said as another is never let through: the text is read again
    // cut at the edges of its numbers, and a number that no cut reads right
    // is said by the reader's own spell-out.
    const std::vector<DigitRun> runs = text_runs_of(text, tokens_read, said_wrong);
    const bool cut_helps = std::any_of(runs.begin(), runs.end(), [&](const DigitRun& r) {
      return r.end < text::trim_end(text).size() || r.begin > text.size() - text::trim_start(text).size();
    });
    if (!runs.empty() && cut_helps && depth < 4) {
      return normalize_in_pieces(classify, verbalize, post, text, separator, checks, runs, depth);
    }
    for (std::size_t t : said_wrong) said[t] = value_safe_reading(lang, tokens_read[t], separator);
  }
  std::string joined;
  for (std::size_t t = 0; t < said.size(); ++t) {
    if (t > 0) joined += separator;
    joined += said[t];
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

// A minus written after a currency sign at the start of a value ("$-5",
// "¥-500"), which the grammars read as a sign standing alone before a
// number below zero, and leave unsaid: written before the sign ("-$5"), as
// they read it whole. The text as it is where no such value stands.
std::string minus_before_currency(std::string_view text) {
  std::string out;
  char32_t prev = U' ';
  // The last character before white space: a sign after a number
  // ("344 €-605 €") is that number's, and its dash a range's.
  char32_t before_space = U' ';
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    const char32_t c = text::decode_at(text, i, &len);
    if (!text::is_white_space(prev)) before_space = prev;
    std::size_t minus_len = 0, digit_len = 0;
    const char32_t minus = i + len < text.size() ? text::decode_at(text, i + len, &minus_len) : 0;
    const std::size_t digit_at = i + len + minus_len;
    const bool value_start = text::is_white_space(prev) || u_ispunct(static_cast<UChar32>(prev)) != 0 ||
                             u_hasBinaryProperty(static_cast<UChar32>(prev), UCHAR_IDEOGRAPHIC) != 0 ||
                             written_without_spaces(prev);
    if (is_currency_sign(c) && digit_value(before_space) < 0 && (minus == U'-' || minus == U'\u2212') && digit_at < text.size() &&
        digit_value(text::decode_at(text, digit_at, &digit_len)) >= 0 && value_start) {
      out += text.substr(i + len, minus_len);
      out += text.substr(i, len);
      len += minus_len;
      prev = minus;
      continue;
    }
    out += text.substr(i, len);
    prev = c;
  }
  return out;
}

}  // namespace

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                      std::string_view text, std::string_view separator, std::string_view lang, bool read_back) {
  if (text.find('-') != std::string_view::npos || text.find("\u2212") != std::string_view::npos) {
    const std::string moved = minus_before_currency(text);
    if (moved != text) {
      return normalize_checked(classify, verbalize, post, moved, separator, Checks{lang, read_back && !lang.empty()},
                               0);
    }
  }
  return normalize_checked(classify, verbalize, post, text, separator, Checks{lang, read_back && !lang.empty()}, 0);
}

}  // namespace voxlet::itn::fst::driver
