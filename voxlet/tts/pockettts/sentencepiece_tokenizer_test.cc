#include "voxlet/tts/pockettts/sentencepiece_tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "voxlet/tts/testing/pocket_tts_test_models.h"

namespace voxlet::tts {
namespace {

using SentencePieceProto::ParseError;
using SentencePieceProto::ParseFailure;

// A model message written by hand: field 1 pieces (text, score).
struct ProtoWriter {
  std::vector<uint8_t> bytes;
  void varint(uint64_t v) {
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      bytes.push_back(static_cast<uint8_t>(b | (v ? 0x80 : 0)));
    } while (v);
  }
  void lengthDelimited(uint32_t field, const std::vector<uint8_t>& value) {
    varint(field << 3 | 2);
    varint(value.size());
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  static std::vector<uint8_t> piece(const std::string& text, float score) {
    ProtoWriter w;
    w.lengthDelimited(1, std::vector<uint8_t>(text.begin(), text.end()));
    w.varint(2 << 3 | 5);
    uint8_t raw[4];
    std::memcpy(raw, &score, 4);
    w.bytes.insert(w.bytes.end(), raw, raw + 4);
    w.varint(3 << 3 | 0);  // the piece type, which the reader skips
    w.varint(1);
    return w.bytes;
  }
};

std::vector<uint8_t> model(const std::vector<std::pair<std::string, float>>& pieces, bool bytePieces = false) {
  ProtoWriter w;
  w.lengthDelimited(2, {0x08, 0x01});  // trainer settings: skipped
  for (const auto& [text, score] : pieces) w.lengthDelimited(1, ProtoWriter::piece(text, score));
  if (bytePieces)
    for (int b = 0; b < 256; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      w.lengthDelimited(1, ProtoWriter::piece(name, 0));
    }
  return w.bytes;
}

const std::string kMarker = "\u2581";

ParseError parseErrorOf(const std::vector<uint8_t>& bytes) {
  try {
    SentencePieceTokenizer t(bytes);
  } catch (const ParseFailure& e) {
    return e.error;
  }
  ADD_FAILURE() << "parsed";
  return ParseError::invalidData;
}

TEST(SentencePieceProtoTest, ParsesAndRefusesMalformedModels) {
  EXPECT_TRUE(SentencePieceProto::parse({}).empty());
  ProtoWriter other;
  other.lengthDelimited(3, {1, 2, 3});
  other.varint(4 << 3 | 1);  // fixed64 field
  other.bytes.insert(other.bytes.end(), 8, 0);
  EXPECT_TRUE(SentencePieceProto::parse(other.bytes).empty());

  // A score written as fixed64 is skipped; the piece keeps score 0. The last
  // text of a repeated field counts.
  ProtoWriter piece;
  piece.lengthDelimited(1, {'a'});
  piece.lengthDelimited(1, {'b'});
  piece.varint(2 << 3 | 1);
  piece.bytes.insert(piece.bytes.end(), 8, 0x40);
  ProtoWriter m;
  m.lengthDelimited(1, piece.bytes);
  const auto pieces = SentencePieceProto::parse(m.bytes);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], (SentencePieceProto::Piece{"b", 0}));

  std::vector<uint8_t> tenBytes(10, 0xFF);
  size_t offset = 0;
  EXPECT_THROW(SentencePieceProto::readVarint(tenBytes.data(), tenBytes.size(), offset), ParseFailure);
  const std::vector<uint8_t> maxVarint{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  offset = 0;
  EXPECT_EQ(SentencePieceProto::readVarint(maxVarint.data(), maxVarint.size(), offset), UINT64_MAX);
  EXPECT_EQ(offset, 10u);

  EXPECT_EQ(parseErrorOf({0x0A, 0x80}), ParseError::unexpectedEnd);   // varint cut off
  EXPECT_EQ(parseErrorOf({0x0A, 0x05, 0x01}), ParseError::unexpectedEnd);  // length past the end
  EXPECT_EQ(parseErrorOf({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), ParseError::unexpectedEnd);
  EXPECT_EQ(parseErrorOf({0x0B}), ParseError::invalidData);  // wire type 3
  EXPECT_EQ(parseErrorOf({0x0F}), ParseError::invalidData);  // wire type 7
  EXPECT_EQ(parseErrorOf({0x0D, 0x00}), ParseError::unexpectedEnd);  // fixed32 cut off
  ProtoWriter bad;
  bad.lengthDelimited(1, {0x0A, 0x02, 0xC3, 0x28});  // piece text with a broken sequence
  EXPECT_EQ(parseErrorOf(bad.bytes), ParseError::invalidUtf8);
  ProtoWriter overrun;
  overrun.lengthDelimited(1, {0x0A, 0x05, 'a'});  // piece text longer than its message
  EXPECT_EQ(parseErrorOf(overrun.bytes), ParseError::unexpectedEnd);
}

TEST(SentencePieceTokenizerTest, BuildsLookupTables) {
  SentencePieceTokenizer t(model({{"<unk>", 0}, {"ab", -1.5f}, {"x", -3}, {"ab", -2}, {"<0x0A>", 0}}));
  EXPECT_EQ(t.pieces().size(), 5u);
  EXPECT_EQ(t.pieceId("ab"), 3);  // the later duplicate wins
  EXPECT_EQ(t.maxPieceLength(), 6u);
  EXPECT_FLOAT_EQ(t.unknownScore(), -13);
  EXPECT_EQ(t.byteId(0x0A), 4);
  EXPECT_EQ(t.byteId(0x0B), std::nullopt);
  SentencePieceTokenizer positive(model({{"a", 2}}));
  EXPECT_FLOAT_EQ(positive.unknownScore(), -10);
  SentencePieceTokenizer empty({});
  EXPECT_TRUE(empty.encode("abc").empty());
}

TEST(SentencePieceTokenizerTest, EncodesBySearch) {
  // ids:                     0         1         2        3           4         5
  SentencePieceTokenizer t(model({{kMarker, -1}, {"a", -2}, {"b", -2}, {kMarker + "a", -2.5f}, {"ab", -3},
                                  {"</s>", -1}, {"\u00E9", -1}, {kMarker + kMarker, -1.5f}},
                                 true));
  const int32_t bytes0 = 8;  // byte piece of 0x00
  struct Case {
    std::string text;
    std::vector<int32_t> ids;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" ", {7}},                          // two markers: the piece made of both
      {"a", {3}},                          // "▁a" beats "▁" + "a"
      {"ab", {0, 4}},                      // ▁+ab = -4 beats ▁a+b = -4.5
      {"b a", {0, 2, 3}},
      {"</s>", {0, 5}},                    // a control piece's text is that piece
      {"e\u0301", {0, 6}},                 // canonically equivalent to the piece é
      {"\u2713", {0, bytes0 + 0xE2, bytes0 + 0x9C, bytes0 + 0x93}},  // byte fallback in UTF-8 order
      {"a\u2713b", {3, bytes0 + 0xE2, bytes0 + 0x9C, bytes0 + 0x93, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(t.encode(c.text), c.ids);
  }

  SentencePieceTokenizer noBytes(model({{kMarker, -1}, {"a", -1}, {"b", -1}}));
  EXPECT_EQ(noBytes.encode("a\u2713b"), (std::vector<int32_t>{0, 1, 2}));  // the character vanishes

  // Equal totals meeting at one end: the longer last piece (earlier start) wins.
  SentencePieceTokenizer ties(model({{kMarker, -1}, {"x", -1}, {"y", -1}, {"xy", -2}}));
  EXPECT_EQ(ties.encode("xy"), (std::vector<int32_t>{0, 3}));
}


// A unigram model trained by spm_train (identity normalization, byte
// fallback); the ids are spm_encode's for the same texts.
TEST(SentencePieceTokenizerTest, AgreesWithSentencePieceOnATrainedModel) {
  const auto& t = testing::fixtureTokenizer();
  ASSERT_EQ(t.pieces().size(), 320u);
  const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
      {"hello world", {274, 285}},
      {"The quick brown fox jumps over the lazy dog.",
       {288, 87, 307, 319, 275, 281, 279, 288, 289, 308, 306, 303, 314, 288, 317, 305, 319, 316, 283, 288, 311, 315,
        291, 297, 271, 259}},
      {"été naïve straße", {288, 298, 318, 298, 263, 273}},
      {"podcast interview, voice model", {288, 303, 317, 310, 312, 315, 314, 318, 270, 47, 267, 269}},
      {"x\u2713y", {288, 299, 229, 159, 150, 297}},
      {"über 42", {276, 288, 55, 53}},
  };
  for (const auto& [text, ids] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(t.encode(text), ids);
  }
}

}  // namespace
}  // namespace voxlet::tts
