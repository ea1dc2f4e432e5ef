/*
 * Builds JSON text by appending straight to one string, with a stack of open containers as the
 * only record of the structure. Each value first passes through beforeValue(), which writes the
 * separator an array element needs; for object members key() has already done so. The same frames
 * provide the indentation and, when a number is not finite, the path in the error. Calls must nest
 * properly, because key() and the end functions use the top frame without checking that there is
 * one.
 */
#include "src/base/json_writer.h"

#include <charconv>
#include <cmath>

#include "src/base/utf8.h"

namespace corvel::base {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Copy the longest run that needs no escaping in one go.
    std::size_t run = i;
    while (run < size && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= size) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const std::size_t n = utf8::sequenceLength(p + i, size - i);
      if (n == 0) {
        // Only one byte is given up, so decoding resumes at the very next byte and a valid
        // character after a bad one is kept.
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

JsonWriter::JsonWriter(bool pretty, std::size_t reserve) : pretty_(pretty) { out_.reserve(reserve); }

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// A value at the top level has no frame and needs no separator. In an object both key() and this
// function raise the count, so there it only tells empty from not empty; in an array it is the
// exact number of elements begun.
void JsonWriter::beforeValue() {
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.array) {
    if (f.count > 0) out_.push_back(',');
    if (pretty_) newline();
  }
  ++f.count;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  Frame& f = stack_.back();
  if (f.count > 0) out_.push_back(',');
  if (pretty_) newline();
  appendJsonString(out_, name);
  out_.append(pretty_ ? ": " : ":");
  // The frame keeps a view, not a copy, so the characters of the name must stay alive until the
  // member's value is complete, nested containers included.
  f.key = name;
  ++f.count;
  return *this;
}

void JsonWriter::beginObject() {
  // The separator belongs to the parent, so it is written before the new frame is pushed.
  beforeValue();
  out_.push_back('{');
  stack_.push_back(Frame{false, 0, {}});
}

void JsonWriter::endObject() {
  const bool empty = stack_.back().count == 0;
  // Popping before newline() puts the closing brace at the parent's indentation; emptiness has to
  // be read before that.
  stack_.pop_back();
  if (pretty_ && !empty) newline();
  out_.push_back('}');
}

void JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back(Frame{true, 0, {}});
}

void JsonWriter::endArray() {
  const bool empty = stack_.back().count == 0;
  stack_.pop_back();
  if (pretty_ && !empty) newline();
  out_.push_back(']');
}

void JsonWriter::failNonFinite() const {
  std::string path;
  for (std::size_t level = 0; level < stack_.size(); ++level) {
    const Frame& f = stack_[level];
    if (f.array) {
      // beforeValue() has already counted the failing element, hence the minus one. With "words"
      // open at its second element and key "end", the frames give words, [1] and .end.
      path += "[" + std::to_string(f.count - 1) + "]";
    } else {
      if (!path.empty()) path += ".";
      path += f.key;
    }
  }
  throw JsonError(path, "a number that is not finite cannot be written");
}

void JsonWriter::value(double v) {
  beforeValue();
  // This check must follow beforeValue(), or the index in the path would be one too low.
  if (!std::isfinite(v)) failNonFinite();
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out_.append(buffer, result.ptr);
}

void JsonWriter::value(std::int64_t v) {
  beforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out_.append(buffer, result.ptr);
}

void JsonWriter::value(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
}

void JsonWriter::value(std::string_view v) {
  beforeValue();
  appendJsonString(out_, v);
}

void JsonWriter::value(const Uuid& v) {
  beforeValue();
  out_.push_back('"');
  v.appendTo(out_);
  out_.push_back('"');
}

// The range bypasses beginArray(), so it counts as one value and stays on one line in pretty mode.
void JsonWriter::value(const IndexRange& v) {
  beforeValue();
  // Even two 64-bit bounds of 20 characters each, plus brackets, comma and space, need only 44.
  char buffer[64];
  char* p = buffer;
  *p++ = '[';
  p = std::to_chars(p, buffer + sizeof buffer, v.lower).ptr;
  *p++ = ',';
  if (pretty_) *p++ = ' ';
  p = std::to_chars(p, buffer + sizeof buffer, v.upper).ptr;
  *p++ = ']';
  out_.append(buffer, p);
}

void JsonWriter::null() {
  beforeValue();
  out_.append("null");
}

}  // namespace corvel::base
