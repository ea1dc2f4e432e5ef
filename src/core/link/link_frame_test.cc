/*
 * Runs link messages through Framing::encode and FrameDecoder and checks the size limit, the
 * reassembly of frames cut at various points, and what stays in the decoder's buffer after a
 * failure. Small helpers build bare headers, frames and joined streams, so the tests can also feed
 * bytes that the encoder would not produce. A decoder that has failed keeps failing, so each
 * expected failure gets its own decoder.
 */
#include "src/core/link/link_frame.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace link_frame_test {

using M = LinkMessage;

// The big-endian length prefix without a body; header(65) is the bytes 0, 0, 0, 65.
Bytes header(std::uint32_t length) {
  return Bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Frames any text, even one that is no link message, which encode cannot do.
Bytes frameOf(std::string_view json) { return Framing::frame(json); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LinkFrameTest, FrameSizeLimit) {
  // {"text":"…","type":"chatSend"} is 29 bytes around the text.
  const std::size_t overhead = 29;
  // Fills the body to exactly maxFrame, the largest size accepted; the prefix then adds 4 bytes to
  // the frame.
  M m{M::ChatSend{std::string(Framing::maxFrame - overhead, 'a')}};
  const Bytes frame = Framing::encode(m);
  EXPECT_EQ(frame.size(), 4 + std::size_t{Framing::maxFrame});
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), header(Framing::maxFrame));
  std::get<M::ChatSend>(m.value).text.push_back('a');
  try {
    Framing::encode(m);
    FAIL();
  } catch (const FramingError& e) {
    EXPECT_EQ(e.kind(), FramingError::Kind::tooLarge);
  }
}

// A lowered limit refuses a larger header at once and passes frames at the
// limit; raising it back takes the full size again.
TEST(LinkFrameTest, ALoweredLimitRefusesLargerHeadersBeforeTheirBodies) {
  FrameDecoder small;
  small.setLimit(64);
  const Bytes fits = Framing::encode(M{M::Pair{"1234"}});
  EXPECT_EQ(small.feed(fits).size(), 1u);
  try {
    // One over the limit of 64, and refused although no body byte has come.
    small.feed(header(65));
    FAIL();
  } catch (const FramingError& e) {
    EXPECT_EQ(e.kind(), FramingError::Kind::tooLarge);
  }
  EXPECT_EQ(small.buffer().size(), 4u);

  FrameDecoder raised;
  raised.setLimit(64);
  raised.setLimit(Framing::maxFrame + 1);  // never above the stream format's own limit
  // Would fail under the limit of 64; here the header passes and the decoder waits for its body.
  EXPECT_NO_THROW(raised.feed(header(4096)));
  EXPECT_THROW(FrameDecoder().feed(header(Framing::maxFrame + 1)), FramingError);
}

TEST(LinkFrameTest, MessagesComeOutAsTheirFramesComplete) {
  const Bytes a = Framing::encode(M{M::ChatSend{"one"}});
  const Bytes b = Framing::encode(M{M::ChatSend{"two"}});
  const Bytes c = Framing::encode(M{M::ChatSend{"three"}});
  FrameDecoder d;
  const std::size_t half = c.size() / 2;
  const auto first = d.feed(cat({a, b, Bytes(c.begin(), c.begin() + static_cast<long>(half))}));
  EXPECT_EQ(first, (std::vector<M>{M{M::ChatSend{"one"}}, M{M::ChatSend{"two"}}}));
  // Only the first part of c is held; a and b were complete and leave nothing behind.
  EXPECT_EQ(d.buffer().size(), half);
  EXPECT_EQ(d.feed(Bytes(c.begin() + static_cast<long>(half), c.end())), (std::vector<M>{M{M::ChatSend{"three"}}}));
  EXPECT_TRUE(d.buffer().empty());
}

TEST(LinkFrameTest, SplitHeaderWaits) {
  const Bytes a = Framing::encode(M{M::Resync{}});
  FrameDecoder d;
  // Two of the four length bytes give no length to check, so the feed neither returns a message
  // nor throws.
  EXPECT_TRUE(d.feed(Bytes(a.begin(), a.begin() + 2)).empty());
  EXPECT_EQ(d.feed(Bytes(a.begin() + 2, a.end())).size(), 1u);
}

TEST(LinkFrameTest, ManySmallFramesOneByteAtATime) {
  Bytes stream;
  std::vector<M> sent;
  for (int i = 0; i < 2000; ++i) {
    sent.push_back(M{M::ChatSend{std::to_string(i)}});
    const Bytes f = Framing::encode(sent.back());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  FrameDecoder d;
  std::vector<M> got;
  for (std::uint8_t byte : stream) {
    // One byte per feed sends each frame through the buffered path, so the buffer has to be
    // emptied after each frame for the next to be read correctly.
    auto out = d.feed(ByteView(&byte, 1));
    got.insert(got.end(), out.begin(), out.end());
  }
  EXPECT_EQ(got, sent);
}

TEST(LinkFrameTest, OversizeHeaderFailsBeforeAnyBody) {
  FrameDecoder d;
  try {
    d.feed(cat({header(Framing::maxFrame + 1), Bytes(1000, '{')}));
    FAIL();
  } catch (const FramingError& e) {
    EXPECT_EQ(e.kind(), FramingError::Kind::tooLarge);
  }
  EXPECT_EQ(d.buffer().size(), 4u);
  // The kept header is checked again before any new byte is taken, so the content of this feed
  // does not matter.
  EXPECT_THROW(d.feed(Bytes{'{'}), FramingError);
}

TEST(LinkFrameTest, UndecodableBodiesFailWithTheDecodingError) {
  // The framing is valid in each case, so the error has to come from decoding the body: cut-off
  // JSON, an unknown type, bytes that are not UTF-8, a pair without its value.
  for (const std::string& body : {std::string(""), std::string("{\"type\":"), std::string("{\"type\":\"nope\"}"),
                                 std::string("\xFF\xFE"), std::string("{\"type\":\"pair\"}")}) {
    FrameDecoder d;
    EXPECT_THROW(d.feed(frameOf(body)), LinkDecodeError) << body;
  }
}

TEST(LinkFrameTest, AFailingFeedDeliversNothingAndKeepsTheBadFrame) {
  const Bytes good = Framing::encode(M{M::ChatSend{"ok"}});
  const Bytes bad = frameOf("{broken");
  FrameDecoder d;
  // The first good message is decoded but lost with the exception, because feed hands over its
  // vector only on a normal return.
  EXPECT_THROW(d.feed(cat({good, bad, good})), LinkDecodeError);
  EXPECT_EQ(Bytes(d.buffer().begin(), d.buffer().end()), bad);
  // The bad frame is still whole at the front of the buffer, so it is decoded again and fails
  // before the good one is looked at.
  EXPECT_THROW(d.feed(good), LinkDecodeError);
}

}  // namespace link_frame_test
}  // namespace corvel::core
