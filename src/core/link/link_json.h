// The link's JSON conventions, shared by every record that travels between the
// recording machine and its viewers, in signals and in realtime frames.
//
// Writing: objects come out compact with their keys sorted, an absent optional
// is left out, byte buffers are padded base64, UUIDs upper-case, dates seconds
// since 2001, and a non-finite double makes the write fail (LinkEncodeError, or
// base::JsonError from inside the session document): the message is then
// unsendable, never sent with a silent null.
//
// Reading: a missing key and null both mean absent; unknown keys are ignored;
// a required key that is missing or null, a value of the wrong JSON type, an
// integer out of range or written as a fraction, bad base64 or an unknown
// enumeration name fails the whole message with LinkDecodeError.
//
// Pure functions; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "src/base/date.h"
#include "src/base/json.h"
#include "src/base/uuid.h"
#include "src/core/link/bytes.h"

namespace corvel::core {

using Json = base::Json;

// The version of the link protocol this build speaks, carried in every hello,
// passcode exchange start and signal. A host refuses a peer of any other
// version (there is no negotiation), so any change to what goes on the wire
// that a peer of the last version would misread raises it: 5 is the live
// update whose notes are the changed ones, and the host's answer to a note it
// did not take.
inline constexpr std::int64_t linkProtocolVersion = 5;

// A received message that cannot be read. Errors of the session document's
// own records inside a message are base::JsonError, this type's base.
class LinkDecodeError : public base::JsonError {
 public:
  explicit LinkDecodeError(const std::string& reason) : base::JsonError("", reason) {}
};

// A message that cannot be written (a non-finite number).
class LinkEncodeError : public base::JsonError {
 public:
  explicit LinkEncodeError(const std::string& reason) : base::JsonError("", reason) {}
};

namespace linkjson {

std::string base64Encode(ByteView bytes);
// Standard alphabet with padding; anything else (whitespace, a missing pad,
// stray characters) gives none.
std::optional<Bytes> base64Decode(std::string_view text);

// Parses one JSON text. Throws LinkDecodeError on malformed JSON.
Json parse(const char* begin, const char* end);
inline Json parse(std::string_view text) { return parse(text.data(), text.data() + text.size()); }
// Compact text with sorted keys. Throws base::JsonError when a number anywhere
// in the tree is not finite.
std::string dump(const Json& value);

// The object itself; throws when the value is not an object.
const Json& object(const Json& value, std::string_view what);

// The value under key, or nullptr when it is missing or null.
const Json* find(const Json& object, std::string_view key);
const Json& require(const Json& object, std::string_view key);

std::string asString(const Json& value, std::string_view key);
bool asBool(const Json& value, std::string_view key);
std::int64_t asInt(const Json& value, std::string_view key);
double asDouble(const Json& value, std::string_view key);
Bytes asBytes(const Json& value, std::string_view key);

std::string getString(const Json& object, std::string_view key);
bool getBool(const Json& object, std::string_view key);
std::int64_t getInt(const Json& object, std::string_view key);
double getDouble(const Json& object, std::string_view key);
Bytes getBytes(const Json& object, std::string_view key);
std::optional<std::string> optString(const Json& object, std::string_view key);
std::optional<bool> optBool(const Json& object, std::string_view key);
std::optional<std::int64_t> optInt(const Json& object, std::string_view key);
std::optional<double> optDouble(const Json& object, std::string_view key);
std::optional<Bytes> optBytes(const Json& object, std::string_view key);

// A finite double as a JSON number; throws LinkEncodeError otherwise.
Json number(double value, std::string_view key);
inline Json bytes(ByteView value) { return base64Encode(value); }

const Json& array(const Json& value, std::string_view key);
base::Uuid asUuid(const Json& value, std::string_view key);
base::Uuid getUuid(const Json& object, std::string_view key);
std::optional<base::Uuid> optUuid(const Json& object, std::string_view key);
base::Date getDate(const Json& object, std::string_view key);
inline Json uuid(const base::Uuid& value) { return value.string(); }
inline Json date(base::Date value) { return number(value.sinceReferenceDate, "date"); }

// A record that brings its own from_json (the session document's records).
template <typename T>
T record(const Json& object, std::string_view key) {
  return base::required<T>(object, key);
}
template <typename T>
std::optional<T> optRecord(const Json& object, std::string_view key) {
  return base::optional<T>(object, key);
}

using base::putOptional;

// The enumeration value whose wire name stands at the same index of `names`,
// or none for a name it does not know.
template <typename E, std::size_t N>
std::optional<E> fromNames(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace linkjson
}  // namespace corvel::core
