// A strict pull parser for large JSON documents (session.json), reading
// straight into records without building a tree first.
//
// The caller walks the document: beginObject()/nextMember() for objects,
// beginArray()/nextElement() for arrays, and the read functions for values,
// with the same rules as the tree helpers of json.h: integers carry no
// fraction and fit their type, doubles are finite, UUIDs are canonical (either
// case), ranges are [lower, upper] with lower <= upper. skipValue() steps over
// a value the caller does not know, still checking its syntax; finish()
// checks that nothing but white space follows the document. Every error is a
// JsonError; use within() to add the path while unwinding. Not thread-safe;
// the text must outlive the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/closed_range.h"
#include "src/base/date.h"
#include "src/base/json.h"
#include "src/base/uuid.h"

namespace corvel::base {

class JsonReader final {
 public:
  enum class Kind { object, array, string, number, boolean, null };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The kind of the next value.
  Kind peek();
  // Consumes a null and returns true, or returns false and consumes nothing.
  bool skipNull();

  void beginObject();
  // The next member's key (valid until the next read), or false at the end.
  bool nextMember(std::string_view& key);
  void beginArray();
  // Whether another element follows; false consumes the closing bracket.
  bool nextElement();

  double readDouble();
  std::int64_t readInt64();
  int readInt();
  // An integer of any size, held to the range of int instead of failing (for
  // saved values a damaged file may carry out of range); a number with a
  // fraction, or one that is not finite, is still an error.
  struct ClampedInt {
    int value = 0;
    bool clamped = false;
    std::string text;  // the number as written, kept when clamped
  };
  ClampedInt readIntClamped();
  std::uint32_t readUInt32();
  bool readBool();
  std::string readString();
  Uuid readUuid();
  Date readDate() { return Date{readDouble()}; }
  IndexRange readIndexRange();
  void skipValue();
  void finish();

 private:
  [[noreturn]] void fail(const std::string& reason) const;
  void skipSpace();
  char next();
  void expect(char c);
  std::string_view readStringView();  // raw or unescaped into scratch_
  // Returns the number's text and whether it has a fraction or exponent.
  std::string_view scanNumber(bool& isFloat);
  void parseStringInto(std::string& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  // Per open container: whether its first member/element has been read.
  std::vector<bool> started_;
};

}  // namespace corvel::base
