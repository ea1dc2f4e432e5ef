// A streaming JSON writer for large documents (session.json, sidecars),
// without building a tree first.
//
// The caller emits members in the order they should appear; for documents
// that promise sorted keys the caller writes them in ascending order. Pretty
// mode puts each member and element on its own line, indented by two spaces
// per level; compact mode writes no white space. Doubles are written in the
// shortest form that reads back to the same value; a double that is not
// finite throws JsonError naming its path ("words[3].start") and the output
// is then unusable. Strings are escaped as JSON requires; invalid UTF-8 is
// replaced by U+FFFD. Not thread-safe; one writer per document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/date.h"
#include "src/base/json.h"
#include "src/base/uuid.h"

namespace corvel::base {

class JsonWriter final {
 public:
  explicit JsonWriter(bool pretty, std::size_t reserve = 0);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The next member's key; must be followed by exactly one value.
  JsonWriter& key(std::string_view name);

  void value(double v);
  void value(std::int64_t v);
  void value(int v) { value(static_cast<std::int64_t>(v)); }
  void value(std::uint32_t v) { value(static_cast<std::int64_t>(v)); }
  void value(bool v);
  void value(std::string_view v);
  void value(const char* v) { value(std::string_view(v)); }
  void value(const std::string& v) { value(std::string_view(v)); }
  void value(const Uuid& v);
  void value(const Date& v) { value(v.sinceReferenceDate); }
  void value(const IndexRange& v);
  void null();

  // Writes `name: v` only when the optional holds a value.
  template <class T>
  void optionalMember(std::string_view name, const std::optional<T>& v) {
    if (v) {
      key(name);
      value(*v);
    }
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool array;
    std::size_t count;
    std::string_view key;  // the member being written (objects)
  };
  void beforeValue();
  void newline();
  [[noreturn]] void failNonFinite() const;

  bool pretty_;
  std::string out_;
  std::vector<Frame> stack_;
  std::string_view pendingKey_;
};

// Appends `text` as a JSON string literal (quotes included).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace corvel::base
