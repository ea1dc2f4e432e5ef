/*
 * Reads and writes the engine's JSON records and maps its enums to the names used in files and
 * downloads. Configuration text goes through one field reader that separates damaged documents
 * from out-of-range values; the strict decoder reports both as errors, while the lenient one
 * replaces only damaged documents with defaults. A voice style passes from file to nested arrays,
 * has its declared shapes checked, and is then flattened. Nothing is shared between calls except
 * constant lists.
 */
#include "voxlet/tts/supertonic3/supertonic3_config.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/tts/supertonic3/supertonic3_constants.h"

namespace voxlet::tts {
namespace {

using nlohmann::json;

// A file that is not a whole configuration (not JSON, a group or key
// missing, a value of the wrong type), as against one whose values are out
// of bounds.
struct Damaged {
  // This type does not derive from std::exception, so a handler for that base will not stop it.
  // Both public configuration decoders catch it by name and turn the text into a Supertonic3Error.
  std::string detail;
};

// Bounds that keep every product of the latent geometry far inside 64 bits.
int64_t configField(const json& doc, const char* group, const char* key, int64_t max) {
  const std::string name = std::string(group) + "." + key;
  // Checking that the document and the group are objects comes before any access by key, so input
  // such as [1, 2] is reported as a missing group instead of raising a JSON library error.
  if (!doc.is_object() || !doc.contains(group) || !doc.at(group).is_object())
    throw Damaged{"missing object \"" + std::string(group) + "\""};
  const auto& object = doc.at(group);
  if (!object.contains(key)) throw Damaged{"missing key \"" + name + "\""};
  const auto& value = object.at(key);
  // The test looks at how the number is written: 1e9 parses as floating point and is refused
  // although its value is whole.
  if (!value.is_number_integer()) throw Damaged{"\"" + name + "\" is not an integer: " + value.dump()};
  // An unsigned value above INT64_MAX is capped before conversion. Otherwise 18446744073709551615
  // would turn into -1; capped, it still fails the upper bound, and the message prints the
  // original number from the document.
  const int64_t v = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX
                                                                                                : value.get<int64_t>();
  // Range failures use the public error type directly, so they pass through the lenient decoder's
  // handler instead of being replaced by defaults.
  if (v < 1 || v > max)
    throw Supertonic3Error::configLoadFailed("\"" + name + "\" must lie between 1 and " + std::to_string(max) +
                                             ", got " + value.dump());
  return v;
}

Supertonic3VoiceStyleData::Component component(const json& j) {
  Supertonic3VoiceStyleData::Component c;
  // The nested vectors take whatever lengths the file has, so rows may be uneven and nothing here
  // compares them with dims.
  c.data = j.at("data").get<std::vector<std::vector<std::vector<float>>>>();
  c.dims = j.at("dims").get<std::vector<int64_t>>();
  c.type = j.at("type").get<std::string>();
  return c;
}

json componentJson(const Supertonic3VoiceStyleData::Component& c) {
  return json{{"data", c.data}, {"dims", c.dims}, {"type", c.type}};
}

std::vector<float> flatten(const Supertonic3VoiceStyleData::Component& c) {
  int64_t product = 1;
  // The product of dims only sizes the reservation; the values appended decide the real length.
  // For dims [1, 50, 256] it reserves 12,800 floats, and data[0][1][0] lands at index 256 when the
  // first row is full.
  for (int64_t d : c.dims) product *= d;
  std::vector<float> values;
  if (product > 0) values.reserve(static_cast<size_t>(product));
  for (const auto& plane : c.data)
    for (const auto& row : plane) values.insert(values.end(), row.begin(), row.end());
  return values;
}

}  // namespace

Supertonic3Config Supertonic3Config::defaults() {
  // Values are matched to members by position, so this must follow the declaration order of the
  // two nested structs.
  return {{Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
          {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim}};
}

namespace {

Supertonic3Config decodeFields(std::string_view text) {
  json doc;
  try {
    // Only parsing sits inside the try block; the field checks below keep their own error types
    // and messages.
    doc = json::parse(text);
  } catch (const std::exception& e) {
    throw Damaged{std::string("not JSON: ") + e.what()};
  }
  Supertonic3Config c;
  c.ae.sampleRate = configField(doc, "ae", "sample_rate", 1'000'000);
  // With the compress factor at its limit of 4,096, this limit of 1,048,576 gives at most 2^32
  // samples per latent frame.
  c.ae.baseChunkSize = configField(doc, "ae", "base_chunk_size", 1 << 20);
  c.ttl.chunkCompressFactor = configField(doc, "ttl", "chunk_compress_factor", 1 << 12);
  c.ttl.latentDim = configField(doc, "ttl", "latent_dim", 1 << 12);
  return c;
}

}  // namespace

Supertonic3Config Supertonic3Config::decode(std::string_view text) {
  try {
    return decodeFields(text);
  } catch (const Damaged& d) {
    throw Supertonic3Error::configLoadFailed(d.detail);
  }
}

Supertonic3Config Supertonic3Config::decodeOrDefaults(std::string_view text, std::string& problem) {
  try {
    return decodeFields(text);
  } catch (const Damaged& d) {
    // The error object is built only for its text and is not thrown. On success the string is left
    // untouched, so a caller that tests it must pass it in empty.
    problem = Supertonic3Error::configLoadFailed(d.detail).what();
    return defaults();
  }
}

std::string Supertonic3Config::encode() const {
  // Bounds are not checked on writing, so a configuration outside them produces text that decoding
  // refuses.
  return json{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
              {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}}
      .dump();
}

const std::vector<Supertonic3Quantization>& allSupertonic3Quantizations() {
  static const std::vector<Supertonic3Quantization> all = {Supertonic3Quantization::int8, Supertonic3Quantization::int6,
                                                           Supertonic3Quantization::int4};
  return all;
}

std::string_view rawValue(Supertonic3Quantization q) {
  switch (q) {
    case Supertonic3Quantization::int8: return "int8";
    case Supertonic3Quantization::int6: return "int6";
    case Supertonic3Quantization::int4: return "int4";
  }
  return "int4";
}

std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view text) {
  // The search runs over the list of all quantizations, so a new one must be added there as well
  // as to the name switch to be found.
  for (auto q : allSupertonic3Quantizations())
    if (rawValue(q) == text) return q;
  return std::nullopt;
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
  switch (kind) {
    case Kind::dynamic: return "dyn-" + std::string(rawValue(quantization));
    case Kind::aneBucketed: return "ane-" + std::string(rawValue(quantization));
    case Kind::fp16Dynamic: return std::nullopt;
  }
  return std::nullopt;
}

const std::vector<Supertonic3Voice>& allSupertonic3Voices() {
  using V = Supertonic3Voice;
  static const std::vector<V> all = {V::f1, V::f2, V::f3, V::f4, V::f5, V::m1, V::m2, V::m3, V::m4, V::m5};
  return all;
}

std::string_view rawValue(Supertonic3Voice voice) {
  // Indexed by the enum's numeric value, so the names must stay in enum order: f1 is 0 and gives
  // "F1", m1 is 5 and gives "M1".
  static const char* names[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
  return names[static_cast<int>(voice)];
}

std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view text) {
  for (auto v : allSupertonic3Voices())
    if (rawValue(v) == text) return v;
  return std::nullopt;
}

std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name) {
  std::string upper(name);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which bytes above 127 can be where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return supertonic3VoiceFromRawValue(upper);
}

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + std::string(rawValue(voice)) + ".json"; }

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
  const json doc = json::parse(text);
  return {component(doc.at("style_ttl")), component(doc.at("style_dp"))};
}

std::string Supertonic3VoiceStyleData::encode() const {
  return json{{"style_ttl", componentJson(styleTtl)}, {"style_dp", componentJson(styleDp)}}.dump();
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) {
    // The error-code overloads keep these probes from throwing, so the caller still gets the load
    // error with a reason.
    std::error_code ec;
    const bool isFolder = std::filesystem::is_directory(file, ec);
    throw Supertonic3Error::voiceStyleLoadFailed(
        file.string(), isFolder ? "is a directory" : std::filesystem::exists(file, ec) ? "unreadable" : "no such file");
  }
  Supertonic3VoiceStyleData data;
  try {
    // Parse errors, missing keys and wrong types all arrive as std::exception and are rewrapped
    // with the path. An empty file also ends here, since empty text is not JSON.
    data = Supertonic3VoiceStyleData::decode(bytes.str());
  } catch (const std::exception& e) {
    throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + e.what());
  }
  using namespace Supertonic3Constants;
  const std::vector<int64_t> ttl = {1, ttlStyleTokens, ttlStyleDim}, dp = {1, dpStyleTokens, dpStyleDim};
  // Shapes are settled before flattening, so the reservations are always for 12,800 and 128
  // values.
  if (data.styleTtl.dims != ttl) throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttl, data.styleTtl.dims);
  if (data.styleDp.dims != dp) throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dp, data.styleDp.dims);
  // The style's name comes from the file name without its extension: "F2.json" gives "F2".
  return {file.stem().string(), flatten(data.styleTtl), data.styleTtl.dims, flatten(data.styleDp), data.styleDp.dims};
}

}  // namespace voxlet::tts
