/*
 * Loads and writes the probability tables, and cuts text into words with a Viterbi search over
 * four states. The search goes forward through the characters, keeping for each state the best
 * score and the predecessor that gave it, then walks back from the last character to recover one
 * label per character. Words are closed after each end or single label. Scores are logarithms, so
 * they are added, and minus infinity marks an impossible state.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_jieba_hmm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"

namespace voxlet::tts::kokoro {

namespace {

float floatAt(std::string_view b, size_t o) {
  // Bytes are combined by shifts, so the result does not depend on the host's byte order. The cast
  // through uint8_t prevents a negative char from spreading its sign into the higher bits. The
  // caller must guarantee four bytes from o.
  uint32_t bits = static_cast<uint32_t>(static_cast<uint8_t>(b[o])) |
                  (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 1])) << 8) |
                  (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 2])) << 16) |
                  (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 3])) << 24);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putFloat(std::string& out, double v) {
  // Values read from a file were floats before they were widened, so narrowing them restores the
  // same number. Other doubles are rounded here.
  float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  putU32(out, bits);
}

// Allowed predecessors of each state, in the order that breaks ties.
constexpr int kPredecessors[4][2] = {{2, 3}, {1, 0}, {0, 1}, {3, 2}};

}  // namespace

std::optional<JiebaHmmState> jiebaHmmStateFromRawValue(int raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<JiebaHmmState>(raw);
}

// Takes the rows as given; the size and code point checks belong to the constructor that reads
// bytes.
MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans,
                                               std::unordered_map<std::string, Row> emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
  if (startData.size() != 16) throw LoadError::wrongSize("start", 16, startData.size());
  for (int s = 0; s < 4; ++s) start_[s] = floatAt(startData, 4 * s);
  if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, transData.size());
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) trans_[r][c] = floatAt(transData, 16 * r + 4 * c);
  // A record is 20 bytes: a 4-byte code point and four 4-byte floats. Empty data passes and leaves
  // every character unknown.
  if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
  emit_.reserve(emitData.size() / 20);
  for (size_t o = 0; o < emitData.size(); o += 20) {
    uint32_t scalar = u32At(emitData, o);
    // Values past 0x10FFFF and the surrogates are not Unicode scalars and have no valid UTF-8 form
    // to serve as a key.
    if (scalar >= 0x110000 || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      std::ostringstream hex;
      hex << std::uppercase << std::hex << scalar;
      throw LoadError::truncated("emit codepoint U+" + hex.str());
    }
    Row row;
    for (int s = 0; s < 4; ++s) row[s] = floatAt(emitData, o + 4 + 4 * s);
    emit_[text::fromScalar(scalar)] = row;
  }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
  std::string start = readWholeFile(directory / "jieba_hmm_start.bin");
  std::string trans = readWholeFile(directory / "jieba_hmm_trans.bin");
  std::string emit = readWholeFile(directory / "jieba_hmm_emit.bin");
  return MandarinJiebaHmmTables(start, trans, emit);
}

std::tuple<std::string, std::string, std::string> MandarinJiebaHmmTables::encoded() const {
  std::string start, trans, emit;
  for (double v : start_) putFloat(start, v);
  for (const auto& row : trans_)
    for (double v : row) putFloat(trans, v);
  // The hash map has no fixed order, so records are sorted by scalar to make the output
  // repeatable. The pointers stay valid because emit_ is not changed meanwhile.
  std::map<uint32_t, const Row*> sorted;
  for (const auto& [c, row] : emit_) sorted.emplace(static_cast<uint32_t>(text::first(c)), &row);
  for (const auto& [scalar, row] : sorted) {
    putU32(emit, scalar);
    for (double v : *row) putFloat(emit, v);
  }
  return {start, trans, emit};
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view textIn) const {
  auto chars = text::characters(textIn);
  const size_t n = chars.size();
  if (n == 0) return {};
  // A lone character is a word whatever the tables say. From here on n is at least 2, which the
  // walk back relies on.
  if (n == 1) return {chars[0]};
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  // The unknown score is huge but finite, so sums over unknown characters remain comparable,
  // unlike sums with minus infinity.
  const MandarinJiebaHmmTables::Row unknown{MandarinJiebaHmmTables::unknownCharLogProb,
                                            MandarinJiebaHmmTables::unknownCharLogProb,
                                            MandarinJiebaHmmTables::unknownCharLogProb,
                                            MandarinJiebaHmmTables::unknownCharLogProb};
  auto emission = [&](size_t t) -> const MandarinJiebaHmmTables::Row& {
    auto it = tables_.emit().find(chars[t]);
    return it == tables_.emit().end() ? unknown : it->second;
  };
  std::vector<std::array<double, 4>> v(n);
  std::vector<std::array<int, 4>> back(n);
  const auto& e0 = emission(0);
  for (int s = 0; s < 4; ++s) {
    // A text can open only with begin or single, so middle and end are ruled out at the first
    // character.
    v[0][s] = (s == 0 || s == 3) ? tables_.start()[s] + e0[s] : kNegInf;
    back[0][s] = s;
  }
  for (size_t t = 1; t < n; ++t) {
    const auto& e = emission(t);
    for (int j = 0; j < 4; ++j) {
      double best = kNegInf;
      int choice = kPredecessors[j][0];
      for (int p : kPredecessors[j]) {
        double candidate = e[j] + (v[t - 1][p] + tables_.trans()[p][j]);
        // Strict comparison gives ties to the predecessor listed first. Ties are common after an
        // unknown character: next to a score near -3.14e38, an ordinary transition value is lost
        // in double rounding.
        if (candidate > best) {
          best = candidate;
          choice = p;
        }
      }
      v[t][j] = best;
      back[t][j] = choice;
    }
  }
  double single = v[n - 1][3], end = v[n - 1][2];
  // The last character must close a word, so only end and single compete. Equal scores choose end,
  // and a NaN in either chooses single.
  int state = (single > end || std::isnan(single) || std::isnan(end)) ? 3 : 2;
  std::vector<int> labels(n);
  labels[n - 1] = state;
  // back[t] holds the label of the character before t, so the walk stops at t = 1. Testing t >= 1
  // also keeps the unsigned counter from wrapping below zero.
  for (size_t t = n - 1; t >= 1; --t) {
    state = back[t][state];
    labels[t - 1] = state;
  }
  std::vector<std::string> words;
  std::string current;
  for (size_t k = 0; k < n; ++k) {
    current += chars[k];
    if (labels[k] == 2 || labels[k] == 3) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace voxlet::tts::kokoro
