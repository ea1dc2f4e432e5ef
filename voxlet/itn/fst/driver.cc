#include "voxlet/itn/fst/driver.h"

#include <algorithm>
#include <numeric>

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

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post,
                      std::string_view text, std::string_view separator) {
  std::optional<std::string> tagged = engine::apply(classify, text);
  if (!tagged) return std::string(text);
  TagParser parser(*tagged);
  const FieldList tokens = parser.fields();
  std::string joined;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const FieldList one{tokens[t]};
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

}  // namespace voxlet::itn::fst::driver
