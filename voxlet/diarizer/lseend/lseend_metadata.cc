/*
 * Reads the model geometry from JSON, writes it back and checks that it can be used. Keys in snake
 * or camel case are first brought to one spelling, then a table of integer fields drives parsing,
 * output and range checks alike. Parsing alone does not apply the limits; validate must run before
 * the sizes are used to make queues or arrays.
 */
#include "voxlet/diarizer/lseend/lseend_metadata.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/lseend/lseend_error.h"

namespace voxlet {

namespace {

using json = nlohmann::json;

// The integer fields in declaration order (frameDurationSeconds is the float).
struct IntField {
  const char* name;
  int64_t LSEENDMetadata::*member;
};
// An entry here makes the field required in JSON, part of toJson's output and, unless validate
// exempts it, strictly positive.
constexpr IntField kIntFields[] = {
    {"chunkSize", &LSEENDMetadata::chunkSize},     {"maxSpeakers", &LSEENDMetadata::maxSpeakers},
    {"sampleRate", &LSEENDMetadata::sampleRate},   {"maxNspks", &LSEENDMetadata::maxNspks},
    {"hopLength", &LSEENDMetadata::hopLength},     {"winLength", &LSEENDMetadata::winLength},
    {"nMels", &LSEENDMetadata::nMels},             {"contextSize", &LSEENDMetadata::contextSize},
    {"subsampling", &LSEENDMetadata::subsampling}, {"convDelay", &LSEENDMetadata::convDelay},
    {"nUnits", &LSEENDMetadata::nUnits},           {"nHeads", &LSEENDMetadata::nHeads},
    {"encNLayers", &LSEENDMetadata::encNLayers},   {"decNLayers", &LSEENDMetadata::decNLayers},
    {"convKernelSize", &LSEENDMetadata::convKernelSize},
};
constexpr const char* kFloatField = "frameDurationSeconds";

[[noreturn]] void refuseMetadata(const std::string& detail) {
  throw LSEENDError::initializationFailed("Invalid LS-EEND model configuration: " + detail);
}

// Elements of a shape, or refusal when the product passes what one array may hold.
int64_t checkedElements(std::initializer_list<int64_t> dims, const char* what) {
  constexpr int64_t kMaxElements = int64_t{1} << 31;
  int64_t n = 1;
  for (int64_t d : dims) {
    // Dividing before multiplying keeps n * d from overflowing. With n = 2^20 and d = 4096 the
    // quotient is 2^19, so the shape is refused; a product of exactly 2^31 passes.
    if (d > 0 && n > kMaxElements / d) refuseMetadata(std::string(what) + " is too large");
    n *= d;
  }
  return n;
}

}  // namespace

// For example, max_nspks becomes maxNspks and _n__mels_ becomes _nMels_.
std::string lseendKeyFromSnakeCase(const std::string& key) {
  // Leading and trailing underscores stay; inner runs of them join words, the
  // first word lower-cased and every later one capitalised.
  const size_t first = key.find_first_not_of('_');
  if (first == std::string::npos) return key;
  const size_t last = key.find_last_not_of('_');
  std::vector<std::string> words;
  std::string word;
  for (size_t i = first; i <= last; ++i) {
    if (key[i] != '_') {
      word += key[i];
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  words.push_back(std::move(word));
  // A key without inner underscores is returned untouched, which keeps a camel-case key such as
  // chunkSize from being lower-cased.
  if (words.size() == 1) return key;
  auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  std::string out = key.substr(0, first);
  for (size_t w = 0; w < words.size(); ++w)
    for (size_t i = 0; i < words[w].size(); ++i) {
      // toupper and tolower need a value in the unsigned char range; other negative values are
      // undefined.
      const auto c = static_cast<unsigned char>(words[w][i]);
      out += (w > 0 && i == 0) ? static_cast<char>(std::toupper(c)) : lower(c);
    }
  return out + key.substr(last + 1);
}

// Smallest power of two not below winLength: 200 gives 256, and 256 stays 256.
int64_t LSEENDMetadata::nFFT() const {
  if (winLength <= 0) return 0;
  int64_t n = 1;
  while (n < winLength) n <<= 1;
  return n;
}

LSEENDMetadata LSEENDMetadata::fromJson(const json& j) {
  if (!j.is_object()) refuseMetadata("the configuration is not a JSON object");
  std::map<std::string, const json*> byName;
  // If both spellings of a key are present, the later in the object's sorted order wins:
  // chunk_size over chunkSize, as _ sorts after S. The stored pointers refer into j.
  for (const auto& [key, value] : j.items()) byName[lseendKeyFromSnakeCase(key)] = &value;
  auto lookup = [&](const char* name) -> const json& {
    auto it = byName.find(name);
    if (it == byName.end()) refuseMetadata(std::string("missing key ") + name);
    return *it->second;
  };
  LSEENDMetadata m;
  for (const IntField& f : kIntFields) {
    const json& v = lookup(f.name);
    // A value written as 4.0 is a floating-point number to the parser and is refused.
    if (!v.is_number_integer()) refuseMetadata(std::string(f.name) + " is not an integer");
    // A larger unsigned value would not survive the conversion to int64_t.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      refuseMetadata(std::string(f.name) + " is out of range");
    m.*(f.member) = v.get<int64_t>();
  }
  const json& d = lookup(kFloatField);
  if (!d.is_number()) refuseMetadata(std::string(kFloatField) + " is not a number");
  m.frameDurationSeconds = d.get<float>();
  return m;
}

LSEENDMetadata LSEENDMetadata::fromJsonText(const std::string& text) {
  // Exceptions are switched off, so bad text comes back as a discarded value and is reported as an
  // LSEENDError.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) refuseMetadata("the configuration is not valid JSON");
  return fromJson(j);
}

json LSEENDMetadata::toJson() const {
  json j = json::object();
  for (const IntField& f : kIntFields) j[f.name] = this->*(f.member);
  j[kFloatField] = frameDurationSeconds;
  return j;
}

void LSEENDMetadata::validate() const {
  for (const IntField& f : kIntFields) {
    const int64_t v = this->*(f.member);
    const bool mayBeZero = f.member == &LSEENDMetadata::contextSize || f.member == &LSEENDMetadata::convDelay;
    if (v < 0 || (v == 0 && !mayBeZero))
      refuseMetadata(std::string(f.name) + " must be " + (mayBeZero ? "at least 0" : "positive") + ", not " +
                     std::to_string(v));
  }
  // NaN needs the isfinite test, as comparing it with 0 is false.
  if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0)
    refuseMetadata("frameDurationSeconds must be a positive number");
  if (headDim() < 1)
    refuseMetadata("nUnits (" + std::to_string(nUnits) + ") is smaller than nHeads (" + std::to_string(nHeads) + ")");
  // Bounds winLength before nFFT is called below, whose doubling could otherwise overflow.
  if (winLength > (int64_t{1} << 24)) refuseMetadata("winLength is too large");
  // The feature windows overlap by their context; a negative overlap would
  // let the queues' read heads run past what they hold.
  if (2 * contextSize + 1 < subsampling)
    refuseMetadata("contextSize " + std::to_string(contextSize) + " leaves no feature context for subsampling " +
                   std::to_string(subsampling));
  // Matches the audio queue's overlap of two halves less one hop. The halving matters for
  // winLength 1, where nFFT is 1, both halves are 0 and every positive hop is refused.
  if (hopLength > 2 * (nFFT() / 2)) refuseMetadata("hopLength is longer than the analysis frame");
  checkedElements({chunkSize, subsampling, contextSize + 1, nMels}, "the feature window");
  checkedElements({hopLength, subsampling, chunkSize}, "the audio chunk");
  checkedElements({encNLayers, nHeads, headDim(), headDim()}, "the encoder state");
  checkedElements({decNLayers, maxNspks, nHeads, headDim(), headDim()}, "the decoder state");
  checkedElements({encNLayers, convKernelSize, nUnits}, "the convolution cache");
  checkedElements({nUnits, 2 * convDelay + 1}, "the convolution window");
  // chunkSize + convDelay is also the length of the provider's decoder mask.
  checkedElements({chunkSize + convDelay, maxSpeakers}, "the probability output");
}

}  // namespace voxlet
