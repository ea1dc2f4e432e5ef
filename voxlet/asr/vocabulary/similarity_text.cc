/*
 * Measures how alike two texts are by edit distance over user-perceived characters, and avoids the
 * full computation where a cheap bound already decides. Text is first turned into integer ids and
 * a 64-bit signature. Comparisons with a floor then convert it to a largest allowed distance and
 * test lengths and signatures against that. What survives goes to a bit-parallel routine when the
 * pattern has at most 64 characters, and otherwise to the dynamic programme. Ids of multi-scalar
 * characters come from a table shared by the whole process.
 */
#include "voxlet/asr/vocabulary/similarity_text.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include <unicode/utf8.h>

#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace {

// One past U+10FFFF, the last code point, so an interned id can't equal a scalar's own value.
constexpr uint32_t kInternedBase = 0x110000;

// Ids follow the order of first arrival: 0x110000, then 0x110001. The size is read before the
// insertion, and the lock covers both, so two threads can't be given the same new id. The ids mean
// nothing outside the running process.
uint32_t internCluster(std::string_view cluster) {
  static std::mutex mutex;
  static std::unordered_map<std::string, uint32_t> table;
  std::lock_guard lock(mutex);
  auto [it, inserted] = table.try_emplace(std::string(cluster), kInternedBase + static_cast<uint32_t>(table.size()));
  return it->second;
}

uint32_t clusterId(std::string_view cluster) {
  int32_t i = 0, n = static_cast<int32_t>(cluster.size());
  UChar32 c;
  U8_NEXT(cluster.data(), i, n, c);
  // The decoder returns a negative value for malformed UTF-8, and i stays short of n when more
  // scalars follow. Either way the whole byte sequence is interned: "e" plus a combining accent
  // gets one id.
  if (c >= 0 && i == n) return static_cast<uint32_t>(c);
  return internCluster(cluster);
}

bool asciiWithoutCrLf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return false;
    // CR LF is one grapheme cluster although both bytes are ASCII, so it must take the slower path
    // to count as one character.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return false;
  }
  return true;
}

// The largest distance d for which 1 - d / longer still reaches `floor`, or -1.
int maximumDistance(size_t longer, float floor) {
  // The bound must agree with the single-precision formula used for the final similarity, or a
  // pair exactly at the floor would be rejected. With longer 10 and floor 0.8f the guess is
  // 1.9999999, cut to 1, but distance 2 gives 0.8f and still reaches, so the first loop raises it
  // to 2.
  const float l = static_cast<float>(longer);
  auto reaches = [&](int d) { return 1.0f - static_cast<float>(d) / l >= floor; };
  // A first guess from the real-number bound, then corrected in single precision.
  int d = static_cast<int>(std::min<double>(static_cast<double>(longer), std::max(-1.0, (1.0 - floor) * l)));
  while (d < static_cast<int>(longer) && reaches(d + 1)) ++d;
  while (d >= 0 && !reaches(d)) --d;
  return d;
}

// Bit count without depending on the processor's instruction.
int bitCount(uint64_t x) {
  // Counts are summed in fields of 2, 4 and then 8 bits. The multiplication adds all eight bytes
  // into the top one, which the shift brings down.
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// Whether the distance can be no more than `allowed`: the lengths first, then
// the characters one text has and the other lacks.
bool mayBeWithin(const SimilarityText& a, const SimilarityText& b, int allowed) {
  // One edit changes the length by at most one. Subtracting the smaller size from the larger keeps
  // the unsigned result from wrapping.
  const int lengths = static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
  if (lengths > allowed) return false;
  // One edit removes at most one character and brings in at most one, so each side's count is a
  // lower bound by itself. They are not added, since a substitution serves both: "cat" and "dog"
  // differ by 3 bits each way and have distance 3.
  return bitCount(a.signature & ~b.signature) <= allowed && bitCount(b.signature & ~a.signature) <= allowed;
}

}  // namespace

SimilarityText SimilarityText::of(std::string_view text) {
  SimilarityText out;
  if (asciiWithoutCrLf(text)) {
    out.chars.reserve(text.size());
    for (unsigned char c : text) out.chars.push_back(c);
  } else {
    for (const auto& cluster : StringUtils::characters(text)) out.chars.push_back(clusterId(cluster));
  }
  // Ids 64 apart share a bit, as "!" (33) and "a" (97) do. That can hide a difference but not
  // invent one, so the bound stays valid.
  for (uint32_t id : out.chars) out.signature |= uint64_t{1} << (id & 63);
  return out;
}

int referenceEditDistance(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return StringUtils::levenshteinDistance(a, b);
}

int editDistance(const SimilarityText& a, const SimilarityText& b) {
  if (a.empty()) return static_cast<int>(b.size());
  if (b.empty()) return static_cast<int>(a.size());
  const SimilarityText& shorter = a.size() <= b.size() ? a : b;
  const SimilarityText& longer = a.size() <= b.size() ? b : a;
  // The distance is symmetric and just the pattern must fit in one 64-bit word, so the shorter
  // text takes that role.
  if (shorter.size() <= 64) return DistancePattern(shorter).distance(longer);
  return referenceEditDistance(a.chars, b.chars);
}

float similarity(const SimilarityText& a, const SimilarityText& b) {
  const size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 1.0f;
  return 1.0f - static_cast<float>(editDistance(a, b)) / static_cast<float>(longer);
}

float similarityAtLeast(const SimilarityText& a, const SimilarityText& b, float floor) {
  const size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 1.0f;
  // Written as a negation so that NaN also lands here, along with zero and negative floors, and no
  // pruning is done.
  if (!(floor > 0.0f)) return similarity(a, b);
  const int allowed = maximumDistance(longer, floor);
  // The floor is positive here, so -1 is below it, as the contract asks.
  if (allowed < 0 || !mayBeWithin(a, b, allowed)) return -1.0f;
  return similarity(a, b);
}

DistancePattern::DistancePattern(SimilarityText text) : text_(std::move(text)) {
  // No masks are built for a long pattern; distance() tests the same limit and does not consult
  // them.
  if (text_.size() > 64) return;
  for (size_t i = 0; i < text_.size(); ++i) {
    const uint32_t id = text_.chars[i];
    // Bit i stands for position i of the pattern: for "noon" the mask of "o" is 0110 and that of
    // "n" is 1001.
    const uint64_t bit = uint64_t{1} << i;
    if (id < 128) {
      ascii_[id] |= bit;
    } else {
      auto it = std::find_if(other_.begin(), other_.end(), [id](const auto& e) { return e.first == id; });
      if (it == other_.end())
        other_.emplace_back(id, bit);
      else
        it->second |= bit;
    }
  }
}

uint64_t DistancePattern::equalityMask(uint32_t id) const {
  if (id < 128) return ascii_[id];
  for (const auto& [key, mask] : other_)
    if (key == id) return mask;
  // A zero mask means the character does not occur in the pattern.
  return 0;
}

bool DistancePattern::mayReach(const SimilarityText& other, float floor) const {
  const size_t longer = std::max(text_.size(), other.size());
  if (longer == 0 || !(floor > 0.0f)) return true;
  const int allowed = maximumDistance(longer, floor);
  return allowed >= 0 && mayBeWithin(text_, other, allowed);
}

int DistancePattern::distance(const SimilarityText& other) const { return distance(other.chars.data(), other.size()); }

int DistancePattern::distance(const uint32_t* chars, size_t count) const {
  const size_t m = text_.size();
  if (m == 0) return static_cast<int>(count);
  if (count == 0) return static_cast<int>(m);
  if (m > 64) return referenceEditDistance(text_.chars, std::vector<uint32_t>(chars, chars + count));
  // Hyyrö's formulation of Myers' bit-vector algorithm for the global distance.
  const uint64_t last = uint64_t{1} << (m - 1);
  // pv and mv mark the rows where the current column rises or falls by one from the row above. The
  // first column counts 0, 1, … m, so all rises are set and the score, the value in the last row,
  // starts at m.
  uint64_t pv = m == 64 ? ~uint64_t{0} : (last << 1) - 1;
  uint64_t mv = 0;
  int score = static_cast<int>(m);
  for (size_t k = 0; k < count; ++k) {
    const uint64_t eq = equalityMask(chars[k]);
    const uint64_t xv = eq | mv;
    const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    uint64_t ph = mv | ~(xh | pv);
    uint64_t mh = pv & xh;
    // ph and mh hold the steps between neighbouring columns, so the bit of the last row moves the
    // score. For pattern "ab" and text "b", the score starts at 2 and mh has that bit set, giving
    // 1.
    if (ph & last)
      ++score;
    else if (mh & last)
      --score;
    // The 1 shifted in says that row zero grows by one per text character. Without it a match
    // could begin anywhere in the text for free.
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

float DistancePattern::similarityAtLeast(const SimilarityText& other, float floor) const {
  const size_t longer = std::max(text_.size(), other.size());
  if (longer == 0) return 1.0f;
  if (floor > 0.0f) {
    const int allowed = maximumDistance(longer, floor);
    if (allowed < 0 || !mayBeWithin(text_, other, allowed)) return -1.0f;
  }
  return 1.0f - static_cast<float>(distance(other)) / static_cast<float>(longer);
}

}  // namespace voxlet
