// SentencePieceTokenizer: encodes text into the ids of a SentencePiece unigram
// model by a Viterbi search over Unicode scalars, with byte pieces for
// characters that no piece covers. It reads only the piece texts and scores of
// the model file (a protobuf message) with a small reader of its own; it has
// no normalizer and no decoder. Immutable after construction; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voxlet::tts {

namespace SentencePieceProto {

struct Piece {
  std::string piece;
  float score = 0;
  bool operator==(const Piece&) const = default;
};

enum class ParseError { invalidData, unexpectedEnd, invalidUtf8 };

struct ParseFailure : std::exception {
  explicit ParseFailure(ParseError e) : error(e) {}
  ParseError error;
  const char* what() const noexcept override;
};

// The pieces of a model file in order; empty input gives none. Throws ParseFailure.
std::vector<Piece> parse(std::span<const uint8_t> bytes);

// One base-128 varint at offset (advanced past it), at most ten bytes.
uint64_t readVarint(const uint8_t* bytes, size_t count, size_t& offset);

}  // namespace SentencePieceProto

class SentencePieceTokenizer {
 public:
  // Throws SentencePieceProto::ParseFailure for malformed bytes.
  explicit SentencePieceTokenizer(std::span<const uint8_t> modelData);

  // Token ids in text order: spaces become the word-boundary marker U+2581 and
  // one marker goes in front. Never fails; a character with neither a piece
  // nor complete byte pieces is dropped.
  std::vector<int32_t> encode(std::string_view text) const;
  // Token count as the chunker counts it: 0 for the empty text.
  size_t tokenCount(std::string_view text) const { return text.empty() ? 0 : encode(text).size(); }

  const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
  std::optional<int32_t> pieceId(std::string_view text) const;
  size_t maxPieceLength() const { return maxPieceLength_; }
  float unknownScore() const { return unknownScore_; }
  std::optional<int32_t> byteId(uint8_t byte) const;

  // The search over text whose spaces are already replaced (UTF-8).
  std::vector<int32_t> viterbiDecode(std::string_view utf8) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::optional<int32_t> lookup(std::string_view utf8) const;
  void byteFallbackIds(std::string_view scalarUtf8, std::vector<int32_t>& out) const;

  std::vector<SentencePieceProto::Piece> pieces_;
  // Keys are in NFC, so canonically equivalent texts find the same piece.
  std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> pieceToId_;
  size_t maxPieceLength_ = 0;
  std::vector<int32_t> byteToId_;  // 256 entries, -1 where the byte piece is missing
  float unknownScore_ = -10;
};

}  // namespace voxlet::tts
