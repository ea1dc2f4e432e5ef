/*
 * Turns a JSON symbol table and voice pack files into in-memory values and answers lookups on
 * them. One UTF-8 walker serves both loading, where it filters the keys, and encoding, where it
 * splits the text, so a stored key and a scanned piece match byte for byte. Both voice pack
 * loaders end in the same constructor, whose size check is what lets the row slicing use plain
 * pointer arithmetic.
 */
#include "voxlet/tts/kokoro/ruzuzavav_vocab.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "voxlet/tts/kokoro/ruzuzavav_constants.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace {

static_assert(std::endian::native == std::endian::little, "voice packs are read as native little-endian floats");

std::string readWhole(const std::filesystem::path& url) {
  std::ifstream in(url, std::ios::binary);
  if (!in) throw std::filesystem::filesystem_error("cannot read file", url, std::make_error_code(std::errc::io_error));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Length in bytes of the UTF-8 sequence starting with `lead` (1 for a stray byte).
size_t scalarLength(unsigned char lead) {
  // The lead byte alone decides the length: 0xC9, the first byte of "ə", shifted right by five
  // gives 6, so two bytes.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

template <class F>
void forEachScalar(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    // Clipping to the bytes that remain turns a sequence cut off at the end of the text into one
    // short piece. The length is at least 1, so the loop advances on every turn.
    size_t n = std::min(scalarLength(static_cast<unsigned char>(text[i])), text.size() - i);
    f(text.substr(i, n));
    i += n;
  }
}

}  // namespace

RuzuzaVavVocab RuzuzaVavVocab::load(const std::filesystem::path& url) {
  std::error_code ec;
  // With an error code the lookup does not throw, so a path whose status cannot be read is also
  // reported as missing.
  if (!std::filesystem::exists(url, ec)) throw RuzuzaVavError::vocabMissing(url.string());
  auto json = nlohmann::json::parse(readWhole(url));
  if (!json.is_object()) throw RuzuzaVavError::vocabParseFailed(url.string(), "expected top-level JSON object");
  RuzuzaVavVocab vocab;
  for (const auto& [key, value] : json.items()) {
    // Other keys are skipped without failing the load. The last test compares the length announced
    // by the lead byte with the real size, because a clipped sequence would still count as one
    // scalar.
    if (key.empty() || phonemeLength(key) != 1 || scalarLength(static_cast<unsigned char>(key[0])) != key.size())
      continue;
    if (!value.is_number_integer()) continue;
    const auto id = value.get<int64_t>();
    // An unsigned value above the int64 maximum wraps when read as signed: 18446744073709551615
    // would become -1 and pass the range test below. It is therefore tested in its unsigned form
    // first.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      throw RuzuzaVavError::vocabParseFailed(url.string(), "id of '" + key + "' does not fit 32 bits");
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
      throw RuzuzaVavError::vocabParseFailed(url.string(), "id of '" + key + "' does not fit 32 bits");
    vocab.map.emplace(key, static_cast<int32_t>(id));
  }
  return vocab;
}

int RuzuzaVavVocab::phonemeLength(std::string_view phonemes) {
  int n = 0;
  forEachScalar(phonemes, [&](std::string_view) { ++n; });
  return n;
}

std::vector<int32_t> RuzuzaVavVocab::encode(std::string_view phonemes) const {
  const int n = phonemeLength(phonemes);
  if (n > RuzuzaVavConstants::maxPhonemeLength) throw RuzuzaVavError::phonemeSequenceTooLong(n);
  std::vector<int32_t> ids;
  ids.reserve(size_t(n) + 2);
  ids.push_back(RuzuzaVavConstants::bosTokenId);
  // The map is looked up by std::string, so one buffer is refilled for each scalar instead of
  // building a new string.
  std::string key;
  forEachScalar(phonemes, [&](std::string_view scalar) {
    key.assign(scalar);
    if (auto it = map.find(key); it != map.end()) ids.push_back(it->second);
  });
  ids.push_back(RuzuzaVavConstants::eosTokenId);
  return ids;
}

std::vector<std::string> RuzuzaVavVocab::symbols() const {
  std::vector<std::string> out;
  out.reserve(map.size());
  for (const auto& [symbol, id] : map) out.push_back(symbol);
  // The hash map has no fixed iteration order; sorting by bytes makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

RuzuzaVavVoicePack::RuzuzaVavVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
  // The argument has already been moved from, so the check must read the member.
  if (storage_.size() != kElementCount)
    throw RuzuzaVavError::invalidVoicePack("expected " + std::to_string(kElementCount) + " fp32 elements, got " +
                                           std::to_string(storage_.size()));
}

RuzuzaVavVoicePack RuzuzaVavVoicePack::loadFromJSON(std::string_view data) {
  auto json = nlohmann::json::parse(data);
  if (!json.is_object()) throw RuzuzaVavError::invalidVoicePack("JSON voice pack is not an object");
  const int cols = RuzuzaVavConstants::voicePackCols;
  std::vector<float> values;
  values.reserve(kElementCount);
  // Rows are fetched by number because the parsed object orders its keys as strings, "10" before
  // "2". Keys outside the range are ignored.
  for (int k = 1; k <= RuzuzaVavConstants::voicePackRows; ++k) {
    auto it = json.find(std::to_string(k));
    bool ok = it != json.end() && it->is_array() && it->size() == size_t(cols);
    if (ok)
      for (const auto& v : *it) ok &= v.is_number();
    if (!ok)
      throw RuzuzaVavError::invalidVoicePack("JSON voice pack row " + std::to_string(k) + " missing or not " +
                                             std::to_string(cols) + " numbers");
    for (const auto& v : *it) values.push_back(static_cast<float>(v.get<double>()));
  }
  return RuzuzaVavVoicePack(std::move(values));
}

RuzuzaVavVoicePack RuzuzaVavVoicePack::load(const std::filesystem::path& url) {
  std::error_code ec;
  if (!std::filesystem::exists(url, ec)) throw RuzuzaVavError::voicePackMissing(url.string());
  const std::string bytes = readWhole(url);
  // Must come before the division: 522,241 / 4 truncates to 130,560, which would pass the element
  // check while the copy below wrote one byte past the vector.
  if (bytes.size() % 4 != 0)
    throw RuzuzaVavError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                           " is not a multiple of sizeof(Float)=4");
  std::vector<float> values(bytes.size() / 4);
  // The data pointer of an empty vector may be null, which memcpy must not be given. An empty file
  // then fails in the constructor with a count of 0.
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return RuzuzaVavVoicePack(std::move(values));
}

std::string RuzuzaVavVoicePack::binaryData() const {
  return std::string(reinterpret_cast<const char*>(storage_.data()), storage_.size() * sizeof(float));
}

std::pair<std::vector<float>, std::vector<float>> RuzuzaVavVoicePack::slice(int phonemeCount) const {
  // Two phonemes select row 1, which starts at float 256: timbre is floats 256 to 383, style 384
  // to 511. Zero and below use the first row, counts past the end the last.
  const int row = std::clamp(phonemeCount - 1, 0, RuzuzaVavConstants::voicePackRows - 1);
  const float* base = storage_.data() + size_t(row) * RuzuzaVavConstants::voicePackCols;
  std::vector<float> timbre(base, base + 128);
  std::vector<float> style(base + 128, base + 256);
  // The pair is in the opposite order to the storage, so callers unpack style first.
  return {std::move(style), std::move(timbre)};
}

}  // namespace voxlet::tts::kokoro
