/*
 * Reads JSON text front to back without building a tree: the caller asks for the value it expects
 * next and gets it straight from the bytes. The methods share the cursor pos_, and next() skips
 * white space and shows the coming character without consuming it. started_ keeps one flag per
 * open object or array, telling whether its first entry was reached, which decides where a comma
 * is due. After each true result of nextMember() or nextElement() the caller must read or skip
 * exactly one value. Syntax errors go through fail(), which adds the byte offset, while a wrong
 * type throws the bare reason. finish() belongs after the outermost value.
 */
#include "src/base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "src/base/utf8.h"

namespace corvel::base {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Must not return: peek() has no value to give after it, and parseStringInto() would carry on past
// a bad escape.
void JsonReader::fail(const std::string& reason) const {
  throw JsonError("", reason + " (at byte " + std::to_string(pos_) + ")");
}

void JsonReader::skipSpace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

// On return pos_ is in range and at a non-space character, so callers may index the text there
// without a check. Calling it again gives the same character.
char JsonReader::next() {
  skipSpace();
  if (pos_ >= text_.size()) fail("not valid JSON: the text ends too early");
  return text_[pos_];
}

void JsonReader::expect(char c) {
  if (next() != c) fail(std::string("not valid JSON: expected '") + c + "'");
  ++pos_;
}

// Judges by the first character alone, so "txue" counts as a boolean here and is refused by
// readBool().
JsonReader::Kind JsonReader::peek() {
  switch (next()) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default: {
      const char c = text_[pos_];
      if (c == '-' || (c >= '0' && c <= '9')) return Kind::number;
      fail("not valid JSON: unexpected character");
    }
  }
}

// On false only white space has been passed, so the caller can go on to read the value itself.
bool JsonReader::skipNull() {
  if (next() != 'n') return false;
  // substr() stops at the end of the text, so a cut-off "nu" compares unequal instead of reading
  // too far. In "nullx" the x is left for the next structural read to refuse.
  if (text_.substr(pos_, 4) != "null") fail("not valid JSON: bad literal");
  pos_ += 4;
  return true;
}

// Deeper nesting than any document of ours needs is refused rather than
// walked by recursion, which a hostile file could use to exhaust the stack.
constexpr std::size_t kMaxDepth = 512;

void JsonReader::beginObject() {
  if (next() != '{') throw JsonError("", "expected an object");
  // Objects and arrays share this stack, so the limit counts both: with 512 open, the next one is
  // refused.
  if (started_.size() >= kMaxDepth) fail("nested too deeply");
  ++pos_;
  started_.push_back(false);
}

// In {"a":1,"b":2} the first call finds the flag unset and takes "a", the second requires the
// comma and takes "b", and the third meets the brace, pops the level and returns false.
bool JsonReader::nextMember(std::string_view& key) {
  if (started_.back()) {
    const char c = next();
    if (c == '}') {
      ++pos_;
      started_.pop_back();
      return false;
    }
    if (c != ',') fail("not valid JSON: expected ',' or '}'");
    ++pos_;
  } else {
    if (next() == '}') {
      ++pos_;
      started_.pop_back();
      return false;
    }
    started_.back() = true;
  }
  // A trailing comma ends here: in {"a":1,} a brace follows the comma where a quote is needed.
  if (next() != '"') fail("not valid JSON: expected a member name");
  // The view may point into scratch_, which a later string with escapes or non-ASCII bytes
  // overwrites. A caller that needs the key for longer must copy it.
  key = readStringView();
  expect(':');
  return true;
}

void JsonReader::beginArray() {
  if (next() != '[') throw JsonError("", "expected an array");
  if (started_.size() >= kMaxDepth) fail("nested too deeply");
  ++pos_;
  started_.push_back(false);
}

// Returns true with the cursor on the element's first character, and false once the closing
// bracket is consumed.
bool JsonReader::nextElement() {
  const char c = next();
  if (started_.back()) {
    if (c == ']') {
      ++pos_;
      started_.pop_back();
      return false;
    }
    if (c != ',') fail("not valid JSON: expected ',' or ']'");
    ++pos_;
    // Called only so that text ending after the comma fails here. In [1,] this returns true, and
    // the value reader then meets the bracket and throws.
    next();
    return true;
  }
  if (c == ']') {
    ++pos_;
    started_.pop_back();
    return false;
  }
  started_.back() = true;
  return true;
}

// Appends to out and leaves the cursor behind the closing quote. When it throws, out may hold the
// part decoded so far.
void JsonReader::parseStringInto(std::string& out) {
  // At the opening quote.
  ++pos_;
  // Viewed as unsigned, because bytes from 0x80 up would be negative where char is signed and
  // would pass for control characters.
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  while (true) {
    std::size_t run = pos_;
    while (run < text_.size() && p[run] != '"' && p[run] != '\\' && p[run] >= 0x20 && p[run] < 0x80) ++run;
    // Plain ASCII is copied a run at a time. The run may be empty, as when two escapes follow each
    // other.
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) fail("not valid JSON: unterminated string");
    const unsigned char c = p[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c < 0x20) fail("not valid JSON: control character in a string");
    if (c >= 0x80) {
      // The count of remaining bytes is passed along, so that a sequence cut off by the end of the
      // text can be told apart from a whole one.
      const std::size_t n = utf8::sequenceLength(p + pos_, text_.size() - pos_);
      if (n == 0) fail("not valid JSON: invalid UTF-8");
      out.append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // Escape.
    if (pos_ + 1 >= text_.size()) fail("not valid JSON: unterminated string");
    const char e = text_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Reads four hex digits, each adding four bits: 00e9 gives 0xE9. The length is checked up
        // front, so the loop cannot run past the text.
        const auto hex4 = [&]() -> std::uint32_t {
          if (pos_ + 4 > text_.size()) fail("not valid JSON: bad \\u escape");
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(text_[pos_ + static_cast<std::size_t>(k)]);
            if (d < 0) fail("not valid JSON: bad \\u escape");
            v = (v << 4) | static_cast<std::uint32_t>(d);
          }
          pos_ += 4;
          return v;
        };
        std::uint32_t cp = hex4();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") fail("not valid JSON: lone surrogate");
          pos_ += 2;
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("not valid JSON: lone surrogate");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          fail("not valid JSON: lone surrogate");
        }
        utf8::append(out, cp);
        break;
      }
      default: fail("not valid JSON: bad escape");
    }
  }
}

// The cursor must be at the opening quote, which callers check first. The result points into the
// input or into scratch_, so it lasts only until the next string that needs scratch_.
std::string_view JsonReader::readStringView() {
  // Fast path: a string without escapes or control characters is used in place.
  const std::size_t start = pos_ + 1;
  std::size_t end = start;
  while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' && static_cast<unsigned char>(text_[end]) >= 0x20 &&
         static_cast<unsigned char>(text_[end]) < 0x80) {
    ++end;
  }
  if (end < text_.size() && text_[end] == '"') {
    pos_ = end + 1;
    return text_.substr(start, end - start);
  }
  // pos_ has not moved yet, so the slow path starts again at the opening quote. Non-ASCII text
  // comes here as well, to have its UTF-8 checked.
  scratch_.clear();
  parseStringInto(scratch_);
  return scratch_;
}

std::string JsonReader::readString() {
  if (next() != '"') throw JsonError("", "expected a string");
  std::string out;
  parseStringInto(out);
  return out;
}

// Checks the JSON grammar before from_chars sees the text, since from_chars would also take forms
// such as "inf" or "012". isFloat is set by a point or an exponent, so 1e2 counts as a float
// although it is whole.
std::string_view JsonReader::scanNumber(bool& isFloat) {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    return i - from;
  };
  if (i < text_.size() && text_[i] == '-') ++i;
  // Nothing may follow a leading zero in the integer part: "012" ends after the 0, and the next
  // structural read refuses the 1.
  if (i < text_.size() && text_[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    fail("not valid JSON: bad number");
  }
  isFloat = false;
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    isFloat = true;
    if (digits() == 0) fail("not valid JSON: bad number");
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    isFloat = true;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (digits() == 0) fail("not valid JSON: bad number");
  }
  // The cursor moves only once the whole number is accepted, so a failure reports the byte where
  // the number starts.
  pos_ = i;
  return text_.substr(start, i - start);
}

double JsonReader::readDouble() {
  const Kind kind = peek();
  if (kind != Kind::number) throw JsonError("", "expected a number");
  bool isFloat = false;
  const std::string_view number = scanNumber(isFloat);
  double v = 0;
  // from_chars ignores the locale, so the decimal separator is always a point. A value too large
  // for a double, such as 1e999, comes back as an error code.
  const auto result = std::from_chars(number.data(), number.data() + number.size(), v);
  if (result.ec != std::errc() || !std::isfinite(v)) throw JsonError("", "number is not finite");
  return v;
}

std::int64_t JsonReader::readInt64() {
  if (peek() != Kind::number) throw JsonError("", "expected an integer");
  bool isFloat = false;
  const std::string_view number = scanNumber(isFloat);
  // Plain digits are parsed as an integer to stay exact: 9007199254740993 would become
  // 9007199254740992 on its way through a double.
  if (!isFloat) {
    std::int64_t v = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), v);
    if (result.ec != std::errc()) throw JsonError("", "integer out of range");
    return v;
  }
  double d = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), d);
  if (result.ec != std::errc() || !std::isfinite(d)) throw JsonError("", "number is not finite");
  // 3.0 and 1e3 pass as 3 and 1000. The upper bound is exclusive because 2^63 itself does not fit,
  // and the cast below is undefined outside the range.
  if (d != std::trunc(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
    throw JsonError("", "expected an integer, found a number with a fraction");
  }
  return static_cast<std::int64_t>(d);
}

int JsonReader::readInt() {
  const std::int64_t v = readInt64();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw JsonError("", "integer out of range");
  }
  return static_cast<int>(v);
}

// Out-of-range whole numbers give the nearest int instead of an error, with clamped set and the
// original digits kept in text. Fractions and wrong types still throw.
JsonReader::ClampedInt JsonReader::readIntClamped() {
  if (peek() != Kind::number) throw JsonError("", "expected an integer");
  bool isFloat = false;
  const std::string_view number = scanNumber(isFloat);
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  ClampedInt out;
  if (!isFloat) {
    std::int64_t v = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), v);
    if (result.ec == std::errc::result_out_of_range) {
      // from_chars leaves v untouched on overflow, so the sign picks the limit. Twenty nines after
      // a minus become the int64 minimum, which the clamp below turns into the int minimum.
      v = number.front() == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    } else if (result.ec != std::errc()) {
      throw JsonError("", "expected an integer");
    }
    // 3000000000 gives 2147483647 with clamped set.
    out.value = static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
    out.clamped = v < lo || v > hi;
  } else {
    double d = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), d);
    if (result.ec != std::errc() || !std::isfinite(d)) throw JsonError("", "number is not finite");
    if (d != std::trunc(d)) throw JsonError("", "expected an integer, found a number with a fraction");
    // Both int limits are exact as doubles, and clamping before the cast keeps the cast defined.
    out.value = static_cast<int>(std::clamp<double>(d, lo, hi));
    out.clamped = d < lo || d > hi;
  }
  if (out.clamped) out.text = std::string(number);
  return out;
}

std::uint32_t JsonReader::readUInt32() {
  const std::int64_t v = readInt64();
  // Checked before narrowing, so -1 and 4294967296 throw instead of wrapping.
  if (v < 0 || v > 0xFFFFFFFFll) throw JsonError("", "integer out of range 0...4294967295");
  return static_cast<std::uint32_t>(v);
}

bool JsonReader::readBool() {
  const char c = next();
  if (c == 't' && text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (c == 'f' && text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  peek();  // a bad literal is a syntax error, anything else a wrong type
  if (c == 't' || c == 'f') fail("not valid JSON: bad literal");
  throw JsonError("", "expected a boolean");
}

Uuid JsonReader::readUuid() {
  if (next() != '"') throw JsonError("", "expected a string");
  const std::string_view text = readStringView();
  // The view is used at once, before another string could overwrite scratch_.
  const auto id = Uuid::parse(text);
  if (!id) throw JsonError("", "not a UUID: \"" + std::string(text) + "\"");
  return *id;
}

IndexRange JsonReader::readIndexRange() {
  if (peek() != Kind::array) throw JsonError("", "expected an array of two numbers");
  beginArray();
  if (!nextElement()) throw JsonError("", "expected an array of two numbers");
  const std::int64_t lower = readInt64();
  if (!nextElement()) throw JsonError("", "expected an array of two numbers");
  const std::int64_t upper = readInt64();
  // This third call must find the closing bracket, and it also consumes it. Equal bounds such as
  // [4,4] are accepted.
  if (nextElement()) throw JsonError("", "expected an array of two numbers");
  if (lower > upper) throw JsonError("", "range's first element is greater than its second");
  return IndexRange{lower, upper};
}

// Skipped values are still checked for syntax, so a broken value under an unread key is an error.
// The recursion is bounded by the depth limit in beginObject() and beginArray().
void JsonReader::skipValue() {
  switch (peek()) {
    case Kind::object: {
      beginObject();
      std::string_view key;
      while (nextMember(key)) skipValue();
      return;
    }
    case Kind::array:
      beginArray();
      while (nextElement()) skipValue();
      return;
    case Kind::string:
      readStringView();
      return;
    case Kind::number: {
      bool isFloat = false;
      const std::string_view number = scanNumber(isFloat);
      double v = 0;
      const auto result = std::from_chars(number.data(), number.data() + number.size(), v);
      // An unread number must fit a double as well, so 1e999 is refused even here.
      if (result.ec != std::errc()) fail("not valid JSON: number out of range");
      return;
    }
    case Kind::boolean:
      readBool();
      return;
    case Kind::null:
      skipNull();
      return;
  }
}

// Only white space may follow the document: "{} x" fails at the x.
void JsonReader::finish() {
  skipSpace();
  if (pos_ != text_.size()) fail("not valid JSON: text after the document");
}

}  // namespace corvel::base
