/*
 * Converts between JSON values and the C++ types that link records hold, and between bytes and
 * base64. Reading is layered: find treats null as missing, require turns absence into an error,
 * the "as" functions check the type of one value, and the "get" and "opt" functions combine these
 * for a required or an optional key. The checks report through fail, which throws LinkDecodeError
 * with the key's name. The only shared data are two constant tables.
 */
#include "src/core/link/link_json.h"

#include <array>
#include <cmath>
#include <limits>

namespace corvel::core::linkjson {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, built at compile time: 'A' gives 0, '/' gives 63, and a byte outside
// the alphabet, '=' included, gives -1.
constexpr std::array<std::int8_t, 256> makeReverse() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = makeReverse();

// Being noreturn lets asInt end in a call to it without a return statement.
[[noreturn]] void fail(std::string_view key, std::string_view problem) {
  throw LinkDecodeError(std::string(problem) + " for key \"" + std::string(key) + "\"");
}

}  // namespace

std::string base64Encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, exactly what the
  // writes below fill.
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The absent bytes count as zero bits. The single byte 0x4D becomes "TQ==", and 0x4D 0x61
    // becomes "TWE=".
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  // Refuses a missing pad, and keeps text[i + k] in range for each group of four below.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Counts at most two pads, so "A===" still has an '=' at k = 1, where the alphabet lookup
  // refuses it.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // Sized once and written in place: file chunks of a megabyte pass through here.
  Bytes out(text.size() / 4 * 3);
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      std::int8_t v;
      if (c == '=' && last && k >= 4 - pad) {
        v = 0;
      } else {
        v = kReverse[c];
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Each group carries 24 bits, and a pad drops a byte from the last one: "TWE=" gives two
    // bytes, "TQ==" only the first.
    out[o++] = static_cast<std::uint8_t>(n >> 16);
    if (!(last && pad == 2)) out[o++] = static_cast<std::uint8_t>(n >> 8);
    if (!(last && pad >= 1)) out[o++] = static_cast<std::uint8_t>(n);
  }
  // The buffer was sized as if there were no padding, so up to two unused bytes are cut off here.
  out.resize(o);
  return out;
}

Json parse(const char* begin, const char* end) {
  try {
    return Json::parse(begin, end);
  } catch (const Json::exception& e) {
    // Translates the JSON library's exception, so that callers handle malformed text and wrong
    // values as one error type.
    throw LinkDecodeError(e.what());
  }
}

std::string dump(const Json& value) { return base::encodeCompact(value); }

const Json& object(const Json& value, std::string_view what) {
  if (!value.is_object()) fail(what, "expected an object");
  return value;
}

// The pointer leads into the given object, so it is valid only while that object lives and the
// entry is not changed or removed.
const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& require(const Json& object, std::string_view key) {
  // Checked before find, which returns nullptr for a non-object too and would have this reported
  // as a missing value.
  if (!object.is_object()) fail(key, "expected an object");
  const Json* v = find(object, key);
  if (v == nullptr) fail(key, "missing value");
  return *v;
}

std::string asString(const Json& value, std::string_view key) {
  if (!value.is_string()) fail(key, "expected a string");
  return value.get_ref<const std::string&>();
}

bool asBool(const Json& value, std::string_view key) {
  if (!value.is_boolean()) fail(key, "expected a Boolean");
  return value.get<bool>();
}

std::int64_t asInt(const Json& value, std::string_view key) {
  // is_number_integer is also true for unsigned values; those go to the branch below, which
  // refuses anything above the signed maximum, such as 9223372036854775808. A number written as
  // 1.0 is a float and matches neither branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(key, "integer out of range");
    return static_cast<std::int64_t>(u);
  }
  fail(key, "expected an integer");
}

double asDouble(const Json& value, std::string_view key) {
  if (!value.is_number()) fail(key, "expected a number");
  const double d = value.get<double>();
  // A literal too large for a double reads as infinity: refused like any
  // value that could not be written back.
  if (!std::isfinite(d)) fail(key, "number out of range");
  return d;
}

Bytes asBytes(const Json& value, std::string_view key) {
  auto bytes = base64Decode(asString(value, key));
  if (!bytes) fail(key, "invalid base64");
  // Moves the buffer out of the optional; returning *bytes alone would copy it.
  return std::move(*bytes);
}

namespace {

// The value under key read by `read`, or none when it is missing or null.
template <typename Read>
auto optionalOf(const Json& object, std::string_view key, Read read) -> std::optional<decltype(read(object, key))> {
  const Json* v = find(object, key);
  if (v == nullptr) return std::nullopt;
  // Only absence gives none: a value that is present but of the wrong type still throws from read.
  return read(*v, key);
}

}  // namespace

std::string getString(const Json& o, std::string_view key) { return asString(require(o, key), key); }
bool getBool(const Json& o, std::string_view key) { return asBool(require(o, key), key); }
std::int64_t getInt(const Json& o, std::string_view key) { return asInt(require(o, key), key); }
double getDouble(const Json& o, std::string_view key) { return asDouble(require(o, key), key); }
Bytes getBytes(const Json& o, std::string_view key) { return asBytes(require(o, key), key); }

std::optional<std::string> optString(const Json& o, std::string_view key) { return optionalOf(o, key, asString); }
std::optional<bool> optBool(const Json& o, std::string_view key) { return optionalOf(o, key, asBool); }
std::optional<std::int64_t> optInt(const Json& o, std::string_view key) { return optionalOf(o, key, asInt); }
std::optional<double> optDouble(const Json& o, std::string_view key) { return optionalOf(o, key, asDouble); }
std::optional<Bytes> optBytes(const Json& o, std::string_view key) { return optionalOf(o, key, asBytes); }

const Json& array(const Json& value, std::string_view key) {
  if (!value.is_array()) fail(key, "expected an array");
  return value;
}

base::Uuid asUuid(const Json& value, std::string_view key) {
  auto id = base::Uuid::parse(asString(value, key));
  if (!id) fail(key, "invalid UUID");
  return *id;
}
base::Uuid getUuid(const Json& o, std::string_view key) { return asUuid(require(o, key), key); }
std::optional<base::Uuid> optUuid(const Json& o, std::string_view key) { return optionalOf(o, key, asUuid); }
base::Date getDate(const Json& o, std::string_view key) { return base::Date{getDouble(o, key)}; }

Json number(double value, std::string_view key) {
  // JSON has no notation for NaN or infinity. Failing here, before the value enters the tree, lets
  // the error name the key.
  if (!std::isfinite(value)) throw LinkEncodeError("non-finite number for key \"" + std::string(key) + "\"");
  return value;
}

}  // namespace corvel::core::linkjson
