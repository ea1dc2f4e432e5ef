/*
 * Turns JSON trees into text and back, and takes single values out of a tree with strict type
 * checks. Both encoders go through dump(), which refuses non-finite numbers before any text is
 * produced. A value reader throws with an empty path, and callers add the outer steps with
 * JsonError::within() as the error travels outward. The narrower integer readers build on
 * readInt64(), so they share its rule for whole numbers written as floats.
 */
#include "src/base/json.h"

#include <cmath>
#include <string>

namespace corvel::base {
namespace {

// An index attaches without a dot and a name with one: "words" and "[3].start" give
// "words[3].start", and "words[3]" and "start" give the same.
std::string joinPath(std::string_view outer, const std::string& inner) {
  if (inner.empty()) return std::string(outer);
  if (outer.empty()) return inner;
  if (inner.front() == '[') return std::string(outer) + inner;
  return std::string(outer) + "." + inner;
}

std::string describe(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

// Repeats the walk of allFinite() with a path in hand and throws at the first hit. Other scalars
// are passed over before a path string is built for them.
void findNonFinite(const Json& value, const std::string& path) {
  switch (value.type()) {
    case Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) {
        throw JsonError(path, "a number that is not finite cannot be written");
      }
      return;
    case Json::value_t::array: {
      std::size_t i = 0;
      for (const Json& element : value) {
        if (element.is_structured() || element.is_number_float()) {
          findNonFinite(element, path + "[" + std::to_string(i) + "]");
        }
        ++i;
      }
      return;
    }
    case Json::value_t::object:
      for (const auto& [key, element] : value.items()) {
        if (element.is_structured() || element.is_number_float()) {
          findNonFinite(element, path.empty() ? key : path + "." + key);
        }
      }
      return;
    default:
      return;
  }
}

// Fast pass; the path is only built when something is wrong.
bool allFinite(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get_ref<const Json::number_float_t&>());
    case Json::value_t::array:
      for (const Json& element : value) {
        if (!allFinite(element)) return false;
      }
      return true;
    case Json::value_t::object:
      for (const auto& element : value) {
        if (!allFinite(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

// The check must come first, because the library would write NaN or infinity as null without an
// error.
std::string dump(const Json& value, int indent) {
  requireFinite(value);
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

const char* typeName(const Json& value) { return value.type_name(); }

}  // namespace

// The base class is initialised first, so describe() reads the path before it is moved into the
// member.
JsonError::JsonError(std::string path, const std::string& reason)
    : std::runtime_error(describe(path, reason)), path_(std::move(path)), reason_(reason) {}

// Builds on the bare reason rather than on what(), so wrapping an error several times lengthens
// the path without repeating the message.
JsonError JsonError::within(std::string_view outer) const {
  return JsonError(joinPath(outer, path_), reason_);
}

void requireFinite(const Json& value) {
  if (!allFinite(value)) findNonFinite(value, "");
}

std::string encodePretty(const Json& value) { return dump(value, 2); }
// A negative indent makes the library print everything on one line without spaces.
std::string encodeCompact(const Json& value) { return dump(value, -1); }

// Library exceptions are turned into JsonError, so callers have one type to catch.
Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw JsonError("", std::string("not valid JSON (") + e.what() + ")");
  }
}

const Json& requireObject(const Json& value) {
  if (!value.is_object()) {
    throw JsonError("", std::string("expected an object, found ") + typeName(value));
  }
  return value;
}

// The result refers into the object passed in, so that tree must outlive it and stay unchanged
// meanwhile.
const Json& member(const Json& object, std::string_view key) {
  requireObject(object);
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw JsonError(std::string(key), "required key is missing");
  return *it;
}

// The pointer leads into the tree and is good only while the tree lives unchanged.
const Json* optionalMember(const Json& object, std::string_view key) {
  requireObject(object);
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

double readDouble(const Json& value) {
  if (!value.is_number()) throw JsonError("", std::string("expected a number, found ") + typeName(value));
  // Integers are accepted too: 3 reads as 3.0, and one beyond 2^53 may be rounded.
  const double d = value.get<double>();
  if (!std::isfinite(d)) throw JsonError("", "number is not finite");
  return d;
}

std::int64_t readInt64(const Json& value) {
  // is_number_integer() is also true for unsigned values, hence the second test. Parsed text
  // stores 5 as unsigned and -5 as signed, so only -5 returns here.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Compared as unsigned, before the cast: 9223372036854775808 fits the unsigned type but would
    // turn negative in the signed one.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw JsonError("", "integer out of range");
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // A whole number written with a fraction part ("3.0") is still that integer.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
      // The bounds are -2^63 inclusive and 2^63 exclusive. The largest int64 is not exact as a
      // double and would round up to 2^63, where the cast is undefined.
      return static_cast<std::int64_t>(d);
    }
    throw JsonError("", "expected an integer, found a number with a fraction");
  }
  throw JsonError("", std::string("expected an integer, found ") + typeName(value));
}

int readInt(const Json& value) {
  const std::int64_t v = readInt64(value);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw JsonError("", "integer out of range");
  }
  return static_cast<int>(v);
}

std::uint32_t readUInt32(const Json& value) {
  // The range is checked in 64 bits, before narrowing: 4294967296 is refused instead of wrapping
  // to 0.
  const std::int64_t v = readInt64(value);
  if (v < 0 || v > 0xFFFFFFFFll) throw JsonError("", "integer out of range 0...4294967295");
  return static_cast<std::uint32_t>(v);
}

bool readBool(const Json& value) {
  if (!value.is_boolean()) throw JsonError("", std::string("expected a boolean, found ") + typeName(value));
  return value.get<bool>();
}

std::string readString(const Json& value) {
  if (!value.is_string()) throw JsonError("", std::string("expected a string, found ") + typeName(value));
  return value.get<std::string>();
}

std::optional<std::int64_t> decimalKey(std::string_view name) {
  std::size_t i = 0;
  bool negative = false;
  if (!name.empty() && name[0] == '-') {
    negative = true;
    i = 1;
  }
  // Eighteen digits always fit in an int64, so the loop below needs no overflow check. The sign is
  // not counted, and an empty name or a lone "-" gives none.
  if (i == name.size() || name.size() - i > 18) return std::nullopt;
  std::int64_t v = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    // For "-12" the value goes 1, then 12, and is negated at the end. Leading zeros are accepted,
    // so "007" gives 7.
    v = v * 10 + (name[i] - '0');
  }
  return negative ? -v : v;
}

void to_json(Json& out, const Uuid& value) { out = value.string(); }

void from_json(const Json& in, Uuid& value) {
  const std::string text = readString(in);
  const auto parsed = Uuid::parse(text);
  if (!parsed) throw JsonError("", "not a UUID: \"" + text + "\"");
  // Assigned only after a successful parse, so a failure leaves the target as it was.
  value = *parsed;
}

void to_json(Json& out, const Date& value) { out = value.sinceReferenceDate; }

void from_json(const Json& in, Date& value) { value = Date{readDouble(in)}; }

}  // namespace corvel::base
