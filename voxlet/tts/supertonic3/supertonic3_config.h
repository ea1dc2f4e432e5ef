// The Supertonic3 engine's value types: the model configuration ("tts.json"),
// the vector-estimator choice and its quantization, the ten built-in voices,
// the voice style file records and the loader that turns one voice style file
// into the flat style arrays the synthesizer feeds to the models.
//
// Plain values; the only input and output is the voice style loader reading
// one file. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::tts {

struct Supertonic3Config {
  struct AEConfig {
    int64_t sampleRate = 0;     // "sample_rate", Hz
    int64_t baseChunkSize = 0;  // "base_chunk_size", samples per base chunk
    bool operator==(const AEConfig&) const = default;
  };
  struct TTLConfig {
    int64_t chunkCompressFactor = 0;  // "chunk_compress_factor", base chunks per latent frame
    int64_t latentDim = 0;            // "latent_dim", latent channels per base chunk
    bool operator==(const TTLConfig&) const = default;
  };
  AEConfig ae;
  TTLConfig ttl;
  bool operator==(const Supertonic3Config&) const = default;

  // 44100 Hz, 512, 6, 24.
  static Supertonic3Config defaults();

  // Reads the "ae" and "ttl" objects, ignoring other keys. Every field must be
  // present, an integer and within its bounds (all positive, so no geometry
  // divides by zero); throws Supertonic3Error (configLoadFailed) naming the
  // first field that is not.
  static Supertonic3Config decode(std::string_view json);
  // As `decode`, except that a text that is not a whole configuration (not
  // JSON, a group or key missing, a value not an integer) gives the defaults
  // and sets `problem` to what `decode` would have thrown. A value out of its
  // bounds still throws.
  static Supertonic3Config decodeOrDefaults(std::string_view json, std::string& problem);
  std::string encode() const;
};

enum class Supertonic3Quantization { int8, int6, int4 };
const std::vector<Supertonic3Quantization>& allSupertonic3Quantizations();
std::string_view rawValue(Supertonic3Quantization q);
// Exact, case-sensitive.
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view text);

struct Supertonic3VectorEstimator {
  enum class Kind { dynamic, aneBucketed, fp16Dynamic };
  Kind kind = Kind::aneBucketed;
  Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // unused for fp16Dynamic

  static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
  static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
  static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
  // aneBucketed(int4).
  static Supertonic3VectorEstimator defaultChoice() { return aneBucketed(Supertonic3Quantization::int4); }

  // "dyn-<q>", "ane-<q>", or none for fp16Dynamic.
  std::optional<std::string> downloadVariant() const;

  bool operator==(const Supertonic3VectorEstimator& o) const {
    return kind == o.kind && (kind == Kind::fp16Dynamic || quantization == o.quantization);
  }
};

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
const std::vector<Supertonic3Voice>& allSupertonic3Voices();
inline constexpr Supertonic3Voice kDefaultSupertonic3Voice = Supertonic3Voice::m1;
// "F1" … "M5".
std::string_view rawValue(Supertonic3Voice voice);
std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view text);
// Upper-cases the name first, so "m1" finds M1.
std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name);
// "voice_styles/<raw value>.json", relative to the repository folder.
std::string fileName(Supertonic3Voice voice);

struct Supertonic3VoiceStyleData {
  struct Component {
    std::vector<std::vector<std::vector<float>>> data;
    std::vector<int64_t> dims;
    std::string type;
    bool operator==(const Component&) const = default;
  };
  Component styleTtl;  // "style_ttl"
  Component styleDp;   // "style_dp"
  bool operator==(const Supertonic3VoiceStyleData&) const = default;

  // Throws std::exception (nlohmann's) when a key is missing or of another type.
  static Supertonic3VoiceStyleData decode(std::string_view json);
  std::string encode() const;
};

struct Supertonic3VoiceStyle {
  std::string name;
  std::vector<float> ttlValues;
  std::vector<int64_t> ttlDims;
  std::vector<float> dpValues;
  std::vector<int64_t> dpDims;
  bool operator==(const Supertonic3VoiceStyle&) const = default;

  // Reads one voice style file. Throws Supertonic3Error: voiceStyleLoadFailed
  // (unreadable, or "decode: …"), voiceStyleShapeMismatch (dims other than
  // [1, 50, 256] and [1, 8, 16], "style_ttl" checked first). The value count
  // is left to the synthesizer's tensor check.
  static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace voxlet::tts
