// The JSON conventions every saved document and link message follows.
//
// Writing: build an nlohmann::json tree (objects keep their keys sorted), then
// encodePretty() for session documents (one member per line, keys ascending)
// or encodeCompact() for link messages and sidecars. Both refuse a tree that
// holds a number that is not finite by throwing JsonError: a save fails
// loudly instead of writing a silent null. Invalid UTF-8 in a string is
// replaced by U+FFFD rather than failing the write.
//
// Reading: parse() turns text into a tree (JsonError on bad syntax); the
// read helpers below take the tree apart strictly: a required key that is
// missing or null is an error, an optional key that is missing or null is
// absent, a value of the wrong JSON type is an error, integers must carry no
// fraction and fit their type, doubles must be finite. Unknown keys are never
// looked at. Errors carry the path of the value that failed ("words[3].start").
//
// Conventions of the shared value types: Uuid is an upper-case string (read
// in either case), Date a number of seconds since 2001-01-01 UTC, ClosedRange
// a two-element array [lower, upper] with lower <= upper.
//
// Record types plug in through ADL: to_json(Json&, const T&) and
// from_json(const Json&, T&) in the type's namespace; from_json implementations
// use these helpers and throw JsonError. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/base/closed_range.h"
#include "src/base/date.h"
#include "src/base/uuid.h"

namespace corvel::base {

using Json = nlohmann::json;

// A document or value that cannot be read or written. what() names the path
// of the failing value and the reason.
class JsonError : public std::runtime_error {
 public:
  JsonError(std::string path, const std::string& reason);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  // The same error seen from one level further out ("start" inside "words[3]").
  JsonError within(std::string_view outer) const;

 private:
  std::string path_;
  std::string reason_;
};

// Pretty-printed, keys sorted; throws JsonError on a non-finite number.
std::string encodePretty(const Json& value);
// Compact, keys sorted; throws JsonError on a non-finite number.
std::string encodeCompact(const Json& value);
// Throws JsonError naming the first non-finite number in the tree.
void requireFinite(const Json& value);
// Parses JSON text; throws JsonError on malformed or truncated text.
Json parse(std::string_view text);

// ---- Reading -------------------------------------------------------------

// The object itself, or JsonError when the value is not an object.
const Json& requireObject(const Json& value);
// The value of a required key: JsonError when absent or null.
const Json& member(const Json& object, std::string_view key);
// The value of an optional key, or nullptr when absent or null.
const Json* optionalMember(const Json& object, std::string_view key);

double readDouble(const Json& value);
std::int64_t readInt64(const Json& value);
std::uint32_t readUInt32(const Json& value);
int readInt(const Json& value);
bool readBool(const Json& value);
std::string readString(const Json& value);
// "12" -> 12; anything but an optional minus and decimal digits is none.
std::optional<std::int64_t> decimalKey(std::string_view name);

// Reads any supported type: the primitives above, Uuid, Date, ClosedRange,
// std::vector of a supported type, std::optional of one (null reads as
// absent), and record types that provide from_json.
template <class T>
T read(const Json& value);

namespace detail {
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
T read(const Json& value) {
  if constexpr (std::is_same_v<T, double>) {
    return readDouble(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return readBool(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return readInt64(value);
  } else if constexpr (std::is_same_v<T, int>) {
    return readInt(value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return readUInt32(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return readString(value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.is_null()) return T{};
    return T{read<typename T::value_type>(value)};
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) throw JsonError("", "expected an array");
    T out;
    out.reserve(value.size());
    std::size_t i = 0;
    for (const Json& element : value) {
      try {
        out.push_back(read<typename T::value_type>(element));
      } catch (const JsonError& e) {
        throw e.within("[" + std::to_string(i) + "]");
      }
      ++i;
    }
    return out;
  } else {
    T out{};
    from_json(value, out);
    return out;
  }
}

// A required key read as T.
template <class T>
T required(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  try {
    return read<T>(value);
  } catch (const JsonError& e) {
    throw e.within(key);
  }
}

// An optional key read as T; absent or null gives none.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
  const Json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  try {
    return read<T>(*value);
  } catch (const JsonError& e) {
    throw e.within(key);
  }
}

// A map keyed by integers, written as an object whose member names are the
// decimal numbers; a member name that is not a decimal integer is an error.
template <class V>
std::map<int, V> readIntKeyedMap(const Json& value) {
  if (!value.is_object()) throw JsonError("", "expected an object");
  std::map<int, V> out;
  for (const auto& [name, element] : value.items()) {
    const auto key = decimalKey(name);
    if (!key || *key < std::numeric_limits<int>::min() || *key > std::numeric_limits<int>::max()) {
      throw JsonError(name, "member name is not a decimal integer");
    }
    try {
      out.emplace(static_cast<int>(*key), read<V>(element));
    } catch (const JsonError& e) {
      throw e.within(name);
    }
  }
  return out;
}

template <class V>
Json writeIntKeyedMap(const std::map<int, V>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[std::to_string(key)] = value;
  return out;
}

// Sets object[key] only when the optional holds a value.
template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// ---- The shared value types ----------------------------------------------

void to_json(Json& out, const Uuid& value);
void from_json(const Json& in, Uuid& value);
void to_json(Json& out, const Date& value);
void from_json(const Json& in, Date& value);

template <class T>
void to_json(Json& out, const ClosedRange<T>& value) {
  out = Json::array({value.lower, value.upper});
}

template <class T>
void from_json(const Json& in, ClosedRange<T>& value) {
  if (!in.is_array() || in.size() != 2) throw JsonError("", "expected an array of two numbers");
  T lower = read<T>(in[0]);
  T upper = read<T>(in[1]);
  if (lower > upper) throw JsonError("", "range's first element is greater than its second");
  value = ClosedRange<T>{lower, upper};
}

}  // namespace corvel::base
