/*
 * Checks MeCab's binary dictionary files against the sizes their own headers state, then answers
 * lookups by computing byte offsets into them. Construction checks a file before using its
 * offsets, and the lookups rely on that. A word lookup walks the trie to packed hit values, turns
 * those into token records, and returns feature offsets that feature() later resolves to strings.
 * A feature offset has meaning only in the lexicon that produced it. Context numbers index the
 * matrix, so both lexicons must agree with its dimensions.
 */
#include "voxlet/tts/kokoro/frontend/japanese_mecab_dictionary.h"

#include <unicode/unistr.h>

#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"

#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {

namespace {

constexpr size_t kHeaderSize = 72;
constexpr size_t kCharRecords = 65535;

// Joins two bytes with the low one first, so 0x24 0x05 gives 0x0524 = 1316. The uint8_t casts stop
// bytes from 0x80 up being sign-extended. The caller must ensure that o + 1 is in range.
uint16_t u16At(std::string_view b, size_t o) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | (static_cast<uint8_t>(b[o + 1]) << 8));
}


// A field that is absent and one that holds "*" both come back empty. The result is a copy, so it
// may outlive the buffer the views point into.
std::string fieldOrEmpty(const std::vector<std::string_view>& fields, size_t i) {
  if (i >= fields.size() || fields[i] == "*") return {};
  return std::string(fields[i]);
}

}  // namespace

void JapaneseMecabDictionary::validateLexicon(std::string_view b, const std::string& name) {
  // Comes first because the header reads below need these 72 bytes.
  if (b.size() < kHeaderSize) throw RuzuzaVavError::modelNotLoaded("MeCab dictionary " + name + " is truncated");
  uint32_t version = u32At(b, 4);
  if (version != 102)
    throw RuzuzaVavError::modelNotLoaded("MeCab dictionary " + name + " has version " + std::to_string(version) +
                                         ", expected 102");
  uint32_t lexsize = u32At(b, 12), lsize = u32At(b, 16), rsize = u32At(b, 20);
  uint32_t d = u32At(b, 24), t = u32At(b, 28), f = u32At(b, 32);
  // Trie units take 8 bytes and token records 16, so a section that is not a whole multiple is
  // refused with the same message as an empty one.
  if (!lexsize || !lsize || !rsize || !d || !t || !f || d % 8 != 0 || t % 16 != 0)
    throw RuzuzaVavError::modelNotLoaded("MeCab dictionary " + name + " has an empty section");
  // Summed in 64 bits so that huge section sizes cannot wrap round to a small total. Sections of
  // 8, 16 and 4 bytes imply 72 + 28 = 100.
  uint64_t expected = kHeaderSize + static_cast<uint64_t>(d) + t + f;
  if (b.size() != expected)
    throw RuzuzaVavError::modelNotLoaded("MeCab dictionary " + name + " is " + std::to_string(b.size()) +
                                         " bytes, header implies " + std::to_string(expected));
}

void JapaneseMecabDictionary::validateCharCategories(std::string_view b) {
  if (b.size() < 4) throw RuzuzaVavError::modelNotLoaded("MeCab char.bin is truncated");
  uint32_t n = u32At(b, 0);
  // A 4-byte count, n names of 32 bytes and 65535 map records of 4 bytes add up to 32n + 262144,
  // so 11 categories need 262496 bytes.
  if (n == 0 || b.size() != 32ull * n + 262144ull)
    throw RuzuzaVavError::modelNotLoaded("MeCab char.bin is " + std::to_string(b.size()) + " bytes with " +
                                         std::to_string(n) + " categories");
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view b) {
  if (b.size() < 4) throw RuzuzaVavError::modelNotLoaded("MeCab matrix.bin is truncated");
  uint16_t l = u16At(b, 0), r = u16At(b, 2);
  // Two 2-byte dimensions precede l * r costs of 2 bytes each: a 3 by 2 matrix takes 16 bytes. The
  // 2ull factor keeps the product in 64 bits.
  if (!l || !r || b.size() != 2ull * l * r + 4)
    throw RuzuzaVavError::modelNotLoaded("MeCab matrix.bin is " + std::to_string(b.size()) + " bytes for " +
                                         std::to_string(l) + "\u00D7" + std::to_string(r) + " contexts");
}

// The name alone selects the check; the path only says which file to open.
void JapaneseMecabDictionary::validateAsset(const std::string& name, const std::filesystem::path& url) {
  auto bytes = AssetBytes::open(url);
  if (name == "sys.dic" || name == "unk.dic") {
    validateLexicon(bytes->view(), name);
  } else if (name == "char.bin") {
    validateCharCategories(bytes->view());
  } else if (name == "matrix.bin") {
    validateConnectionMatrix(bytes->view());
  } else if (bytes->size() == 0) {
    throw RuzuzaVavError::modelNotLoaded("Japanese G2P asset " + name + " is empty");
  }
}

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url)
    : Lexicon(AssetBytes::open(url), url.filename().string()) {}

JapaneseMecabDictionary::Lexicon::Lexicon(std::shared_ptr<const AssetBytes> data, const std::string& name)
    : data_(std::move(data)) {
  // Must precede the header reads, and makes the divisions below exact. With sections of 8, 16 and
  // 4 bytes the tokens start at 80 and the features at 96.
  validateLexicon(data_->view(), name);
  size_t d = data_->u32(24), t = data_->u32(28), f = data_->u32(32);
  leftSize_ = static_cast<int>(data_->u32(16));
  rightSize_ = static_cast<int>(data_->u32(20));
  dartsUnits_ = d / 8;
  tokensOffset_ = kHeaderSize + d;
  tokenCount_ = t / 16;
  featuresOffset_ = kHeaderSize + d + t;
  featuresLength_ = f;
}

// Walks the double array one byte at a time and tests for a key end before each step, which is why
// hits come out shortest first. The walk stops at the first byte that has no transition.
std::vector<JapaneseMecabDictionary::Lexicon::Hit> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, size_t from) const {
  std::vector<Hit> hits;
  if (dartsUnits_ < 1) return hits;
  auto base = [&](int64_t k) { return static_cast<int64_t>(data_->i32(dartsOffset_ + 8 * static_cast<size_t>(k))); };
  auto check = [&](int64_t k) { return data_->u32(dartsOffset_ + 8 * static_cast<size_t>(k) + 4); };
  // A key ends at state b when unit b names itself in its check field and holds a negative base.
  // The hit value is -base - 1, so a base of -770 gives 769.
  auto terminal = [&](int64_t b, size_t length) {
    if (b < 0 || b >= static_cast<int64_t>(dartsUnits_)) return;
    int64_t nb = base(b);
    if (check(b) == static_cast<uint32_t>(b) && nb < 0) hits.push_back({-nb - 1, static_cast<int>(length)});
  };
  int64_t b = base(0);
  size_t i = from;
  for (; i < bytes.size(); ++i) {
    terminal(b, i - from);
    // The added 1 keeps slot b itself free for the end-of-key unit, so even a zero byte moves to a
    // different slot.
    int64_t p = b + static_cast<uint8_t>(bytes[i]) + 1;
    if (p < 0 || p >= static_cast<int64_t>(dartsUnits_)) return hits;
    // The slot belongs to another state, so no key continues with this byte.
    if (check(p) != static_cast<uint32_t>(b)) return hits;
    b = base(p);
  }
  // The loop tests only before consuming a byte, so a key that ends exactly at the end of the
  // input is caught here.
  terminal(b, from < bytes.size() ? bytes.size() - from : 0);
  return hits;
}

void JapaneseMecabDictionary::Lexicon::appendEntries(std::string_view bytes, size_t from,
                                                     std::vector<Entry>& out) const {
  for (const auto& hit : commonPrefixSearch(bytes, from)) {
    // The low 8 bits count the tokens that share the key and the rest is the index of the first:
    // 769 = 0x301 means one token, at index 3.
    int64_t count = hit.value & 0xFF;
    int64_t first = hit.value >> 8;
    for (int64_t k = 0; k < count; ++k) {
      int64_t t = first + k;
      if (t < 0 || static_cast<size_t>(t) >= tokenCount_) continue;
      size_t o = tokensOffset_ + 16 * static_cast<size_t>(t);
      out.push_back({hit.length, data_->u16(o), data_->u16(o + 2), data_->i16(o + 6), data_->u32(o + 8)});
    }
  }
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                      size_t from) const {
  std::vector<Entry> out;
  appendEntries(bytes, from, out);
  return out;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view key) const {
  std::vector<Entry> out;
  // The prefix search also reports shorter keys, so only hits that span the whole key are kept.
  for (const auto& e : entries(key, 0))
    if (static_cast<size_t>(e.byteLength) == key.size()) out.push_back(e);
  return out;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(int64_t offset) const {
  if (offset < 0 || static_cast<size_t>(offset) >= featuresLength_) return {};
  std::string_view section = data_->view().substr(featuresOffset_, featuresLength_);
  std::string_view raw = section.substr(static_cast<size_t>(offset));
  // Feature strings are NUL-terminated; without a NUL, find returns npos and the rest of the
  // section is taken.
  raw = raw.substr(0, raw.find('\0'));
  std::string decoded = kokoro::text::decodeLenient(raw);
  // These views point into `decoded`, which must stay alive and unchanged until the fields are
  // copied out.
  std::vector<std::string_view> fields;
  std::string_view rest = decoded;
  for (;;) {
    size_t comma = rest.find(',');
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return {fieldOrEmpty(fields, 0), fieldOrEmpty(fields, 1), fieldOrEmpty(fields, 2)};
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory) {
  system_ = std::make_unique<Lexicon>(directory / "sys.dic");
  unknown_ = std::make_unique<Lexicon>(directory / "unk.dic");
  charData_ = AssetBytes::open(directory / "char.bin");
  validateCharCategories(charData_->view());
  uint32_t n = charData_->u32(0);
  for (uint32_t i = 0; i < n; ++i) {
    std::string_view slot = charData_->view().substr(4 + 32 * static_cast<size_t>(i), 32);
    categoryNames_.push_back(kokoro::text::decodeLenient(slot.substr(0, slot.find('\0'))));
  }
  // The map follows the count and the names: with 11 categories it starts at byte 356.
  charMapOffset_ = 4 + 32 * static_cast<size_t>(n);
  matrix_ = AssetBytes::open(directory / "matrix.bin");
  validateConnectionMatrix(matrix_->view());
  leftSize_ = matrix_->u16(0);
  rightSize_ = matrix_->u16(2);
  // connectionCost() indexes the matrix with IDs taken from the lexicons, so differing dimensions
  // would pair words with the wrong costs.
  for (const Lexicon* lexicon : {system_.get(), unknown_.get()}) {
    if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
      throw RuzuzaVavError::modelNotLoaded("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) +
                                           "\u00D7" + std::to_string(lexicon->rightSize()) +
                                           " do not match matrix.bin " + std::to_string(leftSize_) + "\u00D7" +
                                           std::to_string(rightSize_));
  }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(uint32_t scalar) const {
  // The map has records for 0 to 0xFFFE only; anything above shares record 0, which keeps the read
  // inside the file.
  if (scalar >= 0xFFFF) scalar = 0;
  uint32_t v = charData_->u32(charMapOffset_ + 4 * static_cast<size_t>(scalar));
  // From the low end: 18 bits of category mask, 8 of default category, 4 of length, then group and
  // invoke. For example, 0x40040002 gives mask 2, default category 1, length 0, group set and
  // invoke clear.
  return {v & 0x3FFFF, static_cast<int>((v >> 18) & 0xFF), static_cast<int>((v >> 26) & 0xF), ((v >> 30) & 1) != 0,
          ((v >> 31) & 1) != 0};
}

}  // namespace voxlet::tts::kokoro
