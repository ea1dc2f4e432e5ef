/*
 * Turns safetensors files into row-major float tables and voice data, checking them at three
 * depths. Opening a file reads it whole, checks the structure of its header and then hands the
 * bytes to SafetensorsFile. Reading a tensor by name checks its type and size and flattens its
 * shape to rows and columns. Comparing the shapes with the model dimensions is a separate step:
 * load and loadVoice do not call validate, so a caller that needs matching dimensions has to.
 */
#include "voxlet/tts/chatterbox/chatterbox_tables.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/shared/json_integer.h"

namespace voxlet::tts {
namespace {

// The header checks of these asset files, worded as the engine reports them;
// the shared reader then reads the checked header.
void checkHeader(const std::vector<uint8_t>& bytes, const std::string& label) {
  // The file starts with the header's byte length as a little-endian 64-bit number, so the loop
  // runs from byte 7 down to byte 0.
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[static_cast<size_t>(i)];
  // Bounding n by the bytes behind the length field keeps the iterators below inside the buffer
  // and the signed casts exact.
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) || n > bytes.size() - 8)
    throw ChatterboxError::malformedAsset(label + ": bad JSON header");
  nlohmann::json header;
  try {
    header = nlohmann::json::parse(bytes.begin() + 8, bytes.begin() + 8 + static_cast<std::ptrdiff_t>(n));
  } catch (const nlohmann::json::exception& e) {
    throw ChatterboxError::malformedAsset(label + ": header JSON parse failed: " + e.what());
  }
  if (!header.is_object()) throw ChatterboxError::malformedAsset(label + ": bad JSON header");
  // Offsets count from the end of the header: a 70-byte file with a 54-byte header has 8 bytes of
  // data, so an end offset of 9 is refused.
  const int64_t dataLength = static_cast<int64_t>(bytes.size() - 8 - n);
  for (const auto& [key, entry] : header.items()) {
    if (key == "__metadata__") continue;
    // Captured by name: clang does not let a lambda capture a structured binding.
    auto valid = [&, &entry = entry] {
      if (!entry.is_object() || entry.empty()) return false;
      const auto dtype = entry.find("dtype");
      const auto shape = entry.find("shape");
      const auto offsets = entry.find("data_offsets");
      if (dtype == entry.end() || !dtype->is_string()) return false;
      if (shape == entry.end() || !shape->is_array()) return false;
      for (const auto& d : *shape) {
        const auto dim = exactInteger(d);
        if (!dim || *dim < 0) return false;
      }
      if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) return false;
      const auto start = exactInteger((*offsets)[0]);
      const auto end = exactInteger((*offsets)[1]);
      return start && end && *start >= 0 && *end >= *start && *end <= dataLength;
    };
    if (!valid()) throw ChatterboxError::malformedAsset(label + ": entry " + key);
  }
}

SafetensorsFile openTables(const std::filesystem::path& path) {
  auto bytes = readFileBytes(path);  // the file system's error passes through
  const auto label = path.filename().string();
  // Has to come before checkHeader, which reads eight bytes unconditionally and subtracts 8 from
  // an unsigned size.
  if (bytes.size() < 8) throw ChatterboxError::malformedAsset(label + ": truncated header");
  checkHeader(bytes, label);
  try {
    return SafetensorsFile(std::move(bytes), label);
  } catch (const SafetensorsError& e) {
    throw ChatterboxError::malformedAsset(e.what());
  }
}

// Tests by division, because the signed multiplication itself would be undefined on overflow. Both
// arguments must be non-negative, which checkHeader has established for dimensions.
bool overflows(int64_t a, int64_t b) {
  return a != 0 && b > std::numeric_limits<int64_t>::max() / a;
}

}  // namespace

ChatterboxTensorFile::ChatterboxTensorFile(const std::filesystem::path& path) : file_(openTables(path)) {}

const SafetensorsTensor& ChatterboxTensorFile::entry(const std::string& name) const {
  if (const auto* t = file_.find(name)) return *t;
  throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
}

ChatterboxTable ChatterboxTensorFile::table(const std::string& name) const {
  const auto& t = entry(name);
  size_t first = 0;
  while (first < t.shape.size() && t.shape[first] == 1) ++first;
  ChatterboxTable table;
  // {1, 34, 8} becomes 34 × 8, {192} one row of 192, and {2, 1, 5} keeps its inner 1 and becomes 2
  // × 5. A shape made up of ones leaves a single value.
  table.cols = first < t.shape.size() ? t.shape.back() : 1;
  table.rows = 1;
  for (size_t i = first; i + 1 < t.shape.size(); ++i) {
    if (overflows(table.rows, t.shape[i])) throw ChatterboxError::malformedAsset("tensor '" + name + "': shape overflow");
    table.rows *= t.shape[i];
  }
  if (overflows(table.rows, table.cols)) throw ChatterboxError::malformedAsset("tensor '" + name + "': shape overflow");
  // Every type but F32 is measured as two bytes wide, so an unsupported type with an odd byte
  // count gets the alignment message, not the dtype one.
  const int64_t width = t.dtype == "F32" ? 4 : 2;
  if (t.byteCount % width != 0) {
    throw ChatterboxError::malformedAsset("tensor '" + name + "': " + std::to_string(t.byteCount) + " bytes not " +
                                          std::to_string(width) + "-aligned");
  }
  if (t.dtype != "F32" && t.dtype != "F16") {
    throw ChatterboxError::malformedAsset("tensor '" + name + "': unsupported dtype " + t.dtype);
  }
  table.values = file_.floats(name);
  // ChatterboxTable::row does plain pointer arithmetic without a bounds check, so it relies on
  // this equality.
  if (static_cast<int64_t>(table.values.size()) != table.rows * table.cols) {
    throw ChatterboxError::malformedAsset("tensor '" + name + "' shape/data mismatch");
  }
  return table;
}

std::vector<int32_t> ChatterboxTensorFile::int32Values(const std::string& name) const {
  const auto& t = entry(name);
  if (t.dtype != "I32") throw ChatterboxError::malformedAsset("tensor '" + name + "': expected I32, got " + t.dtype);
  return file_.int32Values(name);
}

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
  const ChatterboxTensorFile file(tablesURL);
  ChatterboxTables t;
  t.textEmb = file.table("text_emb");
  t.speechEmb = file.table("speech_emb");
  t.textPos = file.table("text_pos_emb");
  t.speechPos = file.table("speech_pos_emb");
  return t;
}

ChatterboxVoice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
  const ChatterboxTensorFile file(voiceURL);
  ChatterboxVoice v;
  v.condEmb = file.table("t3_cond_emb");
  v.promptFeat = file.table("prompt_feat");
  v.promptTokens = file.int32Values("prompt_token");
  v.embedding = file.table("embedding").values;
  return v;
}

// Looks at shapes alone, not at the values. Column counts must match exactly, while the row counts
// of the tables are minimums, so a longer table passes.
void ChatterboxTables::validate(const ChatterboxTables& t, const Voice& v) {
  using C = ChatterboxConstants;
  const bool tablesOk = t.textEmb.cols == C::hiddenSize && t.speechEmb.cols == C::hiddenSize &&
                        t.textPos.cols == C::hiddenSize && t.speechPos.cols == C::hiddenSize &&
                        t.textEmb.rows >= C::textVocabSize && t.speechEmb.rows >= C::outputVocabSize &&
                        t.textPos.rows >= C::prefillLength && t.speechPos.rows >= C::maxContext;
  if (!tablesOk) throw ChatterboxError::malformedAsset("tables dimensions mismatch");
  // 150 prompt tokens need exactly 300 frames; the cap of 1000 frames therefore limits a prompt to
  // 500 tokens.
  const bool voiceOk = v.condEmb.cols == C::hiddenSize && v.promptFeat.cols == 80 && v.promptFeat.rows <= 1000 &&
                       v.promptFeat.rows == 2 * static_cast<int64_t>(v.promptTokens.size()) &&
                       v.embedding.size() == 192;
  if (!voiceOk) throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

}  // namespace voxlet::tts
