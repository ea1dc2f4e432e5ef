/*
 * Turns the bytes of a safetensors file into a checked table of tensors and copies their values
 * out as typed vectors. Reading a file loads it whole, and the constructor then parses the header,
 * so an object exists only if each entry kept in its table passed the checks. The accessors look a
 * tensor up by name, compare its dtype and copy its span, relying on those checks instead of
 * repeating the bounds tests. Header and lookup failures become SafetensorsError, while failures
 * to open or read the file stay filesystem errors.
 */
#include "voxlet/tts/shared/safetensors_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>


namespace voxlet::tts {
namespace {

using Json = nlohmann::json;
// Lengths and element counts are held to this bound so that they still fit the signed integers
// that SafetensorsError carries.
constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// IEEE half precision to single, exactly (subnormals, infinities and NaN included).
float halfBitsToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  const uint32_t exponent = (h >> 10) & 0x1F;
  const uint32_t mantissa = h & 0x3FF;
  // Zero exponent means zero or a subnormal, worth mantissa times 2^-24; negating the magnitude
  // also keeps the sign of negative zero.
  if (exponent == 0) {
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -magnitude : magnitude;
  }
  // An all-ones exponent stays all ones in single precision: a zero mantissa gives infinity, any
  // other a NaN that keeps its payload bits.
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  // Adding 112 moves the exponent from bias 15 to bias 127, and the shift by 13 widens 10 mantissa
  // bits to 23. 0x3C00 has exponent 15, which becomes 127, so the result is 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Starts at the last byte, the most significant one, so the result doesn't depend on the host's
// byte order. The caller must make sure that eight bytes are there.
uint64_t readU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A JSON number taken as an integer (fractions cut toward zero); no value for
// anything else, or for a number outside the 64-bit range.
std::optional<int64_t> integerOf(const Json& value) {
  // The unsigned test comes first because the JSON library also counts unsigned numbers as
  // integers, and a value above 2^63 - 1 would otherwise turn negative.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > kInt64Max) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // 9.2e18 lies just under 2^63, so the cast below is always defined.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> safetensorsElementSize(std::string_view dtype) {
  // The keys view string literals, which live as long as the program, so the map can hold them
  // without copies.
  static const std::map<std::string_view, size_t> sizes = {
      {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E5M2", 1}, {"F8_E4M3", 1}, {"I16", 2},
      {"U16", 2},  {"F16", 2}, {"BF16", 2}, {"I32", 4},     {"U32", 4},     {"F32", 4},
      {"F64", 8},  {"I64", 8}, {"U64", 8}};
  const auto it = sizes.find(dtype);
  if (it == sizes.end()) return std::nullopt;
  return it->second;
}

std::string safetensorsShapeText(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// Checks run from the outside in: the length field, the JSON, then each entry's fields, offsets,
// dtype and shape. The first failure throws and discards the whole table, so a caller never gets
// part of one.
std::map<std::string, SafetensorsTensor> parseSafetensorsHeader(std::span<const uint8_t> bytes,
                                                                 std::string_view label) {
  const std::string L = std::string(label) + ": ";
  const auto count = static_cast<int64_t>(bytes.size());
  using K = SafetensorsError::Kind;
  if (bytes.size() < 8) throw SafetensorsError(K::invalidSize, L + "too small", 8, count);
  const uint64_t n = readU64(bytes.data());
  if (n > kInt64Max)
    throw SafetensorsError(K::invalidSize, L + "header length " + std::to_string(n) + " exceeds Int.max",
                           std::numeric_limits<int64_t>::max(), count);
  // The size is known to be at least 8 here, so the subtraction can't wrap. A 10-byte file that
  // claims a 3-byte header fails, since 3 is more than 2.
  if (n > bytes.size() - 8)
    throw SafetensorsError(K::invalidSize, L + "header overflow", count, static_cast<int64_t>(n));

  Json header;
  try {
    header = Json::parse(bytes.begin() + 8, bytes.begin() + 8 + static_cast<ptrdiff_t>(n));
  } catch (const Json::exception& e) {
    throw SafetensorsError(K::malformed, L + "header JSON parse failed: " + e.what());
  }
  if (!header.is_object()) throw SafetensorsError(K::malformed, L + "header is not a JSON object");

  const uint64_t dataStart = 8 + n;
  std::map<std::string, SafetensorsTensor> tensors;
  for (const auto& [key, entry] : header.items()) {
    if (key == "__metadata__" || !entry.is_object()) continue;
    const std::string quoted = "'" + key + "'";
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    // Types are tested before get() is called, because a mismatch there would throw the JSON
    // library's own exception and not a SafetensorsError.
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
      throw SafetensorsError(K::malformed, L + "malformed entry " + quoted);
    SafetensorsTensor t;
    t.dtype = dtype->get<std::string>();
    for (const auto& d : *shape) {
      const auto dim = integerOf(d);
      if (!dim || *dim < 0) throw SafetensorsError(K::malformed, L + "bad shape for " + quoted);
      t.shape.push_back(*dim);
    }
    const auto begin = integerOf((*offsets)[0]);
    const auto end = integerOf((*offsets)[1]);
    // With begin not negative and end not below it, both convert to unsigned without changing
    // value.
    if (!begin || !end || *begin < 0) throw SafetensorsError(K::malformed, L + "bad offsets for " + quoted);
    if (*end < *begin) throw SafetensorsError(K::invalidSize, L + "negative span for " + quoted, *begin, *end);
    const uint64_t fileEnd = dataStart + static_cast<uint64_t>(*end);  // both below 2^63: no wrap
    // Testing the end is enough, since begin can't lie beyond it. The reported position is capped
    // because the sum may pass the signed maximum.
    if (fileEnd > bytes.size())
      throw SafetensorsError(K::invalidSize, L + "tensor " + quoted + " overflows file", count,
                             fileEnd > kInt64Max ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(fileEnd));
    t.byteOffset = dataStart + static_cast<uint64_t>(*begin);
    t.byteCount = static_cast<uint64_t>(*end - *begin);

    // The span must hold exactly the elements the dtype and shape describe.
    const auto size = safetensorsElementSize(t.dtype);
    if (!size) throw SafetensorsError(K::malformed, L + "tensor " + quoted + ": unsupported dtype " + t.dtype);
    // Starting from one makes an empty shape a scalar with a single element.
    uint64_t elements = 1;
    for (const int64_t dim : t.shape) {
      // Dividing the limit tests the product before it is formed, and the zero test avoids a
      // division by zero. For 4294967296 twice, the limit divided by the second is 2147483647,
      // less than the first, so it throws.
      if (dim != 0 && elements > kInt64Max / static_cast<uint64_t>(dim))
        throw SafetensorsError(K::malformed, L + "tensor " + quoted + ": shape overflow");
      elements *= static_cast<uint64_t>(dim);
    }
    // Shape [2, 3] of F32 needs 6 * 4 = 24 bytes, neither more nor fewer. This equality is what
    // lets the accessors divide a span by the element size with no remainder.
    if (elements > kInt64Max / *size || elements * *size != t.byteCount)
      throw SafetensorsError(K::malformed, L + "tensor " + quoted + ": shape " + safetensorsShapeText(t.shape) +
                                               " of " + t.dtype + " does not match its " +
                                               std::to_string(t.byteCount) + " data bytes");
    tensors.emplace(key, std::move(t));
  }
  return tensors;
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::filesystem::filesystem_error("cannot open file", path,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::filesystem::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
  return bytes;
}

SafetensorsFile SafetensorsFile::read(const std::filesystem::path& path) {
  return SafetensorsFile(readFileBytes(path), path.filename().string());
}

// Members initialize in the order the class declares them, so bytes_ and label_ are filled before
// the parser reads them; tensors_ must stay declared last.
SafetensorsFile::SafetensorsFile(std::vector<uint8_t> bytes, std::string label)
    : bytes_(std::move(bytes)), label_(std::move(label)), tensors_(parseSafetensorsHeader(bytes_, label_)) {}

// The pointer leads into this object's map and must not outlive the file.
const SafetensorsTensor* SafetensorsFile::find(const std::string& name) const {
  const auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

// Returns a view into bytes_, not a copy. The tensor must come from this file, because its offsets
// were checked against this file's size only.
std::span<const uint8_t> SafetensorsFile::data(const SafetensorsTensor& tensor) const {
  return std::span<const uint8_t>(bytes_).subspan(tensor.byteOffset, tensor.byteCount);
}

const SafetensorsTensor& SafetensorsFile::require(const std::string& name) const {
  if (const auto* t = find(name)) return *t;
  throw SafetensorsError(SafetensorsError::Kind::malformed, label_ + ": missing tensor '" + name + "'");
}

namespace {
// Copies with memcpy because a tensor may start at an offset that isn't aligned for T. The empty
// case is skipped since the pointers may then be null.
template <class T>
std::vector<T> copyValues(std::span<const uint8_t> bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}
SafetensorsError wrongDtype(const std::string& label, const std::string& name, std::string_view want,
                            const std::string& got) {
  return SafetensorsError(SafetensorsError::Kind::malformed,
                          label + ": tensor '" + name + "': expected " + std::string(want) + ", got " + got);
}
}  // namespace

std::vector<float> SafetensorsFile::floats(const std::string& name) const {
  const auto& t = require(name);
  const auto bytes = data(t);
  if (t.dtype == "F32") return copyValues<float>(bytes);
  if (t.dtype == "F16") {
    const auto halves = copyValues<uint16_t>(bytes);
    std::vector<float> out(halves.size());
    for (size_t i = 0; i < halves.size(); ++i) out[i] = halfBitsToFloat(halves[i]);
    return out;
  }
  if (t.dtype == "BF16") {
    const auto raw = copyValues<uint16_t>(bytes);
    std::vector<float> out(raw.size());
    // BF16 is the upper half of a single-precision value, so a shift restores it: 0x3F80 becomes
    // 0x3F800000, which is 1.0.
    for (size_t i = 0; i < raw.size(); ++i) out[i] = std::bit_cast<float>(static_cast<uint32_t>(raw[i]) << 16);
    return out;
  }
  throw wrongDtype(label_, name, "F32, F16 or BF16", t.dtype);
}

// Accepts the exact dtype only: an I64 tensor throws here and is never narrowed.
std::vector<int32_t> SafetensorsFile::int32Values(const std::string& name) const {
  const auto& t = require(name);
  if (t.dtype != "I32") throw wrongDtype(label_, name, "I32", t.dtype);
  return copyValues<int32_t>(data(t));
}

std::vector<int64_t> SafetensorsFile::int64Values(const std::string& name) const {
  const auto& t = require(name);
  if (t.dtype != "I64") throw wrongDtype(label_, name, "I64", t.dtype);
  return copyValues<int64_t>(data(t));
}

}  // namespace voxlet::tts
