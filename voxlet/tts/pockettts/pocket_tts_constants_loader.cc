/*
 * Turns a language pack's files into checked in-memory data, reporting its own checks' failures as
 * LoadError. load() reads the raw float files and the tokenizer model, stopping at the first
 * problem. loadVoice() reduces the requested name to a file name, then passes through
 * loadVoiceSnapshot() to parseVoiceSnapshot(), which gathers cache and offset tensors by layer,
 * checks that they form one uniform run of layers, and only then copies them out. No state is kept
 * between calls.
 */
#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/pockettts/pocket_tts_constants.h"
#include "voxlet/tts/shared/safetensors_file.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace PocketTtsConstantsLoader {
namespace {

namespace fs = std::filesystem;

// Builds the what() text. The two counts appear only for invalidSize; the other kinds carry zeros
// there, which would mislead in a log.
std::string describe(LoadError::Kind kind, const std::string& message, int64_t expected, int64_t actual) {
  switch (kind) {
    case LoadError::Kind::fileNotFound:
      return "fileNotFound(" + message + ")";
    case LoadError::Kind::invalidSize:
      return "invalidSize(" + message + ", expected: " + std::to_string(expected) +
             ", actual: " + std::to_string(actual) + ")";
    case LoadError::Kind::malformed:
      return "malformed(" + message + ")";
    case LoadError::Kind::tokenizerLoadFailed:
      break;
  }
  return "tokenizerLoadFailed(" + message + ")";
}

// A headerless run of little-endian floats; one to three trailing bytes are ignored.
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
  // Integer division drops the trailing bytes: 131 bytes give 32 floats. The copy keeps the byte
  // order as stored, so it relies on a little-endian host.
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Sizes are compared in whole floats, not bytes, so for 32 wanted floats 131 bytes pass and 132
// fail with an actual count of 33. Errors name the stem rather than the full path.
std::vector<float> readFloatFile(const fs::path& file, const std::string& stem, int64_t wantCount) {
  if (!fs::exists(file)) throw LoadError::fileNotFound(stem);
  const auto bytes = readFileBytes(file);
  const auto count = static_cast<int64_t>(bytes.size() / 4);
  if (count != wantCount) throw LoadError::invalidSize(stem, wantCount, count);
  return floatsOf(bytes);
}

// Keeps the expected and actual numbers of a size error; every other safetensors failure becomes
// malformed with its text.
LoadError fromSafetensors(const SafetensorsError& e) {
  if (e.kind() == SafetensorsError::Kind::invalidSize) return LoadError::invalidSize(e.what(), e.expected(), e.actual());
  return LoadError::malformed(e.what());
}

}  // namespace

LoadError::LoadError(Kind kind, const std::string& message, int64_t expected, int64_t actual)
    : std::runtime_error(describe(kind, message, expected, actual)),
      kind_(kind),
      message_(message),
      expected_(expected),
      actual_(actual) {}

// The order of the reads decides which error a pack with several faults reports: bos_emb, then the
// text table, then the tokenizer, then the optional vector.
PocketTtsConstantsBundle load(const fs::path& directory) {
  const fs::path constants = directory / "constants_bin";
  PocketTtsConstantsBundle bundle;
  bundle.bosEmbedding = readFloatFile(constants / "bos_emb.bin", "bos_emb", PocketTtsConstants::latentDim);

  const fs::path table = constants / "text_embed_table.bin";
  if (!fs::exists(table)) throw LoadError::fileNotFound("text_embed_table");
  const auto tableBytes = readFileBytes(table);
  const auto tableCount = static_cast<int64_t>(tableBytes.size() / 4);
  // The row count is free, but rows must be complete: 4100 bytes are 1025 floats and fail. The
  // separate test for under 4 bytes is needed because a count of 0 would pass the remainder test
  // and give an empty table.
  if (tableBytes.size() < 4 || tableCount % PocketTtsConstants::embeddingDim != 0)
    throw LoadError::invalidSize("text_embed_table", PocketTtsConstants::embeddingDim, tableCount);
  bundle.textEmbedTable = floatsOf(tableBytes);

  const fs::path model = constants / "tokenizer.model";
  if (!fs::exists(model)) throw LoadError::fileNotFound("tokenizer.model");
  const auto modelBytes = readFileBytes(model);
  // Only a parse failure is translated here; any other exception reaches the caller unchanged.
  try {
    bundle.tokenizer = std::make_shared<const SentencePieceTokenizer>(modelBytes);
  } catch (const SentencePieceProto::ParseFailure& e) {
    throw LoadError::tokenizerLoadFailed(e.what());
  }

  // Absence is tolerated and leaves bosBeforeVoice unset, but a file that exists must have the
  // right size or the whole load fails.
  const fs::path bosBefore = constants / "bos_before_voice.bin";
  if (!fs::exists(bosBefore)) {
    componentLogger<"PocketTtsConstantsLoader">().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
  } else {
    bundle.bosBeforeVoice = readFloatFile(bosBefore, "bos_before_voice", PocketTtsConstants::transformerDim);
  }
  componentLogger<"PocketTtsConstantsLoader">().info("Loaded PocketTTS constants from " +
                                                     directory.filename().string());
  return bundle;
}

std::string keptVoiceName(const std::string& name) {
  std::string kept;
  for (int32_t i = 0; i < static_cast<int32_t>(name.size());) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past one whole UTF-8 sequence and sets c negative if the sequence is ill-formed, so
    // each turn makes progress even on broken input.
    U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, static_cast<int32_t>(name.size()), c);
    // Copies the original bytes of a kept character, so letters outside ASCII survive intact. Dots
    // and slashes are dropped, which leaves a plain file name without a directory part: "two
    // words!" becomes "twowords".
    if (c == '_' || (c >= 0 && (u_isalpha(c) || u_isdigit(c)))) kept.append(name, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return kept;
}

PocketTtsVoiceData loadVoice(const std::string& name, const fs::path& directory) {
  const std::string kept = keptVoiceName(name);
  // Without this, a name such as "?!" would look for a file called just ".safetensors". The
  // message shows the name as given, since nothing of it was kept.
  if (kept.empty()) throw LoadError::fileNotFound("invalid voice name: " + name);
  const std::string fileName = kept + ".safetensors";
  const fs::path file = directory / "constants_bin" / fileName;
  if (!fs::exists(file)) throw LoadError::fileNotFound(fileName);
  PocketTtsVoiceData voice;
  voice.cacheSnapshot = loadVoiceSnapshot(file, kept);
  componentLogger<"PocketTtsConstantsLoader">().info(
      "Loaded PocketTTS voice '" + kept + "' from safetensors (" + std::to_string(voice.cacheSnapshot->layers.size()) +
      " layers, seq=" + std::to_string(voice.cacheSnapshot->cacheSeqLen) + ")");
  return voice;
}

PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const fs::path& file, const std::string& label) {
  return parseVoiceSnapshot(readFileBytes(file), label);
}

PocketTtsVoiceCacheSnapshot parseVoiceSnapshot(std::vector<uint8_t> bytes, const std::string& label) {
  const std::string L = label + ".safetensors";
  // Optional so that construction can sit inside the try block while the object outlives it; the
  // tensor pointers and data spans below are used while it is alive.
  std::optional<SafetensorsFile> file;
  try {
    file.emplace(std::move(bytes), L);
  } catch (const SafetensorsError& e) {
    throw fromSafetensors(e);
  }
  constexpr std::string_view prefix = "transformer.layers.";
  // Ordered maps yield ascending layer numbers, which the comparison and the gap check below
  // depend on.
  std::map<int64_t, const SafetensorsTensor*> caches, offsets;
  for (const auto& [name, tensor] : file->tensors()) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    // A layer part that isn't an integer is skipped, not refused. Different spellings of one
    // number, such as "1" and "+1", share a key, and the later one visited replaces the earlier.
    const auto layer = parseInteger(rest.substr(0, dot));
    if (!layer) continue;
    const std::string_view kind = rest.substr(dot);
    if (kind == ".self_attn/cache") caches[*layer] = &tensor;
    else if (kind == ".self_attn/offset") offsets[*layer] = &tensor;
  }
  if (caches.empty()) throw LoadError::invalidSize(L + ": no transformer.layers.*.self_attn/cache entries", 1, 0);
  std::vector<int64_t> cacheLayers, offsetLayers;
  for (const auto& [k, _] : caches) cacheLayers.push_back(k);
  for (const auto& [k, _] : offsets) offsetLayers.push_back(k);
  // Both lists are sorted and free of duplicates, so plain equality proves that each cache has its
  // offset and each offset its cache.
  if (cacheLayers != offsetLayers)
    throw LoadError::malformed(L + ": cache/offset layer indices differ (caches: " + listText(cacheLayers) +
                               ", offsets: " + listText(offsetLayers) + ")");
  // Layers must be exactly 0 to n-1, as the snapshot stores them by position. With 0, 1, 3 the
  // check stops at index 2 and reports expected 2, actual 3.
  for (size_t i = 0; i < cacheLayers.size(); ++i)
    if (cacheLayers[i] != static_cast<int64_t>(i))
      throw LoadError::invalidSize(L + ": layer indices not contiguous (gap at " + std::to_string(i) + ")",
                                   static_cast<int64_t>(i), cacheLayers[i]);

  // Layer 0 exists once the gap check has passed. Its shape becomes the reference for all layers;
  // only the third dimension, the sequence length, may vary between voices.
  const auto& shape0 = caches.at(0)->shape;
  if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 || shape0[4] != 64)
    throw LoadError::malformed(L + ": unexpected cache shape " + safetensorsShapeText(shape0));
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = static_cast<int>(shape0[2]);
  for (size_t n = 0; n < cacheLayers.size(); ++n) {
    const auto& cache = *caches.at(static_cast<int64_t>(n));
    const std::string layer = std::to_string(n);
    if (cache.shape != shape0)
      throw LoadError::malformed(L + ": cache shape mismatch at layer " + layer + " (" +
                                 safetensorsShapeText(cache.shape) + " vs " + safetensorsShapeText(shape0) + ")");
    // The type is checked before the copy because the bytes are taken as 4-byte floats without
    // conversion.
    if (cache.dtype != "F32")
      throw LoadError::malformed(L + ": layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
    const auto& offset = *offsets.at(static_cast<int64_t>(n));
    if (offset.dtype != "I64" || offset.shape != std::vector<int64_t>{1})
      throw LoadError::malformed(L + ": layer " + layer + " offset shape/dtype unexpected (" +
                                 safetensorsShapeText(offset.shape) + ", " + offset.dtype + ")");
    PocketTtsVoiceCacheSnapshot::LayerCache lc;
    const auto data = file->data(cache);
    // A sequence length of 4 gives 2 * 1 * 4 * 16 * 64 = 8192 floats per layer.
    lc.cache.resize(data.size() / 4);
    if (!lc.cache.empty()) std::memcpy(lc.cache.data(), data.data(), lc.cache.size() * 4);
    std::memcpy(&lc.offset, file->data(offset).data(), 8);  // the header check made the span 8 bytes
    snapshot.layers.push_back(std::move(lc));
  }
  return snapshot;
}

}  // namespace PocketTtsConstantsLoader

// load() admits only complete rows, so the division is exact for a loaded bundle: 2048 floats give
// 2 rows.
size_t PocketTtsConstantsBundle::textEmbedRows() const {
  return textEmbedTable.size() / PocketTtsConstants::embeddingDim;
}

}  // namespace voxlet::tts
