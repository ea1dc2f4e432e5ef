/*
 * Turns text into token ids in two stages. The constructor walks the protobuf bytes of a model,
 * keeps the text and score of its pieces, and builds the tables that the const methods later only
 * read. encode then sets the markers, and viterbiDecode finds the highest-scoring split into
 * pieces, handing scalars without a piece of their own to byteFallbackIds. An id is a position in
 * the parsed piece list, so the order of that list must not change. Table keys are in NFC, and
 * text is normalized before a lookup only where that could matter.
 */
#include "voxlet/tts/pockettts/sentencepiece_tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "voxlet/shared/string_utils.h"

namespace voxlet::tts {
namespace SentencePieceProto {

// Returns only string literals, so the pointer stays valid after the exception is gone.
const char* ParseFailure::what() const noexcept {
  switch (error) {
    case ParseError::invalidData:
      return "SentencePiece model: invalid data";
    case ParseError::unexpectedEnd:
      return "SentencePiece model: unexpected end of data";
    case ParseError::invalidUtf8:
      break;
  }
  return "SentencePiece model: piece text is not UTF-8";
}

// Each byte adds seven bits, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
uint64_t readVarint(const uint8_t* bytes, size_t count, size_t& offset) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (offset >= count) throw ParseFailure(ParseError::unexpectedEnd);
    const uint8_t b = bytes[offset++];
    // Nine bytes fill bits 0 to 62, so the tenth can supply only bit 63, and a continuation bit on
    // it is an error.
    if (i == 9) {
      if (b & 0x80) throw ParseFailure(ParseError::invalidData);
      return value | (static_cast<uint64_t>(b & 1) << 63);
    }
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return value;
}

namespace {

// Skips or reads one field of the given wire type; for wire type 2 returns the
// value's range. The end of the message is `end`.
struct Field {
  uint64_t number;
  int wire;
  size_t begin = 0, end = 0;  // wire type 2: the value's bytes; 5: the four bytes
};

// Leaves pos on the next tag. A varint value is read only to get past it, so begin and end stay 0
// for wire type 0.
Field readField(const uint8_t* bytes, size_t end, size_t& pos) {
  const uint64_t tag = readVarint(bytes, end, pos);
  Field f{tag >> 3, static_cast<int>(tag & 7)};
  switch (f.wire) {
    case 0:
      readVarint(bytes, end, pos);
      break;
    case 1:
    case 5: {
      const size_t width = f.wire == 1 ? 8 : 4;
      if (end - pos < width) throw ParseFailure(ParseError::unexpectedEnd);
      f.begin = pos;
      pos += width;
      f.end = pos;
      break;
    }
    case 2: {
      const uint64_t length = readVarint(bytes, end, pos);
      // Comparing with the bytes left, not with pos + length, keeps a huge length from wrapping
      // around the check. The subtraction cannot wrap either, since readVarint never moves pos
      // beyond end.
      if (length > end - pos) throw ParseFailure(ParseError::unexpectedEnd);
      f.begin = pos;
      pos += static_cast<size_t>(length);
      f.end = pos;
      break;
    }
    default:
      // Wire types 3, 4, 6 and 7 stop the whole parse, as this reader has no rule for stepping
      // over them.
      throw ParseFailure(ParseError::invalidData);
  }
  return f;
}

// The end passed in is the piece's own, so a field inside cannot reach into the next piece. A
// missing text stays empty and a missing score stays 0; of repeated fields the last one counts.
Piece parsePiece(const uint8_t* bytes, size_t start, size_t end) {
  Piece piece;
  size_t pos = start;
  while (pos < end) {
    const Field f = readField(bytes, end, pos);
    if (f.number == 1 && f.wire == 2) {
      if (!StringUtils::isValidUtf8({reinterpret_cast<const char*>(bytes) + f.begin, f.end - f.begin}))
        throw ParseFailure(ParseError::invalidUtf8);
      piece.piece.assign(reinterpret_cast<const char*>(bytes + f.begin), f.end - f.begin);
    } else if (f.number == 2 && f.wire == 5) {
      // memcpy because the four bytes may be unaligned. They are taken in wire order, which is
      // little-endian, so the host must be too.
      std::memcpy(&piece.score, bytes + f.begin, 4);
    }
  }
  return piece;
}

}  // namespace

std::vector<Piece> parse(std::span<const uint8_t> data) {
  std::vector<Piece> pieces;
  const uint8_t* bytes = data.data();
  size_t pos = 0;
  while (pos < data.size()) {
    const Field f = readField(bytes, data.size(), pos);
    // A piece without text is kept as well; dropping it would shift the ids of all pieces after
    // it.
    if (f.number == 1 && f.wire == 2) pieces.push_back(parsePiece(bytes, f.begin, f.end));
  }
  return pieces;
}

}  // namespace SentencePieceProto

namespace {

constexpr std::string_view kMarker = "\xE2\x96\x81";  // U+2581

// Length of the UTF-8 sequence that starts at s[i]; an invalid byte counts as
// a sequence of its own.
size_t scalarLength(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  // The lead byte proposes a length, which stands only if enough bytes follow and they are
  // continuation bytes. E2 96 81 gives 3, a cut-off E2 96 gives 1. The result is never 0, so loops
  // that step by it end.
  size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

size_t scalarCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += scalarLength(s, i)) ++n;
  return n;
}

// True when a text made only of this scalar and others like it is already in
// NFC: no decomposition, no reordering and no composition can touch it.
bool nfcStable(std::string_view s, size_t i, size_t len) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) return true;
  UChar32 c;
  int32_t off = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + i), off, static_cast<int32_t>(len), c);
  // Ill-formed bytes come out negative. Counted as stable, they are looked up as they stand,
  // unless another scalar in the candidate calls for nfcText.
  if (c < 0) return true;
  // A quick check of "maybe" counts as unstable too: U+0301 can merge with the letter before it,
  // as e + U+0301 becomes U+00E9.
  return u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES && u_getCombiningClass(c) == 0;
}

std::string nfcText(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  // Without a normalizer the text is used as it is, so texts already in NFC still match.
  if (U_FAILURE(status)) return std::string(utf8);
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString out = n->normalize(text, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const uint8_t> modelData)
    : pieces_(SentencePieceProto::parse(modelData)), byteToId_(256, -1) {
  float minScore = 0;
  for (size_t id = 0; id < pieces_.size(); ++id) {
    const auto& p = pieces_[id];
    // A later piece with the same NFC text overwrites the earlier id; both stay in pieces_.
    pieceToId_[nfcText(p.piece)] = static_cast<int32_t>(id);
    // Counted in scalars, not bytes, because this bounds the inner loop of viterbiDecode.
    maxPieceLength_ = std::max(maxPieceLength_, scalarCount(p.piece));
    minScore = std::min(minScore, p.score);
  }
  // minScore starts at 0, so scores of 0, -1.5 and -3 give -13, while positive scores alone give
  // -10. An unknown scalar thus costs more than a listed piece.
  unknownScore_ = minScore - 10;
  // Must follow the loop above, since it searches the finished table. The names are ASCII and so
  // need no normalizing.
  for (int b = 0; b < 256; ++b) {
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02X>", b);
    if (const auto id = lookup(text)) byteToId_[static_cast<size_t>(b)] = *id;
  }
}

// Searches for the key exactly as given, so callers pass text that is already in NFC. The
// transparent hash avoids building a string for each search.
std::optional<int32_t> SentencePieceTokenizer::lookup(std::string_view utf8) const {
  const auto it = pieceToId_.find(utf8);
  if (it == pieceToId_.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> SentencePieceTokenizer::pieceId(std::string_view text) const { return lookup(nfcText(text)); }

std::optional<int32_t> SentencePieceTokenizer::byteId(uint8_t byte) const {
  const int32_t id = byteToId_[byte];
  if (id < 0) return std::nullopt;
  return id;
}

std::vector<int32_t> SentencePieceTokenizer::encode(std::string_view text) const {
  // Without this return an empty text would still yield ids for the front marker.
  if (text.empty()) return {};
  std::string marked(kMarker);
  marked.reserve(text.size() * 2);
  for (const char c : text) {
    // The byte 0x20 does not occur inside a multi-byte UTF-8 sequence, so going byte by byte
    // cannot split a character.
    if (c == ' ') marked += kMarker;
    else marked += c;
  }
  return viterbiDecode(marked);
}

void SentencePieceTokenizer::byteFallbackIds(std::string_view scalarUtf8, std::vector<int32_t>& out) const {
  // out already holds the ids of earlier text, so undoing a partly written scalar must return to
  // this size, not to zero.
  const size_t before = out.size();
  for (const char c : scalarUtf8) {
    const int32_t id = byteToId_[static_cast<uint8_t>(c)];
    if (id < 0) {
      out.resize(before);  // a scalar without all its byte pieces vanishes whole
      return;
    }
    out.push_back(id);
  }
}

std::vector<int32_t> SentencePieceTokenizer::viterbiDecode(std::string_view s) const {
  // Byte offset of every scalar, and a running count of scalars that would
  // need normalizing before a lookup.
  std::vector<size_t> offsets;
  std::vector<uint32_t> unstable{0};
  offsets.reserve(s.size() + 1);
  unstable.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    const size_t len = scalarLength(s, i);
    offsets.push_back(i);
    unstable.push_back(unstable.back() + (nfcStable(s, i, len) ? 0 : 1));
    i += len;
  }
  const size_t n = offsets.size();
  // The closing offset lets a candidate that ends with the text, and the last scalar in the walk
  // back, find their end.
  offsets.push_back(s.size());

  constexpr float kNone = -std::numeric_limits<float>::infinity();
  constexpr int32_t kFallback = -1;
  // best[i] is the highest total of any split of the first i scalars; back[i] holds the id and the
  // start of its last step.
  std::vector<float> best(n + 1, kNone);
  std::vector<std::pair<int32_t, uint32_t>> back(n + 1, {kFallback, 0});
  best[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    if (best[i] == kNone) continue;
    bool hasSingle = false;
    const size_t longest = std::min(maxPieceLength_, n - i);
    for (size_t L = 1; L <= longest; ++L) {
      const std::string_view candidate = s.substr(offsets[i], offsets[i + L] - offsets[i]);
      // Equal running counts at both ends mean that no scalar in between needs normalizing, so the
      // costly nfcText call is skipped.
      const auto id = unstable[i + L] == unstable[i] ? lookup(candidate) : lookup(nfcText(candidate));
      if (!id) continue;
      if (L == 1) hasSingle = true;
      const float score = best[i] + pieces_[static_cast<size_t>(*id)].score;
      // Starts are tried in ascending order and a tie does not replace, so the earliest start
      // wins: xy at -2 stays ahead of x and y at -1 each.
      if (score > best[i + L]) {
        best[i + L] = score;
        back[i + L] = {*id, static_cast<uint32_t>(i)};
      }
    }
    // A one-scalar piece or this step leads from i to i + 1, so with finite scores every boundary
    // can be reached and the walk back arrives at 0.
    if (!hasSingle) {
      const float score = best[i] + unknownScore_;
      if (score > best[i + 1]) {
        best[i + 1] = score;
        back[i + 1] = {kFallback, static_cast<uint32_t>(i)};
      }
    }
  }

  // Walk back, collecting steps from the end; then emit them in text order.
  std::vector<std::pair<int32_t, uint32_t>> steps;
  for (size_t pos = n; pos > 0;) {
    steps.push_back(back[pos]);
    pos = back[pos].second;
  }
  std::vector<int32_t> ids;
  ids.reserve(steps.size());
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->first != kFallback) {
      ids.push_back(it->first);
    } else {
      const size_t at = it->second;
      byteFallbackIds(s.substr(offsets[at], offsets[at + 1] - offsets[at]), ids);
    }
  }
  return ids;
}

}  // namespace voxlet::tts
